"""The rules of Info.plist's values that macOS compares or relies on: the bundle version, and
the user's own keys (--info-plist) merged over those the assembler writes, without the keys
its options decide."""

import plistlib
import re
from typing import Dict, List, Mapping, Optional, Tuple, cast

from corvane_bundle.checks import check_plist_value, existing_file, read_plist_dict
from corvane_bundle.errors import BundleError, warn

# CFBundleVersion as macOS compares it (LaunchServices, the App Store, updaters): one to three
# non-negative integers separated by '.'.
BUNDLE_VERSION = re.compile(r"^[0-9]+(\.[0-9]+){0,2}$")
LEADING_INTEGERS = re.compile(r"^[0-9]+(\.[0-9]+){0,2}")

# The keys the assembler decides, with what decides each. The icon, document and URL keys are
# only the assembler's when it writes them; otherwise a user's entries for them are taken.
FIXED_KEYS: Dict[str, str] = {
    "CFBundleExecutable": "the launcher, named by --name",
    "CFBundleIdentifier": "--identifier",
    "CFBundlePackageType": "an application",
    "CFBundleInfoDictionaryVersion": "the format",
    "CFBundleShortVersionString": "--app-version",
    "CFBundleVersion": "--build-version",
    "LSMinimumSystemVersion": "the lowest macOS the native parts start on",
}
WRITTEN_KEYS: Dict[str, str] = {
    "CFBundleIconFile": "--icon",
    "CFBundleDocumentTypes": "--file-association",
    "UTExportedTypeDeclarations": "--file-association",
    "UTImportedTypeDeclarations": "--file-association",
    "CFBundleURLTypes": "--url-scheme",
}
MINIMUM_SYSTEM_VERSION = "LSMinimumSystemVersion"
OWNED_KEYS_HELP = ("CFBundleExecutable, CFBundleIdentifier, the versions, a lower "
                   "LSMinimumSystemVersion, and the icon, document and URL types when options "
                   "give them")


def bundle_version(app_version: str, build_version: Optional[str]) -> str:
    """CFBundleVersion: --build-version as given, else made of the integers --app-version
    begins with (2.0-SNAPSHOT gives 2.0), with a warning when that is not all of it."""
    if build_version is not None:
        if not BUNDLE_VERSION.match(build_version):
            raise BundleError(f"--build-version must be one to three integers separated by "
                              f"'.', as macOS compares them (e.g. 2.0.1), not {build_version!r}")
        return build_version
    if BUNDLE_VERSION.match(app_version):
        return app_version
    leading = LEADING_INTEGERS.match(app_version)
    if leading is None:
        raise BundleError(f"--app-version {app_version!r} does not begin with a number, and "
                          "macOS compares versions as one to three integers: give "
                          "--build-version N (e.g. 1.0.0) for CFBundleVersion")
    derived = leading.group(0)
    warn(f"CFBundleVersion is {derived}, the integers that --app-version {app_version} begins "
         "with, as macOS compares one to three integers (the whole text is "
         "CFBundleShortVersionString); --build-version N sets it")
    return derived


def read_user_plist(path: str) -> Dict[str, object]:
    """The dictionary of a property list file (XML or binary)."""
    path = existing_file("--info-plist", path)
    keys = read_plist_dict("the --info-plist file", path)
    _check_xml_text(path, [], keys)
    # The check just above refused every key that is not a string.
    return cast(Dict[str, object], keys)


def _key_path(parts: List[object]) -> str:
    # Non-printable characters escaped, so that the message itself shows what is wrong.
    return "/".join(repr(p)[1:-1] if isinstance(p, str) else str(p) for p in parts) or "/"


def _check_xml_text(path: str, parts: List[object], value: object) -> None:
    """A binary property list holds what an XML one cannot (U+FFFE, control characters, UIDs,
    keys that are not strings), and Info.plist is written as XML, which no reader would then
    take: refused here, naming the key."""
    if isinstance(value, dict):
        for key, item in value.items():
            if not isinstance(key, str):
                raise BundleError(f"the --info-plist file {path} has a key that is not a "
                                  f"string in {_key_path(parts)}: {key!r}")
            check_plist_value(f"the key {_key_path(parts + [key])} of the --info-plist file "
                              f"{path}", key)
            _check_xml_text(path, parts + [key], item)
    elif isinstance(value, list):
        for index, item in enumerate(value):
            _check_xml_text(path, parts + [index], item)
    elif isinstance(value, str):
        check_plist_value(f"{_key_path(parts)} in the --info-plist file {path}", value,
                          line_breaks=True)
    elif isinstance(value, plistlib.UID):
        raise BundleError(f"{_key_path(parts)} in the --info-plist file {path} is a UID, which "
                          "only a keyed archive holds and an XML property list cannot")


def _version_tuple(text: object) -> Optional[Tuple[int, ...]]:
    if not isinstance(text, str) or not BUNDLE_VERSION.match(text):
        return None
    return tuple(int(n) for n in text.split("."))


def user_keys(path: str, generated: Mapping[str, object]) -> Dict[str, object]:
    """The keys of the --info-plist file that go over the generated Info.plist: all but those
    the assembler decides, which are kept with one warning naming them where the file sets them
    otherwise. A higher LSMinimumSystemVersion than the native parts need is the user's to give."""
    taken: Dict[str, object] = {}
    kept: List[str] = []
    for key, value in read_user_plist(path).items():
        decided = FIXED_KEYS.get(key) or (WRITTEN_KEYS.get(key) if key in generated else None)
        if key == MINIMUM_SYSTEM_VERSION:
            given, lowest = _version_tuple(value), _version_tuple(generated.get(key))
            if given is not None and lowest is not None and given >= lowest:
                taken[key] = value
                continue
        if decided is None:
            taken[key] = value
        elif generated.get(key) != value:
            kept.append(f"{key} ({decided})")
    if kept:
        warn(f"--info-plist {path} sets keys that the assembler decides; kept as it writes "
             f"them: {', '.join(kept)}")
    return taken
