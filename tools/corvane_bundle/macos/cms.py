"""The CMS signature of a code signature: a detached SignedData over the slice's first
CodeDirectory, signed by an identity, with the certificate chain and, when asked, a secure
timestamp over the signature value.

Besides the attributes every CMS signer sets (content type, signing time, message digest),
the system's verifier reads two of Apple's: the CodeDirectory hashes of all the slice's
CodeDirectories, as a property list of hashes truncated as cdhashes are, and the same hashes
in full with their algorithms. They bind the other CodeDirectories (the SHA-256 one, when
the first is SHA-1) to the signature, which covers only the first."""

import datetime
import hashlib
import plistlib
from typing import Callable, List, Optional, Sequence

from asn1crypto import algos, cms, core, x509  # type: ignore[import]  # no type hints
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding

from corvane_bundle.errors import BundleError
from corvane_bundle.macos import codesign
from corvane_bundle.macos.identity import SigningIdentity
from corvane_bundle.macos.timestamp import timestamp_token

CDHASHES_PLIST_OID = "1.2.840.113635.100.9.1"
CDHASHES_OID = "1.2.840.113635.100.9.2"
CDHASH_SIZE = 20
DIGEST_NAMES = {codesign.HASH_SHA1: "sha1", codesign.HASH_SHA256: "sha256"}
# Room for everything in the message but the certificates: attributes, signature, names.
FIXED_ROOM = 3000
# A timestamp token holds the authority's own chain; Apple's is about 5 kB.
TIMESTAMP_ROOM = 12000


class _CdHash(core.Sequence):  # type: ignore[misc]
    """One value of the full-hash attribute: a CodeDirectory's hash and its algorithm."""

    _fields = [("algorithm", algos.DigestAlgorithmId), ("digest", core.OctetString)]


def _hash_type(directory: bytes) -> int:
    # The hash type byte of a CodeDirectory header (magic, length, version, flags, hash
    # offset, identifier offset, special slots, code slots, code limit, hash size, type).
    if len(directory) < 38:
        raise BundleError("a CodeDirectory to sign is cut off")
    return directory[37]


def _cdhash_attributes(directories: Sequence[bytes]) -> List[cms.CMSAttribute]:
    truncated, full = [], []
    for directory in directories:
        name = DIGEST_NAMES.get(_hash_type(directory))
        if name is None:
            raise BundleError(f"a CodeDirectory hashed with type {_hash_type(directory)} cannot "
                              f"be signed")
        digest = hashlib.new(name, directory).digest()
        truncated.append(digest[:CDHASH_SIZE])
        full.append(_CdHash({"algorithm": name, "digest": digest}))
    listing = plistlib.dumps({"cdhashes": truncated}, fmt=plistlib.FMT_XML)
    return [cms.CMSAttribute({"type": CDHASHES_PLIST_OID,
                              "values": [core.OctetString(listing)]}),
            cms.CMSAttribute({"type": CDHASHES_OID, "values": full})]


def _sign(identity: SigningIdentity, data: bytes) -> bytes:
    key = identity.key
    if isinstance(key, ec.EllipticCurvePrivateKey):
        return bytes(key.sign(data, ec.ECDSA(hashes.SHA256())))
    return bytes(key.sign(data, padding.PKCS1v15(), hashes.SHA256()))


def _certificate(der: bytes) -> x509.Certificate:
    return x509.Certificate.load(der)


def signed_data(directories: Sequence[bytes], identity: SigningIdentity,
                timestamp: Optional[Callable[[bytes], cms.ContentInfo]] = None,
                now: Optional[datetime.datetime] = None) -> bytes:
    """The DER ContentInfo of a SignedData over directories[0], detached; timestamp gives a
    token over the signature value, or there is none."""
    content = directories[0]
    when = now or datetime.datetime.now(datetime.timezone.utc)
    attributes = [
        cms.CMSAttribute({"type": "content_type", "values": ["data"]}),
        cms.CMSAttribute({"type": "signing_time", "values": [cms.Time({"utc_time": when})]}),
        cms.CMSAttribute({"type": "message_digest",
                          "values": [hashlib.sha256(content).digest()]}),
        *_cdhash_attributes(directories),
    ]
    # A SET OF in DER is in the order of its encodings, and verifiers re-encode the signed
    # attributes before they check the signature over them.
    attributes.sort(key=lambda a: bytes(a.dump()))
    signed_attrs = cms.CMSAttributes(attributes)
    signature = _sign(identity, bytes(signed_attrs.dump()))

    leaf = _certificate(identity.certificate.public_bytes(serialization.Encoding.DER))
    is_ec = isinstance(identity.key, ec.EllipticCurvePrivateKey)
    signer = {
        "version": "v1",
        "sid": cms.SignerIdentifier({"issuer_and_serial_number": {
            "issuer": leaf.issuer, "serial_number": leaf.serial_number}}),
        "digest_algorithm": {"algorithm": "sha256"},
        "signed_attrs": signed_attrs,
        "signature_algorithm": {"algorithm": "sha256_ecdsa" if is_ec else "rsassa_pkcs1v15"},
        "signature": signature,
    }
    if timestamp is not None:
        signer["unsigned_attrs"] = cms.CMSAttributes([cms.CMSAttribute({
            "type": "signature_time_stamp_token", "values": [timestamp(signature)]})])
    certificates = [leaf] + [_certificate(c.public_bytes(serialization.Encoding.DER))
                             for c in identity.chain]
    return bytes(cms.ContentInfo({
        "content_type": "signed_data",
        "content": cms.SignedData({
            "version": "v1",
            "digest_algorithms": [{"algorithm": "sha256"}],
            "encap_content_info": {"content_type": "data"},
            "certificates": certificates,
            "signer_infos": [cms.SignerInfo(signer)],
        }),
    }).dump())


def code_identity(identity: SigningIdentity, url: Optional[str]) -> codesign.Identity:
    """What the code signer needs of identity: its team, a CMS signer that asks the
    time-stamping authority at url (None: none), and the room the messages take."""
    chain = sum(len(c.public_bytes(serialization.Encoding.DER))
                for c in [identity.certificate, *identity.chain])

    def stamp(signature: bytes) -> cms.ContentInfo:
        assert url is not None
        return timestamp_token(signature, url)

    def signer(directories: Sequence[bytes]) -> bytes:
        return signed_data(directories, identity, stamp if url is not None else None)

    room = chain + FIXED_ROOM + (TIMESTAMP_ROOM if url is not None else 0)
    return codesign.Identity(identity.team_id, signer, room)
