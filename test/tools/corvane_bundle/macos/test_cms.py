"""CMS signatures over CodeDirectories, checked by openssl as the independent verifier, and
the secure timestamps in them, checked by `openssl ts -verify`."""

import hashlib
import plistlib
import subprocess
from pathlib import Path

import pytest
from asn1crypto import cms as asn1cms
from asn1crypto import core

from corvane_bundle.errors import BundleError
from corvane_bundle.macos import timestamp
from corvane_bundle.macos.cms import code_identity, signed_data
from corvane_bundle.macos.codesign import read_signature
from corvane_bundle.macos.identity import load_identity
from corvane_bundle.macos.macho import parse
from corvane_bundle.macos.verify import has_timestamp
from machofiles import bundle, findings, sign_demo, toolchain  # noqa: F401
from pki import PASSWORD, loopback, no_proxy, pki, tsa_handler  # noqa: F401


def _directory(hash_type: int, filler: bytes) -> bytes:
    """Enough of a CodeDirectory for the signer: its header's hash type, then anything."""
    return bytes(37) + bytes([hash_type]) + filler * 50


def _openssl_verifies(pki, message: bytes, content: bytes, tmp_path: Path) -> bool:
    (tmp_path / "sig.der").write_bytes(message)
    (tmp_path / "content.bin").write_bytes(content)
    # OpenSSL's default purpose is S/MIME signing, which a code-signing certificate is not for.
    r = subprocess.run(["openssl", "cms", "-verify", "-binary", "-inform", "DER",
                        "-in", str(tmp_path / "sig.der"), "-content",
                        str(tmp_path / "content.bin"), "-CAfile", str(pki.ca),
                        "-purpose", "any", "-out", "/dev/null"], capture_output=True)
    return r.returncode == 0


def _signer(message: bytes) -> asn1cms.SignerInfo:
    return asn1cms.ContentInfo.load(message)["content"]["signer_infos"][0]


@pytest.mark.parametrize("kind", ["rsa", "ec"])
def test_openssl_verifies_the_signature_and_apple_attributes_name_every_directory(
        pki, kind, tmp_path):
    identity = load_identity(str(pki.p12(kind)), PASSWORD.encode())
    sha1_cd, sha256_cd = _directory(1, b"a"), _directory(2, b"b")
    message = signed_data([sha1_cd, sha256_cd], identity)

    assert _openssl_verifies(pki, message, sha1_cd, tmp_path)
    assert not _openssl_verifies(pki, message, sha256_cd, tmp_path)
    signed = asn1cms.ContentInfo.load(message)["content"]
    assert sorted(c.chosen.subject.native["common_name"] for c in signed["certificates"]) == [
        "Corvane Test CA", "Developer ID Application: Test (TEAM123456)"]
    attributes = {a["type"].dotted: a["values"] for a in _signer(message)["signed_attrs"]}
    listed = plistlib.loads(attributes["1.2.840.113635.100.9.1"][0].native)
    assert listed == {"cdhashes": [hashlib.sha1(sha1_cd).digest(),
                                   hashlib.sha256(sha256_cd).digest()[:20]]}
    full = [(v[0].dotted, v[1].native)
            for v in (core.load(a.dump()) for a in attributes["1.2.840.113635.100.9.2"])]
    assert full == [("1.3.14.3.2.26", hashlib.sha1(sha1_cd).digest()),
                    ("2.16.840.1.101.3.4.2.1", hashlib.sha256(sha256_cd).digest())]
    assert not has_timestamp(message)


def test_the_timestamp_is_over_the_signature_value_and_openssl_verifies_it(pki, tmp_path):
    identity = load_identity(str(pki.p12("rsa")), PASSWORD.encode())
    cd = _directory(2, b"c")
    queries: list = []
    with loopback(tsa_handler(pki, queries)) as url:
        message = signed_data([cd], identity,
                              lambda signature: timestamp.timestamp_token(signature, url))
    assert len(queries) == 1
    assert _openssl_verifies(pki, message, cd, tmp_path)
    assert has_timestamp(message)

    signer = _signer(message)
    token = signer["unsigned_attrs"][0]["values"][0]
    (tmp_path / "token.der").write_bytes(token.dump())
    digest = hashlib.sha256(signer["signature"].native).hexdigest()
    r = subprocess.run(["openssl", "ts", "-verify", "-digest", digest, "-in",
                        str(tmp_path / "token.der"), "-token_in", "-CAfile", str(pki.ca),
                        "-untrusted", str(pki.tsa_cert)], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert "Verification: OK" in r.stdout


def test_a_bundle_signed_with_an_identity_verifies_clean(pki, bundle):
    identity = load_identity(str(pki.p12("ec")), PASSWORD.encode())
    queries: list = []
    with loopback(tsa_handler(pki, queries)) as url:
        sign_demo(bundle, code_identity(identity, url))
    assert findings(bundle) == []
    main = read_signature(parse((bundle / "Contents/MacOS/Demo").read_bytes()).slices[0])
    assert main.primary.team_id == "TEAM123456"
    assert has_timestamp(main.cms)
    # One token per slice signed: Demo, the universal libzarn's two, libjvm, the jar's two.
    assert len(queries) == 6


def _reply(pki, body: bytes) -> bytes:
    _, _, reply = tsa_handler(pki)(None, body)  # type: ignore[arg-type]
    return reply


def test_timestamp_failures_are_one_line(pki):
    digest = hashlib.sha256(b"signature").digest()
    # An answer to an earlier request (another nonce) is not taken for this one.
    old = _reply(pki, timestamp.request_for(digest, 1))
    with pytest.raises(BundleError, match=r"^the timestamp server http://x answered another "
                                          r"request: its token names another hash or nonce$"):
        timestamp.token_from(old, digest, 2, "http://x")
    with pytest.raises(BundleError, match=r"^the timestamp server http://x answered with no "
                                          r"readable timestamp: "):
        timestamp.token_from(b"\x30\x03\x02\x01\x00", digest, 2, "http://x")

    with loopback(lambda request, body: (500, {}, b"down")) as url:
        with pytest.raises(BundleError, match=rf"^the timestamp server {url}/ts refused the "
                                              rf"request: HTTP 500 Internal Server Error$"):
            timestamp.timestamp_token(b"signature", url + "/ts")
    # Stopped: nothing listens there any more.
    with pytest.raises(BundleError, match=rf"^cannot reach the timestamp server {url}: .*"
                                          rf"Connection refused.* \(--timestamp-url none signs "
                                          rf"without a timestamp, which notarization refuses\)$"):
        timestamp.timestamp_token(b"signature", url)


@pytest.mark.parametrize("value,expected", [
    (None, "http://timestamp.apple.com/ts01"), ("none", None),
    ("https://tsa.example/x", "https://tsa.example/x")])
def test_timestamp_url(value, expected):
    assert timestamp.timestamp_url(value) == expected


def test_a_timestamp_url_that_is_no_address_is_refused():
    with pytest.raises(BundleError, match=r"^--timestamp-url must be an http:// or https:// "
                                          r"address, or none, not 'ftp://x'$"):
        timestamp.timestamp_url("ftp://x")
