"""Signing a bundle without Apple's tools: every Mach-O file in it (each slice of a universal
file, and those inside jars), then the seal of the whole, then the main executable, whose
signature covers the seal and Info.plist.

Ad hoc on its own; with an `Identity` its CMS signer is called once per slice. The files are
changed in place, each replaced in one step so that no half-written file is ever left."""

import os
import plistlib
import stat
import tempfile
from concurrent.futures import Executor, ThreadPoolExecutor
from dataclasses import dataclass
from typing import Callable, Dict, List, Optional, Sequence, Union

from corvane_bundle.errors import BundleError
from corvane_bundle.macos import jarcode
from corvane_bundle.macos.files import MAX_CODE, UNBOUNDED, open_regular, read_regular
from corvane_bundle.macos.codesign import (Identity, SignOptions, cdhash_is, developer_id,
                                           read_signature, sign_slice)
from corvane_bundle.macos.macho import MH_EXECUTE, Buffer, MachO, MachOError, is_macho, parse
from corvane_bundle.macos.seal import SEAL_PATH, NestedCode, make_seal, seal_bytes

JAR_SUFFIXES = (".jar",)


@dataclass(frozen=True)
class BundleSigning:
    identity: Optional[Identity]  # None: ad hoc
    entitlements: Optional[bytes]  # given to every executable; None for none


def read_file(path: str, limit: int = MAX_CODE) -> bytes:
    return bytes(read_regular(path, limit))


def read_mutable(path: str) -> bytearray:
    """The file's bytes in a buffer of their own, which a thin file is signed in."""
    return read_regular(path, MAX_CODE)


def _head(path: str) -> bytes:
    try:
        # Any size: only a file that turns out to be code has to fit the bound.
        with open_regular(path, UNBOUNDED) as f:
            return f.read(8)
    except OSError as e:
        raise BundleError(f"cannot read {path}: {e.strerror}")


def write_file(path: str, data: Union[Buffer, Sequence[Buffer]]) -> None:
    """Replaces the file at path by data (or pieces of it, written one after the other) in
    one step, keeping its permissions."""
    try:
        mode = stat.S_IMODE(os.stat(path).st_mode)
    except FileNotFoundError:
        mode = 0o644
    directory = os.path.dirname(path)
    try:
        fd, temporary = tempfile.mkstemp(dir=directory, prefix=".signing-")
    except OSError as e:
        raise BundleError(f"cannot write {path}: {e.strerror}")
    try:
        with os.fdopen(fd, "wb") as f:
            if isinstance(data, (bytes, bytearray, memoryview)):
                f.write(data)
            else:
                f.writelines(data)
        os.chmod(temporary, mode)
        os.replace(temporary, path)
    except OSError as e:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise BundleError(f"cannot write {path}: {e.strerror}")


@dataclass(frozen=True)
class NativeFiles:
    """The files of a bundle that hold native code or may: Mach-O files by content, deepest
    paths first, and jars."""

    code: List[str]
    jars: List[str]


