"""How the assembler speaks to its user: one line on standard error per failure or note."""

import sys
from typing import Sequence

PROG = "corvane-bundle"


class BundleError(Exception):
    """Bad input or a failed step; its text is the one line shown to the user. details are
    lines that explain it (another program's output, say), shown before that line so that the
    line with the verdict stays the last."""

    def __init__(self, message: str, details: Sequence[str] = ()) -> None:
        super().__init__(message)
        self.details = tuple(details)


def warn(message: str) -> None:
    print(f"{PROG}: warning: {message}", file=sys.stderr)


class Progress:
    """Reports each step on standard error, with --verbose only."""

    def __init__(self, verbose: bool) -> None:
        self.verbose = verbose

    def __call__(self, message: str) -> None:
        if self.verbose:
            print(f"{PROG}: {message}", file=sys.stderr)
