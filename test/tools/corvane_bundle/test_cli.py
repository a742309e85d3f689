"""The command line: gluing of option values, the one line each refusal prints, and the cache
commands, which need no bundle options."""

from pathlib import Path
from typing import List

import pytest

from conftest import BundleInputs
from corvane_bundle.cli import glue_values, main, parse_args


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


def test_cache_commands_need_no_bundle_options(private_cache: Path,
                                              capsys: pytest.CaptureFixture[str]) -> None:
    base = private_cache / "corvane-bundle"
    for command, out in (
            ("--cache-info", f"cache: {base}\ntrusted: yes\nruntimes: 0, together at most "
                             "2.0 GiB ($CORVANE_BUNDLE_CACHE_SIZE), the least recently used "
                             "removed first\ntotal: 0 B\n"),
            ("--cache-clean", f"the cache {base} is empty; nothing freed\n")):
        with pytest.raises(SystemExit) as done:
            main([command])
        assert done.value.code == 0
        assert capsys.readouterr() == (out, "")
    private_cache.chmod(0o777)
    assert main(["--cache-clean"]) == 2
    assert capsys.readouterr() == (
        "", f"corvane-bundle: error: the cache {base} is not emptied, as another user could "
            f"change what it names ({private_cache} is writable by its group and others)\n")
