"""The finished bundle also as an archive beside it: <output>/<Name>.app.tar.gz or .zip, made
so that the same bundle always gives the same bytes, or <output>/<Name>.dmg through macOS's
hdiutil: the bundle beside a link to /Applications, into which the user drags it, signed with
the bundle's identity when it has one.

Reproducible archives hold the bundle's entries in sorted order below <Name>.app/, each with
the time of SOURCE_DATE_EPOCH when it is set, else 1980-01-01 00:00:00 UTC (the earliest a
zip entry can hold; a zip holds an earlier time as that, and one after 2107 as 2107), owner and group 0 without names, its
permission bits as they are in the bundle, and symbolic links as links (in a zip, through the
link type in the Unix mode of the external attributes, as Info-ZIP stores them). A file name
that is not UTF-8 (a name is any bytes on Linux) is stored as its bytes: in a tar through
pax's binary header charset, in a zip without the UTF-8 flag, which Info-ZIP's unzip restores
as the same bytes. The gzip header holds neither a file name nor a time."""

import gzip
import os
import shutil
import stat
import subprocess
import tarfile
import time
import zipfile
from typing import IO, Dict, Iterator, List, Optional, Tuple, cast

from corvane_bundle.errors import BundleError
from corvane_bundle.layout import remove
from corvane_bundle.macos import signing
from corvane_bundle.macos.signing import Signing, sign_disk_image

ZIP_EPOCH = 315532800  # 1980-01-01 00:00:00 UTC
ZIP_LAST = 4354819198  # 2107-12-31 23:59:58 UTC, the latest a zip entry can hold
LAST_TIME = 253402300799  # 9999-12-31 23:59:59 UTC: beyond it a time is a mistake
SUFFIXES: Dict[str, str] = {"tar.gz": ".app.tar.gz", "zip": ".app.zip", "dmg": ".dmg"}
KINDS = tuple(SUFFIXES)


def archive_path(bundle: str, kind: str) -> str:
    """Where the archive of bundle (<output>/<Name>.app) goes."""
    return bundle[:-len(".app")] + SUFFIXES[kind]


def check_archive(kind: str, bundle: str, force: bool) -> str:
    """The archive's path, once it is known that it can be made and may be written."""
    if kind == "dmg" and not signing.is_macos():
        raise BundleError("--archive dmg needs macOS's hdiutil, which this system lacks")
    if kind != "dmg":
        archive_time()  # refuses a bad SOURCE_DATE_EPOCH before anything is written
    path = archive_path(bundle, kind)
    if os.path.lexists(path) and not force:
        raise BundleError(f"{path} already exists (pass --force to replace it)")
    if os.path.isdir(path) and not os.path.islink(path):
        raise BundleError(f"{path} is a directory, not an archive that --force replaces")
    return path


def archive_time() -> int:
    """The time of every entry: SOURCE_DATE_EPOCH (seconds since 1970), else ZIP_EPOCH."""
    value = os.environ.get("SOURCE_DATE_EPOCH")
    if not value:
        return ZIP_EPOCH
    if not (value.isascii() and value.isdigit()) or int(value) > LAST_TIME:
        raise BundleError(f"SOURCE_DATE_EPOCH must be a number of seconds up to {LAST_TIME} "
                          f"(9999-12-31), not {value!r}")
    return int(value)


def _entries(bundle: str) -> Iterator[Tuple[str, str, os.stat_result]]:
    """(path, name in the archive, lstat) of the bundle and everything in it, sorted by name
    within each directory, directories before their contents."""
    top = os.path.basename(bundle)

    def walk(path: str, name: str) -> Iterator[Tuple[str, str, os.stat_result]]:
        st = os.lstat(path)
        yield path, name, st
        if stat.S_ISDIR(st.st_mode):
            for child in sorted(os.listdir(path)):
                yield from walk(os.path.join(path, child), f"{name}/{child}")

    for path, name, st in walk(bundle, top):
        if not (stat.S_ISDIR(st.st_mode) or stat.S_ISREG(st.st_mode)
                or stat.S_ISLNK(st.st_mode)):
            raise BundleError(f"{path} is neither a file, a directory nor a symbolic link, "
                              "and cannot be archived")
        yield path, name, st


