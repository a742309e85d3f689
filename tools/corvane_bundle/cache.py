"""Linked runtime images kept between assemblies, in the user's cache directory.

Linking a runtime takes most of an assembly, and the same JDK linked with the same modules and
options always gives the same image. An entry is one such image with a manifest of its files
(size, mode, modification time and SHA-256 of each):

  <cache>/<key>/image/          the image, never changed once published
  <cache>/<key>/manifest.json   written before the entry is published
  <cache>/<key>.lock            held while the entry is looked at, built or copied out

The runtime is linked straight into the bundle and then copied into a hidden directory of the
cache, renamed into place once whole, so that an entry that exists is complete, and a cache that
cannot be written (a full disk, a quota, a read-only file system, no permission) costs the
bundle nothing but a warning. A later assembly copies the entry out file by file as its
manifest lists them, reading each file once and hashing what it wrote; a file that is missing,
of another size or of another digest makes the whole entry damaged: it is taken away and built
anew, and the partial copy is removed. Bundles get copies, never links: an application that
changes its runtime must not change the cache.
Modes are stored and copied out as a bundle has them (0755 directories and executables, 0644
files), never as the umask of the assembly that linked the runtime had them, also from entries
stored before.

Whose cache. What the cache holds goes into bundles, so it is used only where no other user can
change it:

- the directories the tool keeps (corvane-bundle/ and everything below it) must be directories
  of the effective user, not symbolic links, and not writable by group or others; missing ones
  are made with mode 0700;
- every directory above them, up to the root, must belong to the user or to root and must not
  be writable by group or others, unless it belongs to root and has the sticky bit, as /tmp
  does (no one there removes or renames another's entries); a symbolic link on the way must
  belong to the user or root, and the directories it leads to obey the same rule.

Otherwise the runtime is linked without the cache after one warning naming the directory and
why, and nothing of the cache is read. The directories are looked at from the root down, each
only after its parent was found changeable by the user and root alone, so what was looked at
cannot be swapped by anyone else afterwards. Access control lists are not read.

What an entry may hold. An entry is damaged (warned about, removed and built anew) when it is
not a plain directory; when its manifest or image is a symbolic link; when a path the manifest
lists is not relative and in normal form, is listed twice, or does not lie in a directory
listed before it (so none passes through a listed link); when a listed directory or file is in
the cache a symbolic link or something else than listed; when a listed link leads out of the
image; or when a file differs from its manifest. Every file is opened without following a link
and every file written is created anew, so copying writes nothing outside the bundle.

Size. After an entry is added, the least recently used others are removed until all entries
together take at most $CORVANE_BUNDLE_CACHE_SIZE (bytes, or a number with K, M or G for KiB,
MiB, GiB; 2G, some twenty runtimes, when unset; 0 keeps only the newest). An entry's last use is
the modification time of its directory, set whenever it is copied out.
"""

import errno
import fcntl
import glob
import hashlib
import json
import os
import re
import shutil
import stat
import tempfile
import time
from contextlib import contextmanager
from typing import Callable, Dict, Iterator, List, Optional, Sequence, Set, Tuple

from corvane_bundle.errors import BundleError, Progress, warn
from corvane_bundle.layout import normal_mode

# Part of every key: a change to what an entry holds or how it is checked makes old entries
# unreachable instead of misread.
CACHE_FORMAT = 1
TOOL_DIR = "corvane-bundle"
RUNTIMES = "runtimes"
MANIFEST = "manifest.json"
IMAGE = "image"
LOCK_SUFFIX = ".lock"
CHUNK = 1 << 20
SIZE_VARIABLE = "CORVANE_BUNDLE_CACHE_SIZE"
DEFAULT_BOUND = 2 << 30
SIZE_UNITS = "KMG"
SIZE_TEXT = re.compile(rf"^(\d+)([{SIZE_UNITS}]?)$", re.IGNORECASE)
# More digits than any size in bytes has (2**64 has 20); Python refuses to read numbers of
# thousands of digits, and none of them is meant.
SIZE_DIGITS = 20
# Opening a file never follows a link at its last name, and never shares the descriptor with
# the programs the assembler starts; a file written is always a new one.
READ_FLAGS = os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC
CREATE_FLAGS = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
WRITABLE_BY_OTHERS = stat.S_IWGRP | stat.S_IWOTH


