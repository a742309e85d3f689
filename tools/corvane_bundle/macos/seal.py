"""The bundle's seal, Contents/_CodeSignature/CodeResources: a hash of every file of the
bundle that is not its main executable, under the rules the system checks it with.

Files are named relative to Contents/. Code in a directory where the rules expect nested code
(Contents/MacOS and the like) is sealed by its CodeDirectory hash and designated requirement,
so that its own signature vouches for it; every other file by its content's SHA-1 and SHA-256
(the first for systems that read only the old "files" dictionary)."""

import hashlib
import os
import plistlib
import re
from concurrent.futures import Executor
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Optional, Tuple

from corvane_bundle.errors import BundleError
from corvane_bundle.macos.files import UNBOUNDED, open_regular

SEAL_PATH = "_CodeSignature/CodeResources"
# Where a stapled notarization ticket is kept. It is added after signing, so the seal leaves
# it out as it leaves out itself.
TICKET_PATH = "CodeResources"

# The rules the system's own signer writes for an application bundle. A rule is True (a plain
# resource of weight 1) or a dictionary; the matching rule of the highest weight decides.
RULES: Dict[str, Any] = {
    "^Resources/": True,
    "^Resources/.*\\.lproj/": {"optional": True, "weight": 1000.0},
    "^Resources/.*\\.lproj/locversion.plist$": {"omit": True, "weight": 1100.0},
    "^Resources/Base\\.lproj/": {"weight": 1010.0},
    "^version.plist$": True,
}
RULES2: Dict[str, Any] = {
    ".*\\.dSYM($|/)": {"weight": 11.0},
    "^(.*/)?\\.DS_Store$": {"omit": True, "weight": 2000.0},
    "^(Frameworks|SharedFrameworks|PlugIns|Plug-ins|XPCServices|Helpers|MacOS|Library/"
    "(Automator|Spotlight|LoginItems))/": {"nested": True, "weight": 10.0},
    "^.*": True,
    "^Info\\.plist$": {"omit": True, "weight": 20.0},
    "^PkgInfo$": {"omit": True, "weight": 20.0},
    "^Resources/": {"weight": 20.0},
    "^Resources/.*\\.lproj/": {"optional": True, "weight": 1000.0},
    "^Resources/.*\\.lproj/locversion.plist$": {"omit": True, "weight": 1100.0},
    "^Resources/Base\\.lproj/": {"weight": 1010.0},
    "^[^/]+$": {"nested": True, "weight": 10.0},
    "^embedded\\.provisionprofile$": {"weight": 20.0},
    "^version\\.plist$": {"weight": 20.0},
}

_COMPILED = {rules_id: [(re.compile(pattern), rule if isinstance(rule, dict) else {})
                        for pattern, rule in rules.items()]
             for rules_id, rules in (("1", RULES), ("2", RULES2))}


def rule_for(path: str, version: str) -> Optional[Dict[str, Any]]:
    """The rule that governs path, or None when no rule does."""
    best: Optional[Dict[str, Any]] = None
    for pattern, rule in _COMPILED[version]:
        if pattern.search(path) and (best is None or
                                     rule.get("weight", 1.0) > best.get("weight", 1.0)):
            best = rule
    return best


@dataclass(frozen=True)
class NestedCode:
    """How a piece of signed code in the bundle is named in the seal."""

    cdhash: bytes
    requirement: str


def is_utf8(name: str) -> bool:
    """Whether a name read from the file system was valid UTF-8 (the others come with
    surrogate escapes, which no property list can hold)."""
    try:
        name.encode()
    except UnicodeEncodeError:
        return False
    return True


def file_hashes(path: str) -> Tuple[bytes, bytes]:
    """The SHA-1 and SHA-256 of a file's content."""
    sha1, sha256 = hashlib.sha1(), hashlib.sha256()
    try:
        with open_regular(path, UNBOUNDED) as f:
            while chunk := f.read(1 << 20):
                sha1.update(chunk)
                sha256.update(chunk)
    except OSError as e:
        raise BundleError(f"cannot read {path}: {e.strerror}")
    return sha1.digest(), sha256.digest()


def sealed_paths(contents: str, main_executable: str) -> List[str]:
    """The paths under contents that the seal covers, relative to it, in sorted order: all
    files and links but the main executable, the seal itself and a stapled ticket."""
    skip = {os.path.relpath(main_executable, contents), SEAL_PATH, TICKET_PATH}
    found = []
    for directory, dirs, files in os.walk(contents):
        names = files + [d for d in dirs if os.path.islink(os.path.join(directory, d))]
        for name in names:
            path = os.path.relpath(os.path.join(directory, name), contents)
            if path.replace(os.sep, "/") not in skip:
                found.append(path.replace(os.sep, "/"))
    return sorted(found)


def make_seal(contents: str, main_executable: str,
              nested: Callable[[str], Optional[NestedCode]],
              executor: Optional[Executor] = None) -> Dict[str, Any]:
    """The seal of the bundle whose Contents directory is contents, as a dictionary.
    nested(relative path) names the signed code that the rules seal as nested code."""
    paths = sealed_paths(contents, main_executable)
    plain = [p for p in paths if not os.path.islink(os.path.join(contents, p))]
    def hash_one(path: str) -> Tuple[bytes, bytes]:
        return file_hashes(os.path.join(contents, path))

    hashes = dict(zip(plain, executor.map(hash_one, plain) if executor is not None
                      else map(hash_one, plain)))
    files: Dict[str, Any] = {}
    files2: Dict[str, Any] = {}
    for path in paths:
        if not is_utf8(path):
            raise BundleError(f"cannot seal Contents/{path}: its name is not UTF-8, which no "
                              f"Mac file system holds")
        full = os.path.join(contents, path)
        link = os.readlink(full) if os.path.islink(full) else None
        rule = rule_for(path, "1")
        if rule is not None and not rule.get("omit"):
            sha1 = (hashlib.sha1(link.encode()).digest() if link is not None
                    else hashes[path][0])
            files[path] = {"hash": sha1, "optional": True} if rule.get("optional") else sha1
        rule2 = rule_for(path, "2")
        if rule2 is None or rule2.get("omit"):
            continue
        entry: Dict[str, Any]
        code = nested(path) if rule2.get("nested") and link is None else None
        if link is not None:
            entry = {"symlink": link}
        elif code is not None:
            entry = {"cdhash": code.cdhash, "requirement": code.requirement}
        else:
            entry = {"hash": hashes[path][0], "hash2": hashes[path][1]}
        if rule2.get("optional"):
            entry["optional"] = True
        files2[path] = entry
    return {"files": files, "files2": files2, "rules": RULES, "rules2": RULES2}


def seal_bytes(seal: Dict[str, Any]) -> bytes:
    return plistlib.dumps(seal, fmt=plistlib.FMT_XML, sort_keys=True)
