"""Embedded code signatures of Mach-O slices: the CodeDirectory and its page hashes, the
requirements, the entitlements in XML and DER form, and the superblob that holds them.

An ad hoc signature stops here. An identity's signature adds a CMS message over the
CodeDirectories, which an `Identity.cms_signer` makes: this module reserves its room before
any page is hashed (the size is part of the load commands, which the first page holds) and
writes it in afterwards, so the signer needs to know nothing about Mach-O files."""

import hashlib
import plistlib
import struct
from concurrent.futures import Executor
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

from corvane_bundle.macos.macho import (MH_EXECUTE, TEXT, Buffer, MachOError, Slice,
                                        with_signature_space)

CSMAGIC_REQUIREMENT = 0xFADE0C00
CSMAGIC_REQUIREMENTS = 0xFADE0C01
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_ENTITLEMENTS = 0xFADE7171
CSMAGIC_DER_ENTITLEMENTS = 0xFADE7172
CSMAGIC_BLOBWRAPPER = 0xFADE0B01

SLOT_CODEDIRECTORY = 0
SLOT_INFO = 1
SLOT_REQUIREMENTS = 2
SLOT_RESOURCES = 3
SLOT_ENTITLEMENTS = 5
SLOT_DER_ENTITLEMENTS = 7
SLOT_ALTERNATE_CODEDIRECTORY = 0x1000
SLOT_CMS = 0x10000

CS_ADHOC = 0x2
CS_RUNTIME = 0x10000
CS_LINKER_SIGNED = 0x20000
CS_EXECSEG_MAIN_BINARY = 0x1
CS_EXECSEG_ALLOW_UNSIGNED = 0x10

HASH_SHA1 = 1
HASH_SHA256 = 2
HASHES: Dict[int, Tuple[str, int]] = {HASH_SHA1: ("sha1", 20), HASH_SHA256: ("sha256", 32),
                                      3: ("sha256", 20), 4: ("sha384", 48)}
PAGE_SHIFT = 12
PAGE_SIZE = 1 << PAGE_SHIFT
# With the execution segment's fields; with the hardened runtime's version field from 0x20500.
CD_VERSION = 0x20400
CD_VERSION_RUNTIME = 0x20500
CD_HEADER_SIZE = {CD_VERSION: 88, CD_VERSION_RUNTIME: 96}
# Systems before 10.11.4 check SHA-1 CodeDirectories only; later ones prefer SHA-256.
SHA256_ONLY_FROM = (10, 11, 4)
# Pages hashed per task: large enough that hashing outweighs handing the task over.
PAGES_PER_TASK = 512

DESIGNATED_REQUIREMENT = 3
# Requirement expression operations and match operations.
OP_IDENT = 2
OP_AND = 6
OP_CDHASH = 8
OP_CERT_FIELD = 11
OP_CERT_GENERIC = 14
OP_APPLE_GENERIC_ANCHOR = 15
MATCH_EXISTS = 0
MATCH_EQUAL = 1
LEAF = 0
# Marks of a Developer ID: its issuing certificate, and the application certificate itself.
DEVELOPER_ID_CA = "1.2.840.113635.100.6.2.6"
DEVELOPER_ID_APPLICATION = "1.2.840.113635.100.6.1.13"

GET_TASK_ALLOW = "com.apple.security.get-task-allow"


class SignatureError(MachOError):
    """A code signature whose structure is broken."""


def _data(value: bytes) -> bytes:
    """A length-prefixed datum of a requirement, padded to 4 bytes."""
    return struct.pack(">I", len(value)) + value + bytes(-len(value) % 4)


def _oid(dotted: str) -> bytes:
    """The DER content bytes of an object identifier."""
    arcs = [int(a) for a in dotted.split(".")]
    out = bytearray()
    for arc in [arcs[0] * 40 + arcs[1], *arcs[2:]]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        out += bytes(reversed(chunk))
    return bytes(out)


