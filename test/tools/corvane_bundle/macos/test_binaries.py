"""The native parts' headers: what an ELF or Mach-O file is for, the lowest macOS version its
load commands name, and the refusal of a launcher and libraries that cannot share a process.
Mach-O files are made by hand here, as no Mac is at hand."""

import plistlib
import struct
from pathlib import Path
from typing import Optional, Sequence, Tuple, Union

import pytest

from conftest import BundleInputs, elf_header
from corvane_bundle.cli import main
from corvane_bundle.errors import BundleError
from corvane_bundle.macos.binaries import minimum_macos, read_binary

X86_64, ARM64, I386 = 0x01000007, 0x0100000C, 7
LC_UUID, LC_VERSION_MIN_MACOSX, LC_BUILD_VERSION = 0x1B, 0x24, 0x32
PLATFORM_MACOS, PLATFORM_IOS = 1, 2


def version(major: int, minor: int, patch: int = 0) -> int:
    return major << 16 | minor << 8 | patch


def macho(cputype: int, commands: Sequence[Tuple[int, bytes]] = (), order: str = "<",
          bits: int = 64) -> bytes:
    """A Mach-O header and its load commands (cmd, payload), in the byte order given."""
    body = b"".join(struct.pack(order + "II", cmd, 8 + len(payload)) + payload
                    for cmd, payload in commands)
    if bits == 64:
        head = struct.pack(order + "IiiIIIII", 0xFEEDFACF, cputype, 0, 2, len(commands),
                           len(body), 0, 0)
    else:
        head = struct.pack(order + "IiiIIII", 0xFEEDFACE, cputype, 0, 2, len(commands),
                           len(body), 0)
    return head + body


def build_version(minos: int, platform: int = PLATFORM_MACOS) -> Tuple[int, bytes]:
    return LC_BUILD_VERSION, struct.pack("<IIII", platform, minos, version(14, 0), 0)


def min_macosx(minos: int, order: str = "<") -> Tuple[int, bytes]:
    return LC_VERSION_MIN_MACOSX, struct.pack(order + "II", minos, version(14, 0))


