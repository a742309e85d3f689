"""The machine code of the bundle's three native parts (the launcher, libzarn and the JVM
library): which format and processors each is for, read from its header, and on a Mac the
lowest macOS version each needs, read from its load commands.

The launcher loads libzarn, which loads the JVM library, all into one process: a library for
another processor or another format cannot be loaded there, and the bundle would fail only
when a user opens it. The check is made before anything is written."""

import struct
from typing import Dict, FrozenSet, List, NamedTuple, Optional, Tuple

from corvane_bundle.errors import BundleError, note

# ELF: e_ident[EI_CLASS], e_ident[EI_DATA], e_machine.
ELF_MAGIC = b"\x7fELF"
ELF_MACHINES: Dict[int, str] = {
    3: "x86", 8: "MIPS", 20: "PowerPC", 21: "PowerPC64", 22: "s390", 40: "ARM",
    62: "x86-64", 183: "aarch64", 243: "RISC-V", 258: "LoongArch"}
# The class and byte order each processor normally has; others are named in the description.
ELF_NATURAL: Dict[int, Tuple[int, int]] = {
    3: (1, 1), 40: (1, 1), 62: (2, 1), 183: (2, 1), 243: (2, 1), 258: (2, 1), 22: (2, 2)}

# The first four bytes of a Mach-O file, as a big-endian number: thin files in either byte
# order (the 32- and 64-bit magic numbers and their byte-swapped forms), then the universal
# ("fat") header, which is always written big-endian, and its swapped forms.
THIN_MAGICS = {0xFEEDFACE: ">", 0xCEFAEDFE: "<", 0xFEEDFACF: ">", 0xCFFAEDFE: "<"}
THIN_64_MAGICS = (0xFEEDFACF, 0xCFFAEDFE)
FAT_MAGICS = {0xCAFEBABE: (">", False), 0xBEBAFECA: ("<", False),
              0xCAFEBABF: (">", True), 0xBFBAFECA: ("<", True)}
# A Java class file also starts with 0xCAFEBABE, followed by its minor and major version; the
# major version of every class file is 45 or more, and so is the 32-bit number the two make.
# A universal file gives its number of architectures there instead, which is far smaller.
CLASS_FILE_MIN_VERSION = 45
CPU_ARCH_ABI64 = 0x01000000
MACHO_CPUS: Dict[int, str] = {
    7: "i386", 7 | CPU_ARCH_ABI64: "x86_64", 12: "arm", 12 | CPU_ARCH_ABI64: "arm64",
    0x0200000C: "arm64_32", 18: "ppc", 18 | CPU_ARCH_ABI64: "ppc64"}
LC_VERSION_MIN_MACOSX = 0x24
LC_BUILD_VERSION = 0x32
PLATFORM_MACOS = 1
# Read from the front of a file: its header, or the list of a universal file's slices.
HEAD_BYTES = 4096


class Binary(NamedTuple):
    """What a native file is for."""

    path: str
    # One name per processor the file runs on, prefixed by its format so that an ELF and a
    # Mach-O file never share one.
    architectures: FrozenSet[str]
    description: str                 # "x86-64 ELF", "universal Mach-O (x86_64, arm64)"
    # Mach-O only: the lowest macOS version each architecture's slice needs, when it says.
    minimum_macos: Dict[str, Tuple[int, int, int]]


def _elf(path: str, head: bytes) -> Binary:
    if len(head) < 20:
        raise BundleError("its ELF header is cut off")
    elf_class, data = head[4], head[5]
    if elf_class not in (1, 2) or data not in (1, 2):
        raise BundleError(f"its ELF header has an unknown class {elf_class} or byte order {data}")
    machine = struct.unpack_from("<H" if data == 1 else ">H", head, 18)[0]
    name = ELF_MACHINES.get(machine, f"machine {machine}")
    description = f"{name} ELF"
    if ELF_NATURAL.get(machine, (elf_class, data)) != (elf_class, data):
        description += (f" ({32 if elf_class == 1 else 64}-bit, "
                        f"{'little' if data == 1 else 'big'}-endian)")
    return Binary(path, frozenset({f"ELF {elf_class}-{data}-{machine}"}), description, {})


def _version(packed: int) -> Tuple[int, int, int]:
    """A Mach-O version number: xxxx.yy.zz in nibbles."""
    return packed >> 16, (packed >> 8) & 0xFF, packed & 0xFF


def _read(path: str, offset: int, length: int) -> bytes:
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read(length)


def _thin_slice(path: str, offset: int,
                length: int) -> Tuple[str, Optional[Tuple[int, int, int]]]:
    """The processor of the Mach-O image at offset (length bytes long) and the lowest macOS
    version it names; only its header and load commands are read."""
    data = _read(path, offset, min(length, 32))
    magic = struct.unpack_from(">I", data)[0] if len(data) >= 4 else 0
    order = THIN_MAGICS.get(magic)
    if order is None:
        raise BundleError("a slice of it is not a Mach-O image")
    at = 32 if magic in THIN_64_MAGICS else 28
    if len(data) < at:
        raise BundleError("its Mach-O header is cut off")
    cputype, _, _, ncmds, commands_size = struct.unpack_from(order + "IiIII", data, 4)
    cpu = MACHO_CPUS.get(cputype, f"cpu {cputype:#x}")
    if at + commands_size > length:
        raise BundleError("its load commands reach beyond its end")
    data = _read(path, offset, at + commands_size)
    minimum: Optional[Tuple[int, int, int]] = None
    for _ in range(ncmds):
        if at + 8 > len(data):
            raise BundleError("its load commands are cut off")
        cmd, size = struct.unpack_from(order + "II", data, at)
        if size < 8 or at + size > len(data):
            raise BundleError(f"a load command of it has an impossible size {size}")
        if cmd == LC_BUILD_VERSION and size >= 16:
            platform, minos = struct.unpack_from(order + "II", data, at + 8)
            if platform == PLATFORM_MACOS:
                minimum = _version(minos)
        elif cmd == LC_VERSION_MIN_MACOSX and size >= 12:
            minimum = _version(struct.unpack_from(order + "I", data, at + 8)[0])
        at += size
    return cpu, minimum


