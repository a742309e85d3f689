"""Manifests: reading Class-Path as java resolves it, and rewriting it in a copy."""

import struct
import zipfile
import zlib
from pathlib import Path

from conftest import BundleInputs, make_jar
from corvane_bundle.manifest import copy_with_class_path, read_manifest, with_class_path


def test_class_path_is_replaced_and_every_other_line_kept() -> None:
    raw = (b"Manifest-Version: 1.0\nclass-path: /usr/share/java/a.jar /usr/share/java/b.ja\n"
           b" r\nMain-Class: x.Y\n\nName: x/\nSealed: true\n")
    assert with_class_path(raw, ["a.jar", "lib/b.jar"]) == (
        b"Manifest-Version: 1.0\r\nMain-Class: x.Y\r\nClass-Path: a.jar lib/b.jar\r\n"
        b"\r\nName: x/\r\nSealed: true\r\n")
    assert with_class_path(b"Class-Path: a.jar", []) == b"\r\n"


def test_long_class_path_is_wrapped_at_72_bytes_between_characters() -> None:
    urls = ["d%C3%A9p-" + "x" * 30 + ".jar", "é" * 40 + ".jar"]
    text = with_class_path(b"Manifest-Version: 1.0\n", urls)
    lines = text.split(b"\r\n")
    assert all(len(line) <= 72 for line in lines)
    for line in lines:
        line.decode("utf-8")  # raises when a character was cut in two
    value = b"".join([lines[1]] + [line[1:] for line in lines[2:]])
    assert value.decode("utf-8") == "Class-Path: " + " ".join(urls)


def test_copy_keeps_entries_and_reads_back(tmp_path: Path) -> None:
    jar = make_jar(tmp_path / "a.jar", ["p/A.class", "p/B.class"],
                   "Manifest-Version: 1.0\nMain-Class: p.A\nClass-Path: /abs/x.jar\n")
    copy_with_class_path(str(jar), str(tmp_path / "copy.jar"), ["x.jar"])
    with zipfile.ZipFile(jar) as a, zipfile.ZipFile(tmp_path / "copy.jar") as b:
        assert a.namelist() == b.namelist()
        assert a.read("p/B.class") == b.read("p/B.class")
    assert read_manifest(str(tmp_path / "copy.jar")) == {
        "manifest-version": "1.0", "main-class": "p.A", "class-path": "x.jar"}


def zip_bomb(path: Path, mib: int) -> Path:
    """A jar whose manifest inflates to `mib` MiB of zeros after its first line, made by hand
    as no zip library would: the same flushed block of deflated zeros, repeated. (Its CRC is
    wrong; a reader that stops early never sees it.)"""
    head = b"Manifest-Version: 1.0\r\n"
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    start = deflate.compress(head) + deflate.flush(zlib.Z_FULL_FLUSH)
    block = deflate.compress(bytes(1 << 20)) + deflate.flush(zlib.Z_FULL_FLUSH)
    data = start + block * mib + deflate.flush()
    name, size = b"META-INF/MANIFEST.MF", len(head) + (mib << 20)
    local = struct.pack("<4s5H3I2H", b"PK\3\4", 20, 0, 8, 0, 0, 0, len(data), size,
                        len(name), 0) + name
    central = struct.pack("<4s6H3I5H2I", b"PK\1\2", 20, 20, 0, 8, 0, 0, 0, len(data), size,
                          len(name), 0, 0, 0, 0, 0, 0) + name
    end = struct.pack("<4s4H2IH", b"PK\5\6", 0, 0, 1, 1, len(central),
                      len(local) + len(data), 0)
    path.write_bytes(local + data + central + end)
    return path


def test_manifest_inflating_past_the_bound_is_refused(bundle_inputs: BundleInputs) -> None:
    """Half a gigabyte from half a megabyte: refused once 32 MiB are inflated, not read whole."""
    bomb = zip_bomb(bundle_inputs.root / "bomb.jar", 512)
    assert bomb.stat().st_size < 1 << 20
    with zipfile.ZipFile(bomb) as z:
        assert z.getinfo("META-INF/MANIFEST.MF").file_size > 512 << 20
    assert bundle_inputs.error("--jar", "bomb.jar", "--main-class", "demo.Main") == (
        f"the manifest of {bomb} is larger than 32 MiB when inflated, far more than any jar "
        "needs; it is refused")
