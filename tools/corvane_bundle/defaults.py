"""Where the assembler finds its own parts unless told: the launcher, the runtime launcher
library, and the file that holds the project's version. Two layouts are known, told apart by
where this package lies:

  installed  <prefix>/lib/corvane/python/corvane_bundle  parts in <prefix>/lib/corvane/launcher/,
                                                         VERSION in <prefix>/lib/corvane/
  checkout   <checkout>/tools/corvane_bundle             parts in <checkout>/build/ (the
                                                         default build), VERSION at the top

Both are found from the package's real path, so the prefix may be anything and the command may
be reached through a symbolic link."""

import os
from typing import NamedTuple

from corvane_bundle.errors import BundleError


class Parts(NamedTuple):
    launcher: str
    libzarn: str
    version_file: str
    # What to do when one of them is missing, for the one-line message.
    remedy: str


def find_parts(package_dir: str) -> Parts:
    """The parts that belong with the package in package_dir (a real path)."""
    python_dir = os.path.dirname(package_dir)
    home = os.path.dirname(python_dir)
    if os.path.basename(python_dir) == "python" and os.path.basename(home) == "corvane":
        return Parts(os.path.join(home, "launcher", "applauncher"),
                     os.path.join(home, "launcher", "libzarn.dylib"),
                     os.path.join(home, "VERSION"), "the installation is incomplete: reinstall it")
    checkout = home
    return Parts(os.path.join(checkout, "build", "bin", "applauncher"),
                 os.path.join(checkout, "build", "lib", "libzarn.dylib"),
                 os.path.join(checkout, "VERSION"), "build the project first")


PARTS = find_parts(os.path.dirname(os.path.realpath(__file__)))
DEFAULT_LAUNCHER = PARTS.launcher
DEFAULT_LIBZARN = PARTS.libzarn


def read_version(version_file: str = PARTS.version_file) -> str:
    try:
        with open(version_file, encoding="utf-8") as f:
            version = f.readline().strip()
    except OSError as e:
        raise BundleError(f"cannot read the version file {version_file}: {e.strerror}")
    if not version:
        raise BundleError(f"the version file {version_file} is empty")
    return version
