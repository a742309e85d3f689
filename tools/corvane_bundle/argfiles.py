"""Argument files: `corvane-bundle @FILE` reads further arguments from FILE.

The rules are the simplest that need no quoting: each line is one argument, exactly as written
(blanks inside and at either end included), without its line end (LF or CRLF). Empty lines
and lines whose first character is '#' are skipped, so a file may be spaced and commented; an
argument that is empty or starts with '#' is written glued to its option ("--argument=",
"--argument=#1"). java's argument files split lines at blanks and know quotes and escapes;
here a JVM option with blanks needs none of that.

Only the command line's own arguments name files: a line starting with '@' is an argument like
any other, so files do not nest and cannot loop. A value that starts with '@' is likewise
written glued to its option on the command line ("--argument=@home"); the values of the
options that are glued anyway (cli.VALUE_MAY_LOOK_LIKE_OPTION) are never taken for files.
Paths in a file are taken from the current directory, as on the command line.
"""

from typing import List, Sequence

from corvane_bundle.checks import read_bounded
from corvane_bundle.errors import BundleError

# A file is read whole before anything is checked; this bounds what a mistaken name such as
# /dev/zero can cost.
MAX_SIZE = 1 << 20

HELP = """\
@FILE reads arguments from FILE, one per line, taken as written; empty lines and lines
starting with '#' are skipped. Files do not nest; write a value that is empty or starts with
'#' or '@' glued to its option, e.g. --argument=#1 or --argument=@home."""


def read_argument_file(path: str) -> List[str]:
    """The arguments of one file, by the rules above."""
    data = read_bounded("argument file", path, MAX_SIZE, f"{MAX_SIZE // 1024} KiB")
    # File names that are not UTF-8 are carried as surrogates, as on the command line.
    text = data.decode("utf-8", "surrogateescape")
    if "\0" in text:
        raise BundleError(f"argument file {path} contains a NUL character: it is not text")
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    return [line[:-1] if line.endswith("\r") else line
            for line in lines if line not in ("", "\r") and not line.startswith("#")]


def expand_argument_files(argv: Sequence[str]) -> List[str]:
    """argv with each word "@FILE" replaced by the arguments in FILE. Nothing after "--" is
    touched; "@" alone is an argument."""
    result: List[str] = []
    for i, word in enumerate(argv):
        if word == "--":
            result += argv[i:]
            break
        if word.startswith("@") and len(word) > 1:
            result += read_argument_file(word[1:])
        else:
            result.append(word)
    return result