@dataclass(frozen=True)
class Requirement:
    """A requirement expression, in binary form and in the requirement language."""

    expression: bytes
    text: str

    def __and__(self, other: "Requirement") -> "Requirement":
        return Requirement(struct.pack(">I", OP_AND) + self.expression + other.expression,
                           f"{self.text} and {other.text}")

    def blob(self) -> bytes:
        return struct.pack(">III", CSMAGIC_REQUIREMENT, 12 + len(self.expression),
                           1) + self.expression


def identifier_is(identifier: str) -> Requirement:
    return Requirement(struct.pack(">I", OP_IDENT) + _data(identifier.encode()),
                       f'identifier "{identifier}"')


def cdhash_is(cdhash: bytes) -> Requirement:
    return Requirement(struct.pack(">I", OP_CDHASH) + _data(cdhash),
                       f'cdhash H"{cdhash.hex()}"')


def developer_id(identifier: str, team_id: str) -> Requirement:
    """What code signed with a Developer ID Application certificate of team_id satisfies."""
    anchor = Requirement(struct.pack(">I", OP_APPLE_GENERIC_ANCHOR), "anchor apple generic")

    def has(slot: int, oid: str) -> Requirement:
        name = "leaf" if slot == LEAF else str(slot)
        return Requirement(struct.pack(">Ii", OP_CERT_GENERIC, slot) + _data(_oid(oid)) +
                           struct.pack(">I", MATCH_EXISTS),
                           f"certificate {name}[field.{oid}] /* exists */")

    team = Requirement(struct.pack(">Ii", OP_CERT_FIELD, LEAF) + _data(b"subject.OU") +
                       struct.pack(">I", MATCH_EQUAL) + _data(team_id.encode()),
                       f'certificate leaf[subject.OU] = "{team_id}"')
    return (identifier_is(identifier) & anchor & has(1, DEVELOPER_ID_CA) &
            has(LEAF, DEVELOPER_ID_APPLICATION) & team)


def requirements_blob(designated: Optional[Requirement]) -> bytes:
    """The requirement set: the designated requirement, or none (ad hoc code is designated by
    its cdhash, which the system derives itself)."""
    if designated is None:
        return struct.pack(">III", CSMAGIC_REQUIREMENTS, 12, 0)
    blob = designated.blob()
    return struct.pack(">IIIII", CSMAGIC_REQUIREMENTS, 20 + len(blob), 1,
                       DESIGNATED_REQUIREMENT, 20) + blob


def _der(tag: int, content: bytes) -> bytes:
    n = len(content)
    if n < 0x80:
        return bytes([tag, n]) + content
    length = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(length)]) + length + content


def _der_value(value: Any) -> bytes:
    if isinstance(value, bool):
        return _der(0x01, b"\xff" if value else b"\x00")
    if isinstance(value, int):
        return _der(0x02, value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big",
                                         signed=True))
    if isinstance(value, str):
        return _der(0x0C, value.encode())
    if isinstance(value, list):
        return _der(0x30, b"".join(_der_value(v) for v in value))
    if isinstance(value, dict):
        # A dictionary is a context-specific set of key-value sequences in key order.
        return _der(0xB0, b"".join(_der(0x30, _der(0x0C, k.encode()) + _der_value(value[k]))
                                   for k in sorted(value, key=lambda k: str(k).encode())))
    raise SignatureError(f"an entitlement value of type {type(value).__name__} has no DER "
                         f"form")


def parse_entitlements(xml: bytes) -> Dict[str, Any]:
    try:
        entitlements = plistlib.loads(xml)
    except Exception as e:  # plistlib raises several kinds for a broken list
        raise SignatureError(f"the entitlements are no property list: {e}")
    if not isinstance(entitlements, dict):
        raise SignatureError("the entitlements hold no dictionary")
    return entitlements


