"""Names and files inside a bundle, and writing them."""

import os
import plistlib
import shutil
from typing import Dict, Union

from corvane_bundle.errors import BundleError

MODULE_DIR = "mods"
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
        self.taken: Dict[str, str] = {
            name + ".cfg": "the launcher configuration",
            ".package": "the package file",
            MODULE_DIR: "the module path",
            CDS_ARCHIVE: "the class-data archive",
            CDS_CLASS_LIST: "the class list of the training run",
            AOT_CACHE: "the ahead-of-time cache",
            AOT_CONFIGURATION: "the configuration of the training run"}

    def claim(self, rel: str, what: str) -> None:
        top = rel.split(os.sep)[0]
        if rel in self.taken or top in self.taken and self.taken[top] != what:
            used_by = self.taken.get(rel, self.taken.get(top))
            raise BundleError(f"{what} would be copied to Contents/app/{rel}, which is already "
                              f"used by {used_by}")
        self.taken[rel] = what


def info_plist(name: str, identifier: str, version: str) -> bytes:
    """Contents/Info.plist: names the executable, the identifier and the version."""
    info = {
        "CFBundleDevelopmentRegion": "en",
        "CFBundleExecutable": name,
        "CFBundleIdentifier": identifier,
        "CFBundleInfoDictionaryVersion": "6.0",
        "CFBundleName": name,
        "CFBundlePackageType": "APPL",
        "CFBundleShortVersionString": version,
        "CFBundleVersion": version,
        "LSMinimumSystemVersion": "10.12",
        "NSHighResolutionCapable": True,
    }
    return plistlib.dumps(info)


def copy_entry(source: str, dest: str) -> None:
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    if os.path.isdir(source):
        shutil.copytree(source, dest, symlinks=False)
    else:
        shutil.copy2(source, dest)


def write_file(path: str, data: Union[str, bytes], mode: int = 0o644) -> None:
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
    os.chmod(path, mode)


def remove(path: str) -> None:
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path, ignore_errors=True)
    elif os.path.lexists(path):
        os.unlink(path)
