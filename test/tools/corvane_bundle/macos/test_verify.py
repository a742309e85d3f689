"""Verifying a signed bundle: what --verify names after a change, the notarization findings,
and the command itself."""

import os
import plistlib
import random
import shutil
import stat
import struct
import subprocess
import sys
import zlib
from pathlib import Path
from typing import List, Tuple

import pytest

from corvane_bundle.macos import signing
from corvane_bundle.cli import main
from corvane_bundle.errors import BundleError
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


# Hostile bundles, verified by the command in a process of its own with a bound on its memory
# and its time, so that a fault shows as a failure rather than a hang or an exhausted machine.
TOOL = Path(__file__).parents[4] / "tools" / "corvane-bundle"
MEMORY = 1536 << 20


def _limited() -> None:
    import resource
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY, MEMORY))


def _run_verify(bundle: Path) -> Tuple[int, List[str], List[str]]:
    done = subprocess.run([sys.executable, str(TOOL), "--verify", str(bundle)],
                          capture_output=True, text=True, timeout=60, preexec_fn=_limited)
    return done.returncode, done.stdout.splitlines(), done.stderr.splitlines()


def _bomb_jar(path: Path, declared: int) -> None:
    """A jar whose one entry is a Mach-O header and then declared bytes of zeros, deflated
    without making them: a run of identical fully flushed blocks inflates to the same bytes."""
    header = b"\xcf\xfa\xed\xfe\x07\x00\x00\x01" + bytes((1 << 20) - 8)
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    head = packer.compress(header) + packer.flush(zlib.Z_FULL_FLUSH)
    zeros = packer.compress(bytes(1 << 20)) + packer.flush(zlib.Z_FULL_FLUSH)
    assert packer.compress(bytes(1 << 20)) + packer.flush(zlib.Z_FULL_FLUSH) == zeros
    data = head + zeros * (declared // (1 << 20) - 1) + packer.flush()
    crc = 0  # never reached: the size is refused first
    name = b"natives/libbomb.dylib"
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0, crc, len(data), declared,
                        len(name), 0) + name
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0, crc, len(data),
                          declared, len(name), 0, 0, 0, 0, 0, 0) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central),
                      len(local) + len(data), 0)
    path.write_bytes(local + data + central + end)


def _outside_seal(b: Path) -> None:
    outside = b.parent / "elsewhere"
    shutil.move(str(b / "Contents/_CodeSignature"), outside)
    os.symlink(outside, b / "Contents/_CodeSignature")


def _seal_keyed_by_a_number(b: Path) -> None:
    """A binary seal whose one path is the integer 1, which only a hand-made list holds: the
    one-letter string "X" (marker 0x51) becomes the one-byte integer 1 (marker 0x10)."""
    data = plistlib.dumps({"files2": {"X": {"hash2": b""}}}, fmt=plistlib.FMT_BINARY)
    assert data.count(b"\x51X") == 1
    (b / SEAL).write_bytes(data.replace(b"\x51X", b"\x10\x01"))


SEAL = "Contents/_CodeSignature/CodeResources"
SEAL_CHANGED = f"{SEAL}: changed after signing"


