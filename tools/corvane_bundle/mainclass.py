"""Whether the code placed in Contents/app holds a main class, and what to tell the user
when it does not."""

import os
from typing import Dict, Iterable, Iterator, List, Optional, Sequence

from corvane_bundle.classpath import CodeContents
from corvane_bundle.errors import nearest
from corvane_bundle.layout import MODULE_DIR
from corvane_bundle.manifest import jar_names

CLASS_SUFFIX = ".class"
# Class files that hold no class to start: a module's and a package's descriptors.
NOT_CLASSES = ("module-info", "package-info")


class MainClassContents(CodeContents):
    """Contents that can tell where a class is."""

    def holder(self, cls: str, entries: Sequence[str]) -> Optional[str]:
        """The source of the first of the entries (places in Contents/app) that holds the
        class, or None."""
        entry = cls.replace(".", "/") + ".class"
        for src, rel in self.copies:
            if rel not in entries:
                continue
            if os.path.isdir(src):
                if os.path.isfile(os.path.join(src, entry)):
                    return src
            elif entry in jar_names(src):
                return src
        for rel, src in self.merged_dirs.items():
            if rel in entries and os.path.isfile(os.path.join(src, entry)):
                return src
        return None

    def main_class_note(self, cls: str, classpath: Sequence[str],
                        java_options: Sequence[str]) -> Optional[str]:
        """What to tell of a main class that the class path does not hold, or None.

        Only a hint: the class may also come from the runtime, and the check start (or java
        itself) is the judge. A class in a module on the module path is loaded by name only
        once its module is resolved, which a main class alone does not do."""
        if self.holder(cls, classpath) is not None:
            return None
        modules = [os.path.join(MODULE_DIR, rel) for rel in self.module_entries]
        in_module = self.holder(cls, modules)
        if in_module is not None:
            if any(o.startswith("--add-modules") for o in java_options):
                return None
            return (f"is not on the class path but in the module path entry {in_module}, "
                    "where java finds it only when its module is resolved: give "
                    f"--main-module <module>/{cls}, or --java-option "
                    "--add-modules=<module>")
        if not modules and not classpath:
            return None
        where = ("is in none of the class path and module path entries" if modules else
                 "is in none of the class path entries")
        guess = self.nearest_class(cls, list(classpath) + modules)
        return f"{where}; did you mean {guess}?" if guess is not None else where

    def classes_in(self, entries: Sequence[str]) -> Iterator[str]:
        """The binary names of the classes that the entries (places in Contents/app) hold,
        as java would load them by name: no descriptors, nothing below META-INF."""
        sources = [src for src, rel in self.copies if rel in entries] + [
            src for rel, src in self.merged_dirs.items() if rel in entries]
        for src in sources:
            if os.path.isdir(src):
                names: Iterable[str] = (
                    os.path.relpath(os.path.join(top, f), src).replace(os.sep, "/")
                    for top, _, files in os.walk(src) for f in files)
            else:
                names = jar_names(src)
            for name in names:
                stem = name[:-len(CLASS_SUFFIX)]
                if name.endswith(CLASS_SUFFIX) and not name.startswith("META-INF/") \
                        and stem.rpartition("/")[2] not in NOT_CLASSES:
                    yield stem.replace("/", ".")

    def nearest_class(self, cls: str, entries: Sequence[str]) -> Optional[str]:
        """The class of the entries that cls most likely meant, or None: one whose own name
        (without its package) is cls's, but for case or a near spelling, and of those the
        one whose package is nearest. The names alone are compared, since classes of one
        package share most of their full names and would all look alike."""
        by_name: Dict[str, List[str]] = {}
        for found in sorted(set(self.classes_in(entries))):
            by_name.setdefault(found.rpartition(".")[2].lower(), []).append(found)
        name = nearest(cls.rpartition(".")[2].lower(), by_name)
        if name is None:
            return None
        return nearest(cls, by_name[name]) or by_name[name][0]
