"""Notarization against a loopback notary service of ours that follows the documented flows:
the token it checks, the S3 upload whose signature it checks, the polling, the log of a
rejection, and the ticket service that stapling asks."""

import argparse
import base64
import datetime
import hashlib
import io
import json
import stat
import tempfile
import threading
import zipfile
from pathlib import Path
from typing import Dict, List, Tuple

import pytest
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature

from corvane_bundle.errors import BundleError, Progress
from corvane_bundle.macos import notary, staple
from corvane_bundle.macos.notary import NotaryClient, load_notary_key, notarize, sign_v4
from corvane_bundle.macos.staple import main_cdhash
from machofiles import bundle, findings, sign_demo, toolchain  # noqa: F401
from pki import loopback, no_proxy  # noqa: F401

KEY_ID = "ABC123DEFG"
ISSUER = "57246542-96fe-1a63-e053-0824d011072a"
SECRET = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"
TICKET = b"s8ch ticket bytes"
ISSUES = [{"severity": "error", "code": None, "path": "Demo.zip/Demo.app/Contents/MacOS/Demo",
           "message": "The signature does not include a secure timestamp.",
           "docUrl": "https://developer.apple.com/x", "architecture": "arm64"},
          {"severity": "error", "code": None, "path": "Demo.zip/Demo.app/Contents/app/x.jar",
           "message": "The binary is not signed.", "docUrl": None, "architecture": None}]


def _b64(text: str) -> bytes:
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class FakeNotary:
    """The notary service, its storage and the ticket service in one loopback server.
    flow: accepted, invalid, in-progress, upload-fails, bad-key, flaky (two failed polls,
    then accepted) or down (every poll after the first fails)."""

    def __init__(self, key: ec.EllipticCurvePrivateKey, flow: str, cdhash: bytes) -> None:
        self.public = key.public_key()
        self.flow = flow
        self.cdhash = cdhash
        self.base = ""
        self.uploaded: Dict[str, bytes] = {}
        self.announced = ""
        self.polls = 0
        self.problems: List[str] = []  # what the service found wrong in our requests
        self.lock = threading.Lock()

    def _token_ok(self, authorization: str) -> bool:
        try:
            scheme, token = authorization.split(" ", 1)
            header, claims, signature = token.split(".")
            raw = _b64(signature)
            self.public.verify(encode_dss_signature(int.from_bytes(raw[:32], "big"),
                                                    int.from_bytes(raw[32:], "big")),
                               f"{header}.{claims}".encode(), ec.ECDSA(hashes.SHA256()))
        except Exception:
            return False
        h, c = json.loads(_b64(header)), json.loads(_b64(claims))
        return (scheme == "Bearer" and len(raw) == 64 and
                h == {"alg": "ES256", "kid": KEY_ID, "typ": "JWT"} and c["iss"] == ISSUER and
                c["aud"] == "appstoreconnect-v1" and 0 < c["exp"] - c["iat"] <= 20 * 60)

    def _s3_ok(self, request, body: bytes) -> bool:
        headers = {name: request.headers[name] for name in
                   ("Host", "Content-Length", "x-amz-content-sha256", "x-amz-date",
                    "x-amz-security-token")}
        now = datetime.datetime.strptime(headers["x-amz-date"], "%Y%m%dT%H%M%SZ")
        expected = sign_v4("PUT", self.base + request.path, headers,
                           hashlib.sha256(body).hexdigest(), "ASIAEXAMPLE", SECRET,
                           "us-west-2", "s3", now)
        return (request.headers["Authorization"] == expected and
                headers["x-amz-security-token"] == "session-token" and
                hashlib.sha256(body).hexdigest() == self.announced)

    def __call__(self, request, body: bytes) -> Tuple[int, Dict[str, str], bytes]:
        with self.lock:
            return self._answer(request, body)

    def _answer(self, request, body: bytes) -> Tuple[int, Dict[str, str], bytes]:
        path = request.path
        if path == "/ticket":
            names = [r["recordName"] for r in json.loads(body)["records"]]
            if names != [f"2/2/{self.cdhash.hex()}"]:
                self.problems.append(f"ticket looked up as {names}")
            record = {"recordName": names[0], "fields": {"signedTicket": {
                "type": "BYTES", "value": base64.b64encode(TICKET).decode()}}}
            return 200, {}, json.dumps({"records": [record]}).encode()
        if path.startswith("/bucket/"):
            if self.flow == "upload-fails":
                return 403, {}, b"<Error><Code>AccessDenied</Code></Error>"
            if not self._s3_ok(request, body):
                self.problems.append("upload signature")
                return 403, {}, b"<Error><Code>SignatureDoesNotMatch</Code></Error>"
            self.uploaded[path] = body
            return 200, {}, b""
        if path == "/log/sub-1.json":
            return 200, {}, json.dumps({"status": "Invalid", "issues": ISSUES}).encode()
        if not self._token_ok(request.headers.get("Authorization", "")) or \
                self.flow == "bad-key":
            return 401, {}, json.dumps({"errors": [{
                "status": "401", "code": "NOT_AUTHORIZED", "title": "Authentication credentials "
                "are missing or invalid.", "detail": "Provide a properly configured and signed "
                "bearer token."}]}).encode()
        if request.command == "POST" and path == "/notary/v2/submissions":
            request_body = json.loads(body)
            self.announced = request_body["sha256"]
            return 200, {}, json.dumps({"data": {"id": "sub-1", "type": "newSubmissions",
                                                 "attributes": {
                "awsAccessKeyId": "ASIAEXAMPLE", "awsSecretAccessKey": SECRET,
                "awsSessionToken": "session-token", "bucket": "bucket",
                "object": f"prefix/{request_body['submissionName']}"}}, "meta": {}}).encode()
        if path == "/notary/v2/submissions/sub-1":
            self.polls += 1
            if self.flow == "flaky" and self.polls < 3 or self.flow == "down" and self.polls > 1:
                return 503, {}, b"{}"
            status = {"accepted": "Accepted" if self.polls > 1 else "In Progress",
                      "flaky": "Accepted",
                      "invalid": "Invalid"}.get(self.flow, "In Progress")
            return 200, {}, json.dumps({"data": {"id": "sub-1", "type": "submissions",
                                                 "attributes": {"status": status}}}).encode()
        if path == "/notary/v2/submissions/sub-1/logs":
            return 200, {}, json.dumps({"data": {"id": "sub-1", "type": "submissionsLog",
                                                 "attributes": {
                "developerLogUrl": f"{self.base}/log/sub-1.json"}}}).encode()
        return 404, {}, b"{}"


