"""The cache of linked runtimes: its key, sharing one build between parallel assemblies,
finding and replacing damaged entries, leaving nothing half-built behind, refusing a cache that
another user could change, linking without a cache that cannot be written, its size bound, and
what --cache-info and --cache-clean show."""

import ctypes
import errno
import fcntl
import json
import multiprocessing
import os
import sys
import time
from pathlib import Path
from typing import Callable, Dict, List, Optional

import pytest

import corvane_bundle.cache
from corvane_bundle.cache import (DEFAULT_BOUND, cache_clean, cache_info, cache_key, cache_root,
                                  cached_image, size_bound)
from corvane_bundle.errors import BundleError, Progress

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
        # What an attacker would like the cache to overwrite or to copy into a bundle.
        self.outside = root / "outside"
        self.outside.mkdir(exist_ok=True)
        (self.outside / "secret").write_bytes(b"secret")

    def use(self, name: str, key: str = "k1", bound: int = DEFAULT_BOUND) -> Path:
        dest = self.out / name / "Home"
        cached_image(key, lambda p: make_image(p, self.log), str(dest), QUIET, str(self.root),
                     bound=bound)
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


def _edit_manifest(cache: Cache, *items: Dict[str, object]) -> None:
    manifest = cache.root / "k1" / "manifest.json"
    data = json.loads(manifest.read_text())
    data["files"] += items
    manifest.write_text(json.dumps(data))


def _planted(path: str) -> Dict[str, object]:
    """A manifest item for a file holding b"secret", as Cache.outside/secret does."""
    return {"path": path, "mode": 0o644, "size": 6, "mtime_ns": 0,
            "sha256": "2bb80d537b1da3e38bd30361aa855686bde0eacd7162fef6a25fe97bf527a25b"}


def _link_out(cache: Cache) -> None:
    # Without the checks the file would be written through the link, into Cache.outside.
    cache.entry_file("lib/evil").mkdir()
    cache.entry_file("lib/evil/planted").write_bytes(b"secret")
    _edit_manifest(cache, {"path": "lib/evil", "link": str(cache.outside)},
                   _planted("lib/evil/planted"))


def _moved_out(cache: Cache, path: Path) -> None:
    """Replaces path by a link to a copy of it in Cache.outside."""
    path.rename(cache.outside / path.name)
    path.symlink_to(cache.outside / path.name)


def _entry_as_file(cache: Cache) -> None:
    _moved_out(cache, cache.root / "k1")
    (cache.root / "k1").unlink()
    (cache.root / "k1").write_text("not an entry")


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
    (_entry_as_file, "it is not a directory"),
    (lambda c: _moved_out(c, c.root / "k1"), "it is a symbolic link"),
    (lambda c: _moved_out(c, c.root / "k1" / "manifest.json"),
     "{entry}/manifest.json is a symbolic link"),
    (lambda c: _moved_out(c, c.entry_file("lib")), "{image}/lib is a symbolic link"),
    (lambda c: _moved_out(c, c.entry_file("bin/java")), "{image}/bin/java is a symbolic link"),
    (_link_out, "the link lib/evil leads out of the image to {outside}"),
    (lambda c: _edit_manifest(c, {"path": "lib/alias", "link": "server"},
                              _planted("lib/alias/planted")),
     "lib/alias/planted passes through the link lib/alias"),
    (lambda c: _edit_manifest(c, _planted("../../outside/planted")),
     "a path outside the image: ../../outside/planted"),
    (lambda c: _edit_manifest(c, _planted("/planted")), "a path outside the image: /planted"),
    (lambda c: _edit_manifest(c, _planted("lib/./planted")),
     "a path not in normal form: lib/./planted"),
    (lambda c: _edit_manifest(c, _planted("release")), "a path listed twice: release"),
    (lambda c: _edit_manifest(c, _planted("nowhere/planted")),
     "nowhere/planted lies in nowhere, which is not listed before it"),
], ids=["truncated", "same size", "missing file", "changed digest", "bad manifest",
        "no manifest", "entry is a file", "entry is a link", "manifest is a link",
        "image directory is a link", "image file is a link", "listed link leads out",
        "path through a listed link", "path with ..", "absolute path", "path not normal",
        "path twice", "path in an unlisted directory"])
def test_damaged_entry_is_made_anew(cache: Cache, damage: Callable[[Cache], None],
                                   reason: str, capsys: pytest.CaptureFixture[str]) -> None:
    cache.use("A")
    damage(cache)
    outside = image_of(cache.outside)
    again = cache.use("B")
    entry = cache.root / "k1"
    assert capsys.readouterr().err == (
        f"corvane-bundle: warning: the cached runtime {entry} is damaged "
        f"({reason.format(image=entry / 'image', entry=entry, outside=cache.outside)}); "
        "making it anew\n")
    assert runs(cache.log) == 2
    assert image_of(again) == IMAGE
    assert image_of(cache.outside) == outside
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
