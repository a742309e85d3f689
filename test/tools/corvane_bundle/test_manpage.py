"""The manual page: every option of --help in it, valid roff that renders without warnings, no
path of the machine it was made on, and the same bytes every time."""

import gzip
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from corvane_bundle.cli import parser
from corvane_bundle.defaults import PARTS
from corvane_bundle.manpage import escape, main, manual_page


@pytest.mark.parametrize("text, roff", [
    ("--name", "\\-\\-name"),
    ("C:\\temp", "C:\\etemp"),
    (".starts like a request", "\\&.starts like a request"),
    ("a\n'quoted line", "a\n\\&'quoted line"),
    ("a.b 'c'", "a.b 'c'"),
])
def test_escape(text: str, roff: str) -> None:
    assert escape(text) == roff


def test_every_option_is_described() -> None:
    page = manual_page()
    for action in parser()._actions:
        for option in action.option_strings:
            assert f"\n\\fB{escape(option)}\\fR" in page or f", \\fB{escape(option)}\\fR" in page
    assert PARTS.launcher not in page and PARTS.libzarn not in page
    assert "<prefix>/lib/corvane/launcher/applauncher" in page


@pytest.mark.skipif(shutil.which("groff") is None, reason="groff is not installed")
def test_renders_without_warnings(tmp_path: Path) -> None:
    page = tmp_path / "corvane-bundle.1"
    assert main([str(page)]) == 0
    done = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-rLL=200n", "-P-cbou", str(page)],
                          capture_output=True, text=True, check=True)
    assert done.stderr == ""
    # Justified lines may hold more than one blank between words.
    text = " ".join(done.stdout.replace("\u2010", "-").split())
    for expected in ("corvane-bundle - assemble a macOS application bundle",
                     "--archive KIND", "@FILE reads arguments from FILE",
                     # Each status with its meaning, the lines of --help joined.
                     "EXIT STATUS 0 the bundle was created; its path is the one line on standard "
                     "output (not printed when",
                     "3 the bundle was created, but its path could not be written",
                     "128+N interrupted by signal N,",
                     "EXAMPLES corvane-bundle --name Hello --jar hello.jar --main-class demo.Hello"):
        assert expected in text


@pytest.mark.skipif(shutil.which("groff") is None, reason="groff is not installed")
@pytest.mark.parametrize("device", ["utf8", "ps"])
def test_renders_without_warnings_at_the_usual_width(tmp_path: Path, device: str) -> None:
    # A terminal's 80 columns, where man shows it: a long word without a place to break it
    # cannot be adjusted there.
    page = tmp_path / "corvane-bundle.1"
    assert main([str(page)]) == 0
    done = subprocess.run(["groff", "-man", f"-T{device}", "-ww", "-z", str(page)],
                          capture_output=True, text=True, check=True)
    assert done.stderr == ""


@pytest.mark.skipif(shutil.which("groff") is None, reason="groff is not installed")
def test_environment_section(tmp_path: Path) -> None:
    page = tmp_path / "corvane-bundle.1"
    assert main([str(page)]) == 0
    done = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-rLL=200n", "-P-cbou", str(page)],
                          capture_output=True, text=True, check=True)
    text = " ".join(done.stdout.replace("\u2010", "-").split())
    section = text[text.index(" ENVIRONMENT "):text.index(" FILES ")]
    names = re.findall(r"(?<= )([A-Z]+(?:_[A-Z]+)+)(?= )", section)
    assert names == ["JAVA_HOME", "XDG_CACHE_HOME", "CORVANE_BUNDLE_CACHE_SIZE",
                     "SOURCE_DATE_EPOCH", "CORVANE_DEBUG", "CORVANE_SIGN_PASSWORD",
                     "CORVANE_NOTARY_URL", "CORVANE_NOTARY_UPLOAD_URL", "CORVANE_TICKET_URL"]
    assert "JAVA_HOME the JDK that links the runtime when --jdk is not given" in section


def test_compressed_page_is_reproducible(tmp_path: Path) -> None:
    first, second = tmp_path / "a.1.gz", tmp_path / "b.1.gz"
    assert main([str(first)]) == 0
    assert main([str(second)]) == 0
    data = first.read_bytes()
    assert data == second.read_bytes()
    assert data[3:8] == b"\0\0\0\0\0"  # no flags (so no name), no time
    assert gzip.decompress(data).decode() == manual_page()
    assert oct(first.stat().st_mode & 0o777) == "0o644"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.1.gz", "b.1.gz"]


def test_unwritable_output_is_one_line(tmp_path: Path,
                                       capsys: pytest.CaptureFixture[str]) -> None:
    assert main([str(tmp_path / "missing" / "x.1")]) == 2
    assert capsys.readouterr().err == (
        f"corvane_bundle.manpage: error: No such file or directory ({tmp_path}/missing/x.1)\n")
