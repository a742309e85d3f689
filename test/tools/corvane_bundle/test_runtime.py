"""The linked runtime, with stand-ins for jdeps, jlink and strip: the options each size choice
gives jlink, what is taken out after it, the cache in between, and choices that are refused.
Then a runtime for macOS linked here by this machine's real JDK 17 jlink from a macOS JDK's
jmods."""

import sys
from pathlib import Path
from typing import List

import pytest

from conftest import BundleInputs, make_jar
from corvane_bundle.assemble import build
from corvane_bundle.cli import main, parse_args
from corvane_bundle.errors import BundleError, Progress
from corvane_bundle.plan import build_plan
from corvane_bundle.runtime import build_runtime, default_modules, link_options
from macos.machofiles import Toolchain, toolchain  # noqa: F401 - the fixture
from macos.macinputs import (CHECKED, HOST_JDK_17, MacInputs,  # noqa: F401 - the fixture
                             mac_inputs, mac_jdk, mac_jmods)

JLINK = """#!/bin/sh
log=$(dirname "$0")/../calls.log
if [ "$*" = "{tool} --list-plugins" ]; then echo "  --generate-cds-archive"; exit 0; fi
echo "jlink $*" >> "$log"
while [ "$1" != --output ]; do shift; done
mkdir -p "$2/lib/server" "$2/bin"
printf '\\177ELFjvm' > "$2/lib/server/libjvm.so"
printf '\\177ELFjava' > "$2/lib/libjava.so"
echo 'not a library' > "$2/lib/notes.so"
echo archive > "$2/lib/server/classes.jsa"
echo archive > "$2/lib/server/classes_nocoops.jsa"
"""
TOOL = "-J-XX:TieredStopAtLevel=1 -J-XX:+UseSerialGC"
JLINK_DEFAULTS = ("--generate-cds-archive --no-header-files --no-man-pages "
                  "--compress=zip-6")


@pytest.fixture
def linked(bundle_inputs: BundleInputs, monkeypatch: pytest.MonkeyPatch) -> BundleInputs:
    """bundle_inputs with a JDK 25 whose tools note their calls in jdk/calls.log."""
    jdk = bundle_inputs.root / "jdk"
    (jdk / "bin").mkdir(parents=True)
    (jdk / "release").write_text('JAVA_VERSION="25.0.1"\n'
                                 'MODULES="java.base java.logging jdk.jfr jdk.localedata"\n')
    for name, text in (("jlink", JLINK.replace("{tool}", TOOL)),
                       ("jdeps", '#!/bin/sh\necho "$*" >> "$(dirname "$0")/../jdeps.log"\n'
                                 "echo java.logging\n"),
                       ("strip", '#!/bin/sh\necho "strip $*" >> "$(dirname "$0")/../calls.log"\n')):
        (jdk / "bin" / name).write_text(text)
        (jdk / "bin" / name).chmod(0o755)
    monkeypatch.setenv("PATH", f"{jdk / 'bin'}:/usr/bin:/bin")
    return bundle_inputs


def assemble_runtime(inputs: BundleInputs, name: str, *extra: str) -> Path:
    argv = [a for a in inputs.argv("--jar", "app.jar", "--main-class", "demo.Main", *extra)]
    argv[argv.index("--runtime"):argv.index("--runtime") + 2] = ["--jdk", str(inputs.root / "jdk")]
    args = parse_args(argv)
    plan = build_plan(args)
    home = inputs.root / "bundles" / name / "Home"
    build_runtime(plan, link_options(args, plan), str(home), Progress(False))
    return home


def calls(inputs: BundleInputs) -> List[str]:
    log = inputs.root / "jdk" / "calls.log"
    text = log.read_text() if log.exists() else ""
    return [line.replace(str(inputs.root), "<root>") for line in text.splitlines()]


def files(home: Path) -> List[str]:
    return sorted(str(p.relative_to(home)) for p in home.rglob("*") if p.is_file())


