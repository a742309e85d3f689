"""Identities from PKCS#12 files, their passwords, and what is refused without showing the
password."""

import os
import subprocess
import sys
import zipfile

import pytest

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