def _fat_count(head: bytes) -> Optional[int]:
    """The number of slices of a universal file, or None when head does not start one."""
    if len(head) < 8 or struct.unpack_from(">I", head)[0] not in FAT_MAGICS:
        return None
    order, _ = FAT_MAGICS[struct.unpack_from(">I", head)[0]]
    count: int = struct.unpack_from(order + "I", head, 4)[0]
    return count if 0 < count < CLASS_FILE_MIN_VERSION else None


def _macho(path: str, head: bytes, size: int) -> Binary:
    slices: List[Tuple[str, Optional[Tuple[int, int, int]]]] = []
    count = _fat_count(head)
    if count is not None:
        order, wide = FAT_MAGICS[struct.unpack_from(">I", head)[0]]
        entry = struct.Struct(order + ("iiQQII" if wide else "iiIII"))
        if 8 + count * entry.size > len(head):
            raise BundleError(f"its universal header is cut off ({count} slices)")
        for i in range(count):
            offset, length = entry.unpack_from(head, 8 + i * entry.size)[2:4]
            if offset + length > size:
                raise BundleError(f"slice {i + 1} of it reaches beyond its end")
            slices.append(_thin_slice(path, offset, length))
        cpus = [cpu for cpu, _ in slices]
        description = f"universal Mach-O ({', '.join(cpus)})"
    else:
        slices.append(_thin_slice(path, 0, size))
        description = f"{slices[0][0]} Mach-O"
    return Binary(path, frozenset(f"Mach-O {cpu}" for cpu, _ in slices), description,
                  {cpu: minimum for cpu, minimum in slices if minimum is not None})


def _is_macho(head: bytes) -> bool:
    return (len(head) >= 4 and struct.unpack_from(">I", head)[0] in THIN_MAGICS) or \
        _fat_count(head) is not None


def is_macho_file(path: str) -> bool:
    """Whether the file at path is a Mach-O file, thin or universal (False when unreadable)."""
    try:
        return _is_macho(_read(path, 0, 8))
    except OSError:
        return False


def read_binary(what: str, path: str) -> Binary:
    """The format and processors of a native file; BundleError when it is neither ELF nor
    Mach-O or its header does not hold together."""
    try:
        head = _read(path, 0, HEAD_BYTES)
        size = _file_size(path)
        if head.startswith(ELF_MAGIC):
            return _elf(path, head)
        if _is_macho(head):
            return _macho(path, head, size)
    except BundleError as e:
        raise BundleError(f"{what} {path} cannot be read: {e}") from None
    raise BundleError(f"{what} {path} is neither an ELF nor a Mach-O file")


def _file_size(path: str) -> int:
    with open(path, "rb") as f:
        return f.seek(0, 2)


def check_same_machine(launcher: Binary, libzarn: Binary,
                       jvm: Optional[Binary]) -> FrozenSet[str]:
    """The processors the bundle runs on: those the launcher may run as that both libraries
    also hold (a universal library serves a thin launcher). None in common is refused; a
    universal launcher with thinner libraries runs on fewer processors than it names, which
    is said in a note, since a Mac of another processor would start it and fail."""
    libraries = [libzarn] + ([jvm] if jvm is not None else [])
    common = launcher.architectures
    for lib in libraries:
        common &= lib.architectures
    if common == launcher.architectures:
        return common
    if common:
        names = ", ".join(_names(common))
        thin = ", ".join(f"{what} {b.path} is {b.description}"
                         for what, b in (("libzarn", libzarn), ("the JVM library", jvm))
                         if b is not None and not launcher.architectures <= b.architectures)
        note(f"the bundle runs on {names} only, though the launcher {launcher.path} is "
             f"{launcher.description}: {thin}")
        return common
    parts = [("the launcher", launcher), ("libzarn", libzarn)]
    if jvm is not None:
        parts.append(("the JVM library", jvm))
    raise BundleError("the launcher and the libraries it loads are not for the same processor: " +
                      ", ".join(f"{what} {b.path} is {b.description}" for what, b in parts))


def _names(architectures: FrozenSet[str]) -> List[str]:
    """The processor names of a set of architectures, in the order MACHO_CPUS lists them."""
    order = list(MACHO_CPUS.values())
    names = [a.split(" ", 1)[1] for a in architectures]
    return sorted(names, key=lambda n: (order.index(n) if n in order else len(order), n))


def minimum_macos(launcher: Binary, libraries: List[Binary],
                  runs_on: Optional[FrozenSet[str]] = None) -> Optional[str]:
    """The lowest macOS version the bundle starts on, when its Mach-O files say: for each
    processor the bundle runs as (runs_on, by default the launcher's), the highest minimum
    among the three files' slices for it, and of those the lowest (a Mac runs the slice it
    can)."""
    cpus = launcher.architectures if runs_on is None else runs_on
    per_cpu: Dict[str, Tuple[int, int, int]] = {}
    for binary in [launcher] + libraries:
        for cpu, version in binary.minimum_macos.items():
            if f"Mach-O {cpu}" in cpus:
                per_cpu[cpu] = max(per_cpu.get(cpu, version), version)
    if not per_cpu:
        return None
    major, minor, patch = min(per_cpu.values())
    return f"{major}.{minor}" + (f".{patch}" if patch else "")
