"""The HTTP clients against servers that misbehave: a body too large or without end, one
dripped a byte at a time, a redirect to another server. Each ends in one error within its
bounds; a redirect is never followed, so a token never reaches another server."""

import socket
import threading
import time
from contextlib import contextmanager
from typing import Callable, Iterator, List

import pytest
from cryptography.hazmat.primitives.asymmetric import ec

from corvane_bundle.errors import BundleError
from corvane_bundle.macos import timestamp
from corvane_bundle.macos.notary import NotaryClient
from corvane_bundle.macos.notary import NotaryKey
from pki import no_proxy  # noqa: F401

Serve = Callable[[socket.socket, threading.Event], None]


@contextmanager
def raw_server(serve: Serve) -> Iterator[str]:
    """A server on 127.0.0.1 that reads a request's head and leaves the answer to serve(conn,
    stop); yields its address. Every connection ends with the block."""
    listener = socket.create_server(("127.0.0.1", 0))
    stop = threading.Event()
    threads: List[threading.Thread] = []

    def one(conn: socket.socket) -> None:
        with conn:
            head = b""
            while b"\r\n\r\n" not in head and (chunk := conn.recv(65536)):
                head += chunk
            try:
                serve(conn, stop)
            except OSError:
                pass  # the client went away, as it should

    def accept() -> None:
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            thread = threading.Thread(target=one, args=(conn,))
            threads.append(thread)
            thread.start()

    acceptor = threading.Thread(target=accept)
    acceptor.start()
    try:
        yield f"http://127.0.0.1:{listener.getsockname()[1]}"
    finally:
        stop.set()
        listener.shutdown(socket.SHUT_RDWR)
        listener.close()
        acceptor.join()
        for thread in threads:
            thread.join()


def _head(conn: socket.socket, extra: str = "") -> None:
    conn.sendall(f"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n{extra}"
                 f"Connection: close\r\n\r\n".encode())


def _stated_huge(conn: socket.socket, stop: threading.Event) -> None:
    _head(conn, "Content-Length: 100000000\r\n")


def _endless(conn: socket.socket, stop: threading.Event) -> None:
    _head(conn)
    while not stop.is_set():
        conn.sendall(bytes(65536))


def _drip(conn: socket.socket, stop: threading.Event) -> None:
    _head(conn, "Content-Length: 100000\r\n")
    while not stop.wait(0.05):
        conn.sendall(b"\0")


def _drip_head(conn: socket.socket, stop: threading.Event) -> None:
    for byte in b"HTTP/1.1 200 OK\r\n" + b"X-Drip: y\r\n" * 1000:
        if stop.wait(0.05):
            return
        conn.sendall(bytes([byte]))


@pytest.mark.parametrize("serve,message", [
    (_stated_huge, "the timestamp server {url} answered with more than 1048576 bytes"),
    (_endless, "the timestamp server {url} answered with more than 1048576 bytes"),
    # Each byte comes well within the wait's bound, the whole never does.
    (_drip, "the timestamp server {url} did not finish its answer within 1 s"),
    (_drip_head, "cannot reach the timestamp server {url}: no answer within 1 s "
                 "(--timestamp-url none signs without a timestamp, which notarization "
                 "refuses)"),
])
def test_an_answer_is_read_within_its_size_and_time(monkeypatch, serve, message):
    monkeypatch.setattr(timestamp, "TIMEOUT", 1.0)
    with raw_server(serve) as url:
        start = time.monotonic()
        with pytest.raises(BundleError) as e:
            timestamp.timestamp_token(b"signature", url)
        assert str(e.value) == message.format(url=url)
        assert time.monotonic() - start < 10


def test_a_redirect_is_never_followed():
    """A token sent on to wherever the first server points would be a credential handed to a
    stranger."""
    seen: List[bytes] = []

    def stranger(conn: socket.socket, stop: threading.Event) -> None:
        seen.append(b"request")
        _head(conn, "Content-Length: 2\r\n")
        conn.sendall(b"{}")

    with raw_server(stranger) as other:
        def redirect(conn: socket.socket, stop: threading.Event) -> None:
            conn.sendall(f"HTTP/1.1 307 Temporary Redirect\r\nLocation: {other}/x\r\n"
                         f"Content-Length: 0\r\nConnection: close\r\n\r\n".encode())

        with raw_server(redirect) as url:
            key = NotaryKey(ec.generate_private_key(ec.SECP256R1()), "KEY", "ISSUER")
            client = NotaryClient(key, url, url)
            with pytest.raises(BundleError) as e:
                client.status("abc")
            assert str(e.value) == (f"{url}/submissions/abc redirects to {other}/x, which is "
                                    f"not followed: give the address that answers itself")
            with pytest.raises(BundleError) as e:
                timestamp.timestamp_token(b"signature", url)
            assert str(e.value).startswith(f"{url} redirects to {other}/x, which is not")
    assert seen == []
