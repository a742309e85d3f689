"""The training run, with a shell script in the launcher's place: it ends with the
application's own process, runs where it is asked to with a HOME of its own, takes away what
the application wrote into the bundle, and fails the assembly when it fails."""

import os
from pathlib import Path
from typing import List, Optional, Tuple

import pytest

from conftest import BundleInputs, alive
from corvane_bundle.cli import main
from corvane_bundle.errors import BundleError, Progress
from corvane_bundle import training
from corvane_bundle.training import Snapshot, differences, train

# Stands in for the launcher and the JVM: writes the archive at once, then does what each
# training argument names.
APPLICATION = """#!/bin/sh
app="${0%/MacOS/*}/app"
# Asked to stop, it still writes what it loaded, as the JVM does.
trap 'echo stopped > "$app/app-cds.jsa"; exit 143' TERM
echo archive > "$app/app-cds.jsa"
for arg in "$@"; do
  case "$arg" in
    write) mkdir -p "$app/logs"; echo started > "$app/logs/builder.log"
           echo changed > "$app/notes.txt"; rm "$app/old.txt"; chmod 600 "$app/app.jar" ;;
    fork) sleep 60 & echo $! > "$WORK/child.pid" ;;
    rewrite) touch -r "$app/notes.txt" "$WORK/stamp"; echo SHIPPED > "$app/notes.txt"
             touch -r "$WORK/stamp" "$app/notes.txt" ;;
    fail=*) i=1; while [ $i -le 25 ]; do printf 'line\\t%d\\n' $i; i=$((i+1)); done
            exit "${arg#fail=}" ;;
    kill) kill -KILL $$ ;;
    hang) exec 2>/dev/null; sleep 60 & wait $! ;;  # without the shell's note on the sleep
    deaf) trap '' TERM; exec 2>/dev/null; sleep 60 & wait $!; sleep 60 ;;
    env) echo "HOME=$HOME XDG_CONFIG_HOME=${XDG_CONFIG_HOME-unset}" > "$WORK/env.txt"
         grep user.home "$app/App.cfg" >> "$WORK/env.txt" ;;
    runtime) echo 'JAVA_VERSION="17.0.10"' > "$app/../runtime/Contents/Home/release" ;;
    *) cat "$arg" || exit 1 ;;
  esac
done
"""
NO_DUMP = ("corvane-bundle: warning: the runtime has no bin/java or no default class-data "
           "archive to make anew; only the application's archive is written\n")


class Trained:
    """A bundle of the inputs with notes.txt and old.txt shipped beside the application,
    the script in the launcher's place, and a working directory holding input.txt."""

    def __init__(self, inputs: BundleInputs, monkeypatch: pytest.MonkeyPatch) -> None:
        self.inputs = inputs
        for name in ("notes.txt", "old.txt"):
            (inputs.root / name).write_text("shipped\n")
        assert main(inputs.argv("--jar", "app.jar", "--main-class", "demo.Main",
                                "--app-content", "notes.txt", "--app-content", "old.txt")) == 0
        self.bundle = inputs.output / "App.app"
        self.app = self.bundle / "Contents" / "app"
        launcher = self.bundle / "Contents" / "MacOS" / "App"
        launcher.write_text(APPLICATION)
        launcher.chmod(0o755)
        self.work = inputs.root / "work"
        self.work.mkdir()
        (self.work / "input.txt").write_text("input\n")
        monkeypatch.setenv("WORK", str(self.work))
        monkeypatch.setenv("XDG_CONFIG_HOME", str(inputs.root / "config"))
        self.scratch = inputs.root / "scratch"

    def train(self, *options: str) -> None:
        self.scratch.mkdir()
        plan = self.inputs.plan("--jar", str(self.inputs.jar), "--main-class", "demo.Main",
                                "--app-cds", *options)
        train(plan, str(self.bundle), str(self.scratch), Progress(False))

    def failure(self, *options: str) -> Tuple[str, List[str]]:
        with pytest.raises(BundleError) as failed:
            self.train(*options)
        return str(failed.value), list(failed.value.details)

    def listing(self) -> List[Tuple[str, int]]:
        return sorted((str(p.relative_to(self.bundle)), p.stat().st_mode)
                      for p in self.bundle.rglob("*"))


