"""--app-cds: a training run of the assembled bundle that stores what the application loaded,
as an ahead-of-time cache or as class-data archives."""

import os
import subprocess
from typing import Dict, List

from corvane_bundle.errors import BundleError, Progress, warn
from corvane_bundle.jdk import output_lines, runtime_feature
from corvane_bundle.layout import (AOT_CACHE, AOT_CONFIGURATION, CDS_ARCHIVE, CDS_CLASS_LIST,
                                   CFG_SUFFIX, write_file)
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
# A training run inherits nothing that could change what it loads or where the launcher
# looks for its configuration (a per-user copy under $HOME would replace ours).
TRAINING_ENV_DROP = ("JDK_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "CLASSPATH",
                     "CORVANE_DEBUG")
# The general lines of the JVM and the launcher on a failed start; they say nothing about
# the cause.
GENERAL_FAILURE_LINES = ("Failed to launch JVM", "Error occurred during initialization of VM")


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
    """
    app_dir = os.path.join(bundle, "Contents", "app")
    cfg = os.path.join(app_dir, plan.name + CFG_SUFFIX)
    archive = os.path.join(app_dir, CDS_ARCHIVE)
    class_list = os.path.join(app_dir, CDS_CLASS_LIST)
    work = os.path.join(scratch, "work")
    os.makedirs(work)
    env = run_env(scratch)
    cmd = [os.path.join(bundle, "Contents", "MacOS", plan.name)] \
        + list(plan.training_arguments or [])
    runtime = os.path.join(bundle, "Contents", "runtime", "Contents", "Home")

    def training_run(what: str, options: List[str], archive: str = archive) -> None:
        write_file(cfg, cfg_text(plan, options))
        progress(f"{what}: {' '.join(cmd)}")
        try:
            r = subprocess.run(cmd, cwd=work, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=plan.training_timeout)
        except subprocess.TimeoutExpired:
            raise BundleError(f"the {what} did not end within {plan.training_timeout:g} seconds "
                              "(the application must exit by itself; see --app-cds-argument "
                              "and --app-cds-timeout)")
        except OSError as e:
            raise BundleError(f"cannot run the bundle for training: {e.strerror or e}")
        if not os.path.isfile(archive) or os.path.getsize(archive) == 0:
            # The JVM reports some start-up failures on standard output.
            lines = [line for line in output_lines(r.stderr, r.stdout)
                     if line not in GENERAL_FAILURE_LINES]
            cause = f": {lines[0]}" if lines else ""
            raise BundleError(f"the {what} (exit status {r.returncode}) wrote no class-data "
                              f"archive{cause}")
        if r.returncode != 0:
            warn(f"the {what} ended with exit status {r.returncode}; the archive it wrote is "
                 "kept")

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
        return

    write_archive = f"-XX:ArchiveClassesAtExit=$APPDIR/{CDS_ARCHIVE}"
    training_run("training run",
                 [write_archive, f"-XX:DumpLoadedClassList=$APPDIR/{CDS_CLASS_LIST}"])
    try:
        if dump_default_archive(bundle, class_list, plan.training_timeout, progress):
            os.unlink(archive)
            training_run("second training run", [write_archive])
    finally:
        if os.path.lexists(class_list):
            os.unlink(class_list)
    write_file(cfg, cfg_text(plan, [f"-XX:SharedArchiveFile=$APPDIR/{CDS_ARCHIVE}"]
                             + CDS_RUNTIME_OPTIONS))


def dump_default_archive(bundle: str, class_list: str, timeout: float,
                         progress: Progress) -> bool:
    """Replaces the bundle runtime's default class-data archive with one dumped from the
    training run's class list. The application's own classes are not on the class path of the
    dump, so they stay out (the JVM notes each one it skips; that is expected). Returns whether
    the archive was replaced."""
    home = os.path.join(bundle, "Contents", "runtime", "Contents", "Home")
    java = os.path.join(home, "bin", "java")
    default = os.path.join(home, "lib", "server", "classes.jsa")
    if not (os.path.isfile(java) and os.path.isfile(default) and os.path.isfile(class_list)):
        warn("the runtime has no bin/java or no default class-data archive to make anew; "
             "only the application's archive is written")
        return False
    fresh = default + ".new"
    progress("dumping the runtime's default class-data archive from the training run's classes")
    try:
        r = subprocess.run([java, "-Xshare:dump", f"-XX:SharedClassListFile={class_list}",
                            f"-XX:SharedArchiveFile={fresh}"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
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
