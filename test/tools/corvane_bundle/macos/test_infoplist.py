"""Info.plist's values that macOS compares or relies on, read back with plistlib: the two
versions, the user's own keys merged over the generated ones (and the keys the options decide
kept), and the --info-plist files refused."""

import plistlib
from typing import Dict, List, Optional

import pytest

from conftest import BundleInputs
from corvane_bundle.cli import main

BASE = ["--jar", "app.jar", "--main-class", "demo.Main", "--identifier", "org.example.App"]


def info(bundle_inputs: BundleInputs) -> Dict[str, object]:
    with open(bundle_inputs.output / "App.app" / "Contents" / "Info.plist", "rb") as f:
        result: Dict[str, object] = plistlib.load(f)
    return result


@pytest.mark.parametrize("app_version, build_version, short, bundle, warning", [
    ("1.0", None, "1.0", "1.0", None),
    ("7", None, "7", "7", None),
    ("2024.01.15", None, "2024.01.15", "2024.01.15", None),
    ("2.0-SNAPSHOT", None, "2.0-SNAPSHOT", "2.0",
     "CFBundleVersion is 2.0, the integers that --app-version 2.0-SNAPSHOT begins with"),
    ("1.2.3.4", None, "1.2.3.4", "1.2.3",
     "CFBundleVersion is 1.2.3, the integers that --app-version 1.2.3.4 begins with"),
    ("3.1 beta 2", None, "3.1 beta 2", "3.1",
     "CFBundleVersion is 3.1, the integers that --app-version 3.1 beta 2 begins with"),
    ("2.0-SNAPSHOT", "417", "2.0-SNAPSHOT", "417", None),
    ("beta", "0.9.1", "beta", "0.9.1", None),
])
def test_versions(bundle_inputs: BundleInputs, app_version: str, build_version: Optional[str],
                  short: str, bundle: str, warning: Optional[str],
                  capsys: pytest.CaptureFixture[str]) -> None:
    extra = ["--build-version", build_version] if build_version is not None else []
    assert main(bundle_inputs.argv(*BASE, "--app-version", app_version, *extra)) == 0
    plist = info(bundle_inputs)
    assert (plist["CFBundleShortVersionString"], plist["CFBundleVersion"]) == (short, bundle)
    # The configuration keeps the whole text, which the application may read.
    cfg = (bundle_inputs.output / "App.app" / "Contents" / "app" / "App.cfg").read_text()
    assert f"\napp.version={app_version}\n" in cfg
    expected = "" if warning is None else (
        f"corvane-bundle: warning: {warning}, as macOS compares one to three integers (the "
        "whole text is CFBundleShortVersionString); --build-version N sets it\n")
    assert capsys.readouterr().err == expected + bundle_inputs.note


@pytest.mark.parametrize("extra, message", [
    (["--app-version", "beta"],
     "--app-version 'beta' does not begin with a number, and macOS compares versions as one to "
     "three integers: give --build-version N (e.g. 1.0.0) for CFBundleVersion"),
    (["--build-version", "1.2.3.4"],
     "--build-version must be one to three integers separated by '.', as macOS compares them "
     "(e.g. 2.0.1), not '1.2.3.4'"),
    (["--build-version", "2.0-1"],
     "--build-version must be one to three integers separated by '.', as macOS compares them "
     "(e.g. 2.0.1), not '2.0-1'"),
    (["--build-version", ""],
     "--build-version must be one to three integers separated by '.', as macOS compares them "
     "(e.g. 2.0.1), not ''"),
])
def test_versions_refused(bundle_inputs: BundleInputs, extra: List[str], message: str) -> None:
    assert bundle_inputs.error(*BASE, *extra) == message


def write_plist(bundle_inputs: BundleInputs, keys: object, fmt: plistlib.PlistFormat =
                plistlib.FMT_XML) -> str:
    path = bundle_inputs.root / "mine.plist"
    path.write_bytes(plistlib.dumps(keys, fmt=fmt))
    return str(path)


OWN_KEYS = {
    "NSMicrophoneUsageDescription": "Records your voice notes.",
    "LSUIElement": True,
    "NSRequiresAquaSystemAppearance": False,
    "LSApplicationCategoryType": "public.app-category.productivity",
    "NSHumanReadableCopyright": "© 2026 Example\n\tAll rights reserved.",  # XML holds both
    "CFBundleName": "My App",             # the assembler's default, the user's to change
}


@pytest.mark.parametrize("fmt", [plistlib.FMT_XML, plistlib.FMT_BINARY])
def test_users_keys_go_over_the_generated_ones(bundle_inputs: BundleInputs,
                                               fmt: plistlib.PlistFormat,
                                               capsys: pytest.CaptureFixture[str]) -> None:
    path = write_plist(bundle_inputs, OWN_KEYS, fmt)
    assert main(bundle_inputs.argv(*BASE, "--info-plist", path)) == 0
    plist = info(bundle_inputs)
    assert {k: plist[k] for k in OWN_KEYS} == OWN_KEYS
    assert (plist["CFBundleExecutable"], plist["CFBundleIdentifier"]) == ("App", "org.example.App")
    assert capsys.readouterr().err == bundle_inputs.note