def cache_base() -> str:
    """$XDG_CACHE_HOME/corvane-bundle, or ~/.cache/corvane-bundle when the variable is unset or
    not an absolute path (the XDG rules say to ignore a relative one): every cache of the tool
    lies below it."""
    base = os.environ.get("XDG_CACHE_HOME", "")
    if not os.path.isabs(base):
        base = os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, TOOL_DIR)


def cache_root() -> str:
    """The cache of linked runtimes, cache_base()/runtimes."""
    return os.path.join(cache_base(), RUNTIMES)


def size_bound() -> int:
    """The most that the runtimes in the cache may take together, in bytes, from
    $CORVANE_BUNDLE_CACHE_SIZE."""
    text = os.environ.get(SIZE_VARIABLE, "").strip()
    if not text:
        return DEFAULT_BOUND
    match = SIZE_TEXT.match(text)
    if not match:
        raise BundleError(f"invalid {SIZE_VARIABLE} {text!r} (expected a number of bytes, "
                          "or of KiB, MiB or GiB such as 500M or 2G)")
    digits = match[1].lstrip("0") or "0"
    if len(digits) > SIZE_DIGITS:
        raise BundleError(f"invalid {SIZE_VARIABLE}: a number of {len(digits)} digits, larger "
                          "than any disk")
    unit = match[2].upper()
    return int(digits) << (10 * (SIZE_UNITS.index(unit) + 1) if unit else 0)


def human_size(size: int) -> str:
    if size < 1024:
        return f"{size} B"
    value = size / 1024
    for unit in ("KiB", "MiB"):
        if value < 1024:
            return f"{value:.1f} {unit}"
        value /= 1024
    return f"{value:.1f} GiB"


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


class UntrustedCache(Exception):
    """A cache directory that another user could change; the text names it and says why."""


def _writers(mode: int) -> str:
    if mode & WRITABLE_BY_OTHERS == WRITABLE_BY_OTHERS:
        return "its group and others"
    return "its group" if mode & stat.S_IWGRP else "others"


def _above_problem(path: str, st: os.stat_result) -> Optional[str]:
    """Why a directory above the tool's own may be changed by another user, if it may."""
    if st.st_uid not in (os.geteuid(), 0):
        return f"{path} is owned by uid {st.st_uid}"
    if stat.S_ISLNK(st.st_mode):
        return None  # its own mode means nothing; where it leads is looked at as well
    if st.st_mode & WRITABLE_BY_OTHERS and not (st.st_uid == 0 and st.st_mode & stat.S_ISVTX):
        return f"{path} is writable by {_writers(st.st_mode)}"
    return None


def _own_problem(path: str, st: os.stat_result) -> Optional[str]:
    """Why a directory the tool keeps may be changed by another user, if it may."""
    if stat.S_ISLNK(st.st_mode):
        return f"{path} is a symbolic link"
    if not stat.S_ISDIR(st.st_mode):
        raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), path)
    if st.st_uid != os.geteuid():
        return f"{path} is owned by uid {st.st_uid}"
    if st.st_mode & WRITABLE_BY_OTHERS:
        return f"{path} is writable by {_writers(st.st_mode)}"
    return None


def _chain(path: str) -> List[str]:
    """"/a/b" -> ["/", "/a", "/a/b"]."""
    chain = [path]
    while os.path.dirname(chain[-1]) != chain[-1]:
        chain.append(os.path.dirname(chain[-1]))
    return chain[::-1]


def _walk(paths: Sequence[str], problem: Callable[[str, os.stat_result], Optional[str]],
          create: bool) -> None:
    for path in paths:
        try:
            st = os.lstat(path)
        except FileNotFoundError:
            if not create:
                return
            os.mkdir(path, 0o700)
            st = os.lstat(path)
        reason = problem(path, st)
        if reason is not None:
            raise UntrustedCache(reason)


def check_above(top: str, create: bool = True) -> None:
    """Checks every directory above top, the topmost directory the tool keeps, by the module's
    rule for them, making missing ones (mode 0700) when create; raises UntrustedCache."""
    parent = os.path.dirname(os.path.abspath(top))
    _walk(_chain(parent), _above_problem, create)
    real = os.path.realpath(parent)
    if real != parent:
        _walk(_chain(real), _above_problem, create)


