"""HTTP for the timestamp, notary and ticket clients, bounded against a server that
misbehaves: no redirect is followed (a request's token or credentials go only to the address
given), an answer's head and then its body are each read within a time and the body within a
size, and every way of failing ends in one BundleError or OSError for the caller to word."""

import http.client
import socket
import threading
import time
import urllib.error
import urllib.request
from http.client import HTTPMessage, HTTPResponse
from typing import IO, Any, Callable, List, NoReturn, Optional, Union

from corvane_bundle.errors import BundleError

CHUNK = 1 << 16


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req: urllib.request.Request, fp: IO[bytes], code: int, msg: str,
                         headers: HTTPMessage, newurl: str) -> NoReturn:
        raise BundleError(f"{req.full_url} redirects to {newurl}, which is not followed: give "
                          f"the address that answers itself")


def _answer_within(connection: http.client.HTTPConnection,
                   get: Callable[[], http.client.HTTPResponse]) -> http.client.HTTPResponse:
    """get()'s response, its status line and headers come within the connection's timeout in
    all: a server that drips them a byte at a time passes each wait's bound but not this."""
    seconds = connection.timeout if isinstance(connection.timeout, (int, float)) else 60.0
    expired = threading.Event()

    def cut() -> None:
        expired.set()
        if connection.sock is not None:
            try:
                connection.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass  # closed meanwhile

    timer = threading.Timer(seconds, cut)
    timer.start()
    try:
        response = get()
    except (OSError, http.client.HTTPException):
        if expired.is_set():
            raise TimeoutError(f"no answer within {seconds:g} s")
        raise
    finally:
        timer.cancel()
    if expired.is_set():
        response.close()
        raise TimeoutError(f"no answer within {seconds:g} s")
    return response


class _HTTPConnection(http.client.HTTPConnection):
    def getresponse(self) -> http.client.HTTPResponse:
        return _answer_within(self, super().getresponse)


class _HTTPSConnection(http.client.HTTPSConnection):
    def getresponse(self) -> http.client.HTTPResponse:
        return _answer_within(self, super().getresponse)


class _HTTPHandler(urllib.request.HTTPHandler):
    def http_open(self, req: urllib.request.Request) -> http.client.HTTPResponse:
        return self.do_open(_HTTPConnection, req)


class _HTTPSHandler(urllib.request.HTTPSHandler):
    def https_open(self, req: urllib.request.Request) -> http.client.HTTPResponse:
        # As the handler's own, with the context it made (certificate checks and all).
        connection: Any = _HTTPSConnection
        return self.do_open(connection, req, context=getattr(self, "_context", None))


_OPENER = urllib.request.build_opener(_NoRedirect, _HTTPHandler, _HTTPSHandler)


def open_url(request: Union[str, urllib.request.Request], timeout: float) -> HTTPResponse:
    """The server's answer to request, its headers read, each wait bounded by timeout.
    HTTP errors are raised as urllib raises them. Only http and https: an address a server
    hands out (a log's, say) must not open a local file."""
    url = request.full_url if isinstance(request, urllib.request.Request) else request
    if not url.lower().startswith(("http://", "https://")):
        raise BundleError(f"{url} is no http:// or https:// address")
    response: HTTPResponse = _OPENER.open(request, timeout=timeout)
    return response


def read_body(response: Union[HTTPResponse, urllib.error.HTTPError], limit: int,
              seconds: float, what: str) -> bytes:
    """The body of response: at most limit bytes, all within seconds. A server that drips its
    answer a byte at a time passes every wait's timeout; the whole is bounded here."""
    end = time.monotonic() + seconds
    length: Optional[str] = response.headers.get("Content-Length")
    if length is not None and length.strip().isdigit() and int(length) > limit:
        raise BundleError(f"{what} answered with more than {limit} bytes")
    # An HTTPError's body has no read1, whose short reads are what lets the clock be looked at.
    read = getattr(response, "read1", None) or response.read
    chunks: List[bytes] = []
    total = 0
    while True:
        if time.monotonic() > end:
            raise BundleError(f"{what} did not finish its answer within {seconds:g} s")
        chunk = read(CHUNK)
        if not chunk:
            return b"".join(chunks)
        total += len(chunk)
        if total > limit:
            raise BundleError(f"{what} answered with more than {limit} bytes")
        chunks.append(chunk)
