"""The command line: gluing of option values, the one line each refusal prints, and the cache
commands, which need no bundle options."""

import os
import pty
import re
import signal
import subprocess
import sys
from pathlib import Path
from typing import Dict, List, Tuple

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
     "unknown option --frobnicate"),
    (["--name", "A", "--output", "o", "--main-class", "a.B", "stray"],
     "unrecognized arguments: stray"),
    (["--name", "A", "--output", "o", "--main-class", "a.B", "--app-cds-timeout", "soon"],
     "argument --app-cds-timeout: invalid float value: 'soon'"),
])
def test_usage_errors_are_one_line_with_status_2(argv: List[str], message: str,
                                                 capsys: pytest.CaptureFixture[str]) -> None:
    assert main(argv) == 2
    assert capsys.readouterr() == ("", f"corvane-bundle: error: {message} (see --help)\n")


@pytest.mark.parametrize("argv, message", [
    # Named before the options it leaves missing.
    (["--name", "A", "--main-class", "a.B", "--ouput", "o"],
     "unknown option --ouput; did you mean --output?"),
    (["--name", "A", "--main-class", "a.B", "--ouput=o"],
     "unknown option --ouput; did you mean --output?"),
    # No abbreviation is taken, of an option or of one whose value is glued to it.
    (["--name", "A", "--output", "o", "--main-clas", "a.B"],
     "unknown option --main-clas; did you mean --main-class?"),
    (["--name", "A", "--output", "o", "--main-class", "a.B", "--java-opt", "-Xmx1g"],
     "unknown option --java-opt; did you mean --java-option?"),
    (["--name", "A", "--output", "o", "--main-class", "a.B", "--conf", "b.toml"],
     "unknown option --conf; did you mean --config?"),
    # What follows "--" is not an option of the command's.
    (["--name", "A", "--output", "o", "--main-class", "a.B", "--", "--ouput"],
     "unrecognized arguments: -- --ouput (see --help)"),
])
def test_unknown_options_name_the_nearest(argv: List[str], message: str,
                                          capsys: pytest.CaptureFixture[str]) -> None:
    assert main(argv) == 2
    assert capsys.readouterr() == ("", f"corvane-bundle: error: {message}\n")


@pytest.mark.parametrize("source, message", [
    (["@args"], "unknown option --main-clas; did you mean --main-class?"),
    (["--config", "b.toml"], "b.toml: unknown key 'main-clas'; did you mean 'main-class'?"),
])
def test_unknown_options_from_files_name_the_nearest(bundle_inputs: BundleInputs,
                                                     source: List[str], message: str,
                                                     capsys: pytest.CaptureFixture[str]) -> None:
    (bundle_inputs.root / "args").write_text("--main-clas\ndemo.Main\n")
    (bundle_inputs.root / "b.toml").write_text('main-clas = "demo.Main"\n')
    assert main(bundle_inputs.argv(*source)) == 2
    assert capsys.readouterr() == ("", f"corvane-bundle: error: {message}\n")
    assert not bundle_inputs.output.exists()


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
        assert main([command]) == 0
        assert capsys.readouterr() == (out, "")
    private_cache.chmod(0o777)
    assert main(["--cache-clean"]) == 2
    assert capsys.readouterr() == (
        "", f"corvane-bundle: error: the cache {base} is not emptied, as another user could "
            f"change what it names ({private_cache} is writable by its group and others)\n")


TOOLS = Path(__file__).resolve().parents[3] / "tools"
# A warning and then a bundle: both standard streams have something to say.
WARNED = ["--jar", "app.jar", "--main-class", "demo.Main", "--java-option", "-Dhome=$HOME"]
WARNING = ("corvane-bundle: warning: --java-option '-Dhome=$HOME': $HOME is not expanded: the "
           "launcher expands only $APPDIR, $BINDIR and $ROOTDIR, and passes everything else to "
           "the JVM as written\n")


def command(*argv: str) -> List[str]:
    """The command as a user starts it, in a process of its own."""
    return [sys.executable, "-m", "corvane_bundle", *argv]


