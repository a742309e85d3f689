"""Signing: Mach-O files told by their content, the codesign calls a bundle gets (through a
stand-in codesign that records them, with the platform made a Mac), and the refusals."""

import os
import plistlib
import struct
from pathlib import Path
from typing import Any, List

import pytest

from conftest import BundleInputs
from corvane_bundle import assemble
from corvane_bundle.cli import main
from corvane_bundle.macos import signing
from corvane_bundle.macos.signing import MH_EXECUTE, macho_file_type
from corvane_bundle.errors import Progress
from corvane_bundle.macos.codesign import read_signature
from corvane_bundle.macos.macho import parse
from corvane_bundle.macos.verify import has_timestamp
from machofiles import bundle, findings, toolchain  # noqa: F401
from pki import PASSWORD, loopback, no_proxy, pki, tsa_handler  # noqa: F401

BASE = ["--jar", "app.jar", "--main-class", "demo.Main"]
MH_DYLIB = 6
CPU_ARM64 = 0x0100000C
CPU_X86_64 = 0x01000007


def thin(file_type: int, order: str = "<", magic: int = 0xFEEDFACF) -> bytes:
    """The start of a thin Mach-O file as a compiler writes it in the given byte order."""
    return struct.pack(order + "IiiI", magic, CPU_ARM64, 0, file_type) + b"\0" * 16


def fat(file_type: int, wide: bool = False) -> bytes:
    """A universal file of two architectures whose first slice lies at offset 128."""
    if wide:
        header = struct.pack(">II", 0xCAFEBABF, 2) + b"".join(
            struct.pack(">iiQQII", cpu, 0, offset, 32, 3, 0)
            for cpu, offset in ((CPU_X86_64, 128), (CPU_ARM64, 160)))
    else:
        header = struct.pack(">II", 0xCAFEBABE, 2) + b"".join(
            struct.pack(">iiIII", cpu, 0, offset, 32, 3)
            for cpu, offset in ((CPU_X86_64, 128), (CPU_ARM64, 160)))
    return header.ljust(128, b"\0") + thin(file_type) + thin(file_type)


@pytest.mark.parametrize("label, data, file_type", [
    ("executable", thin(MH_EXECUTE), MH_EXECUTE),
    ("32-bit big-endian library", thin(MH_DYLIB, ">", 0xFEEDFACE), MH_DYLIB),
    ("64-bit big-endian library", thin(MH_DYLIB, ">", 0xFEEDFACF), MH_DYLIB),
    ("32-bit executable", thin(MH_EXECUTE, "<", 0xFEEDFACE), MH_EXECUTE),
    ("universal executable", fat(MH_EXECUTE), MH_EXECUTE),
    ("universal library, 64-bit table", fat(MH_DYLIB, wide=True), MH_DYLIB),
    # Java class files start like a universal file; their version follows where its count is.
    ("class file of Java 17", b"\xca\xfe\xba\xbe\x00\x00\x00\x3d" + b"\0" * 64, None),
    ("class file of Java 1.1", b"\xca\xfe\xba\xbe\x00\x00\x00\x2d" + b"\0" * 64, None),
    ("class file of Java 1.0", b"\xca\xfe\xba\xbe\x00\x03\x00\x2d" + b"\0" * 64, None),
    # Whose bytes, read as a universal file's table, would lead to a Mach-O header.
    ("class file holding Mach-O bytes",
     (b"\xca\xfe\xba\xbe\x00\x00\x00\x3d" + b"\0" * 8 + struct.pack(">I", 64)).ljust(64, b"\0")
     + thin(MH_EXECUTE), None),
    ("universal header without architectures", b"\xca\xfe\xba\xbe" + b"\0" * 64, None),
    ("universal file cut short in its table", fat(MH_DYLIB)[:20], None),
    ("universal file cut short at its slice", fat(MH_DYLIB)[:130], None),
    ("thin header cut short", thin(MH_EXECUTE)[:12], None),
    ("ELF file", b"\x7fELF\x02\x01\x01\0" + b"\0" * 32, None),
    ("jar", b"PK\x03\x04" + b"\0" * 32, None),
    ("script", b"#!/bin/sh\n", None),
    ("empty file", b"", None),
])
def test_macho_files_are_told_by_their_content(tmp_path: Path, label: str, data: bytes,
                                               file_type: Any) -> None:
    path = tmp_path / "file"
    path.write_bytes(data)
    assert macho_file_type(str(path)) == file_type