class FakeClock:
    def __init__(self) -> None:
        self.now = 1_700_000_000.0

    def __call__(self) -> float:
        return self.now

    def sleep(self, seconds: float) -> None:
        self.now += seconds


@pytest.fixture
def api_key(tmp_path):
    key = ec.generate_private_key(ec.SECP256R1())
    path = tmp_path / "AuthKey.p8"
    path.write_bytes(key.private_bytes(serialization.Encoding.PEM,
                                       serialization.PrivateFormat.PKCS8,
                                       serialization.NoEncryption()))
    return key, path


def _run(bundle: Path, api_key, flow: str, tmp_path: Path, monkeypatch) -> FakeNotary:
    """notarize() against the fake service; the zips it writes go to a directory of the
    test's own, which must be empty again afterwards."""
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(scratch))
    key, path = api_key
    service = FakeNotary(key, flow, main_cdhash(str(bundle)))
    clock = FakeClock()
    try:
        with loopback(service) as base:
            service.base = base
            client = NotaryClient(load_notary_key(str(path), KEY_ID, ISSUER),
                                  base + "/notary/v2", base, clock, clock.sleep)
            notarize(str(bundle), client, Progress(False), bound=60, interval=15,
                     ticket_url=base + "/ticket")
    finally:
        assert list(scratch.iterdir()) == []
        assert service.problems == []
    return service


def test_failed_polls_are_asked_again_a_few_times(bundle, api_key, tmp_path, monkeypatch):
    sign_demo(bundle)
    assert _run(bundle, api_key, "flaky", tmp_path, monkeypatch).polls == 3
    assert (bundle / "Contents/CodeResources").read_bytes() == TICKET


