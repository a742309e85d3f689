"""--app-cds: a training run of the assembled bundle that stores what the application loaded,
as an ahead-of-time cache or as class-data archives."""

import os
import shutil
import signal
import stat
import subprocess
from dataclasses import dataclass
from typing import Dict, Iterable, List, Optional, Set, Tuple

from corvane_bundle.errors import BundleError, Progress, warn
from corvane_bundle.jdk import output_lines, runtime_feature
from corvane_bundle.layout import (AOT_CACHE, AOT_CONFIGURATION, CDS_ARCHIVE, CDS_CLASS_LIST,
                                   CFG_SUFFIX, remove, write_file)
from corvane_bundle.plan import Plan, cfg_text

# The dynamic archive records the absolute paths of the class path it was trained with. Where
# the JVM cannot follow a moved bundle (JDK 17 checks the recorded paths literally) it drops
# the archive and prints a warning on standard output, which would end up in the
# application's own output. -Xshare:auto keeps a broken or stale archive from being fatal, and
# the logging switch silences exactly the tag sets through which that complaint is made; both
# come before the user's own options, so a user's -Xlog:cds still wins.
CDS_RUNTIME_OPTIONS = ["-Xshare:auto", "-Xlog:cds=off,cds+dynamic=off"]
# From JDK 25 on, one training run writes an ahead-of-time cache: the JDK's and the
# application's classes already loaded and linked, with the lambda forms, lambdas and string
# concatenations the run resolved, which no archive of earlier runtimes can hold.
AOT_FEATURE = 25
# A cache that cannot be used (damaged, or written by another runtime) is left out with errors
# on the aot tag set; like the archive's warnings they must not reach the application's output.
AOT_RUNTIME_OPTIONS = ["-Xlog:aot=off,cds=off"]
# A training run inherits nothing that could change what it loads, and reads none of the
# assembling user's own settings: the launcher looks for a per-user copy of its configuration
# under $HOME, and the XDG variables would point the application at the user's directories
# instead of the scratch HOME's.
TRAINING_ENV_DROP = ("JDK_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "CLASSPATH",
                     "CORVANE_DEBUG", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                     "XDG_STATE_HOME")
# The general lines of the JVM and the launcher on a failed start; they say nothing about
# the cause.
GENERAL_FAILURE_LINES = ("Failed to launch JVM", "Error occurred during initialization of VM")
# After the timeout the application gets this long to end by itself once asked (SIGTERM): the
# JVM writes the archive or cache as it exits, which takes a few seconds.
STOP_GRACE = 20.0
# How much of the application's output a failure shows, and the most of it that is read.
TAIL_LINES = 20
TAIL_BYTES = 64 * 1024
# What the training runs exist to write into Contents/app; everything else they write there
# is the application's doing.
TRAINING_OUTPUTS = (CDS_ARCHIVE, CDS_CLASS_LIST, AOT_CACHE, AOT_CONFIGURATION)
# Too large to keep a copy of for the rare application that changes it: a changed runtime
# fails the assembly instead of being put back.
RUNTIME_DIR = os.path.join("Contents", "runtime")

# What a path below the bundle was: its file type and mode, and for files and links also
# size, modification time, inode (a file replaced by another has a new one) and the time of
# its inode's last change, which every write, chmod and utime sets to now and no one can set
# back: a file rewritten at the same size and given its old modification time differs in it.
Facts = Tuple[int, int, int, int, int]
Snapshot = Dict[str, Facts]


def snapshot(root: str) -> Snapshot:
    """Every path below root (relative, links not followed) with its facts. A directory's
    size and time change with what is made in it, so they are left out."""
    found: Snapshot = {}
    for directory, dirs, files in os.walk(root):
        for name in dirs + files:
            full = os.path.join(directory, name)
            st = os.lstat(full)
            plain_dir = stat.S_ISDIR(st.st_mode)
            found[os.path.relpath(full, root)] = (
                st.st_mode, 0 if plain_dir else st.st_size,
                0 if plain_dir else st.st_mtime_ns, 0 if plain_dir else st.st_ino,
                0 if plain_dir else st.st_ctime_ns)
    return found


def differences(before: Snapshot, after: Snapshot,
                ignored: Set[str]) -> Tuple[List[str], List[str]]:
    """What appeared between two snapshots (only the topmost of each new tree) and what
    changed or disappeared, each sorted (a directory before what lies in it); paths in ignored
    count as neither."""
    def tree_order(path: str) -> List[str]:
        return path.split(os.sep)

    new = sorted((p for p in after if p not in before and p not in ignored), key=tree_order)
    created: List[str] = []
    for path in new:
        if not (created and path.startswith(created[-1] + os.sep)):
            created.append(path)
    changed = sorted((p for p, facts in before.items()
                      if p not in ignored and after.get(p) != facts), key=tree_order)
    return created, changed


