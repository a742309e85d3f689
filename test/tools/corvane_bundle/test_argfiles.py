"""Arguments from files: the line rules, the options whose values are never files, and the one
line each unreadable file is refused with."""

from pathlib import Path
from typing import List

import pytest

from conftest import BundleInputs
from corvane_bundle import argfiles
from corvane_bundle.argfiles import expand_argument_files
from corvane_bundle.cli import main, parse_args


@pytest.mark.parametrize("content, arguments", [
    (b"--name\nApp\n", ["--name", "App"]),
    (b"--name\nApp", ["--name", "App"]),  # no line end after the last line
    (b"--name\r\nApp\r\n", ["--name", "App"]),
    # Blanks are part of the argument, wherever they are; quotes are not special.
    (b"--java-option\n-Dgreeting=hello world \n' quoted '\n", [
        "--java-option", "-Dgreeting=hello world ", "' quoted '"]),
    (b"# a comment\n\n--force\n\r\n  # not a comment\n", ["--force", "  # not a comment"]),
    # Files do not nest: a line starting with '@' is an argument.
    (b"@other\n", ["@other"]),
    (b"", []),
    (b"--name\nA\xff\n", ["--name", "A\udcff"]),
])
def test_lines(tmp_path: Path, content: bytes, arguments: List[str]) -> None:
    (tmp_path / "args").write_bytes(content)
    assert expand_argument_files([f"@{tmp_path}/args"]) == arguments


def test_files_are_expanded_in_place(tmp_path: Path) -> None:
    (tmp_path / "a").write_text("2\n3\n")
    (tmp_path / "b").write_text("5\n")
    assert expand_argument_files(["1", f"@{tmp_path}/a", "4", f"@{tmp_path}/b", "@", "--",
                                  f"@{tmp_path}/a"]) == [
        "1", "2", "3", "4", "5", "@", "--", f"@{tmp_path}/a"]


def test_command_line_from_a_file(bundle_inputs: BundleInputs) -> None:
    # An option's value on the next line, and values that look like options or files.
    (bundle_inputs.root / "bundle.args").write_text(
        "--main-class\ndemo.Main\n--jar\napp.jar\n--java-option\n-Xmx1g\n"
        "--argument\n@home\n--argument=\n")
    args = parse_args(bundle_inputs.argv("@bundle.args", "--argument", "@not-a-file",
                                         "--argument=@neither"))
    assert (args.main_class, args.classpath, args.java_option, args.argument) == (
        "demo.Main", [("jar", "app.jar")], ["-Xmx1g"], ["@home", "", "@not-a-file", "@neither"])


@pytest.mark.parametrize("name, content, message", [
    ("missing", None, "cannot read argument file missing: No such file or directory"),
    ("directory", "dir", "cannot read argument file directory: Is a directory"),
    ("binary", b"--name\0", "argument file binary contains a NUL character: it is not text"),
    ("huge", b"x" * (argfiles.MAX_SIZE + 1), "argument file huge is larger than 1024 KiB"),
])
def test_unreadable_files_are_refused(bundle_inputs: BundleInputs, name: str, content: object,
                                      message: str, capsys: pytest.CaptureFixture[str]) -> None:
    path = bundle_inputs.root / name
    if content == "dir":
        path.mkdir()
    elif isinstance(content, bytes):
        path.write_bytes(content)
    assert main(bundle_inputs.argv("--main-class", "demo.Main", "--jar", "app.jar",
                                   f"@{name}")) == 2
    assert capsys.readouterr() == ("", f"corvane-bundle: error: {message}\n")
    assert not bundle_inputs.output.exists()
