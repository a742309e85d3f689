"""How the bundle meets macOS: Contents/Info.plist, which names the executable, the identifier
and the version, and Contents/Resources; the icon and the icons of its documents, the
documents and URL schemes it opens, and the lowest macOS version it starts on, all written to
Info.plist."""

import argparse
import os
import plistlib
from dataclasses import dataclass, replace
from typing import Dict, List, Mapping, Optional, Set, Tuple

from corvane_bundle.checks import NAME_MAX, existing_file
from corvane_bundle.collisions import fold
from corvane_bundle.errors import warn
from corvane_bundle.layout import write_file
from corvane_bundle.macos.binaries import Binary, check_same_machine, minimum_macos, read_binary
from corvane_bundle.macos.documents import (FileAssociation, document_types, exported_types,
                                            imported_types, parse_file_associations,
                                            parse_url_schemes, url_types)
from corvane_bundle.macos.icns import Icon, check_icon, icns_bytes
from corvane_bundle.macos.infoplist import bundle_version, user_keys

RESOURCES = "Resources"
ICON_SUFFIX = ".icns"
# Written when the native parts are not Mach-O files (a bundle assembled from a Linux build,
# which a Mac cannot start anyway) or do not say: the minimum that the macOS builds of JDK 17,
# the oldest runtime a bundle may hold, are made for.
DEFAULT_MINIMUM_MACOS = "10.12"


@dataclass(frozen=True)
class Integration:
    # (file name in Contents/Resources, the icon input it is made from)
    icons: Tuple[Tuple[str, Icon], ...]
    app_icon: Optional[str]                      # its file name in Contents/Resources
    associations: Tuple[FileAssociation, ...]
    association_icons: Tuple[Tuple[int, str], ...]  # association index -> its icon file
    url_schemes: Tuple[str, ...]
    minimum_macos: str
    bundle_version: str = "1.0"                  # CFBundleVersion
    # The --info-plist keys that go over the generated ones, in the file's order.
    user_keys: Tuple[Tuple[str, object], ...] = ()


def _native_parts(launcher: str, libzarn: str, jvm: Optional[str]) -> str:
    """Checks that the three native parts fit together; the lowest macOS they start on."""
    launcher_binary = read_binary("the launcher", launcher)
    libraries: List[Binary] = [read_binary("the runtime launcher library", libzarn)]
    if jvm is not None:
        libraries.append(read_binary("the JVM library", jvm))
    runs_on = check_same_machine(launcher_binary, libraries[0],
                                 libraries[1] if jvm is not None else None)
    return minimum_macos(launcher_binary, libraries, runs_on) or DEFAULT_MINIMUM_MACOS


def plan_integration(args: argparse.Namespace, name: str, identifier: str, launcher: str,
                     libzarn: str, jvm: Optional[str]) -> Integration:
    icons: List[Tuple[str, Icon]] = []
    taken: Set[str] = set()  # the icons' file names, as a Mac's disk compares them

    def add_icon(what: str, path: str, stem: str) -> str:
        icon = check_icon(what, existing_file(what, path))
        if len(os.fsencode(stem + ICON_SUFFIX)) > NAME_MAX - len("-99"):
            stem = "icon"  # the name of the application or extension is too long for it
        file_name, n = stem + ICON_SUFFIX, 1
        while fold(file_name) in taken:
            n += 1
            file_name = f"{stem}-{n}{ICON_SUFFIX}"
        taken.add(fold(file_name))
        icons.append((file_name, icon))
        return file_name

    app_icon = add_icon("icon", args.icon, name) if args.icon is not None else None
    associations = parse_file_associations(args.file_association, identifier)
    association_icons = tuple(
        (i, add_icon(f"icon of file association {i + 1}", a.icon, a.extensions[0]))
        for i, a in enumerate(associations) if a.icon is not None)
    url_schemes = parse_url_schemes(args.url_scheme)
    if args.identifier is None and (associations or url_schemes):
        warn(f"documents and links reach an application through its bundle identifier, and "
             f"{identifier}, made from the application's name or package, may be another "
             "application's too: give --identifier with a reverse domain name of your own "
             "(com.example.App)")
    integration = Integration(
        icons=tuple(icons), app_icon=app_icon, associations=associations,
        association_icons=association_icons, url_schemes=url_schemes,
        minimum_macos=_native_parts(launcher, libzarn, jvm),
        bundle_version=bundle_version(args.app_version, args.build_version))
    if args.info_plist is not None:
        generated = _info(name, identifier, args.app_version,
                          plist_entries(integration, identifier))
        integration = replace(integration, user_keys=tuple(
            user_keys(args.info_plist, generated).items()))
    return integration


def _info(name: str, identifier: str, version: str,
          extra: Optional[Mapping[str, object]] = None) -> Dict[str, object]:
    info: Dict[str, object] = {
        "CFBundleDevelopmentRegion": "en",
        "CFBundleExecutable": name,
        "CFBundleIdentifier": identifier,
        "CFBundleInfoDictionaryVersion": "6.0",
        "CFBundleName": name,
        "CFBundlePackageType": "APPL",
        "CFBundleShortVersionString": version,
        "CFBundleVersion": version,
        "NSHighResolutionCapable": True,
    }
    info.update(extra or {})
    return info


def info_plist(name: str, identifier: str, version: str,
               extra: Optional[Mapping[str, object]] = None) -> bytes:
    """Contents/Info.plist: names the executable, the identifier and the version; extra adds
    the keys that depend on more of the plan (icon, documents, minimum macOS version, the
    user's own keys)."""
    return plistlib.dumps(_info(name, identifier, version, extra))


def plist_entries(integration: Integration, identifier: str) -> Dict[str, object]:
    entries: Dict[str, object] = {"CFBundleVersion": integration.bundle_version,
                                  "LSMinimumSystemVersion": integration.minimum_macos}
    if integration.app_icon is not None:
        entries["CFBundleIconFile"] = integration.app_icon
    if integration.associations:
        icons = dict(integration.association_icons)
        entries["CFBundleDocumentTypes"] = document_types(integration.associations, icons)
        exported = exported_types(integration.associations, icons)
        if exported:
            entries["UTExportedTypeDeclarations"] = exported
        imported = imported_types(integration.associations)
        if imported:
            entries["UTImportedTypeDeclarations"] = imported
    if integration.url_schemes:
        entries["CFBundleURLTypes"] = url_types(integration.url_schemes, identifier)
    entries.update(integration.user_keys)
    return entries


def write_resources(integration: Integration, contents: str) -> None:
    """The icons, in Contents/Resources."""
    if not integration.icons:
        return
    resources = os.path.join(contents, RESOURCES)
    os.makedirs(resources, exist_ok=True)
    made: Dict[Icon, bytes] = {}  # one picture often serves the application and its documents
    for file_name, icon in integration.icons:
        if icon not in made:
            made[icon] = icns_bytes(file_name, icon)
        write_file(os.path.join(resources, file_name), made[icon])
