"""The cache of linked runtimes: its key, sharing one build between parallel assemblies,
finding and replacing damaged entries, and leaving nothing half-built behind."""

import json
import multiprocessing
import os
import time
from pathlib import Path
from typing import Callable, Dict, List

import pytest

from corvane_bundle.cache import cache_key, cache_root, cached_image
from corvane_bundle.errors import Progress

QUIET = Progress(False)
IMAGE = {"release": b'JAVA_VERSION="25"\n', "lib/modules": b"m" * 5000,
         "lib/server/libjvm.so": b"\x7fELF" + b"j" * 3000, "bin/java": b"#!java"}


def make_image(path: str, log: Path) -> None:
    """A stand-in for jlink: writes IMAGE and notes that it ran."""
    with open(log, "a") as f:
        f.write("made\n")
    for rel, data in IMAGE.items():
        full = Path(path) / rel
        full.parent.mkdir(parents=True, exist_ok=True)
        full.write_bytes(data)
    (Path(path) / "bin" / "java").chmod(0o755)
    (Path(path) / "lib" / "link").symlink_to("modules")


def image_of(path: Path) -> Dict[str, bytes]:
    return {str(p.relative_to(path)): p.read_bytes() for p in sorted(path.rglob("*"))
            if p.is_file() and not p.is_symlink()}


def runs(log: Path) -> int:
    return len(log.read_text().splitlines()) if log.exists() else 0


class Cache:
    def __init__(self, root: Path) -> None:
        self.root = root / "cache"
        self.log = root / "made.log"
        self.out = root / "out"

    def use(self, name: str, key: str = "k1") -> Path:
        dest = self.out / name / "Home"
        cached_image(key, lambda p: make_image(p, self.log), str(dest), QUIET, str(self.root))
        return dest

    def entry_file(self, rel: str, key: str = "k1") -> Path:
        return self.root / key / "image" / rel


@pytest.fixture
def cache(tmp_path: Path) -> Cache:
    return Cache(tmp_path)


@pytest.fixture
def jdk(tmp_path: Path) -> Path:
    home = tmp_path / "jdk"
    (home / "bin").mkdir(parents=True)
    (home / "lib").mkdir()
    (home / "release").write_text('JAVA_VERSION="25.0.1"\n')
    (home / "bin" / "jlink").write_text("#!/bin/sh\n")
    (home / "lib" / "modules").write_bytes(b"jimage")
    return home


def test_cache_root_follows_xdg(monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    monkeypatch.setenv("XDG_CACHE_HOME", "/var/cache/u")
    assert cache_root() == "/var/cache/u/corvane-bundle/runtimes"
    # A relative value is to be ignored, like an unset one.
    for value in ("relative/cache", ""):
        monkeypatch.setenv("XDG_CACHE_HOME", value)
        assert cache_root() == f"{tmp_path}/home/.cache/corvane-bundle/runtimes"


def _touch_later(path: Path) -> None:
    st = path.stat()
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + 10**9))


@pytest.mark.parametrize("change", [
    lambda jdk: (jdk / "release").write_text('JAVA_VERSION="25.0.2"\n'),
    lambda jdk: (jdk / "bin" / "jlink").write_text("#!/bin/sh\n# another build\n"),
    lambda jdk: _touch_later(jdk / "bin" / "jlink"),
    lambda jdk: (jdk / "lib" / "modules").write_bytes(b"jimage, patched in place"),
], ids=["release", "jlink size", "jlink time", "module image"])
def test_key_changes_with_the_jdk(jdk: Path, change: Callable[[Path], None]) -> None:
    jlink = str(jdk / "bin" / "jlink")
    before = cache_key(str(jdk), [jlink], ["--add-modules", "java.base"])
    change(jdk)
    assert cache_key(str(jdk), [jlink], ["--add-modules", "java.base"]) != before


def test_key_changes_with_the_recipe_and_not_with_the_jdk_path(jdk: Path,
                                                               tmp_path: Path) -> None:
    jlink = str(jdk / "bin" / "jlink")
    recipes = [["--add-modules", "java.base"], ["--add-modules", "java.base,java.sql"],
               ["--add-modules", "java.base", "--compress=zip-6"],
               ["--add-modules", "java.base", "--include-locales=en"],
               ["--add-modules", "java.base", "remove lib/server/classes_nocoops.jsa"]]
    keys = {cache_key(str(jdk), [jlink], r) for r in recipes}
    assert len(keys) == len(recipes)
    link = tmp_path / "jdk-link"
    link.symlink_to(jdk)
    assert cache_key(str(link), [str(link / "bin" / "jlink")], recipes[0]) == \
        cache_key(str(jdk), [jlink], recipes[0])
    other_tool = tmp_path / "strip"
    other_tool.write_text("")
    assert cache_key(str(jdk), [jlink, str(other_tool)], recipes[0]) not in keys


def test_second_use_copies_the_entry_without_making_it(cache: Cache) -> None:
    first = cache.use("A")
    second = cache.use("B")
    assert runs(cache.log) == 1
    assert image_of(first) == image_of(second) == image_of(cache.root / "k1" / "image") \
        == IMAGE
    cached = cache.entry_file("bin/java")
    copied = second / "bin" / "java"
    # A copy, not a link: changing the bundle's runtime must not change the cache.
    assert copied.stat().st_ino != cached.stat().st_ino
    assert (copied.stat().st_mode, copied.stat().st_mtime_ns) == \
        (cached.stat().st_mode, cached.stat().st_mtime_ns)
    assert os.readlink(second / "lib" / "link") == "modules"
    (second / "lib" / "modules").write_bytes(b"changed by --app-cds")
    assert cache.entry_file("lib/modules").read_bytes() == IMAGE["lib/modules"]
    cache.use("C", key="k2")
    assert runs(cache.log) == 2


