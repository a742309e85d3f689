"""The plan: which inputs are refused and with what message, what is copied where, and the
launcher configuration it writes (whole texts)."""

from pathlib import Path
from typing import List, Optional

import pytest

from conftest import BundleInputs, make_jar
from corvane_bundle.cli import main, parse_args
from corvane_bundle.errors import BundleError
from corvane_bundle.manifest import read_manifest
from corvane_bundle.plan import build_plan, cfg_text

HEADER = ("; Launcher configuration written by corvane-bundle. $APPDIR is this bundle's "
          "Contents/app.\n\n[Application]\n")
PNG = b"\x89PNG\r\n\x1a\n" + b"\0" * 8


@pytest.mark.parametrize("extra, text", [
    (["--jar", "app.jar", "--main-class", "demo.Main"],
     "app.version=1.0\napp.classpath=$APPDIR/app.jar\napp.mainclass=demo.Main\n"),
    (["--classes", "classes", "--jar", "app.jar", "--main-class", "demo.Main",
      "--app-version", "2.5", "--java-option", "-Xmx1g", "--java-option", "-Dlog=$APPDIR/l og",
      "--argument", "--verbose", "--argument", ""],
     "app.version=2.5\napp.classpath=$APPDIR/classes\napp.classpath=$APPDIR/app.jar\n"
     "app.mainclass=demo.Main\n\n[JavaOptions]\njava-options=-Xmx1g\n"
     "java-options=-Dlog=$APPDIR/l og\n\n[ArgOptions]\narguments=--verbose\narguments=\n"),
    (["--main-jar", "exec.jar", "--splash", "splash.png"],
     "app.version=1.0\napp.mainjar=$APPDIR/exec.jar\napp.splash=$APPDIR/splash.png\n"),
    (["--module-path", "mods", "--main-module", "org.example.app/org.example.Main"],
     "app.version=1.0\napp.modulepath=$APPDIR/mods\n"
     "app.mainmodule=org.example.app/org.example.Main\n"),
])
def test_cfg_text(bundle_inputs: BundleInputs, extra: List[str], text: str) -> None:
    root = bundle_inputs.root
    make_jar(root / "exec.jar", ["demo/Main.class"], "Manifest-Version: 1.0\nMain-Class: demo.Main\n")
    (root / "splash.png").write_bytes(PNG)
    (root / "mods").mkdir()
    make_jar(root / "mods" / "app.jar", ["module-info.class"])
    assert cfg_text(bundle_inputs.plan(*extra)) == HEADER + text


@pytest.mark.parametrize("extra, locked", [
    ([], False),
    (["--lock-options"], True),
    # A bundle signed for distribution carries privacy grants that injected options would use.
    (["--sign", "Developer ID Application: Ex (T1)"], True),
    (["--sign", "Developer ID Application: Ex (T1)", "--no-lock-options"], False),
    (["--sign", "-"], False),
    (["--no-lock-options", "--lock-options"], True),
])
def test_sealed_options_in_every_launchers_configuration(bundle_inputs: BundleInputs,
                                                         extra: List[str], locked: bool) -> None:
    (bundle_inputs.root / "tool.txt").write_text("main-class=demo.Tool\n")
    plan = bundle_inputs.plan("--jar", "app.jar", "--main-class", "demo.Main",
                              "--add-launcher", "Tool=tool.txt", *extra)
    lock = "app.lock-options=true\n" if locked else ""
    assert (cfg_text(plan), cfg_text(plan, launcher=plan.launchers[0])) == (
        HEADER + "app.version=1.0\n" + lock + "app.classpath=$APPDIR/app.jar\n"
        "app.mainclass=demo.Main\n",
        HEADER + "app.version=1.0\n" + lock + "app.classpath=$APPDIR/app.jar\n"
        "app.mainclass=demo.Tool\n")


@pytest.mark.parametrize("java_version, warned", [
    ("17.0.9", True), ("19.0.2", True), ("21.0.5", False), ("25", False)])
