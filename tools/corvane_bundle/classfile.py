"""A small reader of Java class files: the names a class's constant pool holds, and the
module declaration of a module-info.class. It reads only what it is given and refuses, with
ClassFileError, a file whose counts or indexes point outside it, so a damaged or hostile class
costs no more than its own bytes."""

from dataclasses import dataclass, field
from typing import Dict, List, Set, Tuple

MAGIC = b"\xca\xfe\xba\xbe"

# Constant pool tags and the size of each entry after its tag byte (Utf8 has its own length).
UTF8, CLASS, STRING, METHODREF, INTERFACE_METHODREF, NAME_AND_TYPE = 1, 7, 8, 10, 11, 12
MODULE, PACKAGE = 19, 20
FIXED_SIZES = {3: 4, 4: 4, 5: 8, 6: 8, CLASS: 2, STRING: 2, 9: 4, METHODREF: 4,
               INTERFACE_METHODREF: 4, NAME_AND_TYPE: 4, 15: 3, 16: 2, 17: 4, 18: 4, MODULE: 2,
               PACKAGE: 2}
WIDE = (5, 6)  # long and double take two slots
REQUIRES_STATIC = 0x0040  # a requires needed at compile time only


class ClassFileError(Exception):
    """Not a class file, or one that ends or points outside itself."""


@dataclass
class Constants:
    """What a class names: its string literals, the classes it refers to (internal names,
    a/b/C) and the methods it calls as (owner, name)."""

    strings: Set[str] = field(default_factory=set)
    classes: Set[str] = field(default_factory=set)
    methods: Set[Tuple[str, str]] = field(default_factory=set)


class _Reader:
    def __init__(self, data: bytes, at: int = 0) -> None:
        self.data = data
        self.at = at

    def take(self, n: int) -> bytes:
        if self.at + n > len(self.data):
            raise ClassFileError("truncated")
        chunk = self.data[self.at:self.at + n]
        self.at += n
        return chunk

    def u1(self) -> int:
        return self.take(1)[0]

    def u2(self) -> int:
        return int.from_bytes(self.take(2), "big")

    def u4(self) -> int:
        return int.from_bytes(self.take(4), "big")


def _pool(r: _Reader) -> List[Tuple[int, object]]:
    """The constant pool as (tag, value): the text of a Utf8 entry, the index or pair of
    indexes of the others; slot 0 and the second slot of wide entries are (0, None)."""
    if r.take(4) != MAGIC:
        raise ClassFileError("not a class file")
    r.take(4)  # minor and major version
    count = r.u2()
    pool: List[Tuple[int, object]] = [(0, None)]
    while len(pool) < count:
        tag = r.u1()
        if tag == UTF8:
            # Modified UTF-8 differs from UTF-8 only for NUL and characters beyond U+FFFF,
            # which no name this reader looks for contains.
            pool.append((tag, r.take(r.u2()).decode("utf-8", errors="replace")))
        elif tag in FIXED_SIZES:
            raw = r.take(FIXED_SIZES[tag])
            if tag in (CLASS, STRING, MODULE, PACKAGE):
                pool.append((tag, int.from_bytes(raw, "big")))
            else:
                pool.append((tag, (int.from_bytes(raw[:2], "big"),
                                   int.from_bytes(raw[2:4], "big"))))
            if tag in WIDE:
                pool.append((0, None))
        else:
            raise ClassFileError(f"unknown constant tag {tag}")
    return pool


def _utf8(pool: List[Tuple[int, object]], index: object) -> str:
    if not isinstance(index, int) or not 0 < index < len(pool) or pool[index][0] != UTF8:
        raise ClassFileError(f"constant {index} is not a name")
    return str(pool[index][1])


def _ref(pool: List[Tuple[int, object]], index: object, tag: int) -> object:
    if not isinstance(index, int) or not 0 < index < len(pool) or pool[index][0] != tag:
        raise ClassFileError(f"constant {index} is not of kind {tag}")
    return pool[index][1]


def read_constants(data: bytes) -> Constants:
    """The strings, classes and called methods that a class file's constant pool names."""
    pool = _pool(_Reader(data))
    found = Constants()
    for tag, value in pool:
        if tag == STRING:
            found.strings.add(_utf8(pool, value))
        elif tag == CLASS:
            found.classes.add(_utf8(pool, value))
        elif tag in (METHODREF, INTERFACE_METHODREF):
            assert isinstance(value, tuple)
            owner = _utf8(pool, _ref(pool, value[0], CLASS))
            name_and_type = _ref(pool, value[1], NAME_AND_TYPE)
            assert isinstance(name_and_type, tuple)
            found.methods.add((owner, _utf8(pool, name_and_type[0])))
    return found


@dataclass
class ModuleInfo:
    """What a module declaration says of services and of the modules it needs: the module's
    name, the services it provides (dotted interface -> dotted implementations) and the
    modules it requires when it is resolved (a static requires is not)."""

    name: str
    provides: Dict[str, List[str]] = field(default_factory=dict)
    requires: List[str] = field(default_factory=list)


def _skip_members(r: _Reader) -> None:
    for _ in range(r.u2()):
        r.take(6)
        for _ in range(r.u2()):
            r.take(2)
            r.take(r.u4())


def read_module_info(data: bytes) -> ModuleInfo:
    """The declaration of a module-info.class (its Module attribute)."""
    r = _Reader(data)
    pool = _pool(r)
    r.take(6)  # access flags, this class, super class
    r.take(2 * r.u2())  # interfaces
    _skip_members(r)  # fields
    _skip_members(r)  # methods
    info = None
    for _ in range(r.u2()):
        name = _utf8(pool, r.u2())
        body = _Reader(r.take(r.u4()))
        if name == "Module":
            info = ModuleInfo(_utf8(pool, _ref(pool, body.u2(), MODULE)))
            body.take(4)  # flags, version
            for _ in range(body.u2()):  # requires: module, flags, version
                required = _utf8(pool, _ref(pool, body.u2(), MODULE))
                if not body.u2() & REQUIRES_STATIC:
                    info.requires.append(required)
                body.take(2)
            for _ in range(2):  # exports, then opens: package, flags, target modules
                for _ in range(body.u2()):
                    body.take(4)
                    body.take(2 * body.u2())
            body.take(2 * body.u2())  # uses
            for _ in range(body.u2()):
                service = _utf8(pool, _ref(pool, body.u2(), CLASS)).replace("/", ".")
                with_ = [_utf8(pool, _ref(pool, body.u2(), CLASS)).replace("/", ".")
                         for _ in range(body.u2())]
                info.provides.setdefault(service, []).extend(with_)
    if info is None:
        raise ClassFileError("no Module attribute")
    return info
