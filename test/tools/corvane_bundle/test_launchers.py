"""Further launchers: their files, the configurations and copies they give, the jars they
share with the main launcher, and the one line each bad launcher is refused with."""

import os
import plistlib
from pathlib import Path
from typing import List

import pytest

from conftest import BundleInputs, make_jar
from corvane_bundle.cli import main

HEADER = ("; Launcher configuration written by corvane-bundle. $APPDIR is this bundle's "
          "Contents/app.\n\n[Application]\napp.version=1.0\n")


def launcher_file(inputs: BundleInputs, name: str, text: str) -> List[str]:
    (inputs.root / name).write_bytes(text.encode())
    return ["--add-launcher", f"{Path(name).stem.capitalize()}={name}"]


def test_each_launcher_gets_a_copy_and_a_configuration_of_its_own(
        bundle_inputs: BundleInputs, capsys: pytest.CaptureFixture[str]) -> None:
    root = bundle_inputs.root
    (root / "tools").mkdir()
    make_jar(root / "tools" / "dep.jar", ["dep/D.class"])
    make_jar(root / "tools" / "exec.jar", ["demo/Exec.class"],
             "Main-Class: demo.Exec\nClass-Path: dep.jar\n")
    make_jar(root / "tools" / "extra.jar", ["demo/Extra.class"])
    extra = [
        # The main launcher's class path; a file with CR LF line ends and comments.
        *launcher_file(bundle_inputs, "report.txt",
                       "# report\r\nmain-class=demo.Main\r\njava-option=-Dtitle=a b\r\n"
                       "java-option=-Xmx64m\r\n\r\nargument=--daily\r\nargument=\r\n"),
        # A class path of its own from the file's directory; app.jar is shared, not copied
        # again.
        *launcher_file(bundle_inputs, "tools/extra.txt",
                       "classes=../classes\njar=extra.jar\njar=../app.jar\n"
                       "main-class=demo.Extra\n"),
        # An executable jar, with what its Class-Path names.
        *launcher_file(bundle_inputs, "tools/exec.txt", "main-jar=exec.jar\n"),
    ]
    assert main(bundle_inputs.argv("--jar", "app.jar", "--main-class", "demo.Main",
                                   "--java-option", "-Dmain=1", "--argument", "main",
                                   *extra)) == 0
    assert capsys.readouterr() == (f"{bundle_inputs.output}/App.app\n", bundle_inputs.note)

    contents = bundle_inputs.output / "App.app" / "Contents"
    app = contents / "app"
    cfgs = {p.name: p.read_text() for p in app.glob("*.cfg")}
    assert cfgs == {
        "App.cfg": HEADER + "app.classpath=$APPDIR/app.jar\napp.mainclass=demo.Main\n\n"
                            "[JavaOptions]\njava-options=-Dmain=1\n\n[ArgOptions]\n"
                            "arguments=main\n",
        "Report.cfg": HEADER + "app.classpath=$APPDIR/app.jar\napp.mainclass=demo.Main\n\n"
                               "[JavaOptions]\njava-options=-Dtitle=a b\njava-options=-Xmx64m\n"
                               "\n[ArgOptions]\narguments=--daily\narguments=\n",
        "Extra.cfg": HEADER + "app.classpath=$APPDIR/classes\napp.classpath=$APPDIR/extra.jar\n"
                              "app.classpath=$APPDIR/app.jar\napp.mainclass=demo.Extra\n",
        "Exec.cfg": HEADER + "app.mainjar=$APPDIR/exec.jar\n",
    }
    assert sorted(p.name for p in app.iterdir()) == [
        "App.cfg", "Exec.cfg", "Extra.cfg", "Report.cfg", "app.jar", "classes", "dep.jar",
        "exec.jar", "extra.jar"]
    launcher = bundle_inputs.launcher.read_bytes()
    for name in ("App", "Report", "Extra", "Exec"):
        executable = contents / "MacOS" / name
        assert executable.read_bytes() == launcher, name
        assert os.access(executable, os.X_OK) and executable.stat().st_nlink == 1, name
    assert sorted(os.listdir(contents / "MacOS")) == ["App", "Exec", "Extra", "Report"]
    with open(contents / "Info.plist", "rb") as f:
        assert plistlib.load(f)["CFBundleExecutable"] == "App"


