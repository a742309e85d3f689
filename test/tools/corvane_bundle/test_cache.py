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


def test_set_id_bits_in_a_manifest_are_not_obeyed(cache: Cache) -> None:
    cache.use("A")
    manifest = cache.root / "k1" / "manifest.json"
    data = json.loads(manifest.read_text())
    for item in data["files"]:
        if item["path"] in ("bin", "bin/java"):
            item["mode"] = 0o6755
    manifest.write_text(json.dumps(data))
    copied = cache.use("B")
    assert [p.stat().st_mode & 0o7777 for p in (copied / "bin", copied / "bin" / "java")] == \
        [0o755, 0o755]


def test_entries_keep_no_umask(cache: Cache) -> None:
    def modes(tree: Path) -> Dict[str, int]:
        return {str(p.relative_to(tree)): p.stat().st_mode & 0o7777 for p in tree.rglob("*")
                if not p.is_symlink()}
    normal = {"bin": 0o755, "bin/java": 0o755, "lib": 0o755, "lib/server": 0o755,
              "lib/modules": 0o644, "lib/server/libjvm.so": 0o644, "release": 0o644}
    previous = os.umask(0o077)
    try:
        cache.use("A")
    finally:
        os.umask(previous)
    manifest = cache.root / "k1" / "manifest.json"
    data = json.loads(manifest.read_text())
    assert {item["path"]: item["mode"] for item in data["files"] if "mode" in item} == normal
    assert modes(cache.use("B")) == normal
    # An entry stored under that umask before modes were kept normal.
    for item in data["files"]:
        if "mode" in item:
            item["mode"] &= 0o700
    manifest.write_text(json.dumps(data))
    assert modes(cache.use("C")) == normal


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


AS_ROOT = pytest.mark.skipif(os.geteuid() != 0,
                             reason="only root can give a directory to another user or to root")
NOBODY = 65534


def _plant(cache: Cache) -> None:
    """An entry for k1 whose image make_image would never make."""
    def plant(path: str) -> None:
        os.makedirs(path)
        (Path(path) / "release").write_bytes(b"planted")

    cached_image("k1", plant, str(cache.out / "planter"), QUIET, str(cache.root))


def _cache_as_link(cache: Cache) -> None:
    cache.root.rename(cache.outside / "cache")
    cache.root.symlink_to(cache.outside / "cache")


@pytest.mark.parametrize("attack, reason", [
    pytest.param(lambda c: os.chown(c.root, NOBODY, NOBODY), "{root} is owned by uid 65534",
                 marks=AS_ROOT),
    (lambda c: c.root.chmod(0o770), "{root} is writable by its group"),
    (lambda c: c.root.chmod(0o703), "{root} is writable by others"),
    (lambda c: c.root.parent.chmod(0o777), "{parent} is writable by its group and others"),
    pytest.param(lambda c: os.chown(c.root.parent, NOBODY, NOBODY),
                 "{parent} is owned by uid 65534", marks=AS_ROOT),
    (_cache_as_link, "{root} is a symbolic link"),
], ids=["other owner", "group-writable", "world-writable", "writable directory above",
        "directory above of another owner", "cache is a link"])
def test_cache_another_user_could_change_is_not_used(
        cache: Cache, attack: Callable[[Cache], None], reason: str,
        capsys: pytest.CaptureFixture[str]) -> None:
    _plant(cache)
    attack(cache)
    held = sorted(os.listdir(cache.root))
    dest = cache.use("A")
    assert capsys.readouterr().err == (
        f"corvane-bundle: warning: the runtime cache {cache.root} is not used, as another user "
        f"could change what it holds ({reason.format(root=cache.root, parent=cache.root.parent)}"
        "); linking without it\n")
    assert image_of(dest) == IMAGE and runs(cache.log) == 1
    assert sorted(os.listdir(cache.root)) == held == ["k1", "k1.lock"]


@AS_ROOT
def test_sticky_directory_of_root_above_is_trusted(cache: Cache) -> None:
    # As /tmp is: anyone may add names there, but none may take or rename another's.
    _plant(cache)
    cache.root.parent.chmod(0o1777)
    assert image_of(cache.use("A")) == {"release": b"planted"}


def test_cache_directories_are_made_private(tmp_path: Path) -> None:
    cache = Cache(tmp_path)
    top = tmp_path / "xdg" / "corvane-bundle"
    cached_image("k1", lambda p: make_image(p, cache.log), str(cache.out / "A"), QUIET,
                 str(top / "runtimes"), top=str(top))
    for made in (tmp_path / "xdg", top, top / "runtimes", top / "runtimes" / "k1"):
        assert made.stat().st_mode & 0o777 == 0o700, made


@pytest.mark.parametrize("failing, error", [("_copy_file", errno.ENOSPC),
                                            ("_write_manifest", errno.EDQUOT)])
