"""Identities from PKCS#12 files, their passwords, and what is refused without showing the
password."""

import datetime
import os
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import dsa, ec, ed25519
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

from corvane_bundle.errors import BundleError
from corvane_bundle.macos.identity import is_identity_file, load_identity, read_password
from pki import PASSWORD, openssl, pki  # noqa: F401


@pytest.mark.parametrize("kind", ["rsa", "ec"])
def test_an_identity_holds_its_certificate_chain_key_and_team(pki, kind):
    identity = load_identity(str(pki.p12(kind)), PASSWORD.encode())
    assert identity.team_id == "TEAM123456"
    assert [c.subject.rfc4514_string() for c in identity.chain] == ["CN=Corvane Test CA"]
    assert "PRIVATE" not in repr(identity) and "key" not in repr(identity)


def test_the_password_comes_from_its_file_else_the_environment(tmp_path, monkeypatch):
    monkeypatch.delenv("CORVANE_SIGN_PASSWORD", raising=False)
    assert read_password(None) is None
    monkeypatch.setenv("CORVANE_SIGN_PASSWORD", "from env")
    assert read_password(None) == b"from env"
    (tmp_path / "pw").write_bytes(b"from file\r\nsecond line\n")
    assert read_password(str(tmp_path / "pw")) == b"from file"
    with pytest.raises(BundleError, match=r"^cannot read the password file .*/missing: "
                                          r"No such file or directory$"):
        read_password(str(tmp_path / "missing"))


def test_refusals_are_one_line_without_the_password(pki, tmp_path):
    (tmp_path / "junk.p12").write_bytes(b"not a PKCS#12 file")
    openssl("pkcs12", "-export", "-inkey", "tsa.key", "-in", "tsa.pem", "-out",
            str(tmp_path / "tsa.p12"), "-passout", "pass:x", cwd=pki.root)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(tmp_path / "k"),
            "-out", str(tmp_path / "c"), "-subj", "/CN=No Team", cwd=pki.root)
    openssl("pkcs12", "-export", "-inkey", str(tmp_path / "k"), "-in", str(tmp_path / "c"),
            "-out", str(tmp_path / "noteam.p12"), "-passout", "pass:x", cwd=pki.root)
    p12 = str(pki.p12("rsa"))
    cases = [
        (p12, b"wrong-" + PASSWORD.encode(),
         f"cannot open the identity file {p12}: wrong password, or not a PKCS#12 file"),
        (p12, None, f"cannot open the identity file {p12}: wrong password, or not a PKCS#12 "
                    f"file; give its password in CORVANE_SIGN_PASSWORD or with "
                    f"--sign-password-file"),
        (str(tmp_path / "junk.p12"), b"x", f"cannot open the identity file {tmp_path}/junk.p12: "
                                           f"wrong password, or not a PKCS#12 file"),
        (str(tmp_path / "tsa.p12"), b"x", f"the certificate in {tmp_path}/tsa.p12 is not for "
                                          f"code signing: its extended key usage lacks "
                                          f"codeSigning"),
        (str(tmp_path / "noteam.p12"), b"x", f"the certificate in {tmp_path}/noteam.p12 names no "
                                             f"team: its subject has no organisational unit "
                                             f"(OU) such as Apple's certificates carry"),
        (str(tmp_path / "none.p12"), b"x", f"cannot read the identity file {tmp_path}/none.p12: "
                                           f"No such file or directory"),
    ]
    for path, password, message in cases:
        with pytest.raises(BundleError) as e:
            load_identity(path, password)
        assert str(e.value) == message
        assert PASSWORD not in str(e.value)


@pytest.mark.parametrize("value,expected", [
    ("id.p12", True), ("ID.PFX", True), ("Developer ID Application: A (T)", False), ("-", False)])
def test_identity_files_are_told_by_their_suffix(value, expected):
    assert is_identity_file(value) == expected


def test_an_identity_exported_with_legacy_encryption_opens(pki, tmp_path):
    # RC2 and 3DES, as older Keychain Access versions export; OpenSSL 3 leaves RC2 to its
    # legacy provider.
    path = tmp_path / "legacy.p12"
    openssl("pkcs12", "-export", "-legacy", "-inkey", "rsa.key", "-in", "rsa.pem", "-certfile",
            "ca.pem", "-out", str(path), "-passout", "pass:" + PASSWORD, cwd=pki.root)
    assert load_identity(str(path), PASSWORD.encode()).team_id == "TEAM123456"


