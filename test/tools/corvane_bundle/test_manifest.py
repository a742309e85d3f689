"""Manifests: reading Class-Path as java resolves it, and rewriting it in a copy."""

import zipfile
from pathlib import Path

from conftest import make_jar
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