def native_files(bundle: str) -> NativeFiles:
    """Links are passed over: the files they lead to are found where they are."""
    code, jars = [], []
    for directory, _, files in os.walk(bundle):
        for name in files:
            path = os.path.join(directory, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            if is_macho(_head(path)):
                code.append(path)
            elif name.lower().endswith(JAR_SUFFIXES):
                jars.append(path)
    code.sort(key=lambda p: (-p.count(os.sep), p))
    return NativeFiles(code, sorted(jars))


def identifier_of(path: str) -> str:
    """A library's or tool's identifier: its file name without the extension."""
    name = os.path.basename(path)
    stem = name.split(".", 1)[0]
    return stem or name


def sign_macho(data: Buffer, options: SignOptions, executor: Optional[Executor],
               entitlements: Optional[bytes]) -> MachO:
    """data, a thin or universal file, with every slice signed; entitlements go to
    executables only. A thin file in a bytearray is signed in place."""
    macho = parse(data)
    signed = []
    for s in macho.slices:
        own = SignOptions(options.identifier, options.identity,
                          entitlements if s.filetype == MH_EXECUTE else None,
                          options.info_plist, options.resources)
        signed.append(sign_slice(s, own, executor, reuse=True))
    return MachO(tuple(signed), macho.universal)


def _nested_code(macho: MachO, identifier: str, identity: Optional[Identity]) -> NestedCode:
    # Just made, so not checked again: only its CodeDirectory's hash is wanted.
    signature = read_signature(macho.slices[0], check=False)
    assert signature is not None
    cdhash = signature.primary.cdhash
    requirement = (developer_id(identifier, identity.team_id).text if identity is not None
                   else cdhash_is(cdhash).text)
    return NestedCode(cdhash, requirement)


def _sign_jar(path: str, signing: BundleSigning, executor: Optional[Executor],
              progress: Callable[[str], None], bundle: str) -> None:
    jar = read_file(path)
    try:
        native = jarcode.native_entries(jar)
        if not native:
            return
        if jarcode.is_signed_jar(jar):
            raise BundleError(f"{path} holds native code and is a signed jar: signing its "
                              f"native code would break the jar's signature")

        signed = {}
        for entry in native:
            progress(f"signing {os.path.relpath(path, bundle)}!/{entry.name}")
            signed[entry.name] = sign_macho(jarcode.read_entry(jar, entry),
                                            SignOptions(identifier_of(entry.name),
                                                        signing.identity),
                                            executor, None).to_bytes()
        write_file(path, jarcode.rewrite(jar, signed))
    except (MachOError, jarcode.JarError) as e:
        raise BundleError(f"cannot sign the native code in {path}: {e}")


def sign_bundle(bundle: str, main_executable: str, signing: BundleSigning,
                progress: Callable[[str], None], jobs: Optional[int] = None) -> None:
    """Signs the bundle at bundle, whose main executable is main_executable."""
    contents = os.path.join(bundle, "Contents")
    info_path = os.path.join(contents, "Info.plist")
    info = read_file(info_path)
    try:
        identifier = plistlib.loads(info).get("CFBundleIdentifier")
    except Exception:  # plistlib raises several kinds for a broken list
        identifier = None
    if not isinstance(identifier, str) or not identifier:
        raise BundleError(f"{info_path} names no CFBundleIdentifier")
    kind = "ad hoc" if signing.identity is None else f"for team {signing.identity.team_id}"
    nested: Dict[str, NestedCode] = {}
    with ThreadPoolExecutor(max_workers=jobs or os.cpu_count() or 1) as executor:
        found = native_files(bundle)
        for path in found.code:
            if path == main_executable:
                continue
            progress(f"signing {os.path.relpath(path, bundle)} {kind}")
            name = identifier_of(path)
            try:
                macho = sign_macho(read_mutable(path), SignOptions(name, signing.identity),
                                   executor, signing.entitlements)
            except MachOError as e:
                raise BundleError(f"cannot sign {path}: {e}")
            write_file(path, macho.pieces())
            nested[os.path.relpath(path, contents).replace(os.sep, "/")] = _nested_code(
                macho, name, signing.identity)
        for path in found.jars:
            _sign_jar(path, signing, executor, progress, bundle)
        progress("sealing the bundle's files")
        seal = seal_bytes(make_seal(contents, main_executable, nested.get, executor))
        seal_path = os.path.join(contents, SEAL_PATH)
        if os.path.islink(os.path.dirname(seal_path)):
            # The seal would be written wherever the link leads, outside the bundle.
            raise BundleError(f"cannot seal {bundle}: {os.path.dirname(seal_path)} is a link")
        try:
            os.makedirs(os.path.dirname(seal_path), exist_ok=True)
        except OSError as e:
            raise BundleError(f"cannot make {os.path.dirname(seal_path)}: {e.strerror}")
        write_file(seal_path, seal)
        progress(f"signing the bundle {kind}")
        try:
            macho = sign_macho(read_mutable(main_executable),
                               SignOptions(identifier, signing.identity, info_plist=info,
                                           resources=seal),
                               executor, signing.entitlements)
        except MachOError as e:
            raise BundleError(f"cannot sign {main_executable}: {e}")
        write_file(main_executable, macho.pieces())