def environment() -> Dict[str, str]:
    # Standard output buffered, as a user has it: what is still buffered at the interpreter's
    # exit is what Python would complain of.
    return {**{k: v for k, v in os.environ.items() if k != "PYTHONUNBUFFERED"},
            "PYTHONPATH": str(TOOLS)}


@pytest.mark.parametrize("redirect, extra, status, out, err", [
    # Whoever closes a stream wants nothing on it; the bundle is made all the same.
    (">&-", WARNED, 0, "", WARNING + "{note}"),
    ("2>&-", WARNED, 0, "{target}\n", ""),
    ("2>/dev/full", WARNED, 0, "{target}\n", ""),
    ("<&- >&- 2>&-", WARNED, 0, "", ""),
    # The caller wanted the path and lost it: a status of its own, the bundle kept.
    (">/dev/full", WARNED, 3, "", WARNING + "{note}corvane-bundle: error: cannot write the "
     "bundle's path to standard output (No space left on device); the bundle was made: "
     "{target}\n"),
    ("2>&- >/dev/full", WARNED, 3, "", ""),
    # A failure stays a failure, said or not.
    ("2>&-", ["--main-class", "demo.Main"], 2, "", ""),
    (">/dev/full", ["--help"], 2, "", "corvane-bundle: error: cannot write to standard output: "
     "No space left on device\n"),
])
def test_closed_or_full_standard_streams(bundle_inputs: BundleInputs, redirect: str,
                                         extra: List[str], status: int, out: str,
                                         err: str) -> None:
    # sh applies the redirections to the command it execs, as a user's shell does.
    done = subprocess.run(["sh", "-c", f'exec "$@" {redirect}', "sh",
                           *command(*bundle_inputs.argv(*extra))],
                          capture_output=True, text=True, env=environment())
    target = bundle_inputs.output / "App.app"
    assert (done.returncode, done.stdout, done.stderr) == (
        status, out.format(target=target), err.format(target=target, note=bundle_inputs.note))
    assert target.is_dir() == (status != 2)


@pytest.mark.parametrize("gone, extra, seen", [
    ("stdout", WARNED, WARNING + "{note}"),
    ("stdout", ["--help"], ""),
    ("stdout", ["--version"], ""),
    ("stderr", WARNED, "{target}\n"),
    ("stderr", ["--main-class", "demo.Main", "--frobnicate"], ""),
])
def test_a_reader_that_has_gone_is_no_failure(bundle_inputs: BundleInputs, gone: str,
                                              extra: List[str], seen: str) -> None:
    """As with `| head -c0`: the pipe's reader closes it before the command writes."""
    process = subprocess.Popen(command(*bundle_inputs.argv(*extra)), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=environment())
    closed, other = ((process.stdout, process.stderr) if gone == "stdout"
                     else (process.stderr, process.stdout))
    assert closed is not None and other is not None
    closed.close()
    # What Python itself says of a failed write at its exit would be on the open stream.
    text = other.read()
    refused = "--frobnicate" in extra
    assert (process.wait(), text) == (2 if refused else 0,
                                      seen.format(target=bundle_inputs.output / "App.app",
                                                  note=bundle_inputs.note))


def screen(written: str) -> List[str]:
    """The lines a terminal shows after it received written: a carriage return and an erase
    start a line afresh. Durations read N, as they differ from run to run."""
    lines = [""]
    for part in re.split(r"(\r\x1b\[K|\r?\n)", written):
        if part == "\r\x1b[K":
            lines[-1] = ""
        elif part in ("\n", "\r\n"):
            lines.append("")
        else:
            lines[-1] += part
    return [re.sub(r"\d+\.\d s$", "N s", line) for line in lines if line]


def on_terminal(argv: List[str]) -> Tuple[int, str, str]:
    """Runs the command with standard error on a pseudo-terminal; returns its status, what it
    wrote on standard output and on the terminal."""
    primary, secondary = pty.openpty()
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=secondary, text=True,
                               env={**environment(), "TERM": "xterm"})
    os.close(secondary)
    written = b""
    while True:
        try:
            chunk = os.read(primary, 4096)
        except OSError:  # EIO: the command and its children have closed the terminal
            break
        if not chunk:
            break
        written += chunk
    os.close(primary)
    assert process.stdout is not None
    return process.wait(), process.stdout.read(), written.decode()


