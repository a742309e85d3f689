"""Linked runtime images kept between assemblies, in the user's cache directory.

Linking a runtime takes most of an assembly, and the same JDK linked with the same modules and
options always gives the same image. An entry is one such image with a manifest of its files
(size, mode, modification time and SHA-256 of each):

  <cache>/<key>/image/          the image, never changed once published
  <cache>/<key>/manifest.json   written before the entry is published
  <cache>/<key>.lock            held while the entry is looked at, built or copied out

An entry is built in a hidden directory of the cache and renamed into place, so that an entry
that exists is complete. Copying it into a bundle reads each file once, writes it and hashes
what was written; a file that is missing, of another size or of another digest makes the whole
entry damaged: it is taken away and built anew, and the partial copy is removed. Bundles get
copies, never links: an application that changes its runtime must not change the cache.
"""

import errno
import fcntl
import glob
import hashlib
import json
import os
import shutil
import stat
import tempfile
from contextlib import contextmanager
from typing import Callable, Dict, Iterator, List, Optional, Sequence

from corvane_bundle.errors import Progress, warn

# Part of every key: a change to what an entry holds or how it is checked makes old entries
# unreachable instead of misread.
CACHE_FORMAT = 1
MANIFEST = "manifest.json"
IMAGE = "image"
CHUNK = 1 << 20


def cache_root() -> str:
    """$XDG_CACHE_HOME/corvane-bundle/runtimes, or ~/.cache/corvane-bundle/runtimes when the
    variable is unset or not an absolute path (the XDG rules say to ignore a relative one)."""
    base = os.environ.get("XDG_CACHE_HOME", "")
    if not os.path.isabs(base):
        base = os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "corvane-bundle", "runtimes")


def file_identity(path: str) -> List[object]:
    """What tells one version of a file from another without reading it."""
    st = os.stat(path)
    return [os.path.realpath(path), st.st_size, st.st_mtime_ns]


def jdk_identity(jdk_home: str) -> Dict[str, object]:
    """What tells one JDK from another: its real path, its release file and the identity of
    its module image, so that an update in place counts as another JDK."""
    home = os.path.realpath(jdk_home)
    with open(os.path.join(home, "release"), "rb") as f:
        release = hashlib.sha256(f.read()).hexdigest()
    modules = os.path.join(home, "lib", "modules")
    return {"jdk": home, "release": release,
            "modules": file_identity(modules) if os.path.exists(modules) else None}


def cache_key(jdk_home: str, tools: Sequence[str], recipe: Sequence[str]) -> str:
    """The entry name for an image made from the JDK at jdk_home (see jdk_identity) by the
    given tool programs (jlink and whatever works on its output) following recipe, the
    tools' arguments and steps in order."""
    inputs = {
        "format": CACHE_FORMAT,
        **jdk_identity(jdk_home),
        "tools": [file_identity(t) for t in tools],
        "recipe": list(recipe),
    }
    text = json.dumps(inputs, sort_keys=True)
    return hashlib.sha256(text.encode("utf-8")).hexdigest()[:32]


class DamagedEntry(Exception):
    """A cache entry that does not hold what its manifest says."""


def write_manifest(image: str, path: str) -> None:
    """Records every directory, file and symbolic link below image."""
    entries: List[Dict[str, object]] = []
    for top, dirs, files in os.walk(image):
        dirs.sort()
        for name in sorted(dirs) + sorted(files):
            full = os.path.join(top, name)
            rel = os.path.relpath(full, image)
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                entries.append({"path": rel, "link": os.readlink(full)})
            elif stat.S_ISDIR(st.st_mode):
                entries.append({"path": rel, "dir": True, "mode": stat.S_IMODE(st.st_mode)})
            else:
                digest = hashlib.sha256()
                with open(full, "rb") as f:
                    for chunk in iter(lambda: f.read(CHUNK), b""):
                        digest.update(chunk)
                entries.append({"path": rel, "mode": stat.S_IMODE(st.st_mode),
                                "size": st.st_size, "mtime_ns": st.st_mtime_ns,
                                "sha256": digest.hexdigest()})
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"format": CACHE_FORMAT, "files": entries}, f, indent=0)
        f.flush()
        os.fsync(f.fileno())


def _read_manifest(path: str) -> List[Dict[str, object]]:
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        files = data["files"]
        if data["format"] != CACHE_FORMAT or not isinstance(files, list):
            raise ValueError("another format")
        return files
    except (OSError, ValueError, KeyError, TypeError) as e:
        raise DamagedEntry(f"unreadable manifest ({e})")


