"""How the assembler speaks to its user: one line on standard error per failure or note."""

import sys

PROG = "corvane-bundle"


class BundleError(Exception):
    """Bad input or a failed step; its text is the one line shown to the user."""


def warn(message: str) -> None:
    print(f"{PROG}: warning: {message}", file=sys.stderr)


def note(message: str) -> None:
    """A line every assembly prints, such as what the runtime holds."""
    print(f"{PROG}: {message}", file=sys.stderr)


class Progress:
    """Reports each step on standard error, with --verbose only."""

    def __init__(self, verbose: bool) -> None:
        self.verbose = verbose

    def __call__(self, message: str) -> None:
        if self.verbose:
            print(f"{PROG}: {message}", file=sys.stderr)