ALL_FILES = ["lib/libjava.so", "lib/libzarn.dylib", "lib/notes.so", "lib/server/classes.jsa",
             "lib/server/classes_nocoops.jsa", "lib/server/libjvm.so"]


@pytest.mark.parametrize("options, jlink_extra, strips, left_out", [
    ([], "", False, []),
    (["--include-locales", "en,de-*"], " --include-locales=en,de-*", False, []),
    (["--no-compress-modules"], None, False, []),
    (["--no-large-heap-archive"], "", False, ["lib/server/classes_nocoops.jsa"]),
    (["--strip-native-symbols"], "", True, []),
])
def test_each_size_choice(linked: BundleInputs, private_cache: Path, options: List[str],
                          jlink_extra: str, strips: bool, left_out: List[str]) -> None:
    home = assemble_runtime(linked, "A", *options)
    jlink_options = (JLINK_DEFAULTS + jlink_extra if jlink_extra is not None
                     else JLINK_DEFAULTS.replace(" --compress=zip-6", ""))
    jlink, *stripped = [c.replace(str(private_cache), "<cache>") for c in calls(linked)]
    # Linked straight into the bundle, so that a cache that cannot be written costs nothing.
    assert jlink == (f"jlink {TOOL} --add-modules java.base,java.logging,jdk.localedata "
                     f"--output <root>/bundles/A/Home {jlink_options}")
    # Only ELF libraries are stripped, each on its own.
    assert [line.replace(jlink.split()[6], "<image>") for line in stripped] == (
        ["strip --strip-unneeded <image>/lib/libjava.so",
         "strip --strip-unneeded <image>/lib/server/libjvm.so"] if strips else [])
    assert files(home) == [f for f in ALL_FILES if f not in left_out]
    # The cache holds the image as made, without the library that every bundle gets anew.
    entry, = (private_cache / "corvane-bundle" / "runtimes").glob("*/image")
    assert files(entry) == [f for f in ALL_FILES if f not in left_out + ["lib/libzarn.dylib"]]


def test_cache_serves_the_second_runtime_and_no_cache_bypasses_it(
        linked: BundleInputs, private_cache: Path) -> None:
    first = assemble_runtime(linked, "A")
    assemble_runtime(linked, "B")
    assert len(calls(linked)) == 1
    assert files(first) == files(linked.root / "bundles" / "B" / "Home") == ALL_FILES
    assemble_runtime(linked, "C", "--include-locales", "en")
    assert len(calls(linked)) == 2
    entries = sorted(p.name for p in (private_cache / "corvane-bundle" / "runtimes").iterdir())
    home = assemble_runtime(linked, "D", "--no-cache")
    assert calls(linked)[2] == (f"jlink {TOOL} --add-modules java.base,java.logging,"
                                f"jdk.localedata --output {home} {JLINK_DEFAULTS}"
                                ).replace(str(linked.root), "<root>")
    assert sorted(p.name for p in (private_cache / "corvane-bundle" / "runtimes").iterdir()) \
        == entries


@pytest.mark.parametrize("extra, message", [
    (["--runtime", "runtime", "--include-locales", "en"],
     "--include-locales cannot be combined with --runtime: the image is copied as it is"),
    (["--runtime", "runtime", "--no-large-heap-archive", "--strip-native-symbols"],
     "--strip-native-symbols cannot be combined with --runtime: the image is copied as it is"),
    (["--include-locales", "en;rm"],
     "invalid --include-locales 'en;rm' (expected comma-separated language tags such as "
     "en,de-CH)"),
    (["--include-locales", "en\n"],
     "invalid --include-locales 'en\\n' (expected comma-separated language tags such as "
     "en,de-CH)"),
    (["--include-locales", "en", "--modules", "java.base"],
     "--include-locales needs jdk.localedata among --modules"),
])
def test_refused_choices(linked: BundleInputs, extra: List[str], message: str) -> None:
    argv = linked.argv("--jar", "app.jar", "--main-class", "demo.Main")
    if "--runtime" not in extra:
        argv[argv.index("--runtime"):argv.index("--runtime") + 2] = [
            "--jdk", str(linked.root / "jdk")]
    else:
        argv[argv.index("--runtime"):argv.index("--runtime") + 2] = []
    args = parse_args(argv + extra)
    with pytest.raises(BundleError) as refused:
        link_options(args, build_plan(args))
    assert str(refused.value) == message


