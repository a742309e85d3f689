"""The Mach-O reader and writer, on files made by clang and ld64.lld, and on broken ones."""

import random
import struct
from typing import List, Tuple

import pytest

from corvane_bundle.macos.codesign import SignOptions, read_signature, sign_slice
from corvane_bundle.macos.macho import (LC_CODE_SIGNATURE, MachOError, build_universal,
                                        is_macho, parse, with_signature_space)
from machofiles import toolchain  # noqa: F401 - the fixture


@pytest.mark.parametrize("arch,kind,macos,filetype,minimum,signed", [
    ("arm64", "execute", "11.0", 2, (11, 0, 0), True),  # the linker signs arm64 output
    ("x86_64", "dylib", "10.7", 6, (10, 7, 0), False),  # LC_VERSION_MIN_MACOSX
    ("x86_64", "execute", "10.9", 2, (10, 9, 0), False),
])
def test_reads_what_the_linker_wrote(toolchain, arch, kind, macos, filetype, minimum, signed):
    s = parse(toolchain.build(arch, kind, macos)).slices[0]
    assert (s.architecture, s.filetype, s.minimum_macos) == (arch, filetype, minimum)
    assert (s.signature is not None) == signed
    names = [seg.name for seg in s.segments]
    assert names[-1] == b"__LINKEDIT" and b"__TEXT" in names
    assert s.header_size + s.sizeofcmds <= s.commands_limit < 0x4000


def test_universal_files_round_trip(toolchain):
    arm = parse(toolchain.build("arm64", "dylib")).slices[0]
    intel = parse(toolchain.build("x86_64", "dylib", "10.9")).slices[0]
    data = build_universal([intel, arm])
    universal = parse(data)
    assert universal.universal
    assert [s.architecture for s in universal.slices] == ["x86_64", "arm64"]
    assert [s.data for s in universal.slices] == [intel.data, arm.data]
    # Each slice starts on its processor's page: 4 KiB for x86_64, 16 KiB for arm64.
    offsets = struct.unpack_from(">8xIIII", data, 8 + 20)
    assert offsets[0] % 0x4000 == 0
    assert universal.to_bytes() == data
    assert universal.minimum_macos == (10, 9, 0)


@pytest.mark.parametrize("head,expected", [
    (b"\xcf\xfa\xed\xfe\x0c\x00\x00\x01", True),  # thin, 64-bit little-endian
    (b"\xfe\xed\xfa\xce\x00\x00\x00\x12", True),  # thin, 32-bit big-endian
    (b"\xca\xfe\xba\xbe\x00\x00\x00\x02", True),  # universal, two slices
    (b"\xca\xfe\xba\xbe\x00\x00\x00\x34", False),  # a Java 8 class file
    (b"\xca\xfe\xba\xbe\x00\x03\x00\x2d", False),  # a Java 1.1 class file (45.3)
    (b"\xca\xfe\xba\xbe\x00\x00\x00\x00", False),  # universal with no slice
    (b"\xcf\xfa\xed", False),  # too short
    (b"PK\x03\x04\x14\x00\x00\x00", False),
])
def test_is_macho_tells_universal_files_from_class_files(head, expected):
    assert is_macho(head) == expected


def _changed_ranges(a: bytes, b: bytes) -> List[Tuple[int, int]]:
    ranges: List[Tuple[int, int]] = []
    for i in range(min(len(a), len(b))):
        if a[i] != b[i]:
            if ranges and ranges[-1][1] == i:
                ranges[-1] = (ranges[-1][0], i + 1)
            else:
                ranges.append((i, i + 1))
    return ranges


def test_room_for_a_signature_changes_only_the_load_commands_it_must(toolchain):
    s = parse(toolchain.build("x86_64", "dylib", "10.9")).slices[0]
    grown = with_signature_space(s, 1000)
    end = s.header_size + s.sizeofcmds
    linkedit = s.segment(b"__LINKEDIT")
    assert grown.signature_command == (end, (len(s.data) + 15) & ~15, 1000)
    assert grown.ncmds == s.ncmds + 1 and grown.sizeofcmds == s.sizeofcmds + 16
    new_linkedit = grown.segment(b"__LINKEDIT")
    assert new_linkedit.filesize == len(grown.data) - linkedit.fileoff
    assert new_linkedit.vmsize >= new_linkedit.filesize
    allowed = [(16, 24), (end, end + 16), (linkedit.command_offset + 32,
                                           linkedit.command_offset + 56)]
    for start, stop in _changed_ranges(s.data, grown.data):
        assert any(a <= start and stop <= b for a, b in allowed), (start, stop)
    assert grown.data[len(s.data):] == bytes(len(grown.data) - len(s.data))
    # A second layout reuses the command rather than adding one.
    again = with_signature_space(grown, 500)
    assert again.ncmds == grown.ncmds and again.signature_command == (end, grown.code_limit, 500)


