"""The check start, with shell scripts in place of the launcher: what each start is given (the
dry run, a clean environment), how its failure is reported, and that the bundle is exactly as
it was afterwards. Real launchers and runtimes are started by the end-to-end suite."""

import os
from pathlib import Path
from typing import Dict, Optional

import pytest

from conftest import BundleInputs, alive
from corvane_bundle import checkstart
from corvane_bundle.assemble import build
from corvane_bundle.checkstart import check_start
from corvane_bundle.cli import parse_args
from corvane_bundle.errors import BundleError, Progress
from corvane_bundle.plan import Plan, cfg_text

PNG = b"\x89PNG\r\n\x1a\n" + b"\0" * 8
# What every stand-in launcher checks first: its configuration asks for a dry run and shows no
# splash screen, and it runs without the assembling user's settings.
PRELUDE = """#!/bin/sh
cfg="$(dirname "$0")/../app/$(basename "$0").cfg"
grep -qx 'java-options=--dry-run' "$cfg" || { echo "no dry run" >&2; exit 90; }
! grep -q '^app.splash=' "$cfg" || { echo "splash" >&2; exit 91; }
[ -z "$JDK_JAVA_OPTIONS$JAVA_TOOL_OPTIONS$CLASSPATH" ] || { echo "user options" >&2; exit 92; }
[ -z "$(ls -A "$HOME")" ] || { echo "HOME not empty" >&2; exit 93; }
"""
GOOD = "exit 0\n"
# Where the bundle is moved once checked, and the name the messages give it.
TARGET = "/dist/App.app"


def fake_bundle(root: Path, plan: Plan, scripts: Dict[str, str]) -> Path:
    bundle = root / "stage" / "App.app"
    (bundle / "Contents" / "MacOS").mkdir(parents=True)
    (bundle / "Contents" / "app").mkdir()
    for launcher in [None, *plan.launchers]:
        name = plan.name if launcher is None else launcher.name
        (bundle / "Contents" / "app" / f"{name}.cfg").write_text(
            cfg_text(plan, launcher=launcher))
        exe = bundle / "Contents" / "MacOS" / name
        exe.write_text(PRELUDE + scripts.get(name, GOOD))
        exe.chmod(0o755)
    return bundle


def snapshot(root: Path) -> Dict[str, bytes]:
    return {str(p.relative_to(root)): p.read_bytes() if p.is_file() else b""
            for p in sorted(root.rglob("*"))}


