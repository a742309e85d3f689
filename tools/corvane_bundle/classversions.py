"""The class-file versions of the application against the release of the runtime the bundle
gets: a class the runtime cannot load would otherwise fail only at the start that reaches it.

Only the first eight bytes of each class are read (magic, minor and major version), so no jar
is inflated whole, however large its classes."""

import os
import struct
import zipfile
import zlib
from dataclasses import dataclass
from typing import BinaryIO, Collection, Dict, Iterator, List, Optional, Set, Tuple

from corvane_bundle.errors import BundleError, Progress, warn
from corvane_bundle.jdk import installed_jdks, runtime_feature
from corvane_bundle.layout import MODULE_DIR
from corvane_bundle.manifest import ZIP_ERRORS, jar_names, read_manifest
from corvane_bundle.plan import Plan

CLASS_MAGIC = b"\xca\xfe\xba\xbe"
HEAD_BYTES = 8  # magic, minor version, major version
# Java 5 wrote class file version 49; every release since adds one.
MAJOR_OF_RELEASE_0 = 44
# The minor version of a class that uses the preview features of its release: only a runtime
# of exactly that release loads it (and only with --enable-preview).
PREVIEW_MINOR = 0xFFFF
VERSIONS_DIR = "META-INF/versions/"
# A multi-release jar's versioned entries are read for releases 9 and later only.
FIRST_VERSIONED_RELEASE = 9
# The descriptor of a module; on the class path java never reads it.
MODULE_INFO = "module-info.class"
# A zip entry's local header: its signature, and its size before the name and extra field,
# whose lengths are its last two 16-bit fields.
LOCAL_HEADER = b"PK\x03\x04"
LOCAL_HEADER_BYTES = 30
# Compressed input fed at a time until the head is inflated: a dynamic Huffman block's tables
# come first and may take a few hundred bytes.
INFLATE_CHUNK = 1024


@dataclass(frozen=True)
class ClassFile:
    name: str   # the entry in its jar, or the path below its directory ('/' separated)
    major: int
    minor: int

    @property
    def release(self) -> int:
        return self.major - MAJOR_OF_RELEASE_0

    @property
    def preview(self) -> bool:
        return self.minor == PREVIEW_MINOR

    def loads_on(self, release: int) -> bool:
        return self.release == release if self.preview else self.release <= release


def read_version(head: bytes) -> Optional[Tuple[int, int]]:
    """(major, minor) from the first bytes of a class file; None for anything else (too
    short, another magic), which the JVM judges only if it ever loads it."""
    if len(head) < HEAD_BYTES or not head.startswith(CLASS_MAGIC):
        return None
    return int.from_bytes(head[6:8], "big"), int.from_bytes(head[4:6], "big")


def used_entries(names: List[str], release: int, multi_release: bool,
                 modular: bool) -> List[str]:
    """The class entries of a jar that a runtime of this release loads classes from: each
    class from the highest META-INF/versions/N at or below the release that holds it (multi-
    release jars only), else from its plain entry; nothing else below META-INF/, and no module
    descriptor unless the jar is on the module path."""
    chosen: Dict[str, Tuple[int, str]] = {}
    for name in names:
        if not name.endswith(".class"):
            continue
        version, logical = 0, name
        if name.startswith("META-INF/"):
            if not (multi_release and name.startswith(VERSIONS_DIR)):
                continue
            number, _, logical = name[len(VERSIONS_DIR):].partition("/")
            if not (number.isascii() and number.isdigit()
                    and FIRST_VERSIONED_RELEASE <= int(number) <= release):
                continue
            version = int(number)
        if logical == MODULE_INFO and not modular:
            continue
        if logical not in chosen or version > chosen[logical][0]:
            chosen[logical] = (version, name)
    return [name for _, name in chosen.values()]


def entry_head(z: zipfile.ZipFile, raw: BinaryIO, info: zipfile.ZipInfo) -> bytes:
    """The first HEAD_BYTES of a jar entry (fewer when it is shorter), inflating no more than
    they need. Stored and deflated entries, which is what jars hold, are read straight from the
    archive (raw, its file opened once): several times faster than zipfile's reader, which
    sets up a buffered stream for every entry."""
    if info.flag_bits & 1 or info.compress_type not in (zipfile.ZIP_STORED,
                                                        zipfile.ZIP_DEFLATED):
        with z.open(info) as f:  # encrypted entries raise, like a damaged one
            return f.read(HEAD_BYTES)
    raw.seek(info.header_offset)
    local = raw.read(LOCAL_HEADER_BYTES)
    if len(local) < LOCAL_HEADER_BYTES or not local.startswith(LOCAL_HEADER):
        raise zipfile.BadZipFile(f"no local header for {info.filename}")
    name_bytes, extra_bytes = struct.unpack("<HH", local[26:30])
    raw.seek(name_bytes + extra_bytes, os.SEEK_CUR)
    if info.compress_type == zipfile.ZIP_STORED:
        return raw.read(min(info.compress_size, HEAD_BYTES))
    inflater = zlib.decompressobj(-zlib.MAX_WBITS)
    head = b""
    left = info.compress_size
    while len(head) < HEAD_BYTES and left > 0 and not inflater.eof:
        chunk = raw.read(min(left, INFLATE_CHUNK))
        if not chunk:
            break
        left -= len(chunk)
        head += inflater.decompress(chunk, HEAD_BYTES - len(head))
    return head


