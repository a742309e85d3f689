"""Jar manifests: the main attributes, and the local files a Class-Path names."""

import os
import urllib.parse
import zipfile
from typing import Dict, List, Optional, Tuple

from corvane_bundle.errors import BundleError, warn


def read_manifest(jar: str) -> Dict[str, str]:
    """Main attributes of a jar's manifest as a dict; empty when it has none."""
    try:
        with zipfile.ZipFile(jar) as z:
            try:
                raw = z.read("META-INF/MANIFEST.MF")
            except KeyError:
                return {}
    except (OSError, zipfile.BadZipFile) as e:
        raise BundleError(f"cannot read jar {jar}: {e}")
    text = raw.decode("utf-8", errors="replace").replace("\r\n", "\n").replace("\r", "\n")
    attrs: Dict[str, str] = {}
    last: Optional[str] = None
    for line in text.split("\n"):
        if line == "":
            break  # the main section ends at the first empty line
        if line.startswith(" ") and last is not None:
            attrs[last] += line[1:]
            continue
        key, sep, value = line.partition(":")
        if sep:
            last = key.strip()
            attrs[last] = value.strip() if not value.startswith(" ") else value[1:]
    return attrs


def manifest_class_path(jar: str) -> List[Tuple[str, str]]:
    """Local files named by the jar's Class-Path, as (relative path, absolute source path).

    Entries are URLs relative to the jar's directory. Only those that stay inside that
    directory can keep their relative place in the bundle; others are reported and left out,
    as the JVM itself ignores entries that do not exist.
    """
    value = read_manifest(jar).get("Class-Path", "")
    base = os.path.dirname(jar)
    result = []
    for url in value.split():
        parsed = urllib.parse.urlparse(url)
        if parsed.scheme and parsed.scheme != "file" or parsed.netloc:
            warn(f"{jar}: Class-Path entry {url} is not a relative file and is left out")
            continue
        rel = urllib.parse.unquote(parsed.path)
        if os.path.isabs(rel):
            warn(f"{jar}: Class-Path entry {url} is absolute and is left out")
            continue
        norm = os.path.normpath(rel)
        if norm == "." or norm.startswith(".."):
            warn(f"{jar}: Class-Path entry {url} lies outside the jar's directory and is left out")
            continue
        source = os.path.join(base, norm)
        if not os.path.exists(source):
            warn(f"{jar}: Class-Path entry {url} does not exist and is left out")
            continue
        result.append((norm, source))
    return result
