"""The Maven plugin passes its parameters to the command as options: every option it passes
must exist in the command with the same kind (a flag, one value, or repeatable), and every
option of the command must be reachable from the plugin, so that the two never disagree."""

import re
from pathlib import Path
from typing import Dict

from corvane_bundle.cli import option_kinds, parser

MOJO = (Path(__file__).resolve().parents[3] / "maven" / "src" / "main" / "java" / "dev"
        / "corvane" / "maven" / "BundleMojo.java")

def plugin_options() -> Dict[str, str]:
    """option -> kind, as BundleMojo.options() passes them (--jar and --module-path also come
    from the project's own jars, one value at a time)."""
    found: Dict[str, str] = {}
    for method, option in re.findall(r'\bo\.(value|values|flag|toggle)\("(--[a-z-]+)"',
                                     MOJO.read_text()):
        if found.get(option) != "values":
            found[option] = method
    return found


def test_plugin_and_command_agree() -> None:
    command = {"--" + o: kind for o, kind in option_kinds(parser()).items()}
    assert plugin_options() == {"--config": "value", **command}
