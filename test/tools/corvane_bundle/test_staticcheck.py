"""A bundle for macOS assembled on a machine that cannot start it: what it refuses, and the
check made in place of its start (main classes, class versions, JVM option syntax)."""

import plistlib
import sys
import zipfile
from pathlib import Path
from typing import List, Optional

import pytest

from corvane_bundle import classversions
from corvane_bundle.assemble import build
from corvane_bundle.cli import main, parse_args
from corvane_bundle.errors import BundleError
from corvane_bundle.jdk import Jdk
from corvane_bundle.macos.binaries import is_macho_file
from corvane_bundle.staticcheck import option_problem
from test_classfile import MODULE, module_info
from macos.machofiles import toolchain  # noqa: F401 - the fixture
from macos.macinputs import CHECKED, MacInputs, mac_inputs  # noqa: F401 - the fixture

pytestmark = pytest.mark.skipif(sys.platform == "darwin",
                                reason="a Mac starts its own bundles: they get the check start")



@pytest.mark.parametrize("option, problem", [
    ("-Xmx1g", None),
    ("-XX:+UseG1GC", None),
    ("-XX:MaxRAMPercentage=75", None),
    ("-Dapp.mode=", None),
    ("--add-opens=java.base/java.lang=ALL-UNNAMED", None),
    ("-Xshare:auto", None),
    ("Xmx1g", "does not start with '-'"),
    ("", "does not start with '-'"),
    ("-XX:UseG1GC", "is not -XX:+NAME, -XX:-NAME or -XX:NAME=VALUE"),
    ("-XX:+", "is not -XX:+NAME, -XX:-NAME or -XX:NAME=VALUE"),
    ("-D", "names no property"),
    ("-D=1", "names no property"),
    ("-Xmx1gb", "does not give -Xmx a size (such as -Xmx512m)"),
    ("-Xss", "does not give -Xss a size (such as -Xss512m)"),
])
def test_option_syntax(option: str, problem: Optional[str]) -> None:
    assert option_problem(option) == problem


def _module_jar(root: Path) -> None:
    """mods/demo.jar: the module jdk.demo, holding jdk.demo.Main."""
    (root / "mods").mkdir()
    with zipfile.ZipFile(root / "mods" / "demo.jar", "w") as z:
        z.writestr("module-info.class", module_info(MODULE))
        z.writestr("jdk/demo/Main.class", _class(61))


def _class(major: int) -> bytes:
    return b"\xca\xfe\xba\xbe" + bytes(2) + major.to_bytes(2, "big") + bytes(8)


@pytest.mark.parametrize("extra", [
    ["--jar", "app.jar", "--main-class", "demo.Main"],
    ["--module-path", "mods", "--main-module", "jdk.demo/jdk.demo.Main"],
    ["--module-path", "mods", "--main-module", "jdk.demo"],
    # A module of the runtime's own.
    ["--module-path", "mods", "--main-module", "java.base"],
])
def test_a_mac_bundle_is_assembled_and_checked_without_starting_it(
        mac_inputs: MacInputs, capsys: pytest.CaptureFixture[str], extra: List[str]) -> None:
    _module_jar(mac_inputs.inputs.root)
    status = main(mac_inputs.argv(*extra))
    assert (status, capsys.readouterr().err) == (0, mac_inputs.note + CHECKED)
    contents = mac_inputs.inputs.output / "App.app" / "Contents"
    with open(contents / "Info.plist", "rb") as f:
        assert plistlib.load(f)["LSMinimumSystemVersion"] == "11.0"
    for part in ("MacOS/App", "runtime/Contents/Home/lib/libzarn.dylib",
                 "runtime/Contents/Home/lib/server/libjvm.dylib"):
        assert is_macho_file(str(contents / part)), part


