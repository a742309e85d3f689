"""Class-file versions: what is read of a class, which entries of a (multi-release) jar a
runtime uses, and which class is refused with what message."""

import os
import zipfile
from pathlib import Path
from typing import Callable, Dict, List, Optional, Tuple

import pytest

from conftest import BundleInputs
from corvane_bundle import classversions
from corvane_bundle.assemble import build
from corvane_bundle.classversions import check_classes, entry_head, read_version, used_entries
from corvane_bundle.cli import parse_args
from corvane_bundle.errors import BundleError
from corvane_bundle.jdk import Jdk


def class_bytes(major: int, minor: int = 0) -> bytes:
    return b"\xca\xfe\xba\xbe" + minor.to_bytes(2, "big") + major.to_bytes(2, "big") + b"\0" * 8


def write_jar(path: Path, entries: Dict[str, bytes], multi_release: bool = False) -> str:
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"
                   + ("Multi-Release: true\n" if multi_release else ""))
        for name, data in entries.items():
            z.writestr(name, data)
    return str(path)


@pytest.mark.parametrize("head, version", [
    (class_bytes(61), (61, 0)),
    (class_bytes(65, 0xFFFF), (65, 0xFFFF)),
    (class_bytes(69)[:7], None),                      # cut short
    (b"\xca\xfe\xba\xbe", None),                      # the test stand-ins' classes
    (b"PK\x03\x04" + class_bytes(61)[4:], None),      # another magic
    (b"", None),
])
def test_read_version(head: bytes, version: Optional[Tuple[int, int]]) -> None:
    assert read_version(head) == version


NAMES = ["a/A.class", "a/B.class", "module-info.class", "a/readme.txt",
         "META-INF/versions/11/a/A.class", "META-INF/versions/21/a/A.class",
         "META-INF/versions/21/a/C.class", "META-INF/versions/8/a/B.class",
         "META-INF/versions/x/a/B.class", "META-INF/versions/11/module-info.class",
         "META-INF/Other.class"]


@pytest.mark.parametrize("release, multi_release, modular, used", [
    # A plain jar: versioned entries are never read.
    (21, False, False, ["a/A.class", "a/B.class"]),
    (21, False, True, ["a/A.class", "a/B.class", "module-info.class"]),
    # Multi-release: the highest version at or below the release wins, per class.
    (17, True, False, ["META-INF/versions/11/a/A.class", "a/B.class"]),
    (21, True, False, ["META-INF/versions/21/a/A.class", "a/B.class",
                       "META-INF/versions/21/a/C.class"]),
    (17, True, True, ["META-INF/versions/11/a/A.class", "a/B.class",
                      "META-INF/versions/11/module-info.class"]),
])
def test_used_entries(release: int, multi_release: bool, modular: bool,
                      used: List[str]) -> None:
    assert sorted(used_entries(NAMES, release, multi_release, modular)) == sorted(used)


@pytest.mark.parametrize("compression", [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED,
                                         zipfile.ZIP_BZIP2])
@pytest.mark.parametrize("prefix", [b"", b"#!/bin/sh\nexec java -jar \"$0\"\n"])
def test_entry_heads_are_zipfiles_bytes(tmp_path: Path, compression: int, prefix: bytes) -> None:
    """Read straight from the archive, also past a script before it (an executable jar), and
    through zipfile for what jars rarely hold."""
    entries = {"a/A.class": class_bytes(65) + os.urandom(3000), "a/Tiny.class": b"\xca\xfe",
               "a/Empty.class": b"", "a/Text.class": b"public class A {}\n" * 200}
    path = tmp_path / "a.jar"
    with zipfile.ZipFile(path, "w", compression) as z:
        for name, data in entries.items():
            z.writestr(name, data)
    path.write_bytes(prefix + path.read_bytes())
    with zipfile.ZipFile(path) as z, open(path, "rb") as raw:
        assert {i.filename: entry_head(z, raw, i) for i in z.infolist()} == {
            name: data[:8] for name, data in entries.items()}