@pytest.mark.parametrize("option", [["--add-modules", "jdk.jlink"],
                                    ["--modules", "java.base,jdk.jlink"]])
def test_a_module_the_jdk_cannot_link_is_refused_when_asked_for(linked: BundleInputs,
                                                                option: List[str]) -> None:
    release = linked.root / "jdk" / "release"
    release.write_text(release.read_text().replace('jdk.localedata"', 'jdk.localedata jdk.jlink"'))
    with pytest.raises(BundleError) as refused:
        assemble_runtime(linked, "A", *option)
    assert str(refused.value) == (
        f"the JDK at {linked.root / 'jdk'} cannot link jdk.jlink: it has no jmods directory, "
        "and a runtime linked from its own image cannot hold jdk.jlink or a module that "
        "requires it; give a JDK that has jmods with --jdk")
    assert calls(linked) == []
    # jlink takes the module from the packaged ones.
    (linked.root / "jdk" / "jmods").mkdir()
    assemble_runtime(linked, "B", *option)
    assert ",jdk.jlink" in calls(linked)[0]


def test_jdeps_answers_once_for_the_same_contents(
        linked: BundleInputs, capsys: pytest.CaptureFixture[str]) -> None:
    def jdeps_runs() -> int:
        log = linked.root / "jdk" / "jdeps.log"
        return len(log.read_text().splitlines()) if log.exists() else 0

    capsys.readouterr()
    assemble_runtime(linked, "A")
    assert capsys.readouterr().err == (
        f"corvane-bundle: runtime: JDK 25.0.1 ({linked.root}/jdk), 3 modules: java.base, "
        "java.logging, jdk.localedata\n")
    assemble_runtime(linked, "B")
    assert jdeps_runs() == 1
    # Another jar at the same place is asked about anew; so is the same jar on another JDK,
    # and any jar with --no-cache.
    make_jar(linked.jar, ["demo/Main.class", "demo/More.class"])
    assemble_runtime(linked, "C")
    assert jdeps_runs() == 2
    assemble_runtime(linked, "D", "--no-cache")
    assert jdeps_runs() == 3
    with open(linked.root / "jdk" / "release", "a") as f:
        f.write("IMPLEMENTOR=other\n")
    assemble_runtime(linked, "E")
    assert jdeps_runs() == 4


@pytest.mark.parametrize("extra, modules, warning", [
    # Options that need a module add it to the modules jdeps found ...
    (["--java-option", "-XX:StartFlightRecording"],
     "java.base,java.logging,jdk.jfr,jdk.localedata", ""),
    # ... but never to the user's own list, where they are warned of with the exact fix.
    (["--modules", "java.base,java.logging", "--java-option", "-XX:StartFlightRecording"],
     "java.base,java.logging",
     "corvane-bundle: warning: the runtime lacks JDK modules that the application may reach "
     "without jdeps seeing it: jdk.jfr (the JVM option -XX:StartFlightRecording); if it uses "
     "them, assemble with --modules java.base,java.logging,jdk.jfr\n"),
])
def test_jvm_options_bring_their_modules(linked: BundleInputs, capsys: pytest.CaptureFixture[str],
                                         extra: List[str], modules: str, warning: str) -> None:
    capsys.readouterr()
    assemble_runtime(linked, "A", "--no-cache", *extra)
    assert calls(linked)[0].split()[4] == modules
    assert capsys.readouterr().err.splitlines(keepends=True)[1:] == ([warning] if warning else [])


