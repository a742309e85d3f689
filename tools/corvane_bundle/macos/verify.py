"""Verifying a signed bundle on any host: every Mach-O file's signature against its pages, the
seal against the files, and what notarization would reject.

Each finding names one file (relative to the bundle; "x.jar!/lib.dylib" for an entry of a
jar) and what is wrong with it. Integrity findings hold for every signed bundle; the
notarization findings only for one signed with an identity, since an ad hoc bundle is never
submitted."""

import os
import plistlib
from concurrent.futures import Executor, ThreadPoolExecutor
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Tuple

from corvane_bundle.errors import BundleError
from corvane_bundle.macos import jarcode
from corvane_bundle.macos.bundlesign import native_files, read_file
from corvane_bundle.macos.codesign import (CS_RUNTIME, GET_TASK_ALLOW, SLOT_INFO,
                                           SLOT_RESOURCES, SliceSignature, blob_hash,
                                           read_signature)
from corvane_bundle.macos.macho import MachO, MachOError, parse, version_text
from corvane_bundle.macos.files import MAX_PLIST, is_regular_or_link
from corvane_bundle.macos.seal import SEAL_PATH, file_hashes, is_utf8, rule_for, sealed_paths

# The oldest deployment target that notarization accepts.
NOTARIZATION_MIN_MACOS = (10, 9, 0)
# id-aa-timeStampToken: the unsigned attribute of a signer that holds an RFC 3161 token.
TIMESTAMP_TOKEN_OID = bytes.fromhex("2a864886f70d010910020e")


@dataclass(frozen=True)
class Finding:
    path: str
    problem: str
    integrity: bool = True  # False: only notarization would reject it

    def line(self) -> str:
        return f"{self.path}: {self.problem}"


def _tlv(data: bytes, offset: int) -> Tuple[int, int, int]:
    """The tag, content start and content end of the DER element at offset."""
    if offset + 2 > len(data):
        raise ValueError("cut off")
    tag, length = data[offset], data[offset + 1]
    start = offset + 2
    if length & 0x80:
        count = length & 0x7F
        if count == 0 or count > 4 or start + count > len(data):
            raise ValueError("bad length")
        length = int.from_bytes(data[start:start + count], "big")
        start += count
    if start + length > len(data):
        raise ValueError("cut off")
    return tag, start, start + length


def _children(data: bytes, start: int, end: int) -> List[Tuple[int, int, int]]:
    found = []
    while start < end:
        element = _tlv(data, start)
        found.append(element)
        start = element[2]
    return found


def has_timestamp(cms: bytes) -> bool:
    """Whether every signer of the CMS message carries an RFC 3161 timestamp token."""
    try:
        _, start, end = _tlv(cms, 0)  # ContentInfo
        content = _children(cms, start, end)[1]  # [0] EXPLICIT SignedData
        _, start, end = _tlv(cms, content[1])
        signed_data = _children(cms, start, end)
        signers = _children(cms, signed_data[-1][1], signed_data[-1][2])
        if not signers:
            return False
        for _, start, end in signers:
            unsigned = _children(cms, start, end)[-1]
            if unsigned[0] != 0xA1:
                return False
            oids = []
            for _, s, e in _children(cms, unsigned[1], unsigned[2]):
                _, oid_start, oid_end = _children(cms, s, e)[0]
                oids.append(cms[oid_start:oid_end])
            if TIMESTAMP_TOKEN_OID not in oids:
                return False
        return True
    except (ValueError, IndexError):
        return False


