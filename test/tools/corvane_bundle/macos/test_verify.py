"""Verifying a signed bundle: what --verify names after a change, the notarization findings,
and the command itself."""

import os
import plistlib
import shutil
from pathlib import Path

import pytest

from corvane_bundle.macos import signing
from corvane_bundle.cli import main
from corvane_bundle.macos import bundlesign
from corvane_bundle.macos.codesign import (CS_RUNTIME, Identity, SignOptions, read_signature,
                                           sign_slice)
from corvane_bundle.macos.macho import parse
from corvane_bundle.macos.verify import has_timestamp
from machofiles import (JAR, JVM, bundle, findings, make_jar, sign_demo,  # noqa: F401
                        toolchain)


def _unsigned_jar(bundle: Path, unsigned: bytes) -> None:
    make_jar(bundle / JAR, unsigned)


def _arm64_slice_offset(path: Path) -> int:
    return int.from_bytes(path.read_bytes()[8 + 20 + 8:8 + 20 + 12], "big")


@pytest.mark.parametrize("change,expected", [
    (lambda b, _: _flip(b / JVM, 5000),
     [f"{JVM}: changed after signing: page 1 differs from its sha1 hash",
      f"{JVM}: changed after signing: page 1 differs from its sha256 hash"]),
    (lambda b, _: _flip(b / "Contents/MacOS/libzarn.dylib",
                        _arm64_slice_offset(b / "Contents/MacOS/libzarn.dylib") + 5000),
     ["Contents/MacOS/libzarn.dylib: changed after signing (arm64 slice): page 1 differs "
      "from its sha256 hash"]),
    (lambda b, _: (b / "Contents/Resources/Demo.cfg").write_text("[Application]\nx\n"),
     ["Contents/Resources/Demo.cfg: changed after signing"]),
    (lambda b, _: (b / "Contents/Resources/new.txt").write_text("x"),
     ["Contents/Resources/new.txt: added after signing"]),
    (lambda b, _: (b / "Contents/Resources/Demo.icns").unlink(),
     ["Contents/Resources/Demo.icns: missing since signing"]),
    (lambda b, _: (b / "Contents/Info.plist").write_bytes(plistlib.dumps(
        {"CFBundleIdentifier": "com.example.demo", "CFBundleExecutable": "Demo",
         "CFBundleVersion": "2"})),
     ["Contents/Info.plist: changed after signing"]),
    (lambda b, _: os.symlink("/etc/hosts", b / "Contents/Resources/hosts"),
     ["Contents/Resources/hosts: a link leading out of the bundle, to /etc/hosts"]),
    (_unsigned_jar,
     [f"{JAR}!/natives/darwin/libdemo.dylib: unsigned library inside a jar",
      f"{JAR}!/natives/darwin/libstored.jnilib: unsigned library inside a jar",
      f"{JAR}: changed after signing"]),
    (lambda b, unsigned: (b / "Contents/MacOS/tool").write_bytes(unsigned),
     ["Contents/MacOS/tool: unsigned"]),
])
def test_verify_names_each_change_after_signing(bundle, toolchain, change, expected):
    sign_demo(bundle)
    change(bundle, toolchain.build("x86_64", "dylib", "10.9"))
    assert sorted(findings(bundle)) == sorted(expected)


def _flip(path: Path, offset: int) -> None:
    data = bytearray(path.read_bytes())
    data[offset] ^= 0xFF
    path.write_bytes(bytes(data))


def _der(tag: int, content: bytes) -> bytes:
    assert len(content) < 0x10000
    if len(content) < 0x80:
        return bytes([tag, len(content)]) + content
    return bytes([tag, 0x82]) + len(content).to_bytes(2, "big") + content


def _cms(timestamped: bool) -> bytes:
    """A skeleton of a CMS SignedData with one signer, enough for the timestamp check."""
    oid = _der(0x06, bytes.fromhex("2a864886f70d010910020e" if timestamped else
                                   "2a864886f70d01090f"))
    unsigned = _der(0xA1, _der(0x30, oid + _der(0x31, _der(0x30, b""))))
    signer = _der(0x30, _der(0x02, b"\x01") + _der(0x30, b"") + _der(0x04, bytes(256)) +
                  unsigned)
    signed_data = _der(0x30, _der(0x02, b"\x01") + _der(0x31, b"") + _der(0x30, b"") +
                       _der(0xA0, bytes(300)) + _der(0x31, signer))
    return _der(0x30, _der(0x06, bytes.fromhex("2a864886f70d010702")) +
                _der(0xA0, signed_data))


@pytest.mark.parametrize("cms,expected", [
    (_cms(True), True), (_cms(False), False), (b"\x30\x80", False), (b"", False)])
def test_has_timestamp(cms, expected):
    assert has_timestamp(cms) == expected