def test_an_accepted_bundle_is_uploaded_as_a_zip_and_its_ticket_stapled(
        bundle, api_key, tmp_path, monkeypatch):
    sign_demo(bundle)
    service = _run(bundle, api_key, "accepted", tmp_path, monkeypatch)
    assert service.polls == 2
    assert (bundle / "Contents/CodeResources").read_bytes() == TICKET
    assert findings(bundle) == []  # the ticket lies outside the seal

    [(path, data)] = service.uploaded.items()
    assert path == "/bucket/prefix/Demo.zip"
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        names = z.namelist()
        link = z.getinfo("Demo.app/Contents/app/libjvm.dylib")
        main = z.getinfo("Demo.app/Contents/MacOS/Demo")
        assert "Demo.app/Contents/_CodeSignature/CodeResources" in names
        assert stat.S_ISLNK(link.external_attr >> 16)
        assert z.read(link) == b"../runtime/Contents/Home/lib/server/libjvm.dylib"
        assert stat.S_IMODE(main.external_attr >> 16) == 0o755
        assert z.read(main) == (bundle / "Contents/MacOS/Demo").read_bytes()


@pytest.mark.parametrize("flow,message,details", [
    ("invalid", "the notary service did not accept Demo.app: Invalid (submission sub-1; the "
                "log's issues are above)",
     ("error: Demo.zip/Demo.app/Contents/MacOS/Demo (arm64): The signature does not include a "
      "secure timestamp.",
      "error: Demo.zip/Demo.app/Contents/app/x.jar: The binary is not signed.")),
    ("in-progress", "the notary service was still processing submission sub-1 after 60 s (the "
                    "bound is 60 s); its result will show in App Store Connect", ()),
    ("down", "the notary service failed GET submissions/sub-1: HTTP 503", ()),
    ("upload-fails", "the upload to the notary service's storage failed: HTTP 403 Forbidden",
     ()),
    ("bad-key", f"the notary service refused the API key {KEY_ID} (HTTP 401): Provide a "
                f"properly configured and signed bearer token.; check --notary-key, "
                f"--notary-key-id and --notary-issuer", ()),
])
def test_failed_flows_are_one_line_and_staple_nothing(bundle, api_key, tmp_path, monkeypatch,
                                                      flow, message, details):
    sign_demo(bundle)
    with pytest.raises(BundleError) as e:
        _run(bundle, api_key, flow, tmp_path, monkeypatch)
    assert str(e.value) == message
    assert e.value.details == details
    assert not (bundle / "Contents/CodeResources").exists()


def test_sign_v4_matches_the_documented_example():
    # The header-based GET Object example of Amazon S3's Signature Version 4 documentation.
    headers = {"Host": "examplebucket.s3.amazonaws.com", "Range": "bytes=0-9",
               "x-amz-content-sha256": hashlib.sha256(b"").hexdigest(),
               "x-amz-date": "20130524T000000Z"}
    authorization = sign_v4("GET", "https://examplebucket.s3.amazonaws.com/test.txt", headers,
                            hashlib.sha256(b"").hexdigest(), "AKIAIOSFODNN7EXAMPLE", SECRET,
                            "us-east-1", "s3", datetime.datetime(2013, 5, 24))
    assert authorization == (
        "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
        "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
        "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41")


def test_notary_keys_that_are_refused(tmp_path):
    rsa_key = tmp_path / "rsa.p8"
    from cryptography.hazmat.primitives.asymmetric import rsa
    rsa_key.write_bytes(rsa.generate_private_key(65537, 2048).private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption()))
    (tmp_path / "junk.p8").write_text("junk")
    cases = [
        (rsa_key, KEY_ID, f"the notary key {rsa_key} is no P-256 key, which App Store Connect "
                          f"API keys are"),
        (tmp_path / "junk.p8", KEY_ID, f"the notary key {tmp_path}/junk.p8 is no unencrypted "
                                       f"PKCS#8 private key (.p8)"),
        (tmp_path / "none.p8", KEY_ID, f"cannot read the notary key {tmp_path}/none.p8: No such "
                                       f"file or directory"),
        (rsa_key, "", "--notary-key-id must be the identifier App Store Connect shows, not ''"),
        # Read no further than a key could reach.
        ("/dev/zero", KEY_ID, "the notary key /dev/zero is larger than 64 KiB, which no .p8 "
                              "file is"),
    ]
    for path, key_id, message in cases:
        with pytest.raises(BundleError) as e:
            load_notary_key(str(path), key_id, ISSUER)
        assert str(e.value) == message


def test_the_service_addresses_come_from_the_environment(monkeypatch):
    monkeypatch.delenv("CORVANE_NOTARY_URL", raising=False)
    monkeypatch.delenv("CORVANE_NOTARY_UPLOAD_URL", raising=False)
    assert notary.notary_urls() == ("https://appstoreconnect.apple.com/notary/v2",
                                    "https://{bucket}.s3.us-west-2.amazonaws.com")
    monkeypatch.setenv("CORVANE_NOTARY_URL", "http://127.0.0.1:1/notary/v2")
    monkeypatch.setenv("CORVANE_NOTARY_UPLOAD_URL", "http://127.0.0.1:2")
    assert notary.notary_urls() == ("http://127.0.0.1:1/notary/v2", "http://127.0.0.1:2")


