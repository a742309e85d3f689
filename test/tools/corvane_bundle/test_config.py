"""Choices from a TOML file: what each kind of value stands for, how the command line adds to
and replaces them, and the one line each bad file is refused with."""

from pathlib import Path
from typing import List

import pytest

from conftest import BundleInputs
from corvane_bundle.cli import main, parse_args
from corvane_bundle.config import expand_config

KINDS = {"name": "value", "app-cds-timeout": "value", "java-option": "values",
         "force": "flag", "app-cds": "flag", "lock-options": "toggle"}


@pytest.mark.parametrize("toml, options", [
    ('name = "Hello World"', ["--name=Hello World"]),
    ("app-cds-timeout = 30", ["--app-cds-timeout=30"]),
    ("app-cds-timeout = 2.5", ["--app-cds-timeout=2.5"]),
    ('java-option = ["-Xmx1g", "-Dx=a b"]', ["--java-option=-Xmx1g", "--java-option=-Dx=a b"]),
    ('java-option = "-Xss1m"', ["--java-option=-Xss1m"]),
    ("java-option = []", []),
    ("force = true\napp-cds = false", ["--force"]),
    # An option that may be on by default is turned off by false, not left at its default.
    ("lock-options = true", ["--lock-options"]),
    ("lock-options = false", ["--no-lock-options"]),
    ("", []),
])
def test_values(tmp_path: Path, toml: str, options: List[str]) -> None:
    (tmp_path / "b.toml").write_text(toml)
    assert expand_config(["--config", str(tmp_path / "b.toml")], KINDS) == options
    assert expand_config([f"--config={tmp_path}/b.toml", "--", "--config", "x"], KINDS) == \
        options + ["--", "--config", "x"]


def test_command_line_adds_to_and_replaces_the_file(bundle_inputs: BundleInputs) -> None:
    (bundle_inputs.root / "bundle.toml").write_text(
        'name = "FromFile"\nmain-class = "demo.Main"\njar = ["app.jar"]\n'
        'java-option = ["-Xmx1g"]\nverbose = true\n')
    # The inputs' own --name comes before --config and is replaced by the file's.
    args = parse_args(bundle_inputs.argv("--config", "bundle.toml", "--java-option", "-Xss1m",
                                         "--classes", "classes"))
    assert (args.name, args.main_class, args.classpath, args.java_option, args.verbose) == (
        "FromFile", "demo.Main", [("jar", "app.jar"), ("dir", "classes")],
        ["-Xmx1g", "-Xss1m"], True)
    # An argument file may name the configuration.
    (bundle_inputs.root / "args").write_text("--config\nbundle.toml\n--name\nLater\n")
    assert parse_args(bundle_inputs.argv("@args")).name == "Later"


UNKNOWN = "unknown key {!r} (keys are the long option names without '--', see --help)"


@pytest.mark.parametrize("toml, message", [
    ('colour = "red"', "b.toml: " + UNKNOWN.format("colour")),
    ('config = "other.toml"', "b.toml: " + UNKNOWN.format("config")),
    ('name = ["A", "B"]', "b.toml: name takes one value, not an array"),
    ('force = "yes"', "b.toml: force must be true or false"),
    ("name = true", "b.toml: name must be a string or a number, not bool"),
    ("java-option = [{a = 1}]", "b.toml: java-option must be a string or a number, not dict"),
    ("[name]\nx = 1", "b.toml: name must be a string or a number, not dict"),
    ("name = ", "b.toml is not valid TOML: Invalid value (at end of document)"),
    pytest.param("name = " + "[" * 100_000 + "]" * 100_000,
                 "b.toml nests arrays or tables too deeply to be read", id="nested-deeply"),
])
def test_bad_files_are_refused(bundle_inputs: BundleInputs, toml: str, message: str,
                               capsys: pytest.CaptureFixture[str]) -> None:
    (bundle_inputs.root / "b.toml").write_text(toml)
    assert main(bundle_inputs.argv("--main-class", "demo.Main", "--config", "b.toml")) == 2
    assert capsys.readouterr() == ("", f"corvane-bundle: error: {message}\n")
    assert not bundle_inputs.output.exists()


@pytest.mark.parametrize("argv, message", [
    (["--config", "missing.toml"], "cannot read the configuration missing.toml: No such file or "
                                   "directory"),
    (["--config"], "argument --config: expected one argument (see --help)"),
    (["--config", "/dev/zero"], "the configuration /dev/zero is larger than 1024 KiB"),
])
def test_missing_files_are_refused(bundle_inputs: BundleInputs, argv: List[str], message: str,
                                   capsys: pytest.CaptureFixture[str]) -> None:
    assert main(bundle_inputs.argv("--main-class", "demo.Main", *argv)) == 2
    assert capsys.readouterr() == ("", f"corvane-bundle: error: {message}\n")
