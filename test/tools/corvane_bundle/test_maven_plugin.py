"""The Maven plugin passes its parameters to the command as options: every option it passes
must exist in the command with the same kind (a flag, one value, or repeatable), and every
option of the command must be reachable from the plugin, so that the two never disagree."""

import argparse
import re
from pathlib import Path
from typing import Dict

from corvane_bundle.cli import ClassPathEntry, parser

MOJO = (Path(__file__).resolve().parents[3] / "maven" / "src" / "main" / "java" / "dev"
        / "corvane" / "maven" / "BundleMojo.java")
# Options that only inform or steer the command line itself.
NOT_FOR_THE_PLUGIN = {"-h", "--help", "--version"}


def kind(action: argparse.Action) -> str:
    if action.nargs == 0:
        return "flag"
    if isinstance(action, (argparse._AppendAction, ClassPathEntry)):
        return "values"
    return "value"


def plugin_options() -> Dict[str, str]:
    """option -> kind, as BundleMojo.options() passes them (--jar and --module-path also come
    from the project's own jars, one value at a time)."""
    found: Dict[str, str] = {}
    for method, option in re.findall(r'\bo\.(value|values|flag)\("(--[a-z-]+)"',
                                     MOJO.read_text()):
        if found.get(option) != "values":
            found[option] = method
    return found


def test_plugin_and_command_agree() -> None:
    command = {o: kind(a) for a in parser()._actions for o in a.option_strings
               if o not in NOT_FOR_THE_PLUGIN}
    plugin = plugin_options()
    assert plugin == command