def test_cache_that_cannot_be_written_costs_the_bundle_nothing(
        cache: Cache, monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str],
        failing: str, error: int) -> None:
    real = getattr(corvane_bundle.cache, failing)
    calls: List[str] = []

    def full(*args: object) -> object:
        # The first file fits, so that a partly filled entry has to be taken away.
        calls.append(failing)
        if len(calls) > 1 or failing == "_write_manifest":
            raise OSError(error, os.strerror(error))
        return real(*args)

    monkeypatch.setattr(corvane_bundle.cache, failing, full)
    dest = cache.use("A")
    assert image_of(dest) == IMAGE
    assert capsys.readouterr().err == (
        f"corvane-bundle: warning: cannot keep the runtime in the cache {cache.root} "
        f"({os.strerror(error)}); the bundle has it all the same\n")
    assert sorted(os.listdir(cache.root)) == ["k1.lock"]


SKIPPED = 77


def _use_read_only(base: str, err: str) -> None:
    """Runs in a child: makes the empty cache directory read-only (as root, where modes do not
    stop writing, by a read-only bind mount of its own) and assembles once."""
    cache = Cache(Path(base))
    if os.geteuid() == 0:
        libc = ctypes.CDLL(None, use_errno=True)
        root = bytes(cache.root)
        new_mounts, private, bind, remount, read_only = 0x20000, 0x44000, 0x1000, 0x20, 0x1
        if (libc.unshare(new_mounts) or libc.mount(b"none", b"/", None, private, None)
                or libc.mount(root, root, None, bind, None)
                or libc.mount(root, root, None, bind | remount | read_only, None)):
            os._exit(SKIPPED)
    else:
        cache.root.chmod(0o500)
    sys.stderr = open(err, "w")
    cache.use("A")
    sys.stderr.flush()


def test_read_only_cache_links_without_it(cache: Cache, tmp_path: Path) -> None:
    cache.root.mkdir(0o700)
    err = tmp_path / "stderr"
    child = multiprocessing.get_context("fork").Process(
        target=_use_read_only, args=(str(tmp_path), str(err)))
    child.start()
    child.join(60)
    cache.root.chmod(0o700)
    if child.exitcode == SKIPPED:
        pytest.skip("this system lets no process mount a directory read-only")
    assert child.exitcode == 0
    reason = os.strerror(errno.EROFS if os.geteuid() == 0 else errno.EACCES)
    assert err.read_text() == (f"corvane-bundle: warning: cannot use the runtime cache "
                               f"{cache.root} ({reason}); linking without it\n")
    assert image_of(cache.out / "A" / "Home") == IMAGE
    assert os.listdir(cache.root) == []


def _size(path: Path) -> int:
    return sum(p.lstat().st_size for p in path.rglob("*") if not p.is_dir() or p.is_symlink())


@pytest.mark.parametrize("held, entries, kept", [
    (None, 2.5, ["k2", "k4"]), ("k1", 2.5, ["k1", "k4"]), (None, 0, ["k4"]),
], ids=["least recently used go", "an entry in use stays", "the newest stays"])
def test_entries_beyond_the_bound_go_least_recently_used_first(
        cache: Cache, held: Optional[str], entries: float, kept: List[str]) -> None:
    for i, key in enumerate(["k1", "k2", "k3"]):
        cache.use(key, key=key)
        os.utime(cache.root / key, (1000.0 * (i + 1),) * 2)
    cache.use("again", key="k2")  # copied out, so k2 is now the most recently used
    entry_size = _size(cache.root / "k1")
    fd = os.open(cache.root / f"{held}.lock", os.O_RDWR) if held else -1
    try:
        if held:
            fcntl.flock(fd, fcntl.LOCK_EX)
        cache.use("new", key="k4", bound=int(entry_size * entries))
    finally:
        if held:
            os.close(fd)
    assert sorted(p.name for p in cache.root.iterdir() if p.is_dir()) == kept
    assert runs(cache.log) == 4


@pytest.mark.parametrize("value, bound", [
    ("", DEFAULT_BOUND), ("0", 0), ("1500", 1500), ("3K", 3072), ("2m", 2 << 20),
    (" 1G ", 1 << 30), pytest.param("0" * 5000 + "7", 7, id="leading-zeros"),
    pytest.param("9" * 5000 + "G", "invalid CORVANE_BUNDLE_CACHE_SIZE: a number of 5000 digits, "
                 "larger than any disk", id="5000-digits"),
    ("2GB", "invalid CORVANE_BUNDLE_CACHE_SIZE '2GB' (expected a number of bytes, or of KiB, "
            "MiB or GiB such as 500M or 2G)"),
    ("1.5G", "invalid CORVANE_BUNDLE_CACHE_SIZE '1.5G' (expected a number of bytes, or of KiB, "
             "MiB or GiB such as 500M or 2G)"),
])
def test_size_bound(monkeypatch: pytest.MonkeyPatch, value: str, bound: object) -> None:
    monkeypatch.setenv("CORVANE_BUNDLE_CACHE_SIZE", value)
    if isinstance(bound, int):
        assert size_bound() == bound
    else:
        with pytest.raises(BundleError) as refused:
            size_bound()
        assert str(refused.value) == bound


