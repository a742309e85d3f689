"""Real Mach-O files for the tests of the Mac formats (the `toolchain` fixture), made with clang and LLVM's Mach-O
linker (Debian's lld package), which signs arm64 output ad hoc itself. Tests that need them
are skipped, with the reason, where the tools are missing."""

import glob
import os
import shutil
import subprocess
from pathlib import Path
import plistlib
import zipfile
from typing import Dict, List, Optional, Tuple

import pytest

from corvane_bundle.macos.bundlesign import BundleSigning, sign_bundle
from corvane_bundle.macos.codesign import Identity
from corvane_bundle.macos.macho import build_universal, parse
from corvane_bundle.macos.verify import verify_bundle

ENTITLEMENTS = plistlib.dumps({"com.apple.security.cs.allow-jit": True})
JVM = "Contents/runtime/Contents/Home/lib/server/libjvm.dylib"
JAR = "Contents/app/native.jar"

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


def make_jar(path: Path, native: bytes) -> None:
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n")
        z.writestr("demo/Main.class", b"\xca\xfe\xba\xbe\x00\x00\x00\x34" + bytes(100),
                   zipfile.ZIP_DEFLATED)
        z.writestr("natives/darwin/libdemo.dylib", native, zipfile.ZIP_DEFLATED)
        z.writestr("natives/darwin/libstored.jnilib", native, zipfile.ZIP_STORED)
        z.writestr("readme.txt", "text " * 50, zipfile.ZIP_DEFLATED)


@pytest.fixture
def bundle(toolchain: Toolchain, tmp_path: Path) -> Path:
    """A small bundle: an arm64 launcher, a universal library beside it, an unsigned x86_64
    runtime library, a jar with native code, a resource and a link inside the bundle."""
    root = tmp_path / "Demo.app"
    contents = root / "Contents"
    for directory in ("MacOS", "Resources", "app", "runtime/Contents/Home/lib/server"):
        (contents / directory).mkdir(parents=True)
    (contents / "Info.plist").write_bytes(plistlib.dumps(
        {"CFBundleIdentifier": "com.example.demo", "CFBundleExecutable": "Demo"}))
    (contents / "MacOS/Demo").write_bytes(toolchain.build("arm64", "execute"))
    (contents / "MacOS/Demo").chmod(0o755)
    intel = parse(toolchain.build("x86_64", "dylib", "10.9")).slices[0]
    arm = parse(toolchain.build("arm64", "dylib")).slices[0]
    (contents / "MacOS/libzarn.dylib").write_bytes(build_universal([intel, arm]))
    (root / JVM).write_bytes(intel.data)
    (contents / "Resources/Demo.icns").write_bytes(b"icns" + bytes(40))
    (contents / "Resources/Demo.cfg").write_text("[Application]\n")
    make_jar(root / JAR, intel.data)
    os.symlink("../runtime/Contents/Home/lib/server/libjvm.dylib", contents / "app/libjvm.dylib")
    return root


def sign_demo(bundle: Path, identity: Optional[Identity] = None) -> None:
    sign_bundle(str(bundle), str(bundle / "Contents/MacOS/Demo"),
                BundleSigning(identity, ENTITLEMENTS), lambda line: None, jobs=4)


def findings(bundle: Path) -> List[str]:
    return [f.line() for f in verify_bundle(str(bundle), jobs=2)]
