"""Jars: opening them with one-line errors, their manifests' main attributes, the entries of
their Class-Path, and copies of them with another Class-Path."""

import copy
import os
import re
import shutil
import urllib.parse
import zipfile
import zlib
from dataclasses import dataclass
from typing import Dict, List, Optional

from corvane_bundle.checks import existing_file
from corvane_bundle.errors import BundleError

MANIFEST = "META-INF/MANIFEST.MF"
# What zipfile raises on a damaged, truncated or unusual archive, besides OSError.
ZIP_ERRORS = (OSError, zipfile.BadZipFile, zlib.error, EOFError, NotImplementedError,
              RuntimeError, ValueError)
# Manifest lines hold at most 72 bytes; longer values go on continuation lines that start
# with a blank.
MANIFEST_LINE_BYTES = 72
# A signed jar's manifest names every entry with its digest, about 140 bytes each: a zip
# without its 64-bit extension holds at most 65535 entries, under 10 MB of manifest. Past
# this a manifest is no jar's but a zip bomb, and is refused before it fills the memory.
MANIFEST_LIMIT = 32 << 20


def _damaged(jar: str, e: BaseException) -> BundleError:
    detail = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
    return BundleError(f"cannot read jar {jar}: {detail}")


def check_jar(what: str, path: str) -> str:
    """The absolute path of an existing jar whose central directory can be read."""
    path = existing_file(what, path)
    if not zipfile.is_zipfile(path):
        raise BundleError(f"{what} is not a jar (zip) file: {path}")
    try:
        with zipfile.ZipFile(path):
            pass
    except ZIP_ERRORS as e:
        raise _damaged(path, e)
    return path


def jar_names(jar: str) -> List[str]:
    try:
        with zipfile.ZipFile(jar) as z:
            return z.namelist()
    except ZIP_ERRORS as e:
        raise _damaged(jar, e)


def _manifest_bytes(z: zipfile.ZipFile, jar: str) -> bytes:
    """The manifest of an open jar, inflated no further than MANIFEST_LIMIT."""
    with z.open(MANIFEST) as data:
        raw = data.read(MANIFEST_LIMIT + 1)
    if len(raw) > MANIFEST_LIMIT:
        raise BundleError(f"the manifest of {jar} is larger than {MANIFEST_LIMIT >> 20} MiB "
                          "when inflated, far more than any jar needs; it is refused")
    return raw


def _raw_manifest(jar: str) -> Optional[bytes]:
    try:
        with zipfile.ZipFile(jar) as z:
            try:
                return _manifest_bytes(z, jar)
            except KeyError:
                return None
    except ZIP_ERRORS as e:
        raise _damaged(jar, e)


def _lines(raw: bytes) -> List[bytes]:
    return re.split(rb"\r\n|\r|\n", raw)


def read_manifest(jar: str) -> Dict[str, str]:
    """Main attributes of a jar's manifest, by lower-case name (names are case-insensitive);
    empty when it has none."""
    raw = _raw_manifest(jar)
    attrs: Dict[str, str] = {}
    last: Optional[str] = None
    for line in _lines(raw or b""):
        if line == b"":
            break  # the main section ends at the first empty line
        text = line.decode("utf-8", errors="replace")
        if text.startswith(" ") and last is not None:
            attrs[last] += text[1:]
            continue
        key, sep, value = text.partition(":")
        if sep:
            last = key.strip().lower()
            attrs[last] = value[1:] if value.startswith(" ") else value
    return attrs


@dataclass(frozen=True)
class ClassPathEntry:
    """One word of a Class-Path: the URL as written and, for a local file, its absolute path
    on this machine (None for any other URL, which java ignores)."""

    url: str
    path: Optional[str]
    relative: bool      # resolved against the jar's directory
    directory: bool     # java takes an entry ending in '/' as a directory of classes


def class_path_entries(jar: str) -> List[ClassPathEntry]:
    """The Class-Path of a jar's manifest, resolved as java resolves it: relative to the
    jar's directory; absolute paths and file: URLs as they are."""
    entries = []
    for url in read_manifest(jar).get("class-path", "").split():
        parsed = urllib.parse.urlparse(url)
        path: Optional[str] = None
        if (not parsed.scheme or parsed.scheme.lower() == "file") \
                and parsed.netloc in ("", "localhost"):
            path = urllib.parse.unquote(parsed.path)
        relative = path is not None and not os.path.isabs(path)
        if path is not None:
            path = os.path.normpath(os.path.join(os.path.dirname(jar), path))
        entries.append(ClassPathEntry(url, path, relative, url.endswith("/")))
    return entries


def is_signed(jar: str) -> bool:
    return any(re.match(r"META-INF/[^/]+\.(SF|RSA|DSA|EC)$", n, re.IGNORECASE)
               for n in jar_names(jar))


def _wrap(line: bytes) -> List[bytes]:
    pieces = []
    limit = MANIFEST_LINE_BYTES
    while len(line) > limit:
        cut = limit
        while cut > 1 and 0x80 <= line[cut] < 0xC0:  # never inside a UTF-8 sequence
            cut -= 1
        pieces.append(line[:cut])
        line = b" " + line[cut:]
    return pieces + [line]


def with_class_path(raw: bytes, urls: List[str]) -> bytes:
    """A manifest with its main section's Class-Path replaced by urls (removed when there are
    none); every other line is kept as it was."""
    lines = _lines(raw)
    end = lines.index(b"") if b"" in lines else len(lines)
    main: List[bytes] = []
    in_class_path = False
    for line in lines[:end]:
        if line.startswith(b" ") and in_class_path:
            continue
        in_class_path = line.partition(b":")[0].strip().lower() == b"class-path"
        if not in_class_path:
            main.append(line)
    if urls:
        main += _wrap(b"Class-Path: " + " ".join(urls).encode("utf-8"))
    rest = lines[end:]
    return b"\r\n".join(main) + b"\r\n" + b"\r\n".join(rest)


def copy_with_class_path(jar: str, dest: str, urls: List[str]) -> None:
    """Copies a jar with another Class-Path in its manifest; every other entry keeps its
    bytes, its order and its compression."""
    try:
        with zipfile.ZipFile(jar) as src, zipfile.ZipFile(dest, "w") as out:
            for info in src.infolist():
                if info.filename == MANIFEST:
                    out.writestr(copy.copy(info), with_class_path(_manifest_bytes(src, jar), urls))
                else:
                    with src.open(info) as data, out.open(copy.copy(info), "w") as written:
                        shutil.copyfileobj(data, written, 1 << 20)
    except (zipfile.BadZipFile, zlib.error, EOFError, NotImplementedError, RuntimeError,
            ValueError) as e:
        raise _damaged(jar, e)
    shutil.copystat(jar, dest)