def prepare(directory: str, top: str) -> None:
    """Makes the cache directory (mode 0700, as every missing one above it) and checks that
    only the user can change it: the directories from top, the topmost one the tool keeps, down
    to directory must be the user's own, and those above top the user's or root's and writable
    by no one else (see the module documentation). Raises UntrustedCache, or OSError when a
    directory cannot be made."""
    top = os.path.abspath(top)
    directory = os.path.abspath(directory)
    check_above(top)
    below = os.path.relpath(directory, top)
    own = [top] if below == "." else [top] + [
        os.path.join(top, *below.split(os.sep)[:i + 1]) for i in range(below.count(os.sep) + 1)]
    _walk(own, _own_problem, True)


class DamagedEntry(Exception):
    """A cache entry that does not hold what its manifest says, or holds what no image may."""


def _open_source(path: str) -> int:
    """A descriptor of the plain file at path, which must not be a link; DamagedEntry else."""
    try:
        fd = os.open(path, READ_FLAGS)
    except OSError as e:
        if e.errno == errno.ELOOP:
            raise DamagedEntry(f"{path} is a symbolic link")
        raise DamagedEntry(f"{path}: {e.strerror}")
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise DamagedEntry(f"{path} is not a plain file")
    return fd


def _copy_file(source: int, dest: str, mode: int, mtime_ns: int, buffer: bytearray,
               limit: Optional[int] = None) -> Tuple[int, str]:
    """Copies what the descriptor source reads (at most limit bytes and one more) to the new
    file dest, with mode and modification time; returns the bytes copied and their SHA-256.
    A failure to read raises DamagedEntry, one to write OSError."""
    digest = hashlib.sha256()
    copied = 0
    view = memoryview(buffer)
    out = os.open(dest, CREATE_FLAGS, 0o600)
    try:
        while True:
            try:
                n = os.readv(source, [buffer])
            except OSError as e:
                raise DamagedEntry(f"{dest}: cannot read its source ({e.strerror})")
            if not n:
                break
            digest.update(view[:n])
            written = 0
            while written < n:
                written += os.write(out, view[written:n])
            copied += n
            if limit is not None and copied > limit:
                break
        os.fchmod(out, mode)
        os.utime(out, ns=(mtime_ns, mtime_ns))
    finally:
        os.close(out)
    return copied, digest.hexdigest()


def _fill(image: str, store: str) -> List[Dict[str, object]]:
    """Copies the image, a runtime just linked, to the new directory store; returns the
    manifest's list of its directories, files and links, parents before what they hold."""
    entries: List[Dict[str, object]] = []
    dirs: List[Tuple[str, int]] = []
    buffer = bytearray(CHUNK)
    os.mkdir(store, 0o700)
    for top, subdirs, files in os.walk(image):
        subdirs.sort()
        for name in sorted(subdirs) + sorted(files):
            full = os.path.join(top, name)
            rel = os.path.relpath(full, image)
            target = os.path.join(store, rel)
            st = os.lstat(full)
            # Kept without the umask of the assembly that linked it (see _permissions).
            mode = normal_mode(st.st_mode)
            if stat.S_ISLNK(st.st_mode):
                link = os.readlink(full)
                os.symlink(link, target)
                entries.append({"path": rel, "link": link})
            elif stat.S_ISDIR(st.st_mode):
                os.mkdir(target, 0o700)
                dirs.append((target, mode))
                entries.append({"path": rel, "dir": True, "mode": mode})
            elif stat.S_ISREG(st.st_mode):
                source = os.open(full, READ_FLAGS)
                try:
                    size, sha256 = _copy_file(source, target, mode, st.st_mtime_ns, buffer)
                finally:
                    os.close(source)
                entries.append({"path": rel, "mode": mode, "size": size,
                                "mtime_ns": st.st_mtime_ns, "sha256": sha256})
            else:
                raise OSError(errno.EINVAL, "not a file, directory or link", full)
    # Directories last: a read-only one could not have been filled.
    for path, mode in reversed(dirs):
        os.chmod(path, mode)
    return entries


def _write_manifest(entries: List[Dict[str, object]], path: str) -> None:
    fd = os.open(path, CREATE_FLAGS, 0o600)
    with open(fd, "w", encoding="utf-8") as f:
        json.dump({"format": CACHE_FORMAT, "files": entries}, f, indent=0)
        f.flush()
        os.fsync(f.fileno())


def _read_manifest(path: str) -> List[Dict[str, object]]:
    fd = _open_source(path)
    try:
        with open(fd, encoding="utf-8") as f:
            data = json.load(f)
        files = data["files"]
        if data["format"] != CACHE_FORMAT or not isinstance(files, list):
            raise ValueError("another format")
        return files
    except (OSError, ValueError, KeyError, TypeError) as e:
        raise DamagedEntry(f"unreadable manifest ({e})")