def _use_slowly(root: str, name: str) -> None:
    """One assembly in a child process, whose stand-in for jlink takes a while."""
    cache = Cache(Path(root))

    def slow(path: str) -> None:
        time.sleep(0.5)
        make_image(path, cache.log)

    cached_image("k1", slow, str(cache.out / name / "Home"), QUIET, str(cache.root))


def test_parallel_assemblies_make_the_entry_once(cache: Cache) -> None:
    ctx = multiprocessing.get_context("fork")
    children = [ctx.Process(target=_use_slowly, args=(str(cache.root.parent), f"P{i}"))
                for i in range(6)]
    for child in children:
        child.start()
    for child in children:
        child.join(60)
    assert [child.exitcode for child in children] == [0] * 6
    assert runs(cache.log) == 1
    for i in range(6):
        assert image_of(cache.out / f"P{i}" / "Home") == IMAGE


def _truncate(cache: Cache) -> None:
    path = cache.entry_file("lib/modules")
    path.write_bytes(path.read_bytes()[:100])


def _same_size_other_bytes(cache: Cache) -> None:
    cache.entry_file("lib/server/libjvm.so").write_bytes(b"\x7fELF" + b"x" * 3000)


def _change_digest(cache: Cache) -> None:
    manifest = cache.root / "k1" / "manifest.json"
    data = json.loads(manifest.read_text())
    for item in data["files"]:
        if item["path"] == "release":
            item["sha256"] = "0" * 64
    manifest.write_text(json.dumps(data))


@pytest.mark.parametrize("damage, reason", [
    (_truncate, "{image}/lib/modules is not the file that was cached"),
    (_same_size_other_bytes, "{image}/lib/server/libjvm.so is not the file that was cached"),
    (lambda c: c.entry_file("bin/java").unlink(),
     "{image}/bin/java: No such file or directory"),
    (_change_digest, "{image}/release is not the file that was cached"),
    (lambda c: (c.root / "k1" / "manifest.json").write_text("{"),
     "unreadable manifest (Expecting property name enclosed in double quotes: line 1 "
     "column 2 (char 1))"),
    (lambda c: (c.root / "k1" / "manifest.json").unlink(),
     "{entry}/manifest.json: No such file or directory"),
], ids=["truncated", "same size", "missing file", "changed digest", "bad manifest",
        "no manifest"])
def test_damaged_entry_is_made_anew(cache: Cache, damage: Callable[[Cache], None],
                                   reason: str, capsys: pytest.CaptureFixture[str]) -> None:
    cache.use("A")
    damage(cache)
    again = cache.use("B")
    entry = cache.root / "k1"
    assert capsys.readouterr().err == (
        f"corvane-bundle: warning: the cached runtime {entry} is damaged "
        f"({reason.format(image=entry / 'image', entry=entry)}); making it anew\n")
    assert runs(cache.log) == 2
    assert image_of(again) == IMAGE
    # The new entry is sound again, and nothing of the old one is left around it.
    cache.use("C")
    assert runs(cache.log) == 2
    assert sorted(p.name for p in cache.root.iterdir()) == ["k1", "k1.lock"]


def test_failed_build_leaves_no_entry(cache: Cache) -> None:
    def crash(path: str) -> None:
        make_image(path, cache.log)
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        cached_image("k1", crash, str(cache.out / "A"), QUIET, str(cache.root))
    assert sorted(p.name for p in cache.root.iterdir()) == ["k1.lock"]
    assert image_of(cache.use("B")) == IMAGE


def test_leftover_of_a_killed_build_is_removed(cache: Cache) -> None:
    # What a build killed with SIGKILL leaves: a hidden directory that was never published.
    leftover = cache.root / ".build-k1-x1y2"
    leftover.mkdir(parents=True)
    (leftover / "image").mkdir()
    (cache.root / ".build-k2-z3").mkdir()
    cache.use("A")
    assert sorted(p.name for p in cache.root.iterdir()) == [".build-k2-z3", "k1", "k1.lock"]


def test_unusable_cache_links_without_it(cache: Cache,
                                        capsys: pytest.CaptureFixture[str]) -> None:
    cache.root.parent.mkdir(parents=True, exist_ok=True)
    cache.root.write_text("not a directory")
    dest = cache.use("A")
    assert image_of(dest) == IMAGE
    assert capsys.readouterr().err == (
        f"corvane-bundle: warning: cannot use the runtime cache {cache.root} (File exists); "
        "linking without it\n")


def test_failed_copy_out_removes_the_partial_copy(cache: Cache) -> None:
    cache.use("A")
    _truncate(cache)
    calls: List[str] = []

    def failing(path: str) -> None:
        calls.append(path)
        raise OSError(28, "No space left on device")

    dest = cache.out / "B" / "Home"
    with pytest.raises(OSError):
        cached_image("k1", failing, str(dest), QUIET, str(cache.root))
    assert calls == [str(dest)]
    assert not dest.exists()
    assert sorted(p.name for p in cache.root.iterdir()) == ["k1.lock"]
