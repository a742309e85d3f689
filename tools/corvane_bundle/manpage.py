"""The manual page corvane-bundle(1), written from the same parser that --help prints, so the
two never disagree.

Usage: python3 -m corvane_bundle.manpage OUTPUT   (OUTPUT ending in .gz is gzip-compressed,
without a name or time in its header, so that the same sources give the same bytes)
"""

import argparse
import gzip
import os
import re
import sys
import tempfile
from typing import Callable, List, Sequence

from corvane_bundle.cli import parser
from corvane_bundle.defaults import PARTS, find_parts, read_version
from corvane_bundle.errors import PROG

SUMMARY = "assemble a macOS application bundle from a Java application"
# The page describes the installed command, wherever it was generated: the defaults that --help
# shows as paths of this checkout or installation are named by their place below the prefix.
INSTALLED = find_parts(os.path.join("<prefix>", "lib", "corvane", "python", "corvane_bundle"))


def escape(text: str) -> str:
    """text made safe for roff: backslashes and hyphen-minus signs written as escapes, and a
    line that would start with a control character ('.' or "'") guarded."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return re.sub(r"^([.'])", r"\\&\1", text, flags=re.MULTILINE)


def _installed(text: str) -> str:
    return text.replace(PARTS.launcher, INSTALLED.launcher).replace(PARTS.libzarn,
                                                                     INSTALLED.libzarn)


def _invocation(action: argparse.Action) -> str:
    names = ", ".join(f"\\fB{escape(o)}\\fR" for o in action.option_strings)
    if action.nargs == 0:
        return names
    metavar = action.metavar or action.dest.upper()
    return f"{names} \\fI{escape(str(metavar))}\\fR"


def _options(p: argparse.ArgumentParser) -> List[str]:
    lines: List[str] = [".SH OPTIONS"]
    for group in p._action_groups:
        actions = [a for a in group._group_actions if a.option_strings]
        if not actions:
            continue
        if group.title != "options":
            lines.append(f".SS {escape(group.title or '')}")
        if group.description:
            lines += [".PP", escape(group.description)]
        for action in actions:
            text = action.help or ""
            if action.choices is not None:
                text += f" ({', '.join(str(c) for c in action.choices)})"
            lines += [".TP", _invocation(action)] + _filled(escape(_installed(text)))
    return lines


def _filled(roff: str) -> List[str]:
    """The lines of a paragraph of roff text. A word longer than a terminal's line (the syntax
    of --file-association) would overflow it: it gets places to break after ']', ';', ',' and
    '|', and the paragraph is not justified, since the pieces of that word hold no blank that
    troff could widen ("cannot adjust line")."""
    long_word = re.compile(r"\S{40,}")
    if not long_word.search(roff):
        return [roff]
    broken = long_word.sub(lambda m: re.sub(r"([];,|])(?=\S)", r"\1\\:", m.group(0)), roff)
    return [".na", broken, ".ad"]


def _entries(body: str) -> List[str]:
    """A list as --help writes it: a name (an exit status, an environment variable), then its
    meaning over one or more indented lines."""
    lines: List[str] = []
    for line in body.splitlines():
        entry = re.match(r"^  (\S+) {2,}(.*)$", line)
        if entry:
            lines += [".TP", f"\\fB{escape(entry.group(1))}\\fR", escape(entry.group(2))]
        else:
            lines[-1] += " " + escape(line.strip())
    return lines


def _epilog(epilog: str) -> List[str]:
    """The text after the options: the example block verbatim, the exit status and the
    environment in sections of their own, every other paragraph under NOTES."""
    lines: List[str] = []
    notes: List[str] = []
    for paragraph in epilog.split("\n\n"):
        head, _, body = paragraph.partition("\n")
        if head == "examples:":
            lines += [".SH EXAMPLES", ".nf"] + [escape(line) for line in body.splitlines()]
            lines.append(".fi")
        elif head.startswith("Exit status:"):
            lines += [".SH EXIT STATUS"] + _entries(body)
        elif head.startswith("Environment:"):
            lines += [".SH ENVIRONMENT"] + _entries(body)
        else:
            notes += [".PP", escape(" ".join(paragraph.split()))]
    return ([".SH NOTES"] + notes if notes else []) + lines


def manual_page() -> str:
    p = parser()
    usage = p.format_usage().split(":", 1)[1].split(None, 1)[1]
    lines = [f'.TH {PROG.upper()} 1 "" "corvane {escape(read_version())}" "User Commands"',
             ".SH NAME", f"{escape(PROG)} \\- {escape(SUMMARY)}",
             ".SH SYNOPSIS", f".B {escape(PROG)}", escape(" ".join(usage.split())),
             ".br", f".B {escape(PROG)} @\\fIFILE\\fR ...",
             ".SH DESCRIPTION"]
    for i, paragraph in enumerate((p.description or "").split("\n\n")):
        lines += ([".PP"] if i else []) + [escape(" ".join(paragraph.split()))]
    lines += _options(p)
    lines += _epilog(p.epilog or "")
    lines += [".SH FILES", ".TP", escape(INSTALLED.launcher),
              "the launcher that every bundle gets as its executable", ".TP",
              escape(INSTALLED.libzarn), "the runtime launcher library put into every runtime",
              ".PP", "<prefix> is the directory whose bin/ holds the command, /usr for the "
              "Debian package."]
    lines += [".SH SEE ALSO", "\\fBjava\\fR(1), \\fBjlink\\fR(1), \\fBjdeps\\fR(1)"]
    return "\n".join(lines) + "\n"


def write(path: str, text: str) -> None:
    """Writes text to path atomically, gzip-compressed when path ends in .gz."""
    data = text.encode("utf-8")
    if path.endswith(".gz"):
        data = gzip.compress(data, compresslevel=9, mtime=0)
    fd, temp = tempfile.mkstemp(prefix=".manpage.", dir=os.path.dirname(path) or ".")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(temp, 0o644)
        os.replace(temp, path)
    except BaseException:
        os.unlink(temp)
        raise


def generate(module: str, argv: Sequence[str], make: Callable[[], str]) -> int:
    """The build's generators (this page, the completion script): `python3 -m MODULE OUTPUT`
    writes what `make` gives to OUTPUT; a failure is one line and status 2."""
    if len(argv) != 1:
        print(f"usage: python3 -m {module} OUTPUT", file=sys.stderr)
        return 2
    try:
        write(argv[0], make())
    except OSError as e:
        print(f"{module}: error: {e.strerror} ({argv[0]})", file=sys.stderr)
        return 2
    return 0


def main(argv: Sequence[str]) -> int:
    return generate("corvane_bundle.manpage", argv, manual_page)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