def _plain_directory(path: str, what: str = "") -> None:
    """Raises DamagedEntry unless path is a directory (a link to one is not)."""
    try:
        st = os.lstat(path)
    except OSError as e:
        raise DamagedEntry(f"{path}: {e.strerror}")
    if stat.S_ISLNK(st.st_mode):
        raise DamagedEntry(f"{what or path} is a symbolic link")
    if not stat.S_ISDIR(st.st_mode):
        raise DamagedEntry(f"{what or path} is not a directory")


def _listed_path(item: Dict[str, object], dirs: Set[str], links: Set[str],
                 seen: Set[str]) -> str:
    """The item's path, once it is known to name a new place inside the image that no link
    leads to."""
    rel = item["path"]
    if not isinstance(rel, str) or not rel:
        raise DamagedEntry(f"unreadable manifest (a path {rel!r})")
    if os.path.isabs(rel) or rel.split(os.sep)[0] == "..":
        raise DamagedEntry(f"a path outside the image: {rel}")
    if os.path.normpath(rel) != rel or rel == ".":
        raise DamagedEntry(f"a path not in normal form: {rel}")
    if rel in seen:
        raise DamagedEntry(f"a path listed twice: {rel}")
    parent = os.path.dirname(rel)
    if parent in links:
        raise DamagedEntry(f"{rel} passes through the link {parent}")
    if parent and parent not in dirs:
        raise DamagedEntry(f"{rel} lies in {parent}, which is not listed before it")
    seen.add(rel)
    return rel


def _permissions(item: Dict[str, object]) -> int:
    # The normal modes of a bundle whatever the manifest lists: no set-id or sticky bits, and
    # none of the umask under which an entry was stored before modes were normalised there.
    kind = stat.S_IFDIR if item.get("dir") else stat.S_IFREG
    return normal_mode(kind | int(str(item["mode"])))


def copy_out(entry: str, dest: str) -> None:
    """Copies the entry's image to dest (which must not exist), file by file as its manifest
    lists them; raises DamagedEntry when the entry does not match its manifest or holds what no
    image may (see the module documentation)."""
    _plain_directory(entry, "it")
    files = _read_manifest(os.path.join(entry, MANIFEST))
    image = os.path.join(entry, IMAGE)
    _plain_directory(image)
    buffer = bytearray(CHUNK)
    os.makedirs(dest)
    made: List[Tuple[str, int]] = []
    dirs: Set[str] = set()
    links: Set[str] = set()
    seen: Set[str] = set()
    try:
        for item in files:
            rel = _listed_path(item, dirs, links, seen)
            source = os.path.join(image, rel)
            target = os.path.join(dest, rel)
            if "link" in item:
                link = str(item["link"])
                reached = os.path.normpath(os.path.join(os.path.dirname(rel), link))
                if os.path.isabs(link) or reached.split(os.sep)[0] == "..":
                    raise DamagedEntry(f"the link {rel} leads out of the image to {link}")
                os.symlink(link, target)
                links.add(rel)
            elif item.get("dir"):
                _plain_directory(source)
                os.mkdir(target, 0o700)
                made.append((target, _permissions(item)))
                dirs.add(rel)
            else:
                size = int(str(item["size"]))
                fd = _open_source(source)
                try:
                    copied, sha256 = _copy_file(fd, target, _permissions(item),
                                                int(str(item["mtime_ns"])), buffer, limit=size)
                finally:
                    os.close(fd)
                if copied != size or sha256 != item["sha256"]:
                    raise DamagedEntry(f"{source} is not the file that was cached")
    except (KeyError, ValueError, TypeError, AttributeError) as e:
        raise DamagedEntry(f"unreadable manifest ({e})")
    # Directories last: a read-only one could not have been filled.
    for path, mode in reversed(made):
        os.chmod(path, mode)


def _discard(path: str, root: str) -> None:
    """Takes an entry out of the cache: renamed first, so that no half-removed entry is ever
    found under its name. A link is removed, never followed."""
    if not os.path.lexists(path):
        return
    doomed = tempfile.mkdtemp(prefix=".discard-", dir=root)
    os.rename(path, os.path.join(doomed, "entry"))
    shutil.rmtree(doomed, ignore_errors=True)


