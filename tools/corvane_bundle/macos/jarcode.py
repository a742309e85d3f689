"""Native code inside jars: finding the Mach-O entries of a jar and writing a jar back with
some entries replaced.

The rewrite copies every other entry's bytes as they are, local header, data and all, in the
order of the central directory; a replaced entry keeps its name, method, time and extra
fields. The same input gives the same jar."""

import struct
import zlib
from dataclasses import dataclass
from typing import Any, List, Mapping, Tuple

from corvane_bundle.errors import BundleError
from corvane_bundle.macos.macho import is_macho

EOCD = 0x06054B50
CENTRAL = 0x02014B50
LOCAL = 0x04034B50
DESCRIPTOR = 0x08074B50
STORED = 0
DEFLATED = 8
# Bit 3: sizes and CRC follow the data rather than the local header.
HAS_DESCRIPTOR = 0x8
# Jar signatures, which a changed entry would break.
SIGNATURE_SUFFIXES = (".SF", ".RSA", ".DSA", ".EC")
# Native code in a jar is a library of some megabytes; inflating more is a zip bomb's work.
MAX_ENTRY = 1 << 30
# What a look at an entry's head inflates from: far more than the few bytes asked for need.
HEAD_INPUT = 1 << 16


class JarError(BundleError):
    pass


@dataclass(frozen=True)
class Entry:
    name: str
    central: bytes  # its central directory record, name, extra and comment included
    flags: int
    method: int
    crc: int
    compressed_size: int
    size: int
    local_offset: int


def _u(fmt: str, data: bytes, offset: int) -> Tuple[Any, ...]:
    if offset < 0 or offset + struct.calcsize(fmt) > len(data):
        raise JarError("it is cut off")
    return struct.unpack_from(fmt, data, offset)


def entries(jar: bytes) -> List[Entry]:
    """The entries of a jar in the order of its central directory."""
    at = jar.rfind(struct.pack("<I", EOCD), max(0, len(jar) - 22 - 0xFFFF))
    if at < 0:
        raise JarError("it has no zip directory")
    _, _, _, _, count, cd_size, cd_offset, _ = _u("<IHHHHIIH", jar, at)
    if count == 0xFFFF or cd_offset == 0xFFFFFFFF:
        raise JarError("it is a zip64 archive, which is not supported here")
    found = []
    offset = cd_offset
    for _ in range(count):
        (sig, _, _, flags, method, _, _, crc, csize, usize, nlen, elen, clen, _, _, _,
         local) = _u("<IHHHHHHIIIHHHHHII", jar, offset)
        if sig != CENTRAL:
            raise JarError("its zip directory is damaged")
        end = offset + 46 + nlen + elen + clen
        if end > len(jar) or local + 30 > cd_offset:
            raise JarError("its zip directory points outside it")
        name = jar[offset + 46:offset + 46 + nlen].decode("utf-8", "replace")
        found.append(Entry(name, jar[offset:end], flags, method, crc, csize, usize, local))
        offset = end
    return found


def _data_start(jar: bytes, entry: Entry) -> int:
    sig, nlen, elen = _u("<I22xHH", jar, entry.local_offset)
    if sig != LOCAL:
        raise JarError(f"its entry {entry.name} is damaged")
    return int(entry.local_offset + 30 + nlen + elen)


def read_entry(jar: bytes, entry: Entry, limit: int = 0) -> bytes:
    """The entry's content, or its first limit bytes when limit is not 0. The whole content
    must be the size the directory gives, no more than MAX_ENTRY: a zip bomb or a lying
    directory ends in a JarError after inflating at most one byte more than that."""
    start = _data_start(jar, entry)
    # A view, not a copy: entries of a hostile directory may all point at one large blob.
    raw = memoryview(jar)[start:start + entry.compressed_size]
    if len(raw) != entry.compressed_size:
        raise JarError(f"its entry {entry.name} is cut off")
    if limit:
        raw = raw[:HEAD_INPUT]
    if not limit and entry.size > MAX_ENTRY:
        raise JarError(f"its entry {entry.name} is larger than {MAX_ENTRY >> 20} MiB")
    want = limit or entry.size
    try:
        if entry.method == STORED:
            content = bytes(raw[:want + 1])
        elif entry.method == DEFLATED:
            # Inflating only the head keeps a look at a large jar's every entry cheap.
            content = zlib.decompressobj(-15).decompress(raw, want + 1)
        else:
            raise JarError(f"its entry {entry.name} is compressed with method {entry.method}, "
                           f"which is not supported here")
    except zlib.error as e:
        raise JarError(f"its entry {entry.name} is damaged: {e}")
    if limit:
        return content[:limit]
    if len(content) != entry.size:
        raise JarError(f"its entry {entry.name} does not hold the {entry.size} bytes its "
                       f"directory gives")
    return content


def native_entries(jar: bytes) -> List[Entry]:
    """The entries that hold Mach-O code, found by content."""
    # By content alone: a directory that says an entry is empty must not hide code in it.
    found = [e for e in entries(jar) if not e.name.endswith("/") and
             is_macho(read_entry(jar, e, 8))]
    # Each entry is bounded on its own; this bounds them all, which a directory of many
    # entries over the same data would otherwise multiply.
    if sum(e.size for e in found) > MAX_ENTRY:
        raise JarError(f"its native code would inflate to more than {MAX_ENTRY >> 20} MiB")
    return found


def is_signed_jar(jar: bytes) -> bool:
    return any(e.name.upper().startswith("META-INF/") and
               e.name.upper().endswith(SIGNATURE_SUFFIXES) for e in entries(jar))


def _raw_end(jar: bytes, entry: Entry) -> int:
    end = _data_start(jar, entry) + entry.compressed_size
    if entry.flags & HAS_DESCRIPTOR:
        end += 16 if _u("<I", jar, end)[0] == DESCRIPTOR else 12
    return end


def rewrite(jar: bytes, replacements: Mapping[str, bytes]) -> bytes:
    """The jar with the entries named in replacements holding the bytes given there instead;
    the others copied as they are."""
    listed = entries(jar)
    out = bytearray()
    directory = bytearray()
    for entry in listed:
        offset = len(out)
        new = replacements.get(entry.name)
        central = bytearray(entry.central)
        if new is None:
            out += jar[entry.local_offset:_raw_end(jar, entry)]
        else:
            data = new
            if entry.method == DEFLATED:
                packer = zlib.compressobj(9, zlib.DEFLATED, -15)
                data = packer.compress(new) + packer.flush()
            crc = zlib.crc32(new)
            start = _data_start(jar, entry)
            local = bytearray(jar[entry.local_offset:start])
            flags = entry.flags & ~HAS_DESCRIPTOR
            struct.pack_into("<H", local, 6, flags)
            struct.pack_into("<III", local, 14, crc, len(data), len(new))
            out += local + data
            struct.pack_into("<H", central, 8, flags)
            struct.pack_into("<III", central, 16, crc, len(data), len(new))
        struct.pack_into("<I", central, 42, offset)
        directory += central
    at = jar.rfind(struct.pack("<I", EOCD), max(0, len(jar) - 22 - 0xFFFF))
    end = bytearray(jar[at:])
    struct.pack_into("<II", end, 12, len(directory), len(out))
    return bytes(out + directory + end)
