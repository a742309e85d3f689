"""The check start: every launcher of a finished bundle started once as a user starts it, so
that a bundle whose JVM options, main class or main module cannot start is refused instead of
handed over.

How the start is told not to run the application: java's own --dry-run (create the JVM, load
the main class or module and find its main method, then end), written for that one start into
the launcher's staged configuration, ahead of the user's JVM options, and the configuration
written back byte for byte before the bundle is moved into place. The other way would be a
switch in libzarn's environment, and it is worse on every count: the shipped library would
carry a behaviour that no user asked for and that anything in a user's environment (a shell
profile, a parent process) could turn on, making an application silently do nothing; the
launcher's documented behaviour would change. The configuration route changes nothing that is
shipped: java-options are passed to the runtime as they are, --dry-run is an option java
already has, and signing comes only after the configuration is back as it was.
"""

import os
from typing import List, Optional

from corvane_bundle.errors import BundleError, Progress
from corvane_bundle.jdk import output_lines
from corvane_bundle.launchers import Launcher
from corvane_bundle.layout import CFG_SUFFIX, remove, write_file
from corvane_bundle.plan import Plan, cfg_text
from corvane_bundle.training import (GENERAL_FAILURE_LINES, TAIL_BYTES, Cleanup,
                                     run_application, run_env, snapshot)

DRY_RUN = "--dry-run"
# A dry run ends once the main method is found, in well under a second; only a Java agent's
# premain, which runs before that, can take longer.
CHECK_TIMEOUT = 120.0
# What java adds after the cause of a failed start, besides what the training run drops too.
STOP_LINES = GENERAL_FAILURE_LINES + ("Error: Could not create the Java Virtual Machine.",
                                      "Error: A fatal exception has occurred. Program will exit.")
# The lines of the start's output that make its one-line report, at most; a stack trace's
# frames are left out.
CAUSE_LINES = 4


def failure_detail(output: bytes, staged: str, target: str) -> str:
    """The cause of a failed start as one line: the JVM's and the launcher's own lines from
    its output (standard output and error, as written), without stack frames and the lines
    that only say that the start failed, and with the staged bundle's path (gone once the
    assembler has ended) written as the target's."""
    lines = [line.replace(staged, target) for line in output_lines(output)
             if line not in STOP_LINES and not line.startswith("at ")
             and not (line.startswith("...") and line.endswith(" more"))]
    return "; ".join(lines[:CAUSE_LINES])


def _check_one(plan: Plan, launcher: Optional[Launcher], bundle: str, target: str,
               scratch: str, cleanup: Cleanup) -> None:
    name = plan.name if launcher is None else launcher.name
    cfg = os.path.join(bundle, "Contents", "app", name + CFG_SUFFIX)
    with open(cfg, "rb") as f:
        shipped = f.read()
    # Without the splash screen: it cannot make the start fail, and a window must not flash
    # up on the screen of whoever assembles.
    write_file(cfg, cfg_text(plan, [DRY_RUN], launcher=launcher, splash=False))
    before = snapshot(bundle)
    log = os.path.join(scratch, "check-start.log")
    try:
        # As the training run starts it: a process the start leaves behind (begun by a
        # system class loader or an agent) neither holds the check up through its output nor
        # outlives it.
        end = run_application([os.path.join(bundle, "Contents", "MacOS", name)],
                              os.path.join(scratch, "check"), run_env(scratch), log,
                              CHECK_TIMEOUT)
    except OSError as e:
        raise BundleError(f"cannot run launcher {name} for its check start: "
                          f"{e.strerror or e}")
    finally:
        write_file(cfg, shipped)
    # The configuration is written back above; anything else the start wrote, an option
    # that writes into $APPDIR say, would ship the assembling user's files.
    cleanup.around(before, ignored=[os.path.relpath(cfg, bundle)])
    if end.stopped:
        raise BundleError(f"the check start of launcher {name} did not end within "
                          f"{CHECK_TIMEOUT:g} seconds (--no-check skips it)")
    status = end.status
    if status != 0:
        assert status is not None  # a start that was not stopped ended by itself
        ending = f"exit status {status}" if status > 0 else f"ended by signal {-status}"
        with open(log, "rb") as f:
            detail = failure_detail(f.read(TAIL_BYTES), bundle, target)
        raise BundleError(f"the check start of launcher {name} failed ({ending})"
                          + (f": {detail}" if detail else ""))


def check_start(plan: Plan, bundle: str, target: str, scratch: str, progress: Progress) -> None:
    """Starts each launcher of the assembled bundle (the main one first; target is where it
    goes, the name its messages give it) with --dry-run: the
    JVM is created with the bundle's options and the main class or module is loaded and its
    main method found, without running it. The environment is the training run's (no per-user
    configuration, no JDK_JAVA_OPTIONS and the like); what the starts write into the bundle is
    taken away again, with one warning. Raises with the JVM's own lines when a start fails."""
    os.makedirs(os.path.join(scratch, "check"), exist_ok=True)
    copy = os.path.join(scratch, "before-check")
    cleanup = Cleanup(bundle, copy, "check start")
    launchers: List[Optional[Launcher]] = [None, *plan.launchers]
    for launcher in launchers:
        with progress.step("check start of launcher "
                           f"{plan.name if launcher is None else launcher.name} (--dry-run)"):
            _check_one(plan, launcher, bundle, target, scratch, cleanup)
    cleanup.report()
    remove(copy)
