"""Reading a bundle's files without being led astray by what the bundle holds: only regular
files are read, never through a link in the last place of the path, never a FIFO or a device
(which would block or never end), and never more than a bound, checked before anything is
read, so that a huge sparse file costs nothing."""

import io
import os
import stat
import sys

from corvane_bundle.errors import BundleError

# Mach-O offsets and a zip without zip64 end within 4 GiB, so no code file or jar is larger.
MAX_CODE = 4 << 30
# Info.plist and the seal: a seal of a hundred thousand files is some tens of megabytes.
MAX_PLIST = 256 << 20
# For a file that is hashed as it is read, which takes no more memory whatever its size.
UNBOUNDED = sys.maxsize

_FLAGS = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0)


def is_regular_or_link(path: str) -> bool:
    """Whether path is what a bundle may hold: a regular file or a link (or a directory)."""
    try:
        mode = os.lstat(path).st_mode
    except OSError:
        return True  # gone: whoever reads it next says so
    return stat.S_ISREG(mode) or stat.S_ISLNK(mode) or stat.S_ISDIR(mode)


def open_regular(path: str, limit: int) -> io.BufferedReader:
    """The regular file at path, opened for reading, when it holds at most limit bytes."""
    try:
        mode = os.lstat(path).st_mode
        if not stat.S_ISREG(mode):
            kind = "a link" if stat.S_ISLNK(mode) else "not a regular file"
            raise BundleError(f"cannot read {path}: it is {kind}")
        fd = os.open(path, _FLAGS)
    except OSError as e:
        raise BundleError(f"cannot read {path}: {e.strerror}")
    f = io.BufferedReader(io.FileIO(fd, "rb"))
    try:
        # Checked again on what was opened: the file may have been swapped meanwhile.
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise BundleError(f"cannot read {path}: it is not a regular file")
        if info.st_size > limit:
            raise BundleError(f"cannot read {path}: it is larger than {limit >> 20} MiB")
    except BaseException:
        f.close()
        raise
    return f


def read_regular(path: str, limit: int) -> bytearray:
    """The content of the regular file at path, in a buffer of its own."""
    with open_regular(path, limit) as f:
        try:
            data = bytearray(os.fstat(f.fileno()).st_size)
            count = f.readinto(data)
            del data[count:]
            if f.read(1):
                raise BundleError(f"cannot read {path}: it grew while it was read")
        except OSError as e:
            raise BundleError(f"cannot read {path}: {e.strerror}")
    return data