def test_app_cds_that_a_moved_bundle_leaves_out_is_warned_of_once(
        bundle_inputs: BundleInputs, java_version: str, warned: bool,
        capsys: pytest.CaptureFixture[str]) -> None:
    (bundle_inputs.runtime / "release").write_text(
        f'JAVA_VERSION="{java_version}"\nMODULES="java.base"\n')
    bundle_inputs.plan("--jar", "app.jar", "--main-class", "demo.Main", "--app-cds")
    feature = java_version.split(".")[0]
    assert capsys.readouterr().err == (
        f"corvane-bundle: warning: --app-cds on Java {feature}: the application's class-data "
        f"archive holds the bundle's path, and Java {feature} leaves it out once the bundle is "
        "moved (as into /Applications), keeping only the runtime's archive; train the bundle "
        "where it will run, or link the runtime from JDK 25, whose ahead-of-time cache moves "
        "with the bundle\n" if warned else "")


def test_cfg_text_puts_extra_java_options_before_the_users(bundle_inputs: BundleInputs) -> None:
    plan = bundle_inputs.plan("--jar", "app.jar", "--main-class", "demo.Main",
                              "--java-option", "-Xlog:cds")
    assert cfg_text(plan, ["-Xshare:auto", "-Xlog:cds=off"]) == HEADER + (
        "app.version=1.0\napp.classpath=$APPDIR/app.jar\napp.mainclass=demo.Main\n\n"
        "[JavaOptions]\njava-options=-Xshare:auto\njava-options=-Xlog:cds=off\n"
        "java-options=-Xlog:cds\n")


def test_main_jar_brings_its_class_path(bundle_inputs: BundleInputs) -> None:
    root = bundle_inputs.root
    (root / "lib").mkdir()
    make_jar(root / "lib" / "dep.jar", ["dep/D.class"], "Class-Path: more.jar\n")
    make_jar(root / "lib" / "more.jar", ["more/M.class"])
    make_jar(root / "exec.jar", ["demo/Main.class"],
             "Main-Class: demo.Main\nClass-Path: lib/dep.jar\n  lib/dep.jar\n")
    plan = bundle_inputs.plan("--main-jar", "exec.jar")
    assert plan.copies == ((str(root / "exec.jar"), "exec.jar"),
                           (str(root / "lib" / "dep.jar"), "lib/dep.jar"),
                           (str(root / "lib" / "more.jar"), "lib/more.jar"))
    assert plan.classpath == ()


@pytest.mark.parametrize("extra, identifier", [
    (["--identifier", "org.example.x", "--package", "pkg"], "org.example.x"),
    (["--package", "pkg"], "pkg"),
    (["--package", "My Package_2"], "My-Package-2"),
    (["--package", "~~~", "--name", "Tool"], "app.Tool"),
    (["--name", "My App!"], "app.My-App"),
    (["--name", "x.."], "app.x"),
    (["--name", "!!"], "app.bundle"),
])
def test_identifier(bundle_inputs: BundleInputs, extra: List[str], identifier: str) -> None:
    plan = bundle_inputs.plan("--jar", "app.jar", "--main-class", "demo.Main", *extra)
    assert plan.identifier == identifier


@pytest.mark.parametrize("identifier", ["org.example.my_app", "org.exämple.App", "org example",
                                        ""])
def test_identifier_beyond_what_macos_accepts_is_refused(bundle_inputs: BundleInputs,
                                                         identifier: str) -> None:
    assert bundle_inputs.error("--jar", "app.jar", "--main-class", "demo.Main",
                               "--identifier", identifier) == (
        f"invalid bundle identifier {identifier!r}: only letters A-Z and a-z, digits, '-' and "
        "'.' are allowed (e.g. com.example.MyApp)")