@pytest.fixture
def trained(bundle_inputs: BundleInputs, monkeypatch: pytest.MonkeyPatch,
            capsys: pytest.CaptureFixture[str]) -> Trained:
    t = Trained(bundle_inputs, monkeypatch)
    capsys.readouterr()
    return t


def test_run_ends_with_the_application_and_takes_away_what_it_wrote(
        trained: Trained, capsys: pytest.CaptureFixture[str]) -> None:
    before = trained.listing()
    # The child holds the output open for longer than the run may take: waiting for it
    # would end in the timeout.
    trained.train("--app-cds-argument", "write", "--app-cds-argument", "fork",
                  "--app-cds-timeout", "20")
    assert not alive(int((trained.work / "child.pid").read_text()))
    assert trained.listing() == sorted(before + [
        ("Contents/app/app-cds.jsa", (trained.app / "app-cds.jsa").stat().st_mode)])
    assert (trained.app / "notes.txt").read_text() == "shipped\n"
    assert (trained.app / "old.txt").read_text() == "shipped\n"
    assert capsys.readouterr().err == trained.inputs.app_cds_warning + NO_DUMP + (
        "corvane-bundle: warning: the training run wrote into the bundle, which an installed "
        "application cannot count on; removed what it made: Contents/app/logs/; put back "
        "what it changed: Contents/app/app.jar, Contents/app/notes.txt, Contents/app/old.txt\n")
    assert sorted(os.listdir(trained.scratch)) == ["before-training", "home", "training.log"]


def test_a_rewrite_at_the_same_size_and_time_is_put_back(
        trained: Trained, capsys: pytest.CaptureFixture[str]) -> None:
    trained.train("--app-cds-argument", "rewrite")
    assert (trained.app / "notes.txt").read_text() == "shipped\n"
    assert capsys.readouterr().err == trained.inputs.app_cds_warning + NO_DUMP + (
        "corvane-bundle: warning: the training run wrote into the bundle, which an installed "
        "application cannot count on; put back what it changed: Contents/app/notes.txt\n")


def test_changed_runtime_fails(trained: Trained) -> None:
    assert trained.failure("--app-cds-argument", "runtime") == (
        "the training run changed the bundle's runtime (Contents/runtime/Contents/Home/"
        "release), which is not put back", [])


TAIL = ["the training run's output ends with:"] + [f"| line    {i}" for i in range(6, 26)]


@pytest.mark.parametrize("arguments, message, details", [
    (["fail=3"], "the training run ended with exit status 3 (--app-cds-allow-failure accepts "
                 "a run that fails)", TAIL),
    (["kill"], "the training run was ended by SIGKILL (--app-cds-allow-failure accepts a run "
               "that fails)", []),
    (["hang", "--app-cds-timeout", "2"],
     "the training run did not end within 2 seconds and was stopped (the application must "
     "exit by itself; see --app-cds-argument, --app-cds-duration and --app-cds-timeout)", []),
    # With a duration, an end by itself before it counts as without one, and so does an
    # application that outlives the request to stop.
    (["fail=3", "--app-cds-duration", "5"], "the training run ended with exit status 3 "
     "(--app-cds-allow-failure accepts a run that fails)", TAIL),
    (["deaf", "--app-cds-duration", "1"], "the training run was asked to stop after 1 seconds "
     "and did not end within 1 seconds more, so it was killed (--app-cds-allow-failure "
     "accepts a run that fails)", []),
])
def test_failed_run_fails_with_the_end_of_its_output(
        trained: Trained, monkeypatch: pytest.MonkeyPatch, arguments: List[str], message: str,
        details: List[str]) -> None:
    monkeypatch.setattr(training, "STOP_GRACE", 1.0)
    options = ["--app-cds-argument", arguments[0], *arguments[1:]]
    assert trained.failure(*options) == (message, details)