@pytest.mark.parametrize("name,change,status,out,err", [
    # In place of sealed files, which are read to check their hashes.
    ("a FIFO", lambda b: _replace(b / "Contents/Resources/Demo.cfg", os.mkfifo), 1,
     ["Contents/Resources/Demo.cfg: neither a file nor a link, which a bundle cannot hold"], []),
    ("a device that never ends",
     lambda b: _replace(b / "Contents/Resources/Demo.icns", lambda p: os.mknod(
         p, stat.S_IFCHR | 0o644, os.makedev(1, 5))), 1,
     ["Contents/Resources/Demo.icns: neither a file nor a link, which a bundle cannot hold"],
     []),
    ("a huge sparse file that opens like code",
     lambda b: _sparse(b / "Contents/Resources/huge.dylib", 5 << 30), 2, [],
     ["corvane-bundle: error: cannot read {b}/Contents/Resources/huge.dylib: it is larger "
      "than 4096 MiB"]),
    ("a jar that inflates to 2 GiB", lambda b: _bomb_jar(b / "Contents/app/bomb.jar", 2 << 30),
     1, ["Contents/app/bomb.jar: not a readable jar: its native code would inflate to more "
         "than 1024 MiB"], []),
    ("an Info.plist that is a link out of the bundle",
     lambda b: (shutil.move(str(b / "Contents/Info.plist"), b.parent / "Info.plist"),
                os.symlink(b.parent / "Info.plist", b / "Contents/Info.plist")), 2, [],
     ["corvane-bundle: error: cannot read {b}/Contents/Info.plist: it is a link"]),
    ("a seal kept out of the bundle", _outside_seal, 1,
     [f"Contents/_CodeSignature: a link leading out of the bundle, to {{b}}/../elsewhere"
      .replace("{b}/../", "{p}/"), f"{SEAL}: missing: the bundle has no seal"], []),
    ("a seal whose paths are numbers", _seal_keyed_by_a_number, 1,
     [SEAL_CHANGED, f"{SEAL}: damaged: no property list of sealed files"], []),
    ("a file name that is not UTF-8",
     lambda b: (b / "Contents/Resources").joinpath(os.fsdecode(b"caf\xe9")).write_text("x"),
     1, ["Contents/Resources/caf\\udce9: its name is not UTF-8, which no Mac file system "
         "holds"], []),
])
def test_hostile_bundles_end_in_findings_or_one_error_line(bundle, name, change, status, out,
                                                           err):
    sign_demo(bundle)
    change(bundle)
    fill = {"b": str(bundle), "p": str(bundle.parent)}
    assert _run_verify(bundle) == (status, [line.format(**fill) for line in out],
                                   [line.format(**fill) for line in err])


def _replace(path: Path, make) -> None:
    path.unlink()
    make(path)


def _sparse(path: Path, size: int) -> None:
    with open(path, "wb") as f:
        f.write(b"\xcf\xfa\xed\xfe\x07\x00\x00\x01")
        f.truncate(size)


def test_seeded_mutations_of_a_signed_bundle_end_in_findings_or_one_error(bundle):
    """Files of a signed bundle changed at random where their structure is (the head: Mach-O
    and load commands, a jar's first entry; the tail: a signature, a jar's directory) or
    anywhere. Verifying either names something or raises BundleError; any other exception is
    a fault. A change to a file sealed by its content is always named. Seeded, so that a
    failure can be replayed."""
    sign_demo(bundle)
    by_content = [SEAL, JAR, "Contents/Info.plist", "Contents/Resources/Demo.cfg"]
    targets = by_content + ["Contents/MacOS/Demo", JVM, "Contents/MacOS/libzarn.dylib"]
    originals = {t: (bundle / t).read_bytes() for t in targets}
    rng = random.Random(20261217)
    for i in range(160):
        target = rng.choice(targets)
        data = bytearray(originals[target])
        for _ in range(rng.randint(1, 3)):
            if rng.random() < 0.1:
                del data[rng.randrange(len(data) + 1):]
            elif len(data) >= 4:
                where = rng.random()
                at = (rng.randrange(min(1024, len(data) - 3)) if where < 0.4 else
                      rng.randrange(max(0, len(data) - 2048), len(data) - 3) if where < 0.8
                      else rng.randrange(len(data) - 3))
                value = rng.choice([0, 1, 8, 0x7F, 0x1000, 0x7FFFFFFF, 0xFFFFFFFF,
                                    rng.getrandbits(32)])
                struct.pack_into(rng.choice("<>") + "I", data, at, value)
        (bundle / target).write_bytes(bytes(data))
        try:
            named = bool(findings(bundle))
        except BundleError:
            named = True
        except Exception as e:  # noqa: BLE001 - any other kind is what this test looks for
            pytest.fail(f"mutation {i} of {target}: {type(e).__name__}: {e}")
        assert named or target not in by_content or bytes(data) == originals[target], (i, target)
        (bundle / target).write_bytes(originals[target])
