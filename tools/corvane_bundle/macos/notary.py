"""Notarization through Apple's notary service, over its REST API, from any host.

The signed bundle is zipped (its folder name, links and modes kept), announced to the
service with its SHA-256, uploaded to the storage the service names with the temporary
credentials it hands out (Amazon S3, authenticated with AWS Signature Version 4), and the
submission polled until the service decides or the wait's bound is reached. A rejection
shows the issues of the service's log; an acceptance staples the ticket into the bundle.

Every request to the service carries a short-lived ES256 token made with the team's App
Store Connect API key. The key never leaves memory; the tokens and the upload credentials
are never shown."""

from __future__ import annotations

import argparse
import base64
import datetime
import hashlib
import hmac
import json
import os
import shutil
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, BinaryIO, Callable, Dict, List, Mapping, Optional, Tuple

from corvane_bundle.checks import read_bounded
from corvane_bundle.errors import BundleError, Progress
from corvane_bundle.macos.archive import ZIP_EPOCH, write_zip
from corvane_bundle.macos.identity import require_crypto
from corvane_bundle.macos.staple import staple
from corvane_bundle.macos.web import open_url, read_body

if TYPE_CHECKING:
    from cryptography.hazmat.primitives.asymmetric import ec

NOTARY_URL_VARIABLE = "CORVANE_NOTARY_URL"
UPLOAD_URL_VARIABLE = "CORVANE_NOTARY_UPLOAD_URL"
APPLE_NOTARY_URL = "https://appstoreconnect.apple.com/notary/v2"
# The service's submissions bucket is in this region. Its address names the bucket in the
# host name, as S3 prefers; an address without "{bucket}" names it in the path instead.
S3_REGION = "us-west-2"
APPLE_UPLOAD_URL = "https://{bucket}.s3." + S3_REGION + ".amazonaws.com"
AUDIENCE = "appstoreconnect-v1"
# The service accepts tokens that live at most 20 minutes; one made for each request needs
# far less.
TOKEN_LIFETIME = 15 * 60
REQUEST_TIMEOUT = 60.0
# An upload of a large bundle over a slow line takes a while; no answer for this long is a hang.
UPLOAD_TIMEOUT = 600.0
POLL_INTERVAL = 15.0
DEFAULT_WAIT = 3600.0
# A poll that fails this many times in a row ends the wait; fewer are a passing hiccup of
# the service or the network, which a wait of an hour meets now and then.
POLL_FAILURES = 3
IN_PROGRESS = "In Progress"
ACCEPTED = "Accepted"
MAX_ANSWER = 16 << 20
# A .p8 file is one PEM key of a few hundred bytes; the bound keeps a device from being read on.
MAX_KEY_FILE = 64 << 10


@dataclass(frozen=True)
class NotaryKey:
    """An App Store Connect API key: its private key, its identifier and its issuer."""

    key: ec.EllipticCurvePrivateKey
    key_id: str
    issuer: str

    def __repr__(self) -> str:
        return f"NotaryKey({self.key_id!r}, {self.issuer!r})"


def load_notary_key(path: str, key_id: str, issuer: str) -> NotaryKey:
    """The key of the .p8 file at path (a PKCS#8 P-256 key, as App Store Connect issues)."""
    require_crypto("--notarize")
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import ec

    for name, value in (("--notary-key-id", key_id), ("--notary-issuer", issuer)):
        if not value or not value.isascii() or not value.isprintable():
            raise BundleError(f"{name} must be the identifier App Store Connect shows, not "
                              f"{value!r}")
    data = read_bounded("the notary key", path, MAX_KEY_FILE,
                        f"{MAX_KEY_FILE >> 10} KiB, which no .p8 file is")
    try:
        key = serialization.load_pem_private_key(data, None)
    except (ValueError, TypeError):
        raise BundleError(f"the notary key {path} is no unencrypted PKCS#8 private key (.p8)")
    if not isinstance(key, ec.EllipticCurvePrivateKey) or key.curve.name != "secp256r1":
        raise BundleError(f"the notary key {path} is no P-256 key, which App Store Connect "
                          f"API keys are")
    return NotaryKey(key, key_id, issuer)