@pytest.mark.parametrize("extra, warning", [
    (["--jar", "app.jar", "--classes", "classes", "--main-class", "demo.Gone"],
     "main class demo.Gone is in none of the class path entries"),
    (["--jar", "app.jar", "--classes", "classes", "--main-class", "demo.Other"], None),
    # On the module path the class is found, and java loads it only once its module is
    # resolved, which --add-modules does.
    (["--jar", "app.jar", "--module-path", "mods", "--main-class", "mod.Main"],
     "main class mod.Main is not on the class path but in the module path entry "
     "{root}/mods/mod.jar, where java finds it only when its module is resolved: give "
     "--main-module <module>/mod.Main, or --java-option --add-modules=<module>"),
    (["--module-path", "mods", "--main-class", "mod.Main"],
     "main class mod.Main is not on the class path but in the module path entry "
     "{root}/mods/mod.jar, where java finds it only when its module is resolved: give "
     "--main-module <module>/mod.Main, or --java-option --add-modules=<module>"),
    (["--jar", "app.jar", "--module-path", "mods", "--main-class", "mod.Main",
      "--java-option", "--add-modules=ALL-MODULE-PATH"], None),
    (["--module-path", "mods", "--main-class", "demo.Gone"],
     "main class demo.Gone is in none of the class path and module path entries"),
    # The nearest class found is offered: a misspelling, a name without its package, a
    # class of a directory or of the module path.
    (["--jar", "app.jar", "--classes", "classes", "--main-class", "demo.Mian"],
     "main class demo.Mian is in none of the class path entries; did you mean demo.Main?"),
    (["--jar", "app.jar", "--main-class", "main"],
     "main class main is in none of the class path entries; did you mean demo.Main?"),
    (["--jar", "app.jar", "--classes", "classes", "--main-class", "demo.other"],
     "main class demo.other is in none of the class path entries; did you mean demo.Other?"),
    (["--module-path", "mods", "--main-class", "mod.Mian"],
     "main class mod.Mian is in none of the class path and module path entries; did you mean "
     "mod.Main?"),
    # A long package shared is no likeness.
    (["--jar", "long.jar", "--main-class", "org.example.application.NoSuchMain"],
     "main class org.example.application.NoSuchMain is in none of the class path entries"),
])
def test_main_class_not_on_the_class_path_is_only_a_warning(
        bundle_inputs: BundleInputs, capsys: pytest.CaptureFixture[str], extra: List[str],
        warning: Optional[str]) -> None:
    (bundle_inputs.root / "mods").mkdir()
    make_jar(bundle_inputs.root / "mods" / "mod.jar", ["module-info.class", "mod/Main.class"])
    make_jar(bundle_inputs.root / "long.jar", ["org/example/application/Echo.class"])
    bundle_inputs.plan(*extra)
    expected = warning.format(root=bundle_inputs.root) if warning is not None else None
    assert capsys.readouterr().err == (f"corvane-bundle: warning: {expected}\n"
                                       if expected is not None else "")


UNEXPANDED = ("$HOME is not expanded: the launcher expands only $APPDIR, $BINDIR and $ROOTDIR, "
              "and passes everything else to")


@pytest.mark.parametrize("extra, warnings", [
    (["--java-option", "-Dlog=$HOME/x.log", "--argument", "$HOME", "--argument", "$APPDIR"],
     f"corvane-bundle: warning: --java-option '-Dlog=$HOME/x.log': {UNEXPANDED} the JVM as "
     f"written\ncorvane-bundle: warning: --argument '$HOME': {UNEXPANDED} the application as "
     "written\n"),
    (["--java-option", "-Dlog=$APPDIR/x.log", "--argument", "demo.Outer$Inner"], ""),
])
def test_values_the_launcher_does_not_expand_are_warned_of(
        bundle_inputs: BundleInputs, capsys: pytest.CaptureFixture[str], extra: List[str],
        warnings: str) -> None:
    bundle_inputs.plan("--jar", "app.jar", "--main-class", "demo.Main", *extra)
    assert capsys.readouterr().err == warnings


def test_a_jdk_given_as_the_runtime_is_warned_of(bundle_inputs: BundleInputs,
                                                 capsys: pytest.CaptureFixture[str]) -> None:
    home = bundle_inputs.runtime
    (home / "jmods").mkdir()
    (home / "jmods" / "java.base.jmod").write_bytes(bytes(3 * 2**20))
    (home / "include").mkdir()
    (home / "include" / "jni.h").write_bytes(bytes(2**19))
    (home / "lib" / "src.zip").symlink_to("nowhere")  # a link to nothing is not copied
    docs = bundle_inputs.root / "share-doc"  # a link out of the image is copied as its target
    docs.mkdir()
    (docs / "README").write_bytes(bytes(2**20))
    (home / "docs").symlink_to(docs)
    bundle_inputs.plan("--jar", "app.jar", "--main-class", "demo.Main")
    assert capsys.readouterr().err == (
        f"corvane-bundle: warning: --runtime {home} holds what only development with the JDK "
        "needs: jmods, include and docs (4.5 MiB), copied although no application reads it; "
        "omit --runtime to link a runtime of the modules the application needs\n")