def fat(*slices: Tuple[int, bytes]) -> bytes:
    """A universal file: its header, then each (cputype, image) at a 4096-byte boundary."""
    align = 4096
    offsets = [align * (i + 1) for i in range(len(slices))]
    head = struct.pack(">II", 0xCAFEBABE, len(slices)) + b"".join(
        struct.pack(">iiIII", cpu, 0, offset, len(image), 12)
        for (cpu, image), offset in zip(slices, offsets))
    data = head.ljust(offsets[0], b"\0") if slices else head
    for _, image in slices:
        data = data.ljust(align * (len(data) // align + (1 if len(data) % align else 0)), b"\0")
        data += image
    return data


UUID = (LC_UUID, bytes(16))


@pytest.mark.parametrize("data, description, minimum", [
    (elf_header(), "x86-64 ELF", None),
    (elf_header(183), "aarch64 ELF", None),
    (elf_header(3, elf_class=1), "x86 ELF", None),
    (elf_header(62, elf_class=1), "x86-64 ELF (32-bit, little-endian)", None),
    (elf_header(22, data=2), "s390 ELF", None),
    (elf_header(4242), "machine 4242 ELF", None),
    (macho(ARM64, [UUID, build_version(version(11, 0))]), "arm64 Mach-O", "11.0"),
    (macho(X86_64, [min_macosx(version(10, 13, 4))]), "x86_64 Mach-O", "10.13.4"),
    # Load commands as long as a large library's, the version last.
    (macho(ARM64, [(LC_UUID, bytes(100000)), build_version(version(12, 1))]), "arm64 Mach-O",
     "12.1"),
    (macho(X86_64, [build_version(version(15, 0), PLATFORM_IOS)]), "x86_64 Mach-O", None),
    (macho(I386, [min_macosx(version(10, 9), ">")], order=">", bits=32), "i386 Mach-O", "10.9"),
    (fat((X86_64, macho(X86_64, [build_version(version(10, 12))])),
         (ARM64, macho(ARM64, [build_version(version(11, 0))]))),
     "universal Mach-O (x86_64, arm64)", "10.12"),
    # A universal header written in little-endian order.
    ((struct.pack("<II", 0xCAFEBABE, 1) + struct.pack("<iiIII", ARM64, 0, 28, 56, 0) +
      macho(ARM64, [build_version(version(11, 2))])), "universal Mach-O (arm64)", "11.2"),
])
def test_what_a_file_is_for(tmp_path: Path, data: bytes, description: str,
                            minimum: Optional[str]) -> None:
    path = tmp_path / "part"
    path.write_bytes(data)
    binary = read_binary("the launcher", str(path))
    assert binary.description == description
    assert minimum_macos(binary, []) == minimum


JAVA_CLASS = b"\xca\xfe\xba\xbe\0\0\0\x3d" + bytes(64)


@pytest.mark.parametrize("data, problem", [
    (b"#!/bin/sh\necho hello\n", "is neither an ELF nor a Mach-O file"),
    (JAVA_CLASS, "is neither an ELF nor a Mach-O file"),
    (b"", "is neither an ELF nor a Mach-O file"),
    (b"\x7fELF\x02\x01", "cannot be read: its ELF header is cut off"),
    (b"\x7fELF\x03\x01" + bytes(58), "cannot be read: its ELF header has an unknown class 3 or "
                                     "byte order 1"),
    (b"\xcf\xfa\xed\xfe" + bytes(8), "cannot be read: its Mach-O header is cut off"),
    (macho(X86_64, [(LC_UUID, b"")])[:-8] + struct.pack("<II", LC_UUID, 4),
     "cannot be read: a load command of it has an impossible size 4"),
    (macho(X86_64, [UUID])[:-1], "cannot be read: its load commands reach beyond its end"),
    (macho(X86_64, [UUID])[:16] + struct.pack("<I", 2) + macho(X86_64, [UUID])[20:],
     "cannot be read: its load commands are cut off"),
    (macho(X86_64, [UUID, UUID])[:-24] + struct.pack("<II", LC_UUID, 48) + bytes(16),
     "cannot be read: a load command of it has an impossible size 48"),
    (struct.pack(">II", 0xCAFEBABE, 1) + struct.pack(">iiIII", ARM64, 0, 4096, 9999, 12),
     "cannot be read: slice 1 of it reaches beyond its end"),
    (struct.pack(">II", 0xCAFEBABE, 1) + struct.pack(">iiIII", ARM64, 0, 28, 28, 0) + bytes(28),
     "cannot be read: a slice of it is not a Mach-O image"),
])
def test_unreadable_parts_are_refused(tmp_path: Path, data: bytes, problem: str) -> None:
    path = tmp_path / "part"
    path.write_bytes(data)
    with pytest.raises(BundleError) as refused:
        read_binary("the launcher", str(path))
    assert str(refused.value) == f"the launcher {path} {problem}"


def test_minimum_macos_is_the_lowest_slice_that_all_three_can_run(tmp_path: Path) -> None:
    """On each processor the launcher has, the highest minimum of the three files; then the
    lowest of those. A library's slice for a processor the launcher lacks does not count."""
    def part(name: str, data: bytes) -> Path:
        (tmp_path / name).write_bytes(data)
        return tmp_path / name

    launcher = read_binary("", str(part("l", fat(
        (X86_64, macho(X86_64, [build_version(version(10, 13))])),
        (ARM64, macho(ARM64, [build_version(version(11, 0))]))))))
    zarn = read_binary("", str(part("z", fat(
        (X86_64, macho(X86_64, [build_version(version(10, 15))])),
        (ARM64, macho(ARM64, [build_version(version(11, 0))]))))))
    jvm = read_binary("", str(part("j", fat(
        (X86_64, macho(X86_64, [min_macosx(version(10, 12))])),
        (ARM64, macho(ARM64, [build_version(version(12, 3))]))))))
    assert minimum_macos(launcher, [zarn, jvm]) == "10.15"
    arm_only = read_binary("", str(part("a", macho(ARM64, [build_version(version(11, 0))]))))
    assert minimum_macos(arm_only, [zarn, jvm]) == "12.3"


UNIVERSAL = fat((X86_64, macho(X86_64, [build_version(version(10, 12))])),
                (ARM64, macho(ARM64, [build_version(version(11, 0))])))


# (launcher, libzarn, libjvm) and the minimum version written (with the processors the
# bundle is noted to run on, when fewer than the launcher's), or the refusal's description of
# each part.
@pytest.mark.parametrize("parts, outcome", [
    ((elf_header(), elf_header(), elf_header()), "10.12"),
    ((macho(ARM64, [build_version(version(11, 0))]), UNIVERSAL,
      macho(ARM64, [build_version(version(11, 3))])), "11.3"),
    ((UNIVERSAL, UNIVERSAL, UNIVERSAL), "10.12"),
    ((elf_header(), elf_header(), elf_header(183)),
     ("x86-64 ELF", "x86-64 ELF", "aarch64 ELF")),
    ((elf_header(), elf_header(62, elf_class=1), elf_header()),
     ("x86-64 ELF", "x86-64 ELF (32-bit, little-endian)", "x86-64 ELF")),
    ((macho(X86_64), elf_header(), elf_header()), ("x86_64 Mach-O", "x86-64 ELF", "x86-64 ELF")),
    ((UNIVERSAL, UNIVERSAL, macho(ARM64)), "11.0 arm64"),
    ((UNIVERSAL, macho(X86_64), UNIVERSAL), "10.12 x86_64"),
    ((UNIVERSAL, macho(X86_64), macho(ARM64)),
     ("universal Mach-O (x86_64, arm64)", "x86_64 Mach-O", "arm64 Mach-O")),
])
def test_the_three_native_parts_must_share_a_process(
        bundle_inputs: BundleInputs, capsys: pytest.CaptureFixture[str],
        parts: Tuple[bytes, bytes, bytes], outcome: Union[str, Tuple[str, str, str]]) -> None:
    launcher, libzarn = bundle_inputs.launcher, bundle_inputs.libzarn
    jvm = bundle_inputs.runtime / "lib" / "server" / "libjvm.so"
    for path, data in zip((launcher, libzarn, jvm), parts):
        path.write_bytes(data)
    status = main(bundle_inputs.argv("--jar", "app.jar", "--main-class", "demo.Main"))
    err = capsys.readouterr().err
    if isinstance(outcome, str):
        minimum, _, runs_on = outcome.partition(" ")
        noted = ""
        if runs_on:
            thin = (f"libzarn {libzarn} is {runs_on} Mach-O" if runs_on == "x86_64"
                    else f"the JVM library {jvm} is {runs_on} Mach-O")
            noted = (f"corvane-bundle: the bundle runs on {runs_on} only, though the launcher "
                     f"{launcher} is universal Mach-O (x86_64, arm64): {thin}\n")
        assert (status, err) == (0, noted + bundle_inputs.note)
        with open(bundle_inputs.output / "App.app" / "Contents" / "Info.plist", "rb") as f:
            assert plistlib.load(f)["LSMinimumSystemVersion"] == minimum
        return
    assert (status, err) == (2, (
        "corvane-bundle: error: the launcher and the libraries it loads are not for the same "
        f"processor: the launcher {launcher} is {outcome[0]}, libzarn {libzarn} is "
        f"{outcome[1]}, the JVM library {jvm} is {outcome[2]}\n"))
    assert not bundle_inputs.output.exists()