@pytest.mark.parametrize("terminal, flags, shown", [
    (True, [], [WARNING.rstrip("\n"), "corvane-bundle: copying the application... N s",
                "corvane-bundle: copying the runtime image {runtime}... N s", "{note}"]),
    (True, ["--quiet"], []),
    (True, ["--verbose", "--quiet"], ["corvane-bundle: error: argument --quiet: not allowed "
                                      "with argument --verbose (see --help)"]),
    # Elsewhere lines as they come, and the steps only with --verbose.
    (False, [], [WARNING.rstrip("\n"), "{note}"]),
    (False, ["--verbose"], [WARNING.rstrip("\n"), "corvane-bundle: copying the application",
                            "corvane-bundle: copying the runtime image {runtime}", "{note}"]),
    (False, ["--quiet"], []),
])
def test_progress_on_a_terminal_and_elsewhere(bundle_inputs: BundleInputs, terminal: bool,
                                              flags: List[str], shown: List[str]) -> None:
    argv = command(*bundle_inputs.argv(*WARNED, *flags))
    if terminal:
        status, out, err = on_terminal(argv)
        assert ("\r\x1b[K" in err) == (not flags)  # the steps are drawn live
    else:
        done = subprocess.run(argv, capture_output=True, text=True, env=environment())
        status, out, err = done.returncode, done.stdout, done.stderr
        assert "\r" not in err
    refused = "--verbose" in flags and "--quiet" in flags
    assert (status, out) == ((2, "") if refused else (0, f"{bundle_inputs.output}/App.app\n"))
    assert screen(err) == [line.format(runtime=bundle_inputs.runtime,
                                       note=bundle_inputs.note.rstrip("\n")) for line in shown]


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


def test_an_interrupt_while_the_modules_load_is_one_line(tmp_path: Path) -> None:
    # The command's script beside a package whose loading is interrupted, as by a Ctrl-C
    # while Python starts; the command's own handling is not in place yet.
    (tmp_path / "corvane-bundle").write_bytes((TOOLS / "corvane-bundle").read_bytes())
    package = tmp_path / "corvane_bundle"
    package.mkdir()
    (package / "__init__.py").write_text("")
    (package / "cli.py").write_text("import os, signal, time\n"
                                    "os.kill(os.getpid(), signal.SIGINT)\n"
                                    "time.sleep(60)\n")
    # Python leaves Ctrl-C ignored when it starts so, as a shell's background job does; the
    # suite itself may have been started that way.
    done = subprocess.run([sys.executable, str(tmp_path / "corvane-bundle"), "--version"],
                          capture_output=True, text=True, timeout=60,
                          preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    assert (done.returncode, done.stdout, done.stderr) == (
        130, "", "corvane-bundle: interrupted; nothing was changed\n")


@pytest.mark.parametrize("disposition, status, err", [
    (signal.SIG_DFL, 129, "corvane-bundle: interrupted; nothing was changed\n"),
    # Started under nohup: the hangup of the terminal must not stop the assembly.
    (signal.SIG_IGN, 0, ""),
], ids=["default", "ignored"])
def test_a_hangup_interrupts_unless_it_was_ignored_at_the_start(
        bundle_inputs: BundleInputs, monkeypatch: pytest.MonkeyPatch,
        capsys: pytest.CaptureFixture[str], disposition: signal.Handlers, status: int,
        err: str) -> None:
    def build(_: object) -> str:
        os.kill(os.getpid(), signal.SIGHUP)
        return "/made/App.app"
    monkeypatch.setattr(cli, "build", build)
    before = signal.signal(signal.SIGHUP, disposition)
    try:
        assert main(bundle_inputs.argv("--main-class", "demo.Main")) == status
    finally:
        signal.signal(signal.SIGHUP, before)
    assert capsys.readouterr() == ("/made/App.app\n" if status == 0 else "", err)