# Each case names the inputs and the whole message; {root} is the inputs' directory.
@pytest.mark.parametrize("extra, message", [
    (["--name", ".hidden", "--jar", "app.jar", "--main-class", "demo.Main"],
     "invalid application name '.hidden': a leading '.' would hide the bundle"),
    (["--name", "a/b", "--jar", "app.jar", "--main-class", "demo.Main"],
     "invalid application name 'a/b': it becomes a file name, so it must be non-empty, without "
     "'/', line feeds or NUL, and not '.' or '..'"),
    (["--jar", "missing.jar", "--main-class", "demo.Main"], "jar not found: missing.jar"),
    (["--jar", "classes", "--main-class", "demo.Main"],
     "--jar directory holds no file ending in .jar or .JAR: classes"),
    (["--jar", "app.jar", "--main-class", "demo..Main"], "invalid main class name 'demo..Main'"),
    # Names are matched whole: a trailing line feed is no part of a name.
    (["--jar", "app.jar", "--main-class", "demo.Main\n"],
     "invalid main class name 'demo.Main\\n'"),
    (["--main-module", "org.example\n"],
     "invalid main module 'org.example\\n' (expected MODULE or MODULE/CLASS)"),
    (["--jar", "app.jar", "--main-jar", "app.jar"],
     "--jar and --classes cannot be combined with --main-jar: the JVM takes the class path of "
     "an executable jar from its manifest's Class-Path"),
    (["--main-jar", "app.jar"], "main jar has no Main-Class in its manifest: {root}/app.jar"),
    (["--main-module", "org.example/"],
     "invalid main module 'org.example/' (expected MODULE or MODULE/CLASS)"),
    (["--main-module", "org.example"],
     "--main-module needs --module-path with the application's modules"),
    (["--main-class", "demo.Main", "--module-path", "classes"],
     "module path directory holds no jar and no exploded module: classes"),
    (["--jar", "app.jar", "--classes", "app.jar", "--main-class", "demo.Main"],
     "class directory is not a directory: app.jar"),
    (["--jar", "app.jar", "--app-content", "app.jar", "--main-class", "demo.Main"],
     "application content app.jar would be copied to Contents/app/app.jar, which is already "
     "used by class path entry app.jar"),
    (["--name", "app", "--jar", "app.jar", "--app-content", "classes/../app.cfg",
      "--main-class", "demo.Main"],
     "application content classes/../app.cfg would be copied to Contents/app/app.cfg, which is "
     "already used by the launcher configuration"),
    (["--jar", "app.jar", "--main-class", "demo.Main", "--java-option", "-Da\nb"],
     "java option 1 must not contain a line feed, carriage return or NUL: '-Da\\nb'"),
    (["--jar", "app.jar", "--main-class", "demo.Main", "--argument", "x", "--argument", "a\0"],
     "argument 2 must not contain a line feed, carriage return or NUL: 'a\\x00'"),
    (["--jar", "app.jar", "--main-class", "demo.Main", "--package", ".."],
     "invalid package name '..': it names a directory under Application Support, so it must be "
     "non-empty, without '/', line feeds or NUL, and not '.' or '..'"),
    (["--jar", "app.jar", "--main-class", "demo.Main", "--splash", "app.jar"],
     "splash image is not a PNG, GIF or JPEG file: {root}/app.jar"),
    (["--jar", "app.jar", "--main-class", "demo.Main", "--launcher", "app.jar"],
     "launcher is not executable: {root}/app.jar"),
    (["--jar", "app.jar", "--main-class", "demo.Main", "--modules", "java.base"],
     "--modules cannot be combined with --runtime: the image is copied as it is"),
    (["--jar", "app.jar", "--main-class", "demo.Main", "--runtime", "classes"],
     "not a Java runtime image (no lib/server/libjvm): classes"),
    (["--jar", "app.jar", "--main-class", "demo.Main", "--app-cds-argument", "x"],
     "--app-cds-argument needs --app-cds"),
    (["--jar", "app.jar", "--main-class", "demo.Main", "--app-cds", "--app-cds-timeout", "0"],
     "--app-cds-timeout must be positive"),
    (["--jar", "app.jar", "--main-class", "demo.Main", "--app-cds-directory", "classes"],
     "--app-cds-directory needs --app-cds"),
    (["--jar", "app.jar", "--main-class", "demo.Main", "--app-cds-duration", "5"],
     "--app-cds-duration needs --app-cds"),
    (["--jar", "app.jar", "--main-class", "demo.Main", "--app-cds", "--app-cds-duration", "nan"],
     "--app-cds-duration must be positive"),
    (["--jar", "app.jar", "--main-class", "demo.Main", "--app-cds", "--app-cds-duration", "300"],
     "--app-cds-duration (300 seconds) must be shorter than --app-cds-timeout (300 seconds)"),
    (["--jar", "app.jar", "--main-class", "demo.Main", "--app-cds-allow-failure"],
     "--app-cds-allow-failure needs --app-cds"),
    (["--jar", "app.jar", "--main-class", "demo.Main", "--app-cds", "--app-cds-directory",
      "app.jar"], "--app-cds-directory is not a directory: {root}/app.jar"),
    (["--jar", "app.jar", "--classes", "classes", "--main-class", "demo.Main", "--app-cds"],
     "--app-cds archives classes from jars alone, and the class path holds the directory "
     "{root}/classes: put its classes in a jar (jar --create --file app.jar -C {root}/classes .) "
     "and give that with --jar"),
    (["--classes", "classes", "--main-class", "demo.Main", "--output", "classes/out"],
     "the output directory {root}/classes/out lies inside {root}/classes, which is copied into "
     "the bundle"),
    (["--jar", "app.jar", "--main-class", "demo.Main", "--output", "runtime/lib/out"],
     "the output directory {root}/runtime/lib/out lies inside the runtime image {root}/runtime "
     "(--runtime), which is copied into the bundle"),
    (["--jar", "app.jar", "--main-class", "demo.Main", "--output", "app.jar"],
     "output is not a directory: {root}/app.jar"),
    (["--jar", "lib", "--main-class", "demo.Main"],
     "jar is not a jar (zip) file: {root}/lib/x.jar"),
])
def test_refused(bundle_inputs: BundleInputs, extra: List[str], message: str) -> None:
    (bundle_inputs.root / "app.cfg").write_text("")
    (bundle_inputs.root / "lib").mkdir()
    (bundle_inputs.root / "lib" / "x.jar").write_text("not a zip")
    assert bundle_inputs.error(*extra) == message.format(root=bundle_inputs.root)


