"""Answers to slow questions about modules, kept between assemblies: which JDK modules jdeps
finds in the application, what the application's class files name, what a JDK's modules hold.
Each answer depends only on its inputs' content, so the same jars with the same JDK are not
read by jdeps again.

  <cache>/corvane-bundle/jdeps/<key>.json    {"key": KEY, "answer": ...}

An answer is written to a temporary file and renamed into place, so a reader finds a whole
file or none; assemblies that ask the same question at once wait on <key>.lock, so that one
asks and the others read its answer. A file that cannot be read or parsed, names another key,
or is not the user's own and closed to others is taken for missing and written anew: it only
ever costs the time of asking again. The directory itself is used only where the runtime
cache's rule of ownership allows it.
"""

import fcntl
import hashlib
import json
import os
import stat
import tempfile
from typing import Any, Callable, Dict, Iterable, List, Optional

from corvane_bundle.cache import CHUNK, UntrustedCache, cache_base, prepare

# Part of every key: an answer of another shape is never misread.
MEMO_FORMAT = 1


def memo_root() -> str:
    """The answers' directory, beside the runtime cache."""
    return os.path.join(cache_base(), "jdeps")


def _usable() -> bool:
    """Whether the answers' directory may be read and written: made when missing, and
    changeable by the user alone under the runtime cache's rule (else an answer planted there
    could drop modules from the user's bundles)."""
    try:
        prepare(memo_root(), cache_base())
    except (UntrustedCache, OSError):
        return False
    return True


def _hash_file(digest: "hashlib._Hash", path: str) -> None:
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(CHUNK), b""):
            digest.update(chunk)


def content_digest(path: str) -> str:
    """The SHA-256 of a file's bytes, or of a directory's files: their paths relative to it and
    their bytes, in name order."""
    digest = hashlib.sha256()
    if not os.path.isdir(path):
        _hash_file(digest, path)
        return digest.hexdigest()
    for top, dirs, files in os.walk(path):
        dirs.sort()
        for name in sorted(files):
            full = os.path.join(top, name)
            if not os.path.isfile(full):
                continue  # a dangling link holds nothing to read
            rel = os.path.relpath(full, path).encode("utf-8", errors="surrogateescape")
            digest.update(len(rel).to_bytes(4, "big") + rel)
            _hash_file(digest, full)
    return digest.hexdigest()


def digests(paths: Iterable[str]) -> List[str]:
    return [content_digest(p) for p in paths]


def memo_key(question: str, inputs: Dict[str, Any]) -> str:
    """The key of a question asked of the given inputs (any JSON-ready values)."""
    text = json.dumps({"format": MEMO_FORMAT, "question": question, "inputs": inputs},
                      sort_keys=True)
    return hashlib.sha256(text.encode("utf-8")).hexdigest()[:40]


def _trusted(fd: int) -> bool:
    st = os.fstat(fd)
    return (stat.S_ISREG(st.st_mode) and st.st_uid == os.getuid()
            and not st.st_mode & (stat.S_IWGRP | stat.S_IWOTH))


def recall(key: str, root: Optional[str] = None) -> Optional[Any]:
    """The answer kept under key, or None."""
    path = os.path.join(root or memo_root(), key + ".json")
    try:
        with open(os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC), "rb") as f:
            if not _trusted(f.fileno()):
                return None
            data = json.loads(f.read().decode("utf-8"))
        if isinstance(data, dict) and data.get("key") == key:
            return data.get("answer")
    except (OSError, ValueError):
        pass
    return None


def remember(key: str, answer: Any, root: Optional[str] = None) -> None:
    """Keeps answer under key; a cache that cannot be written is left as it is."""
    root = root or memo_root()
    try:
        os.makedirs(root, mode=0o700, exist_ok=True)
        fd, temp = tempfile.mkstemp(prefix=".", suffix=".tmp", dir=root)
    except OSError:
        return
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump({"key": key, "answer": answer}, f)
        os.replace(temp, os.path.join(root, key + ".json"))
    except OSError:
        try:
            os.unlink(temp)
        except OSError:
            pass


def answer(key: str, valid: Callable[[Any], bool], ask: Callable[[], Any],
           use: bool = True) -> Any:
    """The answer kept under key when valid(it), else ask()'s, kept for next time. Without
    use, or where the directory is not the user's alone, ask() alone: nothing is read or
    written."""
    if not use or not _usable():
        return ask()
    kept = recall(key)
    if valid(kept):
        return kept
    try:
        lock: Optional[int] = os.open(os.path.join(memo_root(), key + ".lock"),
                                      os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC,
                                      0o600)
    except OSError:
        lock = None
    try:
        if lock is not None:
            fcntl.flock(lock, fcntl.LOCK_EX)
            kept = recall(key)  # asked by another assembly while this one waited
            if valid(kept):
                return kept
        fresh = ask()
        remember(key, fresh)
        return fresh
    finally:
        if lock is not None:
            os.close(lock)  # which releases the lock