def entitlements_blobs(xml: bytes) -> Tuple[bytes, bytes]:
    """The entitlements blob (the property list as given) and its DER form."""
    entitlements = parse_entitlements(xml)
    der = _der(0x70, _der(0x02, b"\x01") + _der_value(entitlements))
    return (struct.pack(">II", CSMAGIC_ENTITLEMENTS, 8 + len(xml)) + xml,
            struct.pack(">II", CSMAGIC_DER_ENTITLEMENTS, 8 + len(der)) + der)


CmsSigner = Callable[[Sequence[bytes]], bytes]


@dataclass(frozen=True)
class Identity:
    """What signing with a certificate adds to an ad hoc signature.

    cms_signer gets the slice's CodeDirectory blobs, the one in slot 0 first (that one is the
    CMS message's detached content; the others are for its hash agility attributes), and
    returns the DER CMS message. It must never return more than cms_size bytes: that room is
    reserved in the file before the pages are hashed."""

    team_id: str
    cms_signer: CmsSigner
    cms_size: int


@dataclass(frozen=True)
class SignOptions:
    identifier: str
    identity: Optional[Identity] = None  # None: ad hoc
    entitlements: Optional[bytes] = None  # an XML property list
    info_plist: Optional[bytes] = None  # the bundle's Info.plist, for its main executable
    resources: Optional[bytes] = None  # the bundle's CodeResources, likewise


def page_hashes(data: Buffer, limit: int, hash_name: str, executor: Optional[Executor],
                page_size: int = PAGE_SIZE) -> List[bytes]:
    """The hash of each page of data[:limit], the last one short when limit says so. hashlib
    lets go of the interpreter lock while it hashes, so pool threads hash side by side."""
    view = memoryview(data)[:limit]
    count = (limit + page_size - 1) // page_size

    def run(first: int, last: int) -> List[bytes]:
        new = hashlib.new
        return [new(hash_name, view[i * page_size:(i + 1) * page_size]).digest()
                for i in range(first, last)]

    if executor is None or count <= PAGES_PER_TASK:
        return run(0, count)
    tasks = [executor.submit(run, i, min(i + PAGES_PER_TASK, count))
             for i in range(0, count, PAGES_PER_TASK)]
    return [h for task in tasks for h in task.result()]


def blob_hash(hash_type: int, blob: bytes) -> bytes:
    name, size = HASHES[hash_type]
    return hashlib.new(name, blob).digest()[:size]


def _packed_version(version: Optional[Tuple[int, int, int]]) -> int:
    if version is None:
        return 0
    major, minor, patch = version
    return (major << 16) | (minor << 8) | patch


def _code_directory(s: Slice, options: SignOptions, hash_type: int,
                    special: Dict[int, bytes], executor: Optional[Executor]) -> bytes:
    name, size = HASHES[hash_type]
    limit = s.code_limit
    identity = options.identity
    version = CD_VERSION_RUNTIME if identity is not None else CD_VERSION
    flags = CS_RUNTIME if identity is not None else CS_ADHOC
    exec_flags = CS_EXECSEG_MAIN_BINARY if s.filetype == MH_EXECUTE else 0
    # A debuggable program may have its pages changed by the debugger.
    if (exec_flags and options.entitlements is not None and
            parse_entitlements(options.entitlements).get(GET_TASK_ALLOW) is True):
        exec_flags |= CS_EXECSEG_ALLOW_UNSIGNED
    text = s.segment(TEXT)
    exec_base, exec_limit = (text.fileoff, text.filesize) if text else (0, 0)
    ident = options.identifier.encode() + b"\0"
    team = (identity.team_id.encode() + b"\0") if identity is not None else b""
    n_special = max(special, default=0)
    header_size = CD_HEADER_SIZE[version]
    hash_offset = header_size + len(ident) + len(team) + n_special * size
    hashes = page_hashes(s.data, limit, name, executor)
    length = hash_offset + len(hashes) * size
    header = struct.pack(">IIIIIIIIIBBBBIIIIQQQQ", CSMAGIC_CODEDIRECTORY, length, version, flags,
                         hash_offset, header_size, n_special, len(hashes),
                         limit if limit < 1 << 32 else 0, size, hash_type, 0, PAGE_SHIFT, 0, 0,
                         header_size + len(ident) if team else 0, 0,
                         limit if limit >= 1 << 32 else 0, exec_base, exec_limit, exec_flags)
    if version >= CD_VERSION_RUNTIME:
        header += struct.pack(">II", _packed_version(s.sdk), 0)
    slots = b"".join(blob_hash(hash_type, special[i]) if i in special else bytes(size)
                     for i in range(n_special, 0, -1))
    return header + ident + team + slots + b"".join(hashes)