def write_tar_gz(bundle: str, dest: str, mtime: int) -> None:
    # Level 6, as zip's deflate: level 9 takes three times as long for 0.5 % less.
    with open(dest, "wb") as raw, \
            gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0,
                          compresslevel=6) as gz, \
            tarfile.open(fileobj=cast(IO[bytes], gz), mode="w", format=tarfile.PAX_FORMAT) as tar:
        for path, name, st in _entries(bundle):
            info = tarfile.TarInfo(name)
            info.mode = stat.S_IMODE(st.st_mode)
            info.mtime = mtime
            if stat.S_ISDIR(st.st_mode):
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            elif stat.S_ISLNK(st.st_mode):
                info.type = tarfile.SYMTYPE
                info.linkname = os.readlink(path)
                tar.addfile(info)
            else:
                info.size = st.st_size
                with open(path, "rb") as f:
                    tar.addfile(info, f)


# The general-purpose flag that marks a zip entry's name as UTF-8.
ZIP_UTF8_FLAG = 0x800


class _BytesNamed(zipfile.ZipInfo):
    """A zip entry whose name, not UTF-8, is written as the bytes it stands for (zipfile
    knows only ASCII and UTF-8, and fails on the surrogates that carry such bytes)."""

    def _encodeFilenameFlags(self) -> Tuple[bytes, int]:
        return os.fsencode(self.filename), self.flag_bits & ~ZIP_UTF8_FLAG


def _zip_info(name: str, date_time: Tuple[int, int, int, int, int, int]) -> zipfile.ZipInfo:
    try:
        name.encode("utf-8")
    except UnicodeEncodeError:
        return _BytesNamed(name, date_time)
    return zipfile.ZipInfo(name, date_time)


def write_zip(bundle: str, dest: str, mtime: int) -> None:
    date_time = time.gmtime(min(max(mtime, ZIP_EPOCH), ZIP_LAST))[:6]
    with zipfile.ZipFile(dest, "w") as z:
        for path, name, st in _entries(bundle):
            is_dir = stat.S_ISDIR(st.st_mode)
            info = _zip_info(name + "/" if is_dir else name, date_time)
            info.create_system = 3  # Unix: external_attr's high half is st_mode
            info.external_attr = (stat.S_IFMT(st.st_mode) | stat.S_IMODE(st.st_mode)) << 16
            if is_dir:
                info.external_attr |= 0x10  # the MS-DOS directory bit, for other readers
                z.writestr(info, b"")
            elif stat.S_ISLNK(st.st_mode):
                z.writestr(info, os.fsencode(os.readlink(path)))
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as f, \
                        z.open(info, "w", force_zip64=st.st_size > zipfile.ZIP64_LIMIT) as out:
                    shutil.copyfileobj(f, out, 1 << 20)


def _link_or_copy(source: str, dest: str) -> None:
    """The image's folder holds the bundle's files as hard links where the disk allows: hdiutil
    copies them anyway, so a copy of its own would only cost time and space."""
    try:
        os.link(source, dest)
    except OSError:
        shutil.copy2(source, dest)


def write_dmg(bundle: str, dest: str, signed: Optional[Signing] = None) -> None:
    """A compressed disk image through hdiutil, holding the bundle and a link to /Applications;
    such images are not reproducible."""
    top = os.path.basename(bundle)
    folder = dest + ".folder"  # beside dest, in the staging directory
    os.mkdir(folder)
    try:
        shutil.copytree(bundle, os.path.join(folder, top), symlinks=True,
                        copy_function=_link_or_copy)
        os.symlink("/Applications", os.path.join(folder, "Applications"))
        done = subprocess.run(["hdiutil", "create", "-quiet", "-volname", top[:-len(".app")],
                               "-srcfolder", folder, "-format", "UDZO", "-ov", dest],
                              stdin=subprocess.DEVNULL, capture_output=True)
    except OSError as e:
        if e.filename is None:
            raise BundleError(f"cannot run hdiutil: {e.strerror or e}")
        raise
    finally:
        remove(folder)
    if done.returncode != 0:
        lines: List[str] = os.fsdecode(done.stderr).strip().splitlines()
        raise BundleError(f"hdiutil failed with exit status {done.returncode}"
                          + (f": {lines[-1]}" if lines else ""))
    if signed is not None:
        sign_disk_image(dest, signed)


def write_archive(kind: str, bundle: str, dest: str, signed: Optional[Signing] = None) -> None:
    """Writes the archive of bundle to dest (a new path in the staging directory: the caller
    moves it into place, so that no partial archive is ever seen at the final path); signed is
    how the bundle was signed, which a disk image is signed like."""
    if kind == "dmg":
        write_dmg(bundle, dest, signed)
    elif kind == "zip":
        write_zip(bundle, dest, archive_time())
    else:
        write_tar_gz(bundle, dest, archive_time())