@pytest.mark.parametrize("arguments, ending, archive", [
    (["fail=3"], "ended with exit status 3", "archive\n"),
    (["hang", "--app-cds-timeout", "2"], "did not end within 2 seconds and was stopped",
     "stopped\n"),
])
def test_failure_allowed_keeps_what_was_loaded(
        trained: Trained, capsys: pytest.CaptureFixture[str], arguments: List[str],
        ending: str, archive: str) -> None:
    trained.train("--app-cds-allow-failure", "--app-cds-argument", arguments[0], *arguments[1:])
    assert (trained.app / "app-cds.jsa").read_text() == archive
    assert capsys.readouterr().err == trained.inputs.app_cds_warning + (
        f"corvane-bundle: warning: the training run {ending}; what it loaded until then is "
        "kept, as --app-cds-allow-failure asks\n" + NO_DUMP)


def test_duration_ends_the_run_as_a_success(trained: Trained,
                                            capsys: pytest.CaptureFixture[str]) -> None:
    trained.train("--app-cds-argument", "hang", "--app-cds-duration", "1")
    assert (trained.app / "app-cds.jsa").read_text() == "stopped\n"
    assert capsys.readouterr().err == trained.inputs.app_cds_warning + NO_DUMP


@pytest.mark.parametrize("start_in_work, directory, failure", [
    (True, None, None),
    (False, "work", None),
    (False, None, ("the training run ended with exit status 1 (--app-cds-allow-failure "
                   "accepts a run that fails)",
                   ["the training run's output ends with:",
                    "| cat: input.txt: No such file or directory"])),
])
def test_relative_arguments_name_files_where_the_run_starts(
        trained: Trained, monkeypatch: pytest.MonkeyPatch, start_in_work: bool,
        directory: Optional[str], failure: Optional[Tuple[str, List[str]]]) -> None:
    options = ["--app-cds-argument", "input.txt"]
    if directory is not None:
        options += ["--app-cds-directory", str(trained.inputs.root / directory)]
    if start_in_work:
        monkeypatch.chdir(trained.work)
    if failure is None:
        trained.train(*options)
        assert (trained.scratch / "training.log").read_text() == "input\n"
    else:
        assert trained.failure(*options) == failure


def test_run_has_a_home_of_its_own(trained: Trained) -> None:
    trained.train("--app-cds-argument", "env")
    home = trained.scratch / "home"
    assert (trained.work / "env.txt").read_text() == (
        f"HOME={home} XDG_CONFIG_HOME=unset\njava-options=-Duser.home={home}\n")


FILE = (0o100644, 1, 1, 1, 1)
DIR = (0o040755, 0, 0, 0, 0)


@pytest.mark.parametrize("before, after, created, changed", [
    # A new tree is named by its top only, whatever sorts between its paths.
    ({}, {"logs": DIR, "logs-2": FILE, "logs/x": FILE, "logs/y/z": FILE}, ["logs", "logs-2"], []),
    # What changed or went comes a directory before its contents, to be put back in order.
    ({"d": DIR, "d-1": FILE, "d/a": FILE}, {"d": FILE}, [], ["d", "d/a", "d-1"]),
    ({"f": FILE}, {"f": (0o100600, 1, 1, 1, 1)}, [], ["f"]),
    ({"f": FILE}, {"f": (0o100644, 1, 1, 2, 1)}, [], ["f"]),
    # The training's own outputs count as neither.
    ({"out": FILE}, {"new": FILE}, [], []),
])
def test_differences(before: Snapshot, after: Snapshot, created: List[str],
                     changed: List[str]) -> None:
    assert differences(before, after, {"out", "new"}) == (created, changed)