def put_back(bundle: str, copy: str, paths: List[str]) -> None:
    """Makes each path below bundle what it is in copy, whose files keep their modes and
    times; paths come sorted, so a directory is made before what lies in it."""
    for rel in paths:
        source, dest = os.path.join(copy, rel), os.path.join(bundle, rel)
        mode = os.lstat(source).st_mode
        if os.path.lexists(dest) and not (stat.S_ISDIR(mode) and os.path.isdir(dest)
                                         and not os.path.islink(dest)):
            remove(dest)
        if stat.S_ISLNK(mode):
            os.symlink(os.readlink(source), dest)
        elif stat.S_ISDIR(mode):
            os.makedirs(dest, exist_ok=True)
            os.chmod(dest, stat.S_IMODE(mode))
        else:
            shutil.copy2(source, dest)


def output_tail(log: str, not_naming: str) -> List[str]:
    """The last non-blank lines of an output file, with tabs as spaces (stack traces); lines
    that name not_naming are left out."""
    with open(log, "rb") as f:
        size = f.seek(0, os.SEEK_END)
        f.seek(max(0, size - TAIL_BYTES))
        lines = f.read().decode("utf-8", errors="replace").splitlines()
    if size > TAIL_BYTES:
        lines = lines[1:]  # begins inside a line
    return [line.rstrip().expandtabs(4) for line in lines
            if line.strip() and not_naming not in line][-TAIL_LINES:]


def _signal_group(group: int, sig: signal.Signals) -> None:
    try:
        os.killpg(group, sig)
    except (ProcessLookupError, PermissionError):
        pass  # nothing of it is left (or what is left is no longer ours)


@dataclass(frozen=True)
class RunEnd:
    """How a run of the application ended."""

    # Its exit status (negative: the signal that ended it); None when it was still running
    # STOP_GRACE seconds after it was asked to stop, and was killed.
    status: Optional[int]
    stopped: bool  # asked to stop (SIGTERM) because its time was up


def run_application(cmd: List[str], cwd: str, env: Dict[str, str], log: str,
                    limit: float) -> RunEnd:
    """Runs cmd with its output going to the file log until the process itself exits, or
    for at most limit seconds: then it is asked to stop (SIGTERM), which lets the JVM run its
    shutdown hooks and write what it writes at exit, and killed after STOP_GRACE.

    The output goes to a file rather than a pipe, so a child that keeps the inherited
    descriptors open does not hold the run up. The application runs in a process group of its
    own, and whatever is left in it is killed once the run ends: a process that a start during
    the assembly began, and that could still write into the bundle after it was checked, is
    not the user's to keep. (A process that leaves the group, a daemon, is beyond reach.)
    Raises OSError when cmd cannot be started."""
    with open(log, "wb") as out:
        process = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=subprocess.STDOUT,
                                   start_new_session=True)
    status: Optional[int] = None
    stopped = False
    try:
        try:
            status = process.wait(limit)
        except subprocess.TimeoutExpired:
            stopped = True
            _signal_group(process.pid, signal.SIGTERM)
            try:
                status = process.wait(STOP_GRACE)
            except subprocess.TimeoutExpired:
                pass
    finally:
        _signal_group(process.pid, signal.SIGKILL)
        process.wait()
    return RunEnd(status, stopped)


def ending(end: RunEnd, limit: float, timed: bool) -> str:
    """How a training run ended, to follow "the training run"; timed: its limit was the
    planned length of a run that the application does not end itself."""
    status = end.status
    if end.stopped and timed and status is not None:
        return f"was stopped after {limit:g} seconds, as --app-cds-duration asks"
    if end.stopped and timed:
        return (f"was asked to stop after {limit:g} seconds and did not end within "
                f"{STOP_GRACE:g} seconds more, so it was killed")
    if end.stopped:
        return f"did not end within {limit:g} seconds and was stopped"
    assert status is not None  # a run that was not stopped ended by itself
    if status < 0:
        try:
            name = signal.Signals(-status).name
        except ValueError:
            name = f"signal {-status}"
        return f"was ended by {name}"
    return f"ended with exit status {status}"


