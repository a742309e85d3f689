"""Jars rewritten with some entries replaced: every other entry's bytes kept, whatever way the
jar was written."""

import io
import struct
import zipfile

import pytest

from corvane_bundle.macos.jarcode import JarError, entries, native_entries, read_entry, rewrite

MACHO = b"\xcf\xfa\xed\xfe\x0c\x00\x00\x01" + bytes(200)


class _Unseekable(io.RawIOBase):
    """A stream zipfile cannot seek back in, so that it writes sizes after the data, as the
    jar tool does."""

    def __init__(self) -> None:
        self.data = bytearray()

    def writable(self) -> bool:
        return True

    def write(self, b) -> int:
        self.data += b
        return len(b)


def _jar(descriptors: bool) -> bytes:
    target = _Unseekable() if descriptors else io.BytesIO()
    with zipfile.ZipFile(target, "w") as z:
        z.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n", zipfile.ZIP_DEFLATED)
        z.writestr("lib/libnative.so", MACHO, zipfile.ZIP_DEFLATED)  # Mach-O by content
        z.writestr("lib/readme.dylib", b"not code at all", zipfile.ZIP_STORED)
        z.writestr("demo/Main.class", b"\xca\xfe\xba\xbe\x00\x00\x00\x34" + bytes(50))
        z.comment = b"kept"
    return bytes(target.data if descriptors else target.getvalue())


@pytest.mark.parametrize("descriptors", [False, True])
def test_rewrite_replaces_only_the_entries_asked_for(descriptors):
    jar = _jar(descriptors)
    assert [e.name for e in native_entries(jar)] == ["lib/libnative.so"]
    new = rewrite(jar, {"lib/libnative.so": MACHO + b"signed"})
    with zipfile.ZipFile(io.BytesIO(new)) as z, zipfile.ZipFile(io.BytesIO(jar)) as old:
        assert z.testzip() is None and z.comment == b"kept"
        assert z.namelist() == old.namelist()
        assert z.read("lib/libnative.so") == MACHO + b"signed"
        assert z.getinfo("lib/libnative.so").compress_type == zipfile.ZIP_DEFLATED
        for a, b in zip(old.infolist(), z.infolist()):
            if a.filename != "lib/libnative.so":
                assert _raw(new, b) == _raw(jar, a), a.filename
    assert rewrite(jar, {}) == jar
    # The same input gives the same jar.
    assert rewrite(jar, {"lib/libnative.so": b"x"}) == rewrite(jar, {"lib/libnative.so": b"x"})


def _raw(jar: bytes, info: zipfile.ZipInfo) -> bytes:
    """An entry's local header, name, extra field and data."""
    start = info.header_offset
    names = int.from_bytes(jar[start + 26:start + 28], "little")
    extra = int.from_bytes(jar[start + 28:start + 30], "little")
    return jar[start:start + 30 + names + extra + info.compress_size]


@pytest.mark.parametrize("jar,message", [
    (b"PK\x03\x04 not a jar", "it has no zip directory"),
    (_jar(False)[:-40], "it has no zip directory"),
    (_jar(False).replace(b"PK\x01\x02", b"PK\x01\x03", 1), "its zip directory is damaged"),
])
def test_broken_jars_give_one_clean_error(jar, message):
    with pytest.raises(JarError, match=f"^{message}$"):
        entries(jar)


def _declaring(jar: bytes, name: str, size: int) -> bytes:
    """The jar with the central directory giving size as name's inflated size."""
    record = jar.index(b"PK\x01\x02")
    out = bytearray(jar)
    while True:
        length = int.from_bytes(out[record + 28:record + 30], "little")
        if out[record + 46:record + 46 + length] == name.encode():
            out[record + 24:record + 28] = size.to_bytes(4, "little")
            return bytes(out)
        record = out.index(b"PK\x01\x02", record + 4)


@pytest.mark.parametrize("declared,message", [
    # Too small: a zip bomb's directory would say little and inflate to much.
    (16, "its entry lib/libnative.so does not hold the 16 bytes its directory gives"),
    (len(MACHO) + 1, f"its entry lib/libnative.so does not hold the {len(MACHO) + 1} bytes "
                     f"its directory gives"),
    (0xFFFFFFFE, "its entry lib/libnative.so is larger than 1024 MiB"),
])
def test_an_entry_inflates_only_to_the_size_its_directory_gives(declared, message):
    jar = _declaring(_jar(False), "lib/libnative.so", declared)
    entry = next(e for e in entries(jar) if e.name == "lib/libnative.so")
    with pytest.raises(JarError, match=f"^{message}$"):
        read_entry(jar, entry)


def test_code_is_found_whatever_size_the_directory_gives():
    jar = _declaring(_jar(False), "lib/libnative.so", 0)
    assert [e.name for e in native_entries(jar)] == ["lib/libnative.so"]


def test_many_entries_over_the_same_data_inflate_within_one_bound():
    """A directory of 600 entries that all point at one 2 MiB library: each is within its
    own bound, together they would inflate more than a jar's native code ever does."""
    jar = _deflated_jar({"lib/libbig.dylib": MACHO + bytes(2 << 20)})
    directory = jar.index(b"PK\x01\x02")
    end = jar.index(b"PK\x05\x06")
    record = jar[directory:end]
    count = 600
    tail = bytearray(jar[end:])
    struct.pack_into("<HHII", tail, 8, count, count, len(record) * count, directory)
    with pytest.raises(JarError, match="^its native code would inflate to more than 1024 "
                                       "MiB$"):
        native_entries(jar[:directory] + record * count + bytes(tail))


def _deflated_jar(files) -> bytes:
    target = io.BytesIO()
    with zipfile.ZipFile(target, "w") as z:
        for name, data in files.items():
            z.writestr(name, data, zipfile.ZIP_DEFLATED)
    return target.getvalue()