def test_jar_directory_is_its_jars_in_name_order(bundle_inputs: BundleInputs) -> None:
    lib = bundle_inputs.root / "lib"
    (lib / "sub").mkdir(parents=True)
    (lib / "folder.jar").mkdir()
    for name in ("b.jar", "a-2.jar", "Z.JAR", "a.jar", "sub/nested.jar"):
        make_jar(lib / name, [])
    (lib / "notes.txt").write_text("")
    (lib / "c.jar.orig").write_text("")
    # Before, between and after explicit entries; a jar already named stays where it was.
    plan = bundle_inputs.plan("--jar", "lib/b.jar", "--jar", "lib", "--classes", "classes",
                              "--main-class", "demo.Main")
    assert plan.classpath == ("b.jar", "Z.JAR", "a-2.jar", "a.jar", "classes")
    assert [source for source, _ in plan.copies] == [
        str(lib / n) for n in ("b.jar", "Z.JAR", "a-2.jar", "a.jar")] + [
        str(bundle_inputs.classes)]


@pytest.mark.parametrize("extra, message", [
    (["--modules", "java.base,,9bad"], "invalid module name '9bad' in --modules"),
    (["--modules", " , "], "--modules is empty"),
    (["--modules", "java.sql", "--add-modules", "java.sql"],
     "give either --modules or --add-modules, not both"),
])
def test_refused_module_lists(bundle_inputs: BundleInputs, tmp_path: Path, extra: List[str],
                              message: str) -> None:
    # A runtime image rules the module lists out, so these go to a JDK of Java 17.
    jdk = tmp_path / "jdk"
    (jdk / "bin").mkdir(parents=True)
    (jdk / "bin" / "jlink").write_bytes(b"")
    (jdk / "release").write_text('JAVA_VERSION="17.0.9"\n')
    argv = [a for a in bundle_inputs.argv() if a not in ("--runtime", str(bundle_inputs.runtime))]
    with pytest.raises(BundleError) as refused:
        build_plan(parse_args(argv + ["--jdk", str(jdk), "--jar", "app.jar",
                                      "--main-class", "demo.Main", *extra]))
    assert str(refused.value) == message


