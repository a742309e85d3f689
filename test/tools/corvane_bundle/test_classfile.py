"""The constant-pool reader, on class files built entry by entry: what it reports, and that a
file whose counts or indexes point outside it is refused rather than read past its end."""

from typing import List, Set, Tuple

import pytest

from corvane_bundle.classfile import (ClassFileError, Constants, read_constants,
                                      read_module_info)


def utf8(text: str) -> bytes:
    raw = text.encode("utf-8")
    return b"\x01" + len(raw).to_bytes(2, "big") + raw


def ref(tag: int, *indexes: int) -> bytes:
    return bytes([tag]) + b"".join(i.to_bytes(2, "big") for i in indexes)


def class_file(entries: List[bytes], slots: int = 0, rest: bytes = b"") -> bytes:
    """A class file of the given constant pool entries (slots: how many the count claims,
    default one each, plus the unused slot 0)."""
    count = slots or len(entries) + 1
    return (b"\xca\xfe\xba\xbe" + b"\x00\x00\x00\x3d" + count.to_bytes(2, "big")
            + b"".join(entries) + rest)


# Pool of a class that calls Class.forName("java.sql.DriverManager") and ServiceLoader.load:
#  1 Utf8 java.sql.DriverManager   2 String #1   3 Utf8 java/util/ServiceLoader   4 Class #3
#  5 Utf8 load   6 Utf8 (Ljava/lang/Class;)Ljava/util/ServiceLoader;   7 NameAndType #5 #6
#  8 Methodref #4 #7   9 Long (two slots)   11 Utf8 demo/Main   12 Class #11
CALLER = [utf8("java.sql.DriverManager"), ref(8, 1), utf8("java/util/ServiceLoader"), ref(7, 3),
          utf8("load"), utf8("(Ljava/lang/Class;)Ljava/util/ServiceLoader;"), ref(12, 5, 6),
          ref(10, 4, 7), b"\x05" + bytes(8), utf8("demo/Main"), ref(7, 11)]


@pytest.mark.parametrize("entries, slots, strings, classes, methods", [
    (CALLER, 13, {"java.sql.DriverManager"}, {"java/util/ServiceLoader", "demo/Main"},
     {("java/util/ServiceLoader", "load")}),
    # An interface method, a double and the constants of method handles and dynamic calls.
    ([utf8("java/util/spi/ToolProvider"), ref(7, 1), utf8("findFirst"), utf8("()V"),
      ref(12, 3, 4), ref(11, 2, 5), b"\x06" + bytes(8), b"\x0f\x06" + (6).to_bytes(2, "big"),
      ref(16, 4), ref(18, 0, 5), ref(8, 3)], 13, {"findFirst"},
     {"java/util/spi/ToolProvider"}, {("java/util/spi/ToolProvider", "findFirst")}),
    ([], 0, set(), set(), set()),
])
def test_constants(entries: List[bytes], slots: int, strings: Set[str], classes: Set[str],
                   methods: Set[Tuple[str, str]]) -> None:
    assert read_constants(class_file(entries, slots)) == Constants(strings, classes, methods)


@pytest.mark.parametrize("data, message", [
    (b"PK\x03\x04" + bytes(20), "not a class file"),
    (class_file(CALLER)[:40], "truncated"),
    # The count claims more entries than the file holds.
    (class_file([utf8("a")], slots=3), "truncated"),
    # A Utf8 entry longer than the file.
    (class_file([b"\x01\xff\xff" + b"abc"]), "truncated"),
    (class_file([b"\x02abcd"]), "unknown constant tag 2"),
    # A string whose text is past the pool's end, and one whose text is a class entry.
    (class_file([ref(8, 9)]), "constant 9 is not a name"),
    (class_file([utf8("x"), ref(7, 1), ref(8, 2)]), "constant 2 is not a name"),
    # A method whose owner is a string instead of a class.
    (class_file([utf8("x"), ref(8, 1), ref(12, 1, 1), ref(10, 2, 3)]),
     "constant 2 is not of kind 7"),
])
def test_damaged_class_files_are_refused(data: bytes, message: str) -> None:
    with pytest.raises(ClassFileError) as refused:
        read_constants(data)
    assert str(refused.value) == message


def module_info(attribute: bytes, name: str = "Module") -> bytes:
    """module-info.class of module jdk.demo, which provides java.util.spi.ToolProvider with
    two classes, after two requires, an export and an open, with one further attribute."""
    entries = [utf8(name), utf8("jdk.demo"), ref(19, 2), utf8("java/util/spi/ToolProvider"),
               ref(7, 4), utf8("jdk/demo/A"), ref(7, 6), utf8("jdk/demo/B"), ref(7, 8),
               utf8("Other")]
    header = bytes(6) + bytes(2) + bytes(2) + bytes(2)  # flags, this, super; no members
    other = (10).to_bytes(2, "big") + (3).to_bytes(4, "big") + b"xyz"
    attributes = (2).to_bytes(2, "big") + other + (1).to_bytes(2, "big") \
        + len(attribute).to_bytes(4, "big") + attribute
    return class_file(entries, rest=header + attributes)


def u2(*values: int) -> bytes:
    return b"".join(v.to_bytes(2, "big") for v in values)


# Two requires of the one module of the pool: mandated, and static (not resolved).
MODULE = (u2(3, 0, 0) + u2(2, 3, 0x8000, 0, 3, 0x0040, 0) + u2(1, 4, 0, 0)
          + u2(1, 4, 0, 1, 3) + u2(0) + u2(1, 5, 2, 7, 9))


def test_module_info_provides_and_requires() -> None:
    info = read_module_info(module_info(MODULE))
    assert (info.name, info.provides, info.requires) == (
        "jdk.demo", {"java.util.spi.ToolProvider": ["jdk.demo.A", "jdk.demo.B"]}, ["jdk.demo"])


@pytest.mark.parametrize("data, message", [
    (module_info(MODULE, name="NotModule"), "no Module attribute"),
    (module_info(MODULE[:-2]), "truncated"),
    # A provides entry whose implementation index names the module, not a class.
    (module_info(MODULE[:-2] + u2(3)), "constant 3 is not of kind 7"),
])
def test_damaged_module_info_is_refused(data: bytes, message: str) -> None:
    with pytest.raises(ClassFileError) as refused:
        read_module_info(data)
    assert str(refused.value) == message