def test_launcher_of_a_module_and_the_jar_a_second_launcher_shares(
        bundle_inputs: BundleInputs) -> None:
    root = bundle_inputs.root
    (root / "mods").mkdir()
    make_jar(root / "mods" / "app.jar", ["module-info.class"])
    make_jar(root / "exec.jar", ["demo/Exec.class"], "Main-Class: demo.Exec\n")
    plan = bundle_inputs.plan(
        "--main-jar", "exec.jar", "--module-path", "mods",
        *launcher_file(bundle_inputs, "mod.txt", "main-module=org.example/org.example.Tool\n"),
        *launcher_file(bundle_inputs, "same.txt", "main-jar=exec.jar\njava-option=-Dx=1\n"))
    assert [(launcher.name, launcher.main_module, launcher.main_jar, launcher.classpath)
            for launcher in plan.launchers] == [
        ("Mod", "org.example/org.example.Tool", None, ()), ("Same", None, "exec.jar", ())]
    assert [rel for _, rel in plan.copies] == ["exec.jar", "mods/app.jar"]


@pytest.mark.parametrize("option, text, message", [
    ("Tool", None, "--add-launcher needs NAME=FILE, not 'Tool'"),
    ("Tool=", None, "--add-launcher needs NAME=FILE, not 'Tool='"),
    ("a/b=t.txt", None, "invalid launcher name 'a/b': it becomes a file name, so it must be "
                        "non-empty, without '/', line feeds or NUL, and not '.' or '..'"),
    (".Tool=t.txt", None, "invalid launcher name '.Tool': a leading '.' would hide the file"),
    ("A\\B=t.txt", None, "invalid launcher name 'A\\\\B': the launcher takes the character "
                        "'\\' for a directory separator"),
    ("T\tl=t.txt", None, "the launcher name must not contain control characters or "
                         "undecodable bytes: 'T\\tl'"),
    ("N" * 252 + "=t.txt", None, "the launcher name is 252 bytes long; <Name>.cfg is a file "
                                 "name, so it may have at most 251"),
    ("app=t.txt", "main-class=demo.Main\n",
     "launcher name 'app' is already used by the main launcher"),
    ("Tool=gone.txt", None, "launcher file not found: {root}/gone.txt"),
    ("Tool=classes", None, "launcher file is not a file: {root}/classes"),
    ("Tool=/dev/zero", None, "launcher file is not a file: /dev/zero"),
    ("Tool=t.txt", "main-class demo.Main\n",
     "{root}/t.txt:1: expected KEY=VALUE, found 'main-class demo.Main'"),
    ("Tool=t.txt", "# x\nmain-class=demo.Main\nmainclass=demo.Main\n",
     "{root}/t.txt:3: unknown key 'mainclass' (known: main-class, main-jar, main-module, jar, "
     "classes, java-option, argument)"),
    ("Tool=t.txt", "main-class=demo.Main\nmain-jar=app.jar\n",
     "{root}/t.txt:2: main-jar after main-class: a launcher has one main class, main jar or "
     "main module"),
    ("Tool=t.txt", "java-option=-Xmx1g\n",
     "{root}/t.txt names none of main-class, main-jar, main-module"),
    ("Tool=t.txt", "main-class=demo..Main\n", "{root}/t.txt: invalid main class name "
                                              "'demo..Main'"),
    ("Tool=t.txt", "main-class=demo.Main\njava-option=-Da=\0\n",
     "{root}/t.txt:2: java-option must not contain a line feed, carriage return or NUL: "
     "'-Da=\\x00'"),
    ("Tool=t.txt", "main-jar=app.jar\njar=app.jar\n",
     "{root}/t.txt: jar and classes cannot be combined with main-jar: the JVM takes the class "
     "path of an executable jar from its manifest's Class-Path"),
    ("Tool=t.txt", "main-jar=app.jar\n",
     "launcher Tool: main jar has no Main-Class in its manifest: {root}/app.jar"),
    ("Tool=t.txt", "main-class=demo.Main\njar=gone.jar\n",
     "launcher Tool: jar not found: {root}/gone.jar"),
    ("Tool=t.txt", "main-module=org.example\n",
     "launcher Tool: --main-module needs --module-path with the application's modules"),
])
def test_bad_launchers_are_one_line_and_leave_nothing(
        bundle_inputs: BundleInputs, option: str, text: str, message: str,
        capsys: pytest.CaptureFixture[str]) -> None:
    root = bundle_inputs.root
    if text is not None:
        (root / "t.txt").write_text(text)
    assert main(bundle_inputs.argv("--jar", "app.jar", "--main-class", "demo.Main",
                                   "--add-launcher", option)) == 2
    assert capsys.readouterr() == (
        "", f"corvane-bundle: error: {message.format(root=root)}\n")
    assert not bundle_inputs.output.exists()


