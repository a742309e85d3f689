"""The documents and links a bundle opens: --file-association and --url-scheme values, checked
and turned into the Info.plist entries through which macOS hands them to the application
(java.awt.Desktop's open-file and open-URI handlers)."""

import re
from dataclasses import dataclass
from typing import Dict, List, Optional, Tuple

from corvane_bundle.checks import check_plist_value
from corvane_bundle.errors import BundleError

ROLES = ("Editor", "Viewer", "Shell", "None")
ASSOCIATION_KEYS = ("extensions", "mime-type", "description", "role", "icon", "conforms-to")
EXTENSION = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._+-]*$")
# RFC 6838: type "/" subtype, each a restricted-name.
MIME_NAME = r"[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]{0,126}"
MIME_TYPE = re.compile(rf"^{MIME_NAME}/{MIME_NAME}$")
# A uniform type identifier: dot-separated names of letters, digits and '-'.
TYPE_IDENTIFIER = re.compile(r"^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*$")
# RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
URL_SCHEME = re.compile(r"[A-Za-z][A-Za-z0-9+.-]*")
DEFAULT_CONFORMS_TO = ("public.data",)
ASSOCIATION_SYNTAX = ("extensions=EXT[,EXT...][;mime-type=TYPE[,TYPE...]][;description=TEXT]"
                      "[;role=Editor|Viewer|Shell|None][;icon=FILE][;conforms-to=UTI[,UTI...]]")


@dataclass(frozen=True)
class FileAssociation:
    extensions: Tuple[str, ...]
    mime_types: Tuple[str, ...]
    description: str
    role: str
    icon: Optional[str]               # the icon file as given, checked by the caller
    conforms_to: Tuple[str, ...]
    type_identifier: str              # the exported type, below the bundle identifier


def _items(what: str, key: str, value: str, pattern: "re.Pattern[str]", kind: str) -> List[str]:
    items = [item.strip() for item in value.split(",")]
    for item in items:
        if not pattern.match(item):
            raise BundleError(f"{what}: invalid {kind} {item!r} in {key}")
    return items


def _pairs(what: str, value: str) -> Dict[str, str]:
    pairs: Dict[str, str] = {}
    for part in value.split(";"):
        if not part.strip():
            continue
        key, equals, text = part.partition("=")
        key = key.strip()
        if not equals:
            raise BundleError(f"{what}: {part.strip()!r} is not KEY=VALUE (expected "
                              f"{ASSOCIATION_SYNTAX})")
        if key not in ASSOCIATION_KEYS:
            raise BundleError(f"{what}: unknown key {key!r} (known: "
                              f"{', '.join(ASSOCIATION_KEYS)})")
        if key in pairs:
            raise BundleError(f"{what}: {key} is given twice")
        pairs[key] = text.strip()
    return pairs


def _type_identifier(bundle_identifier: str, extension: str) -> str:
    return f"{bundle_identifier}.{re.sub(r'[^A-Za-z0-9.-]', '-', extension.lower())}"


def parse_file_association(what: str, value: str, bundle_identifier: str) -> FileAssociation:
    """One --file-association value: KEY=VALUE pairs separated by ';'."""
    pairs = _pairs(what, value)
    if not pairs.get("extensions"):
        raise BundleError(f"{what}: extensions are missing (expected {ASSOCIATION_SYNTAX})")
    extensions = _items(what, "extensions", pairs["extensions"], EXTENSION,
                        "extension (letters, digits and . _ + -, without a leading '.')")
    mime_types = (_items(what, "mime-type", pairs["mime-type"], MIME_TYPE, "MIME type")
                  if pairs.get("mime-type") else [])
    conforms_to = (_items(what, "conforms-to", pairs["conforms-to"], TYPE_IDENTIFIER,
                          "type identifier") if pairs.get("conforms-to") else
                   list(DEFAULT_CONFORMS_TO))
    description = pairs.get("description") or f"{extensions[0].upper()} document"
    check_plist_value(f"{what}: the description", description)
    role = pairs.get("role", "Editor")
    canonical = [r for r in ROLES if r.lower() == role.lower()]
    if not canonical:
        raise BundleError(f"{what}: invalid role {role!r} (expected one of {', '.join(ROLES)})")
    if "icon" in pairs and not pairs["icon"]:
        raise BundleError(f"{what}: icon is empty")
    return FileAssociation(tuple(extensions), tuple(mime_types), description, canonical[0],
                           pairs.get("icon"), tuple(conforms_to),
                           _type_identifier(bundle_identifier, extensions[0]))


