"""Signing identities kept in a PKCS#12 file (--sign FILE.p12): the certificate, the chain
that leads to it and the private key, with the password that opens them.

The password comes from CORVANE_SIGN_PASSWORD or a file (--sign-password-file), never from
the command line, where every user of the machine could read it. It is never shown: a file
that does not open is reported without it. The key stays in memory; nothing here writes it
anywhere."""

from __future__ import annotations

import datetime
import os
from dataclasses import dataclass
from typing import TYPE_CHECKING, List, Optional, Union

from corvane_bundle.checks import read_bounded
from corvane_bundle.errors import BundleError

if TYPE_CHECKING:
    from cryptography import x509
    from cryptography.hazmat.primitives.asymmetric import ec, rsa

    PrivateKey = Union[rsa.RSAPrivateKey, ec.EllipticCurvePrivateKey]

PASSWORD_VARIABLE = "CORVANE_SIGN_PASSWORD"
# Far above any password a person or a secret store hands out.
MAX_PASSWORD = 4096
# A PKCS#12 file holds a certificate chain and a key: some kilobytes.
MAX_IDENTITY = 1 << 20
# The file forms of an identity; any other --sign value names one in a Mac's keychain.
SUFFIXES = (".p12", ".pfx")



def require_crypto(purpose: str) -> None:
    """Signing with an identity and notarizing need Python's cryptography and asn1crypto
    packages, which nothing else does: they are imported only then, and their absence is one
    line rather than a traceback."""
    try:
        import asn1crypto  # type: ignore[import]  # noqa: F401  # no type hints of its own
        import cryptography  # noqa: F401
    except ImportError as e:
        raise BundleError(f"{purpose} needs Python's cryptography and asn1crypto packages "
                          f"(Debian: python3-cryptography python3-asn1crypto), and {e.name} is "
                          "missing")


def is_identity_file(value: str) -> bool:
    return value.lower().endswith(SUFFIXES)


@dataclass(frozen=True)
class SigningIdentity:
    """A certificate with its key, and the certificates that lead from it to a root."""

    certificate: x509.Certificate
    chain: List[x509.Certificate]  # without the certificate itself
    key: PrivateKey
    team_id: str  # the certificate subject's organisational unit, as Apple issues them

    def __repr__(self) -> str:
        # The dataclass's own would print the key object; a log of an identity shows its name.
        return f"SigningIdentity({self.certificate.subject.rfc4514_string()!r})"


def read_password(password_file: Optional[str]) -> Optional[bytes]:
    """The password of the identity file: the first line of password_file, else the value
    of CORVANE_SIGN_PASSWORD, else None (a file without a password)."""
    if password_file is not None:
        try:
            with open(password_file, "rb") as f:
                # Bounded: the file may be a pipe or a device that never ends.
                text = f.read(MAX_PASSWORD + 2)
        except OSError as e:
            raise BundleError(f"cannot read the password file {password_file}: {e.strerror}")
        # Written by an editor or `echo`, the file ends in a line end that is no part of it.
        line = text.split(b"\n", 1)[0].rstrip(b"\r")
        if len(line) > MAX_PASSWORD:
            raise BundleError(f"the password file {password_file} holds no password: its "
                              f"first line is longer than {MAX_PASSWORD} bytes")
        return line
    value = os.environb.get(PASSWORD_VARIABLE.encode())
    return value if value is not None else None


def _team_id(certificate: x509.Certificate, path: str) -> str:
    from cryptography.x509.oid import NameOID

    units = certificate.subject.get_attributes_for_oid(NameOID.ORGANIZATIONAL_UNIT_NAME)
    team = str(units[0].value) if units else ""
    if not team or not team.isascii() or not team.isalnum():
        raise BundleError(f"the certificate in {path} names no team: its subject has no "
                          f"organisational unit (OU) such as Apple's certificates carry")
    return team


def _check_usage(certificate: x509.Certificate, path: str) -> None:
    from cryptography import x509
    from cryptography.x509.oid import ExtendedKeyUsageOID

    try:
        usage = certificate.extensions.get_extension_for_class(x509.ExtendedKeyUsage).value
    except x509.ExtensionNotFound:
        return
    if ExtendedKeyUsageOID.CODE_SIGNING not in usage:
        raise BundleError(f"the certificate in {path} is not for code signing: its extended "
                          f"key usage lacks codeSigning")


def _utc(certificate: x509.Certificate, field: str) -> datetime.datetime:
    """A validity bound as an aware time: newer cryptography has it so, older naive."""
    aware = getattr(certificate, field + "_utc", None)
    if isinstance(aware, datetime.datetime):
        return aware
    naive: datetime.datetime = getattr(certificate, field)
    return naive.replace(tzinfo=datetime.timezone.utc)


def _check_validity(certificate: x509.Certificate, path: str,
                    now: Optional[datetime.datetime]) -> None:
    """Refuses a certificate outside its validity: the system trusts no signature made with
    one, and a timestamp would only prove that it was made then."""
    now = now or datetime.datetime.now(datetime.timezone.utc)
    end, start = _utc(certificate, "not_valid_after"), _utc(certificate, "not_valid_before")
    if now > end:
        raise BundleError(f"the certificate in {path} expired on {end:%Y-%m-%d}: a signature "
                          f"made with it is not trusted; renew it")
    if now < start:
        raise BundleError(f"the certificate in {path} is valid only from "
                          f"{start:%Y-%m-%d %H:%M} UTC")


def load_identity(path: str, password: Optional[bytes],
                  now: Optional[datetime.datetime] = None) -> SigningIdentity:
    """The identity of the PKCS#12 file at path, valid at now (the present by default)."""
    require_crypto("--sign with an identity file")
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import ec, rsa
    from cryptography.hazmat.primitives.serialization import pkcs12

    data = read_bounded("the identity file", path, MAX_IDENTITY,
                        f"{MAX_IDENTITY >> 20} MiB, which no PKCS#12 file of a certificate "
                        f"chain and key is")
    try:
        key, certificate, others = pkcs12.load_key_and_certificates(data, password)
    except ValueError:
        # cryptography says the same for both, and its text is no better than ours.
        hint = ("" if password is not None else
                f"; give its password in {PASSWORD_VARIABLE} or with --sign-password-file")
        raise BundleError(f"cannot open the identity file {path}: wrong password, or not a "
                          f"PKCS#12 file{hint}")
    except Exception as e:  # unsupported algorithms and the like, from the backend
        raise BundleError(f"cannot open the identity file {path}: {type(e).__name__}")
    if key is None or certificate is None:
        raise BundleError(f"the identity file {path} holds no certificate with its private key")
    if not isinstance(key, (rsa.RSAPrivateKey, ec.EllipticCurvePrivateKey)):
        raise BundleError(f"the key in {path} is neither RSA nor elliptic-curve, which are what "
                          f"code signatures use")
    spki = (serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    if key.public_key().public_bytes(*spki) != certificate.public_key().public_bytes(*spki):
        raise BundleError(f"the key in {path} does not belong to its certificate")
    _check_usage(certificate, path)
    _check_validity(certificate, path, now)
    return SigningIdentity(certificate, [c for c in others if c != certificate], key,
                           _team_id(certificate, path))
