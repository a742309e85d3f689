"""The command line: gluing of option values, and the one line each refusal prints."""

from typing import List

import pytest

from conftest import BundleInputs
from corvane_bundle import cli
from corvane_bundle.cli import glue_values, main, parse_args
from corvane_bundle.errors import BundleError


@pytest.mark.parametrize("argv, glued", [
    (["--java-option", "-Xmx1g"], ["--java-option=-Xmx1g"]),
    (["--argument", "--verbose", "--argument", "-x"], ["--argument=--verbose", "--argument=-x"]),
    (["--app-cds-argument", "--", "--name", "A"], ["--app-cds-argument=--", "--name", "A"]),
    # A value that is itself a glued option is taken as the value, once.
    (["--java-option", "--java-option", "-Xss1m"], ["--java-option=--java-option", "-Xss1m"]),
    (["--java-option=-Xmx1g", "--name", "A"], ["--java-option=-Xmx1g", "--name", "A"]),
    (["--name", "A", "--java-option"], ["--name", "A", "--java-option"]),
    (["--", "--java-option", "-Xmx1g"], ["--", "--java-option", "-Xmx1g"]),
    ([], []),
])
def test_glue_values(argv: List[str], glued: List[str]) -> None:
    assert glue_values(argv) == glued


def test_glue_values_with_other_options() -> None:
    assert glue_values(["--java-option", "-Xcheck:jni", "--argument", "-v", "-k", "X"],
                       ("--java-option",)) == ["--java-option=-Xcheck:jni", "--argument", "-v",
                                               "-k", "X"]


def test_values_that_look_like_options_are_kept(bundle_inputs: BundleInputs) -> None:
    args = parse_args(bundle_inputs.argv("--main-class", "demo.Main",
                                         "--java-option", "-Xmx1g", "--java-option", "-Da=b c",
                                         "--argument", "--verbose", "--argument", "-"))
    assert args.java_option == ["-Xmx1g", "-Da=b c"]
    assert args.argument == ["--verbose", "-"]


def test_class_path_order_is_command_line_order(bundle_inputs: BundleInputs) -> None:
    args = parse_args(bundle_inputs.argv("--main-class", "demo.Main", "--classes", "c1",
                                         "--jar", "a.jar", "--classes", "c2"))
    assert args.classpath == [("dir", "c1"), ("jar", "a.jar"), ("dir", "c2")]


@pytest.mark.parametrize("argv, message", [
    ([], "the following arguments are required: --name, --output"),
    (["--name", "A", "--output", "o"],
     "one of the arguments --main-class --main-jar --main-module is required"),
    (["--name", "A", "--output", "o", "--main-class", "a.B", "--main-jar", "b.jar"],
     "argument --main-jar: not allowed with argument --main-class"),
    (["--name", "A", "--output", "o", "--main-class", "a.B", "--frobnicate"],
     "unrecognized arguments: --frobnicate"),
    (["--name", "A", "--output", "o", "--main-class", "a.B", "--app-cds-timeout", "soon"],
     "argument --app-cds-timeout: invalid float value: 'soon'"),
])
def test_usage_errors_are_one_line_with_status_2(argv: List[str], message: str,
                                                 capsys: pytest.CaptureFixture[str]) -> None:
    assert main(argv) == 2
    assert capsys.readouterr() == ("", f"corvane-bundle: error: {message} (see --help)\n")


def test_refused_input_is_one_line_with_status_2(bundle_inputs: BundleInputs,
                                                 capsys: pytest.CaptureFixture[str]) -> None:
    assert main(bundle_inputs.argv("--main-class", "demo.Main")) == 2
    assert capsys.readouterr() == (
        "", "corvane-bundle: error: --main-class needs the application's classes: give --jar, "
            "--classes or --module-path\n")
    assert not bundle_inputs.output.exists()


def test_lines_that_explain_a_failure_come_before_its_one_line(
        bundle_inputs: BundleInputs, monkeypatch: pytest.MonkeyPatch,
        capsys: pytest.CaptureFixture[str]) -> None:
    def build(_: object) -> str:
        raise BundleError("the step failed", ["its output ends with:", "| a\x1b[1mb", "| c"])
    monkeypatch.setattr(cli, "build", build)
    assert main(bundle_inputs.argv("--main-class", "demo.Main")) == 2
    assert capsys.readouterr() == ("", "corvane-bundle: its output ends with:\n"
                                       "corvane-bundle: | a\\x1b[1mb\n"
                                       "corvane-bundle: | c\n"
                                       "corvane-bundle: error: the step failed\n")
