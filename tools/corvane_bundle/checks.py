"""Checks of single inputs: names, values written to the configuration, files and lists."""

import os
import plistlib
import re
import unicodedata
from typing import Callable, Dict, List, Optional
from xml.parsers.expat import ExpatError

from corvane_bundle.errors import BundleError, warn

JAVA_IDENTIFIER = r"[A-Za-z_$][A-Za-z0-9_$]*"
QUALIFIED_NAME = re.compile(rf"^{JAVA_IDENTIFIER}(\.{JAVA_IDENTIFIER})*$")
# The launcher replaces these texts wherever they occur in a configuration value, with no way
# to escape them, and again in what it inserted until nothing changes.
MACRO_NAMES = ("$APPDIR", "$BINDIR", "$ROOTDIR")
# A '$' with a name after it, bare or in braces, as a shell or a build tool would expand it. A
# '$' inside a word is left alone: Java's names of nested classes hold one (Outer$Inner).
DOLLAR_NAME = re.compile(r"(?<![A-Za-z0-9_$])\$(?:\{([A-Za-z_][A-Za-z0-9_]*)\}"
                         r"|([A-Za-z_][A-Za-z0-9_]*))")
# The longest file name (in bytes) the usual Linux and macOS file systems take.
NAME_MAX = 255
BUNDLE_SUFFIX = ".app"


def check_cfg_value(what: str, value: str) -> None:
    # The configuration file is line based and has no escapes: a line feed would end the
    # value early and turn the rest into a line of its own; a carriage return is a line end
    # to most editors and to XML.
    if any(c in value for c in "\n\r\0"):
        raise BundleError(f"{what} must not contain a line feed, carriage return or NUL: "
                          f"{value!r}")


def unexpanded_names(value: str) -> List[str]:
    """What in value looks like a variable to expand but reaches the application as written,
    each said as a phrase. The launcher replaces only the literal texts of MACRO_NAMES: no
    braces, no environment variables, and a macro name followed by more letters is replaced
    all the same, with the letters left after the directory."""
    found = []
    for m in DOLLAR_NAME.finditer(value):
        braced = m.group(1)
        if braced is not None:
            hint = f" (write ${braced})" if f"${braced}" in MACRO_NAMES else ""
            found.append(f"{m.group(0)} is not expanded{hint}")
            continue
        written = m.group(0)
        if written in MACRO_NAMES:
            continue
        macro = next((n for n in MACRO_NAMES if written.startswith(n)), None)
        if macro is None:
            found.append(f"{written} is not expanded")
        else:
            found.append(f"{written} becomes the directory of {macro} followed by "
                         f"{written[len(macro):]}")
    return found


def warn_unexpanded(what: str, value: str, jvm: bool) -> None:
    """Warns of the variables in a configuration value that the launcher does not expand: a
    JVM option (jvm) or a program argument."""
    found = unexpanded_names(value)
    if found:
        warn(f"{what} {value!r}: {'; '.join(found)}: the launcher expands only "
             f"{', '.join(MACRO_NAMES[:-1])} and {MACRO_NAMES[-1]}, and passes everything "
             f"else to {'the JVM' if jvm else 'the application'} as written")


def check_cfg_path(what: str, path: str, class_path: bool = False) -> None:
    """A path that the configuration names: it must reach the launcher as it is written, and
    the JVM must take it as one entry when it is on the class path."""
    check_cfg_value(what, path)
    for macro in MACRO_NAMES:
        if macro in path:
            raise BundleError(f"{what} {path!r} contains {macro}, which the launcher replaces "
                              "with a directory of the bundle; rename it")
    if class_path and os.pathsep in path:
        raise BundleError(f"{what} {path!r} contains '{os.pathsep}', which separates class path "
                          "entries; rename it")


# The two code points besides controls and surrogates that XML 1.0 cannot hold; plistlib
# writes them all the same, and the Info.plist it writes then cannot be read back.
XML_NONCHARACTERS = ("\ufffe", "\uffff")