# The command line's own part, and all it prints ({runtime}: the line of the copied runtime).
@pytest.mark.parametrize("extra, err", [
    (["--jar", "app.jar", "--main-class", "demo.Tool"],
     "warning: main class demo.Tool is in none of the class path entries\n{runtime}"
     "error: launcher App cannot start: its main class demo.Tool is in none of its class path "
     "and module path entries"),
    (["--jar", "app.jar", "--main-class", "demo.Main", "--java-option", "Xmx1g"],
     "{runtime}error: JVM option 'Xmx1g' of launcher App does not start with '-'"),
    (["--jar", "app.jar", "--main-class", "demo.Main", "--add-launcher", "tool=tool.txt"],
     "warning: main class demo.Tool of launcher tool is in none of the class path entries\n"
     "{runtime}error: launcher tool cannot start: its main class demo.Tool is in none of its "
     "class path and module path entries"),
    (["--module-path", "mods", "--main-module", "other.app"],
     "{runtime}error: launcher App cannot start: its main module other.app is in none of the "
     "module path entries"),
    (["--module-path", "mods", "--main-module", "jdk.demo/jdk.demo.Tool"],
     "{runtime}error: launcher App cannot start: its main class jdk.demo.Tool is not in module "
     "jdk.demo"),
    # Before the runtime is made: the class versions are compared as for any bundle, without
    # naming this machine's JDK 21, which cannot give a macOS runtime.
    (["--jar", "new.jar", "--main-class", "demo.Main"],
     "error: demo/Main.class in {root}/new.jar needs Java 21 (class file version 65); the "
     "bundle's runtime is Java 17"),
])
def test_what_the_start_would_refuse_is_refused(
        mac_inputs: MacInputs, capsys: pytest.CaptureFixture[str],
        monkeypatch: pytest.MonkeyPatch, extra: List[str], err: str) -> None:
    root = mac_inputs.inputs.root
    (root / "jdk-21" / "bin").mkdir(parents=True)
    (root / "jdk-21" / "release").write_text('JAVA_VERSION="21.0.2"\n')
    monkeypatch.setattr(classversions, "installed_jdks", lambda: [Jdk(str(root / "jdk-21"))])
    _module_jar(root)
    (root / "tool.txt").write_text("main-class=demo.Tool\njar=app.jar\n")
    with zipfile.ZipFile(root / "new.jar", "w") as z:
        z.writestr("demo/Main.class", _class(65))
    assert main(mac_inputs.argv(*extra)) == 2
    runtime = mac_inputs.note[len("corvane-bundle: "):]
    expected = "".join(f"corvane-bundle: {line}\n"
                       for line in err.format(root=root, runtime=runtime + "\n").splitlines()
                       if line)
    assert capsys.readouterr().err == expected
    assert not mac_inputs.inputs.output.exists()


@pytest.mark.parametrize("extra, error", [
    (["--runtime", "mac-runtime", "--app-cds"],
     "--app-cds cannot train a macOS bundle on this machine: its training runs the bundle, "
     "which only a Mac can; assemble on a Mac to train it, or omit --app-cds"),
    (["--jdk", "mac-runtime", "--strip-native-symbols"],
     "--strip-native-symbols cannot strip a macOS runtime on this machine: its strip reads "
     "ELF files only; omit it"),
    ([], "the launcher and libzarn are macOS (Mach-O) files, so the bundle is for macOS and "
         "needs a macOS runtime: give --runtime with a macOS runtime image or --jdk with a "
         "macOS JDK (which this machine's JDK of the same release links from)"),
])
def test_what_needs_a_mac_is_refused(mac_inputs: MacInputs, extra: List[str],
                                     error: str) -> None:
    argv = mac_inputs.argv("--jar", "app.jar", "--main-class", "demo.Main")
    at = argv.index("--runtime")
    with pytest.raises(BundleError) as refused:
        build(parse_args(argv[:at] + argv[at + 2:] + extra))
    assert str(refused.value) == error
    assert not mac_inputs.inputs.output.exists()