def damaged_jar(path: Path) -> str:
    """A jar whose one class cannot be inflated."""
    write_jar(path, {"a/Broken.class": class_bytes(69) * 64})
    data = bytearray(path.read_bytes())
    start = data.index(b"a/Broken.class") + len("a/Broken.class")
    data[start:start + 16] = b"\xff" * 16
    path.write_bytes(bytes(data))
    return str(path)


@pytest.mark.parametrize("release, make, message", [
    (17, lambda d: [write_jar(d / "ok.jar", {"a/A.class": class_bytes(61),
                                             "a/Old.class": class_bytes(52)})], None),
    (17, lambda d: [write_jar(d / "new.jar", {"a/A.class": class_bytes(61),
                                              "a/B.class": class_bytes(65)})],
     "a/B.class in {d}/new.jar needs Java 21 (class file version 65); the bundle's runtime "
     "is Java 17"),
    # The class that needs the newest release is named, wherever it is.
    (17, lambda d: [write_jar(d / "a.jar", {"a/B.class": class_bytes(65)}),
                    write_jar(d / "b.jar", {"b/C.class": class_bytes(69),
                                            "b/D.class": class_bytes(66)})],
     "b/C.class in {d}/b.jar needs Java 25 (class file version 69); the bundle's runtime "
     "is Java 17"),
    # Multi-release: a newer version's classes are not read on an older runtime...
    (17, lambda d: [write_jar(d / "mr.jar", {"a/A.class": class_bytes(61),
                                             "META-INF/versions/21/a/A.class": class_bytes(65)},
                              multi_release=True)], None),
    # ... but are on a runtime of that version, where they replace the plain ones.
    (21, lambda d: [write_jar(d / "mr.jar", {"a/A.class": class_bytes(69),
                                             "META-INF/versions/21/a/A.class": class_bytes(65),
                                             "META-INF/versions/21/a/B.class": class_bytes(69)},
                              multi_release=True)],
     "META-INF/versions/21/a/B.class in {d}/mr.jar needs Java 25 (class file version 69); "
     "the bundle's runtime is Java 21"),
    # Without Multi-Release: true the versioned entries are never read.
    (21, lambda d: [write_jar(d / "plain.jar",
                              {"META-INF/versions/21/a/A.class": class_bytes(69)})], None),
    # Damaged classes are left to the JVM: cut short, another magic, not inflatable.
    (17, lambda d: [write_jar(d / "odd.jar", {"a/Short.class": class_bytes(69)[:6],
                                              "a/Magic.class": b"\0" * 16}),
                    damaged_jar(d / "damaged.jar")], None),
    (17, lambda d: [str(d / "classes")],
     "deep/er/New.class in {d}/classes needs Java 21 (class file version 65); the bundle's "
     "runtime is Java 17"),
    # Preview features run only on their own release.
    (21, lambda d: [write_jar(d / "p.jar", {"a/P.class": class_bytes(65, 0xFFFF)})], None),
    (25, lambda d: [write_jar(d / "p.jar", {"a/P.class": class_bytes(65, 0xFFFF)})],
     "a/P.class in {d}/p.jar uses the preview features of Java 21 (class file version "
     "65.65535), which only Java 21 runs; the bundle's runtime is Java 25"),
])
def test_check_classes(tmp_path: Path, release: int, make: Callable[[Path], List[str]],
                       message: Optional[str], capsys: pytest.CaptureFixture[str]) -> None:
    new = tmp_path / "classes" / "deep" / "er"
    new.mkdir(parents=True)
    (new / "New.class").write_bytes(class_bytes(65))
    (tmp_path / "classes" / "Old.class").write_bytes(class_bytes(52))
    (tmp_path / "classes" / "META-INF").mkdir()
    (tmp_path / "classes" / "META-INF" / "Skipped.class").write_bytes(class_bytes(69))
    entries = [(path, path, False) for path in make(tmp_path)]
    check_classes(entries, release, own=())
    warned = capsys.readouterr().err
    if message is None:
        assert warned == ""
        return
    text = message.format(d=tmp_path)
    assert warned == f"corvane-bundle: warning: {text}: the application fails if it uses it\n"
    # In the code that holds a main class, the same class refuses the bundle.
    with pytest.raises(BundleError) as refused:
        check_classes(entries, release, own=[shown for _, shown, _ in entries])
    assert str(refused.value) == text