def jar_classes(jar: str, release: int, modular: bool) -> Iterator[ClassFile]:
    multi_release = read_manifest(jar).get("multi-release", "").strip().lower() == "true"
    try:
        with zipfile.ZipFile(jar) as z, open(jar, "rb") as raw:
            infos = {info.filename: info for info in z.infolist()}
            for name in used_entries(list(infos), release, multi_release, modular):
                try:
                    head = entry_head(z, raw, infos[name])
                except ZIP_ERRORS:
                    continue  # a damaged entry: the JVM judges it if it ever loads it
                version = read_version(head)
                if version is not None:
                    yield ClassFile(name, *version)
    except ZIP_ERRORS as e:
        detail = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
        raise BundleError(f"cannot read jar {jar}: {detail}")


def directory_classes(directory: str, modular: bool) -> Iterator[ClassFile]:
    for top, dirs, files in os.walk(directory):
        dirs.sort()
        if top == directory and "META-INF" in dirs:
            dirs.remove("META-INF")
        for file in sorted(files):
            name = os.path.relpath(os.path.join(top, file), directory).replace(os.sep, "/")
            if not file.endswith(".class") or (name == MODULE_INFO and not modular):
                continue
            with open(os.path.join(top, file), "rb") as f:
                version = read_version(f.read(HEAD_BYTES))
            if version is not None:
                yield ClassFile(name, *version)


def _too_new(c: ClassFile, shown: str, release: int, remedy: Optional[str]) -> str:
    if c.preview:
        text = (f"{c.name} in {shown} uses the preview features of Java {c.release} (class file "
                f"version {c.major}.{c.minor}), which only Java {c.release} runs; the bundle's "
                f"runtime is Java {release}")
    else:
        text = (f"{c.name} in {shown} needs Java {c.release} (class file version {c.major}); "
                f"the bundle's runtime is Java {release}")
    # The JDK of the lowest release that runs the class: the one whose runtime grows the
    # bundle least, and the likeliest to be the release the application was built for.
    if remedy is None:
        return text
    runs = sorted((jdk for jdk in installed_jdks() if c.loads_on(jdk.feature)),
                  key=lambda jdk: jdk.feature)
    if runs:
        text += (f"; the JDK at {runs[0].home} (Java {runs[0].feature}) runs it: give "
                 f"--jdk {runs[0].home}{remedy}")
    return text


def check_classes(entries: List[Tuple[str, str, bool]], release: int,
                  own: Collection[str], remedy: Optional[str] = "") -> None:
    """Looks for classes that a runtime of this release cannot load, and names the one that
    needs the newest release. entries: (jar or class directory to read, the name to report it
    by, whether it is on the module path).

    A class in one of the entries named in own (the code that holds a main class, and the
    module path, whose descriptors the JVM reads as it starts) refuses the bundle. Elsewhere it
    is only a warning: a library may hold classes for newer runtimes that it loads only where
    they run, and whether the bundle starts is for the check start to tell. An installed JDK
    that runs the class is named, with remedy after the --jdk that would link from it; with
    remedy None none is (this machine's JDKs cannot give a runtime for another system)."""
    worst: Dict[bool, Tuple[ClassFile, str]] = {}
    for path, shown, modular in entries:
        fatal = modular or shown in own
        classes = (jar_classes(path, release, modular) if os.path.isfile(path)
                   else directory_classes(path, modular))
        for c in classes:
            found = worst.get(fatal)
            if not c.loads_on(release) and (found is None or c.release > found[0].release):
                worst[fatal] = (c, shown)
    if True in worst:
        raise BundleError(_too_new(*worst[True], release, remedy))
    if False in worst:
        warn(f"{_too_new(*worst[False], release, remedy)}: the application fails if it uses it")


def _main_class_holders(plan: Plan, app_dir: str,
                        entries: List[Tuple[str, str, bool]]) -> Set[str]:
    """The names (as entries report them) of the jars and directories that hold a main class
    of the bundle's launchers, or that are the main jar."""
    holders: Set[str] = set()
    wanted: Set[str] = set()
    for main_class, main_jar in [(plan.main_class, plan.main_jar)] + [
            (launcher.main_class, launcher.main_jar) for launcher in plan.launchers]:
        if main_jar is not None:
            jar = os.path.join(app_dir, main_jar)
            holders.update(shown for path, shown, _ in entries if path == jar)
            main_class = read_manifest(jar).get("main-class", "").strip() or None
        if main_class is not None:
            wanted.add(main_class.replace(".", "/") + ".class")
    for path, shown, _ in entries:
        names = (set(jar_names(path)) if os.path.isfile(path)
                 else {n for n in wanted if os.path.isfile(os.path.join(path, n))})
        if names & wanted:
            holders.add(shown)
    return holders


def runtime_release(plan: Plan) -> int:
    """The Java release of the bundle's runtime: the JDK's that links it, or the copied
    image's; 0 when the image's release file does not say."""
    return (plan.jdk.feature if plan.runtime_image is None and plan.jdk is not None
            else runtime_feature(plan.runtime_image or ""))


def check_application_classes(plan: Plan, app_dir: str, progress: Progress) -> None:
    """check_classes on the application's code as copied to app_dir (class path, main jar,
    what Class-Path reaches, module path), reported by the names the user gave; against the
    release of the JDK that links the runtime, or of the image copied. An image whose release
    file does not say is left to the check start."""
    release = runtime_release(plan)
    if release == 0:
        return
    progress(f"checking the class-file versions against Java {release}")
    code = set(plan.scan_targets)
    entries = []
    for source, rel in plan.copies:
        modular = rel.startswith(MODULE_DIR + os.sep)
        if modular or source in code:
            entries.append((os.path.join(app_dir, rel), source, modular))
    remedy = (None if plan.foreign
              else " in place of --runtime" if plan.runtime_image is not None else "")
    check_classes(entries, release, _main_class_holders(plan, app_dir, entries), remedy)
