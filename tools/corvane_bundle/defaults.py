"""Where the assembler finds the launcher and the runtime launcher library unless told: the
build tree of the checkout it lives in."""

import os

# This file is tools/corvane_bundle/defaults.py; the checkout is two levels up.
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
DEFAULT_LAUNCHER = os.path.join(REPO, "build", "bin", "applauncher")
DEFAULT_LIBZARN = os.path.join(REPO, "build", "lib", "libzarn.dylib")
