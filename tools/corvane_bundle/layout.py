"""Names and files inside a bundle, and writing them."""

import os
import shutil
import stat
from typing import Dict, FrozenSet, Iterator, Optional, Tuple, Union

from corvane_bundle.collisions import fold_path
from corvane_bundle.errors import BundleError, warn

MODULE_DIR = "mods"
# The launcher reads Contents/app/<its own executable's name> + this.
CFG_SUFFIX = ".cfg"
CDS_ARCHIVE = "app-cds.jsa"
# Written by the training run, read by the dump of the runtime's own archive, then removed.
CDS_CLASS_LIST = ".app-cds-classes.txt"
AOT_CACHE = "app.aot"
# The JVM writes its recorded configuration next to the cache and removes it when the cache
# is made.
AOT_CONFIGURATION = AOT_CACHE + ".config"


class Layout:
    """Tracks what goes where in Contents/app so that two inputs never land on one name."""

    def __init__(self, name: str) -> None:
        self.taken: Dict[str, str] = {}
        # Folded taken path -> the path; folded directory above a taken path -> the first
        # such path: each look-up costs the depth of a name, not the number taken, as a
        # directory merged in beside a jar may claim thousands.
        self._keys: Dict[str, str] = {}
        self._above: Dict[str, str] = {}
        for rel, what in ((name + CFG_SUFFIX, "the launcher configuration"),
                          (".package", "the package file"),
                          (MODULE_DIR, "the module path"),
                          (CDS_ARCHIVE, "the class-data archive"),
                          (CDS_CLASS_LIST, "the class list of the training run"),
                          (AOT_CACHE, "the ahead-of-time cache"),
                          (AOT_CONFIGURATION, "the configuration of the training run")):
            self._take(rel, what)

    def _take(self, rel: str, what: str) -> None:
        self.taken[rel] = what
        parts = fold_path(rel).split("/")
        self._keys["/".join(parts)] = rel
        for n in range(1, len(parts)):
            self._above.setdefault("/".join(parts[:n]), rel)

    def _holder(self, rel: str) -> Optional[str]:
        parts = fold_path(rel).split("/")
        for n in range(1, len(parts) + 1):
            taken = self._keys.get("/".join(parts[:n]))
            if taken is not None:
                return taken
        return None

    def _occupant(self, rel: str) -> Optional[Tuple[str, str]]:
        """The taken path and what took it that occupies rel, the directory it lies in, or a
        path inside it, as a Mac's disk compares names (see collisions.fold). Taken paths
        never overlap (claim refuses that), so at most one can hold rel."""
        taken = self._holder(rel)
        if taken is None:
            taken = self._above.get(fold_path(rel))
        return (taken, self.taken[taken]) if taken is not None else None

    def used_by(self, rel: str) -> Optional[str]:
        occupant = self._occupant(rel)
        return occupant[1] if occupant is not None else None

    def holds(self, rel: str) -> bool:
        """Whether rel, or a directory it lies in, is taken (not only paths below it)."""
        return self._holder(rel) is not None

    def claim(self, rel: str, what: str) -> None:
        occupant = self._occupant(rel)
        if occupant is not None:
            taken, used_by = occupant
            taken_part = os.sep.join(taken.split(os.sep)[:rel.count(os.sep) + 1])
            wanted_part = os.sep.join(rel.split(os.sep)[:taken.count(os.sep) + 1])
            if taken_part != wanted_part:
                raise BundleError(f"{what} would be copied to Contents/app/{rel}, whose name "
                                  f"differs only in case from Contents/app/{taken_part} "
                                  f"({used_by}), "
                                  "and a Mac's disk (case-insensitive by default) keeps only "
                                  "one of them; rename one")
            raise BundleError(f"{what} would be copied to Contents/app/{rel}, which is already "
                              f"used by {used_by}")
        self._take(rel, what)

    def free_place(self, rel: str) -> str:
        """rel, or the first of name-2.ext, name-3.ext, ... beside it that is free."""
        stem, ext = os.path.splitext(rel)
        n = 1
        while self.used_by(rel) is not None:
            n += 1
            rel = f"{stem}-{n}{ext}"
        return rel