def superblob(blobs: Sequence[Tuple[int, bytes]]) -> bytes:
    index = bytearray()
    body = bytearray()
    offset = 12 + 8 * len(blobs)
    for slot, blob in blobs:
        index += struct.pack(">II", slot, offset + len(body))
        body += blob
    return struct.pack(">III", CSMAGIC_EMBEDDED_SIGNATURE, offset + len(body),
                       len(blobs)) + bytes(index) + bytes(body)


def _hash_types(s: Slice) -> List[int]:
    """The CodeDirectories' hash types, slot 0's first."""
    if s.minimum_macos is not None and s.minimum_macos >= SHA256_ONLY_FROM:
        return [HASH_SHA256]
    return [HASH_SHA1, HASH_SHA256]


def _signature_size(s: Slice, options: SignOptions, special_blobs: Sequence[bytes],
                    special: Dict[int, bytes], hash_types: Sequence[int]) -> int:
    """An exact bound of the signature's size, known before anything is hashed."""
    dataoff = s.signature_command[1] if s.signature_command else (len(s.data) + 15) & ~15
    pages = (dataoff + PAGE_SIZE - 1) // PAGE_SIZE
    identity = options.identity
    fixed = CD_HEADER_SIZE[CD_VERSION_RUNTIME if identity else CD_VERSION]
    fixed += len(options.identifier.encode()) + 1
    fixed += len(identity.team_id.encode()) + 1 if identity else 0
    size = 12
    for hash_type in hash_types:
        size += 8 + fixed + (max(special, default=0) + pages) * HASHES[hash_type][1]
    for blob in special_blobs:
        size += 8 + len(blob)
    size += 8 + 8 + (identity.cms_size if identity else 0)
    return (size + 15) & ~15


def sign_slice(s: Slice, options: SignOptions, executor: Optional[Executor] = None,
               reuse: bool = False) -> Slice:
    """The slice with a new embedded signature, in place of any it had. reuse: as for
    with_signature_space."""
    identity = options.identity
    designated = (developer_id(options.identifier, identity.team_id)
                  if identity is not None else None)
    requirements = requirements_blob(designated)
    special: Dict[int, bytes] = {SLOT_REQUIREMENTS: requirements}
    blobs: List[Tuple[int, bytes]] = [(SLOT_REQUIREMENTS, requirements)]
    if options.info_plist is not None:
        special[SLOT_INFO] = options.info_plist
    if options.resources is not None:
        special[SLOT_RESOURCES] = options.resources
    if options.entitlements is not None:
        xml, der = entitlements_blobs(options.entitlements)
        special[SLOT_ENTITLEMENTS] = xml
        special[SLOT_DER_ENTITLEMENTS] = der
        blobs += [(SLOT_ENTITLEMENTS, xml), (SLOT_DER_ENTITLEMENTS, der)]
    hash_types = _hash_types(s)
    size = _signature_size(s, options, [b for _, b in blobs], special, hash_types)
    laid_out = with_signature_space(s, size, reuse)
    directories = [_code_directory(laid_out, options, t, special, executor) for t in hash_types]
    cms = identity.cms_signer(directories) if identity is not None else b""
    if identity is not None and len(cms) > identity.cms_size:
        raise SignatureError(f"the CMS signature takes {len(cms)} bytes, more than the "
                             f"{identity.cms_size} reserved for it")
    all_blobs = [(SLOT_CODEDIRECTORY, directories[0]), *blobs]
    all_blobs += [(SLOT_ALTERNATE_CODEDIRECTORY + i, cd)
                  for i, cd in enumerate(directories[1:])]
    all_blobs.append((SLOT_CMS, struct.pack(">II", CSMAGIC_BLOBWRAPPER, 8 + len(cms)) + cms))
    signature = superblob(sorted(all_blobs))
    if len(signature) > size:
        raise SignatureError("the signature outgrew the room reserved for it")
    # The room was laid out zeroed in a buffer of the slice's own; the signature goes in place.
    assert laid_out.signature_command is not None and isinstance(laid_out.data, bytearray)
    offset = laid_out.signature_command[1]
    laid_out.data[offset:offset + len(signature)] = signature
    return laid_out