# The assembler without Python's cryptography packages: everything but identities works, and
# an identity file is one line that names what to install.
WITHOUT_CRYPTO = """
import sys
sys.modules["cryptography"] = None
sys.modules["asn1crypto"] = None
from corvane_bundle.cli import main
sys.exit(main(sys.argv[1:]))
"""


@pytest.mark.parametrize("argv, status, err", [
    (["--help"], 0, ""),
    (["--name", "App", "--main-class", "demo.Main", "--jar", "app.jar", "--output", "out",
      "--sign", "id.p12"], 2,
     "corvane-bundle: error: --sign with an identity file needs Python's cryptography and "
     "asn1crypto packages (Debian: python3-cryptography python3-asn1crypto), and "
     "asn1crypto is missing"),
])
def test_identity_files_alone_need_the_cryptography_packages(tmp_path, argv, status, err):
    (tmp_path / "id.p12").write_bytes(b"not read")
    zipfile.ZipFile(tmp_path / "app.jar", "w").close()
    tools = os.path.join(os.path.dirname(__file__), "..", "..", "..", "..", "tools")
    result = subprocess.run([sys.executable, "-c", WITHOUT_CRYPTO, *argv], cwd=tmp_path,
                            env={**os.environ, "PYTHONPATH": os.path.abspath(tools)},
                            capture_output=True, text=True)
    last = result.stderr.splitlines()[-1] if status else ""
    assert (result.returncode, last) == (status, err)


def _p12(path: Path, key, start: datetime.datetime, end: datetime.datetime,
         with_key: bool = True) -> str:
    """A PKCS#12 file of a self-signed code signing certificate for key, valid from start to
    end, with the key or without it."""
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Hostile"),
                      x509.NameAttribute(NameOID.ORGANIZATIONAL_UNIT_NAME, "TEAM123456")])
    algorithm = None if isinstance(key, ed25519.Ed25519PrivateKey) else hashes.SHA256()
    certificate = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
                   .public_key(key.public_key()).serial_number(1)
                   .not_valid_before(start).not_valid_after(end)
                   .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CODE_SIGNING]),
                                  critical=False)
                   .sign(key, algorithm))
    path.write_bytes(pkcs12.serialize_key_and_certificates(
        b"hostile", key if with_key else None, certificate, None,
        serialization.BestAvailableEncryption(b"pw")))
    return str(path)


NOW = datetime.datetime(2026, 12, 17, tzinfo=datetime.timezone.utc)
YEAR = datetime.timedelta(days=365)


@pytest.mark.parametrize("make,message", [
    # A signature made with a certificate outside its validity is not trusted, timestamp or
    # not: refused rather than made.
    (lambda p: _p12(p, ec.generate_private_key(ec.SECP256R1()), NOW - 2 * YEAR, NOW - YEAR),
     "the certificate in {p} expired on 2025-12-17: a signature made with it is not trusted; "
     "renew it"),
    (lambda p: _p12(p, ec.generate_private_key(ec.SECP256R1()), NOW + YEAR, NOW + 2 * YEAR),
     "the certificate in {p} is valid only from 2027-12-17 00:00 UTC"),
    (lambda p: _p12(p, ed25519.Ed25519PrivateKey.generate(), NOW - YEAR, NOW + YEAR),
     "the key in {p} is neither RSA nor elliptic-curve, which are what code signatures use"),
    (lambda p: _p12(p, dsa.generate_private_key(1024), NOW - YEAR, NOW + YEAR),
     "the key in {p} is neither RSA nor elliptic-curve, which are what code signatures use"),
    (lambda p: _p12(p, ec.generate_private_key(ec.SECP256R1()), NOW - YEAR, NOW + YEAR, False),
     "the identity file {p} holds no certificate with its private key"),
    # A file that never ends is read no further than any identity could reach.
    (lambda p: "/dev/zero", "the identity file /dev/zero is larger than 1 MiB, which no "
                            "PKCS#12 file of a certificate chain and key is"),
])
def test_identities_no_signature_can_be_made_with_are_refused(tmp_path, make, message):
    path = make(tmp_path / "id.p12")
    with pytest.raises(BundleError) as e:
        load_identity(path, b"pw", NOW)
    assert str(e.value) == message.format(p=path)


@pytest.mark.parametrize("make,message", [
    (lambda p: "/dev/zero", "the password file /dev/zero holds no password: its first line is "
                            "longer than 4096 bytes"),
    (lambda p: (p.mkdir(), str(p))[1], "cannot read the password file {p}: Is a directory"),
])
def test_a_password_file_that_holds_no_password_is_refused(tmp_path, make, message):
    path = make(tmp_path / "pw")
    with pytest.raises(BundleError) as e:
        read_password(path)
    assert str(e.value) == message.format(p=path)