def test_jars_reached_through_manifests_stay_inside_the_bundle(
        bundle_inputs: BundleInputs, capsys: pytest.CaptureFixture[str]) -> None:
    """A chain with a relative entry that keeps its place, one that leads out of the jar's
    directory, an absolute one, a clash of names, a cycle and entries java ignores."""
    root = bundle_inputs.root
    for d in ("lib", "ext", "other"):
        (root / d).mkdir()
    make_jar(root / "start.jar", ["s/S.class"],
             f"Class-Path: lib/a.jar {root}/ext/b.jar missing.jar http://example.org/r.jar\n")
    make_jar(root / "lib" / "a.jar", ["a/A.class"], "Class-Path: c.jar ../ext/b.jar\n")
    make_jar(root / "lib" / "c.jar", ["c/C.class"], "Class-Path: ../start.jar\n")
    make_jar(root / "ext" / "b.jar", ["b/B.class"], f"Class-Path: file:{root}/other/app.jar\n")
    make_jar(root / "other" / "app.jar", ["o/O.class"])
    plan = bundle_inputs.plan("--jar", "app.jar", "--jar", "start.jar", "--main-class", "s.S")
    assert plan.copies == (
        (str(root / "app.jar"), "app.jar"), (str(root / "start.jar"), "start.jar"),
        (str(root / "lib" / "a.jar"), "lib/a.jar"), (str(root / "lib" / "c.jar"), "lib/c.jar"),
        (str(root / "ext" / "b.jar"), "ext/b.jar"),
        (str(root / "other" / "app.jar"), "app-2.jar"))
    assert plan.classpath == ("app.jar", "start.jar", "lib/a.jar", "lib/c.jar", "ext/b.jar",
                              "app-2.jar")
    # lib/a.jar and lib/c.jar keep their manifests: their entries lead to the copies.
    assert plan.class_path_rewrites == (
        ("ext/b.jar", ("../app-2.jar",)), ("start.jar", ("lib/a.jar", "ext/b.jar")))
    assert capsys.readouterr().err == (
        f"corvane-bundle: warning: {root}/other/app.jar is copied to Contents/app/app-2.jar, "
        "as Contents/app/app.jar is taken\n"
        f"corvane-bundle: warning: {root}/start.jar: Class-Path entry missing.jar does not "
        "exist; it is left out\n"
        f"corvane-bundle: warning: {root}/start.jar: Class-Path entry http://example.org/r.jar "
        "is not a local file (java ignores it); it is left out\n")


def test_reached_jars_get_names_the_configuration_can_hold(bundle_inputs: BundleInputs) -> None:
    root = bundle_inputs.root
    make_jar(root / "lib:core.jar", ["l/L.class"])
    make_jar(root / "$ROOTDIR.jar", ["r/R.class"])
    make_jar(root / "start.jar", ["s/S.class"],
             "Class-Path: lib%3Acore.jar $ROOTDIR.jar\n")
    plan = bundle_inputs.plan("--jar", "start.jar", "--main-class", "s.S")
    assert plan.classpath == ("start.jar", "lib_core.jar", "_ROOTDIR.jar")
    assert plan.class_path_rewrites == (("start.jar", ("lib_core.jar", "_ROOTDIR.jar")),)