def parse_file_associations(values: List[str],
                            bundle_identifier: str) -> Tuple[FileAssociation, ...]:
    associations = []
    owner: Dict[str, int] = {}
    for i, value in enumerate(values, 1):
        association = parse_file_association(f"file association {i}", value, bundle_identifier)
        mine: List[str] = []
        for extension in association.extensions:
            # The Finder matches extensions without regard to case.
            key = extension.lower()
            if key in mine:
                raise BundleError(f"file association {i}: extension {extension!r} is given "
                                  "twice")
            if key in owner:
                raise BundleError(f"file association {i}: extension {extension!r} is already "
                                  f"claimed by file association {owner[key]}")
            mine.append(key)
        owner.update((key, i) for key in mine)
        associations.append(association)
    identifiers = [a.type_identifier for a in associations]
    for i, identifier in enumerate(identifiers):
        if identifier in identifiers[:i]:
            raise BundleError(f"file associations {identifiers.index(identifier) + 1} and "
                              f"{i + 1} would both declare the type {identifier}")
    return tuple(associations)


def parse_url_schemes(values: List[str]) -> Tuple[str, ...]:
    seen: Dict[str, str] = {}
    for value in values:
        if not URL_SCHEME.fullmatch(value):
            raise BundleError(f"invalid URL scheme {value!r}: it must start with a letter and "
                              "hold only letters, digits, '+', '-' and '.', without the ':'")
        # Schemes are case-insensitive.
        if value.lower() in seen:
            raise BundleError(f"URL scheme {value!r} is given twice")
        seen[value.lower()] = value
    return tuple(values)


def document_types(associations: Tuple[FileAssociation, ...],
                   icon_names: Dict[int, str]) -> List[Dict[str, object]]:
    """CFBundleDocumentTypes; icon_names maps an association's index to its icon file."""
    types: List[Dict[str, object]] = []
    for i, a in enumerate(associations):
        entry: Dict[str, object] = {
            "CFBundleTypeName": a.description, "CFBundleTypeRole": a.role,
            "LSHandlerRank": "Owner", "LSItemContentTypes": [a.type_identifier]}
        if i in icon_names:
            entry["CFBundleTypeIconFile"] = icon_names[i]
        types.append(entry)
    return types


def exported_types(associations: Tuple[FileAssociation, ...],
                   icon_names: Dict[int, str]) -> List[Dict[str, object]]:
    """UTExportedTypeDeclarations: the types the document types name, with the extensions and
    MIME types that mark a file as one."""
    declarations: List[Dict[str, object]] = []
    for i, a in enumerate(associations):
        tags: Dict[str, object] = {"public.filename-extension": list(a.extensions)}
        if a.mime_types:
            tags["public.mime-type"] = list(a.mime_types)
        declaration: Dict[str, object] = {
            "UTTypeIdentifier": a.type_identifier, "UTTypeDescription": a.description,
            "UTTypeConformsTo": list(a.conforms_to), "UTTypeTagSpecification": tags}
        if i in icon_names:
            declaration["UTTypeIconFile"] = icon_names[i]
        declarations.append(declaration)
    return declarations


def url_types(schemes: Tuple[str, ...], bundle_identifier: str) -> List[Dict[str, object]]:
    """CFBundleURLTypes: one entry for all schemes."""
    return [{"CFBundleURLName": bundle_identifier, "CFBundleURLSchemes": list(schemes)}]