def _fake_cache(base: Path) -> None:
    """Two runtimes of 2.9 KiB and 1.4 MiB, last used at fixed times, and 2 KiB of other
    answers: 1.4 MiB in all."""
    runtimes = base / "runtimes"
    for key, size, used in (("a" * 32, 3000, 1_700_000_000), ("b" * 32, 1_500_000,
                                                               1_750_000_000)):
        (runtimes / key / "image").mkdir(parents=True)
        (runtimes / key / "image" / "lib").write_bytes(b"x" * size)
        (runtimes / key / "image" / "link").symlink_to("lib")
        (runtimes / key / "manifest.json").write_text("{}")
        (runtimes / f"{key}.lock").touch()
        os.utime(runtimes / key, (used, used))
    (base / "jdeps").mkdir()
    (base / "jdeps" / "answer.json").write_bytes(b"y" * 2048)


@pytest.mark.parametrize("spoil, bound, trusted", [
    (lambda base: None, "", "yes"),
    (lambda base: (base / "runtimes").chmod(0o777), "500M",
     "no, assemblies link without it ({base}/runtimes is writable by its group and others)"),
], ids=["trusted", "world-writable"])
def test_cache_info(private_cache: Path, monkeypatch: pytest.MonkeyPatch,
                    spoil: Callable[[Path], None], bound: str, trusted: str) -> None:
    base = private_cache / "corvane-bundle"
    _fake_cache(base)
    spoil(base)
    monkeypatch.setenv("CORVANE_BUNDLE_CACHE_SIZE", bound)
    assert cache_info() == [
        f"cache: {base}",
        f"trusted: {trusted.format(base=base)}",
        f"runtimes: 2, together at most {'500.0 MiB' if bound else '2.0 GiB'} "
        "($CORVANE_BUNDLE_CACHE_SIZE), the least recently used removed first",
        f"  {'b' * 32}  1.4 MiB  last used 2025-06-15 15:06:40 UTC",
        f"  {'a' * 32}  2.9 KiB  last used 2023-11-14 22:13:20 UTC",
        "jdeps/: 2.0 KiB",
        "total: 1.4 MiB"]


@pytest.mark.parametrize("spoil, reason", [
    (lambda base, elsewhere: base.symlink_to(elsewhere), "{base} is a symbolic link"),
    (lambda base, elsewhere: base.write_text("a file"), "{base} is not a directory"),
], ids=["link", "file"])
def test_cache_info_of_a_cache_that_is_no_directory(
        private_cache: Path, tmp_path: Path, spoil: Callable[[Path, Path], None],
        reason: str) -> None:
    base = private_cache / "corvane-bundle"
    _fake_cache(tmp_path / "elsewhere")
    spoil(base, tmp_path / "elsewhere")
    assert cache_info() == [
        f"cache: {base}",
        f"trusted: no, assemblies link without it ({reason.format(base=base)})",
        "runtimes: 0, together at most 2.0 GiB ($CORVANE_BUNDLE_CACHE_SIZE), the least "
        "recently used removed first",
        "total: 0 B"]


def test_cache_clean_empties_every_cache_and_follows_no_link(private_cache: Path,
                                                             tmp_path: Path) -> None:
    base = private_cache / "corvane-bundle"
    assert cache_clean() == [f"the cache {base} is empty; nothing freed"]
    _fake_cache(base)
    kept = tmp_path / "kept"
    kept.mkdir()
    (kept / "file").write_text("mine")
    (base / "jdeps" / "elsewhere").symlink_to(kept)
    assert cache_clean() == [f"emptied the cache {base}: 1.4 MiB freed"]
    assert os.listdir(base) == []
    assert os.listdir(kept) == ["file"]
    assert cache_clean() == [f"emptied the cache {base}: 0 B freed"]


@pytest.mark.parametrize("spoil, message", [
    (lambda xdg: xdg.chmod(0o777),
     "the cache {base} is not emptied, as another user could change what it names ({xdg} is "
     "writable by its group and others)"),
    (lambda xdg: (xdg / "corvane-bundle").symlink_to(xdg),
     "the cache {base} is not a directory but a symbolic link; remove it yourself"),
], ids=["writable directory above", "cache is a link"])
def test_cache_clean_refuses(private_cache: Path, spoil: Callable[[Path], None],
                             message: str) -> None:
    spoil(private_cache)
    with pytest.raises(BundleError) as refused:
        cache_clean()
    assert str(refused.value) == message.format(base=private_cache / "corvane-bundle",
                                                xdg=private_cache)