@pytest.mark.parametrize("feature, modules", [
    (17, ["jdk.localedata", "jdk.crypto.ec", "jdk.zipfs", "jdk.charsets"]),
    (21, ["jdk.localedata", "jdk.crypto.ec", "jdk.zipfs", "jdk.charsets"]),
    # From 22 on, java.base holds the elliptic-curve provider; the module is empty.
    (22, ["jdk.localedata", "jdk.zipfs", "jdk.charsets"]),
])
def test_default_modules_by_release(feature: int, modules: List[str]) -> None:
    assert default_modules(feature) == modules


def test_mistyped_cache_bound_is_refused_before_any_work(linked: BundleInputs,
                                                         monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("CORVANE_BUNDLE_CACHE_SIZE", "2 GB")
    with pytest.raises(BundleError) as refused:
        assemble_runtime(linked, "A")
    assert str(refused.value) == ("invalid CORVANE_BUNDLE_CACHE_SIZE '2 GB' (expected a number "
                                  "of bytes, or of KiB, MiB or GiB such as 500M or 2G)")
    assert calls(linked) == []
    # Without the cache the bound means nothing.
    assemble_runtime(linked, "B", "--no-cache")
    assert len(calls(linked)) == 1


@pytest.fixture(scope="module")
def swapped_jmods(tmp_path_factory: pytest.TempPathFactory, toolchain: Toolchain) -> Path:
    return mac_jmods(tmp_path_factory.mktemp("jmods") / "jmods",
                     toolchain.build("arm64", "dylib", "11.0"))


@pytest.mark.skipif(sys.platform == "darwin", reason="a Mac links a macOS runtime itself")
def test_a_macos_jdk_is_linked_by_this_machines_jlink_from_its_jmods(
        mac_inputs: MacInputs, swapped_jmods: Path, capsys: pytest.CaptureFixture[str],
        monkeypatch: pytest.MonkeyPatch) -> None:
    """A real jlink of this machine links from the macOS JDK's jmods: the runtime holds their
    JVM library, and no class-data archive, which only the runtime's own JVM could dump."""
    monkeypatch.setenv("JAVA_HOME", str(HOST_JDK_17))
    root = mac_inputs.inputs.root
    jvm = mac_inputs.toolchain.build("arm64", "dylib", "11.0")
    jdk = mac_jdk(root / "jdk-17.0.15.jdk", jvm, swapped_jmods)
    status = main(mac_inputs.argv("--jar", "app.jar", "--main-class", "demo.Main",
                                  "--no-cache", jdk=jdk))
    home = jdk / "Contents" / "Home"
    assert (status, capsys.readouterr().err) == (0, (
        f"corvane-bundle: runtime: JDK 17.0.15 ({home}) linked by the jlink of {HOST_JDK_17}, "
        "1 module: java.base\n"
        + CHECKED))
    runtime = mac_inputs.inputs.output / "App.app/Contents/runtime/Contents/Home"
    assert (runtime / "lib/server/libjvm.dylib").read_bytes() == jvm
    assert not list(runtime.glob("lib/server/*.jsa"))
    assert not (runtime / "lib/server/libjvm.so").exists()


@pytest.mark.skipif(sys.platform == "darwin", reason="a Mac links a macOS runtime itself")
def test_jmods_of_another_system_are_refused_after_linking(
        mac_inputs: MacInputs, tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("JAVA_HOME", str(HOST_JDK_17))
    jmods = mac_jmods(tmp_path / "linux-jmods", None)
    jdk = mac_jdk(tmp_path / "jdk", mac_inputs.toolchain.build("arm64", "dylib", "11.0"), jmods)
    home = jdk / "Contents" / "Home"
    with pytest.raises(BundleError) as refused:
        build(parse_args(mac_inputs.argv("--jar", "app.jar", "--main-class", "demo.Main",
                                         "--modules", "java.base", "--no-cache", jdk=jdk)))
    assert str(refused.value) == (
        f"the runtime linked from {home}/jmods is not for the JDK's system: lib/server/"
        f"libjvm.so is x86-64 ELF, where the JDK's own {home}/lib/server/libjvm.dylib is arm64 "
        "Mach-O; give a JDK whose jmods are its own")
    assert not mac_inputs.inputs.output.exists()