@pytest.mark.parametrize("main_kind, extra, message", [
    # Two launchers whose names differ only in case would be one file on a Mac.
    (["--jar", "app.jar", "--main-class", "demo.Main"],
     ["--add-launcher", "Tool=t.txt", "--add-launcher", "TOOL=t.txt"],
     "launcher name 'TOOL' is already used by the launcher of {root}/t.txt"),
    # ... or only in their Unicode form (composed and decomposed accents).
    (["--jar", "app.jar", "--main-class", "demo.Main"],
     ["--add-launcher", "Caf\u00e9=t.txt", "--add-launcher", "Cafe\u0301=t.txt"],
     "launcher name 'Cafe\u0301' is already used by the launcher of {root}/t.txt"),
    # A jar of the application named like a launcher's configuration.
    (["--jar", "Tool.cfg", "--main-class", "demo.Main"], ["--add-launcher", "Tool=t.txt"],
     "class path entry Tool.cfg would be copied to Contents/app/Tool.cfg, which is already "
     "used by the configuration of launcher Tool"),
    # Nothing to inherit: the main launcher starts an executable jar.
    (["--main-jar", "exec.jar"], ["--add-launcher", "Tool=t.txt"],
     "launcher Tool: main-class needs the application's classes: give jar or classes in "
     "{root}/t.txt, or --jar, --classes or --module-path"),
])
def test_launchers_that_clash_or_lack_classes(bundle_inputs: BundleInputs,
                                               main_kind: List[str], extra: List[str],
                                               message: str,
                                               capsys: pytest.CaptureFixture[str]) -> None:
    root = bundle_inputs.root
    (root / "t.txt").write_text("main-class=demo.Main\n")
    make_jar(root / "Tool.cfg", ["demo/Main.class"])
    make_jar(root / "exec.jar", ["demo/Exec.class"], "Main-Class: demo.Exec\n")
    assert main(bundle_inputs.argv(*main_kind, *extra)) == 2
    assert capsys.readouterr() == ("", f"corvane-bundle: error: {message.format(root=root)}\n")
    assert not bundle_inputs.output.exists()


def test_launcher_values_the_launcher_does_not_expand_are_warned_of(
        bundle_inputs: BundleInputs, capsys: pytest.CaptureFixture[str]) -> None:
    extra = launcher_file(bundle_inputs, "report.txt",
                          "main-class=demo.Main\njava-option=-Dd=$APPDIR\n"
                          "java-option=-Dd=${APPDIR}\nargument=$TMPDIR/r\n")
    bundle_inputs.plan("--jar", "app.jar", "--main-class", "demo.Main", *extra)
    file = bundle_inputs.root / "report.txt"
    assert capsys.readouterr().err == (
        f"corvane-bundle: warning: {file}:3: java-option '-Dd=${{APPDIR}}': ${{APPDIR}} is not "
        "expanded (write $APPDIR): the launcher expands only $APPDIR, $BINDIR and $ROOTDIR, and "
        "passes everything else to the JVM as written\n"
        f"corvane-bundle: warning: {file}:4: argument '$TMPDIR/r': $TMPDIR is not expanded: the "
        "launcher expands only $APPDIR, $BINDIR and $ROOTDIR, and passes everything else to the "
        "application as written\n")
