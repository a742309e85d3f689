"""The check start, with shell scripts in place of the launcher: what each start is given (the
dry run, a clean environment), how its failure is reported, and that the bundle is exactly as
it was afterwards. Real launchers and runtimes are started by the end-to-end suite."""

import os
from pathlib import Path
from typing import Dict, Optional

import pytest

from conftest import BundleInputs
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


def test_files_the_start_writes_into_the_bundle_are_removed(
        tmp_path: Path, plan: Plan, capsys: pytest.CaptureFixture[str]) -> None:
    bundle = fake_bundle(tmp_path, plan, {
        "App": 'mkdir "$(dirname "$0")/../app/logs" && echo x > "$(dirname "$0")/../app/logs/gc.log"'
               '\n'})
    before = snapshot(bundle)
    check_start(plan, str(bundle), TARGET, str(bundle.parent), Progress(False))
    assert snapshot(bundle) == before
    assert capsys.readouterr().err == (
        "corvane-bundle: warning: the check start of launcher App wrote Contents/app/logs into "
        "the bundle, which a start of an installed bundle may not be allowed to do; it is "
        "removed\n")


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
