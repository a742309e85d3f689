"""HTTP for the timestamp, notary and ticket clients, bounded against a server that
misbehaves: no redirect is followed (a request's token or credentials go only to the address
given), an answer's body is read within a size and a time, and every way of failing ends in
one BundleError or OSError for the caller to word."""

import time
import urllib.error
import urllib.request
from http.client import HTTPMessage, HTTPResponse
from typing import IO, List, NoReturn, Optional, Union

from corvane_bundle.errors import BundleError

CHUNK = 1 << 16


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req: urllib.request.Request, fp: IO[bytes], code: int, msg: str,
                         headers: HTTPMessage, newurl: str) -> NoReturn:
        raise BundleError(f"{req.full_url} redirects to {newurl}, which is not followed: give "
                          f"the address that answers itself")


_OPENER = urllib.request.build_opener(_NoRedirect)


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
