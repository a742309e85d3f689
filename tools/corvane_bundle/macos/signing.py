"""Code signing of a finished bundle: every Mach-O file in it, found by its content, from the
innermost outwards, then the bundle itself, and a verification of the whole.

With an identity (--sign) the signatures are made for distribution: hardened runtime, a
secure timestamp and the entitlements a JVM needs, which is what notarization asks for.
Without one, a bundle assembled on a Mac is signed ad hoc: Apple silicon runs no code that
carries no valid signature, and the assembler changes files whose build signed them (the
runtime's libraries, stripped or relinked, and the launcher copies).

On a Mac, codesign signs with an identity from the keychain. The assembler's own signer signs
ad hoc (`--sign -`) and with the identity of a PKCS#12 file (`--sign FILE.p12`) on any host,
and its result is verified the same way: every file's signature and the seal read back."""

import os
import struct
import subprocess
import sys
from dataclasses import dataclass
from typing import List, Optional, Tuple

from corvane_bundle.checks import existing_file, read_plist_dict
from corvane_bundle.errors import BundleError, Progress
from corvane_bundle.jdk import output_lines
from corvane_bundle.macos.binaries import CLASS_FILE_MIN_VERSION, FAT_MAGICS, THIN_MAGICS
from corvane_bundle.macos.bundlesign import BundleSigning, sign_bundle
from corvane_bundle.macos.identity import (SigningIdentity, is_identity_file, load_identity,
                                           read_password)
from corvane_bundle.macos.macho import MH_EXECUTE
from corvane_bundle.macos.timestamp import APPLE_TIMESTAMP_URL, NO_TIMESTAMP, timestamp_url
from corvane_bundle.macos.verify import verify_bundle

AD_HOC = "-"
# Shipped beside this module; the reasons for each entry are in it.
DEFAULT_ENTITLEMENTS = os.path.join(os.path.dirname(os.path.realpath(__file__)),
                                    "entitlements.plist")
# codesign asks Apple's timestamp server once per file; a call that is still running after
# this long has hung on the network.
CODESIGN_TIMEOUT = 600.0


def is_macos() -> bool:
    """Whether this is a Mac: codesign exists only there, and only there can a bundle for
    macOS be started. Tests replace it."""
    return sys.platform == "darwin"


def _thin_file_type(head: bytes) -> Optional[int]:
    """The Mach-O file type of a thin header, or None when head is none."""
    if len(head) < 16:
        return None
    order = THIN_MAGICS.get(struct.unpack(">I", head[:4])[0])
    if order is None:
        return None
    return int(struct.unpack(order + "I", head[12:16])[0])


def macho_file_type(path: str) -> Optional[int]:
    """The Mach-O file type (executable, library, bundle, ...) of the file at path, read from
    its content (of its first architecture when it is universal), or None when it is no
    Mach-O file."""
    try:
        with open(path, "rb") as f:
            head = f.read(32)
            if len(head) < 8:
                return None
            magic = struct.unpack(">I", head[:4])[0]
            if magic in THIN_MAGICS:
                return _thin_file_type(head)
            if magic not in FAT_MAGICS:
                return None
            order, wide = FAT_MAGICS[magic]
            count = struct.unpack(order + "I", head[4:8])[0]
            if not 0 < count < CLASS_FILE_MIN_VERSION:
                return None  # a class file, or no valid universal header
            # The first architecture's entry: cpu type and subtype, then its offset.
            offset_format = order + ("Q" if wide else "I")
            size = struct.calcsize(offset_format)
            if len(head) < 16 + size:
                return None
            offset = struct.unpack(offset_format, head[16:16 + size])[0]
            f.seek(offset)
            return _thin_file_type(f.read(16))
    except OSError as e:
        raise BundleError(f"cannot read {path}: {e.strerror}")


@dataclass(frozen=True)
class Signing:
    """How the bundle is signed."""

    identity: str                 # AD_HOC, a signing identity from the keychain, or a file's
    entitlements: Optional[str]   # given to every executable; None for none
    own: bool = False             # signed by the assembler itself rather than by codesign
    key: Optional[SigningIdentity] = None  # the identity of the file that identity names
    timestamp: Optional[str] = APPLE_TIMESTAMP_URL  # the time-stamping authority; None: none

    @property
    def for_distribution(self) -> bool:
        return self.identity != AD_HOC

    def _timestamp_option(self) -> str:
        if self.timestamp == APPLE_TIMESTAMP_URL:
            return "--timestamp"  # codesign's own default authority
        return f"--timestamp={self.timestamp or NO_TIMESTAMP}"

    def options(self, executable: bool) -> List[str]:
        """codesign's options for one file (executable: it runs a JVM itself)."""
        options = ["--force", "--sign", self.identity]
        if self.for_distribution:
            # Notarization requires both; an ad hoc signature can have neither.
            options += ["--options", "runtime", self._timestamp_option()]
        if executable and self.entitlements is not None:
            options += ["--entitlements", self.entitlements]
        return options


def _check_entitlements(path: str) -> str:
    path = existing_file("entitlements file", path)
    read_plist_dict("the entitlements file", path)
    return path


