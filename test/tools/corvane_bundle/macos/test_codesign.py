"""Embedded signatures: page hashes against the ones ld64.lld computed, the blobs an ad hoc and
an identity signature hold, and what a change after signing looks like."""

import hashlib
import plistlib
import struct

import pytest
from asn1crypto.core import load as der_load  # an independent DER reader

from corvane_bundle.macos.codesign import (CS_ADHOC, CS_EXECSEG_MAIN_BINARY, CS_RUNTIME,
                                           HASH_SHA1, HASH_SHA256, SLOT_CMS,
                                           SLOT_DER_ENTITLEMENTS, SLOT_ENTITLEMENTS, SLOT_INFO,
                                           SLOT_REQUIREMENTS, SLOT_RESOURCES, Identity,
                                           SignatureError, SignOptions, developer_id,
                                           entitlements_blobs, page_hashes, parse_superblob,
                                           read_signature, sign_slice)
from corvane_bundle.macos.macho import parse

ENTITLEMENTS = plistlib.dumps({"com.apple.security.cs.allow-jit": True,
                               "com.apple.security.cs.disable-library-validation": True,
                               "com.example.count": 3, "com.example.names": ["a", "b"]})
from machofiles import toolchain  # noqa: F401 - the fixture


@pytest.mark.parametrize("kind", ["execute", "dylib"])
def test_page_hashes_equal_the_linkers(toolchain, kind):
    s = parse(toolchain.build("arm64", kind)).slices[0]
    linker = read_signature(s)
    assert linker.problems == []
    cd = linker.primary
    assert cd.hash_type == HASH_SHA256 and cd.page_shift == 12 and len(cd.pages) > 4
    assert page_hashes(s.data, cd.code_limit, "sha256", None) == cd.pages

    ours = read_signature(sign_slice(s, SignOptions("x")))
    assert ours.problems == [] and ours.primary.code_limit == cd.code_limit
    # Only the first page holds the load commands, which now give the new signature's size.
    assert ours.primary.pages[1:] == cd.pages[1:]


def test_hashing_in_a_pool_gives_the_same_pages(toolchain):
    from concurrent.futures import ThreadPoolExecutor
    data = bytes(range(256)) * 4096 * 5 + b"tail"  # 1280 pages and a short one
    with ThreadPoolExecutor(4) as pool:
        assert (page_hashes(data, len(data), "sha256", pool) ==
                [hashlib.sha256(data[i:i + 4096]).digest() for i in range(0, len(data), 4096)])


@pytest.mark.parametrize("arch,kind,macos,hash_types,exec_flags", [
    ("arm64", "execute", "11.0", [HASH_SHA256], CS_EXECSEG_MAIN_BINARY),
    # Before 10.11.4 the system checks only SHA-1, so a SHA-1 CodeDirectory comes first.
    ("x86_64", "dylib", "10.9", [HASH_SHA1, HASH_SHA256], 0),
])
def test_ad_hoc_signature(toolchain, arch, kind, macos, hash_types, exec_flags):
    s = parse(toolchain.build(arch, kind, macos)).slices[0]
    signed = sign_slice(s, SignOptions("libdemo", entitlements=ENTITLEMENTS,
                                       info_plist=b"<plist/>", resources=b"<seal/>"))
    signature = read_signature(signed)
    assert signature.problems == []
    assert [cd.hash_type for cd in signature.directories] == hash_types
    for cd in signature.directories:
        assert (cd.identifier, cd.team_id, cd.flags) == ("libdemo", None, CS_ADHOC)
        assert cd.exec_seg_flags == exec_flags
        name = "sha1" if cd.hash_type == HASH_SHA1 else "sha256"
        assert cd.special[SLOT_INFO] == hashlib.new(name, b"<plist/>").digest()
        assert cd.special[SLOT_RESOURCES] == hashlib.new(name, b"<seal/>").digest()
    # Ad hoc: no designated requirement, and an empty CMS wrapper.
    assert signature.blobs[SLOT_REQUIREMENTS] == bytes.fromhex("fade0c010000000c00000000")
    assert signature.blobs[SLOT_CMS] == bytes.fromhex("fade0b0100000008")
    assert signature.entitlements() == plistlib.loads(ENTITLEMENTS)
    # Signing again gives the same bytes: nothing depends on time or order of hashing.
    assert sign_slice(signed, SignOptions("libdemo", entitlements=ENTITLEMENTS,
                                          info_plist=b"<plist/>",
                                          resources=b"<seal/>")).data == signed.data