def check_plist_value(what: str, value: str, line_breaks: bool = False) -> None:
    """Info.plist is XML: control characters cannot be written, and a carriage return would
    be read back as a line feed. With line_breaks, tabs and line feeds pass: XML holds them as
    they are, and a text of the user's own (a copyright, a usage description) may span lines."""
    kept = "\t\n" if line_breaks else ""
    bad = [c for c in value if unicodedata.category(c) in ("Cc", "Cs") and c not in kept]
    if bad:
        raise BundleError(f"{what} must not contain control characters or undecodable bytes: "
                          f"{value!r}")
    for c in XML_NONCHARACTERS:
        if c in value:
            raise BundleError(f"{what} must not contain U+{ord(c):04X}, which XML cannot "
                              f"hold: {value!r}")


# What macOS accepts in CFBundleIdentifier (and what code signing and the launch services
# match on): ASCII letters, digits, '-' and '.'. Matched whole: with match, the '$' of a
# pattern lets a trailing line feed through.
BUNDLE_IDENTIFIER = re.compile(r"[A-Za-z0-9.-]+")


def check_bundle_identifier(identifier: str) -> None:
    if not BUNDLE_IDENTIFIER.fullmatch(identifier):
        raise BundleError(f"invalid bundle identifier {identifier!r}: only letters A-Z and a-z, "
                          "digits, '-' and '.' are allowed (e.g. com.example.MyApp)")


def is_file_name(name: str) -> bool:
    """Whether name can be used as one file name: non-empty, without '/', line feeds or NUL,
    and not '.' or '..'."""
    return bool(name) and name not in (".", "..") and not any(c in name for c in "/\0\n")


def check_name(name: str, what: str = "application name", suffix: str = BUNDLE_SUFFIX) -> None:
    """A name that becomes the file <name><suffix> and an executable's name."""
    if not is_file_name(name):
        raise BundleError(f"invalid {what} {name!r}: it becomes a file name, so it "
                          "must be non-empty, without '/', line feeds or NUL, and not '.' or "
                          "'..'")
    if name.startswith("."):
        raise BundleError(f"invalid {what} {name!r}: a leading '.' would hide the "
                          f"{'bundle' if suffix == BUNDLE_SUFFIX else 'file'}")
    if "\\" in name:
        # The launcher finds its configuration from its own path, and takes a backslash in it
        # for a directory separator: AC\DC would look for Contents/Contents/app/DC.cfg.
        raise BundleError(f"invalid {what} {name!r}: the launcher takes the character '\\' "
                          "for a directory separator")
    check_plist_value(f"the {what}", name)
    longest = NAME_MAX - len(suffix)
    if len(os.fsencode(name)) > longest:
        raise BundleError(f"the {what} is {len(os.fsencode(name))} bytes long; "
                          f"<Name>{suffix} is a file name, so it may have at most "
                          f"{longest}")


def check_package_name(package: str) -> None:
    if not is_file_name(package):
        raise BundleError(f"invalid package name {package!r}: it names a directory under "
                          "Application Support, so it must be non-empty, without '/', "
                          "line feeds or NUL, and not '.' or '..'")
    check_cfg_value("the package name", package)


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


def read_bounded(what: str, path: str, limit: int, beyond: str) -> bytes:
    """The bytes of a file that is small by its nature, read no further than limit + 1 bytes
    so that a device or a wrong file is not read on. beyond ends the refusal of a larger file:
    what the size says of it ("1 MiB, which no PKCS#12 file is")."""
    try:
        with open(path, "rb") as f:
            data = f.read(limit + 1)
    except OSError as e:
        raise BundleError(f"cannot read {what} {path}: {e.strerror}")
    if len(data) > limit:
        raise BundleError(f"{what} {path} is larger than {beyond}")
    return data


def read_plist_dict(what: str, path: str) -> Dict[object, object]:
    """The dictionary a property list file (XML or binary) holds; what names the file."""
    try:
        with open(path, "rb") as f:
            value = plistlib.load(f)
    except OSError as e:
        raise BundleError(f"cannot read {what} {path}: {e.strerror}")
    except (ValueError, TypeError, OverflowError, ExpatError) as e:
        raise BundleError(f"{what} {path} is not a property list: {e}")
    if not isinstance(value, dict):
        raise BundleError(f"{what} {path} holds no dictionary")
    return value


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
        if not QUALIFIED_NAME.fullmatch(m):
            raise BundleError(f"invalid module name {m!r} in {what}")
    if not names:
        raise BundleError(f"{what} is empty")
    return names
