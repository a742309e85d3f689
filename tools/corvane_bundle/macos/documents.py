"""The documents and links a bundle opens: --file-association and --url-scheme values, checked
and turned into the Info.plist entries through which macOS hands them to the application
(java.awt.Desktop's open-file and open-URI handlers)."""

import re
from dataclasses import dataclass
from typing import Dict, List, Optional, Tuple

from corvane_bundle.checks import check_plist_value
from corvane_bundle.errors import BundleError, warn

ROLES = ("Editor", "Viewer", "Shell", "None")
ASSOCIATION_KEYS = ("extensions", "content-type", "mime-type", "description", "role", "icon",
                    "conforms-to")
EXTENSION = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._+-]*$")
# RFC 6838: type "/" subtype, each a restricted-name.
MIME_NAME = r"[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]{0,126}"
MIME_TYPE = re.compile(rf"^{MIME_NAME}/{MIME_NAME}$")
# A uniform type identifier: dot-separated names of letters, digits and '-'.
TYPE_IDENTIFIER = re.compile(r"^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*$")
# RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
URL_SCHEME = re.compile(r"[A-Za-z][A-Za-z0-9+.-]*")
# public.data says what a file is made of, public.content that it holds a document's content;
# Spotlight, Quick Look and the Finder's "Open With" go by the second hierarchy.
DEFAULT_CONFORMS_TO = ("public.data", "public.content")
ASSOCIATION_SYNTAX = ("extensions=EXT[,EXT...]|content-type=UTI[,UTI...][;mime-type=TYPE[,TYPE...]]"
                      "[;description=TEXT][;role=Editor|Viewer|Shell|None][;icon=FILE]"
                      "[;conforms-to=UTI[,UTI...]]")
# Extensions macOS itself maps to a type of its own (with the oldest macOS a bundle starts on).
# An application that declared a new type for them would never be offered for such files: the
# Finder takes the system's type, so the application opens that type instead.
SYSTEM_TYPES: Dict[str, str] = {
    "txt": "public.plain-text", "text": "public.plain-text",
    "html": "public.html", "htm": "public.html",
    "xml": "public.xml",
    "json": "public.json",
    "csv": "public.comma-separated-values-text",
    "tsv": "public.tab-separated-values-text",
    "rtf": "public.rtf",
    "log": "public.log",
    "pdf": "com.adobe.pdf",
    "png": "public.png",
    "jpg": "public.jpeg", "jpeg": "public.jpeg",
    "gif": "com.compuserve.gif",
    "tif": "public.tiff", "tiff": "public.tiff",
    "bmp": "com.microsoft.bmp",
    "svg": "public.svg-image",
    "zip": "public.zip-archive",
    "mp3": "public.mp3",
    "mp4": "public.mpeg-4",
    "mov": "com.apple.quicktime-movie",
    "sh": "public.shell-script",
    "py": "public.python-script",
}
# Apple's own name spaces: every type in them is the system's, declared by it.
SYSTEM_PREFIXES = ("public.", "com.apple.")
# How the application ranks among those that open a type: the owner of its own types, one
# opener among others of the types the system or another application declares.
OWNER_RANK = "Owner"
OPENER_RANK = "Default"


def is_system_type(identifier: str) -> bool:
    return identifier.startswith(SYSTEM_PREFIXES) or identifier in SYSTEM_TYPES.values()


@dataclass(frozen=True)
class FileAssociation:
    extensions: Tuple[str, ...]       # as given; the tags of the types it declares
    mime_types: Tuple[str, ...]
    description: str
    role: str
    icon: Optional[str]               # the icon file as given, checked by the caller
    conforms_to: Tuple[str, ...]
    # The type the application declares as its own (exported), below the bundle identifier,
    # with the extensions that are not the system's; None when it declares none.
    type_identifier: Optional[str]
    own_extensions: Tuple[str, ...] = ()
    system_types: Tuple[str, ...] = ()     # the system's types it opens, declared by macOS
    imported_types: Tuple[str, ...] = ()   # other applications' types, declared as imported

    @property
    def opened_types(self) -> Tuple[str, ...]:
        """The types it opens that the application does not own."""
        return self.system_types + self.imported_types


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


def _unique(items: List[str]) -> Tuple[str, ...]:
    return tuple(dict.fromkeys(items))


