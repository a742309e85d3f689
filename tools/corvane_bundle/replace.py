"""Putting a new bundle in the place of an old one, and back, so that no failure and no
signal at any step loses the old one."""

import ctypes
import errno
import os
import signal
from contextlib import contextmanager
from typing import Iterator, Optional

from corvane_bundle.errors import BundleError
from corvane_bundle.layout import remove

_AT_FDCWD = -100
RENAME_NOREPLACE = 1
RENAME_EXCHANGE = 2
# Signals that end the assembler; while held, they wait until the bundle is in a whole state.
HELD_SIGNALS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}


def renameat2(source: str, dest: str, flags: int) -> bool:
    """Linux's renameat2; False where the system or the file system lacks it."""
    try:
        call = ctypes.CDLL(None, use_errno=True).renameat2
    except AttributeError:
        return False
    if call(_AT_FDCWD, os.fsencode(source), _AT_FDCWD, os.fsencode(dest), flags) == 0:
        return True
    err = ctypes.get_errno()
    if err in (errno.ENOSYS, errno.EINVAL, errno.ENOTSUP):
        return False
    raise OSError(err, os.strerror(err), source, None, dest)


def exchange(a: str, b: str) -> bool:
    """Swaps two paths in one step; False where that cannot be done."""
    return renameat2(a, b, RENAME_EXCHANGE)


def rename_new(source: str, dest: str) -> None:
    """Renames source to dest, never over something that appeared at dest meanwhile."""
    if not renameat2(source, dest, RENAME_NOREPLACE):
        if os.path.lexists(dest):
            raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), dest)
        os.rename(source, dest)


class Interrupted(BaseException):
    """An ending signal, turned into an exception so that the failure handlers run."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


@contextmanager
def held_signals() -> Iterator[None]:
    """Holds the ending signals back; they take effect when the block is left."""
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, HELD_SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)


class Replacement:
    """Moves a new bundle to target, where an old one may be, and undoes that.

    Where the file system can swap two directories in one step (Linux's RENAME_EXCHANGE)
    target always holds a whole bundle, the old or the new. Elsewhere the old one is first
    renamed to `aside`, in the same directory as the new one. Either way `previous_at` tells
    where the old bundle is while it is out of its place, so that it is never removed with
    the staging directory."""

    def __init__(self, new: str, target: str, aside: str, failed: str) -> None:
        self.new = new
        self.target = target
        self.aside = aside
        self.failed = failed
        self.previous_at: Optional[str] = None
        self.installed = False

    def install(self) -> None:
        if not os.path.lexists(self.target):
            rename_new(self.new, self.target)
        elif exchange(self.new, self.target):
            self.previous_at = self.new
        else:
            os.rename(self.target, self.aside)
            self.previous_at = self.aside
            os.rename(self.new, self.target)
        self.installed = True

    def undo(self) -> None:
        if self.installed:
            if self.previous_at is not None and exchange(self.target, self.previous_at):
                self.previous_at = None
            else:
                os.rename(self.target, self.failed)
            self.installed = False
        if self.previous_at is not None:
            os.rename(self.previous_at, self.target)
            self.previous_at = None

    def undo_or_report(self) -> Optional[BundleError]:
        """Undoes the replacement; when the old bundle cannot be put back, the error that
        says where it was left."""
        try:
            self.undo()
        except OSError as e:
            if self.previous_at is not None:
                return BundleError(f"the previous bundle could not be put back in place "
                                   f"({e.strerror}); it is kept at {self.previous_at}")
            if self.installed:
                remove(self.target)
        return None
