"""Certificates made with openssl for the tests of identity signing: a CA, code-signing
leaves (RSA and P-256) exported to password-protected PKCS#12 files, and a time-stamping
authority that answers on 127.0.0.1 through `openssl ts -reply`. Tests that need them are
skipped where openssl is missing."""

import os
import shutil
import subprocess
import threading
from contextlib import contextmanager
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Callable, Dict, Iterator, Optional, Tuple

import pytest

PASSWORD = "s3cret-Pa55"

TSA_CONFIG = """\
[tsa]
default_tsa = tsa_config
[tsa_config]
serial = {serial}
crypto_device = builtin
signer_cert = {cert}
signer_key = {key}
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""

KEY_ARGS = {"rsa": ["-newkey", "rsa:2048"],
            "ec": ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"]}


def openssl(*args: str, cwd: Path, env: Optional[Dict[str, str]] = None) -> bytes:
    return subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True,
                          env=env).stdout


@dataclass
class Pki:
    root: Path
    ca: Path  # the CA that issued the leaves and the time-stamping authority

    def p12(self, kind: str) -> Path:
        return self.root / f"{kind}.p12"

    @property
    def tsa_cert(self) -> Path:
        return self.root / "tsa.pem"

    @property
    def tsa_config(self) -> Path:
        return self.root / "tsa.cnf"


def _leaf(root: Path, name: str, kind: str, subject: str, extensions: str) -> None:
    openssl("req", *KEY_ARGS[kind], "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr",
            "-subj", subject, cwd=root)
    (root / f"{name}.ext").write_text(extensions)
    openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", f"{name}.pem", "-days", "2", "-extfile", f"{name}.ext",
            cwd=root)


@pytest.fixture(scope="session")
def pki(tmp_path_factory: pytest.TempPathFactory) -> Pki:
    if shutil.which("openssl") is None:
        pytest.skip("openssl is needed to make test certificates")
    root = tmp_path_factory.mktemp("pki")
    openssl("req", "-x509", *KEY_ARGS["rsa"], "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "2", "-subj", "/CN=Corvane Test CA",
            "-addext", "basicConstraints=critical,CA:true",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=root)
    env = dict(os.environ, P12_PASSWORD=PASSWORD)
    for kind in KEY_ARGS:
        _leaf(root, kind, kind, "/CN=Developer ID Application: Test (TEAM123456)/OU=TEAM123456",
              "extendedKeyUsage=critical,codeSigning\nkeyUsage=critical,digitalSignature\n")
        openssl("pkcs12", "-export", "-inkey", f"{kind}.key", "-in", f"{kind}.pem", "-certfile",
                "ca.pem", "-out", f"{kind}.p12", "-passout", "env:P12_PASSWORD", cwd=root,
                env=env)
    _leaf(root, "tsa", "rsa", "/CN=Corvane Test TSA",
          "extendedKeyUsage=critical,timeStamping\nkeyUsage=critical,digitalSignature\n")
    (root / "tsa.serial").write_text("01\n")
    (root / "tsa.cnf").write_text(TSA_CONFIG.format(serial=root / "tsa.serial",
                                                    cert=root / "tsa.pem", key=root / "tsa.key"))
    return Pki(root, root / "ca.pem")


Handler = Callable[[BaseHTTPRequestHandler, bytes], Tuple[int, Dict[str, str], bytes]]


@contextmanager
def loopback(handle: Handler) -> Iterator[str]:
    """An HTTP server on 127.0.0.1 for the length of the block, whose every request
    handle(request, body) answers with (status, headers, body); yields its address."""

    class Answer(BaseHTTPRequestHandler):
        def _any(self) -> None:
            length = int(self.headers.get("Content-Length") or 0)
            status, headers, body = handle(self, self.rfile.read(length))
            self.send_response(status)
            for name, value in headers.items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        do_GET = do_POST = do_PUT = _any

        def log_message(self, *args: object) -> None:
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Answer)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}"
    finally:
        server.shutdown()
        server.server_close()
        thread.join()


def tsa_handler(pki: Pki, queries: Optional[list] = None) -> Handler:
    """Answers each time-stamp query with `openssl ts -reply` of the test authority."""
    lock = threading.Lock()

    def handle(request: BaseHTTPRequestHandler, body: bytes) -> Tuple[int, Dict[str, str], bytes]:
        with lock:
            if queries is not None:
                queries.append(body)
            query = pki.root / "query.tsq"
            query.write_bytes(body)
            reply = openssl("ts", "-reply", "-config", str(pki.tsa_config), "-queryfile",
                            str(query), cwd=pki.root)
        return 200, {"Content-Type": "application/timestamp-reply"}, reply

    return handle


PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                   "ALL_PROXY")


@pytest.fixture(autouse=True)
def no_proxy(monkeypatch: pytest.MonkeyPatch) -> None:
    """Imported by every test module that speaks HTTP: their requests go only to servers of
    their own on 127.0.0.1, and a proxy named in the environment would send them elsewhere."""
    for name in PROXY_VARIABLES:
        monkeypatch.delenv(name, raising=False)