CODESIGN = """#!/bin/sh
# Records its arguments, one call a line, separated by tabs; fails when told to.
for a in "$@"; do printf '%s\\t' "$a" >> "$CODESIGN_LOG"; done
echo >> "$CODESIGN_LOG"
if [ -n "$CODESIGN_FAIL_ON" ]; then
  case "$*" in *"$CODESIGN_FAIL_ON"*) echo "errSecInternalComponent" >&2; exit 1 ;; esac
fi
exit 0
"""


class Mac:
    """A Mac for the assembler: a stand-in codesign first on PATH, and inputs whose launcher,
    runtime launcher library and runtime libraries are Mach-O files."""

    def __init__(self, inputs: BundleInputs, monkeypatch: pytest.MonkeyPatch) -> None:
        self.inputs = inputs
        tools = inputs.root / "bin"
        tools.mkdir()
        (tools / "codesign").write_text(CODESIGN)
        (tools / "codesign").chmod(0o755)
        self.log = inputs.root / "codesign.log"
        monkeypatch.setenv("PATH", f"{tools}{os.pathsep}{os.environ['PATH']}")
        monkeypatch.setenv("CODESIGN_LOG", str(self.log))
        monkeypatch.setattr(signing, "is_macos", lambda: True)
        inputs.launcher.write_bytes(fat(MH_EXECUTE))
        inputs.libzarn.write_bytes(thin(MH_DYLIB))
        lib = inputs.runtime / "lib"
        (lib / "server" / "libjvm.so").unlink()
        (lib / "server" / "libjvm.dylib").write_bytes(fat(MH_DYLIB, wide=True))
        (lib / "libjava.dylib").write_bytes(thin(MH_DYLIB))
        (lib / "libnet.dylib").symlink_to("libjava.dylib")
        (lib / "modules").write_bytes(b"\xca\xfe\xda\xda" + b"\0" * 32)
        (inputs.runtime / "bin").mkdir()
        (inputs.runtime / "bin" / "java").write_bytes(thin(MH_EXECUTE))
        (inputs.runtime / "bin" / "Hello.class").write_bytes(
            b"\xca\xfe\xba\xbe\x00\x00\x00\x3d" + b"\0" * 32)
        self.bundle = inputs.output / "App.app"

    def calls(self) -> List[List[str]]:
        """The recorded calls, with the bundle's path shown as B."""
        text = self.log.read_text() if self.log.exists() else ""
        return [[a.replace(str(self.bundle), "B") for a in line.split("\t")[:-1]]
                for line in text.splitlines()]


@pytest.fixture
def mac(bundle_inputs: BundleInputs, monkeypatch: pytest.MonkeyPatch) -> Mac:
    return Mac(bundle_inputs, monkeypatch)


HARDENED = ["--force", "--sign", "Developer ID Application: Ex (T1)", "--options", "runtime",
            "--timestamp"]
# Deepest first; symbolic links and files that are no Mach-O are left alone; the main
# executable is signed as the bundle; everything that runs a JVM gets the entitlements.
IN_ORDER = [
    ("runtime/Contents/Home/lib/server/libjvm.dylib", False),
    ("runtime/Contents/Home/bin/java", True),
    ("runtime/Contents/Home/lib/libjava.dylib", False),
    ("runtime/Contents/Home/lib/libzarn.dylib", False),
    ("MacOS/Tool", True),
]


def expected_calls(options: List[str], entitlements: List[str]) -> List[List[str]]:
    return [options + (entitlements if executable else []) + [f"B/Contents/{path}"]
            for path, executable in IN_ORDER] + [
        options + entitlements + ["B"],
        ["--verify", "--deep", "--strict", "B"]]


def add_tool_launcher(inputs: BundleInputs) -> List[str]:
    (inputs.root / "tool.txt").write_text("main-class=demo.Main\n")
    return ["--add-launcher", "Tool=tool.txt"]