def _b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def make_token(key: NotaryKey, now: float) -> str:
    """A JSON web token for the service, signed with ES256 (r and s, 32 bytes each)."""
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature

    header = {"alg": "ES256", "kid": key.key_id, "typ": "JWT"}
    claims = {"iss": key.issuer, "iat": int(now), "exp": int(now) + TOKEN_LIFETIME,
              "aud": AUDIENCE}
    signing_input = (_b64url(json.dumps(header, separators=(",", ":")).encode()) + "." +
                     _b64url(json.dumps(claims, separators=(",", ":")).encode()))
    r, s = decode_dss_signature(key.key.sign(signing_input.encode(), ec.ECDSA(hashes.SHA256())))
    return signing_input + "." + _b64url(r.to_bytes(32, "big") + s.to_bytes(32, "big"))


@dataclass(frozen=True)
class UploadCredentials:
    access_key_id: str
    secret_access_key: str
    session_token: str
    bucket: str
    object: str


def _hmac(key: bytes, text: str) -> bytes:
    return hmac.new(key, text.encode(), hashlib.sha256).digest()


def s3_quote(path: str) -> str:
    """A path as S3's canonical request has it: every byte but the unreserved ones and '/'
    percent-encoded."""
    return urllib.parse.quote(path, safe="/-_.~")


def sign_v4(method: str, url: str, headers: Mapping[str, str], payload_sha256: str,
            access_key_id: str, secret_access_key: str, region: str, service: str,
            now: datetime.datetime) -> str:
    """The Authorization header of AWS Signature Version 4 for a request whose headers
    (host and the x-amz-* ones among them) are all signed."""
    parts = urllib.parse.urlsplit(url)
    query = "&".join(sorted(f"{urllib.parse.quote(k, safe='-_.~')}="
                            f"{urllib.parse.quote(v, safe='-_.~')}"
                            for k, v in urllib.parse.parse_qsl(parts.query,
                                                               keep_blank_values=True)))
    canonical_headers = {k.lower(): " ".join(v.strip().split()) for k, v in headers.items()}
    names = sorted(canonical_headers)
    canonical = "\n".join([method, s3_quote(urllib.parse.unquote(parts.path) or "/"), query,
                           "".join(f"{n}:{canonical_headers[n]}\n" for n in names),
                           ";".join(names), payload_sha256])
    day = now.strftime("%Y%m%d")
    scope = f"{day}/{region}/{service}/aws4_request"
    to_sign = "\n".join(["AWS4-HMAC-SHA256", now.strftime("%Y%m%dT%H%M%SZ"), scope,
                         hashlib.sha256(canonical.encode()).hexdigest()])
    key = _hmac(_hmac(_hmac(_hmac(("AWS4" + secret_access_key).encode(), day), region),
                      service), "aws4_request")
    signature = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
    return (f"AWS4-HMAC-SHA256 Credential={access_key_id}/{scope}, "
            f"SignedHeaders={';'.join(names)}, Signature={signature}")


def upload_target(address: str, bucket: str, key: str) -> str:
    """The URL of the object key in bucket at the storage's address."""
    base = (address.replace("{bucket}", s3_quote(bucket)) if "{bucket}" in address
            else f"{address}/{s3_quote(bucket)}")
    return f"{base}/{s3_quote(key)}"


def file_sha256(path: str) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()


def _service_message(body: bytes) -> str:
    """The first error the service's JSON answer describes, or nothing."""
    try:
        errors = json.loads(body).get("errors") or []
        first = errors[0]
        return str(first.get("detail") or first.get("title") or "")
    except (ValueError, AttributeError, IndexError, TypeError, KeyError, RecursionError):
        return ""


