"""Signing a whole bundle and verifying it: every Mach-O file, the native code inside jars,
the seal, and the findings that --verify names after a change."""

import os
import plistlib
import shutil
import zipfile
from pathlib import Path

import pytest

from corvane_bundle.errors import BundleError
from corvane_bundle.macos.bundlesign import BundleSigning, sign_bundle
from corvane_bundle.macos.codesign import (CS_RUNTIME, Identity, SignOptions, read_signature,
                                           sign_slice)
from corvane_bundle.macos.macho import build_universal, parse
from corvane_bundle.macos.seal import SEAL_PATH
from corvane_bundle.macos.verify import has_timestamp, verify_bundle

ENTITLEMENTS = plistlib.dumps({"com.apple.security.cs.allow-jit": True})
JVM = "Contents/runtime/Contents/Home/lib/server/libjvm.dylib"
JAR = "Contents/app/native.jar"


def _jar(path: Path, native: bytes) -> None:
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n")
        z.writestr("demo/Main.class", b"\xca\xfe\xba\xbe\x00\x00\x00\x34" + bytes(100),
                   zipfile.ZIP_DEFLATED)
        z.writestr("natives/darwin/libdemo.dylib", native, zipfile.ZIP_DEFLATED)
        z.writestr("natives/darwin/libstored.jnilib", native, zipfile.ZIP_STORED)
        z.writestr("readme.txt", "text " * 50, zipfile.ZIP_DEFLATED)


@pytest.fixture
def bundle(toolchain, tmp_path) -> Path:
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
    _jar(root / JAR, intel.data)
    os.symlink("../runtime/Contents/Home/lib/server/libjvm.dylib", contents / "app/libjvm.dylib")
    return root


def _sign(bundle: Path, identity=None) -> None:
    sign_bundle(str(bundle), str(bundle / "Contents/MacOS/Demo"),
                BundleSigning(identity, ENTITLEMENTS), lambda line: None, jobs=4)


def _lines(bundle: Path):
    return [f.line() for f in verify_bundle(str(bundle), jobs=2)]


def test_a_signed_bundle_verifies_and_every_file_is_signed(bundle):
    before = (bundle / JAR).read_bytes()
    _sign(bundle)
    assert _lines(bundle) == []
    main = parse((bundle / "Contents/MacOS/Demo").read_bytes()).slices[0]
    cd = read_signature(main).primary
    assert cd.identifier == "com.example.demo"
    for path in ("Contents/MacOS/libzarn.dylib", JVM):
        for s in parse((bundle / path).read_bytes()).slices:
            assert read_signature(s).problems == [], path
    seal = plistlib.loads((bundle / "Contents" / SEAL_PATH).read_bytes())
    # Code where nested code belongs is sealed by its own signature; other files by hash.
    assert set(seal["files2"]["MacOS/libzarn.dylib"]) == {"cdhash", "requirement"}
    assert seal["files2"]["MacOS/libzarn.dylib"]["requirement"].startswith('cdhash H"')
    assert set(seal["files2"]["Resources/Demo.cfg"]) == {"hash", "hash2"}
    assert seal["files2"]["app/libjvm.dylib"] == {
        "symlink": "../runtime/Contents/Home/lib/server/libjvm.dylib"}
    assert "Info.plist" not in seal["files2"] and "MacOS/Demo" not in seal["files2"]
    assert set(seal["files"]) == {"Resources/Demo.icns", "Resources/Demo.cfg"}

    # The jar: the two libraries signed inside it, every other entry byte for byte the same,
    # in the same order, and a jar that zip readers still check clean.
    after = (bundle / JAR).read_bytes()
    with zipfile.ZipFile(bundle / JAR) as new, zipfile.ZipFile(_bytes_file(bundle, before)) as old:
        assert new.testzip() is None
        assert new.namelist() == old.namelist()
        for a, b in zip(old.infolist(), new.infolist()):
            if a.filename.startswith("natives/"):
                assert read_signature(parse(new.read(b)).slices[0]).problems == []
                assert b.compress_type == a.compress_type
            else:
                assert _raw(after, b) == _raw(before, a), a.filename


def _bytes_file(bundle: Path, data: bytes) -> Path:
    path = bundle.parent / "before.jar"
    path.write_bytes(data)
    return path