@pytest.mark.parametrize("address,expected", [
    ("https://{bucket}.s3.us-west-2.amazonaws.com",
     "https://notary-bucket.s3.us-west-2.amazonaws.com/prefix/My%20App.zip"),
    ("http://127.0.0.1:9", "http://127.0.0.1:9/notary-bucket/prefix/My%20App.zip")])
def test_upload_target(address, expected):
    assert notary.upload_target(address, "notary-bucket", "prefix/My App.zip") == expected


def test_notary_choice_reads_the_key_and_the_addresses(api_key, monkeypatch):
    _, path = api_key
    monkeypatch.setenv("CORVANE_NOTARY_URL", "http://127.0.0.1:1/notary/v2/")
    monkeypatch.setenv("CORVANE_NOTARY_UPLOAD_URL", "http://127.0.0.1:2")
    args = argparse.Namespace(notarize=True, notary_key=str(path), notary_key_id=KEY_ID,
                              notary_issuer=ISSUER, notary_timeout=60.0)
    client = notary.notary_choice(args, True)
    assert client is not None
    assert (client.base_url, client.upload_url) == ("http://127.0.0.1:1/notary/v2",
                                                    "http://127.0.0.1:2")
    assert client.key.key_id == KEY_ID and client.key.issuer == ISSUER
    with pytest.raises(BundleError, match=r"^--notary-timeout must be more than 0 seconds, "
                                          r"not 0$"):
        notary.notary_choice(argparse.Namespace(**{**vars(args), "notary_timeout": 0.0}), True)
    assert notary.notary_choice(argparse.Namespace(**{**vars(args), "notarize": False,
                                                      "notary_key": None, "notary_key_id": None,
                                                      "notary_issuer": None}), True) is None


DEEP = b"[" * 100000


def _answering(answers: Dict[str, bytes]):
    def handle(request, body):
        return (200, {"Content-Type": "application/json"},
                answers[request.path].replace(b"{base}", handle.base.encode()))
    return handle


@pytest.mark.parametrize("answers,ask,message", [
    ({"/submissions/abc": DEEP}, lambda c, base: c.status("abc"),
     "the notary service answered GET submissions/abc with no JSON"),
    ({"/submissions/abc": b'{"data": {"attributes": []}}'}, lambda c, base: c.status("abc"),
     "the notary service's answer on submission abc has no status"),
    ({"/submissions/abc/logs": b'{"data": {"attributes": {"developerLogUrl": "{base}/log"}}}',
      "/log": b'{"issues": 5, "statusSummary": "Archive contains critical validation errors"}'},
     lambda c, base: c.log_lines("abc"), ["Archive contains critical validation errors"]),
    ({"/submissions/abc/logs": b'{"data": {"attributes": {"developerLogUrl": "{base}/log"}}}',
      "/log": DEEP}, lambda c, base: c.log_lines("abc"), ["the notary log is no JSON"]),
    # A log the service points at on this machine's disk is not read.
    ({"/submissions/abc/logs":
      b'{"data": {"attributes": {"developerLogUrl": "file:///etc/hostname"}}}'},
     lambda c, base: c.log_lines("abc"),
     ["cannot fetch the notary log: file:///etc/hostname is no http:// or https:// address"]),
    ({"/ticket": b'{"records": [["not", "a", "record"]]}'},
     lambda c, base: staple.fetch_ticket(b"\1" * 20, base + "/ticket"),
     "the ticket service's answer holds no ticket"),
    ({"/ticket": DEEP}, lambda c, base: staple.fetch_ticket(b"\1" * 20, base + "/ticket"),
     "the ticket service answered with no JSON"),
])
def test_answers_of_the_wrong_shape_end_in_one_line(api_key, answers, ask, message):
    handle = _answering(answers)
    with loopback(handle) as base:
        handle.base = base
        key, path = api_key
        client = NotaryClient(load_notary_key(str(path), KEY_ID, ISSUER), base, base)
        if isinstance(message, list):
            assert ask(client, base) == message
        else:
            with pytest.raises(BundleError) as e:
                ask(client, base)
            assert str(e.value) == message