def _slice_findings(name: str, macho: MachO, executor: Optional[Executor],
                    out: List[Finding]) -> None:
    for s in macho.slices:
        where = f" ({s.architecture} slice)" if macho.universal else ""
        try:
            signature = read_signature(s, executor)
        except MachOError as e:
            out.append(Finding(name, f"damaged signature{where}: {e}"))
            continue
        if signature is None:
            out.append(Finding(name, f"unsigned{where}"))
            continue
        for problem in signature.problems:
            out.append(Finding(name, f"changed after signing{where}: {problem}"))
        if signature.cms:
            if not signature.primary.flags & CS_RUNTIME:
                out.append(Finding(name, f"no hardened runtime{where}", False))
            if not has_timestamp(signature.cms):
                out.append(Finding(name, f"no secure timestamp{where}", False))
        else:
            out.append(Finding(name, f"signed ad hoc, not with an identity{where}", False))
        if signature.entitlements().get(GET_TASK_ALLOW) is True:
            out.append(Finding(name, f"has the {GET_TASK_ALLOW} entitlement{where}", False))
        if s.minimum_macos is not None and s.minimum_macos < NOTARIZATION_MIN_MACOS:
            out.append(Finding(name, f"deployment target {version_text(s.minimum_macos)} is "
                                     f"below 10.9{where}", False))


def _check_code(name: str, data: bytes, executor: Optional[Executor],
                out: List[Finding]) -> Optional[MachO]:
    try:
        macho = parse(data)
    except MachOError as e:
        out.append(Finding(name, f"not a readable Mach-O file: {e}"))
        return None
    _slice_findings(name, macho, executor, out)
    return macho


def _check_links(bundle: str, out: List[Finding]) -> None:
    root = os.path.realpath(bundle)
    for directory, dirs, files in os.walk(bundle):
        for name in dirs + files:
            path = os.path.join(directory, name)
            if not os.path.islink(path):
                continue
            target = os.path.realpath(path)
            if os.path.commonpath([root, target]) != root:
                out.append(Finding(os.path.relpath(path, bundle),
                                   f"a link leading out of the bundle, to {os.readlink(path)}"))


def _read_seal(bundle: str, out: List[Finding]) -> Optional[bytes]:
    """The seal's bytes, or None with a finding. A seal reached through a link is none: what
    it would vouch for lies elsewhere."""
    seal_path = os.path.join(bundle, "Contents", SEAL_PATH)
    shown = os.path.relpath(seal_path, bundle)
    if os.path.islink(os.path.dirname(seal_path)) or not os.path.lexists(seal_path):
        out.append(Finding(shown, "missing: the bundle has no seal"))
        return None
    try:
        return read_file(seal_path, MAX_PLIST)
    except BundleError as e:
        out.append(Finding(shown, f"damaged: {str(e).rsplit(': ', 1)[-1]}"))
        return None


def _check_seal(bundle: str, main: str, seal: Optional[bytes], executor: Executor,
                out: List[Finding]) -> None:
    if seal is None:
        return
    contents = os.path.join(bundle, "Contents")
    shown = os.path.join("Contents", SEAL_PATH)
    try:
        files2 = plistlib.loads(seal).get("files2", {})
    except Exception:  # plistlib raises several kinds for a broken list, RecursionError too
        files2 = None
    if not isinstance(files2, dict) or not all(isinstance(k, str) for k in files2):
        out.append(Finding(shown, "damaged: no property list of sealed files"))
        return
    reported = {f.path for f in out}
    present = sealed_paths(contents, main)
    checked = []
    for path in present:
        shown = os.path.join("Contents", path)
        rule = rule_for(path, "2")
        if rule is None or rule.get("omit") or shown in reported:
            continue
        if not is_regular_or_link(os.path.join(contents, path)):
            out.append(Finding(shown, "neither a file nor a link, which a bundle cannot hold"))
            continue
        if not is_utf8(path):
            out.append(Finding(shown, "its name is not UTF-8, which no Mac file system holds"))
            continue
        entry = files2.get(path)
        if not isinstance(entry, dict):
            out.append(Finding(shown, "added after signing"))
        else:
            checked.append((path, entry))

    def changed(item: Tuple[str, Dict[str, Any]]) -> bool:
        return not _matches(os.path.join(contents, item[0]), item[1])

    for (path, _), differs in zip(checked, executor.map(changed, checked)):
        if differs:
            out.append(Finding(os.path.join("Contents", path), "changed after signing"))
    for path, entry in files2.items():
        optional = isinstance(entry, dict) and entry.get("optional")
        if path not in present and not optional:
            out.append(Finding(os.path.join("Contents", path), "missing since signing"))


