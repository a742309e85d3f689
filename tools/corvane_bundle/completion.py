"""Bash completion for corvane-bundle, written from the same parser that --help prints: option
names, the kinds of --archive, directories after options whose value is a directory, files
after those whose value is a file or path, and files after '@'.

Usage: python3 -m corvane_bundle.completion OUTPUT
"""

import argparse
import shlex
import sys
from typing import Dict, List, Sequence

from corvane_bundle.cli import parser
from corvane_bundle.errors import PROG
from corvane_bundle.manpage import generate


def _value_kind(action: argparse.Action) -> str:
    """How the value of an option is completed: "dir", "file" or "none"."""
    metavar = str(action.metavar or "")
    if metavar == "DIR":
        return "dir"
    if any(word in metavar for word in ("FILE", "DIR", "PATH", "IMAGE")):
        return "file"
    return "none"


def completion_script() -> str:
    options: List[str] = []
    cases: Dict[str, List[str]] = {"dir": [], "file": [], "none": []}
    choices: List[str] = []
    for action in parser()._actions:
        long = [o for o in action.option_strings if o.startswith("--")]
        options += long
        if action.nargs == 0 or not long:
            continue
        if action.choices is not None:
            words = " ".join(str(c) for c in action.choices)
            choices.append(f"        {'|'.join(long)}) COMPREPLY=($(compgen -W {shlex.quote(words)}"
                           ' -- "$cur")); return ;;')
        else:
            cases[_value_kind(action)] += long
    function = "_" + PROG.replace("-", "_")
    return "\n".join([
        f"# bash completion for {PROG}, written from its options",
        f"{function}() {{",
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}",
        "    # '=' breaks words, so --output=d arrives as --output, =, d",
        '    [[ $prev == = && $COMP_CWORD -ge 2 ]] && prev=${COMP_WORDS[COMP_CWORD-2]}',
        '    [[ $cur == = ]] && cur=',
        "    case $prev in",
        *choices,
        *[f"        {'|'.join(names)}) {reply}; return ;;" for names, reply in (
            (cases["dir"], 'COMPREPLY=($(compgen -d -- "$cur"))'),
            (cases["file"], 'COMPREPLY=($(compgen -f -- "$cur"))'),
            (cases["none"], "COMPREPLY=()")) if names],
        "    esac",
        "    case $cur in",
        f"        -*) COMPREPLY=($(compgen -W {shlex.quote(' '.join(options))} -- \"$cur\")) ;;",
        '        @*) COMPREPLY=($(compgen -P @ -f -- "${cur#@}")) ;;',
        "        *) COMPREPLY=() ;;",
        "    esac",
        "}",
        f"complete -o filenames -F {function} {PROG}",
        ""])


def main(argv: Sequence[str]) -> int:
    return generate("corvane_bundle.completion", argv, completion_script)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