# Reading signatures back.

@dataclass(frozen=True)
class CodeDirectory:
    blob: bytes
    version: int
    flags: int
    hash_type: int
    page_shift: int
    code_limit: int
    identifier: str
    team_id: Optional[str]
    special: Dict[int, bytes]
    pages: List[bytes]
    exec_seg_flags: int
    runtime: int

    @property
    def cdhash(self) -> bytes:
        """The CodeDirectory's own hash, as code requirements and seals name it."""
        return blob_hash(self.hash_type, self.blob)[:20]


def _field(fmt: str, data: bytes, offset: int, what: str) -> Tuple[int, ...]:
    size = struct.calcsize(fmt)
    if offset < 0 or offset + size > len(data):
        raise SignatureError(f"its {what} is cut off")
    return struct.unpack_from(fmt, data, offset)


def _c_string(data: bytes, offset: int, what: str) -> str:
    end = data.find(b"\0", offset)
    if offset <= 0 or end < 0:
        raise SignatureError(f"its {what} is cut off")
    return data[offset:end].decode("utf-8", "replace")


def parse_code_directory(blob: bytes) -> CodeDirectory:
    (magic, length, version, flags, hash_offset, ident_offset, n_special, n_code, limit,
     hash_size, hash_type, _, page_shift) = _field(">IIIIIIIIIBBBB", blob, 0, "CodeDirectory")
    if magic != CSMAGIC_CODEDIRECTORY or length != len(blob):
        raise SignatureError("its CodeDirectory is damaged")
    if hash_type not in HASHES or HASHES[hash_type][1] != hash_size:
        raise SignatureError(f"its CodeDirectory has an unknown hash type {hash_type}")
    if hash_offset < n_special * hash_size or hash_offset + n_code * hash_size > length:
        raise SignatureError("its CodeDirectory's hashes lie outside it")
    team_id = None
    exec_flags = runtime = 0
    if version >= 0x20200:
        team_offset = _field(">I", blob, 48, "CodeDirectory")[0]
        team_id = _c_string(blob, team_offset, "team ID") if team_offset else None
    if version >= 0x20300:
        limit = _field(">Q", blob, 56, "CodeDirectory")[0] or limit
    if version >= 0x20400:
        exec_flags = _field(">Q", blob, 80, "CodeDirectory")[0]
    if version >= 0x20500:
        runtime = _field(">I", blob, 88, "CodeDirectory")[0]
    special = {i: blob[hash_offset - i * hash_size:hash_offset - (i - 1) * hash_size]
               for i in range(1, n_special + 1)}
    pages = [blob[hash_offset + i * hash_size:hash_offset + (i + 1) * hash_size]
             for i in range(n_code)]
    return CodeDirectory(blob, version, flags, hash_type, page_shift, limit,
                         _c_string(blob, ident_offset, "identifier"), team_id, special, pages,
                         exec_flags, runtime)