def check_copyable(what: str, path: str) -> None:
    """Only regular files and directories go into a bundle: reading a device, a FIFO or a
    socket may never end (/dev/zero fills the disk)."""
    mode = os.stat(path).st_mode
    if not (stat.S_ISREG(mode) or stat.S_ISDIR(mode)):
        kind = ("a character device" if stat.S_ISCHR(mode) else
                "a block device" if stat.S_ISBLK(mode) else
                "a FIFO" if stat.S_ISFIFO(mode) else
                "a socket" if stat.S_ISSOCK(mode) else "not a regular file")
        raise BundleError(f"{what} is {kind}, not a regular file or directory: {path}")


def skip_dangling(what: str, link: str) -> None:
    """Says that a link to nothing inside an input is left out: java reads such a directory
    all the same, so a bundle of it must not fail for want of the link's target."""
    warn(f"{what}: skipping the dangling link {link} -> {os.readlink(link)}")


def _dangling(path: str, ancestors: FrozenSet[Tuple[int, int]]) -> Iterator[str]:
    if not os.path.exists(path):
        if os.path.islink(path):
            yield path
        return
    st = os.stat(path)
    key = (st.st_dev, st.st_ino)
    if stat.S_ISDIR(st.st_mode) and key not in ancestors:  # a loop is the copy's to report
        for child in sorted(os.listdir(path)):
            yield from _dangling(os.path.join(path, child), ancestors | {key})


def warn_dangling(what: str, path: str) -> None:
    """Names every link to nothing at or below path, following links as copy_entry does;
    the copy leaves them out."""
    for link in _dangling(path, frozenset()):
        skip_dangling(what, link)


def _copy(source: str, dest: str, image: Optional[Tuple[str, str]],
          ancestors: FrozenSet[Tuple[int, int]]) -> None:
    if os.path.islink(source) and not os.path.exists(source):
        if image is not None:
            skip_dangling(f"--runtime {image[0]}", source)
        return  # the application's were named when the plan was made
    if image is not None and os.path.islink(source):
        root, dest_root = image
        real = os.path.realpath(source)
        if real == root or real.startswith(root + os.sep):
            inside = os.path.join(dest_root, os.path.relpath(real, root))
            os.symlink(os.path.relpath(inside, os.path.dirname(dest)), dest)
            return
        # A link out of the image: its target is copied, or the copy would depend on the
        # machine it was made on.
    check_copyable("a file to copy", source)
    st = os.stat(source)
    if stat.S_ISDIR(st.st_mode):
        key = (st.st_dev, st.st_ino)
        if key in ancestors:
            raise BundleError(f"{source} leads back to a directory that contains it (a "
                              "symbolic link loop)")
        os.mkdir(dest)
        for child in sorted(os.listdir(source)):
            _copy(os.path.join(source, child), os.path.join(dest, child), image,
                  ancestors | {key})
        shutil.copystat(source, dest)
    else:
        shutil.copy2(source, dest)


def copy_entry(source: str, dest: str) -> None:
    """Copies a file or a directory tree, following symbolic links and leaving out those that
    lead nowhere (see warn_dangling)."""
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    _copy(source, dest, None, frozenset())


def copy_image(source: str, dest: str) -> None:
    """Copies a runtime image: links within it stay links (relative ones, so that the copy can
    move); links that leave it are replaced by what they point to."""
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    root = os.path.realpath(source)
    _copy(root, dest, (root, dest), frozenset())


def write_file(path: str, data: Union[str, bytes], mode: int = 0o644) -> None:
    # File names that are not UTF-8 come from the command line as surrogates; written back as
    # the bytes they were, they name the same files.
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8", "surrogateescape"))
    os.chmod(path, mode)


def remove(path: str) -> None:
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path, ignore_errors=True)
    elif os.path.lexists(path):
        os.unlink(path)


def normal_mode(mode: int) -> int:
    """The permissions of a file or directory in a bundle, whatever the umask and the inputs'
    own were: any user may read it, and run it (or enter it) when it is a directory or anyone
    could run it; only its owner may change it. The same inputs so give the same bundle and
    the same archive, and an installed bundle opens for every user. No set-id or sticky bits."""
    return 0o755 if stat.S_ISDIR(mode) or mode & 0o111 else 0o644


def normalize_modes(root: str) -> None:
    """Gives root and everything below it its normal_mode; symbolic links are left alone."""
    def normalize(path: str) -> None:
        st = os.lstat(path)
        if not stat.S_ISLNK(st.st_mode) and stat.S_IMODE(st.st_mode) != normal_mode(st.st_mode):
            os.chmod(path, normal_mode(st.st_mode))

    normalize(root)
    # Each directory before walk lists it, so that one its owner could not read is read.
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            normalize(os.path.join(top, name))
