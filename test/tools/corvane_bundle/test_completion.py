"""Bash completion: what the script offers for the word under the cursor, run in bash itself."""

import shutil
import subprocess
from pathlib import Path
from typing import List

import pytest

from corvane_bundle.completion import main


@pytest.mark.skipif(shutil.which("bash") is None, reason="bash is not installed")
@pytest.mark.parametrize("words, offered", [
    (["--arch"], ["--archive"]),
    (["--mod"], ["--module-path", "--modules"]),
    (["--archive", ""], ["dmg", "tar.gz", "zip"]),
    (["--archive", "=", "z"], ["zip"]),
    (["--archive", "="], ["dmg", "tar.gz", "zip"]),
    (["--output", "d"], ["dist"]),
    (["--jar", "d"], ["data.jar", "dist"]),
    (["--jar", "=", "d"], ["data.jar", "dist"]),
    (["@d"], ["@data.jar", "@dist"]),
    (["--name", "d"], []),
    (["--force", "d"], []),
])
def test_offers(tmp_path: Path, words: List[str], offered: List[str]) -> None:
    (tmp_path / "dist").mkdir()
    (tmp_path / "data.jar").write_text("")
    script = tmp_path / "completion"
    assert main([str(script)]) == 0
    quoted = " ".join(f"'{w}'" for w in ["corvane-bundle", *words])
    done = subprocess.run(
        ["bash", "--norc", "--noprofile", "-c",
         f'source "$0"; COMP_WORDS=({quoted}); COMP_CWORD={len(words)}; _corvane_bundle; '
         'printf "%s\\n" "${COMPREPLY[@]}"', str(script)],
        cwd=tmp_path, capture_output=True, text=True, check=True)
    assert (sorted(done.stdout.split()), done.stderr) == (offered, "")