def test_notarization_findings_for_a_bundle_signed_with_an_identity(bundle, toolchain):
    (bundle / "Contents/MacOS/old.dylib").write_bytes(
        parse(toolchain.build("x86_64", "dylib", "10.7")).slices[0].data)
    identity = Identity("TEAM123456", lambda directories: _cms(True), 2000)
    sign_demo(bundle, identity)
    assert findings(bundle) == [
        "Contents/MacOS/old.dylib: deployment target 10.7 is below 10.9"]

    # Signed again without a timestamp, or ad hoc, or with get-task-allow; and a copy of
    # libjvm whose CodeDirectory has the hardened runtime flag cleared (the CMS is not what
    # this check reads, so the flag alone decides).
    def resign(path: str, identity, entitlements=None) -> None:
        s = parse((bundle / path).read_bytes()).slices[0]
        (bundle / path).write_bytes(sign_slice(s, SignOptions("x", identity,
                                                              entitlements)).data)

    resign(JVM, Identity("TEAM123456", lambda directories: _cms(False), 2000))
    resign("Contents/MacOS/old.dylib", None)
    shutil.copy(bundle / JVM, bundle / "Contents/Resources/libjvm-copy.dylib")
    resign("Contents/Resources/libjvm-copy.dylib", identity)
    copy = parse((bundle / "Contents/Resources/libjvm-copy.dylib").read_bytes()).slices[0]
    data = bytearray(copy.data)
    flags_at = copy.signature_command[1] + copy.signature.index(
        read_signature(copy).primary.blob) + 12
    flags = int.from_bytes(data[flags_at:flags_at + 4], "big") & ~CS_RUNTIME
    data[flags_at:flags_at + 4] = flags.to_bytes(4, "big")
    (bundle / "Contents/Resources/libjvm-copy.dylib").write_bytes(bytes(data))
    shutil.copy(bundle / "Contents/MacOS/Demo", bundle / "Contents/Resources/debug")
    resign("Contents/Resources/debug", identity,
           plistlib.dumps({"com.apple.security.get-task-allow": True}))
    lines = [line for line in findings(bundle) if "after signing" not in line]
    assert sorted(lines) == sorted([
        f"{JVM}: no secure timestamp",
        "Contents/Resources/libjvm-copy.dylib: no hardened runtime",
        "Contents/Resources/debug: has the com.apple.security.get-task-allow entitlement",
        "Contents/MacOS/old.dylib: signed ad hoc, not with an identity",
        "Contents/MacOS/old.dylib: deployment target 10.7 is below 10.9"])


def test_an_ad_hoc_bundle_is_not_judged_by_notarization(bundle, toolchain):
    (bundle / "Contents/MacOS/old.dylib").write_bytes(
        parse(toolchain.build("x86_64", "dylib", "10.7")).slices[0].data)
    sign_demo(bundle)
    assert findings(bundle) == []


@pytest.fixture
def macos_inputs(bundle_inputs, toolchain, monkeypatch):
    """The shared bundle inputs with Mach-O native parts, assembled off a Mac."""
    monkeypatch.setattr(signing, "is_macos", lambda: False)
    bundle_inputs.launcher.write_bytes(toolchain.build("arm64", "execute"))
    bundle_inputs.libzarn.write_bytes(toolchain.build("arm64", "dylib"))
    server = bundle_inputs.runtime / "lib" / "server"
    (server / "libjvm.so").unlink()
    (server / "libjvm.dylib").write_bytes(toolchain.build("arm64", "dylib"))
    return bundle_inputs


def _assemble(inputs, *extra) -> Path:
    assert main(inputs.argv("--jar", str(inputs.jar), "--main-class", "demo.Main",
                            *extra)) == 0
    return inputs.output / "App.app"


def test_signed_ad_hoc_off_a_mac_then_verified_from_the_command_line(macos_inputs, capsys):
    app = _assemble(macos_inputs, "--sign", "-")
    capsys.readouterr()
    assert main(["--verify", str(app)]) == 0
    assert capsys.readouterr() == ("", "")
    with open(app / "Contents/app/app.jar", "ab") as f:
        f.write(b"\0")
    assert main(["--verify", str(app)]) == 1
    assert capsys.readouterr() == ("Contents/app/app.jar: changed after signing\n", "")


def test_verify_names_what_an_unsigned_bundle_lacks(macos_inputs, capsys):
    app = _assemble(macos_inputs)
    capsys.readouterr()
    assert main(["--verify", str(app)]) == 1
    # The linker signed the arm64 files, but the launcher's signature covers no seal.
    assert capsys.readouterr() == (
        "Contents/MacOS/App: signed as a lone file: its signature covers neither Info.plist "
        "nor the seal\n"
        "Contents/_CodeSignature/CodeResources: missing: the bundle has no seal\n", "")


def test_verify_refuses_what_is_no_bundle(tmp_path, capsys):
    assert main(["--verify", str(tmp_path)]) == 2
    assert capsys.readouterr() == (
        "", f"corvane-bundle: error: {tmp_path} is no application bundle: it has no "
            f"Contents/Info.plist\n")


def test_native_code_left_unsigned_fails_the_assembly(macos_inputs, toolchain, monkeypatch,
                                                      capsys):
    """What --sign - leaves unsigned is an error, whichever part of the signer missed it."""
    make_jar(macos_inputs.root / "native.jar", toolchain.build("x86_64", "dylib", "10.9"))
    monkeypatch.setattr(bundlesign, "_sign_jar", lambda *args: None)
    assert main(macos_inputs.argv("--jar", str(macos_inputs.root / "native.jar"),
                                  "--main-class", "demo.Main", "--sign", "-")) == 2
    assert capsys.readouterr().err.splitlines()[-3:] == [
        "corvane-bundle: Contents/app/native.jar!/natives/darwin/libdemo.dylib: unsigned "
        "library inside a jar",
        "corvane-bundle: Contents/app/native.jar!/natives/darwin/libstored.jnilib: unsigned "
        "library inside a jar",
        "corvane-bundle: error: the signed bundle does not verify (2 findings above)"]
    assert not macos_inputs.output.exists()