def test_signed_jar_whose_class_path_must_change_is_refused(bundle_inputs: BundleInputs) -> None:
    root = bundle_inputs.root
    make_jar(root / "signed.jar", ["s/S.class", "META-INF/KEY.SF"],
             f"Class-Path: {root}/app.jar\n")
    assert bundle_inputs.error("--jar", "signed.jar", "--main-class", "s.S") == (
        f"{root}/signed.jar is signed, and its manifest's Class-Path names files outside the "
        "bundle: rewriting it would break the signature")


# Names the launcher would split or expand, and line ends that would add lines to the cfg.
@pytest.mark.parametrize("make, extra, message", [
    ("x.jar\n[JavaOptions]\njava-options=-Dx.prop=INJECTED", ["--jar"],
     "jar name must not contain a line feed, carriage return or NUL: "
     "'x.jar\\n[JavaOptions]\\njava-options=-Dx.prop=INJECTED'"),
    ("x\r.jar", ["--main-jar"],
     "main jar name must not contain a line feed, carriage return or NUL: 'x\\r.jar'"),
    ("$ROOTDIR.jar", ["--jar"], "jar name '$ROOTDIR.jar' contains $ROOTDIR, which the launcher "
                                "replaces with a directory of the bundle; rename it"),
    ("$BINDIR", ["--classes"], "class directory name '$BINDIR' contains $BINDIR, which the "
                               "launcher replaces with a directory of the bundle; rename it"),
    ("lib:core.jar", ["--jar"], "jar name 'lib:core.jar' contains ':', which separates class "
                                "path entries; rename it"),
    ("x$APPDIR.png", ["--jar", "app.jar", "--splash"],
     "splash image name 'x$APPDIR.png' contains $APPDIR, which the launcher replaces with a "
     "directory of the bundle; rename it"),
])
def test_names_the_launcher_would_misread_are_refused(bundle_inputs: BundleInputs, make: str,
                                                      extra: List[str], message: str) -> None:
    path = bundle_inputs.root / make
    if extra == ["--classes"]:
        path.mkdir()
    elif make.endswith(".png"):
        path.write_bytes(PNG)
    else:
        make_jar(path, ["demo/Main.class"], "Main-Class: demo.Main\n")
    main = [] if extra == ["--main-jar"] else ["--main-class", "demo.Main"]
    assert bundle_inputs.error(*extra, make, *main) == message


def app_tree(app: Path) -> List[str]:
    """Every file below a bundle's Contents/app, relative to it."""
    return sorted(str(p.relative_to(app)) for p in app.rglob("*") if p.is_file())


# A jar in lib/ names one entry; lib/ also holds a file, a jar naming sub/, a subdirectory, and
# a link to a directory outside. (Class-Path, what Contents/app holds besides the
# configuration, the copied start.jar's Class-Path (None: kept), warnings; {root} is the inputs'
# directory.)
OUT = ("is a directory outside the jar's own folder ({path}; add it with --classes if the "
       "application needs it); it is left out")
BESIDE = ["beside.txt", "dep.jar", "linked/key.txt", "start.jar", "sub/s.txt"]