def parse_superblob(signature: bytes) -> Dict[int, bytes]:
    """The blobs of an embedded signature by slot."""
    magic, length, count = _field(">III", signature, 0, "signature")
    if magic != CSMAGIC_EMBEDDED_SIGNATURE or length > len(signature) or count > 64:
        raise SignatureError("its signature is no embedded signature")
    blobs = {}
    for i in range(count):
        slot, offset = _field(">II", signature, 12 + 8 * i, "signature index")
        _, blob_length = _field(">II", signature, offset, "signature blob")
        if blob_length < 8 or offset + blob_length > length:
            raise SignatureError(f"its signature blob in slot {slot:#x} is cut off")
        blobs[slot] = signature[offset:offset + blob_length]
    return blobs


@dataclass(frozen=True)
class SliceSignature:
    """What a slice's signature says, and what of the slice no longer agrees with it."""

    directories: List[CodeDirectory]
    blobs: Dict[int, bytes]
    problems: List[str] = field(default_factory=list)

    @property
    def primary(self) -> CodeDirectory:
        return self.directories[0]

    @property
    def cms(self) -> bytes:
        wrapper = self.blobs.get(SLOT_CMS, b"")
        return wrapper[8:]

    def entitlements(self) -> Dict[str, Any]:
        xml = self.blobs.get(SLOT_ENTITLEMENTS)
        if xml is None:
            return {}
        try:
            value = plistlib.loads(xml[8:])
        except Exception:  # plistlib raises several kinds for a broken list
            return {}
        return value if isinstance(value, dict) else {}


def read_signature(s: Slice, executor: Optional[Executor] = None,
                   check: bool = True) -> Optional[SliceSignature]:
    """The slice's signature, checked against the slice unless check is False: None when it
    has none."""
    raw = s.signature
    if raw is None:
        return None
    blobs = parse_superblob(raw)
    directories = [parse_code_directory(blobs[slot])
                   for slot in sorted(blobs) if slot == SLOT_CODEDIRECTORY or
                   SLOT_ALTERNATE_CODEDIRECTORY <= slot < SLOT_ALTERNATE_CODEDIRECTORY + 5]
    if not directories:
        raise SignatureError("its signature has no CodeDirectory")
    if not check:
        return SliceSignature(directories, blobs)
    problems = []
    for cd in directories:
        name = HASHES[cd.hash_type][0]
        if cd.code_limit != s.code_limit:
            problems.append(f"its {name} CodeDirectory covers {cd.code_limit} bytes, not the "
                            f"{s.code_limit} before the signature")
            continue
        # Counted before hashing: a lying page size (one byte, say) would otherwise make a
        # hash per byte of the file.
        page_size = 1 << cd.page_shift
        count = (cd.code_limit + page_size - 1) // page_size
        if count != len(cd.pages):
            problems.append(f"its {name} CodeDirectory has {len(cd.pages)} page hashes for "
                            f"{count} pages")
            continue
        actual = page_hashes(s.data, cd.code_limit, name, executor, page_size)
        changed = [i for i, (a, b) in enumerate(zip(actual, cd.pages))
                   if a[:len(b)] != b]
        if changed or len(actual) != len(cd.pages):
            first = changed[0] if changed else min(len(actual), len(cd.pages))
            problems.append(f"page {first} differs from its {name} hash")
        for slot in (SLOT_REQUIREMENTS, SLOT_ENTITLEMENTS, SLOT_DER_ENTITLEMENTS):
            stored = cd.special.get(slot)
            if slot in blobs and stored != blob_hash(cd.hash_type, blobs[slot]):
                problems.append(f"its blob in slot {slot} differs from its {name} hash")
            elif slot not in blobs and stored is not None and any(stored):
                problems.append(f"its blob in slot {slot} is missing")
    return SliceSignature(directories, blobs, problems)