def test_der_entitlements_read_back_with_another_der_reader():
    _, blob = entitlements_blobs(ENTITLEMENTS)
    assert struct.unpack(">II", blob[:8]) == (0xFADE7172, len(blob))
    outer = der_load(blob[8:])
    assert (outer.class_, outer.tag) == (1, 16)  # [APPLICATION 16]
    version, dictionary = der_load(outer.contents), der_load(outer.contents[3:])
    assert version.native == 1
    assert (dictionary.class_, dictionary.tag) == (2, 16)  # [CONTEXT 16]
    pairs, rest = [], dictionary.contents
    while rest:
        pair = der_load(rest)
        rest = rest[len(pair.dump()):]
        key = der_load(pair.contents)
        value = der_load(pair.contents[len(key.dump()):])
        pairs.append((key.native, value.native if value.tag != 16 else
                      [der_load(value.contents).native, der_load(value.contents[3:]).native]))
    assert pairs == [("com.apple.security.cs.allow-jit", True),
                     ("com.apple.security.cs.disable-library-validation", True),
                     ("com.example.count", 3), ("com.example.names", ["a", "b"])]


@pytest.mark.parametrize("bad,message", [
    (b"not a plist", "the entitlements are no property list"),
    (plistlib.dumps(["a"]), "the entitlements hold no dictionary"),
    (plistlib.dumps({"a": 1.5}), "an entitlement value of type float has no DER form"),
])
def test_bad_entitlements(bad, message):
    with pytest.raises(SignatureError, match=f"^{message}"):
        entitlements_blobs(bad)


def test_identity_signature_reserves_room_for_the_cms_and_sets_the_hardened_runtime(toolchain):
    s = parse(toolchain.build("x86_64", "dylib", "10.9")).slices[0]
    seen = []

    def cms(directories):
        seen.append(list(directories))
        return b"CMS over " + hashlib.sha256(directories[0]).digest()

    signed = sign_slice(s, SignOptions("libdemo", Identity("TEAM123456", cms, 4000)))
    signature = read_signature(signed)
    assert signature.problems == []
    assert seen == [[cd.blob for cd in signature.directories]]
    assert signature.cms == b"CMS over " + hashlib.sha256(signature.directories[0].blob).digest()
    for cd in signature.directories:
        assert cd.flags == CS_RUNTIME and cd.team_id == "TEAM123456"
        assert cd.runtime == 0x000A0900  # the SDK it was built with
    requirement = developer_id("libdemo", "TEAM123456")
    assert requirement.text == (
        'identifier "libdemo" and anchor apple generic and '
        "certificate 1[field.1.2.840.113635.100.6.2.6] /* exists */ and "
        "certificate leaf[field.1.2.840.113635.100.6.1.13] /* exists */ and "
        'certificate leaf[subject.OU] = "TEAM123456"')
    requirements = signature.blobs[SLOT_REQUIREMENTS]
    # One designated requirement (type 3) whose blob is the requirement's.
    assert struct.unpack(">IIIII", requirements[:20]) == (0xFADE0C01, len(requirements), 1, 3,
                                                          20)
    assert requirements[20:] == requirement.blob()
    assert signed.signature_command[2] >= 4000


def test_a_cms_larger_than_its_room_is_refused(toolchain):
    s = parse(toolchain.build("arm64", "dylib")).slices[0]
    identity = Identity("TEAM123456", lambda directories: bytes(101), 100)
    with pytest.raises(SignatureError, match="^the CMS signature takes 101 bytes, more than "
                                             "the 100 reserved for it$"):
        sign_slice(s, SignOptions("x", identity))


def test_changes_after_signing_are_named(toolchain):
    s = parse(toolchain.build("arm64", "execute")).slices[0]
    signed = sign_slice(s, SignOptions("x", entitlements=ENTITLEMENTS))
    data = bytearray(signed.data)
    data[3 * 4096 + 17] ^= 1
    assert read_signature(parse(bytes(data)).slices[0]).problems == [
        "page 3 differs from its sha256 hash"]
    # An entitlement changed in the signature itself, its hash left alone.
    blobs = parse_superblob(signed.signature)
    at = signed.data.index(blobs[SLOT_ENTITLEMENTS]) + 20
    data = bytearray(signed.data)
    data[at] ^= 1
    assert read_signature(parse(bytes(data)).slices[0]).problems == [
        f"its blob in slot {SLOT_ENTITLEMENTS} differs from its sha256 hash"]
    assert SLOT_DER_ENTITLEMENTS in blobs


@pytest.mark.parametrize("page_shift", [0, 30])
def test_a_lying_page_size_is_named_before_any_page_is_hashed(toolchain, page_shift):
    """A page of one byte would otherwise have every byte of a large file hashed alone."""
    signed = sign_slice(parse(toolchain.build("arm64", "execute")).slices[0], SignOptions("x"))
    cd = read_signature(signed).primary
    data = bytearray(signed.data)
    data[signed.data.index(cd.blob) + 39] = page_shift
    pages = (signed.code_limit + (1 << page_shift) - 1) >> page_shift
    assert read_signature(parse(bytes(data)).slices[0]).problems == [
        f"its sha256 CodeDirectory has {len(cd.pages)} page hashes for {pages} pages"]
