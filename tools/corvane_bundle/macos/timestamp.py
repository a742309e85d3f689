"""Secure timestamps (RFC 3161): a time-stamping authority's signed statement that a
signature existed at a time, so that it stays valid after its certificate expires.

A request carries the hash of the signature value and a fresh nonce; the token that comes
back is checked to answer exactly that request before it is used."""

from __future__ import annotations

import hashlib
import secrets
import urllib.error
import urllib.request
from typing import TYPE_CHECKING, Optional

from corvane_bundle.errors import BundleError
from corvane_bundle.macos.web import open_url, read_body

if TYPE_CHECKING:
    from asn1crypto import cms  # type: ignore[import]  # no type hints of its own

APPLE_TIMESTAMP_URL = "http://timestamp.apple.com/ts01"
NO_TIMESTAMP = "none"
# A time-stamping authority answers within a second or two; one that has not within this long
# will not, and an unbounded wait would hang a release build. It bounds each wait and the
# whole answer's body alike.
TIMEOUT = 30.0
# A token is a few kilobytes: the authority's certificates and a signature.
MAX_RESPONSE = 1 << 20
# PKIStatus values that come with a token.
GRANTED = ("granted", "granted_with_mods")


def timestamp_url(value: Optional[str]) -> Optional[str]:
    """The authority to ask, from --timestamp-url: None for none."""
    if value is None:
        return APPLE_TIMESTAMP_URL
    if value == NO_TIMESTAMP:
        return None
    if not value.lower().startswith(("http://", "https://")):
        raise BundleError(f"--timestamp-url must be an http:// or https:// address, or "
                          f"{NO_TIMESTAMP}, not {value!r}")
    return value


def request_for(digest: bytes, nonce: int) -> bytes:
    from asn1crypto import tsp


    return bytes(tsp.TimeStampReq({
        "version": "v1",
        "message_imprint": {"hash_algorithm": {"algorithm": "sha256"},
                            "hashed_message": digest},
        "nonce": nonce,
        "cert_req": True,
    }).dump())


def _post(url: str, body: bytes) -> bytes:
    request = urllib.request.Request(url, data=body, method="POST",
                                     headers={"Content-Type": "application/timestamp-query",
                                              "Accept": "application/timestamp-reply"})
    try:
        with open_url(request, TIMEOUT) as response:
            answer = read_body(response, MAX_RESPONSE, TIMEOUT, f"the timestamp server {url}")
    except urllib.error.HTTPError as e:
        raise BundleError(f"the timestamp server {url} refused the request: HTTP {e.code} "
                          f"{e.reason}")
    except (urllib.error.URLError, OSError) as e:
        reason = getattr(e, "reason", None) or e
        raise BundleError(f"cannot reach the timestamp server {url}: {reason} (--timestamp-url "
                          f"{NO_TIMESTAMP} signs without a timestamp, which notarization "
                          f"refuses)")
    return answer


def token_from(answer: bytes, digest: bytes, nonce: int, url: str) -> cms.ContentInfo:
    """The token of the authority's answer, once it is known to answer the request."""
    from asn1crypto import cms, tsp


    try:
        response = tsp.TimeStampResp.load(answer)
        status = response["status"]["status"].native
        token = response["time_stamp_token"]
        if status not in GRANTED or not isinstance(token, cms.ContentInfo):
            texts = response["status"]["status_string"].native or []
            detail = f" ({'; '.join(str(t) for t in texts)})" if texts else ""
            raise BundleError(f"the timestamp server {url} gave no timestamp: status "
                              f"{status}{detail}")
        info = tsp.TSTInfo.load(token["content"]["encap_content_info"]["content"].parsed.dump())
        imprint = info["message_imprint"]
        matches = (imprint["hash_algorithm"]["algorithm"].native == "sha256"
                   and imprint["hashed_message"].native == digest
                   and info["nonce"].native == nonce)
    except BundleError:
        raise
    except (ValueError, TypeError, KeyError, AttributeError) as e:
        raise BundleError(f"the timestamp server {url} answered with no readable timestamp: "
                          f"{e}")
    if not matches:
        raise BundleError(f"the timestamp server {url} answered another request: its token "
                          f"names another hash or nonce")
    return token


def timestamp_token(signature: bytes, url: str) -> cms.ContentInfo:
    """A token from the authority at url over the signature value."""
    digest = hashlib.sha256(signature).digest()
    nonce = secrets.randbits(63)
    return token_from(_post(url, request_for(digest, nonce)), digest, nonce, url)