@pytest.mark.parametrize("extra, options, entitlements", [
    (["--sign", "Developer ID Application: Ex (T1)", "--identifier", "org.example.App"],
     HARDENED, ["--entitlements", signing.DEFAULT_ENTITLEMENTS]),
    (["--sign", "Developer ID Application: Ex (T1)", "--identifier", "org.example.App",
      "--entitlements", "{root}/mine.plist"],
     HARDENED, ["--entitlements", "{root}/mine.plist"]),
    # The time-stamping authority given, or none.
    (["--sign", "Developer ID Application: Ex (T1)", "--identifier", "org.example.App",
      "--timestamp-url", "http://tsa.example/"],
     HARDENED[:-1] + ["--timestamp=http://tsa.example/"],
     ["--entitlements", signing.DEFAULT_ENTITLEMENTS]),
    (["--sign", "Developer ID Application: Ex (T1)", "--identifier", "org.example.App",
      "--timestamp-url", "none"],
     HARDENED[:-1] + ["--timestamp=none"], ["--entitlements", signing.DEFAULT_ENTITLEMENTS]),
    # Without an identity: ad hoc, which can have no hardened runtime and no timestamp.
    ([], ["--force", "--sign", "-"], []),
    (["--sign", "-"], ["--force", "--sign", "-"], []),
])
def test_every_macho_file_is_signed_inside_out_then_the_bundle_verified(
        mac: Mac, extra: List[str], options: List[str], entitlements: List[str],
        capsys: pytest.CaptureFixture[str]) -> None:
    root = str(mac.inputs.root)
    (mac.inputs.root / "mine.plist").write_bytes(
        b'<?xml version="1.0"?><plist version="1.0"><dict/></plist>')
    argv = [a.format(root=root) for a in extra]
    assert main(mac.inputs.argv(*BASE, *add_tool_launcher(mac.inputs), *argv)) == 0
    assert capsys.readouterr() == (f"{mac.bundle}\n", mac.inputs.note)
    assert mac.calls() == expected_calls(options, [e.format(root=root) for e in entitlements])


def test_signing_comes_after_the_training_run(mac: Mac,
                                              monkeypatch: pytest.MonkeyPatch) -> None:
    def train(*_: Any) -> None:
        with open(mac.log, "a") as f:
            f.write("train\t\n")
    monkeypatch.setattr(assemble, "train", train)
    assert main(mac.inputs.argv(*BASE, "--app-cds")) == 0
    calls = mac.calls()
    assert calls[0] == ["train"] and len(calls) > 2


def test_default_entitlements_are_the_three_a_jvm_needs() -> None:
    # A comment that breaks the XML, or an entry added without an argument, shows here.
    with open(signing.DEFAULT_ENTITLEMENTS, "rb") as f:
        assert plistlib.load(f) == {
            "com.apple.security.cs.allow-jit": True,
            "com.apple.security.cs.allow-unsigned-executable-memory": True,
            "com.apple.security.cs.disable-library-validation": True}


@pytest.mark.parametrize("fail_on, message", [
    ("libjava.dylib", "codesign failed on B/Contents/runtime/Contents/Home/lib/libjava.dylib "
                      "(exit status 1): errSecInternalComponent"),
    ("--verify", "codesign failed to verify B (exit status 1): errSecInternalComponent"),
])
def test_failed_signing_hands_over_nothing_and_keeps_the_previous_bundle(
        mac: Mac, fail_on: str, message: str, monkeypatch: pytest.MonkeyPatch,
        capsys: pytest.CaptureFixture[str]) -> None:
    assert main(mac.inputs.argv(*BASE, "--argument", "old")) == 0
    monkeypatch.setenv("CODESIGN_FAIL_ON", fail_on)
    capsys.readouterr()
    assert main(mac.inputs.argv(*BASE, "--force", "--sign", "Me",
                                "--identifier", "org.example.App")) == 2
    _, err = capsys.readouterr()
    assert err.replace(str(mac.bundle), "B") == (
        mac.inputs.note + f"corvane-bundle: error: {message}\n")
    assert os.listdir(mac.inputs.output) == ["App.app"]
    assert "arguments=old" in (mac.bundle / "Contents" / "app" / "App.cfg").read_text()


def test_missing_codesign_is_one_line(mac: Mac, monkeypatch: pytest.MonkeyPatch,
                                      capsys: pytest.CaptureFixture[str]) -> None:
    monkeypatch.setenv("PATH", str(mac.inputs.root / "nothing"))
    assert main(mac.inputs.argv(*BASE)) == 2
    assert capsys.readouterr() == (
        "", mac.inputs.note + "corvane-bundle: error: cannot run codesign: No such file or "
                              "directory\n")
    assert not mac.inputs.output.exists()