class NotaryClient:
    """The notary service at base_url, reached with key."""

    def __init__(self, key: NotaryKey, base_url: str, upload_url: str,
                 clock: Callable[[], float] = time.time,
                 sleep: Callable[[float], None] = time.sleep) -> None:
        self.key = key
        self.base_url = base_url.rstrip("/")
        self.upload_url = upload_url.rstrip("/")
        self.clock = clock
        self.sleep = sleep

    def _call(self, method: str, path: str, body: Optional[Dict[str, Any]] = None) -> Any:
        url = f"{self.base_url}/{path}"
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(url, data=data, method=method, headers={
            "Authorization": f"Bearer {make_token(self.key, self.clock())}",
            "Content-Type": "application/json", "Accept": "application/json"})
        try:
            with open_url(request, REQUEST_TIMEOUT) as response:
                answer = read_body(response, MAX_ANSWER, REQUEST_TIMEOUT, "the notary service")
        except urllib.error.HTTPError as e:
            try:
                said = read_body(e, MAX_ANSWER, REQUEST_TIMEOUT, "the notary service")
            except (BundleError, OSError):
                said = b""  # the status alone says enough
            detail = _service_message(said)
            detail = f": {detail}" if detail else ""
            if e.code in (401, 403):
                raise BundleError(f"the notary service refused the API key {self.key.key_id} "
                                  f"(HTTP {e.code}){detail}; check --notary-key, "
                                  f"--notary-key-id and --notary-issuer")
            raise BundleError(f"the notary service failed {method} {path}: HTTP {e.code}"
                              f"{detail}")
        except (urllib.error.URLError, OSError) as e:
            reason = getattr(e, "reason", None) or e
            raise BundleError(f"cannot reach the notary service at {self.base_url}: {reason}")
        try:
            return json.loads(answer)
        except (ValueError, RecursionError):
            raise BundleError(f"the notary service answered {method} {path} with no JSON")

    def submit(self, name: str, sha256: str) -> Tuple[str, UploadCredentials]:
        answer = self._call("POST", "submissions", {"submissionName": name, "sha256": sha256})
        try:
            data = answer["data"]
            a = data["attributes"]
            return str(data["id"]), UploadCredentials(
                str(a["awsAccessKeyId"]), str(a["awsSecretAccessKey"]),
                str(a["awsSessionToken"]), str(a["bucket"]), str(a["object"]))
        except (KeyError, TypeError):
            raise BundleError("the notary service's answer to the submission has no upload "
                              "credentials")

    def upload(self, path: str, sha256: str, credentials: UploadCredentials) -> None:
        url = upload_target(self.upload_url, credentials.bucket, credentials.object)
        now = datetime.datetime.fromtimestamp(self.clock(), datetime.timezone.utc)
        size = os.path.getsize(path)
        headers = {"Host": urllib.parse.urlsplit(url).netloc,
                   "Content-Length": str(size),
                   "x-amz-content-sha256": sha256,
                   "x-amz-date": now.strftime("%Y%m%dT%H%M%SZ"),
                   "x-amz-security-token": credentials.session_token}
        headers["Authorization"] = sign_v4("PUT", url, headers, sha256,
                                           credentials.access_key_id,
                                           credentials.secret_access_key, S3_REGION, "s3", now)
        with open(path, "rb") as f:
            self._put(url, f, headers)

    def _put(self, url: str, body: BinaryIO, headers: Dict[str, str]) -> None:
        request = urllib.request.Request(url, data=body, method="PUT", headers=headers)
        try:
            with open_url(request, UPLOAD_TIMEOUT) as response:
                read_body(response, MAX_ANSWER, UPLOAD_TIMEOUT, "the notary service's storage")
        except urllib.error.HTTPError as e:
            raise BundleError(f"the upload to the notary service's storage failed: HTTP "
                              f"{e.code} {e.reason}")
        except (urllib.error.URLError, OSError) as e:
            reason = getattr(e, "reason", None) or e
            raise BundleError(f"cannot upload to the notary service's storage at "
                              f"{self.upload_url}: {reason}")

    def status(self, submission: str) -> str:
        answer = self._call("GET", f"submissions/{urllib.parse.quote(submission)}")
        try:
            return str(answer["data"]["attributes"]["status"])
        except (KeyError, TypeError):
            raise BundleError(f"the notary service's answer on submission {submission} has "
                              f"no status")

    def wait(self, submission: str, bound: float, interval: float,
             progress: Callable[[str], None]) -> str:
        """The submission's final status; refused when it is still in progress after bound
        seconds."""
        start = self.clock()
        failures = 0
        while True:
            try:
                status = self.status(submission)
                failures = 0
            except BundleError as e:
                failures += 1
                if failures >= POLL_FAILURES:
                    raise
                progress(f"notary service: {e}; asking again")
                status = IN_PROGRESS
            waited = self.clock() - start
            progress(f"notary service: submission {submission} {status} after {waited:.0f} s")
            if status != IN_PROGRESS:
                return status
            if waited + interval > bound:
                raise BundleError(f"the notary service was still processing submission "
                                  f"{submission} after {waited:.0f} s (the bound is "
                                  f"{bound:g} s); its result will show in App Store Connect")
            self.sleep(interval)

    def log_lines(self, submission: str) -> List[str]:
        """The issues of the submission's log, one line each."""
        answer = self._call("GET", f"submissions/{urllib.parse.quote(submission)}/logs")
        try:
            url = str(answer["data"]["attributes"]["developerLogUrl"])
        except (KeyError, TypeError):
            return ["the notary service gave no log"]
        try:
            with open_url(url, REQUEST_TIMEOUT) as response:
                body = read_body(response, MAX_ANSWER, REQUEST_TIMEOUT, "the notary log's server")
        except (BundleError, urllib.error.URLError, OSError) as e:
            return [f"cannot fetch the notary log: {getattr(e, 'reason', None) or e}"]
        try:
            log = json.loads(body)
        except (ValueError, RecursionError):
            return ["the notary log is no JSON"]
        issues = log.get("issues") if isinstance(log, dict) else None
        lines = []
        for issue in issues if isinstance(issues, list) else []:
            if not isinstance(issue, dict):
                continue
            where = issue.get("path") or "(the submission)"
            arch = f" ({issue['architecture']})" if issue.get("architecture") else ""
            lines.append(f"{issue.get('severity', 'issue')}: {where}{arch}: "
                         f"{issue.get('message', '')}")
        if not lines and isinstance(log, dict) and log.get("statusSummary"):
            lines.append(str(log["statusSummary"]))
        return lines