def _remove_tree(path: str) -> None:
    if os.path.islink(path) or os.path.isfile(path):
        os.unlink(path)
    elif os.path.lexists(path):
        shutil.rmtree(path, ignore_errors=True)


def _open_lock(path: str) -> int:
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise OSError(errno.EEXIST, "not a plain file", path)
    return fd


@contextmanager
def _locked(fd: int, progress: Progress) -> Iterator[None]:
    try:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as e:
            if e.errno not in (errno.EWOULDBLOCK, errno.EACCES):
                raise
            with progress.step("waiting for another assembly that makes the same runtime"):
                fcntl.flock(fd, fcntl.LOCK_EX)
        yield
    finally:
        os.close(fd)  # which releases the lock


def _tree_size(path: str) -> int:
    """The bytes of the files and links at and below path, links not followed."""
    st = os.lstat(path)
    if not stat.S_ISDIR(st.st_mode):
        return st.st_size
    total = 0
    for top, subdirs, files in os.walk(path):
        for name in subdirs + files:
            st = os.lstat(os.path.join(top, name))
            total += 0 if stat.S_ISDIR(st.st_mode) else st.st_size
    return total


def _entries(root: str) -> List[Tuple[str, int, float]]:
    """Each entry's name, size and last use, least recently used first."""
    found = []
    for name in os.listdir(root):
        if name.startswith(".") or name.endswith(LOCK_SUFFIX):
            continue
        path = os.path.join(root, name)
        found.append((name, _tree_size(path), os.lstat(path).st_mtime))
    return sorted(found, key=lambda e: (e[2], e[0]))


def _evict(root: str, bound: int, progress: Progress) -> None:
    """Removes the least recently used entries until all take at most bound. An entry whose
    lock is held stays: the one this assembly just made, and those others use."""
    entries = _entries(root)
    total = sum(size for _, size, _ in entries)
    for name, size, _ in entries:
        if total <= bound:
            break
        fd = _open_lock(os.path.join(root, name + LOCK_SUFFIX))
        try:
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError as e:
                if e.errno in (errno.EWOULDBLOCK, errno.EACCES):
                    continue
                raise
            _discard(os.path.join(root, name), root)
        finally:
            os.close(fd)
        total -= size
        progress(f"removed the least recently used runtime {name} ({human_size(size)}) from "
                 "the cache")


def _mark_used(entry: str) -> None:
    try:
        os.utime(entry)
    except OSError:
        pass  # the entry is then merely taken for older than it is


def _store(key: str, dest: str, root: str, bound: int, progress: Progress) -> None:
    """Keeps a copy of the image just made at dest as the entry key, unless the cache cannot
    be written, which is warned about and costs the bundle nothing."""
    building = ""
    try:
        building = tempfile.mkdtemp(prefix=f".build-{key}-", dir=root)
        entries = _fill(dest, os.path.join(building, IMAGE))
        _write_manifest(entries, os.path.join(building, MANIFEST))
        os.rename(building, os.path.join(root, key))
        building = ""
        _mark_used(os.path.join(root, key))
        _evict(root, bound, progress)
    except (OSError, DamagedEntry) as e:
        reason = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
        warn(f"cannot keep the runtime in the cache {root} ({reason}); the bundle has it all "
             "the same")
    finally:
        if building:
            _remove_tree(building)


def cached_image(key: str, make: Callable[[str], None], dest: str, progress: Progress,
                 root: Optional[str] = None, top: Optional[str] = None,
                 bound: int = DEFAULT_BOUND) -> None:
    """Puts the image of key at dest: copied from the cache, or made by make(dest) (which
    creates dest) and then copied into the cache. Parallel callers with one key make it once.
    root is the cache (cache_root() by default) and top the topmost directory the tool keeps
    above or at it (cache_base() by default, else root); the cache is used only when its
    directories are the user's own. Entries beyond bound bytes are removed, least recently
    used first."""
    if root is None:
        root, top = cache_root(), cache_base()
    try:
        prepare(root, top or root)
        lock = _open_lock(os.path.join(root, key + LOCK_SUFFIX))
    except UntrustedCache as e:
        warn(f"the runtime cache {root} is not used, as another user could change what it "
             f"holds ({e}); linking without it")
        make(dest)
        return
    except OSError as e:
        warn(f"cannot use the runtime cache {root} ({e.strerror}); linking without it")
        make(dest)
        return
    entry = os.path.join(root, key)
    with _locked(lock, progress):
        # Left by an assembly that was killed while it built this entry; we hold its lock.
        for stale in glob.glob(os.path.join(root, f".build-{key}-*")):
            _remove_tree(stale)
        if os.path.lexists(entry):
            try:
                with progress.step(f"copying the runtime from the cache {entry}"):
                    copy_out(entry, dest)
                _mark_used(entry)
                return
            except DamagedEntry as e:
                warn(f"the cached runtime {entry} is damaged ({e}); making it anew")
                _remove_tree(dest)
                _discard(entry, root)
        make(dest)
        _store(key, dest, root, bound, progress)