class Cleanup:
    """Takes away what starts of the bundle during its assembly (the check start, the
    training runs) write into it: made files are removed, and changed or removed ones are put
    back from a copy of the bundle taken before the first start (the runtime left out: too
    large to copy, a change to it fails instead). what names the starts in messages; paths in
    ignored (relative to the bundle) are theirs to write."""

    def __init__(self, bundle: str, copy: str, what: str, ignored: Iterable[str] = ()) -> None:
        self.bundle = bundle
        self.copy = copy
        self.what = what
        shutil.copytree(bundle, copy, symlinks=True,
                        ignore=lambda d, names: ["runtime"] if os.path.relpath(
                            d, bundle) == "Contents" else [])
        self.ignored = set(ignored)
        self.removed: Set[str] = set()
        self.restored: Set[str] = set()

    def around(self, before: Snapshot, ignored: Iterable[str] = ()) -> None:
        """Compares the bundle with its snapshot before a start and sets it right; ignored
        adds paths that this start's caller sets right itself."""
        created, changed = differences(before, snapshot(self.bundle),
                                       self.ignored | set(ignored))
        in_runtime = [p for p in changed if (p + os.sep).startswith(RUNTIME_DIR + os.sep)]
        if in_runtime:
            more = ", ..." if len(in_runtime) > 3 else ""
            raise BundleError(f"the {self.what} changed the bundle's runtime "
                              f"({', '.join(in_runtime[:3])}{more}), which is not put back")
        for rel in created:
            full = os.path.join(self.bundle, rel)
            self.removed.add(rel + "/" if os.path.isdir(full) and not os.path.islink(full)
                             else rel)
            remove(full)
            if os.path.lexists(full):
                raise BundleError(f"cannot remove {rel}, which the {self.what} made in the "
                                  "bundle")
        put_back(self.bundle, self.copy, changed)
        self.restored.update(changed)

    def report(self) -> None:
        """One warning naming what was taken away, when anything was."""
        parts = []
        if self.removed:
            parts.append(f"removed what it made: {', '.join(sorted(self.removed))}")
        if self.restored:
            parts.append(f"put back what it changed: {', '.join(sorted(self.restored))}")
        if parts:
            warn(f"the {self.what} wrote into the bundle, which an installed application "
                 f"cannot count on; {'; '.join(parts)}")


def run_env(scratch: str) -> Dict[str, str]:
    """The environment of a start of the bundle while it is assembled: the assembler's own,
    without TRAINING_ENV_DROP, and with HOME an empty directory of scratch."""
    home = os.path.join(scratch, "home")
    os.makedirs(home, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if k not in TRAINING_ENV_DROP}
    env["HOME"] = home
    return env