def test_keys_the_options_decide_are_kept_with_one_warning(
        bundle_inputs: BundleInputs, capsys: pytest.CaptureFixture[str]) -> None:
    theirs = [{"CFBundleURLName": "x", "CFBundleURLSchemes": ["theirs"]}]
    # plistlib writes the keys sorted, which is the order the warning names them in.
    path = write_plist(bundle_inputs, {
        "CFBundleExecutable": "Other", "CFBundleIdentifier": "com.other.App",
        "CFBundleIdentifier-extra": "kept",  # only a key of the same name is the assembler's
        "CFBundleVersion": "9", "CFBundleShortVersionString": "1.0",  # the same: no warning
        "CFBundlePackageType": "BNDL", "LSMinimumSystemVersion": "10.9",
        "CFBundleURLTypes": theirs,
        "CFBundleDocumentTypes": [{"CFBundleTypeName": "Theirs"}],  # no --file-association
        "NSCameraUsageDescription": "Scans documents."})
    assert main(bundle_inputs.argv(*BASE, "--info-plist", path, "--url-scheme", "notes")) == 0
    plist = info(bundle_inputs)
    assert {k: plist[k] for k in (
        "CFBundleExecutable", "CFBundleIdentifier", "CFBundleIdentifier-extra", "CFBundleVersion",
        "CFBundlePackageType", "LSMinimumSystemVersion", "CFBundleURLTypes",
        "CFBundleDocumentTypes", "NSCameraUsageDescription")} == {
        "CFBundleExecutable": "App", "CFBundleIdentifier": "org.example.App",
        "CFBundleIdentifier-extra": "kept", "CFBundleVersion": "1.0",
        "CFBundlePackageType": "APPL", "LSMinimumSystemVersion": "10.12",
        "CFBundleURLTypes": [{"CFBundleURLName": "org.example.App",
                              "CFBundleURLSchemes": ["notes"]}],
        "CFBundleDocumentTypes": [{"CFBundleTypeName": "Theirs"}],
        "NSCameraUsageDescription": "Scans documents."}
    assert capsys.readouterr().err == (
        f"corvane-bundle: warning: --info-plist {path} sets keys that the assembler decides; "
        "kept as it writes them: CFBundleExecutable (the launcher, named by --name), "
        "CFBundleIdentifier (--identifier), CFBundlePackageType (an application), "
        "CFBundleURLTypes (--url-scheme), CFBundleVersion (--build-version), "
        "LSMinimumSystemVersion (the lowest macOS the native parts start on)\n"
        + bundle_inputs.note)


@pytest.mark.parametrize("given, written", [("13.0", "13.0"), ("10.12", "10.12"),
                                            ("10.11", "10.12"), ("thirteen", "10.12")])
def test_a_higher_minimum_macos_is_the_users_to_give(bundle_inputs: BundleInputs, given: str,
                                                     written: str) -> None:
    path = write_plist(bundle_inputs, {"LSMinimumSystemVersion": given})
    assert main(bundle_inputs.argv(*BASE, "--info-plist", path)) == 0
    assert info(bundle_inputs)["LSMinimumSystemVersion"] == written


@pytest.mark.parametrize("content, message", [
    (None, "--info-plist not found: {root}/mine.plist"),
    (b"not a plist", "the --info-plist file {root}/mine.plist is not a property list: "
                     "Invalid file"),
    (plistlib.dumps(["a"]), "the --info-plist file {root}/mine.plist holds no dictionary"),
])
def test_bad_info_plist_is_refused(bundle_inputs: BundleInputs, content: Optional[bytes],
                                   message: str) -> None:
    if content is not None:
        (bundle_inputs.root / "mine.plist").write_bytes(content)
    assert bundle_inputs.error(*BASE, "--info-plist", str(bundle_inputs.root / "mine.plist")) \
        == message.format(root=bundle_inputs.root)


# A binary property list holds what XML cannot; merged into Info.plist, it would make one that no
# XML reader takes.
@pytest.mark.parametrize("keys, message", [
    ({"CFBundleDocumentTypes": [{"CFBundleTypeName": "Notes\ufffe"}]},
     "CFBundleDocumentTypes/0/CFBundleTypeName in the --info-plist file {path} must not contain "
     "U+FFFE, which XML cannot hold: 'Notes\\ufffe'"),
    ({"LSEnvironment": {"MODE\uffff": "x"}},
     "the key LSEnvironment/MODE\\uffff of the --info-plist file {path} must not contain "
     "U+FFFF, which XML cannot hold: 'MODE\\uffff'"),
    ({"NSHumanReadableCopyright": "\x1b[31m"},
     "NSHumanReadableCopyright in the --info-plist file {path} must not contain control "
     "characters or undecodable bytes: '\\x1b[31m'"),
    ({"NSHumanReadableCopyright": "a\r\nb"},
     "NSHumanReadableCopyright in the --info-plist file {path} must not contain control "
     "characters or undecodable bytes: 'a\\r\\nb'"),
    ({"Items": [[plistlib.UID(3)]]},
     "Items/0/0 in the --info-plist file {path} is a UID, which only a keyed archive holds and "
     "an XML property list cannot"),
])
def test_binary_plist_text_xml_cannot_hold_is_refused(bundle_inputs: BundleInputs,
                                                      keys: Dict[str, object],
                                                      message: str) -> None:
    path = write_plist(bundle_inputs, keys, plistlib.FMT_BINARY)
    assert bundle_inputs.error(*BASE, "--info-plist", path) == message.format(path=path)