def _dir_fd_size(fd: int) -> int:
    """The bytes of the files and links below the directory fd, links not followed."""
    total = 0
    for _, subdirs, files, top_fd in os.fwalk(".", dir_fd=fd):
        for name in subdirs + files:
            st = os.stat(name, dir_fd=top_fd, follow_symlinks=False)
            total += 0 if stat.S_ISDIR(st.st_mode) else st.st_size
    return total


def _open_base(base: str) -> Optional[int]:
    """A descriptor of the cache's directory, None when it does not exist."""
    try:
        return os.open(base, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except FileNotFoundError:
        return None
    except OSError as e:
        if e.errno in (errno.ELOOP, errno.ENOTDIR):
            raise BundleError(f"the cache {base} is not a directory but "
                              f"{'a symbolic link' if os.path.islink(base) else 'a file'}; "
                              "remove it yourself")
        raise


def cache_info() -> List[str]:
    """Where the caches are, whether assemblies use them, each runtime with its size and last
    use, and the size of all."""
    base = cache_base()
    root = cache_root()
    lines = [f"cache: {base}"]
    try:
        check_above(base, create=False)
        _walk([base, root], _own_problem, False)
        lines.append("trusted: yes")
    except UntrustedCache as e:
        lines.append(f"trusted: no, assemblies link without it ({e})")
    except FileExistsError as e:
        lines.append(f"trusted: no, assemblies link without it ({e.filename} is not a "
                     "directory)")
    try:
        fd = _open_base(base)
    except BundleError:
        fd = None  # a link or a file, which the line above names; nothing of it is counted
    total = 0
    others: List[str] = []
    if fd is not None:
        try:
            total = _dir_fd_size(fd)
            for name in sorted(os.listdir(fd)):
                if name != RUNTIMES and stat.S_ISDIR(
                        os.stat(name, dir_fd=fd, follow_symlinks=False).st_mode):
                    sub = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=fd)
                    try:
                        others.append(f"{name}/: {human_size(_dir_fd_size(sub))}")
                    finally:
                        os.close(sub)
        finally:
            os.close(fd)
    entries = (_entries(root) if fd is not None and os.path.isdir(root)
               and not os.path.islink(root) else [])
    lines.append(f"runtimes: {len(entries)}, together at most {human_size(size_bound())} "
                 f"(${SIZE_VARIABLE}), the least recently used removed first")
    for name, size, used in reversed(entries):
        when = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(used))
        lines.append(f"  {name}  {human_size(size)}  last used {when} UTC")
    lines += others
    lines.append(f"total: {human_size(total)}")
    return lines


def cache_clean() -> List[str]:
    """Empties the cache's directory, every cache of the tool in it; the line that says what
    was freed. Links in it are removed, never followed; a cache whose directories above it
    another user could change is refused, for they could lead the removal elsewhere."""
    base = cache_base()
    try:
        check_above(base, create=False)
    except UntrustedCache as e:
        raise BundleError(f"the cache {base} is not emptied, as another user could change "
                          f"what it names ({e})")
    fd = _open_base(base)
    if fd is None:
        return [f"the cache {base} is empty; nothing freed"]
    try:
        freed = _dir_fd_size(fd)
        # Deepest first, each name relative to its directory's descriptor: a link is removed
        # as a name and never entered.
        for _, subdirs, files, top_fd in os.fwalk(".", topdown=False, dir_fd=fd):
            for name in files:
                os.unlink(name, dir_fd=top_fd)
            for name in subdirs:
                if stat.S_ISDIR(os.stat(name, dir_fd=top_fd, follow_symlinks=False).st_mode):
                    os.rmdir(name, dir_fd=top_fd)
                else:
                    os.unlink(name, dir_fd=top_fd)
    finally:
        os.close(fd)
    return [f"emptied the cache {base}: {human_size(freed)} freed"]