def train(plan: Plan, bundle: str, scratch: str, progress: Progress) -> None:
    """Runs the application through the bundle and stores what it loaded in an ahead-of-time
    cache (JDK 25 and later) or in class-data archives.

    On JDK 25 and later one run writes the cache, which holds the JDK's classes as well as the
    application's and is found relative to the bundle, so it also serves a moved bundle. Making
    it starts the runtime's bin/java; a runtime without one gets the archives instead.

    The runs go through the bundle's own launcher and runtime at the bundle's final place: the
    archive is only usable by the runtime that wrote it, and with the class path it recorded
    (on JDK 17 literally, on later JDKs relative to the archive).

    The first run writes the application's archive and the list of the classes it loaded. The
    runtime's default archive is then dumped anew from that list, so that it holds every JDK
    class the application needs; that part of the speed-up needs no class path and so survives
    a move of the bundle on every JDK. The application's archive is an extension of exactly one
    default archive, so a second run writes it again on top of the new one. When the dump
    fails, the bundle keeps the runtime's archive and the first run's archive, with a warning.

    Each run starts in plan.training_directory with a scratch HOME (the JVM's user.home too),
    ends with the application's own process (or is stopped after plan.training_duration, as a
    success), and fails the assembly with the end of its output
    unless plan.training_may_fail; whatever it wrote into the bundle is taken away again.
    """
    app_dir = os.path.join(bundle, "Contents", "app")
    cfg = os.path.join(app_dir, plan.name + CFG_SUFFIX)
    archive = os.path.join(app_dir, CDS_ARCHIVE)
    class_list = os.path.join(app_dir, CDS_CLASS_LIST)
    log = os.path.join(scratch, "training.log")
    env = run_env(scratch)
    home = env["HOME"]
    # The JVM takes user.home from the user database, not from HOME.
    isolation = [f"-Duser.home={home}"]
    cmd = [os.path.join(bundle, "Contents", "MacOS", plan.name)] \
        + list(plan.training_arguments or [])
    runtime = os.path.join(bundle, "Contents", "runtime", "Contents", "Home")
    cleanup = Cleanup(bundle, os.path.join(scratch, "before-training"), "training run",
                      (os.path.join("Contents", "app", name) for name in TRAINING_OUTPUTS))

    # With a duration, the application is stopped when it is up (a desktop application waits
    # for its user), and its end then counts as a success whatever its status: the JVM writes
    # the archive or cache as it exits on SIGTERM as on any other exit.
    timed = plan.training_duration is not None
    limit = plan.training_duration if plan.training_duration is not None \
        else plan.training_timeout

    def training_run(what: str, options: List[str], archive: str = archive) -> None:
        write_file(cfg, cfg_text(plan, isolation + options))
        before = snapshot(bundle)
        with progress.step(f"{what} in {plan.training_directory}: {' '.join(cmd)}"):
            try:
                end = run_application(cmd, plan.training_directory, env, log, limit)
            except OSError as e:
                raise BundleError(f"cannot run the bundle for training: {e.strerror or e}")
        cleanup.around(before)
        # As it makes an ahead-of-time cache, the JVM reports each step, naming the cache, after
        # the application's own last words; those reports say nothing about the application.
        tail = output_tail(log, archive)
        failed = end.status is None if end.stopped and timed else end != RunEnd(0, False)
        if failed and not plan.training_may_fail:
            shown = [f"the {what}'s output ends with:"] + [f"| {line}" for line in tail]
            hint = ("the application must exit by itself; see --app-cds-argument, "
                    "--app-cds-duration and --app-cds-timeout" if end.stopped and not timed
                    else "--app-cds-allow-failure accepts a run that fails")
            raise BundleError(f"the {what} {ending(end, limit, timed)} ({hint})",
                              shown if tail else ())
        if not os.path.isfile(archive) or os.path.getsize(archive) == 0:
            # The JVM reports some start-up failures on standard output.
            lines = [line.strip() for line in tail if line.strip() not in GENERAL_FAILURE_LINES]
            cause = f": {lines[0]}" if lines else ""
            raise BundleError(f"the {what} ({ending(end, limit, timed)}) wrote no "
                              f"class-data archive{cause}")
        if failed:
            warn(f"the {what} {ending(end, limit, timed)}; what it loaded until then is kept, "
                 "as --app-cds-allow-failure asks")

    if (runtime_feature(runtime) >= AOT_FEATURE
            and os.path.isfile(os.path.join(runtime, "bin", "java"))):
        try:
            training_run("training run", [f"-XX:AOTCacheOutput=$APPDIR/{AOT_CACHE}"],
                         os.path.join(app_dir, AOT_CACHE))
        finally:
            leftover = os.path.join(app_dir, AOT_CONFIGURATION)
            if os.path.lexists(leftover):
                os.unlink(leftover)
        write_file(cfg, cfg_text(plan, [f"-XX:AOTCache=$APPDIR/{AOT_CACHE}"]
                                 + AOT_RUNTIME_OPTIONS))
        cleanup.report()
        return

    write_archive = f"-XX:ArchiveClassesAtExit=$APPDIR/{CDS_ARCHIVE}"
    training_run("training run",
                 [write_archive, f"-XX:DumpLoadedClassList=$APPDIR/{CDS_CLASS_LIST}"])
    try:
        if dump_default_archive(bundle, class_list, plan.training_timeout, env, progress):
            os.unlink(archive)
            training_run("second training run", [write_archive])
    finally:
        if os.path.lexists(class_list):
            os.unlink(class_list)
    write_file(cfg, cfg_text(plan, [f"-XX:SharedArchiveFile=$APPDIR/{CDS_ARCHIVE}"]
                             + CDS_RUNTIME_OPTIONS))
    cleanup.report()


def dump_default_archive(bundle: str, class_list: str, timeout: float, env: Dict[str, str],
                         progress: Progress) -> bool:
    """Replaces the bundle runtime's default class-data archive with one dumped from the
    training run's class list. The application's own classes are not on the class path of the
    dump, so they stay out (the JVM notes each one it skips; that is expected). The dump runs in
    env, the training runs' environment. Returns whether the archive was replaced."""
    home = os.path.join(bundle, "Contents", "runtime", "Contents", "Home")
    java = os.path.join(home, "bin", "java")
    default = os.path.join(home, "lib", "server", "classes.jsa")
    if not (os.path.isfile(java) and os.path.isfile(default) and os.path.isfile(class_list)):
        warn("the runtime has no bin/java or no default class-data archive to make anew; "
             "only the application's archive is written")
        return False
    fresh = default + ".new"
    try:
        with progress.step("dumping the runtime's default class-data archive from the "
                           "training run's classes"):
            r = subprocess.run([java, "-Xshare:dump", f"-XX:SharedClassListFile={class_list}",
                                f"-XX:SharedArchiveFile={fresh}"], env=env,
                               stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               timeout=timeout)
    except subprocess.TimeoutExpired:
        detail = f"it did not finish within {timeout:g} seconds"
    except OSError as e:
        detail = e.strerror or str(e)
    else:
        if r.returncode == 0 and os.path.isfile(fresh):
            os.chmod(fresh, os.stat(default).st_mode & 0o777)
            os.replace(fresh, default)
            return True
        errors = [line for line in output_lines(r.stdout) if "error" in line.lower()]
        detail = errors[0] if errors else f"exit status {r.returncode}"
    if os.path.lexists(fresh):
        os.unlink(fresh)
    warn(f"dumping the runtime's class-data archive failed ({detail}); the runtime keeps its "
         "own archive")
    return False