def _copy_checked(source: str, dest: str, size: int, sha256: str, buffer: bytearray) -> None:
    """Copies one file and checks that what was copied is what the manifest recorded."""
    digest = hashlib.sha256()
    copied = 0
    view = memoryview(buffer)
    try:
        src = open(source, "rb")
    except OSError as e:
        raise DamagedEntry(f"{source}: {e.strerror}")
    with src, open(dest, "wb") as out:
        while True:
            try:
                n = src.readinto(buffer)
            except OSError as e:
                raise DamagedEntry(f"{source}: {e.strerror}")
            if not n:
                break
            digest.update(view[:n])
            out.write(view[:n])
            copied += n
            if copied > size:
                break
    if copied != size or digest.hexdigest() != sha256:
        raise DamagedEntry(f"{source} is not the file that was cached")


def copy_out(entry: str, dest: str) -> None:
    """Copies the entry's image to dest (which must not exist), file by file as its manifest
    lists them; raises DamagedEntry when the entry does not match its manifest."""
    files = _read_manifest(os.path.join(entry, MANIFEST))
    image = os.path.join(entry, IMAGE)
    buffer = bytearray(CHUNK)
    os.makedirs(dest)
    dirs = []
    try:
        for item in files:
            rel = str(item["path"])
            if os.path.isabs(rel) or ".." in rel.split(os.sep):
                raise DamagedEntry(f"a path outside the image: {rel}")
            target = os.path.join(dest, rel)
            if "link" in item:
                os.symlink(str(item["link"]), target)
            elif item.get("dir"):
                os.mkdir(target)
                dirs.append((target, int(str(item["mode"]))))
            else:
                _copy_checked(os.path.join(image, rel), target, int(str(item["size"])),
                              str(item["sha256"]), buffer)
                os.chmod(target, int(str(item["mode"])))
                mtime = int(str(item["mtime_ns"]))
                os.utime(target, ns=(mtime, mtime))
    except (KeyError, ValueError) as e:
        raise DamagedEntry(f"unreadable manifest ({e})")
    # Directories last: a read-only one could not have been filled.
    for path, mode in reversed(dirs):
        os.chmod(path, mode)


def _discard(path: str, root: str) -> None:
    """Takes a directory out of the cache: renamed first, so that no half-removed entry is
    ever found under its name."""
    if not os.path.lexists(path):
        return
    doomed = tempfile.mkdtemp(prefix=".discard-", dir=root)
    os.rename(path, os.path.join(doomed, "entry"))
    shutil.rmtree(doomed, ignore_errors=True)


def _remove_tree(path: str) -> None:
    if os.path.lexists(path):
        shutil.rmtree(path, ignore_errors=True)


@contextmanager
def _locked(path: str, progress: Progress) -> Iterator[None]:
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
    try:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as e:
            if e.errno not in (errno.EWOULDBLOCK, errno.EACCES):
                raise
            progress("waiting for another assembly that makes the same runtime")
            fcntl.flock(fd, fcntl.LOCK_EX)
        yield
    finally:
        os.close(fd)  # which releases the lock


def cached_image(key: str, make: Callable[[str], None], dest: str, progress: Progress,
                 root: Optional[str] = None) -> None:
    """Puts the image of key at dest: copied from the cache, or made by make(path) (which
    creates path) into the cache first. Parallel callers with one key make it once."""
    root = root or cache_root()
    try:
        os.makedirs(root, exist_ok=True)
        lock = os.path.join(root, key + ".lock")
        os.close(os.open(lock, os.O_RDWR | os.O_CREAT, 0o644))
    except OSError as e:
        warn(f"cannot use the runtime cache {root} ({e.strerror}); linking without it")
        make(dest)
        return
    entry = os.path.join(root, key)
    with _locked(lock, progress):
        # Left by an assembly that was killed while it built this entry; we hold its lock.
        for stale in glob.glob(os.path.join(root, f".build-{key}-*")):
            _remove_tree(stale)
        if os.path.isdir(entry):
            progress(f"copying the runtime from the cache {entry}")
            try:
                copy_out(entry, dest)
                return
            except DamagedEntry as e:
                warn(f"the cached runtime {entry} is damaged ({e}); making it anew")
                _remove_tree(dest)
                _discard(entry, root)
        building = tempfile.mkdtemp(prefix=f".build-{key}-", dir=root)
        try:
            make(os.path.join(building, IMAGE))
            write_manifest(os.path.join(building, IMAGE), os.path.join(building, MANIFEST))
            os.rename(building, entry)
        except BaseException:
            _remove_tree(building)
            raise
        progress(f"copying the runtime from the cache {entry}")
        try:
            copy_out(entry, dest)
        except DamagedEntry as e:
            # Nothing else writes the entry while we hold its lock: the file system failed.
            _remove_tree(dest)
            _discard(entry, root)
            raise OSError(errno.EIO, f"the runtime just cached is unreadable ({e})", entry)