def _matches(path: str, entry: Dict[str, Any]) -> bool:
    if "symlink" in entry:
        return os.path.islink(path) and os.readlink(path) == str(entry["symlink"])
    if os.path.islink(path):
        return False
    if "cdhash" in entry:
        try:
            signature = read_signature(parse(read_file(path)).slices[0])
        except MachOError:
            return False
        return signature is not None and signature.primary.cdhash == entry.get("cdhash")
    sha1, sha256 = file_hashes(path)
    return bool(entry.get("hash2", sha256) == sha256 and entry.get("hash", sha1) == sha1)


def verify_bundle(bundle: str, jobs: Optional[int] = None) -> List[Finding]:
    """Every finding on the bundle at bundle, in the order of its files."""
    contents = os.path.join(bundle, "Contents")
    info_path = os.path.join(contents, "Info.plist")
    if not os.path.isdir(contents) or not os.path.isfile(info_path):
        raise BundleError(f"{bundle} is no application bundle: it has no Contents/Info.plist")
    if os.path.islink(contents):
        raise BundleError(f"{bundle} is no application bundle: its Contents is a link")
    info = read_file(info_path, MAX_PLIST)
    try:
        executable = plistlib.loads(info).get("CFBundleExecutable")
    except Exception:  # plistlib raises several kinds for a broken list
        executable = None
    if not isinstance(executable, str) or not executable or "/" in executable:
        raise BundleError(f"{info_path} names no CFBundleExecutable")
    main = os.path.join(contents, "MacOS", executable)
    out: List[Finding] = []
    _check_links(bundle, out)
    # Read once, before the main executable whose signature covers it; named in its place.
    seal_findings: List[Finding] = []
    seal = _read_seal(bundle, seal_findings)
    with ThreadPoolExecutor(max_workers=jobs or os.cpu_count() or 1) as executor:
        found = native_files(bundle)
        if main not in found.code:
            out.append(Finding(os.path.relpath(main, bundle), "missing or not a Mach-O file"))
        for path in found.code:
            name = os.path.relpath(path, bundle)
            macho = _check_code(name, read_file(path), executor, out)
            if path != main or macho is None:
                continue
            signature = read_signature(macho.slices[0], check=False) if not any(
                f.path == name and f.integrity for f in out) else None
            if signature is not None:
                _check_main(bundle, name, signature, info, seal, out)
        for path in found.jars:
            _check_jar(bundle, path, executor, out)
        out += seal_findings
        _check_seal(bundle, main, seal, executor, out)
    ad_hoc = any(f.path == os.path.relpath(main, bundle) and
                 f.problem.startswith("signed ad hoc") for f in out)
    return [f for f in out if f.integrity or not ad_hoc]


def _check_main(bundle: str, name: str, signature: SliceSignature, info: bytes,
                seal: Optional[bytes], out: List[Finding]) -> None:
    cd = signature.primary
    if not any(cd.special.get(SLOT_INFO, b"")) and not any(cd.special.get(SLOT_RESOURCES, b"")):
        out.append(Finding(name, "signed as a lone file: its signature covers neither "
                                 "Info.plist nor the seal"))
        return
    seal_path = os.path.join(bundle, "Contents", SEAL_PATH)
    checks = [(SLOT_INFO, os.path.join(bundle, "Contents", "Info.plist"), info)]
    if seal is not None:
        checks.append((SLOT_RESOURCES, seal_path, seal))
    for slot, path, content in checks:
        if cd.special.get(slot) != blob_hash(cd.hash_type, content):
            out.append(Finding(os.path.relpath(path, bundle), "changed after signing"))


def _check_jar(bundle: str, path: str, executor: Executor, out: List[Finding]) -> None:
    name = os.path.relpath(path, bundle)
    jar = read_file(path)
    try:
        native = jarcode.native_entries(jar)
        for entry in native:
            shown = f"{name}!/{entry.name}"
            before = len(out)
            _check_code(shown, jarcode.read_entry(jar, entry), executor, out)
            out[before:] = [Finding(f.path, "unsigned library inside a jar", f.integrity)
                            if f.problem.startswith("unsigned") else f for f in out[before:]]
    except jarcode.JarError as e:
        out.append(Finding(name, f"not a readable jar: {e}"))
