"""Whether the code placed in Contents/app holds a main class, and what to tell the user
when it does not."""

import os
from typing import Optional, Sequence

from corvane_bundle.classpath import CodeContents
from corvane_bundle.layout import MODULE_DIR
from corvane_bundle.manifest import jar_names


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
        if modules:
            return "is in none of the class path and module path entries"
        return "is in none of the class path entries" if classpath else None
