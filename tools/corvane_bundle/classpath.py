"""The application's code in Contents/app: the class path entries and the main jar, each copied
once however many launchers name it, and the jars and directories that their manifests'
Class-Path entries reach, placed so that java finds them from the copies as it did from the
originals."""

import os
import re
import urllib.parse
import zipfile
from typing import Dict, List, Optional, Sequence, Tuple, Union

from corvane_bundle.checks import check_cfg_path, existing_dir
from corvane_bundle.contents import Contents
from corvane_bundle.errors import BundleError, warn
from corvane_bundle.layout import check_copyable, warn_dangling
from corvane_bundle.manifest import (ClassPathEntry, check_jar, class_path_entries, is_signed,
                                     read_manifest)


class CodeContents(Contents):
    """Contents that place code: what java loads classes from."""

    def _add_code(self, source: str, rel: str, what: str, on_class_path: bool) -> None:
        self.add(source, rel, what)
        self.placed[os.path.realpath(source)] = rel
        self.scan_targets.append(source)
        if on_class_path:
            self.classpath.append(rel)
        if os.path.isfile(source):
            self.follow_class_path(source, rel, on_class_path)

    def _place_of(self, source: str, on_class_path: bool) -> Optional[str]:
        """Where a jar or class directory is copied already, if it is; a file that came with
        a merged directory becomes code here, its own Class-Path followed."""
        real = os.path.realpath(source)
        place = self.placed.get(real)
        if place is None and real in self.merged_content:
            place = self.placed[real] = self.merged_content.pop(real)
            self.scan_targets.append(source)
            if on_class_path:
                self.classpath.append(place)
            if os.path.isfile(source):
                self.follow_class_path(source, place, on_class_path)
        return place

    def add_class_path(self, classpath: Sequence[Tuple[str, str]]) -> None:
        for kind, value in classpath:
            if kind == "jar" and os.path.isdir(value):
                for jar in jars_in(value):
                    self._add_class_path_entry("jar", check_jar("jar", jar), jar)
            elif kind == "jar":
                self._add_class_path_entry(kind, check_jar("jar", value), value)
            else:
                self._add_class_path_entry(kind, existing_dir("class directory", value), value)

    def _add_class_path_entry(self, kind: str, src: str, value: str) -> None:
        placed = self._place_of(src, on_class_path=True)
        if placed is not None:
            # Already copied: reached through a manifest, where java finds it first, or
            # for another launcher, whose copy this one shares.
            if placed not in self.classpath:
                self.classpath.append(placed)
            return
        rel = os.path.basename(os.path.normpath(src))
        check_cfg_path("jar name" if kind == "jar" else "class directory name", rel,
                       class_path=True)
        if kind != "jar":
            warn_dangling(f"--classes {value}", value)
        self._add_code(src, rel, f"class path entry {value}", on_class_path=True)

    def add_main_jar(self, value: str) -> str:
        if self.classpath:
            raise BundleError("--jar and --classes cannot be combined with --main-jar: the "
                              "JVM takes the class path of an executable jar from its "
                              "manifest's Class-Path")
        src = check_jar("main jar", value)
        if "main-class" not in read_manifest(src):
            raise BundleError(f"main jar has no Main-Class in its manifest: {src}")
        placed = self._place_of(src, on_class_path=False)
        if placed is not None:
            return placed  # another launcher's jar, shared with it
        rel = os.path.basename(src)
        check_cfg_path("main jar name", rel, class_path=True)
        self._add_code(src, rel, "main jar", on_class_path=False)
        return rel

    def follow_class_path(self, jar: str, rel: str, on_class_path: bool) -> None:
        """Copies what the manifest of a jar copied to rel names, and what those name in
        turn, in the order java searches them.

        A copy keeps its manifest, and java follows its Class-Path from the copy's place: so
        a relative entry that stays inside Contents/app is copied to where it then leads,
        and every other one (absolute, leading out, or whose place is taken) is copied
        elsewhere and the copy's Class-Path is rewritten to name it. A bundle therefore never
        reads a file outside itself, whatever the machine holds at the paths the original
        manifests name.

        A directory is copied only from inside the jar's own folder: one elsewhere (../../x/,
        file:/etc/) may be anything on the assembling machine, and is left out with a
        warning. Where its place holds code already (./ beside the jar), what it holds is
        merged in around that code, as java sees it there."""
        urls: List[str] = []
        changed = False
        here = os.path.dirname(rel)
        for entry in class_path_entries(jar):
            problem = _unusable(entry, jar)
            if problem is not None:
                warn(f"{jar}: Class-Path entry {entry.url} {problem}; it is left out")
                changed = True
                continue
            assert entry.path is not None  # _unusable refuses the others
            natural = None
            if entry.relative:
                natural = os.path.normpath(os.path.join(
                    here, os.path.relpath(entry.path, os.path.dirname(jar))))
                if natural.startswith(".."):
                    natural = None
            what = f"Class-Path entry {entry.url} of {jar}"
            place = self._place_of(entry.path, on_class_path)
            wanted = natural
            if place is None and entry.directory:
                warn_dangling(f"{jar}: Class-Path entry {entry.url}", entry.path)
                if natural is not None:
                    wanted = self._merge(entry.path, natural, what)
                    if wanted is None:
                        place = natural
                        if on_class_path:
                            self.classpath.append(place)
            if place is None:
                place = self._reached_place(entry.path, wanted)
                self._add_code(entry.path, place, what, on_class_path)
            if place == natural:
                urls.append(entry.url)
            else:
                changed = True
                url = urllib.parse.quote(os.path.relpath(place, here or os.curdir))
                urls.append(url + "/" if entry.directory else url)
        if changed:
            if is_signed(jar):
                raise BundleError(f"{jar} is signed, and its manifest's Class-Path names files "
                                  "outside the bundle: rewriting it would break the signature")
            self.class_path_rewrites[rel] = tuple(urls)

    def _merge(self, directory: str, natural: str, what: str) -> Optional[str]:
        """Copies what a directory holds into its natural place when that place already holds
        some of it (the jar that names it, above all) and nothing else. Else copies nothing
        and returns the place in the way: natural itself when it is free, or cannot be
        merged into."""
        if natural != "." and (self.layout.used_by(natural) is None
                               or self.layout.holds(natural) or not _safe_name(natural)):
            return natural
        children = self._merged_children(directory, natural,
                                         {rel: src for src, rel in self.copies})
        if isinstance(children, str):
            return children
        for src, rel in children:
            self.add(src, rel, what)
            self.merged_content.setdefault(os.path.realpath(src), rel)
        self.placed[os.path.realpath(directory)] = natural
        self.merged_dirs[natural] = directory
        self.scan_targets.append(directory)
        return None

    def _merged_children(self, directory: str, at: str, sources: Dict[str, str]
                         ) -> Union[List[Tuple[str, str]], str]:
        """(source, place) of what a merge copies, or the place in the way."""
        found: List[Tuple[str, str]] = []
        for child in sorted(os.listdir(directory)):
            src, rel = os.path.join(directory, child), os.path.normpath(os.path.join(at, child))
            if not os.path.exists(src):
                continue  # a dangling link, named already
            if self.layout.used_by(rel) is None:
                found.append((src, rel))
            elif rel in sources and os.path.realpath(sources[rel]) == os.path.realpath(src):
                continue  # copied already, as code
            elif os.path.isdir(src) and not self.layout.holds(rel):
                below = self._merged_children(src, rel, sources)
                if isinstance(below, str):
                    return below
                found += below
            else:
                return rel
        return found

    def _reached_place(self, source: str, natural: Optional[str]) -> str:
        """Where a file reached through a Class-Path goes: its natural place when that is
        free and safe to name in the configuration, else a free name at the top."""
        if natural is not None and natural != "." and _safe_name(natural) \
                and self.layout.used_by(natural) is None:
            return natural
        base = os.path.basename(source)
        name = base if _safe_name(base) else re.sub(r"[$:]", "_", base)
        place = self.layout.free_place(name)
        wanted = natural or base
        if place != wanted:
            warn(f"{source} is copied to Contents/app/{place}, as Contents/app/{wanted} "
                 f"{'is taken' if _safe_name(wanted) else 'cannot be named in the configuration'}")
        return place


