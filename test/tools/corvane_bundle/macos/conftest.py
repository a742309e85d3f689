"""Real Mach-O files for the tests of the Mac formats, made with clang and LLVM's Mach-O
linker (Debian's lld package), which signs arm64 output ad hoc itself. Tests that need them
are skipped, with the reason, where the tools are missing."""

import glob
import os
import shutil
import subprocess
from pathlib import Path
from typing import Dict, Optional, Tuple

import pytest

# Large enough that the code and data span several pages, so that page hashes are tested on
# more than one page, the last one short.
SOURCE = r"""
int helper(int x);
const char table[3 * 4096 + 123] = { 1, 2, 3, [5000] = 7, [9000] = 9 };
char buffer[4096 * 2] = { 5 };
int main(void) { return helper(table[5000]) + buffer[0]; }
int helper(int x) { return x * 2 + table[9000]; }
"""


def _linker() -> Optional[str]:
    found = shutil.which("ld64.lld")
    if found:
        return found
    for directory in os.environ.get("PATH", "").split(os.pathsep):
        for candidate in sorted(glob.glob(os.path.join(directory, "ld64.lld-*"))):
            return candidate
    return None


class Toolchain:
    def __init__(self, root: Path, linker: str) -> None:
        self.root = root
        self.linker = linker
        self.made: Dict[Tuple[str, str, str], bytes] = {}

    def build(self, arch: str = "arm64", kind: str = "execute", macos: str = "11.0") -> bytes:
        """A Mach-O file for arch: an executable (kind "execute") or a library ("dylib")."""
        key = (arch, kind, macos)
        if key not in self.made:
            stem = self.root / f"{arch}-{kind}-{macos}"
            source = self.root / "code.c"
            source.write_text(SOURCE)
            subprocess.run(["clang", "-target", f"{arch}-apple-macos{macos}", "-c", str(source),
                            "-o", f"{stem}.o"], check=True)
            subprocess.run([self.linker, "-arch", arch, "-platform_version", "macos", macos,
                            macos, f"-{kind}", "-undefined", "dynamic_lookup",
                            "-o", str(stem), f"{stem}.o"], check=True)
            self.made[key] = stem.read_bytes()
        return self.made[key]


@pytest.fixture(scope="session")
def toolchain(tmp_path_factory: pytest.TempPathFactory) -> Toolchain:
    linker = _linker()
    if shutil.which("clang") is None or linker is None:
        pytest.skip("clang and ld64.lld (Debian: clang, lld) are needed to make Mach-O files")
    return Toolchain(tmp_path_factory.mktemp("macho"), linker)
