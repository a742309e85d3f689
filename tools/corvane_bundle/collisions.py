"""Names that a Mac's disk takes for one: APFS and HFS+, as macOS formats them by default,
keep the case and the Unicode form of a name but ignore both when looking it up, so a bundle
made here with both Data.txt and data.txt would lose one of them when copied to a Mac."""

import os
import stat
import unicodedata
from typing import Dict, FrozenSet, Iterable, Iterator, Tuple

from corvane_bundle.errors import BundleError


def fold(name: str) -> str:
    """The key under which a Mac's default disk looks a name up: composed and decomposed
    forms, and upper and lower case, are one."""
    return unicodedata.normalize("NFD", unicodedata.normalize("NFD", name).casefold())


def fold_path(rel: str) -> str:
    return "/".join(fold(part) for part in rel.split(os.sep))


def _inside(source: str, rel: str, ancestors: FrozenSet[Tuple[int, int]]) -> Iterator[str]:
    """rel and, for a directory, every path below it as the copy will have it (symbolic links
    followed, as copying follows them; a link loop is reported by the copy itself)."""
    yield rel
    try:
        st = os.stat(source)
    except OSError:
        return  # a dangling link, which the copy leaves out
    if not stat.S_ISDIR(st.st_mode) or (st.st_dev, st.st_ino) in ancestors:
        return
    for child in sorted(os.listdir(source)):
        yield from _inside(os.path.join(source, child), os.path.join(rel, child),
                           ancestors | {(st.st_dev, st.st_ino)})


def check_case_collisions(where: str, placed: Iterable[Tuple[str, str]],
                          made: Iterable[str] = ()) -> None:
    """Refuses two paths below `where` that differ only in case or Unicode form.

    placed: (source, path relative to `where`) of each copied file or directory, whose
    contents are looked at too; made: paths the assembler writes itself."""
    seen: Dict[str, str] = {}

    def add(rel: str) -> None:
        parts = rel.split(os.sep)
        # The directories a path passes through count too: lib/a.jar and Lib/ collide.
        for n in range(1, len(parts) + 1):
            path = os.sep.join(parts[:n])
            other = seen.setdefault(fold_path(path), path)
            if other != path:
                raise BundleError(f"{where}/{other} and {where}/{path} differ only in case, "
                                  "and a Mac's disk (case-insensitive by default) keeps only "
                                  "one of them; rename one")

    for rel in made:
        add(rel)
    for source, rel in placed:
        for path in _inside(source, rel, frozenset()):
            add(path)
