"""macOS inputs for assembling on this machine (the `mac_inputs` fixture): a launcher and libzarn
made by clang and ld64.lld for arm64 (libzarn universal, with x86_64), and a macOS runtime
image as jlink would write one, whose files are stand-ins but for its JVM library, a real
arm64 Mach-O library. Nothing here can run: no Mac is at hand."""

import io
import zipfile
from pathlib import Path
from typing import List, Optional

import pytest

from conftest import BundleInputs
from corvane_bundle.macos.macho import build_universal, parse

from macos.machofiles import Toolchain, toolchain  # noqa: F401 - the fixture


# The note of an assembly that checked the bundle in place of starting it, on Java 17.
CHECKED = ("corvane-bundle: the bundle is for macOS and is not started here: checked instead "
           "are the launchers' main classes, the class versions against Java 17, and the JVM "
           "options' syntax; start it once on a Mac for the rest\n")


def mac_runtime(root: Path, jvm: bytes, version: str = "17.0.9", arch: str = "aarch64") -> Path:
    """A runtime image laid out as a macOS one, holding java.base."""
    (root / "lib" / "server").mkdir(parents=True)
    (root / "lib" / "server" / "libjvm.dylib").write_bytes(jvm)
    (root / "lib" / "modules").write_bytes(b"\xca\xfe\xda\xda" + bytes(60))
    (root / "release").write_text(f'JAVA_VERSION="{version}"\nOS_NAME="Darwin"\n'
                                  f'OS_ARCH="{arch}"\nMODULES="java.base"\n')
    return root


class MacInputs:
    """The assembler's inputs with Mach-O native parts and a macOS runtime image."""

    def __init__(self, inputs: BundleInputs, toolchain: Toolchain) -> None:
        self.inputs = inputs
        self.toolchain = toolchain
        arm = parse(toolchain.build("arm64", "dylib", "11.0")).slices[0]
        intel = parse(toolchain.build("x86_64", "dylib", "10.13")).slices[0]
        inputs.launcher.write_bytes(toolchain.build("arm64", "execute", "11.0"))
        inputs.libzarn.write_bytes(build_universal([intel, arm]))
        self.runtime = mac_runtime(inputs.root / "mac-runtime", bytes(arm.data))

    @property
    def note(self) -> str:
        return (f"corvane-bundle: runtime: image {self.runtime} (Java 17.0.9), 1 module: "
                "java.base\n")

    def argv(self, *extra: str, jdk: Optional[Path] = None) -> List[str]:
        """A command line for the Mac inputs, with the check (the static one) kept on: the
        macOS runtime image copied, or the JDK given linked from."""
        argv = [a for a in self.inputs.argv() if a != "--no-check"]
        at = argv.index("--runtime")
        del argv[at:at + 2]
        runtime = ["--jdk", str(jdk)] if jdk is not None else ["--runtime", str(self.runtime)]
        return argv + runtime + list(extra)


@pytest.fixture
def mac_inputs(bundle_inputs: BundleInputs, toolchain: Toolchain) -> MacInputs:
    return MacInputs(bundle_inputs, toolchain)


HOST_JDK_17 = Path("/usr/lib/jvm/java-17-openjdk-amd64")
JMOD_MAGIC = b"JM\x01\x00"


def mac_jmods(directory: Path, jvm: Optional[bytes]) -> Path:
    """jmods for a macOS JDK 17 made of this machine's JDK 17's java.base: with jvm, its JVM
    library swapped for a Mach-O one, as a macOS JDK's java.base holds it (no such JDK is at
    hand); without, the host's own java.base as it is."""
    source = HOST_JDK_17 / "jmods" / "java.base.jmod"
    if not source.is_file():
        pytest.skip(f"a JDK 17 with jmods is needed at {HOST_JDK_17}")
    directory.mkdir(parents=True)
    if jvm is None:
        (directory / "java.base.jmod").symlink_to(source)
        return directory
    data = source.read_bytes()
    assert data.startswith(JMOD_MAGIC)
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data[len(JMOD_MAGIC):])) as zin, \
            zipfile.ZipFile(out, "w") as zout:
        for info in zin.infolist():
            if info.filename == "lib/server/libjvm.so":
                zout.writestr("lib/server/libjvm.dylib", jvm)
            else:
                # Stored: inflating the module's classes once is all the time this takes.
                zout.writestr(info.filename, zin.read(info), zipfile.ZIP_STORED)
    (directory / "java.base.jmod").write_bytes(JMOD_MAGIC + out.getvalue())
    return directory


def mac_jdk(root: Path, jvm: bytes, jmods: Path) -> Path:
    """A macOS JDK 17 as its archive unpacks (the home in Contents/Home) around jmods; its
    module image is the host's, which this machine's jimage reads for it."""
    home = mac_runtime(root / "Contents" / "Home", jvm, version="17.0.15")
    (home / "lib" / "modules").unlink()
    (home / "lib" / "modules").symlink_to(HOST_JDK_17 / "lib" / "modules")
    (home / "bin").mkdir()
    (home / "bin" / "jlink").write_bytes(jvm)
    (home / "jmods").symlink_to(jmods)
    return root