def jars_in(directory: str) -> List[str]:
    """The files of a directory that java's class path wildcard "DIR/*" takes (names ending in
    .jar or .JAR, not in subdirectories), in the order of their names, so that the class path
    is the same on every machine and file system."""
    names = sorted(n for n in os.listdir(directory)
                   if n.endswith((".jar", ".JAR")) and os.path.isfile(os.path.join(directory, n)))
    if not names:
        raise BundleError(f"--jar directory holds no file ending in .jar or .JAR: {directory}")
    return [os.path.join(directory, n) for n in names]


def _safe_name(rel: str) -> bool:
    try:
        check_cfg_path("", rel, class_path=True)
    except BundleError:
        return False
    return True


def _unusable(entry: ClassPathEntry, jar: str) -> Optional[str]:
    """Why java would not read a Class-Path entry of a jar, or why a bundle must not carry
    what it reads; None when it is copied."""
    if entry.path is None:
        return "is not a local file (java ignores it)"
    if not os.path.exists(entry.path):
        return "does not exist"
    # Outside as the manifest names it: the links of the jar's folder are its owner's, and
    # are followed as those of a --classes directory are.
    folder, path = os.path.dirname(os.path.abspath(jar)), os.path.abspath(entry.path)
    if entry.directory and os.path.isdir(path) and path != folder \
            and not path.startswith(folder.rstrip(os.sep) + os.sep):
        return (f"is a directory outside the jar's own folder ({entry.path}; add it with "
                "--classes if the application needs it)")
    check_copyable(f"Class-Path entry {entry.url}", entry.path)
    if entry.directory != os.path.isdir(entry.path):
        return ("ends in '/' but is a file (java ignores it)" if entry.directory else
                "is a directory without a closing '/' (java ignores it)")
    if not entry.directory and not zipfile.is_zipfile(entry.path):
        return "is not a jar (java ignores it)"
    return None
