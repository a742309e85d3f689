"""Stapling: the notarization ticket of a bundle, fetched from Apple's ticket service by the
hash of its main executable's SHA-256 CodeDirectory, stored in the bundle as
Contents/CodeResources, where the system looks for it when it opens the bundle offline.

That file lies outside the seal, so stapling changes no signature."""

import base64
import json
import os
import plistlib
import urllib.error
import urllib.request
from typing import Optional

from corvane_bundle.errors import BundleError
from corvane_bundle.macos.bundlesign import read_file, write_file
from corvane_bundle.macos.files import MAX_PLIST
from corvane_bundle.macos.codesign import HASH_SHA256, read_signature
from corvane_bundle.macos.macho import MachOError, parse
from corvane_bundle.macos.seal import TICKET_PATH
from corvane_bundle.macos.web import open_url, read_body

TICKET_URL_VARIABLE = "CORVANE_TICKET_URL"
APPLE_TICKET_URL = ("https://api.apple-cloudkit.com/database/1/com.apple.gk.ticket-delivery/"
                    "production/public/records/lookup")
TIMEOUT = 60.0
MAX_TICKET = 1 << 20


def main_cdhash(bundle: str) -> bytes:
    """The cdhash the ticket is filed under: that of the main executable's SHA-256
    CodeDirectory (of its first slice; a ticket names every slice)."""
    contents = os.path.join(bundle, "Contents")
    try:
        executable = plistlib.loads(read_file(os.path.join(contents, "Info.plist"), MAX_PLIST))[
            "CFBundleExecutable"]
        signature = read_signature(parse(read_file(os.path.join(contents, "MacOS",
                                                                str(executable)))).slices[0],
                                   check=False)
    except (KeyError, TypeError, ValueError, MachOError):
        signature = None
    directories = [] if signature is None else [
        d for d in signature.directories if d.hash_type == HASH_SHA256]
    if not directories:
        raise BundleError(f"cannot staple {bundle}: its main executable has no SHA-256 "
                          f"signature")
    return bytes(directories[0].cdhash)


def record_name(cdhash: bytes) -> str:
    return f"2/{HASH_SHA256}/{cdhash.hex()}"


def fetch_ticket(cdhash: bytes, url: str) -> bytes:
    body = json.dumps({"records": [{"recordName": record_name(cdhash)}]}).encode()
    request = urllib.request.Request(url, data=body, method="POST",
                                     headers={"Content-Type": "application/json"})
    try:
        with open_url(request, TIMEOUT) as response:
            # A ticket in base64, in a JSON record: well within twice its size.
            answer = json.loads(read_body(response, MAX_TICKET * 2, TIMEOUT,
                                          "the ticket service"))
    except urllib.error.HTTPError as e:
        raise BundleError(f"the ticket service refused the lookup: HTTP {e.code} {e.reason}")
    except (urllib.error.URLError, OSError) as e:
        reason = getattr(e, "reason", None) or e
        raise BundleError(f"cannot reach the ticket service at {url}: {reason}")
    except (ValueError, RecursionError):
        raise BundleError("the ticket service answered with no JSON")
    try:
        record = answer["records"][0]
        if "fields" not in record:
            raise BundleError(f"the ticket service has no ticket for cdhash {cdhash.hex()}: "
                              f"{record.get('serverErrorCode') or record.get('reason')}")
        ticket = base64.b64decode(record["fields"]["signedTicket"]["value"], validate=True)
    except (KeyError, IndexError, TypeError, ValueError, AttributeError):
        raise BundleError("the ticket service's answer holds no ticket")
    if not ticket or len(ticket) > MAX_TICKET:
        raise BundleError("the ticket service's answer holds no ticket")
    return ticket


def staple(bundle: str, url: Optional[str] = None) -> None:
    """Fetches the bundle's ticket (from url, else the service CORVANE_TICKET_URL or Apple's)
    and stores it in the bundle."""
    url = url or os.environ.get(TICKET_URL_VARIABLE) or APPLE_TICKET_URL
    ticket = fetch_ticket(main_cdhash(bundle), url)
    write_file(os.path.join(bundle, "Contents", TICKET_PATH), ticket)