def _raw(jar: bytes, info: zipfile.ZipInfo) -> bytes:
    start = info.header_offset
    name_length, extra_length = int.from_bytes(jar[start + 26:start + 28], "little"), \
        int.from_bytes(jar[start + 28:start + 30], "little")
    return jar[start:start + 30 + name_length + extra_length + info.compress_size]


def _unsigned_jar(bundle: Path, unsigned: bytes) -> None:
    _jar(bundle / JAR, unsigned)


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
    _sign(bundle)
    change(bundle, toolchain.build("x86_64", "dylib", "10.9"))
    assert sorted(_lines(bundle)) == sorted(expected)


def _flip(path: Path, offset: int) -> None:
    data = bytearray(path.read_bytes())
    data[offset] ^= 0xFF
    path.write_bytes(bytes(data))


def test_unsigned_code_found_by_content_whatever_its_name(bundle, toolchain):
    (bundle / "Contents/Resources/plugin.bin").write_bytes(toolchain.build("arm64", "dylib"))
    assert "Contents/Resources/plugin.bin: unsigned" not in _lines(bundle)  # signed by the linker
    (bundle / "Contents/Resources/helper").write_bytes(
        parse(toolchain.build("x86_64", "dylib", "10.9")).slices[0].data)
    assert "Contents/Resources/helper: unsigned" in _lines(bundle)
    _sign(bundle)
    assert _lines(bundle) == []


def test_a_signed_jar_with_native_code_is_refused(bundle, toolchain):
    with zipfile.ZipFile(bundle / JAR, "a") as z:
        z.writestr("META-INF/DEMO.SF", "Signature-Version: 1.0\n")
    with pytest.raises(BundleError, match="native.jar holds native code and is a signed jar: "
                                          "signing its native code would break the jar's "
                                          "signature$"):
        _sign(bundle)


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
    _sign(bundle, identity)
    assert _lines(bundle) == [
        "Contents/MacOS/old.dylib: deployment target 10.7 is below 10.9"]

    # Signed again without a timestamp, or ad hoc, or with get-task-allow; and with the
    # hardened runtime flag cleared in a CodeDirectory.
    def resign(path: str, identity, entitlements=None) -> None:
        s = parse((bundle / path).read_bytes()).slices[0]
        (bundle / path).write_bytes(sign_slice(s, SignOptions("x", identity,
                                                              entitlements)).data)

    resign(JVM, Identity("TEAM123456", lambda directories: _cms(False), 2000))
    resign("Contents/MacOS/old.dylib", None)
    data = bytearray((bundle / "Contents/runtime/Contents/Home/lib/server/libjvm.dylib")
                     .read_bytes())
    shutil.copy(bundle / JVM, bundle / "Contents/Resources/libjvm-copy.dylib")
    copy = parse((bundle / JVM).read_bytes()).slices[0]
    cd_at = copy.signature_command[1] + bytes(copy.signature).index(
        read_signature(copy).primary.blob)
    struct_flags = int.from_bytes(data[cd_at + 12:cd_at + 16], "big") & ~CS_RUNTIME
    data[cd_at + 12:cd_at + 16] = struct_flags.to_bytes(4, "big")
    (bundle / "Contents/Resources/libjvm-copy.dylib").write_bytes(bytes(data))
    helper = parse(toolchain.build("arm64", "execute")).slices[0]
    (bundle / "Contents/Resources/debug").write_bytes(sign_slice(helper, SignOptions(
        "debug", identity, plistlib.dumps({"com.apple.security.get-task-allow": True}))).data)
    lines = [line for line in _lines(bundle) if "after signing" not in line]
    assert sorted(lines) == sorted([
        f"{JVM}: no secure timestamp",
        "Contents/Resources/libjvm-copy.dylib: no hardened runtime",
        "Contents/Resources/libjvm-copy.dylib: no secure timestamp",
        "Contents/Resources/debug: has the com.apple.security.get-task-allow entitlement",
        "Contents/MacOS/old.dylib: signed ad hoc, not with an identity",
        "Contents/MacOS/old.dylib: deployment target 10.7 is below 10.9"])


def test_an_ad_hoc_bundle_is_not_judged_by_notarization(bundle, toolchain):
    (bundle / "Contents/MacOS/old.dylib").write_bytes(
        parse(toolchain.build("x86_64", "dylib", "10.7")).slices[0].data)
    _sign(bundle)
    assert _lines(bundle) == []
