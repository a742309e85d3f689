"""Shared inputs for the assembler's tests: small stand-ins for everything a bundle is made
from, so that the command line and the plan can be checked without a JDK or a build tree.

`bundle_inputs` gives a directory with a launcher, a runtime launcher library, a runtime image
(copied as it is, so no JDK is looked for), a jar holding demo.Main and a class directory.
Its `argv(...)` is a complete command line around them, `plan(...)` the plan that command
line makes and `error(...)` the one-line message it is refused with.
"""

import subprocess
import sys
import zipfile
from pathlib import Path
from typing import List

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "tools"))

from corvane_bundle import classversions  # noqa: E402
from corvane_bundle.assemble import build  # noqa: E402
from corvane_bundle.cli import parse_args  # noqa: E402
from corvane_bundle.errors import BundleError  # noqa: E402
from corvane_bundle.plan import Plan, build_plan  # noqa: E402


def make_jar(path: Path, entries: List[str], manifest: str = "") -> Path:
    with zipfile.ZipFile(path, "w") as z:
        if manifest:
            z.writestr("META-INF/MANIFEST.MF", manifest)
        for entry in entries:
            z.writestr(entry, b"\xca\xfe\xba\xbe")
    return path


def elf_header(machine: int = 62, elf_class: int = 2, data: int = 1) -> bytes:
    """The 64 bytes that start an ELF file (by default an x86-64 one), which is all the
    assembler reads of the native parts."""
    order = "little" if data == 1 else "big"
    return (b"\x7fELF" + bytes([elf_class, data, 1]) + bytes(9) + (3).to_bytes(2, order) +
            machine.to_bytes(2, order)).ljust(64, b"\0")


def alive(pid: int) -> bool:
    """Whether pid runs (a zombie waiting for its parent does not)."""
    state = subprocess.run(["ps", "-o", "stat=", "-p", str(pid)], capture_output=True,
                           text=True).stdout.strip()
    return state != "" and not state.startswith("Z")


class BundleInputs:
    def __init__(self, root: Path) -> None:
        self.root = root
        self.launcher = root / "applauncher"
        self.launcher.write_bytes(elf_header())
        self.launcher.chmod(0o755)
        self.libzarn = root / "libzarn.dylib"
        self.libzarn.write_bytes(elf_header())
        self.runtime = root / "runtime"
        (self.runtime / "lib" / "server").mkdir(parents=True)
        (self.runtime / "lib" / "server" / "libjvm.so").write_bytes(elf_header())
        (self.runtime / "release").write_text('JAVA_VERSION="17.0.9"\nMODULES="java.base"\n')
        self.jar = make_jar(root / "app.jar", ["demo/Main.class"])
        self.classes = root / "classes"
        (self.classes / "demo").mkdir(parents=True)
        (self.classes / "demo" / "Other.class").write_bytes(b"\xca\xfe\xba\xbe")
        self.output = root / "out"

    @property
    def note(self) -> str:
        """The line every assembly from these inputs prints: the runtime it copied."""
        return (f"corvane-bundle: runtime: image {self.runtime} (Java 17.0.9), 1 module: "
                "java.base\n")

    @property
    def app_cds_warning(self) -> str:
        """The line every assembly from these inputs with --app-cds prints first: their runtime
        is Java 17, whose application archive a moved bundle leaves out."""
        return ("corvane-bundle: warning: --app-cds on Java 17: the application's class-data "
                "archive holds the bundle's path, and Java 17 leaves it out once the bundle is "
                "moved (as into /Applications), keeping only the runtime's archive; train the "
                "bundle where it will run, or link the runtime from JDK 25, whose ahead-of-time "
                "cache moves with the bundle\n")

    def argv(self, *extra: str) -> List[str]:
        """A complete command line; `extra` adds to it (a second --name or --output wins).
        Without the check start, which the stand-ins cannot pass: test_checkstart.py and the
        end-to-end suite start real bundles."""
        return ["--name", "App", "--output", str(self.output), "--launcher", str(self.launcher),
                "--libzarn", str(self.libzarn), "--runtime", str(self.runtime), "--no-check",
                *extra]

    def plan(self, *extra: str) -> Plan:
        return build_plan(parse_args(self.argv(*extra)))

    def error(self, *extra: str) -> str:
        """The message the command line is refused with, before anything is written."""
        with pytest.raises(BundleError) as refused:
            build(parse_args(self.argv(*extra)))
        assert not self.output.exists()
        return str(refused.value)


@pytest.fixture(autouse=True)
def private_cache(tmp_path_factory: pytest.TempPathFactory,
                  monkeypatch: pytest.MonkeyPatch) -> Path:
    """Every test's runtime cache, so that none reads or writes the user's own."""
    cache = tmp_path_factory.mktemp("xdg-cache")
    monkeypatch.setenv("XDG_CACHE_HOME", str(cache))
    return cache


@pytest.fixture(autouse=True)
def no_installed_jdks(monkeypatch: pytest.MonkeyPatch) -> None:
    """The messages that name an installed JDK name none of the machine's own: a test that
    wants some gives its own."""
    monkeypatch.setattr(classversions, "installed_jdks", lambda: [])


@pytest.fixture
def bundle_inputs(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> BundleInputs:
    # Relative paths on the command line are taken from the inputs' directory.
    monkeypatch.chdir(tmp_path)
    monkeypatch.delenv("JAVA_HOME", raising=False)
    return BundleInputs(tmp_path)

