"""Checks of single inputs: names, values written to the configuration, files and lists."""

import os
import re
import zipfile
from typing import Callable, List, Optional

from corvane_bundle.errors import BundleError

JAVA_IDENTIFIER = r"[A-Za-z_$][A-Za-z0-9_$]*"
QUALIFIED_NAME = re.compile(rf"^{JAVA_IDENTIFIER}(\.{JAVA_IDENTIFIER})*$")


def check_cfg_value(what: str, value: str) -> None:
    # The configuration file is line based and has no escapes: a line feed would end the
    # value early and turn the rest into a line of its own.
    if "\n" in value or "\0" in value:
        raise BundleError(f"{what} must not contain a line feed or NUL: {value!r}")


def is_file_name(name: str) -> bool:
    """Whether name can be used as one file name: non-empty, without '/', line feeds or NUL,
    and not '.' or '..'."""
    return bool(name) and name not in (".", "..") and not any(c in name for c in "/\0\n")


def check_name(name: str) -> None:
    if not is_file_name(name):
        raise BundleError(f"invalid application name {name!r}: it becomes a file name, so it "
                          "must be non-empty, without '/', line feeds or NUL, and not '.' or "
                          "'..'")
    if name.startswith("."):
        raise BundleError(f"invalid application name {name!r}: a leading '.' would hide the "
                          "bundle")


def check_package_name(package: str) -> None:
    if not is_file_name(package):
        raise BundleError(f"invalid package name {package!r}: it names a directory under "
                          "Application Support, so it must be non-empty, without '/', "
                          "line feeds or NUL, and not '.' or '..'")


def _existing(what: str, path: str, is_kind: Callable[[str], bool], kind: str) -> str:
    if not os.path.exists(path):
        raise BundleError(f"{what} not found: {path}")
    if not is_kind(path):
        raise BundleError(f"{what} is not a {kind}: {path}")
    return os.path.abspath(path)


def existing_file(what: str, path: str) -> str:
    return _existing(what, path, os.path.isfile, "file")


def existing_dir(what: str, path: str) -> str:
    return _existing(what, path, os.path.isdir, "directory")


def check_jar(what: str, path: str) -> str:
    path = existing_file(what, path)
    if not zipfile.is_zipfile(path):
        raise BundleError(f"{what} is not a jar (zip) file: {path}")
    return path


def image_kind(path: str) -> Optional[str]:
    with open(path, "rb") as f:
        head = f.read(8)
    if head.startswith(b"\x89PNG\r\n\x1a\n"):
        return "png"
    if head[:6] in (b"GIF87a", b"GIF89a"):
        return "gif"
    if head.startswith(b"\xff\xd8\xff"):
        return "jpeg"
    return None


def module_list(what: str, text: str) -> List[str]:
    names = [m.strip() for m in text.split(",") if m.strip()]
    for m in names:
        if not QUALIFIED_NAME.match(m):
            raise BundleError(f"invalid module name {m!r} in {what}")
    if not names:
        raise BundleError(f"{what} is empty")
    return names