@pytest.mark.parametrize("on_mac, extra, message", [
    (False, ["--sign", "Me"], "--sign with a keychain identity needs macOS, where its keychain "
                              "is; elsewhere --sign FILE.p12 signs with the identity of a "
                              "PKCS#12 file, and --sign - ad hoc"),
    (False, ["--sign", "gone.p12"], "identity file not found: gone.p12"),
    (True, ["--sign", "Me", "--sign-password-file", "pw"],
     "--sign-password-file needs --sign FILE.p12"),
    (False, ["--sign", "-", "--timestamp-url", "none"],
     "--timestamp-url needs --sign with an identity: an ad hoc signature has no timestamp"),
    (True, ["--sign", "Me", "--timestamp-url", "ftp://tsa"],
     "--timestamp-url must be an http:// or https:// address, or none, not 'ftp://tsa'"),
    (False, ["--sign", "-", "--notarize"],
     "--notarize needs --sign with an identity: the notary service accepts no ad hoc "
     "signature"),
    (True, ["--sign", "Me", "--notarize", "--notary-key", "k.p8"],
     "--notarize needs --notary-key, --notary-key-id and --notary-issuer (an App Store "
     "Connect API key)"),
    (True, ["--notary-issuer", "x"], "--notary-issuer needs --notarize"),
    (False, ["--sign", "-"], "--sign - signs macOS bundles only, and the launcher "
                             "{root}/applauncher is no Mach-O file"),
    (False, ["--entitlements", "e.plist"], "--entitlements needs --sign"),
    (True, ["--entitlements", "e.plist"], "--entitlements needs --sign"),
    (True, ["--sign", ""], "invalid signing identity ''"),
    (True, ["--sign", "Me\n"], "invalid signing identity 'Me\\n'"),
    (True, ["--sign", "Me"],
     "--sign with an identity needs --identifier: macOS keeps an application's privacy grants, "
     "keychain items and settings by its bundle identifier, and app.App, made from its name or "
     "package, may be another application's too"),
    (True, ["--sign", "Me", "--entitlements", "gone.plist"],
     "entitlements file not found: gone.plist"),
    (True, ["--sign", "Me", "--entitlements", "app.jar"],
     "the entitlements file {root}/app.jar is not a property list: Invalid file"),
    (True, ["--sign", "Me", "--entitlements", "cut.plist"],
     "the entitlements file {root}/cut.plist is not a property list: no element found: line 1, "
     "column 46"),
    (True, ["--sign", "Me", "--entitlements", "list.plist"],
     "the entitlements file {root}/list.plist holds no dictionary"),
])
def test_refused_signing_is_one_line_before_anything_is_written(
        bundle_inputs: BundleInputs, on_mac: bool, extra: List[str], message: str,
        monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]) -> None:
    monkeypatch.setattr(signing, "is_macos", lambda: on_mac)
    (bundle_inputs.root / "cut.plist").write_bytes(
        b'<?xml version="1.0"?><plist><dict><key>a</key>')
    (bundle_inputs.root / "list.plist").write_bytes(
        b'<?xml version="1.0"?><plist version="1.0"><array/></plist>')
    assert main(bundle_inputs.argv(*BASE, *extra)) == 2
    assert capsys.readouterr() == (
        "", f"corvane-bundle: error: {message.format(root=bundle_inputs.root)}\n")
    assert not bundle_inputs.output.exists()


@pytest.mark.parametrize("password_from, message", [
    ("environment", "cannot open the identity file {p12}: wrong password, or not a PKCS#12 "
                    "file"),
    # Opened with the file's password, the identity reaches the next check.
    ("file", "--sign {p12} signs macOS bundles only, and the launcher {root}/applauncher is "
             "no Mach-O file"),
])
def test_an_identity_file_is_opened_before_anything_is_written(
        bundle_inputs: BundleInputs, pki: Any, password_from: str, message: str,
        monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]) -> None:
    monkeypatch.setattr(signing, "is_macos", lambda: False)
    monkeypatch.setenv("CORVANE_SIGN_PASSWORD", "not-" + PASSWORD)
    (bundle_inputs.root / "pw").write_text(PASSWORD + "\n")
    p12 = str(pki.p12("rsa"))
    extra = ["--sign-password-file", "pw"] if password_from == "file" else []
    assert main(bundle_inputs.argv(*BASE, "--sign", p12, *extra)) == 2
    out, err = capsys.readouterr()
    assert (out, err) == ("", f"corvane-bundle: error: "
                              f"{message.format(p12=p12, root=bundle_inputs.root)}\n")
    assert PASSWORD not in err
    assert not bundle_inputs.output.exists()


def test_an_identity_file_signs_off_a_mac_for_distribution(
        bundle: Path, pki: Any, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(signing, "is_macos", lambda: False)
    monkeypatch.setenv("CORVANE_SIGN_PASSWORD", PASSWORD)
    main_executable = bundle / "Contents/MacOS/Demo"
    with loopback(tsa_handler(pki)) as url:
        choice = signing.signing_choice(str(pki.p12("ec")), None, None, url)
        assert choice is not None
        signing.sign(str(bundle), str(main_executable), choice, Progress(False))
    assert findings(bundle) == []
    signature = read_signature(parse(main_executable.read_bytes()).slices[0])
    assert signature.primary.team_id == "TEAM123456"
    assert has_timestamp(signature.cms)
    with open(signing.DEFAULT_ENTITLEMENTS, "rb") as f:
        assert signature.entitlements() == plistlib.load(f)
