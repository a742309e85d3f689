"""Signing a whole bundle: every Mach-O file found by its content, the native code inside
jars, the seal, and the main executable last."""

import os
import plistlib
import re
import zipfile
from pathlib import Path

import pytest

from corvane_bundle.errors import BundleError
from corvane_bundle.macos.codesign import read_signature
from corvane_bundle.macos.macho import parse
from corvane_bundle.macos.seal import SEAL_PATH
from machofiles import JAR, JVM, bundle, findings, sign_demo, toolchain  # noqa: F401


def test_a_signed_bundle_verifies_and_every_file_is_signed(bundle):
    before = (bundle / JAR).read_bytes()
    sign_demo(bundle)
    assert findings(bundle) == []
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


def test_unsigned_code_found_by_content_whatever_its_name(bundle, toolchain):
    (bundle / "Contents/Resources/plugin.bin").write_bytes(toolchain.build("arm64", "dylib"))
    assert "Contents/Resources/plugin.bin: unsigned" not in findings(bundle)  # signed by the linker
    (bundle / "Contents/Resources/helper").write_bytes(
        parse(toolchain.build("x86_64", "dylib", "10.9")).slices[0].data)
    assert "Contents/Resources/helper: unsigned" in findings(bundle)
    sign_demo(bundle)
    assert findings(bundle) == []


def test_a_signed_jar_with_native_code_is_refused(bundle, toolchain):
    with zipfile.ZipFile(bundle / JAR, "a") as z:
        z.writestr("META-INF/DEMO.SF", "Signature-Version: 1.0\n")
    with pytest.raises(BundleError, match="native.jar holds native code and is a signed jar: "
                                          "signing its native code would break the jar's "
                                          "signature$"):
        sign_demo(bundle)


def test_a_damaged_jar_is_named(bundle):
    (bundle / "Contents/app/BROKEN.JAR").write_bytes(b"PK\x03\x04 cut off")
    with pytest.raises(BundleError, match="^cannot sign the native code in .*/BROKEN.JAR: it "
                                          "has no zip directory$"):
        sign_demo(bundle)


@pytest.mark.parametrize("make,message", [
    # Hashing a FIFO for the seal would wait for a writer that never comes.
    (lambda r: os.mkfifo(r / "pipe"), "cannot read {r}/pipe: it is not a regular file"),
    (lambda r: (r / os.fsdecode(b"caf\xe9")).write_text("x"),
     "cannot seal Contents/Resources/caf\udce9: its name is not UTF-8, which no Mac file "
     "system holds"),
    # The seal would be written where the link leads.
    (lambda r: (r.parent.parent.parent / "elsewhere").mkdir() or os.symlink(
        r.parent.parent.parent / "elsewhere", r.parent / "_CodeSignature"),
     "cannot seal {b}: {b}/Contents/_CodeSignature is a link"),
])
def test_what_a_bundle_cannot_hold_is_refused_in_one_line(bundle, make, message):
    resources = bundle / "Contents/Resources"
    make(resources)
    expected = message.format(r=resources, b=bundle)
    with pytest.raises(BundleError, match=f"^{re.escape(expected)}$"):
        sign_demo(bundle)
    assert not (bundle.parent / "elsewhere" / "CodeResources").exists()
