"""Mach-O files, thin and universal, read and written within bounds.

The reader owns the layout facts that signing needs: the slices of a universal file, each
slice's load commands, segments, embedded signature and the macOS versions it was built for.
Every offset and size comes from the file itself and is checked against the bytes there, so a
cut-off or lying file ends in one MachOError and never in an exception of another kind.

The writer makes room for a signature: it adds or resizes LC_CODE_SIGNATURE and grows
__LINKEDIT over it, changing nothing else, and puts slices back into a universal file."""

import struct
from dataclasses import dataclass
from typing import Any, List, Optional, Sequence, Tuple, Union

from corvane_bundle.errors import BundleError
from corvane_bundle.macos.binaries import (CLASS_FILE_MIN_VERSION, CPU_ARCH_ABI64, FAT_MAGICS,
                                           LC_BUILD_VERSION, LC_VERSION_MIN_MACOSX, MACHO_CPUS,
                                           PLATFORM_MACOS, THIN_64_MAGICS, THIN_MAGICS)

# The magic numbers, the class-file distinction, processor names and version commands are the
# header reader's (binaries); this module reads on from there.

# A universal header as this writer makes it: big-endian, 32-bit offsets.
FAT_MAGIC = 0xCAFEBABE
MH_EXECUTE = 2
LC_REQ_DYLD = 0x80000000
LC_SEGMENT = 0x1
LC_SEGMENT_64 = 0x19
LC_CODE_SIGNATURE = 0x1D
S_ZEROFILL_TYPES = (0x1, 0xC, 0x12)  # zerofill, gb_zerofill, thread_local_zerofill
SECTION_TYPE = 0xFF

# Where a slice starts inside a universal file: the processor's largest page.
ARM64_ALIGN = 14
DEFAULT_ALIGN = 12
# The signature starts on a 16-byte boundary after the rest of __LINKEDIT.
SIGNATURE_ALIGN = 16
LINKEDIT = b"__LINKEDIT"
TEXT = b"__TEXT"


# A slice's bytes: a universal file's slices are views into it, and a slice being signed is
# written in place, so that a large file is not copied at each step.
Buffer = Union[bytes, bytearray, memoryview]


class MachOError(BundleError):
    """A file that is no Mach-O file, or one whose structure is broken."""


def version_text(version: Tuple[int, int, int]) -> str:
    major, minor, patch = version
    return f"{major}.{minor}" + (f".{patch}" if patch else "")


def _version(packed: int) -> Tuple[int, int, int]:
    """A Mach-O version number: xxxx.yy.zz in nibbles."""
    return packed >> 16, (packed >> 8) & 0xFF, packed & 0xFF


def _unpack(fmt: str, data: Buffer, offset: int, what: str) -> Tuple[Any, ...]:
    size = struct.calcsize(fmt)
    if offset < 0 or offset + size > len(data):
        raise MachOError(f"its {what} is cut off")
    return struct.unpack_from(fmt, data, offset)


def is_macho(head: Buffer) -> bool:
    """Whether a file opening with head (its first 8 bytes are enough) is a Mach-O file, thin
    or universal; a Java class file is not."""
    if len(head) < 8:
        return False
    magic, count = struct.unpack_from(">II", head, 0)
    if magic in THIN_MAGICS:
        return True
    if magic not in FAT_MAGICS:
        return False
    if FAT_MAGICS[magic][0] == "<":
        count = struct.unpack_from("<I", head, 4)[0]
    return bool(0 < count < CLASS_FILE_MIN_VERSION)


@dataclass(frozen=True)
class Segment:
    name: bytes
    command_offset: int  # of its load command, from the start of the slice
    vmaddr: int
    vmsize: int
    fileoff: int
    filesize: int


@dataclass(frozen=True)
class Slice:
    """One architecture's Mach-O image: a thin file, or one slice of a universal file."""

    data: Buffer
    order: str  # "<" or ">"
    is64: bool
    cputype: int
    cpusubtype: int
    filetype: int
    ncmds: int
    sizeofcmds: int
    segments: Tuple[Segment, ...]
    # Where the load commands may grow to: the first byte of section data in the file.
    commands_limit: int
    # Of LC_CODE_SIGNATURE: its own offset, then the signature's offset and size.
    signature_command: Optional[Tuple[int, int, int]]
    minimum_macos: Optional[Tuple[int, int, int]]
    sdk: Optional[Tuple[int, int, int]]
    align: int  # log2 of its alignment in a universal file

    @property
    def header_size(self) -> int:
        return 32 if self.is64 else 28

    @property
    def architecture(self) -> str:
        return MACHO_CPUS.get(self.cputype, f"cpu {self.cputype:#x}")

    @property
    def signature(self) -> Optional[bytes]:
        """The embedded signature's bytes, or None when the slice has none."""
        if self.signature_command is None:
            return None
        _, offset, size = self.signature_command
        return bytes(self.data[offset:offset + size])

    @property
    def code_limit(self) -> int:
        """The end of what a signature covers: everything before the signature."""
        return self.signature_command[1] if self.signature_command else len(self.data)

    def segment(self, name: bytes) -> Optional[Segment]:
        return next((s for s in self.segments if s.name == name), None)