def notary_urls() -> Tuple[str, str]:
    """The service's and the storage's addresses: Apple's unless the environment names
    others."""
    return (os.environ.get(NOTARY_URL_VARIABLE) or APPLE_NOTARY_URL,
            os.environ.get(UPLOAD_URL_VARIABLE) or APPLE_UPLOAD_URL)


def notary_choice(args: argparse.Namespace,
                  signed_for_distribution: bool) -> Optional[NotaryClient]:
    """The client that --notarize submits with, or None; its key is read before anything is
    written."""
    given = [name for name, value in (("--notary-key", args.notary_key),
                                      ("--notary-key-id", args.notary_key_id),
                                      ("--notary-issuer", args.notary_issuer))
             if value is not None]
    if not args.notarize:
        if given:
            raise BundleError(f"{given[0]} needs --notarize")
        return None
    if not signed_for_distribution:
        raise BundleError("--notarize needs --sign with an identity: the notary service "
                          "accepts no ad hoc signature")
    if len(given) < 3:
        raise BundleError("--notarize needs --notary-key, --notary-key-id and --notary-issuer "
                          "(an App Store Connect API key)")
    if not args.notary_timeout > 0:
        raise BundleError(f"--notary-timeout must be more than 0 seconds, not "
                          f"{args.notary_timeout:g}")
    base, upload = notary_urls()
    return NotaryClient(load_notary_key(args.notary_key, args.notary_key_id, args.notary_issuer),
                        base, upload)


def notarize(bundle: str, client: NotaryClient, progress: Progress,
             bound: float = DEFAULT_WAIT, interval: float = POLL_INTERVAL,
             ticket_url: Optional[str] = None) -> None:
    """Notarizes the signed bundle and staples its ticket into it."""
    name = os.path.basename(bundle.rstrip(os.sep))
    scratch = tempfile.mkdtemp(prefix=".corvane-notary-")
    try:
        archive = os.path.join(scratch, name[:-len(".app")] + ".zip"
                               if name.endswith(".app") else name + ".zip")
        with progress.step("zipping the bundle for the notary service"):
            write_zip(bundle, archive, ZIP_EPOCH)
        sha256 = file_sha256(archive)
        submission, credentials = client.submit(os.path.basename(archive), sha256)
        with progress.step(f"uploading {os.path.basename(archive)} to the notary service "
                           f"(submission {submission})"):
            client.upload(archive, sha256, credentials)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    with progress.step(f"waiting for the notary service (submission {submission})"):
        status = client.wait(submission, bound, interval, progress)
    if status != ACCEPTED:
        lines = client.log_lines(submission)
        above = "; the log's issues are above" if lines else ""
        raise BundleError(f"the notary service did not accept {name}: {status} (submission "
                          f"{submission}{above})", lines)
    progress(f"stapling the notarization ticket to {name}")
    staple(bundle, ticket_url)
