"""macOS inputs for assembling on this machine (the `mac_inputs` fixture): a launcher and libzarn
made by clang and ld64.lld for arm64 (libzarn universal, with x86_64), and a macOS runtime
image as jlink would write one, whose files are stand-ins but for its JVM library, a real
arm64 Mach-O library. Nothing here can run: no Mac is at hand."""

from pathlib import Path
from typing import List

import pytest

from conftest import BundleInputs
from corvane_bundle.macos.macho import build_universal, parse

from macos.machofiles import Toolchain, toolchain  # noqa: F401 - the fixture


def mac_runtime(root: Path, jvm: bytes, version: str = "17.0.9", arch: str = "aarch64") -> Path:
    """A runtime image laid out as a macOS one, holding java.base."""
    (root / "lib" / "server").mkdir(parents=True)
    (root / "lib" / "server" / "libjvm.dylib").write_bytes(jvm)
    (root / "lib" / "libjli.dylib").write_bytes(jvm)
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

    def argv(self, *extra: str) -> List[str]:
        """A command line for the Mac inputs, with the check (the static one) kept on."""
        argv = [a for a in self.inputs.argv() if a != "--no-check"]
        return argv + ["--runtime", str(self.runtime), *extra]


@pytest.fixture
def mac_inputs(bundle_inputs: BundleInputs, toolchain: Toolchain) -> MacInputs:
    return MacInputs(bundle_inputs, toolchain)