def _segment(data: Buffer, order: str, offset: int, cmd: int, cmdsize: int,
             size: int) -> Tuple[Segment, int]:
    """A segment command and the lowest file offset of its sections' data (or size when
    none has any)."""
    if cmd == LC_SEGMENT_64:
        fields = _unpack(order + "16sQQQQiiII", data, offset + 8, "segment command")
        section_format, section_size, header = order + "16s16sQQIIIIIIII", 80, 72
    else:
        fields = _unpack(order + "16sIIIIiiII", data, offset + 8, "segment command")
        section_format, section_size, header = order + "16s16sIIIIIIIII", 68, 56
    name, vmaddr, vmsize, fileoff, filesize, _, _, nsects, _ = fields
    if header + nsects * section_size > cmdsize:
        raise MachOError("a segment's sections run past its load command")
    name = name.rstrip(b"\0")
    if fileoff + filesize > size:
        raise MachOError(f"segment {name.decode('latin-1')} runs past the end of the file")
    first = size
    for i in range(nsects):
        section = _unpack(section_format, data, offset + header + i * section_size, "section")
        sect_offset, sect_size, flags = section[4], section[3], section[8]
        if sect_offset and sect_size and (flags & SECTION_TYPE) not in S_ZEROFILL_TYPES:
            first = min(first, sect_offset)
    return Segment(name, offset, vmaddr, vmsize, fileoff, filesize), first


def parse_thin(data: Buffer, align: Optional[int] = None) -> Slice:
    """The slice that data holds, from its header and load commands."""
    magic = _unpack(">I", data, 0, "header")[0]
    if magic not in THIN_MAGICS:
        raise MachOError("it is no thin Mach-O file")
    order, is64 = THIN_MAGICS[magic], magic in THIN_64_MAGICS
    cputype, cpusubtype, filetype, ncmds, sizeofcmds = _unpack(order + "iiIII", data, 4,
                                                               "header")
    header_size = 32 if is64 else 28
    if header_size + sizeofcmds > len(data):
        raise MachOError("its load commands run past the end of the file")
    end = header_size + sizeofcmds
    segments: List[Segment] = []
    commands_limit = len(data)
    signature = None
    minimum = sdk = None
    offset = header_size
    for _ in range(ncmds):
        if offset + 8 > end:
            raise MachOError("its load commands run past the size the header gives them")
        cmd, cmdsize = _unpack(order + "II", data, offset, "load command")
        if cmdsize < 8 or cmdsize % 4 or offset + cmdsize > end:
            raise MachOError(f"load command {cmd:#x} has a bad size {cmdsize}")
        cmd &= ~LC_REQ_DYLD
        if cmd in (LC_SEGMENT, LC_SEGMENT_64):
            segment, first = _segment(data, order, offset, cmd, cmdsize, len(data))
            segments.append(segment)
            commands_limit = min(commands_limit, first)
        elif cmd == LC_CODE_SIGNATURE:
            if signature is not None:
                raise MachOError("it has two code signature load commands")
            dataoff, datasize = _unpack(order + "II", data, offset + 8, "signature command")
            if dataoff + datasize > len(data):
                raise MachOError("its code signature runs past the end of the file")
            signature = (offset, dataoff, datasize)
        elif cmd == LC_BUILD_VERSION:
            platform, minos, sdk_packed = _unpack(order + "III", data, offset + 8,
                                                  "build version command")
            if platform == PLATFORM_MACOS:
                minimum, sdk = _version(minos), _version(sdk_packed)
        elif cmd == LC_VERSION_MIN_MACOSX:
            minos, sdk_packed = _unpack(order + "II", data, offset + 8, "version command")
            minimum, sdk = _version(minos), _version(sdk_packed)
        offset += cmdsize
    cpu = cputype & 0xFFFFFFFF
    if align is None:
        align = ARM64_ALIGN if cpu == 12 | CPU_ARCH_ABI64 else DEFAULT_ALIGN
    return Slice(data, order, is64, cpu, cpusubtype & 0xFFFFFFFF, filetype, ncmds, sizeofcmds,
                 tuple(segments), commands_limit, signature, minimum, sdk, align)


@dataclass(frozen=True)
class MachO:
    slices: Tuple[Slice, ...]
    universal: bool

    def pieces(self) -> List[Buffer]:
        """The file's bytes in pieces that follow each other, the slices' own, not copies."""
        return universal_pieces(self.slices) if self.universal else [self.slices[0].data]

    def to_bytes(self) -> bytes:
        return b"".join(self.pieces())

    @property
    def minimum_macos(self) -> Optional[Tuple[int, int, int]]:
        """The lowest deployment target of its slices, when any says."""
        versions = [s.minimum_macos for s in self.slices if s.minimum_macos is not None]
        return min(versions) if versions else None