@pytest.fixture
def plan(bundle_inputs: BundleInputs, monkeypatch: pytest.MonkeyPatch) -> Plan:
    for variable in ("JDK_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "CLASSPATH"):
        monkeypatch.setenv(variable, "-Dfrom.the.user=1")
    (bundle_inputs.root / "splash.png").write_bytes(PNG)
    (bundle_inputs.root / "other.txt").write_text("main-class=demo.Other\n")
    return bundle_inputs.plan("--jar", "app.jar", "--main-class", "demo.Main",
                              "--splash", "splash.png", "--java-option", "-Xmx64m",
                              "--add-launcher", "Other=other.txt")


JVM_REFUSAL = """cat >&2 <<'END'
Invalid maximum heap size: -Xmx1x
Error: Could not create the Java Virtual Machine.
Error: A fatal exception has occurred. Program will exit.
Failed to launch JVM
END
exit 1
"""
STACK_TRACE = """cat >&2 <<'END'
Exception in thread "main" java.lang.reflect.InvocationTargetException
	at java.base/jdk.internal.reflect.DirectMethodHandleAccessor.invoke(Unknown Source)
Caused by: java.lang.IllegalStateException: agent refused
	... 3 more
FATAL ERROR in native method: processing of -javaagent failed
Line five
Line six
END
exit 1
"""
ON_STDOUT = """echo 'Error occurred during initialization of VM'
echo 'Too small maximum heap'
exit 1
"""


@pytest.mark.parametrize("scripts, message", [
    ({}, None),
    ({"App": JVM_REFUSAL},
     "the check start of launcher App failed (exit status 1): Invalid maximum heap size: "
     "-Xmx1x"),
    # Every launcher is started, each with its own configuration.
    ({"Other": "grep -qx app.mainclass=demo.Other \"$cfg\" || exit 94\n" + JVM_REFUSAL},
     "the check start of launcher Other failed (exit status 1): Invalid maximum heap size: "
     "-Xmx1x"),
    ({"App": STACK_TRACE},
     "the check start of launcher App failed (exit status 1): Exception in thread \"main\" "
     "java.lang.reflect.InvocationTargetException; Caused by: java.lang.IllegalStateException: "
     "agent refused; FATAL ERROR in native method: processing of -javaagent failed; Line five"),
    ({"App": ON_STDOUT},
     "the check start of launcher App failed (exit status 1): Too small maximum heap"),
    ({"App": "exit 3\n"}, "the check start of launcher App failed (exit status 3)"),
    ({"App": 'echo "Error: loading: $(cd "$(dirname "$0")/../.." && pwd)/Contents/app" >&2\n'
             "exit 1\n"},
     "the check start of launcher App failed (exit status 1): Error: loading: "
     "/dist/App.app/Contents/app"),
    ({"App": "kill -KILL $$\n"}, "the check start of launcher App failed (ended by signal 9)"),
])
def test_each_launcher_starts_once_and_the_bundle_stays_as_it_was(
        tmp_path: Path, plan: Plan, scripts: Dict[str, str], message: Optional[str]) -> None:
    bundle = fake_bundle(tmp_path, plan, scripts)
    before = snapshot(bundle)
    if message is None:
        check_start(plan, str(bundle), TARGET, str(bundle.parent), Progress(False))
    else:
        with pytest.raises(BundleError) as refused:
            check_start(plan, str(bundle), TARGET, str(bundle.parent), Progress(False))
        assert str(refused.value) == message
    assert snapshot(bundle) == before


def test_what_the_starts_write_into_the_bundle_is_taken_away_with_one_warning(
        tmp_path: Path, plan: Plan, capsys: pytest.CaptureFixture[str]) -> None:
    # One start makes a directory; the other rewrites a shipped file at its size and gives it
    # its old modification time, which only the time of the inode's change gives away.
    bundle = fake_bundle(tmp_path, plan, {
        "App": 'mkdir "$(dirname "$0")/../app/logs" && echo x > "$(dirname "$0")/../app/logs/gc.log"'
               '\n',
        "Other": 'notes="$(dirname "$0")/../app/notes.txt"; touch -r "$notes" "$HOME/../stamp"\n'
                 'echo SHIPPED > "$notes"; touch -r "$HOME/../stamp" "$notes"\n'})
    (bundle / "Contents" / "app" / "notes.txt").write_text("shipped\n")
    before = snapshot(bundle)
    check_start(plan, str(bundle), TARGET, str(bundle.parent), Progress(False))
    assert snapshot(bundle) == before
    assert capsys.readouterr().err == (
        "corvane-bundle: warning: the check start wrote into the bundle, which an installed "
        "application cannot count on; removed what it made: Contents/app/logs/; put back what "
        "it changed: Contents/app/notes.txt\n")


def test_a_process_the_start_leaves_behind_is_not_waited_for_and_is_killed(
        tmp_path: Path, plan: Plan, monkeypatch: pytest.MonkeyPatch) -> None:
    # The child keeps the start's output open far beyond the time a start may take.
    monkeypatch.setattr(checkstart, "CHECK_TIMEOUT", 10.0)
    pid_file = tmp_path / "child.pid"
    bundle = fake_bundle(tmp_path, plan, {"App": f'sleep 60 & echo $! > "{pid_file}"\nexit 0\n'})
    check_start(plan, str(bundle), TARGET, str(bundle.parent), Progress(False))
    assert not alive(int(pid_file.read_text()))


def test_a_start_that_does_not_end_is_stopped(tmp_path: Path, plan: Plan,
                                              monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(checkstart, "CHECK_TIMEOUT", 0.5)
    bundle = fake_bundle(tmp_path, plan, {"App": "exec sleep 60\n"})
    before = snapshot(bundle)
    with pytest.raises(BundleError) as refused:
        check_start(plan, str(bundle), TARGET, str(bundle.parent), Progress(False))
    assert str(refused.value) == ("the check start of launcher App did not end within 0.5 "
                                  "seconds (--no-check skips it)")
    assert snapshot(bundle) == before


def test_a_bundle_that_cannot_start_is_not_handed_over(bundle_inputs: BundleInputs) -> None:
    """The stand-in launcher is no program this machine runs: the check start fails, in the
    stage, and the bundle that --force would replace stays as it was."""
    build(parse_args(bundle_inputs.argv("--jar", "app.jar", "--main-class", "demo.Main")))
    before = snapshot(bundle_inputs.output)
    args = parse_args(bundle_inputs.argv("--jar", "app.jar", "--main-class", "demo.Main",
                                         "--java-option", "-Xmx1g", "--force"))
    args.no_check = False
    with pytest.raises(BundleError) as refused:
        build(args)
    assert str(refused.value) == ("cannot run launcher App for its check start: "
                                  f"{os.strerror(8)}")
    assert snapshot(bundle_inputs.output) == before