def parse_file_association(what: str, value: str, bundle_identifier: str) -> FileAssociation:
    """One --file-association value: KEY=VALUE pairs separated by ';'."""
    pairs = _pairs(what, value)
    if not pairs.get("extensions") and not pairs.get("content-type"):
        raise BundleError(f"{what}: extensions or content-type is missing (expected "
                          f"{ASSOCIATION_SYNTAX})")
    extensions = (_items(what, "extensions", pairs["extensions"], EXTENSION,
                         "extension (letters, digits and . _ + -, without a leading '.')")
                  if pairs.get("extensions") else [])
    mime_types = (_items(what, "mime-type", pairs["mime-type"], MIME_TYPE, "MIME type")
                  if pairs.get("mime-type") else [])
    conforms_to = (_items(what, "conforms-to", pairs["conforms-to"], TYPE_IDENTIFIER,
                          "type identifier") if pairs.get("conforms-to") else
                   list(DEFAULT_CONFORMS_TO))
    description = pairs.get("description") or (f"{extensions[0].upper()} document"
                                                if extensions else "Document")
    check_plist_value(f"{what}: the description", description)
    role = pairs.get("role", "Editor")
    canonical = [r for r in ROLES if r.lower() == role.lower()]
    if not canonical:
        raise BundleError(f"{what}: invalid role {role!r} (expected one of {', '.join(ROLES)})")
    if "icon" in pairs and not pairs["icon"]:
        raise BundleError(f"{what}: icon is empty")

    own: Optional[str] = None
    own_extensions: List[str] = []
    system: List[str] = []
    imported: List[str] = []
    if pairs.get("content-type"):
        # Types named are taken as named: the application's own (below its identifier) is
        # exported, the system's opened, any other application's imported.
        for name in _items(what, "content-type", pairs["content-type"], TYPE_IDENTIFIER,
                           "type identifier"):
            if is_system_type(name):
                system.append(name)
            elif name.lower().startswith(bundle_identifier.lower() + "."):
                if own is not None and own != name:
                    raise BundleError(f"{what}: content-type names two types of the "
                                      f"application's own, {own} and {name}; give each its "
                                      "own --file-association")
                own = name
            else:
                imported.append(name)
        own_extensions = extensions if own is not None else []
    else:
        taken = [(e, SYSTEM_TYPES[e.lower()]) for e in extensions if e.lower() in SYSTEM_TYPES]
        if taken:
            named = ", ".join(f"{e} is {t}" for e, t in taken)
            types = ",".join(_unique([t for _, t in taken]))
            warn(f"{what}: macOS gives these extensions a type of its own ({named}), so the "
                 "application is offered for that type rather than declaring a new one that "
                 f"the Finder would never use (a --file-association with content-type={types} "
                 "says so without this warning)")
        system = [t for _, t in taken]
        own_extensions = [e for e in extensions if e.lower() not in SYSTEM_TYPES]
        if own_extensions:
            own = _type_identifier(bundle_identifier, own_extensions[0])
    return FileAssociation(tuple(extensions), tuple(mime_types), description, canonical[0],
                           pairs.get("icon"), tuple(conforms_to), own, tuple(own_extensions),
                           _unique(system), _unique(imported))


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
    # Each type belongs to one document type: macOS would pick one of two at random.
    named: Dict[str, int] = {}
    for i, a in enumerate(associations, 1):
        for identifier in ((a.type_identifier,) if a.type_identifier else ()) + a.opened_types:
            if identifier in named:
                verb = "declare" if identifier == a.type_identifier else "open"
                raise BundleError(f"file associations {named[identifier]} and {i} would both "
                                  f"{verb} the type {identifier}")
            named[identifier] = i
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
    """CFBundleDocumentTypes; icon_names maps an association's index to its icon file. An
    association becomes one entry for the type it owns and one for the types it opens that
    others declare, as the rank is the entry's."""
    types: List[Dict[str, object]] = []
    for i, a in enumerate(associations):
        for rank, content_types in ((OWNER_RANK, (a.type_identifier,) if a.type_identifier
                                     else ()), (OPENER_RANK, a.opened_types)):
            if not content_types:
                continue
            entry: Dict[str, object] = {
                "CFBundleTypeName": a.description, "CFBundleTypeRole": a.role,
                "LSHandlerRank": rank, "LSItemContentTypes": list(content_types)}
            if i in icon_names:
                entry["CFBundleTypeIconFile"] = icon_names[i]
            types.append(entry)
    return types


def _declaration(identifier: str, a: FileAssociation,
                 extensions: Tuple[str, ...]) -> Dict[str, object]:
    tags: Dict[str, object] = {}
    if extensions:
        tags["public.filename-extension"] = list(extensions)
    if a.mime_types:
        tags["public.mime-type"] = list(a.mime_types)
    return {"UTTypeIdentifier": identifier, "UTTypeDescription": a.description,
            "UTTypeConformsTo": list(a.conforms_to), "UTTypeTagSpecification": tags}


def exported_types(associations: Tuple[FileAssociation, ...],
                   icon_names: Dict[int, str]) -> List[Dict[str, object]]:
    """UTExportedTypeDeclarations: the application's own types, with the extensions and MIME
    types that mark a file as one."""
    declarations: List[Dict[str, object]] = []
    for i, a in enumerate(associations):
        if a.type_identifier is None:
            continue
        declaration = _declaration(a.type_identifier, a, a.own_extensions)
        if i in icon_names:
            declaration["UTTypeIconFile"] = icon_names[i]
        declarations.append(declaration)
    return declarations


def imported_types(associations: Tuple[FileAssociation, ...]) -> List[Dict[str, object]]:
    """UTImportedTypeDeclarations: other applications' types that the application opens,
    described so that macOS knows them also where their owner is not installed; the owner's
    own declaration wins where it is."""
    return [_declaration(identifier, a, a.extensions)
            for a in associations for identifier in a.imported_types]


def url_types(schemes: Tuple[str, ...], bundle_identifier: str) -> List[Dict[str, object]]:
    """CFBundleURLTypes: one entry for all schemes."""
    return [{"CFBundleURLName": bundle_identifier, "CFBundleURLSchemes": list(schemes)}]