def parse(data: Buffer) -> MachO:
    """The Mach-O file in data, thin or universal."""
    if len(data) < 8:
        raise MachOError("it is too short for a Mach-O file")
    magic = struct.unpack_from(">I", data, 0)[0]
    if magic in THIN_MAGICS:
        return MachO((parse_thin(data),), False)
    if not is_macho(data):
        raise MachOError("it is no Mach-O file")
    order, wide = FAT_MAGICS[magic]
    count = struct.unpack_from(order + "I", data, 4)[0]
    entry_format = order + ("iiQQI4x" if wide else "iiIII")
    entry_size = struct.calcsize(entry_format)
    slices = []
    previous_end = 8 + count * entry_size
    for i in range(count):
        cputype, cpusubtype, offset, size, align = _unpack(entry_format, data,
                                                           8 + i * entry_size,
                                                           "universal header")
        if align > 16 or offset < previous_end or offset + size > len(data):
            raise MachOError(f"slice {i} of its universal header lies outside the file or "
                             f"over another")
        previous_end = offset + size
        thin = parse_thin(memoryview(data)[offset:offset + size], align)
        if (thin.cputype, thin.cpusubtype) != (cputype & 0xFFFFFFFF, cpusubtype & 0xFFFFFFFF):
            raise MachOError(f"slice {i} is not for the processor its universal entry names")
        slices.append(thin)
    return MachO(tuple(slices), True)


def build_universal(slices: Sequence[Slice]) -> bytes:
    """A universal file holding slices, in this order, each at its own alignment."""
    return b"".join(universal_pieces(slices))


def universal_pieces(slices: Sequence[Slice]) -> List[Buffer]:
    header = bytearray(struct.pack(">II", FAT_MAGIC, len(slices)))
    offset = 8 + 20 * len(slices)
    placed = []
    for s in slices:
        offset = (offset + (1 << s.align) - 1) & ~((1 << s.align) - 1)
        if offset + len(s.data) > 0xFFFFFFFF:
            raise MachOError("the universal file would pass 4 GiB")
        header += struct.pack(">iiIII", _signed(s.cputype), _signed(s.cpusubtype), offset,
                              len(s.data), s.align)
        placed.append(offset)
        offset += len(s.data)
    pieces: List[Buffer] = [bytes(header)]
    end = len(header)
    for s, at in zip(slices, placed):
        pieces += [bytes(at - end), s.data]
        end = at + len(s.data)
    return pieces


def _signed(value: int) -> int:
    return value - (1 << 32) if value >= 1 << 31 else value


def with_signature_space(s: Slice, size: int, reuse: bool = False) -> Slice:
    """The slice laid out for a signature of size bytes: the old signature, if any, dropped,
    LC_CODE_SIGNATURE pointing after the rest of __LINKEDIT, and __LINKEDIT grown to hold it.
    The signature's bytes are zero; the caller writes them over the tail. With reuse, a slice
    whose bytes are a bytearray is changed in place, which spares a copy of a large file; the
    slice given must not be used afterwards."""
    linkedit = s.segment(LINKEDIT)
    if linkedit is None:
        raise MachOError("it has no __LINKEDIT segment to hold a signature")
    if linkedit.fileoff + linkedit.filesize != len(s.data):
        raise MachOError("its __LINKEDIT segment does not end the file")
    if s.signature_command is not None:
        dataoff = s.signature_command[1]
        if dataoff < linkedit.fileoff:
            raise MachOError("its signature lies outside __LINKEDIT")
    else:
        dataoff = (len(s.data) + SIGNATURE_ALIGN - 1) & ~(SIGNATURE_ALIGN - 1)
    if reuse and isinstance(s.data, bytearray):
        data = s.data
        del data[dataoff:]
        data.extend(bytes(dataoff + size - len(data)))
    else:
        data = bytearray(dataoff + size)
        data[:min(dataoff, len(s.data))] = memoryview(s.data)[:dataoff]
    commands_end = s.header_size + s.sizeofcmds
    if s.signature_command is None:
        if commands_end + 16 > s.commands_limit:
            raise MachOError("it has no room for one more load command before its code")
        data[commands_end:commands_end + 16] = struct.pack(s.order + "IIII", LC_CODE_SIGNATURE,
                                                           16, dataoff, size)
        struct.pack_into(s.order + "II", data, 16, s.ncmds + 1, s.sizeofcmds + 16)
    else:
        struct.pack_into(s.order + "II", data, s.signature_command[0] + 8, dataoff, size)
    filesize = dataoff + size - linkedit.fileoff
    # vmsize is a whole number of pages; it grows only when the file part outgrows it.
    page = 1 << (14 if s.cputype == 12 | CPU_ARCH_ABI64 else 12)
    vmsize = max(linkedit.vmsize, (filesize + page - 1) & ~(page - 1))
    if s.is64:
        struct.pack_into(s.order + "QQQ", data, linkedit.command_offset + 32, vmsize,
                         linkedit.fileoff, filesize)
    else:
        if vmsize > 0xFFFFFFFF or filesize > 0xFFFFFFFF:
            raise MachOError("its __LINKEDIT segment would pass 4 GiB")
        struct.pack_into(s.order + "III", data, linkedit.command_offset + 28, vmsize,
                         linkedit.fileoff, filesize)
    return parse_thin(data, s.align)