def signing_choice(identity: Optional[str], entitlements: Optional[str],
                   password_file: Optional[str] = None,
                   timestamp: Optional[str] = None) -> Optional[Signing]:
    """How the bundle is to be signed, or None: never off a Mac, ad hoc on a Mac unless an
    identity is given. An identity file is opened here, before anything is written, so that a
    wrong password costs no assembly. timestamp is --timestamp-url as given."""
    file_identity = identity is not None and is_identity_file(identity)
    if password_file is not None and not file_identity:
        raise BundleError("--sign-password-file needs --sign FILE.p12")
    if timestamp is not None and (identity is None or identity == AD_HOC):
        raise BundleError("--timestamp-url needs --sign with an identity: an ad hoc signature "
                          "has no timestamp")
    if identity is None:
        if entitlements is not None:
            raise BundleError("--entitlements needs --sign")
        return Signing(AD_HOC, None) if is_macos() else None
    if file_identity:
        key = load_identity(existing_file("identity file", identity),
                            read_password(password_file))
        return Signing(identity, _check_entitlements(entitlements) if entitlements is not None
                       else DEFAULT_ENTITLEMENTS, own=True, key=key,
                       timestamp=timestamp_url(timestamp))
    if not is_macos():
        if identity != AD_HOC:
            raise BundleError("--sign with a keychain identity needs macOS, where its keychain "
                              "is; elsewhere --sign FILE.p12 signs with the identity of a "
                              "PKCS#12 file, and --sign - ad hoc")
        return Signing(AD_HOC, None if entitlements is None else
                       _check_entitlements(entitlements), own=True)
    if not identity or any(not c.isprintable() for c in identity):
        raise BundleError(f"invalid signing identity {identity!r}")
    stamp = timestamp_url(timestamp)
    if entitlements is not None:
        return Signing(identity, _check_entitlements(entitlements), timestamp=stamp)
    return Signing(identity, None if identity == AD_HOC else DEFAULT_ENTITLEMENTS,
                   timestamp=stamp)


def code_to_sign(bundle: str, main_executable: str) -> List[Tuple[str, int]]:
    """The Mach-O files of the bundle with their file types, deepest paths first, so that the
    signature of each is made before that of anything holding it; without the main
    executable, which is signed as the bundle. Symbolic links are left alone: the files they
    lead to are signed."""
    found = []
    for directory, _, files in os.walk(bundle):
        for name in files:
            path = os.path.join(directory, name)
            if path == main_executable or os.path.islink(path) or not os.path.isfile(path):
                continue
            file_type = macho_file_type(path)
            if file_type is not None:
                found.append((path, file_type))
    return sorted(found, key=lambda found: (-found[0].count(os.sep), found[0]))


def _codesign(arguments: List[str], what: str) -> None:
    cmd = ["codesign", *arguments]
    try:
        r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=CODESIGN_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise BundleError(f"codesign did not finish {what} within {CODESIGN_TIMEOUT:g} seconds")
    except OSError as e:
        raise BundleError(f"cannot run codesign: {e.strerror or e}")
    if r.returncode != 0:
        lines = output_lines(r.stderr, r.stdout)
        cause = f": {lines[0]}" if lines else ""
        raise BundleError(f"codesign failed {what} (exit status {r.returncode}){cause}")


def check_signable(signing: Optional[Signing], launcher: str) -> None:
    """Refuses, before anything is written, to sign a bundle for another system than macOS
    with the assembler's own signer."""
    if signing is not None and signing.own and macho_file_type(launcher) is None:
        raise BundleError(f"--sign {signing.identity} signs macOS bundles only, and the "
                          f"launcher {launcher} is no Mach-O file")


def _sign_own(bundle: str, main_executable: str, signing: Signing, progress: Progress) -> None:
    entitlements = None
    if signing.entitlements is not None:
        try:
            with open(signing.entitlements, "rb") as f:
                entitlements = f.read()
        except OSError as e:
            raise BundleError(f"cannot read the entitlements file {signing.entitlements}: "
                              f"{e.strerror}")
    identity = None
    if signing.key is not None:
        # Only identity signing needs the cryptography packages, which this module imports.
        from corvane_bundle.macos.cms import code_identity
        identity = code_identity(signing.key, signing.timestamp)
    sign_bundle(bundle, main_executable, BundleSigning(identity, entitlements), progress)
    progress("verifying the signatures")
    findings = [f for f in verify_bundle(bundle) if f.integrity]
    if findings:
        count = f"{len(findings)} finding" + ("s" if len(findings) > 1 else "")
        raise BundleError(f"the signed bundle does not verify ({count} above)",
                          [f.line() for f in findings])


def sign(bundle: str, main_executable: str, signing: Signing, progress: Progress) -> None:
    """Signs every Mach-O file of the bundle, then the bundle, and verifies the result."""
    if signing.own:
        _sign_own(bundle, main_executable, signing, progress)
        return
    kind = "ad hoc" if not signing.for_distribution else f"as {signing.identity}"
    for path, file_type in code_to_sign(bundle, main_executable):
        progress(f"signing {os.path.relpath(path, bundle)} {kind}")
        _codesign(signing.options(file_type == MH_EXECUTE) + [path], f"on {path}")
    progress(f"signing the bundle {kind}")
    _codesign(signing.options(True) + [bundle], f"on {bundle}")
    progress("verifying the signatures")
    _codesign(["--verify", "--deep", "--strict", bundle], f"to verify {bundle}")


def identity_signature(identity: Optional[str]) -> bool:
    """Whether --sign names an identity, which signs for distribution, rather than asking for
    an ad hoc signature or none."""
    return identity is not None and identity != AD_HOC


def sign_disk_image(image: str, signing: Signing) -> None:
    """Signs a disk image with the bundle's identity, so that Gatekeeper checks where it came
    from when it is opened, and verifies it. An ad hoc signature would tell Gatekeeper
    nothing, so an image of a bundle signed ad hoc stays unsigned."""
    if not signing.for_distribution:
        return
    _codesign(["--force", "--sign", signing.identity, "--timestamp", image], f"on {image}")
    _codesign(["--verify", "--strict", image], f"to verify {image}")