def test_no_room_for_the_signature_command_is_one_clean_error(toolchain):
    s = parse(toolchain.build("x86_64", "dylib", "10.9")).slices[0]
    # Claim that the load commands fill the header's room up to the first section.
    data = bytearray(s.data)
    pad = s.commands_limit - s.header_size - s.sizeofcmds - 8
    struct.pack_into("<II", data, 16, s.ncmds + 1, s.sizeofcmds + pad)
    struct.pack_into("<II", data, s.header_size + s.sizeofcmds, 0x7FFF, pad)
    with pytest.raises(MachOError, match="^it has no room for one more load command before "
                                         "its code$"):
        with_signature_space(parse(bytes(data)).slices[0], 100)


@pytest.mark.parametrize("mangle,message", [
    (lambda d: d[:20], "its header is cut off"),
    (lambda d: d[:200], "its load commands run past the end of the file"),
    (lambda d: _set(d, 20, 4), "its load commands run past the size the header gives them"),
    (lambda d: _set(d, 36, 3), "load command 0x19 has a bad size 3"),
    (lambda d: _set(d, 36, 0x7FFFFFF0), "load command 0x19 has a bad size 2147483632"),
    (lambda d: b"\xca\xfe\xba\xbe\x00\x00\x00\x01" + struct.pack(">iiIII", 7, 3, 4096,
                                                                 1 << 30, 12),
     "slice 0 of its universal header lies outside the file or over another"),
    (lambda d: b"\xca\xfe\xba\xbe\x00\x00\x00\x34" + d, "it is no Mach-O file"),
])
def test_broken_files_give_one_clean_error(toolchain, mangle, message):
    data = mangle(toolchain.build("x86_64", "dylib", "10.9"))
    with pytest.raises(MachOError) as e:
        parse(data)
    assert str(e.value) == message


def _set(data: bytes, offset: int, value: int) -> bytes:
    out = bytearray(data)
    struct.pack_into("<I", out, offset, value)
    return bytes(out)


# Values that lying sizes and offsets are made of.
BOUNDARY = [0, 1, 4, 7, 8, 16, 0x7F, 0x80, 0xFFF, 0x1000, 0x4000, 0x7FFFFFFF, 0x80000000,
            0xFFFFFFF0, 0xFFFFFFFF]


def _regions(data: bytes) -> List[Tuple[int, int]]:
    """Where a file's structure is: the universal header, and each slice's header with its
    load commands and its signature. Mutations aim there, since code bytes change nothing."""
    universal = data[:4] == b"\xca\xfe\xba\xbe"
    regions = [(0, 8 + 20 * len(parse(data).slices))] if universal else []
    offsets = ([struct.unpack_from(">I", data, 8 + 20 * i + 8)[0]
                for i in range(len(parse(data).slices))] if universal else [0])
    for at, s in zip(offsets, parse(data).slices):
        regions.append((at, at + s.header_size + s.sizeofcmds))
        if s.signature_command is not None:
            regions.append((at + s.signature_command[1],
                            at + s.signature_command[1] + s.signature_command[2]))
    return regions


def _mutate(rng: random.Random, data: bytes, regions: List[Tuple[int, int]]) -> bytes:
    out = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        choice = rng.random()
        if choice < 0.15:
            del out[rng.randrange(len(out) + 1):]
        elif len(out) >= 4:
            start, end = (0, len(out)) if choice < 0.25 else rng.choice(regions)
            at = min(rng.randrange(start, max(start + 1, end - 3)), len(out) - 4)
            if rng.random() < 0.3:
                out[at] = rng.getrandbits(8)  # byte-sized fields: hash size and type, shifts
            else:
                at &= ~3
                value = rng.choice(BOUNDARY) if rng.random() < 0.6 else rng.getrandbits(32)
                struct.pack_into(rng.choice("<>") + "I", out, at, value)
        if not out:
            break
    return bytes(out)


def test_seeded_mutations_end_in_a_clean_error_or_a_valid_result(toolchain):
    """The reader, the signature reader and the signer either work or raise MachOError on
    mutated files; any other exception is a fault. Seeded, so a failure can be replayed."""
    arm = toolchain.build("arm64", "execute")
    intel = toolchain.build("x86_64", "dylib", "10.9")
    signed_intel = sign_slice(parse(intel).slices[0], SignOptions("seed")).data
    seeds = [arm, bytes(signed_intel),
             build_universal([parse(signed_intel).slices[0], parse(arm).slices[0]])]
    seeds = [(seed, _regions(seed)) for seed in seeds]
    rng = random.Random(20261217)
    parsed = 0
    for i in range(6000):
        data = _mutate(rng, *rng.choice(seeds))
        try:
            for s in parse(data).slices:
                parsed += 1
                read_signature(s)
                if i % 10 == 0:
                    signed = sign_slice(s, SignOptions("fuzz"))
                    assert read_signature(signed).problems == []
        except MachOError:
            pass
        except Exception as e:  # noqa: BLE001 - any other kind is what this test looks for
            pytest.fail(f"mutation {i}: {type(e).__name__}: {e}")
    assert parsed > 1000  # the mutations left enough files readable to reach the signer


def test_load_command_bit_for_dyld_is_ignored_when_finding_the_signature(toolchain):
    s = parse(toolchain.build("arm64", "execute")).slices[0]
    offset = s.signature_command[0]
    data = _set(s.data, offset, LC_CODE_SIGNATURE)
    assert parse(data).slices[0].signature_command == s.signature_command