@pytest.mark.parametrize("class_path, tree, rewritten, warnings", [
    ("../secret/", ["start.jar"], "", [OUT.format(path="{root}/secret")]),
    ("file:/etc/", ["start.jar"], "", [OUT.format(path="/etc")]),
    ("file:{root}/secret/", ["start.jar"], "", [OUT.format(path="{root}/secret")]),
    # A jar is one file, checked to be a zip, and java reads it however it is named: it is
    # copied, as one named by an absolute path is.
    ("file:{root}/ext/x.jar", ["start.jar", "x.jar"], "x.jar", []),
    ("../ext/x.jar", ["start.jar", "x.jar"], "x.jar", []),
    ("./", BESIDE, None, []),
    ("./ dep.jar", BESIDE, None, []),
    ("dep.jar ./", BESIDE, None, []),
    ("sub/", ["start.jar", "sub/s.txt"], None, []),
    # Inside the folder, however named: the copy's Class-Path names it relatively.
    ("file:{root}/lib/sub/", ["start.jar", "sub/s.txt"], "sub/", []),
    ("linked/", ["linked/key.txt", "start.jar"], None, []),
    ("../lib/sub/ ../lib/", BESIDE, None, []),
])
def test_class_path_directories_come_only_from_the_jars_own_folder(
        bundle_inputs: BundleInputs, capsys: pytest.CaptureFixture[str], class_path: str,
        tree: List[str], rewritten: Optional[str], warnings: List[str]) -> None:
    root = bundle_inputs.root
    for d in ("lib/sub", "secret", "ext"):
        (root / d).mkdir(parents=True)
    (root / "lib" / "beside.txt").write_text("beside")
    (root / "lib" / "sub" / "s.txt").write_text("below")
    (root / "secret" / "key.txt").write_text("secret")
    (root / "lib" / "linked").symlink_to(root / "secret")
    make_jar(root / "ext" / "x.jar", ["x/X.class"])
    make_jar(root / "lib" / "dep.jar", ["d/D.class"], "Class-Path: sub/\n")
    make_jar(root / "lib" / "start.jar", ["s/S.class"],
             f"Class-Path: {class_path.format(root=root)}\n")
    assert main(bundle_inputs.argv("--jar", "lib/start.jar", "--main-class", "s.S")) == 0
    app = bundle_inputs.output / "App.app" / "Contents" / "app"
    assert app_tree(app) == sorted(["App.cfg"] + tree)
    expected = class_path.format(root=root) if rewritten is None else rewritten
    assert read_manifest(str(app / "start.jar")).get("class-path", "") == expected
    assert capsys.readouterr().err == "".join(
        f"corvane-bundle: warning: {root}/lib/start.jar: Class-Path entry "
        f"{class_path.format(root=root)} {w.format(root=root)}\n" for w in warnings
    ) + bundle_inputs.note


def test_jar_folder_holding_a_taken_name_is_copied_whole_elsewhere(
        bundle_inputs: BundleInputs, capsys: pytest.CaptureFixture[str]) -> None:
    """./ cannot be merged around the jar when the folder holds a name the bundle uses."""
    lib = bundle_inputs.root / "lib"
    lib.mkdir()
    (lib / "App.cfg").write_text("not the launcher's")
    make_jar(lib / "start.jar", ["s/S.class"], "Class-Path: ./\n")
    assert main(bundle_inputs.argv("--jar", "lib/start.jar", "--main-class", "s.S")) == 0
    app = bundle_inputs.output / "App.app" / "Contents" / "app"
    assert app_tree(app) == ["App.cfg", "lib/App.cfg", "lib/start.jar", "start.jar"]
    assert read_manifest(str(app / "start.jar"))["class-path"] == "lib/"
    assert (app / "App.cfg").read_text().startswith("; Launcher configuration")
    assert capsys.readouterr().err == (
        f"corvane-bundle: warning: {lib} is copied to Contents/app/lib, as Contents/app/App.cfg "
        "is taken\n" + bundle_inputs.note)


@pytest.mark.parametrize("main_class, err", [
    ("b.Loose", ""),
    ("b.Gone", "corvane-bundle: warning: main class b.Gone is in none of the class path "
               "entries\n"),
])
def test_main_class_beside_the_jar_is_found_through_its_folder(
        bundle_inputs: BundleInputs, capsys: pytest.CaptureFixture[str], main_class: str,
        err: str) -> None:
    lib = bundle_inputs.root / "lib"
    (lib / "b").mkdir(parents=True)
    (lib / "b" / "Loose.class").write_bytes(b"\xca\xfe\xba\xbe")
    make_jar(lib / "start.jar", ["s/S.class"], "Class-Path: ./\n")
    plan = bundle_inputs.plan("--jar", "lib/start.jar", "--main-class", main_class)
    assert plan.classpath == ("start.jar", ".")
    assert capsys.readouterr().err == err