def test_module_descriptor_counts_on_the_module_path_only(tmp_path: Path) -> None:
    jar = write_jar(tmp_path / "m.jar", {"module-info.class": class_bytes(65),
                                         "m/A.class": class_bytes(61)})
    check_classes([(jar, jar, False)], 17, own=[jar])
    with pytest.raises(BundleError) as refused:
        check_classes([(jar, jar, True)], 17, own=())
    assert str(refused.value) == (f"module-info.class in {jar} needs Java 21 (class file "
                                  "version 65); the bundle's runtime is Java 17")


@pytest.mark.parametrize("releases, major, minor, runtime, named", [
    # The lowest release that runs the class, wherever it is in the list.
    ((25, 17, 21, 22), 65, 0, 17, 21),
    ((25,), 65, 0, 17, 25),
    # Preview features run on their own release only.
    ((25, 21), 65, 0xFFFF, 25, 21),
    ((25,), 65, 0xFFFF, 25, None),
    ((17, 21), 69, 0, 17, None),
    ((), 65, 0, 17, None),
])
def test_an_installed_jdk_that_runs_the_class_is_named(
        tmp_path: Path, monkeypatch: pytest.MonkeyPatch, releases: Tuple[int, ...], major: int,
        minor: int, runtime: int, named: Optional[int]) -> None:
    jdks = []
    for release in releases:
        home = tmp_path / f"jdk-{release}"
        home.mkdir()
        (home / "release").write_text(f'JAVA_VERSION="{release}"\n')
        jdks.append(Jdk(str(home)))
    monkeypatch.setattr(classversions, "installed_jdks", lambda: jdks)
    jar = write_jar(tmp_path / "app.jar", {"a/A.class": class_bytes(major, minor)})
    for remedy in ("", " in place of --runtime"):
        with pytest.raises(BundleError) as refused:
            check_classes([(jar, jar, False)], runtime, own=[jar], remedy=remedy)
        hint = str(refused.value).partition(f"the bundle's runtime is Java {runtime}")[2]
        home = tmp_path / f"jdk-{named}"
        assert hint == (f"; the JDK at {home} (Java {named}) runs it: give --jdk {home}{remedy}"
                        if named is not None else "")


@pytest.mark.parametrize("extra, where", [
    (["--jar", "new.jar", "--main-class", "demo.Main"], "new.jar"),
    (["--classes", "newdir", "--main-class", "demo.Main"], "newdir"),
    (["--main-jar", "exec.jar"], "new.jar"),                       # through its Class-Path
    (["--module-path", "mods", "--main-module", "m"], "mods/new.jar"),
])
def test_every_kind_of_code_is_checked_against_the_runtime(
        bundle_inputs: BundleInputs, extra: List[str], where: str) -> None:
    root = bundle_inputs.root
    write_jar(root / "new.jar", {"demo/Main.class": class_bytes(65)})
    (root / "newdir" / "demo").mkdir(parents=True)
    (root / "newdir" / "demo" / "Main.class").write_bytes(class_bytes(65))
    with zipfile.ZipFile(root / "exec.jar", "w") as z:
        z.writestr("META-INF/MANIFEST.MF", "Main-Class: demo.Main\nClass-Path: new.jar\n")
    (root / "mods").mkdir()
    write_jar(root / "mods" / "new.jar", {"demo/Main.class": class_bytes(65)})
    # Content for the application's own use is not the JVM's to load.
    write_jar(root / "content.jar", {"demo/Main.class": class_bytes(69)})
    args = parse_args(bundle_inputs.argv(*extra, "--app-content", "content.jar"))
    args.no_check = False
    with pytest.raises(BundleError) as refused:
        build(args)
    assert str(refused.value) == (f"demo/Main.class in {root / where} needs Java 21 (class "
                                  "file version 65); the bundle's runtime is Java 17")
    assert not bundle_inputs.output.exists()
    args.no_check = True
    build(args)

