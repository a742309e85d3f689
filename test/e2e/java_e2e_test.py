#!/usr/bin/env python3
"""End-to-end tests: real Java applications started through bundles.

Every bundle is assembled by tools/corvane-bundle around the real launcher and the real
libzarn.dylib. Where the point is "behaves like java", the bundle's standard output, standard
error and exit status are compared with those of the java command of the bundle's own runtime,
given the JVM arguments that the launcher builds from the bundle's configuration (class or
module path, java options, -Dcorvane.app-path, main class, arguments). Both then run the same
runtime on the same files, so even paths and stack traces must match.

Inputs, as options or environment variables (defaults: this checkout's build tree):
  --launcher    CORVANE_LAUNCHER     build/bin/applauncher
  --libzarn     CORVANE_LIBZARN      build/lib/libzarn.dylib
  --tool        CORVANE_BUNDLE_TOOL  tools/corvane-bundle
  --apps        CORVANE_TEST_APPS    build/test/apps (the jars that test/apps builds)
  --jdk         CORVANE_TEST_JDK     as the bundle tool finds it: $JAVA_HOME, on macOS else the
                                     JDK /usr/libexec/java_home names, else that of javac on PATH
  --second-jdk  CORVANE_SECOND_JDK   the newest other JDK of release 21 or later in the system's JVM
                                     folder (/usr/lib/jvm, /Library/Java/JavaVirtualMachines), if
                                     any; 'none' skips
  --shard       K/N: only the K-th of N shares of the test classes (sorted by name, dealt
                in turn), so that CTest can run the suite as N processes side by side
  --maven-repo  CORVANE_MAVEN_REPO   build/maven/repo (the Maven plugin's repository that the
                                     build makes; the Maven case is skipped without mvn)
  --java-option CORVANE_E2E_JAVA_OPTIONS (blank-separated)
                                     JVM options put first into every bundle and every java run,
                                     e.g. -Xcheck:jni: output must then still match java's
                                     (after the suite's own, SUITE_JAVA_OPTIONS)
Further arguments go to unittest (for example -k Modular, -v).
"""

import argparse
import concurrent.futures
import glob
import os
import plistlib
import pty
import queue
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile
from collections import namedtuple

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
sys.path.insert(0, os.path.join(REPO, "tools"))

from corvane_bundle.cli import glue_values  # noqa: E402  (needs the path above)
from corvane_bundle.jdk import default_jdk_home  # noqa: E402

# A launch that fails before the application's code runs (an option the JVM refuses, a missing
# main class) is reported as java reports it, followed by this one line of the launcher's. An
# application that fails on its own (an uncaught exception) ends as under java, with nothing added.
LAUNCH_FAILED_LINES = "Failed to launch JVM\n"

Result = namedtuple("Result", "stdout stderr status")

# What every bundle and every java run of the suite gets first, so that a comparison sees the
# application and the launcher alone:
# - The JVM's own reports (those of -Xcheck:jni, among them) go to standard error. The JVM writes
#   them from threads of its own, whenever it gets to them and a piece at a time; on standard
#   output a report splits the application's lines mid-line (the more so on a busy machine), and
#   no filter can then put them together again.
# - The JVM keeps its performance counters in its own memory. Their file would be
#   /tmp/hsperfdata_<user>/<process ID>, and a JVM of another PID namespace on the same /tmp (a
#   container) may hold the file of the same number: the JVM then warns of it on standard output,
#   on one side of a comparison only.
SUITE_JAVA_OPTIONS = ["-XX:+DisplayVMOutputToStderr", "-XX:+PerfDisableSharedMem"]


class Config:
    launcher = libzarn = tool = apps = jdk = second_jdk = maven_repo = None
    extra_java_options = []
    shard = (1, 1)


def parse_config(argv):
    p = argparse.ArgumentParser(add_help=False)
    p.add_argument("--launcher", default=os.environ.get(
        "CORVANE_LAUNCHER", os.path.join(REPO, "build", "bin", "applauncher")))
    p.add_argument("--libzarn", default=os.environ.get(
        "CORVANE_LIBZARN", os.path.join(REPO, "build", "lib", "libzarn.dylib")))
    p.add_argument("--tool", default=os.environ.get(
        "CORVANE_BUNDLE_TOOL", os.path.join(REPO, "tools", "corvane-bundle")))
    p.add_argument("--apps", default=os.environ.get(
        "CORVANE_TEST_APPS", os.path.join(REPO, "build", "test", "apps")))
    p.add_argument("--jdk", default=os.environ.get("CORVANE_TEST_JDK") or default_jdk_home())
    p.add_argument("--second-jdk", default=os.environ.get("CORVANE_SECOND_JDK"))
    p.add_argument("--shard", type=parse_shard, default=(1, 1))
    p.add_argument("--maven-repo", default=os.environ.get(
        "CORVANE_MAVEN_REPO", os.path.join(REPO, "build", "maven", "repo")))
    p.add_argument("--java-option", action="append", dest="extra_java_options",
                   default=os.environ.get("CORVANE_E2E_JAVA_OPTIONS", "").split())
    # "--java-option -Xcheck:jni": argparse would take the value for an option of its own.
    known, rest = p.parse_known_args(glue_values(argv, ("--java-option",)))
    if known.second_jdk is None:
        known.second_jdk = find_second_jdk(known.jdk)
    known.extra_java_options = SUITE_JAVA_OPTIONS + known.extra_java_options
    for key, value in vars(known).items():
        if key in ("extra_java_options", "shard"):
            setattr(Config, key, value)
        else:
            setattr(Config, key, os.path.abspath(value) if value and value != "none" else None)
    return rest


def parse_shard(text):
    k, _, n = text.partition("/")
    if not (k.isdigit() and n.isdigit() and 1 <= int(k) <= int(n)):
        raise argparse.ArgumentTypeError("expected K/N with 1 <= K <= N, got %r" % text)
    return int(k), int(n)


def load_tests(loader, tests, pattern):
    """The test classes of this process's shard (unittest's hook for building the suite)."""
    k, n = Config.shard
    names = sorted(name for name, value in globals().items()
                   if isinstance(value, type) and issubclass(value, unittest.TestCase)
                   and value.__module__ == __name__ and loader.getTestCaseNames(value))
    suite = unittest.TestSuite()
    for name in names[k - 1::n]:
        suite.addTests(loader.loadTestsFromTestCase(globals()[name]))
    return suite


def feature_release(jdk):
    """The feature release that a JDK's release file names (25 for "25.0.3"), or 0."""
    try:
        with open(os.path.join(jdk, "release"), encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("JAVA_VERSION="):
                    digits = line.split("=", 1)[1].strip().strip('"').split(".")[0]
                    return int(digits) if digits.isdigit() else 0
    except OSError:
        pass
    return 0


def find_second_jdk(primary, oldest=21):
    """The newest JDK of release `oldest` or later in the system's JVM folder that is not
    `primary`, or None."""
    candidates = []
    for folder, home in (("/usr/lib/jvm", ""), ("/Library/Java/JavaVirtualMachines", "Contents/Home")):
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            jdk = os.path.realpath(os.path.join(folder, name, home))
            if os.path.isfile(os.path.join(jdk, "bin", "jlink")):
                candidates.append(jdk)
    primary = os.path.realpath(primary) if primary else None
    found = [(feature_release(jdk), jdk) for jdk in set(candidates) if jdk != primary]
    found = [(feature, jdk) for feature, jdk in found if feature >= oldest]
    return max(found)[1] if found else None


def line_count(path):
    with open(path, encoding="utf-8") as f:
        return len(f.read().splitlines())


def decode(data):
    return data.decode("utf-8", errors="backslashreplace")


def clean_env(**changes):
    """The environment of every run: nothing that adds JVM options behind the test's back, a
    UTF-8 locale, and a HOME and a cache of its own so that no per-user configuration can
    interfere and no runtime is linked into the user's cache."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("JDK_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "CLASSPATH",
                        "CORVANE_DEBUG", "LANG", "LANGUAGE") and not k.startswith("LC_")}
    env["LC_ALL"] = "C.UTF-8"
    env["HOME"] = Session.empty_home
    env["XDG_CACHE_HOME"] = Session.cache_dir
    for key, value in changes.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


def run(cmd, env=None, cwd=None):
    r = subprocess.run(cmd, env=env if env is not None else clean_env(),
                       cwd=cwd or Session.work_dir, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return Result(decode(r.stdout), decode(r.stderr), r.returncode)


class Session:
    """Scratch space of the whole run and the runtime images shared between bundles."""
    root = None
    empty_home = None
    work_dir = None
    cache_dir = None
    shared_runtime = {}  # JDK home -> the first bundle linked for it
    sanitized = None  # whether the launcher under test is built with AddressSanitizer

    @classmethod
    def start(cls):
        cls.root = tempfile.mkdtemp(prefix="corvane-e2e-")
        cls.empty_home = os.path.join(cls.root, "home")
        cls.work_dir = os.path.join(cls.root, "work")
        cls.cache_dir = os.path.join(cls.root, "cache")
        os.makedirs(cls.empty_home)
        os.makedirs(cls.work_dir)

    @classmethod
    def stop(cls):
        if cls.root:
            shutil.rmtree(cls.root, ignore_errors=True)


class Display:
    """An X server of the suite's own (Xvfb on a display number it picks itself), started on
    first use: splash screens need one, and the tests must not draw on the desktop of whoever
    runs them nor depend on one being there."""
    process = None
    name = None

    @classmethod
    def get(cls):
        if cls.process is None:
            xvfb = shutil.which("Xvfb")
            if xvfb is None:
                raise RuntimeError("Xvfb not found: tools/install-deps.sh installs it (package xvfb)")
            read_end, write_end = os.pipe()
            # Xvfb writes the display number to the descriptor once it accepts clients.
            cls.process = subprocess.Popen(
                [xvfb, "-displayfd", str(write_end), "-screen", "0", "640x480x24", "-nolisten", "tcp"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            os.close(write_end)
            with os.fdopen(read_end) as ready:
                number = ready.readline().strip()
            if not number.isdigit():
                cls.stop()
                raise RuntimeError("Xvfb did not start")
            cls.name = ":" + number
        return cls.name

    @classmethod
    def stop(cls):
        if cls.process is not None:
            cls.process.terminate()
            cls.process.wait(timeout=30)
            cls.process = None


def setUpModule():
    inputs = [("launcher", Config.launcher), ("libzarn", Config.libzarn),
              ("bundle tool", Config.tool),
              ("test apps", Config.apps and os.path.join(Config.apps, "classpath.jar")),
              ("JDK", Config.jdk and os.path.join(Config.jdk, "bin", "jlink"))]
    missing = ["%s (%s)" % (what, path) for what, path in inputs
               if not path or not os.path.exists(path)]
    if missing:
        raise RuntimeError("missing inputs: " + ", ".join(missing))
    Session.start()


def tearDownModule():
    Display.stop()
    Session.stop()


def launcher_is_sanitized():
    """True for a launcher built with AddressSanitizer (the asan preset)."""
    if Session.sanitized is None:
        with open(Config.launcher, "rb") as f:
            Session.sanitized = b"__asan_init" in f.read()
    return Session.sanitized


def image_options(tool_args):
    """What a runtime that the tool links needs beyond tool_args. AddressSanitizer's dlopen
    stands in for the runtime's own: a library that the runtime's image reader opens by name is
    then looked up on the system's path instead of beside the reader, where it finds another
    libzip.so without the inflater that a compressed module image needs, and the JVM crashes on
    its first compressed resource. A sanitized launcher therefore gets an uncompressed image; the
    release build tests the compressed default."""
    if launcher_is_sanitized() and "--runtime" not in tool_args:
        return ["--no-compress-modules"]
    return []


def jdk_feature(home):
    with open(os.path.join(home, "release")) as f:
        for line in f:
            if line.startswith("JAVA_VERSION="):
                return int(line.split("=", 1)[1].strip().strip('"').split(".")[0])
    raise RuntimeError("no JAVA_VERSION in %s/release" % home)


def release_values(home):
    """The KEY=value lines of a runtime's release file, quotes taken off."""
    with open(os.path.join(home, "release")) as f:
        return dict((k, v.strip().strip('"')) for k, _, v in
                    (line.partition("=") for line in f) if v)


def runtime_line(source, home):
    """The line the tool prints about the runtime a bundle got: source says where it came
    from ("JDK 17.0.15 (/usr/lib/jvm/...)" or "image /path (Java 17.0.15)"), home is the
    bundle's runtime, whose release file lists its modules."""
    modules = sorted(release_values(home)["MODULES"].split())
    return "corvane-bundle: runtime: %s, %d modules: %s\n" % (source, len(modules),
                                                                ", ".join(modules))


def moved_archive_warning(home):
    """The warning of an assembly with --app-cds whose runtime (home) leaves the application's
    class-data archive out once the bundle is moved; empty where the archive moves along."""
    feature = int(release_values(home)["JAVA_VERSION"].split(".")[0])
    if feature >= 20:
        return ""
    return ("corvane-bundle: warning: --app-cds on Java %d: the application's class-data "
            "archive holds the bundle's path, and Java %d leaves it out once the bundle is "
            "moved (as into /Applications), keeping only the runtime's archive; train the "
            "bundle where it will run, or link the runtime from JDK 25, whose ahead-of-time "
            "cache moves with the bundle\n" % (feature, feature))


class Bundle:
    def __init__(self, path, name):
        self.path = path
        self.name = name

    @property
    def exe(self):
        return os.path.join(self.path, "Contents", "MacOS", self.name)

    @property
    def app_dir(self):
        return os.path.join(self.path, "Contents", "app")

    @property
    def home(self):
        return os.path.join(self.path, "Contents", "runtime", "Contents", "Home")

    @property
    def java(self):
        return os.path.join(self.home, "bin", "java")

    def app(self, *parts):
        return os.path.join(self.app_dir, *parts)

    def run(self, args=(), env=None, cwd=None, via=None):
        return run([via or self.exe] + list(args), env=env, cwd=cwd)

    def run_java(self, path_args, main, args=(), options=(), env=None, through=()):
        """java on the bundle's runtime, with the JVM vector the launcher builds: class or
        module path, java options (the suite's own first), -Dcorvane.app-path, main, program
        arguments; started by the command `through` when one is given."""
        cmd = list(through) + [self.java] + list(path_args) + Config.extra_java_options \
            + list(options) + ["-Dcorvane.app-path=" + self.exe] + list(main) + list(args)
        return run(cmd, env=env)

    def moved_to(self, new_path):
        os.makedirs(os.path.dirname(new_path), exist_ok=True)
        os.rename(self.path, new_path)
        return Bundle(new_path, self.name)


def assemble(jdk, name, tool_args, shared=True, where=None, env=None):
    """Runs the bundle tool (in env, else clean_env()). Unless shared is False, the bundle
    copies the runtime that the tool linked for the first bundle of this JDK, which keeps the
    suite fast."""
    out = where or scratch_dir(name)
    cmd = [sys.executable, Config.tool, "--name", name, "--output", out,
           "--launcher", Config.launcher, "--libzarn", Config.libzarn, "--jdk", jdk] \
        + ["--java-option=" + o for o in Config.extra_java_options] + list(tool_args)
    if shared:
        cmd += ["--runtime", shared_runtime(jdk).home]
    else:
        cmd += image_options(tool_args)
    r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=env or clean_env(), timeout=600)
    if r.returncode != 0:
        raise AssertionError("corvane-bundle %s exited with %d:\n%s" % (
            " ".join(tool_args), r.returncode, decode(r.stderr)))
    return Bundle(os.path.join(out, name + ".app"), name)


def shared_runtime(jdk):
    """The first bundle of a JDK, whose runtime the tool linked itself (jdeps finds
    java.logging in the class-path app); no test changes it."""
    if jdk not in Session.shared_runtime:
        Session.shared_runtime[jdk] = assemble(
            jdk, "Echo", ["--jar", apps("classpath.jar"), "--main-class", "corvane.testapps.Echo"],
            shared=False)
    return Session.shared_runtime[jdk]


def scratch_dir(prefix):
    """A new empty directory of the session; tests of both JDKs never share one."""
    return tempfile.mkdtemp(prefix=prefix + "-", dir=Session.root)


def apps(*parts):
    return os.path.join(Config.apps, *parts)


class E2E:
    """Mixin with the helpers every test class uses; subclasses set jdk."""
    jdk = None
    maxDiff = None

    @classmethod
    def classpath_bundle(cls, name, main_class, *tool_args):
        return assemble(cls.jdk, name, ["--jar", apps("classpath.jar"),
                                        "--main-class", main_class] + list(tool_args))

    def assertSameAsJava(self, got, java, launcher_lines=""):
        """Same output and exit status as java; launcher_lines are what the launcher itself
        adds on standard error after the application's own output."""
        # One comparison of all three, so that a failure shows the streams that explain it.
        self.assertEqual((got.stdout, got.stderr, got.status),
                         (java.stdout, java.stderr + launcher_lines, java.status))

    def assertFailsAsJava(self, got, java, launch_fails):
        """Same as java; a launch that failed before the application ran gets the launcher's line."""
        self.assertSameAsJava(got, java, launcher_lines=LAUNCH_FAILED_LINES if launch_fails else "")


def cfg_java_options(cfg_text):
    return [line[len("java-options="):] for line in cfg_text.splitlines()
            if line.startswith("java-options=")]


def run_with_cfg_options(bundle, options, args=(), env=None):
    """Runs the bundle with options appended to its cfg's java-options."""
    cfg = bundle.app(bundle.name + ".cfg")
    with open(cfg) as f:
        original = f.read()
    try:
        # A section that occurs again replaces the earlier one: it repeats the cfg's own options
        # (the suite's among them, which java gets too).
        with open(cfg, "a") as f:
            f.write("[JavaOptions]\n" + "".join("java-options=%s\n" % o for o in
                                                cfg_java_options(original) + list(options)))
        return bundle.run(args, env=env)
    finally:
        with open(cfg, "w") as f:
            f.write(original)


def classpath_args(bundle):
    return ["-classpath", bundle.app("classpath.jar")]


ECHO = ["corvane.testapps.Echo"]

# Runs the rest of its arguments as its own process, which holds the lock of the performance-data
# file that the JVM names after that process's ID, as a JVM of another PID namespace with the same
# number does on a shared /tmp.
HOLD_PERF_DATA_FILE = ["sh", "-c", 'd=/tmp/hsperfdata_$(id -un) && mkdir -p "$d" '
                       '&& exec 9>"$d/$$" && flock 9 && exec "$@"', "sh"]

# Program arguments that must arrive unchanged: blanks, empty, non-ASCII, characters outside
# the BMP (4 bytes in UTF-8), and texts that look like launcher or JVM options.
TRICKY_ARGUMENTS = [
    "two words", "  leading and trailing  ", "", "tab\there", 'quote " and \'', "ünïcödé €",
    "😀 and 𝄞", "日本語", "-Dnot.an.option=1", "-jar", "@not-an-argfile", "--prop=user.dir",
]


class ClassPathCases(E2E):
    @classmethod
    def setUpClass(cls):
        cls.echo = cls.classpath_bundle(
            "Echo", "corvane.testapps.Echo",
            "--argument", "default one", "--argument", "ünï 😀", "--argument", "--prop=sun.java.command")

    def test_default_arguments_come_from_the_cfg(self):
        got = self.echo.run()
        self.assertSameAsJava(got, self.echo.run_java(
            classpath_args(self.echo), ECHO, ["default one", "ünï 😀", "--prop=sun.java.command"]))
        self.assertEqual(got.stdout,
                         "argc=3\n"
                         "arg[0]=default one [U+0064 U+0065 U+0066 U+0061 U+0075 U+006C U+0074 "
                         "U+0020 U+006F U+006E U+0065]\n"
                         "arg[1]=ünï 😀 [U+00FC U+006E U+00EF U+0020 U+1F600]\n"
                         "prop sun.java.command=corvane.testapps.Echo default one ünï 😀 "
                         "--prop=sun.java.command\n")

    def test_command_line_arguments_replace_the_defaults(self):
        got = self.echo.run(TRICKY_ARGUMENTS)
        self.assertSameAsJava(got, self.echo.run_java(classpath_args(self.echo), ECHO,
                                                      TRICKY_ARGUMENTS))
        self.assertIn("arg[6]=😀 and 𝄞 [U+1F600 U+0020 U+0061 U+006E U+0064 U+0020 U+1D11E]\n",
                      got.stdout)
        self.assertNotIn("default one", got.stdout)

    def test_perf_data_file_held_by_another_jvm_changes_nothing(self):
        if not sys.platform.startswith("linux"):
            self.skipTest("the file's place and the holding command are Linux's")
        got = run(HOLD_PERF_DATA_FILE + [self.echo.exe, "x"])
        self.assertSameAsJava(got, self.echo.run_java(classpath_args(self.echo), ECHO, ["x"],
                                                      through=HOLD_PERF_DATA_FILE))
        self.assertEqual(got, Result("argc=1\narg[0]=x [U+0078]\n", "", 0))

    def test_argument_bytes_are_decoded_as_java_decodes_them(self):
        cases = [
            ("invalid UTF-8", "C.UTF-8", [b"bad \xff\xfe end", b"cut \xf0\x9f\x98", b"ok"]),
            ("non-ASCII in the C locale", "C", ["ü".encode(), "😀".encode()]),
            ("4-byte characters", "C.UTF-8", ["a😀b".encode(), "𝄞".encode()]),
        ]
        for label, locale, args in cases:
            with self.subTest(label):
                env = clean_env(LC_ALL=locale)
                got = self.echo.run(args, env=env)
                self.assertSameAsJava(got, self.echo.run_java(classpath_args(self.echo), ECHO,
                                                              args, env=env))
                self.assertEqual(got.status, 0)

    def test_system_properties_match_java(self):
        props = ["--prop=" + p for p in ("java.class.path", "java.home", "sun.java.command",
                                          "corvane.app-path", "user.dir", "java.library.path",
                                          "sun.jnu.encoding", "jdk.module.main")]
        got = self.echo.run(props)
        self.assertSameAsJava(got, self.echo.run_java(classpath_args(self.echo), ECHO, props))
        self.assertIn("prop corvane.app-path=%s\n" % self.echo.exe, got.stdout)
        self.assertIn("prop java.home=%s\n" % self.echo.home, got.stdout)

    def test_locale_formats_match_java(self):
        # The bundle's runtime must carry the locale data the whole JDK has, though no class
        # refers to it: compared with the JDK's own java, not with the bundle's runtime.
        args = ["--date=" + tag for tag in ("en-US", "fr-FR", "de-DE", "ja-JP", "ar-EG")]
        java = run([os.path.join(self.jdk, "bin", "java")] + Config.extra_java_options
                   + classpath_args(self.echo) + ECHO + args)
        self.assertEqual(self.echo.run(args), java)
        self.assertIn("date fr-FR=mardi 5 mars 2024", java.stdout)

    def test_cached_and_english_only_runtimes(self):
        args = ["--date=en-US", "--date=fr-FR", "--prop=java.home"]
        # Linked like the shared runtime, so copied from the cache: a runtime of its own that
        # starts like java.
        cached = assemble(self.jdk, "Cached", ["--jar", apps("classpath.jar"),
                                               "--main-class", "corvane.testapps.Echo"],
                          shared=False)
        self.assertSameAsJava(cached.run(args),
                              cached.run_java(classpath_args(cached), ECHO, args))
        modules = os.path.join("lib", "modules")
        self.assertNotEqual(os.stat(os.path.join(cached.home, modules)).st_ino,
                            os.stat(os.path.join(self.echo.home, modules)).st_ino)
        english = assemble(self.jdk, "English", ["--jar", apps("classpath.jar"),
                                                 "--main-class", "corvane.testapps.Echo",
                                                 "--include-locales=en"], shared=False)
        got = english.run(args[:2]).stdout.splitlines()
        java = run([os.path.join(self.jdk, "bin", "java")] + Config.extra_java_options
                   + classpath_args(english) + ECHO
                   + ["--date=en-US", "--date=und"]).stdout.splitlines()
        # English as java formats it; French falls back to the root locale's formats.
        self.assertEqual(got, java[:2] + [java[2].replace("date und=", "date fr-FR=")])
        self.assertNotEqual(java[2].split("=")[1], java[1].split("=")[1])

    def test_java_options_with_spaces_stay_single_options(self):
        # Only the three macros expand: anything else that looks like a variable reaches the
        # JVM as written (the assembler warns of it).
        options = ["-Dspaced=a b  c", "-Dquoted=\"x y\"", "-Dempty=", "-Dappdir=$APPDIR/data",
                   "-Dhome=$HOME/x", "-Dbraced=${APPDIR}"]
        bundle = self.classpath_bundle("Spaced", "corvane.testapps.Echo",
                                       *[a for o in options for a in ("--java-option", o)])
        args = ["--prop=spaced", "--prop=quoted", "--prop=empty", "--prop=appdir", "--prop=home",
                "--prop=braced"]
        got = bundle.run(args)
        expanded = [o.replace("$APPDIR", bundle.app_dir) for o in options]
        self.assertSameAsJava(got, bundle.run_java(classpath_args(bundle), ECHO, args,
                                                   options=expanded))
        self.assertEqual(got.stdout, "argc=6\nprop spaced=a b  c\nprop quoted=\"x y\"\n"
                                     "prop empty=\nprop appdir=%s/data\nprop home=$HOME/x\n"
                                     "prop braced=${APPDIR}\n" % bundle.app_dir)

    def test_argfile_in_the_java_options(self):
        argfile = os.path.join(scratch_dir("argfile"), "jvm options.txt")
        with open(argfile, "w") as f:
            f.write("# options kept in a file\n"
                    "-Dfrom.argfile=\"value with spaces\"\n"
                    "-Dsecond=2 -Dthird='single quoted'\n")
        bundle = self.classpath_bundle("ArgFile", "corvane.testapps.Echo", "--app-content", argfile,
                                       "--java-option", "@$APPDIR/jvm options.txt")
        args = ["--prop=from.argfile", "--prop=second", "--prop=third"]
        got = bundle.run(args)
        self.assertSameAsJava(got, bundle.run_java(
            classpath_args(bundle), ECHO, args, options=["@" + bundle.app("jvm options.txt")]))
        self.assertEqual(got.stdout, "argc=3\nprop from.argfile=value with spaces\n"
                                     "prop second=2\nprop third=single quoted\n")

    def test_argfile_that_cannot_be_read_fails_as_with_java(self):
        # A directory opens but cannot be read; a missing file does not open. The check start
        # would refuse the bundle.
        bundle = self.classpath_bundle("ArgDir", "corvane.testapps.Echo", "--no-check",
                                       "--java-option", "@$APPDIR", "--java-option", "@$APPDIR/none")
        got = bundle.run()
        self.assertSameAsJava(got, bundle.run_java(classpath_args(bundle), ECHO, options=[
            "@" + bundle.app_dir, "@" + bundle.app("none")]), launcher_lines=LAUNCH_FAILED_LINES)
        said = "Error: Failed to read " if jdk_feature(self.jdk) >= 25 else "Error: loading: "
        self.assertEqual(got.stderr, said + bundle.app_dir + "\n" + LAUNCH_FAILED_LINES)

    def test_jdk_java_options_from_the_environment(self):
        env = clean_env(JDK_JAVA_OPTIONS='-Dfrom.env=yes "-Dquoted.env=a b"')
        args = ["--prop=from.env", "--prop=quoted.env"]
        got = self.echo.run(args, env=env)
        self.assertSameAsJava(got, self.echo.run_java(classpath_args(self.echo), ECHO, args,
                                                      env=env))
        self.assertEqual(got.stdout, "argc=2\nprop from.env=yes\nprop quoted.env=a b\n")

    def test_module_from_the_runtime_image(self):
        got = self.echo.run(["--log=through java.util.logging"])
        self.assertSameAsJava(got, self.echo.run_java(classpath_args(self.echo), ECHO,
                                                      ["--log=through java.util.logging"]))
        self.assertEqual(got.stdout, "argc=1\nlog INFO: through java.util.logging\n")

    def test_class_directory_and_splash_screen(self):
        # The splash image cannot be shown without a display; java then carries on quietly.
        splash = os.path.join(scratch_dir("splash"), "splash.gif")
        with open(splash, "wb") as f:
            f.write(b"GIF89a\x01\x00\x01\x00\x00\x00\x00;")
        bundle = assemble(self.jdk, "Classes", ["--classes", apps("classes", "classpath"),
                                                "--main-class", "corvane.testapps.Echo",
                                                "--splash", splash])
        args = ["from a class directory", "--prop=java.class.path"]
        got = bundle.run(args, env=clean_env(DISPLAY=None))
        self.assertSameAsJava(got, bundle.run_java(
            ["-classpath", bundle.app("classpath"), "-splash:" + bundle.app("splash.gif")], ECHO,
            args, env=clean_env(DISPLAY=None)))
        self.assertTrue(got.stdout.endswith("prop java.class.path=%s\n" % bundle.app("classpath")),
                        got.stdout)

    def test_system_exit_status_passes_through(self):
        bundle = self.classpath_bundle("Exit", "corvane.testapps.Exit")
        for args, thread in (([], "main"), (["--from-thread"], "exiter")):
            with self.subTest(thread=thread):
                got = bundle.run(args)
                self.assertSameAsJava(got, bundle.run_java(classpath_args(bundle),
                                                           ["corvane.testapps.Exit"], args))
                self.assertEqual(got, Result("exiting with 3 from %s\nshutdown hook ran\n" % thread,
                                             "", 3))
        got = self.echo.run(["--exit=42"])
        self.assertEqual(got, Result("argc=1\n", "", 42))

    def test_failing_application_ends_exactly_as_with_java(self):
        thrower = self.classpath_bundle("Thrower", "corvane.testapps.Thrower")
        bad_init = self.classpath_bundle("BadInit", "corvane.testapps.BadInit")
        cases = [
            ("uncaught exception", thrower, "corvane.testapps.Thrower", [],
             "Exception in thread \"main\" java.lang.IllegalStateException: deliberate failure\n"),
            ("custom uncaught-exception handler", thrower, "corvane.testapps.Thrower",
             ["--custom-handler"],
             "custom handler on main: java.lang.IllegalStateException: deliberate failure\n"),
            ("non-daemon thread still at work", thrower, "corvane.testapps.Thrower",
             ["--with-worker"],
             "Exception in thread \"main\" java.lang.IllegalStateException: deliberate failure\n"),
            ("failing static initialiser", bad_init, "corvane.testapps.BadInit", [],
             "Exception in thread \"main\" java.lang.ExceptionInInitializerError\n"),
        ]
        for label, bundle, main, args, stderr_start in cases:
            with self.subTest(label):
                got = bundle.run(args)
                self.assertSameAsJava(got, bundle.run_java(classpath_args(bundle), [main], args))
                self.assertEqual(got.status, 1)
                self.assertTrue(got.stderr.startswith(stderr_start), got.stderr)
        self.assertTrue(thrower.run(["--with-worker"]).stdout.endswith(
            "worker finished after main failed\n"))

    def test_failed_launch_reports_like_java_plus_one_launcher_line(self):
        # Bundles that the check start would refuse.
        missing = self.classpath_bundle("Missing", "corvane.testapps.NoSuchMain", "--no-check")
        refused = self.classpath_bundle("Refused", "corvane.testapps.Echo",
                                        "--java-option", "-XX:+NoSuchOption", "--no-check")
        # A runtime without java.logging, which a method of the main class names.
        unusable = assemble(self.jdk, "Unusable", [
            "--jar", apps("classpath.jar"), "--main-class", "corvane.testapps.NeedsLogging",
            "--modules", "java.base", "--no-check"], shared=False)
        cases = [
            ("missing main class", missing, ["corvane.testapps.NoSuchMain"], [],
             "Error: Could not find or load main class corvane.testapps.NoSuchMain\n"
             "Caused by: java.lang.ClassNotFoundException: corvane.testapps.NoSuchMain\n"),
            ("option the JVM refuses", refused, ECHO, ["-XX:+NoSuchOption"],
             "Unrecognized VM option 'NoSuchOption'\n"
             "Error: Could not create the Java Virtual Machine.\n"
             "Error: A fatal exception has occurred. Program will exit.\n"),
            ("main class whose methods name a missing type", unusable,
             ["corvane.testapps.NeedsLogging"], [],
             "Error: Unable to initialize main class corvane.testapps.NeedsLogging\n"
             "Caused by: java.lang.NoClassDefFoundError: java/util/logging/Formatter\n"),
        ]
        for label, bundle, main, options, java_stderr in cases:
            with self.subTest(label):
                got = bundle.run()
                self.assertSameAsJava(got, bundle.run_java(classpath_args(bundle), main,
                                                           options=options),
                                      launcher_lines=LAUNCH_FAILED_LINES)
                self.assertEqual((got.stderr, got.status), (java_stderr + LAUNCH_FAILED_LINES, 1))

    def test_failures_without_a_terminal_are_shown_once_more(self):
        missing = self.classpath_bundle("NoticeMissing", "corvane.testapps.NoSuchMain", "--no-check")
        refused = self.classpath_bundle("NoticeRefused", "corvane.testapps.Echo",
                                        "--java-option", "-XX:+NoSuchOption", "--no-check")
        fine = self.classpath_bundle("NoticeFine", "corvane.testapps.Echo")
        no_runtime = self.classpath_bundle("NoticeNoRuntime", "corvane.testapps.Echo")
        with open(no_runtime.app("NoticeNoRuntime.cfg"), "a") as f:
            f.write("[Application]\napp.runtime=/nonexistent\n")
        broken = self.classpath_bundle("NoticeBroken", "corvane.testapps.Echo")
        with open(broken.app("NoticeBroken.cfg"), "a") as f:
            f.write("[Application\n")
        broken_cfg = broken.app("NoticeBroken.cfg")
        # The one line the user would see in the alert and the system log: the runtime's reason for
        # a launch that failed in it, else the launcher's own line.
        cases = [
            ("missing main class", missing,
             "Error: Could not find or load main class corvane.testapps.NoSuchMain\n"),
            ("option the JVM refuses", refused, "Error: Could not create the Java Virtual Machine.\n"),
            ("no runtime", no_runtime, 'Failed to find JVM in "/nonexistent" directory.\n'),
            ("bad configuration", broken,
             "Error parsing [%s] file at %d: Missing ']' character\n"
             % (broken_cfg, line_count(broken_cfg))),
            ("no failure", fine, ""),
        ]
        for label, bundle, shown in cases:
            record = os.path.join(scratch_dir("alerts"), "record")
            env = clean_env(CORVANE_ALERT_RECORD=record)
            with self.subTest(label, stderr="pipe"):
                got = bundle.run(env=env)
                self.assertEqual(got.status, 1 if shown else 0)
                recorded = ""
                if os.path.exists(record):
                    with open(record, encoding="utf-8") as f:
                        recorded = f.read()
                    os.remove(record)
                self.assertEqual(recorded, shown)
                if shown:
                    self.assertIn(shown, got.stderr)
            with self.subTest(label, stderr="terminal"):
                controller, terminal = pty.openpty()
                try:
                    status = subprocess.run([bundle.exe], env=env, cwd=Session.work_dir, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=terminal, timeout=120).returncode
                finally:
                    os.close(terminal)
                    os.close(controller)
                self.assertEqual(status, 1 if shown else 0)
                self.assertFalse(os.path.exists(record))

    def test_non_daemon_thread_outlives_main(self):
        bundle = self.classpath_bundle("Linger", "corvane.testapps.Linger")
        got = bundle.run()
        self.assertSameAsJava(got, bundle.run_java(classpath_args(bundle),
                                                   ["corvane.testapps.Linger"]))
        self.assertEqual(got, Result("main returning\nworker finished after main returned\n", "",
                                     0))


class JarCases(E2E):
    @classmethod
    def setUpClass(cls):
        cls.bundle = assemble(cls.jdk, "JarApp", ["--main-jar", apps("jarapp", "app.jar")])

    def test_manifest_class_path_and_add_opens_as_with_java_jar(self):
        for args in ([], ["x", "two words", "😀"]):
            with self.subTest(args=args):
                got = self.bundle.run(args)
                self.assertSameAsJava(got, self.bundle.run_java(
                    [], ["-jar", self.bundle.app("app.jar")], args))
                self.assertEqual(got.stdout,
                                 "helper loaded from helper.jar\n"
                                 "java.lang opened to the class path: yes\n"
                                 "java.class.path=%s\n"
                                 "sun.java.command=%s\n"
                                 "args=%s\n" % (self.bundle.app("app.jar"),
                                                " ".join([self.bundle.app("app.jar")] + args),
                                                "|".join(args)))


def runtime_modules(bundle):
    with open(os.path.join(bundle.home, "release")) as f:
        for line in f:
            if line.startswith("MODULES="):
                return line.split("=", 1)[1].strip().strip('"').split()
    return []


class AgentCases(E2E):
    """A jar's Launcher-Agent-Class starts before main, as with java -jar."""

    @classmethod
    def setUpClass(cls):
        # jdeps finds java.instrument in the agent's signature; the shared runtime lacks it.
        cls.bundle = assemble(cls.jdk, "AgentApp", ["--main-jar", apps("agentapp", "agent.jar")],
                              shared=False)
        cls.without = assemble(cls.jdk, "AgentAppAlone", ["--main-jar", apps("agentapp", "agent.jar")])

    def test_agent_runs_before_main(self):
        self.assertIn("java.instrument", runtime_modules(self.bundle))
        got = self.bundle.run(["a b"])
        self.assertSameAsJava(got, self.bundle.run_java([], ["-jar", self.bundle.app("agent.jar")],
                                                        ["a b"]))
        self.assertEqual(got.stdout, "agent: options=[] instrumentation=true thread=main\n"
                                     "main: agent ran, args=a b\n")

    def test_agent_that_cannot_start_ends_the_launch_as_with_java(self):
        jar = self.bundle.app("agent.jar")
        with zipfile.ZipFile(jar) as z:
            original = z.read("META-INF/MANIFEST.MF")
        cases = [("missing class", b"corvane.agentapp.Missing"),
                 ("class without agentmain", b"corvane.agentapp.Main")]
        try:
            for label, agent in cases:
                with self.subTest(label):
                    replace_manifest(jar, b"Main-Class: corvane.agentapp.Main\n"
                                          b"Launcher-Agent-Class: " + agent + b"\n")
                    got = self.bundle.run()
                    # java's launcher helper starts the agent, prints its frames, and ends the process
                    # itself: no launcher line follows.
                    self.assertSameAsJava(got, self.bundle.run_java([], ["-jar", jar]))
                    self.assertIn("\tat java.base/sun.launcher.LauncherHelper.getMainClassFromJar(",
                                  got.stderr)
                    self.assertTrue(got.stderr.endswith("error loading java agent in %s\n" % jar),
                                    got.stderr)
        finally:
            replace_manifest(jar, original)

    def test_native_access_is_refused_after_the_agent_ran(self):
        jar = self.bundle.app("agent.jar")
        with zipfile.ZipFile(jar) as z:
            original = z.read("META-INF/MANIFEST.MF")
        try:
            replace_manifest(jar, original.rstrip(b"\r\n") + b"\r\nEnable-Native-Access: all-unnamed\r\n")
            got = self.bundle.run()
            # Refused on 22 and later by java's launcher helper, which ends the process itself.
            self.assertSameAsJava(got, self.bundle.run_java([], ["-jar", jar]))
            self.assertTrue(got.stdout.startswith("agent: "), got.stdout)
        finally:
            replace_manifest(jar, original)

    def test_runtime_without_java_instrument_runs_main_alone(self):
        self.assertNotIn("java.instrument", runtime_modules(self.without))
        got = self.without.run(["x"])
        self.assertSameAsJava(got, self.without.run_java([], ["-jar", self.without.app("agent.jar")],
                                                         ["x"]))
        self.assertEqual(got.stdout, "main: agent did not run, args=x\n")


# The places a dynamic loader finds a host's libzip (Debian's libzip4 and the like); not the
# JDK's own lib/libzip.so, which belongs to the runtime and travels inside the bundle.
HOST_LIBZIP = ("/usr/lib/x86_64-linux-gnu/libzip.so*", "/lib/x86_64-linux-gnu/libzip.so*",
               "/usr/lib64/libzip.so*", "/usr/lib/libzip.so*", "/usr/local/lib/libzip.so*")
# Run as: sh -c HIDE_LIBZIP sh <files to hide> -- <command>; it exits 97 when a file stays readable.
HIDE_LIBZIP = ('while [ "$1" != -- ]; do mount --bind /dev/null "$1" && [ ! -s "$1" ] || exit 97; '
               'shift; done; shift; exec "$@"')


class NoHostZipLibraryCases(E2E):
    """A -jar bundle and the splash image inside its jar on a machine without a zip library of
    its own: every host libzip file is hidden behind an empty file in a private mount namespace.
    Output must still be java's, run the same way."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("hiding the host's libzip needs root (a private mount namespace)")
        if shutil.which("unshare") is None:
            raise unittest.SkipTest("unshare (util-linux) is not installed")
        probe = subprocess.run(["unshare", "-m", "true"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if probe.returncode != 0:
            raise unittest.SkipTest("no private mount namespace here: " + decode(probe.stderr).strip())
        cls.hidden = sorted({os.path.realpath(f) for pattern in HOST_LIBZIP for f in glob.glob(pattern)})
        cls.jar = assemble(cls.jdk, "NoZipJar", ["--main-jar", apps("jarapp", "app.jar")])
        cls.display = Display.get()
        cls.splash = assemble(cls.jdk, "NoZipSplash", ["--main-jar", apps("splash", "probe.jar")],
                              shared=False)

    def run_hidden(self, cmd, env=None):
        return run(["unshare", "-m", "--propagation", "private", "sh", "-c", HIDE_LIBZIP, "sh"]
                   + self.hidden + ["--"] + cmd, env=env)

    def test_jar_manifest_is_read_without_a_host_zip_library(self):
        jar = self.jar.app("app.jar")
        got = self.run_hidden([self.jar.exe, "x"])
        java = self.run_hidden([self.jar.java] + Config.extra_java_options
                               + ["-Dcorvane.app-path=" + self.jar.exe, "-jar", jar, "x"])
        self.assertSameAsJava(got, java)
        self.assertIn("args=x\n", got.stdout)

    def test_splash_image_is_read_from_the_jar_without_a_host_zip_library(self):
        env = clean_env(DISPLAY=self.display, WAYLAND_DISPLAY=None)
        jar = self.splash.app("probe.jar")
        got = without_signal_report(self.run_hidden([self.splash.exe, "report", "ff00ff"], env=env))
        java = without_signal_report(self.run_hidden(
            [self.splash.java] + Config.extra_java_options
            + ["-Dcorvane.app-path=" + self.splash.exe, "-jar", jar, "report", "ff00ff"], env=env))
        self.assertSameAsJava(got, java)
        self.assertEqual(got, Result(
            "on screen before main: 7000 pixels\n"
            "splash 100x70 jar:file:%s!/corvane/splashapp/magenta.png visible=true\n" % jar, "", 0))


class ModularCases(E2E):
    @classmethod
    def setUpClass(cls):
        cls.by_descriptor = assemble(cls.jdk, "ModApp", ["--module-path", apps("mods"),
                                                         "--main-module", "corvane.modapp"])
        cls.by_name = assemble(cls.jdk, "ModOther", [
            "--module-path", apps("mods"), "--main-module", "corvane.modapp/corvane.modapp.Other"])

    def test_main_module_with_and_without_a_class(self):
        cases = [("main class from the descriptor", self.by_descriptor, "corvane.modapp",
                  "corvane.modapp.Main"),
                 ("main class named in -m", self.by_name, "corvane.modapp/corvane.modapp.Other",
                  "corvane.modapp.Other")]
        for label, bundle, module, main_class in cases:
            with self.subTest(label):
                args = ["a b", "ü"]
                got = bundle.run(args)
                self.assertSameAsJava(got, bundle.run_java(
                    ["--module-path", bundle.app("mods")], ["-m", module], args))
                self.assertTrue(got.stdout.startswith(
                    "main class %s in module corvane.modapp (boot layer)\n"
                    "descriptor main class corvane.modapp.Main\n" % main_class), got.stdout)
            with self.subTest(label, listing="-XshowSettings:properties"):
                # The JVM lists its properties before the main class is known, either way.
                got = run_with_cfg_options(bundle, ["-XshowSettings:properties"])
                java = bundle.run_java(["--module-path", bundle.app("mods")], ["-m", module],
                                       options=["-XshowSettings:properties"])
                self.assertSameAsJava(Result(got.stdout, normalised(got.stderr, ()), got.status),
                                      Result(java.stdout, normalised(java.stderr, ()), java.status))


class HostileInputCases(E2E):
    """Inputs meant to break the launch: huge sizes, odd option lists, odd manifests. Whatever
    java does with them, the bundle does too, plus the launcher's line when the launch failed."""

    @classmethod
    def setUpClass(cls):
        cls.echo = cls.classpath_bundle("Hostile", "corvane.testapps.Echo")
        cls.jar = assemble(cls.jdk, "HostileJar", ["--main-jar", apps("jarapp", "app.jar")])

    def run_with_cfg_options(self, options, args=(), env=None):
        return run_with_cfg_options(self.echo, options, args, env)

    def test_huge_and_odd_sizes_and_options_fail_as_with_java(self):
        loop = os.path.join(scratch_dir("loop"), "loop.txt")
        with open(loop, "w") as f:
            f.write("@%s -Dlooped=1\n" % loop)
        # (options, whether the launch fails before the application runs): the JVM refuses most of
        # them; an initial heap above the maximum makes it end the process itself, like java.
        cases = [
            (["-Xss18446744073709551615"], True), (["-Xss17179869184g"], True),
            (["-Xss1025m"], True), (["-Xss1"], True), (["-Xss-1"], True), (["-Xss1g"], False),
            (["-Xss16m", "-Xss18446744073709551615"], True), (["-Xmx99999999999999999999"], True),
            (["-Xms8t", "-Xmx1m"], False), (["-XX:ThreadStackSize=99999999999999"], True),
            (["-XX:ThreadStackSize=-1"], True), ([""], True), (["@" + loop], True),
            (["--disable-@files"], jdk_feature(self.jdk) < 25), (["-disable-@files"], True),
        ]
        for options, launch_fails in cases:
            with self.subTest(cfg=options):
                got = self.run_with_cfg_options(options, ["--prop=looped"])
                self.assertFailsAsJava(got, self.echo.run_java(
                    classpath_args(self.echo), ECHO, ["--prop=looped"], options=options),
                                       launch_fails)
            if "" in options:
                continue
            with self.subTest(JDK_JAVA_OPTIONS=options):
                env = clean_env(JDK_JAVA_OPTIONS=" ".join(options))
                self.assertFailsAsJava(self.echo.run(env=env), self.echo.run_java(
                    classpath_args(self.echo), ECHO, env=env), launch_fails)

    def test_argfile_that_never_ends_is_refused(self):
        said = "Error: Failed to read " if jdk_feature(self.jdk) >= 25 else "Error: loading: "
        got = self.run_with_cfg_options(["@/dev/zero"])
        self.assertEqual(got, Result("", said + "/dev/zero\n" + LAUNCH_FAILED_LINES, 1))

    def test_out_of_memory_in_the_runtime_library_is_one_line(self):
        # Too little address space to hold what the library reads from the argument file, enough
        # for the launcher to start.
        if launcher_is_sanitized():
            self.skipTest("AddressSanitizer reserves more address space than any such limit")
        cfg = self.echo.app(self.echo.name + ".cfg")
        with open(cfg) as f:
            original = f.read()
        try:
            with open(cfg, "a") as f:
                f.write("[JavaOptions]\njava-options=@/dev/zero\n")
            got = run(["/bin/sh", "-c", 'ulimit -v 65536 && exec "$0"', self.echo.exe])
        finally:
            with open(cfg, "w") as f:
                f.write(original)
        self.assertEqual(got, Result(
            "", "Error: out of memory while preparing the launch\n" + LAUNCH_FAILED_LINES, 1))

    def test_odd_manifests_read_as_with_java_jar(self):
        jar = self.jar.app("app.jar")
        with zipfile.ZipFile(jar) as z:
            original = z.read("META-INF/MANIFEST.MF")
        header = b"Manifest-Version: 1.0\r\nClass-Path: lib/helper.jar\r\n"
        main = b"Main-Class: corvane.jarapp.Main"
        # (label, manifest, whether the launch fails); with the Class-Path lost, the application
        # itself fails on its first use of the helper jar.
        cases = [
            ("main class on a last line without a line end", header + main, True),
            ("continuation on a last line without a line end",
             header + b"Main-Class: corvane.jar\n app.Main", True),
            ("class path on a last line without a line end",
             main + b"\nClass-Path: lib/helper.jar", False),
            ("not a header on a last line without a line end", main + b"\nnot a header", True),
            ("lines ended by CR alone", header.replace(b"\r\n", b"\r") + main + b"\r", False),
            ("main class continued on the next line",
             header + b"Main-Class: corvane.jar\r\n app.Main\r\n", False),
            ("empty manifest", b"", True),
            ("header without a space after the colon", header + b"Main-Class:corvane.jarapp.Main\n",
             True),
            ("a line that is not a header", header + b"not a header\n" + main + b"\n", True),
            ("empty main class", header + b"Main-Class: \n", True),
            # What java reads twice: the first reading lets these through, the second refuses
            # them ("An unexpected error occurred while trying to open file") or not.
            ("byte-order mark", b"\xef\xbb\xbf" + header + main + b"\n", True),
            ("blank before the colon", header + b"Main-Class : corvane.jarapp.Main\n", True),
            ("blank before another header's colon", header + b"X-Note : x\n" + main + b"\n", True),
            ("section that does not start with Name", header + main + b"\n\nX-Note: x\n", True),
            ("section that starts with name", header + main + b"\n\nname: x\nX-Note: x\n", False),
            ("line of 511 bytes", header + b"X-Long: " + b"a" * 503 + b"\n" + main + b"\n", False),
            ("line of 512 bytes", header + b"X-Long: " + b"a" * 504 + b"\n" + main + b"\n", True),
            ("line of 70000 bytes", header + b"X-Long: " + b"a" * 70000 + b"\n" + main + b"\n",
             True),
            ("first line starting with a space", b" " + header + main + b"\n", True),
            ("first line a continuation without a colon", b" x\n" + header + main + b"\n", True),
            ("empty header name", header + b": x\n" + main + b"\n", True),
            ("header name of 70 characters", header + b"A" * 70 + b": x\n" + main + b"\n", False),
            ("header name of 71 characters", header + b"A" * 71 + b": x\n" + main + b"\n", True),
            ("header name with a dot", header + b"X.Note: x\n" + main + b"\n", True),
            ("tab after the colon", header + b"Main-Class:\tcorvane.jarapp.Main\n", True),
            ("CR inside a value", header + b"X-Note: a\rb\n" + main + b"\n", True),
            ("NUL inside a name", header + b"X\x00: y\n" + main + b"\n", True),
            ("NUL ending a value before a line that is not a header",
             header + main + b"\nX-Note: y\x00\nnot a header\n", True),
            ("NUL inside the main class", header + main + b"\x00 x\n", True),
            ("bytes that are not UTF-8", header + b"X-Note: \xff\xfe\n" + main + b"\n", False),
            ("repeated main class", header + b"Main-Class: corvane.nope.Main\n" + main + b"\n",
             False),
            ("main class with blanks around it", header + b"Main-Class:   corvane.jarapp.Main  \n",
             False),
            ("main class after a blank line", header + b"\n" + main + b"\n", True),
            ("Enable-Native-Access with a blank before it",
             header + main + b"\nEnable-Native-Access:  ALL-UNNAMED\n", jdk_feature(self.jdk) >= 22),
        ]
        try:
            for label, manifest, launch_fails in cases:
                with self.subTest(label):
                    replace_manifest(jar, manifest)
                    got = self.jar.run(["x"])
                    java = self.jar.run_java([], ["-jar", jar], ["x"])
                    # java.util.jar warns of a repeated name through the logger, whose lines
                    # carry the time.
                    self.assertFailsAsJava(got._replace(stderr=without_times(got.stderr)),
                                           java._replace(stderr=without_times(java.stderr)),
                                           launch_fails)
        finally:
            replace_manifest(jar, original)

    def test_damaged_zip_figures_read_as_with_java_jar(self):
        """Zip figures of the manifest's entry that do not fit its data: java -jar's first reading
        refuses some ("Invalid or corrupt jarfile") and lets the others through to the JVM, whose
        own reading then decides; the bundle must draw the same line."""
        jar = self.jar.app("app.jar")
        with open(jar, "rb") as f:
            original = f.read()
        with zipfile.ZipFile(jar) as z:
            manifest = z.read("META-INF/MANIFEST.MF")
            length = z.getinfo("META-INF/MANIFEST.MF").file_size
        cut_value = manifest.index(b"Main-Class:") + len(b"Main-Class: ")
        # (label, change of the central directory, whether the launch fails)
        cases = [
            ("size saturated, the real one in a zip64 extra field", mutated_manifest_entry(size="zip64"),
             False),
            ("compressed size saturated, the real one in a zip64 extra field",
             mutated_manifest_entry(compressed="zip64"), True),
            ("offset saturated, the real one in a zip64 extra field",
             mutated_manifest_entry(offset="zip64"), True),
            ("size one more than the manifest", mutated_manifest_entry(size=length + 1), True),
            ("size ending the manifest in a header without its value",
             mutated_manifest_entry(size=cut_value), True),
            ("size ending the manifest in a line that is no header",
             mutated_manifest_entry(size=cut_value - 2), True),
            ("size 0", mutated_manifest_entry(size=0), True),
            ("no compressed bytes", mutated_manifest_entry(compressed=0), True),
            ("encrypted", mutated_manifest_entry(flags=1), True),
            ("a later entry's header damaged",
             lambda name, fields, extra: ([0x09094B50] + fields[1:] if name.endswith(b"Main.class")
                                          else fields, extra), True),
        ]
        try:
            for label, change, launch_fails in cases:
                with self.subTest(label):
                    with open(jar, "wb") as f:
                        f.write(rewrite_central_directory(original, change))
                    got = self.jar.run(["x"])
                    java = self.jar.run_java([], ["-jar", jar], ["x"])
                    self.assertFailsAsJava(got, java, launch_fails)
        finally:
            with open(jar, "wb") as f:
                f.write(original)


MANIFEST_NAME = b"META-INF/MANIFEST.MF"


def rewrite_central_directory(data, change):
    """The zip `data` (no archive comment) with each central header passed through
    change(name, fields, extra) -> (fields, extra) or None to leave it out; fields is the list of
    the header's 17 numbers after its signature's, as struct "<IHHHHHHIIIHHHHHII" reads them,
    with the name, extra and comment lengths set again afterwards."""
    layout = struct.Struct("<IHHHHHHIIIHHHHHII")
    end = struct.Struct("<IHHHHIIH")
    fields_end = list(end.unpack_from(data, len(data) - end.size))
    at, stop = fields_end[6], fields_end[6] + fields_end[5]
    central = b""
    while at < stop:
        fields = list(layout.unpack_from(data, at))
        name_at = at + layout.size
        name = data[name_at:name_at + fields[10]]
        extra = data[name_at + fields[10]:name_at + fields[10] + fields[11]]
        comment_at = name_at + fields[10] + fields[11]
        comment = data[comment_at:comment_at + fields[12]]
        at = comment_at + fields[12]
        changed = change(name, fields, extra)
        if changed is not None:
            fields, extra = changed
            fields[10:13] = [len(name), len(extra), len(comment)]
            central += layout.pack(*fields) + name + extra + comment
    fields_end[5] = len(central)
    return data[:fields_end[6]] + central + end.pack(*fields_end)


def mutated_manifest_entry(**figures):
    """A change for rewrite_central_directory: the manifest's central header gets figures, by
    name (flags, compressed, size, offset), each a number or "zip64" for a saturated
    field whose real value goes into a zip64 extra field (in the order that field requires)."""
    index = {"flags": 3, "compressed": 8, "size": 9, "offset": 16}

    def change(name, fields, extra):
        if name != MANIFEST_NAME:
            return fields, extra
        zip64 = b""
        for key in ("size", "compressed", "offset"):
            if figures.get(key) == "zip64":
                zip64 += struct.pack("<Q", fields[index[key]])
                fields[index[key]] = 0xFFFFFFFF
        for key, value in figures.items():
            if value != "zip64":
                fields[index[key]] = value
        return fields, (struct.pack("<HH", 1, len(zip64)) + zip64 if zip64 else b"") + extra
    return change


def without_times(text):
    return re.sub(r"(?m)^[A-Z][a-z]{2} \d{1,2}, \d{4},? \d{1,2}:\d{2}:\d{2}\s[AP]M ", "<time> ",
                  text)


def replace_manifest(jar, manifest):
    with zipfile.ZipFile(jar) as z:
        entries = [(i, z.read(i)) for i in z.infolist() if i.filename != "META-INF/MANIFEST.MF"]
    with zipfile.ZipFile(jar, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("META-INF/MANIFEST.MF", manifest)
        for info, data in entries:
            z.writestr(info, data)


class PlacementCases(E2E):
    """Where the bundle is and how it is started: moved, linked, per-user configuration."""

    def test_moved_bundle(self):
        bundle = self.classpath_bundle("Movable", "corvane.testapps.Echo")
        moved = bundle.moved_to(os.path.join(scratch_dir("elsewhere"), "Moved Here ü.app"))
        args = ["--prop=corvane.app-path", "--prop=java.class.path", "--prop=java.home"]
        got = moved.run(args)
        self.assertSameAsJava(got, moved.run_java(classpath_args(moved), ECHO, args))
        self.assertEqual(got.stdout, "argc=3\nprop corvane.app-path=%s\nprop java.class.path=%s\n"
                                     "prop java.home=%s\n" % (moved.exe, moved.app("classpath.jar"),
                                                              moved.home))

    def test_started_through_symbolic_links(self):
        bundle = self.classpath_bundle("Linked", "corvane.testapps.Echo")
        links = scratch_dir("links")
        os.symlink(bundle.exe, os.path.join(links, "absolute-link"))
        os.symlink(os.path.relpath(bundle.exe, links), os.path.join(links, "relative-link"))
        os.symlink(bundle.path, os.path.join(links, "Linked Dir.app"))
        cases = [("absolute link to the executable", os.path.join(links, "absolute-link")),
                 ("relative link, started from its directory", "./relative-link"),
                 ("link to the bundle directory",
                  os.path.join(links, "Linked Dir.app", "Contents", "MacOS", "Linked"))]
        args = ["via link", "--prop=corvane.app-path"]
        direct = bundle.run(args)
        for label, via in cases:
            with self.subTest(label):
                got = bundle.run(args, via=via, cwd=links)
                self.assertEqual(got.stderr, "")
                self.assertEqual(got.status, 0)
                lines = got.stdout.splitlines()
                self.assertEqual(lines[:2], direct.stdout.splitlines()[:2])
                prefix = "prop corvane.app-path="
                self.assertTrue(lines[2].startswith(prefix), got.stdout)
                self.assertEqual(os.path.realpath(lines[2][len(prefix):]), bundle.exe)

    def test_started_through_dot_and_dot_dot(self):
        bundle = self.classpath_bundle("Dotted", "corvane.testapps.Echo",
                                       "--java-option", "-Dseen.appdir=$APPDIR",
                                       "--java-option", "-Dseen.bindir=$BINDIR")
        real = Bundle(os.path.realpath(bundle.path), bundle.name)
        macos = os.path.join(bundle.path, "Contents", "MacOS")
        cases = [("MacOS/../MacOS", os.path.join(macos, "..", "MacOS", bundle.name), None),
                 ("from Contents/app", os.path.join("..", "MacOS", bundle.name), bundle.app_dir),
                 ("from its own directory", os.path.join(".", bundle.name), macos),
                 ("a . inside", os.path.join(bundle.path, "Contents", ".", "MacOS", bundle.name),
                  None)]
        args = ["--prop=seen.appdir", "--prop=seen.bindir", "--prop=corvane.app-path"]
        expected = Result("argc=3\nprop seen.appdir=%s\nprop seen.bindir=%s\n"
                          "prop corvane.app-path=%s\n"
                          % (real.app_dir, os.path.dirname(real.exe), real.exe), "", 0)
        for label, via, cwd in cases:
            with self.subTest(label):
                self.assertEqual(bundle.run(args, via=via, cwd=cwd), expected)

    def test_per_user_cfg_overrides_the_bundle_cfg(self):
        package = "org.corvane.e2e.override"
        bundle = self.classpath_bundle("Override", "corvane.testapps.Echo", "--package", package,
                                       "--argument", "from the bundle cfg",
                                       "--argument", "--prop=cfg.source")
        home = scratch_dir("home")
        user_dir = os.path.join(home, "Library", "Application Support", package)
        bundle_output = ("argc=2\narg[0]=from the bundle cfg [%s]\nprop cfg.source=<unset>\n"
                         % " ".join("U+%04X" % ord(c) for c in "from the bundle cfg"))
        with self.subTest("no per-user copy"):
            self.assertEqual(bundle.run(env=clean_env(HOME=home)), Result(bundle_output, "", 0))
        with self.subTest("HOME not set"):
            self.assertEqual(bundle.run(env=clean_env(HOME=None)), Result(bundle_output, "", 0))
        os.makedirs(user_dir)
        with open(os.path.join(user_dir, "Override.cfg"), "w") as f:
            f.write("[Application]\napp.classpath=$APPDIR/classpath.jar\n"
                    "app.mainclass=corvane.testapps.Echo\n"
                    "[JavaOptions]\njava-options=-Dcfg.source=user copy in $APPDIR\n"
                    "[ArgOptions]\narguments=--prop=cfg.source\n")
        with self.subTest("per-user copy present"):
            self.assertEqual(bundle.run(env=clean_env(HOME=home)), Result(
                "argc=1\nprop cfg.source=user copy in %s\n" % bundle.app_dir, "", 0))
        with self.subTest("another user's HOME"):
            self.assertEqual(bundle.run(), Result(bundle_output, "", 0))

    def test_locked_options_seal_the_launch(self):
        package = "org.corvane.e2e.locked"
        home = scratch_dir("home")
        user_dir = os.path.join(home, "Library", "Application Support", package)
        os.makedirs(user_dir)
        with open(os.path.join(user_dir, "Locked.cfg"), "w") as f:
            f.write("[Application]\napp.classpath=$APPDIR/classpath.jar\n"
                    "app.mainclass=corvane.testapps.Echo\n"
                    "[JavaOptions]\njava-options=-Dinjected.user=yes\n")
        bundle = self.classpath_bundle("Locked", "corvane.testapps.Echo", "--package", package)
        cfg = bundle.app("Locked.cfg")
        # jcmd learns that a JVM refuses attaching from the JVM's performance counters file; without
        # the file it takes the JVM to be attachable and signals it, and the JVM answers with a
        # thread dump on standard error. The suite keeps that file off everywhere else.
        perf_file_off = "java-options=-XX:+PerfDisableSharedMem\n"
        with open(cfg) as f:
            unlocked_cfg = f.read()
        self.assertIn(perf_file_off, unlocked_cfg)
        unlocked_cfg = unlocked_cfg.replace(perf_file_off, "")
        injected = scratch_dir("injected")
        variables = {"JDK_JAVA_OPTIONS": "-Dinjected.jdk=yes", "JAVA_TOOL_OPTIONS": "-Dinjected.tool=yes",
                     "_JAVA_OPTIONS": "-Dinjected.underscore=yes", "CLASSPATH": injected}
        env = clean_env(HOME=home, **variables)
        props = ["injected.user", "injected.jdk", "injected.tool", "injected.underscore"]
        args = ["--prop=" + p for p in props] + ["--env=" + v for v in variables] + ["--wait"]
        jcmd = os.path.join(self.jdk, "bin", "jcmd")
        # Unlocked first, so that the same set-up is seen to inject everything and to attach.
        for locked in (False, True):
            with self.subTest(locked=locked):
                with open(cfg, "w") as f:
                    f.write(unlocked_cfg.replace("[Application]\n", "[Application]\napp.lock-options=true\n")
                            if locked else unlocked_cfg)
                p = subprocess.Popen([bundle.exe] + args, env=env, cwd=Session.work_dir, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    out = []
                    for line in p.stdout:
                        out.append(decode(line))
                        if out[-1] == "waiting\n":
                            break
                    attach = subprocess.run([jcmd, str(p.pid), "VM.version"], env=clean_env(),
                                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
                    # Closes standard input, which ends the wait.
                    rest, err = p.communicate(timeout=60)
                finally:
                    if p.poll() is None:
                        p.kill()
                        p.wait()
                got = "".join(out) + decode(rest)
                if locked:
                    self.assertEqual(got, "argc=%d\n" % len(args)
                                     + "".join("prop %s=<unset>\n" % name for name in props)
                                     + "".join("env %s=<unset>\n" % v for v in variables) + "waiting\n")
                    self.assertEqual(decode(err), "")
                    self.assertNotEqual(attach.returncode, 0, decode(attach.stdout))
                else:
                    self.assertEqual(got, "argc=%d\n" % len(args)
                                     + "".join("prop %s=yes\n" % name for name in props)
                                     + "".join("env %s=%s\n" % item for item in variables.items())
                                     + "waiting\n")
                    self.assertIn("Picked up JAVA_TOOL_OPTIONS", decode(err))
                    self.assertEqual(attach.returncode, 0, decode(attach.stdout))
                    self.assertIn("JDK", decode(attach.stdout))
                self.assertEqual(p.returncode, 0)
        # A modular application's cfg gives no class path, so the JVM would take CLASSPATH's, and
        # with it classes and service providers from outside the bundle.
        modular = assemble(self.jdk, "LockedMod", ["--module-path", apps("mods"),
                                                   "--main-module", "corvane.modapp"])
        modular_cfg = modular.app("LockedMod.cfg")
        with open(modular_cfg) as f:
            unlocked_modular_cfg = f.read()
        for locked in (False, True):
            with self.subTest("modular", locked=locked):
                with open(modular_cfg, "w") as f:
                    f.write(unlocked_modular_cfg.replace(
                        "[Application]\n", "[Application]\napp.lock-options=true\n")
                            if locked else unlocked_modular_cfg)
                got = run_with_cfg_options(modular, ["-XshowSettings:properties"],
                                           env=clean_env(CLASSPATH=injected))
                self.assertEqual(got.status, 0, got.stderr)
                # Sealed, the class path is java's own without CLASSPATH: empty.
                self.assertEqual([line.strip() for line in got.stderr.splitlines()
                                  if line.partition("=")[0].strip() == "java.class.path"],
                                 [("java.class.path = " + ("" if locked else injected)).strip()])


class AppCdsCases(E2E):
    @classmethod
    def setUpClass(cls):
        cls.bundle = cls.classpath_bundle("Cds", "corvane.testapps.Echo", "--app-cds",
                                          "--app-cds-argument", "--log=training")

    def class_sources(self, bundle, args, env=None, app=" corvane.testapps."):
        """Runs the bundle with class loading logged to a file; counts the classes by where they
        came from: "top" (the application's archive), "base" (the runtime's default archive, or
        the ahead-of-time cache), "jrt" (the runtime's module image) and "other"; and, as
        "app", the application's own classes (those whose log line holds app) that came from
        an archive or cache."""
        cfg = bundle.app(bundle.name + ".cfg")
        with open(cfg) as f:
            original = f.read()
        log = os.path.join(scratch_dir("class-load"), "classes.log")
        try:
            with open(cfg, "a") as f:
                f.write("[JavaOptions]\n" + "\n".join(
                    "java-options=" + o for o in cfg_java_options(original)
                    + ["-Xlog:class+load=info:file=%s" % log]) + "\n")
            # A window's toolkit draws its fonts through native code that -Xcheck:jni warns of.
            got = without_desktop_jni_warnings(bundle.run(args, env=env))
            self.assertEqual((got.stderr, got.status), ("", 0))
            sources = {"top": 0, "base": 0, "jrt": 0, "other": 0, "app": 0}
            with open(log) as f:
                for line in f:
                    if app in line and "source: shared objects file" in line:
                        sources["app"] += 1
                    if "source: shared objects file (top)" in line:
                        sources["top"] += 1
                    elif "source: shared objects file" in line:
                        sources["base"] += 1
                    elif "source: jrt:/" in line:
                        sources["jrt"] += 1
                    else:
                        sources["other"] += 1
            return sources
        finally:
            with open(cfg, "w") as f:
                f.write(original)
            if os.path.exists(log):
                os.unlink(log)

    def test_archive_is_used_and_output_unchanged(self):
        args = ["--log=hello", "x"]
        got = self.bundle.run(args)
        self.assertEqual(got, Result("argc=2\nlog INFO: hello\narg[1]=x [U+0078]\n", "", 0))
        # From 25 on a single ahead-of-time cache holds the JDK's classes and the application's.
        aot = jdk_feature(self.jdk) >= 25
        self.assertEqual(sorted(f for f in os.listdir(self.bundle.app()) if f.startswith("app")),
                         ["app.aot"] if aot else ["app-cds.jsa"])
        sources = self.class_sources(self.bundle, args)
        self.assertGreater(sources["app"], 0, sources)

    def test_damaged_archive_is_left_out_quietly(self):
        archive = self.bundle.app("app.aot" if jdk_feature(self.jdk) >= 25 else "app-cds.jsa")
        with open(archive, "rb") as f:
            original = f.read()
        cases = [("garbage", b"not an archive\n"), ("empty", b"")]
        if jdk_feature(self.jdk) >= 25:
            # JDK 17 itself dies of SIGBUS on an archive cut short behind an intact header, as
            # plain java does; 25 checks the length.
            cases.append(("truncated", original[:len(original) // 2]))
        try:
            for label, damaged in cases:
                with self.subTest(label):
                    with open(archive, "wb") as f:
                        f.write(damaged)
                    self.assertEqual(self.bundle.run(["--log=hello"]),
                                     Result("argc=1\nlog INFO: hello\n", "", 0))
        finally:
            with open(archive, "wb") as f:
                f.write(original)

    def test_moved_bundle_starts_without_extra_output(self):
        bundle = self.classpath_bundle("CdsMoved", "corvane.testapps.Echo", "--app-cds",
                                       "--app-cds-argument", "--log=training")
        moved = bundle.moved_to(os.path.join(scratch_dir("moved-cds"), "CdsMoved.app"))
        args = ["--log=after the move", "--prop=corvane.app-path"]
        self.assertEqual(moved.run(args), Result(
            "argc=2\nlog INFO: after the move\nprop corvane.app-path=%s\n" % moved.exe, "", 0))
        training = self.class_sources(moved, ["--log=training"])
        if jdk_feature(self.jdk) >= 25:
            # The cache's class path is checked relative to the cache, so all of it moves with
            # the bundle. It leaves out the few classes the training run first loaded while it
            # ended (as it wrote the cache).
            self.assertGreater(training["app"], 0, training)
            self.assertLess(training["jrt"] * 20, training["base"], training)
        else:
            # The runtime's default archive is dumped from the classes of the training run and
            # records no class path, so the JDK classes of that run still come from it. The
            # application's archive records absolute paths, which 17 compares literally: after
            # the move it is quietly left out, as the assembly warned.
            self.assertEqual(training["jrt"], 0, training)
            self.assertGreater(training["base"], 0, training)
            self.assertEqual(training["app"], 0, training)


# Does in a training run what applications do that must not reach the bundle, as its
# arguments say: write into $APPDIR (a log named after the user, a changed settings file), start
# a child that keeps the output open long after the run, read a file named relative to the
# working directory, report what it sees of its user, or fail with a long output.
TRAINEE = """\
import java.nio.file.*;

public class Trainee {
    public static void main(String[] args) throws Exception {
        Path appDir = Paths.get(System.getProperty("trainee.appdir"));
        String child = "none";
        for (String arg : args) {
            if (arg.equals("write")) {
                Files.createDirectories(appDir.resolve("logs"));
                Files.writeString(appDir.resolve("logs/" + System.getProperty("user.name") + ".log"), "started");
                Files.writeString(appDir.resolve("settings.properties"), "changed=by training");
            } else if (arg.equals("fork")) {
                child = String.valueOf(new ProcessBuilder("sleep", "600").inheritIO().start().pid());
            } else if (arg.startsWith("fail=")) {
                for (int i = 1; i <= 30; i++) System.out.println("step " + i);
                System.err.println("giving up");
                System.exit(Integer.parseInt(arg.substring(5)));
            } else if (arg.startsWith("report=")) {
                Files.writeString(Paths.get(arg.substring(7)), "user.home=" + System.getProperty("user.home")
                    + "\\nHOME=" + System.getenv("HOME") + "\\nXDG_CONFIG_HOME=" + System.getenv("XDG_CONFIG_HOME")
                    + "\\ncfg.source=" + System.getProperty("cfg.source") + "\\nchild=" + child + "\\n");
            } else {
                System.out.println(Files.readString(Paths.get(arg)).trim());
            }
        }
    }
}
"""


class TrainingRunCases(E2E):
    """What the training run of --app-cds may do to the bundle, the user and the assembly."""
    PACKAGE = "org.corvane.e2e.trainee"

    @classmethod
    def setUpClass(cls):
        cls.root = scratch_dir("trainee")
        src = os.path.join(cls.root, "src")
        os.makedirs(src)
        with open(os.path.join(src, "Trainee.java"), "w") as f:
            f.write(TRAINEE)
        bin_dir = os.path.join(cls.jdk, "bin")
        subprocess.run([os.path.join(bin_dir, "javac"), "-d", os.path.join(cls.root, "classes"),
                        os.path.join(src, "Trainee.java")], check=True)
        # A jar: JDK 17 archives no class path with a non-empty directory on it.
        cls.jar = os.path.join(cls.root, "trainee.jar")
        subprocess.run([os.path.join(bin_dir, "jar"), "--create", "--file", cls.jar, "-C",
                        os.path.join(cls.root, "classes"), "."], check=True)
        cls.settings = os.path.join(cls.root, "settings.properties")
        with open(cls.settings, "w") as f:
            f.write("shipped=yes\n")
        # The assembling user's HOME, with a per-user configuration that would take the
        # bundle's place if the training run read it.
        cls.home = os.path.join(cls.root, "home")
        user_cfg = os.path.join(cls.home, "Library", "Application Support", cls.PACKAGE)
        os.makedirs(user_cfg)
        with open(os.path.join(user_cfg, "Trainee.cfg"), "w") as f:
            f.write("[Application]\napp.classpath=$APPDIR/trainee.jar\napp.mainclass=Trainee\n"
                    "[JavaOptions]\njava-options=-Dcfg.source=the user's copy\n"
                    "java-options=-Dtrainee.appdir=$APPDIR\n")
        # The user's own files, named relatively on the command line.
        cls.work = os.path.join(cls.root, "work")
        os.makedirs(cls.work)
        with open(os.path.join(cls.work, "input.txt"), "w") as f:
            f.write("the user's input\n")

    def train(self, name, arguments, options=(), cwd=None):
        """Assembles a bundle of Trainee trained with arguments; the tool runs in cwd (the
        user's directory by default). Its whole run must end well before Trainee's child
        would: a tool that waited for that child fails here."""
        out = scratch_dir(name)
        home = shared_runtime(self.jdk).home
        cmd = [sys.executable, Config.tool, "--name", "Trainee", "--output", out,
               "--launcher", Config.launcher, "--libzarn", Config.libzarn, "--jdk", self.jdk,
               "--runtime", home, "--jar", self.jar,
               "--main-class", "Trainee", "--package", self.PACKAGE,
               "--app-content", self.settings, "--java-option=-Dtrainee.appdir=$APPDIR",
               "--app-cds"] + ["--java-option=" + o for o in Config.extra_java_options] \
            + ["--app-cds-argument=" + a for a in arguments] + list(options)
        r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, cwd=cwd or self.work, timeout=240,
                           env=clean_env(HOME=self.home,
                                         XDG_CONFIG_HOME=os.path.join(self.home, "config")))
        # The runtime's line comes first (after the warning of a runtime whose archive does not
        # survive a move); the tests look at what follows it.
        runtime = moved_archive_warning(home) + runtime_line(
            "image %s (Java %s)" % (home, release_values(home)["JAVA_VERSION"]), home)
        err = decode(r.stderr)
        return Bundle(os.path.join(out, "Trainee.app"), "Trainee"), \
            Result(decode(r.stdout), err[len(runtime):] if err.startswith(runtime) else err,
                   r.returncode)

    def cache_name(self):
        return "app.aot" if jdk_feature(self.jdk) >= 25 else "app-cds.jsa"

    def test_run_ends_with_the_application_and_leaves_nothing_behind(self):
        report = os.path.join(self.work, "report.txt")
        bundle, r = self.train("written", ["write", "fork", "input.txt", "report=report.txt"])
        self.assertEqual(r, Result(bundle.path + "\n", (
            "corvane-bundle: warning: the training run wrote into the bundle, which an "
            "installed application cannot count on; removed what it made: Contents/app/logs/; "
            "put back what it changed: Contents/app/settings.properties\n"), 0))
        self.assertEqual(sorted(os.listdir(bundle.app_dir)), sorted(
            [".package", "Trainee.cfg", "settings.properties", "trainee.jar", self.cache_name()]))
        with open(bundle.app("settings.properties")) as f:
            self.assertEqual(f.read(), "shipped=yes\n")
        with open(report) as f:
            seen = dict(line.split("=", 1) for line in f.read().splitlines())
        os.unlink(report)
        # A HOME of the run's own, which the JVM's user.home follows; neither the user's
        # per-user configuration nor their XDG directories were seen.
        self.assertEqual((seen["user.home"], seen["XDG_CONFIG_HOME"], seen["cfg.source"]),
                         (seen["HOME"], "null", "null"))
        self.assertNotEqual(seen["HOME"], self.home)
        self.assertFalse(os.path.exists(seen["HOME"]))
        state = subprocess.run(["ps", "-o", "stat=", "-p", seen["child"]],
                               stdout=subprocess.PIPE).stdout.decode().strip()
        self.assertFalse(state and not state.startswith("Z"), state)
        # The trained bundle still starts with its own configuration and the cache.
        self.assertEqual(bundle.run(["input.txt"], cwd=self.work),
                         Result("the user's input\n", "", 0))

    def test_relative_arguments_name_files_where_the_run_starts(self):
        elsewhere = scratch_dir("elsewhere")
        cases = [("the tool's directory", self.work, []),
                 ("--app-cds-directory", elsewhere, ["--app-cds-directory", self.work])]
        for label, cwd, options in cases:
            with self.subTest(label):
                bundle, r = self.train("relative", ["input.txt"], options, cwd=cwd)
                self.assertEqual(r, Result(bundle.path + "\n", "", 0))
                self.assertTrue(os.path.isfile(bundle.app(self.cache_name())))

    def test_failed_run_shows_the_end_of_the_application_output(self):
        tail = "".join("corvane-bundle: | step %d\n" % i for i in range(12, 31)) \
            + "corvane-bundle: | giving up\n"
        allowed = "training run ended with exit status 3; what it loaded until then is kept, " \
                  "as --app-cds-allow-failure asks\n"
        # Before 25 a second run writes the application's archive again, on top of the
        # runtime's archive made anew, and fails as well.
        runs = ["the "] if jdk_feature(self.jdk) >= 25 else ["the ", "the second "]
        cases = [
            ("fails the assembly", [], Result("", (
                "corvane-bundle: the training run's output ends with:\n" + tail +
                "corvane-bundle: error: the training run ended with exit status 3 "
                "(--app-cds-allow-failure accepts a run that fails)\n"), 2)),
            ("allowed", ["--app-cds-allow-failure"], Result(None, "".join(
                "corvane-bundle: warning: " + run + allowed for run in runs), 0)),
        ]
        for label, options, expected in cases:
            with self.subTest(label):
                bundle, r = self.train("failed", ["fail=3"], options)
                made = os.path.isdir(bundle.path)
                self.assertEqual(r, expected._replace(
                    stdout=bundle.path + "\n" if made else expected.stdout))
                self.assertEqual(made, expected.status == 0)
                if made:
                    self.assertTrue(os.path.isfile(bundle.app(self.cache_name())))


class SelfContainedCases(E2E):
    """Jars reached through manifests travel with the bundle, and the runtime keeps the
    debug attributes that stack traces show."""

    SOURCES = {
        "chain/Main.java": "package chain; public class Main { public static void main("
                           "String[] a) { System.out.println(chain.lib.A.a() + chain.other.B.b()"
                           "); Integer.parseInt(a.length > 0 ? a[0] : \"1\"); } }",
        "chain/lib/A.java": "package chain.lib; public class A { public static String a() { "
                            "return \"a from lib/util.jar, \"; } }",
        "chain/other/B.java": "package chain.other; public class B { public static String b() {"
                              " return \"b from another app.jar\"; } }",
    }

    def make_chain(self, root):
        """app.jar names lib/util.jar relatively and other/app.jar by its absolute path (a
        second app.jar: a clash of names in the bundle)."""
        classes = os.path.join(root, "classes")
        for rel, text in self.SOURCES.items():
            os.makedirs(os.path.join(root, "src", os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, "src", rel), "w") as f:
                f.write(text)
        bin_dir = os.path.join(self.jdk, "bin")
        subprocess.run([os.path.join(bin_dir, "javac"), "-d", classes]
                       + [os.path.join(root, "src", rel) for rel in self.SOURCES], check=True)
        for jar, package, class_path in (
                ("app.jar", "chain/Main.class",
                 "lib/util.jar %s" % os.path.join(root, "other", "app.jar")),
                ("lib/util.jar", "chain/lib", None), ("other/app.jar", "chain/other", None)):
            os.makedirs(os.path.dirname(os.path.join(root, jar)), exist_ok=True)
            cmd = [os.path.join(bin_dir, "jar"), "--create", "--file", os.path.join(root, jar)]
            if class_path:
                with open(os.path.join(root, "manifest"), "w") as f:
                    f.write("Class-Path: %s\n" % class_path)
                cmd += ["--manifest", os.path.join(root, "manifest")]
            subprocess.run(cmd + ["-C", classes, package], check=True)
        return os.path.join(root, "app.jar")

    def test_bundle_starts_with_its_inputs_gone_and_shows_jdk_frames_as_java(self):
        inputs = scratch_dir("inputs")
        jar = self.make_chain(inputs)
        bundle = assemble(self.jdk, "Chain", ["--jar", jar, "--main-class", "chain.Main"])
        java = run([os.path.join(self.jdk, "bin", "java")] + Config.extra_java_options
                   + ["-cp", jar, "chain.Main", "boom"])
        shutil.rmtree(inputs)
        expected = "a from lib/util.jar, b from another app.jar\n"
        self.assertEqual(bundle.run(), Result(expected, "", 0))
        got = bundle.moved_to(os.path.join(scratch_dir("moved"), "Chain.app")).run(["boom"])
        self.assertEqual(got.stdout, expected)

        def jdk_frames(stderr):
            return [line for line in stderr.splitlines() if line.startswith("\tat java.base/")]
        self.assertEqual(jdk_frames(got.stderr), jdk_frames(java.stderr))
        self.assertIn("\tat java.base/java.lang.Integer.parseInt(Integer.java:",
                      got.stderr)

    def test_jar_folder_on_its_own_class_path_reads_as_under_java(self):
        """Class-Path: ./ and an in-tree directory: the classes and resources beside the jar
        and below it are found, and the jar's own first, as java -jar finds them."""
        root = scratch_dir("dot")
        sources = {
            "dot/Main.java": "package dot; public class Main { public static void main(String[] a)"
                             " throws Exception { ClassLoader l = Main.class.getClassLoader();"
                             " for (String r : new String[] {\"beside.txt\", \"below.txt\","
                             " \"dot/Main.class\"}) System.out.println(r + \" \" + l.getResource(r)"
                             ".openStream().readAllBytes().length);"
                             " System.out.println(Class.forName(\"dot.Beside\").getName()); } }",
            "dot/Beside.java": "package dot; public class Beside {}",
        }
        for rel, text in sources.items():
            os.makedirs(os.path.join(root, "src", os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, "src", rel), "w") as f:
                f.write(text)
        bin_dir = os.path.join(self.jdk, "bin")
        classes = os.path.join(root, "classes")
        subprocess.run([os.path.join(bin_dir, "javac"), "-d", classes]
                       + [os.path.join(root, "src", rel) for rel in sources], check=True)
        lib = os.path.join(root, "lib")
        os.makedirs(os.path.join(lib, "extra"))
        shutil.copytree(os.path.join(classes, "dot"), os.path.join(lib, "dot"))
        for rel, text in (("beside.txt", "next to the jar\n"), ("extra/below.txt", "below\n"),
                          # Shadowed by the jar's own class: its length tells them apart.
                          ("dot/Main.class", "not the jar's\n")):
            with open(os.path.join(lib, rel), "w") as f:
                f.write(text)
        with open(os.path.join(root, "manifest"), "w") as f:
            f.write("Main-Class: dot.Main\nClass-Path: ./ extra/\n")
        jar = os.path.join(lib, "app.jar")
        subprocess.run([os.path.join(bin_dir, "jar"), "--create", "--file", jar, "--manifest",
                        os.path.join(root, "manifest"), "-C", classes, "dot/Main.class"],
                       check=True)
        java = run([os.path.join(bin_dir, "java")] + Config.extra_java_options + ["-jar", jar])
        self.assertEqual(java.stdout.splitlines()[:2], ["beside.txt 16", "below.txt 6"])
        # On the class path, the folder is one of its entries ($APPDIR/.) as well.
        for tool_args in (["--main-jar", jar], ["--jar", jar, "--main-class", "dot.Main"]):
            with self.subTest(tool_args[0]):
                bundle = assemble(self.jdk, "Dot", tool_args)
                self.assertSameAsJava(bundle.run(), java)

PROBE = ["corvane.splashapp.Probe"]

# Under -Xcheck:jni the JVM reports, at a moment of its own choosing, that AWT's X11 code has
# changed the SIGPIPE handler; java prints the same report, so it is taken out of both (from
# standard error, where SUITE_JAVA_OPTIONS sends the JVM's own output).
SIGNAL_REPORT = re.compile(r"Warning: SIG\w+ handler modified!\nSignal Handlers:\n(?:.*\n)*?"
                           r"Consider using jsig library\.\n")


def without_signal_report(result):
    return result._replace(stderr=SIGNAL_REPORT.sub("", result.stderr))


# The splash screen library puts the image on screen from a thread of its own while the JVM
# starts, for java as for the bundle; on a starved machine main can come first, with nothing on
# screen yet and getSplashScreen() null. The race is the library's, so a side that lost it runs
# again, and the results are then compared whole.
SPLASH_ATTEMPTS = 3
SPLASH_LOST = "on screen before main: 0 pixels\n"


def splash_shown(run):
    """run()'s result, run again (SPLASH_ATTEMPTS times at most) while main came before the
    image was on screen."""
    for _ in range(SPLASH_ATTEMPTS - 1):
        result = without_signal_report(run())
        if not result.stdout.startswith(SPLASH_LOST):
            return result
    return without_signal_report(run())


# Under -Xcheck:jni, JDK 17's font code (java.desktop's native methods) reports JNI calls of its
# own, as many as it makes and whenever the JVM gets to print them; java prints the same, so
# they are taken out of both (from standard error, as above). A report about any other code
# stays.
DESKTOP_JNI_WARNING = re.compile(r"WARNING in native method: .*\n"
                                 r"\tat [^(\n]+\(java\.desktop@[^)\n]*Native Method\)\n(?:\t.*\n)*")


def without_desktop_jni_warnings(result):
    return result._replace(stderr=DESKTOP_JNI_WARNING.sub("", result.stderr))


def window_env():
    """The environment of a run that opens windows: on the suite's own X server, except on
    macOS, where the toolkit draws through the window server of the logged-in session."""
    if sys.platform == "darwin":
        return clean_env()
    return clean_env(DISPLAY=Display.get(), WAYLAND_DISPLAY=None)


class SwingCases(E2E):
    """A Swing window: shown, reported and closed as under java -jar."""

    @classmethod
    def setUpClass(cls):
        cls.bundle = assemble(cls.jdk, "Window", ["--main-jar", apps("swing", "window.jar")],
                              shared=False)

    def test_window_opens_and_closes(self):
        env = window_env()
        got = without_desktop_jni_warnings(self.bundle.run(["200"], env=env))
        self.assertSameAsJava(got, without_desktop_jni_warnings(self.bundle.run_java(
            [], ["-jar", self.bundle.app("window.jar")], ["200"], env=env)))
        self.assertEqual(got, Result("window shown: Corvane Swing check (headless=false)\n"
                                     "window closed\n", "", 0))

    def test_trained_for_a_duration(self):
        # The window stays for ten minutes: only the duration ends the training run, and what
        # the application loaded until then is what the trained bundle starts from.
        env = window_env()
        bundle = assemble(self.jdk, "TrainedWindow", [
            "--main-jar", apps("swing", "window.jar"), "--app-cds", "--app-cds-argument",
            "600000", "--app-cds-duration", "15"], shared=False, env=env)
        aot = jdk_feature(self.jdk) >= 25
        self.assertEqual(sorted(f for f in os.listdir(bundle.app()) if f.startswith("app")),
                         ["app.aot"] if aot else ["app-cds.jsa"])
        sources = AppCdsCases.class_sources(self, bundle, ["200"], env=env,
                                            app=" corvane.swingapp.Window ")
        # Untrained, the toolkit's hundreds of classes come from the module image.
        self.assertEqual(sources["app"], 1, sources)
        self.assertLess(sources["jrt"] * 20, sources["base"] + sources["top"], sources)

    def test_process_ends_when_the_last_window_is_disposed(self):
        # No System.exit: the JVM ends once main has returned and the toolkit has no window
        # left. A launcher that keeps the process alive after that is stopped by run's timeout.
        self.assertEqual(without_desktop_jni_warnings(self.bundle.run(["200", "dispose"],
                                                                      env=window_env())),
                         Result("window shown: Corvane Swing check (headless=false)\n"
                                "window closed\n", "", 0))


class SplashCases(E2E):
    """The splash screen on an X server of the suite's own, compared with java -splash: and
    java -jar of a manifest with SplashScreen-Image. The probe reports what is on screen as
    main starts, what java.awt.SplashScreen holds, and whether the image goes away."""

    @classmethod
    def setUpClass(cls):
        if sys.platform == "darwin":
            raise unittest.SkipTest("the probe reads the screen through X11, which macOS's "
                                    "toolkit does not use")
        cls.display = Display.get()
        # The -jar probe's runtime (with java.desktop, which jdeps finds) serves the other bundles.
        cls.jar_app = assemble(cls.jdk, "SplashJar", ["--main-jar", apps("splash", "probe.jar")],
                               shared=False)
        cls.probe = assemble(cls.jdk, "Splash", [
            "--jar", apps("splash", "probe.jar"), "--main-class", PROBE[0],
            "--splash", apps("splash", "images", "red.png"),
            "--app-content", apps("splash", "images"), "--runtime", cls.jar_app.home], shared=False)

    def env(self, **changes):
        return clean_env(**dict({"DISPLAY": self.display, "WAYLAND_DISPLAY": None}, **changes))

    def with_splash(self, bundle, image):
        """Sets the bundle's app.splash to image (None: no splash) for the rest of the test."""
        cfg = bundle.app(bundle.name + ".cfg")
        with open(cfg) as f:
            original = f.read()
        def restore():
            with open(cfg, "w") as f:
                f.write(original)
        self.addCleanup(restore)
        lines = [line for line in original.splitlines() if not line.startswith("app.splash=")]
        if image is not None:
            lines.insert(lines.index("[Application]") + 1, "app.splash=" + image)
        with open(cfg, "w") as f:
            f.write("\n".join(lines) + "\n")

    def run_probe(self, image, args, env=None, shown=True):
        """The probe bundle with app.splash set to image, and java -splash: on the same; shown:
        the image is one that java puts on screen."""
        self.with_splash(self.probe, image)
        env = env or self.env()
        take = splash_shown if shown else lambda run: without_signal_report(run())
        got = take(lambda: self.probe.run(args, env=env))
        java = take(lambda: self.probe.run_java(
            ["-classpath", self.probe.app("probe.jar"), "-splash:" + image], PROBE, args, env=env))
        self.assertSameAsJava(got, java)
        return got

    def test_image_is_on_screen_before_main_and_handed_to_java_awt(self):
        cases = [("PNG", "red.png", ["ff0000"], 120, 80, ""),
                 ("JPEG", "blue.jpg", ["0000ff"], 60, 40, ""),
                 ("animated GIF", "animated.gif", ["00ff00", "ffff00"], 50, 30,
                  "every frame seen: yes\n")]
        for label, name, colours, width, height, more in cases:
            with self.subTest(label):
                image = self.probe.app("images", name)
                got = self.run_probe(image, ["report"] + colours)
                self.assertEqual(got, Result(
                    "on screen before main: %d pixels\nsplash %dx%d file:%s visible=true\n%s" % (
                        width * height, width, height, image, more), "", 0))

    def test_close_and_the_first_window_take_the_image_away(self):
        image = self.probe.app("images", "red.png")
        for mode, after in (("close", "after close(): image gone\n"),
                            ("window", "after the first window: image gone\n")):
            with self.subTest(mode):
                got = self.run_probe(image, [mode, "ff0000"])
                self.assertEqual(got, Result(
                    "on screen before main: 9600 pixels\n"
                    "splash 120x80 file:%s visible=true\n%ssplash none\n" % (image, after), "", 0))

    def test_jar_manifest_image_unless_the_command_line_names_one(self):
        jar = self.jar_app.app("probe.jar")
        red = self.probe.app("images", "red.png")
        cases = [("SplashScreen-Image", None, [], "ff00ff", 100, 70,
                  "jar:file:%s!/corvane/splashapp/magenta.png" % jar),
                 ("-splash: wins", red, ["-splash:" + red], "ff0000", 120, 80, "file:" + red)]
        for label, splash, java_options, colour, width, height, url in cases:
            with self.subTest(label):
                self.with_splash(self.jar_app, splash)
                args = ["report", colour]
                got = splash_shown(lambda: self.jar_app.run(args, env=self.env()))
                self.assertSameAsJava(got, splash_shown(lambda: self.jar_app.run_java(
                    java_options, ["-jar", jar], args, env=self.env())))
                self.assertEqual(got, Result(
                    "on screen before main: %d pixels\nsplash %dx%d %s visible=true\n" % (
                        width * height, width, height, url), "", 0))

    def test_unusable_image_or_no_display_changes_nothing(self):
        # What java prints is compared in run_probe: nothing, except libpng's own line for the
        # corrupt PNG, which java's splash screen library prints too.
        nothing = "on screen before main: 0 pixels\nsplash none\n"
        cases = [("corrupt image", self.probe.app("images", "corrupt.png"), self.env(), nothing),
                 ("a directory", self.probe.app("images"), self.env(), nothing),
                 ("missing image", self.probe.app("images", "missing.png"), self.env(), nothing),
                 ("no display", self.probe.app("images", "red.png"), self.env(DISPLAY=None),
                  "headless\n")]
        for label, image, env, expected in cases:
            with self.subTest(label):
                got = self.run_probe(image, ["report", "ff0000"], env=env, shown=False)
                self.assertEqual((got.stdout, got.status), (expected, 0))

    def test_runtime_without_java_desktop_starts_quietly(self):
        # The suite's shared runtime is linked for the class-path app, which needs no java.desktop.
        bundle = self.classpath_bundle("NoDesktop", ECHO[0],
                                       "--splash", apps("splash", "images", "red.png"))
        self.assertFalse(os.path.exists(os.path.join(bundle.home, "lib", "libsplashscreen.so")))
        got = bundle.run(["x"], env=self.env())
        self.assertSameAsJava(got, bundle.run_java(
            classpath_args(bundle) + ["-splash:" + bundle.app("red.png")], ECHO, ["x"],
            env=self.env()))
        self.assertEqual(got, Result("argc=1\narg[0]=x [U+0078]\n", "", 0))


class Assembler(E2E, unittest.TestCase):
    """What the bundle tool itself guarantees, on the primary JDK."""
    maxDiff = None

    def tool(self, *args):
        """Runs the tool with an output directory that does not exist yet; returns the
        directory that will hold it and the result."""
        parent = scratch_dir("tool")
        out = os.path.join(parent, "dist")
        cmd = [sys.executable, Config.tool, "--output", out, "--launcher",
               Config.launcher, "--libzarn", Config.libzarn,
               "--jdk", Config.jdk] + list(args) + image_options(args)
        r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=clean_env(), timeout=600)
        return parent, Result(decode(r.stdout), decode(r.stderr), r.returncode)

    def test_linked_bundle_layout(self):
        parent, r = self.tool("--name", "Layout", "--module-path", apps("mods"),
                           "--main-module", "corvane.modapp", "--package", "org.example.layout")
        out = os.path.join(parent, "dist")
        bundle = Bundle(os.path.join(out, "Layout.app"), "Layout")
        jdk = "JDK %s (%s)" % (release_values(Config.jdk)["JAVA_VERSION"], Config.jdk)
        self.assertEqual((r.stderr, r.status), (runtime_line(jdk, bundle.home), 0))
        self.assertEqual(r.stdout, bundle.path + "\n")
        with open(os.path.join(bundle.path, "Contents", "Info.plist"), "rb") as f:
            info = plistlib.load(f)
        self.assertEqual((info["CFBundleExecutable"], info["CFBundleIdentifier"]),
                         ("Layout", "org.example.layout"))
        with open(bundle.app(".package")) as f:
            self.assertEqual(f.read(), "org.example.layout\n")
        with open(os.path.join(bundle.home, "release")) as f:
            modules = [l for l in f if l.startswith("MODULES=")]
        # java.logging is only required by a module descriptor, never referenced by a class;
        # the others are added to every runtime linked from what jdeps finds.
        defaults = ["jdk.charsets", "jdk.localedata", "jdk.zipfs"]
        if jdk_feature(Config.jdk) < 22:
            defaults.append("jdk.crypto.ec")
        self.assertEqual(modules, ['MODULES="%s"\n' % " ".join(
            sorted(["java.base", "java.logging"] + defaults))])
        self.assertTrue(os.path.isfile(os.path.join(bundle.home, "lib", "server", "classes.jsa")))
        with open(os.path.join(bundle.home, "lib", "libzarn.dylib"), "rb") as a, \
                open(Config.libzarn, "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual(sorted(os.listdir(out)), ["Layout.app"])
        got = bundle.run(["x"])
        self.assertEqual((got.stderr, got.status), ("", 0))
        self.assertIn("hello Main from corvane.greeter, logging available\n", got.stdout)

    def test_bad_input_gives_one_line_and_leaves_nothing(self):
        cp = ["--jar", apps("classpath.jar")]
        cases = [
            ("missing jar", ["--name", "A", "--jar", apps("nope.jar"), "--main-class", "a.B"],
             "jar not found: %s" % apps("nope.jar")),
            ("two main kinds", ["--name", "A"] + cp + ["--main-class", "a.B", "--main-module", "m"],
             "argument --main-module: not allowed with argument --main-class (see --help)"),
            ("no main", ["--name", "A"] + cp,
             "one of the arguments --main-class --main-jar --main-module is required (see --help)"),
            ("slash in name", ["--name", "a/b"] + cp + ["--main-class", "a.B"],
             "invalid application name 'a/b': it becomes a file name, so it must be non-empty, "
             "without '/', line feeds or NUL, and not '.' or '..'"),
            ("line feed in an option", ["--name", "A"] + cp + ["--main-class", "a.B",
                                                               "--java-option", "-Da=1\n-Db=2"],
             "java option 1 must not contain a line feed, carriage return or NUL: '-Da=1\\n-Db=2'"),
            ("jar without Main-Class", ["--name", "A", "--main-jar", apps("classpath.jar")],
             "main jar has no Main-Class in its manifest: %s" % apps("classpath.jar")),
            ("class path beside a main jar", ["--name", "A"] + cp + [
                "--main-jar", apps("jarapp", "app.jar")],
             "--jar and --classes cannot be combined with --main-jar: the JVM takes the class "
             "path of an executable jar from its manifest's Class-Path"),
            ("unknown JDK module", ["--name", "A"] + cp + ["--main-class", "corvane.testapps.Echo",
                                                          "--modules", "java.base,java.nope"],
             "the JDK at %s has no module java.nope" % Config.jdk),
        ]
        for label, args, message in cases:
            with self.subTest(label):
                parent, r = self.tool(*args)
                self.assertEqual(r, Result("", "corvane-bundle: error: %s\n" % message, 2))
                self.assertEqual(os.listdir(parent), [])

    def test_bundles_that_would_fail_at_their_first_start_are_refused(self):
        """The check start finds what only a start shows, with the JVM's own words; nothing is
        left behind, and --no-check hands the same bundle over."""
        cp = ["--jar", apps("classpath.jar")]
        mods = ["--module-path", apps("mods")]
        home = shared_runtime(Config.jdk).home
        runtime = ["--runtime", home]
        copied = runtime_line("image %s (Java %s)" % (home, release_values(home)["JAVA_VERSION"]),
                              home)
        not_found = ("Error: Could not find or load main class corvane.testapps.NoSuchMain; "
                     "Caused by: java.lang.ClassNotFoundException: corvane.testapps.NoSuchMain")
        broken = os.path.join(scratch_dir("broken"), "broken.txt")
        with open(broken, "w") as f:
            f.write("main-class=corvane.testapps.NoSuchMain\n")
        cases = [
            ("main module that does not exist", mods + ["--main-module", "corvane.nosuch"] + runtime,
             "", "launcher A failed (exit status 1): Error occurred during initialization of "
             "boot layer; java.lang.module.FindException: Module corvane.nosuch not found"),
            ("main module without a main class", mods + ["--main-module", "corvane.greeter"]
             + runtime, "", "launcher A failed (exit status 1): module corvane.greeter does not "
             "have a ModuleMainClass attribute, use -m <module>/<main-class>"),
            ("main class that is not there", cp + ["--main-class", "corvane.testapps.NoSuchMain"]
             + runtime, "main class corvane.testapps.NoSuchMain is in none of the class path "
             "entries", "launcher A failed (exit status 1): " + not_found),
            ("heap size the JVM refuses", cp + ["--main-class", "corvane.testapps.Echo",
                                                "--java-option", "-Xmx1x"] + runtime,
             "", "launcher A failed (exit status 1): Invalid maximum heap size: -Xmx1x"),
            ("two options as one value", cp + [
                "--main-class", "corvane.testapps.Echo",
                "--java-option", "--add-opens java.base/java.lang=ALL-UNNAMED"] + runtime,
             "", "launcher A failed (exit status 1): Unrecognized option: --add-opens "
             "java.base/java.lang=ALL-UNNAMED"),
            ("a further launcher", cp + ["--main-class", "corvane.testapps.Echo",
                                         "--add-launcher", "Broken=" + broken] + runtime,
             "main class corvane.testapps.NoSuchMain of launcher Broken is in none of the class "
             "path entries", "launcher Broken failed (exit status 1): " + not_found),
        ]
        newer = self.newer_jar()
        # Linked from the primary JDK: refused before the runtime is made.
        cases.append(("classes for a newer release than the runtime",
                      newer and ["--jar", newer, "--main-class", "corvane.newer.Main"], "",
                      "corvane/newer/Main.class in %s needs Java 21 (class file version 65); "
                      "the bundle's runtime is Java %d" % (newer, jdk_feature(Config.jdk))))
        for label, args, warning, message in cases:
            with self.subTest(label):
                if args is None:
                    self.skipTest("needs a primary JDK before 21 and a second JDK of 21 or later")
                parent, r = self.tool("--name", "A", *args)
                warned = "corvane-bundle: warning: %s\n" % warning if warning else ""
                if "--runtime" in args:
                    warned += copied
                if not message.startswith("corvane/"):
                    message = "the check start of " + message
                else:
                    # The JDK that compiled the class runs it, so some installed JDK is named:
                    # the one of the lowest release that does.
                    named = re.match(
                        r"; the JDK at (.+) \(Java (\d+)\) runs it: give --jdk (.+)\n$",
                        r.stderr[len(warned + "corvane-bundle: error: " + message):])
                    self.assertIsNotNone(named, r.stderr)
                    self.assertEqual(named.group(1), named.group(3))
                    self.assertEqual(int(named.group(2)), jdk_feature(named.group(1)))
                    self.assertTrue(21 <= int(named.group(2)) <= jdk_feature(Config.second_jdk))
                    message += named.group(0)[:-1]
                self.assertEqual(r, Result("", warned + "corvane-bundle: error: %s\n" % message, 2))
                self.assertEqual(os.listdir(parent), [])
                parent, r = self.tool("--name", "A", "--no-check", *args)
                made = Bundle(os.path.join(parent, "dist", "A.app"), "A")
                linked = "" if "--runtime" in args else runtime_line("JDK %s (%s)" % (
                    release_values(Config.jdk)["JAVA_VERSION"], Config.jdk), made.home)
                self.assertEqual((r.stderr, r.status), (warned + linked, 0))
                self.assertEqual(os.listdir(os.path.join(parent, "dist")), ["A.app"])

    def newer_jar(self):
        """A jar of one class compiled for Java 21 by the second JDK, when the primary JDK is
        older and the second one can; else None."""
        if not Config.second_jdk or jdk_feature(Config.jdk) >= 21 \
                or jdk_feature(Config.second_jdk) < 21:
            return None
        folder = scratch_dir("newer")
        source = os.path.join(folder, "Main.java")
        with open(source, "w") as f:
            f.write("package corvane.newer;\npublic class Main {\n"
                    "  public static void main(String[] args) {}\n}\n")
        classes = os.path.join(folder, "classes")
        self.assertEqual(run([os.path.join(Config.second_jdk, "bin", "javac"), "--release", "21",
                              "-d", classes, source]), Result("", "", 0))
        jar = os.path.join(folder, "newer.jar")
        with zipfile.ZipFile(jar, "w") as z:
            z.write(os.path.join(classes, "corvane", "newer", "Main.class"),
                    "corvane/newer/Main.class")
        return jar

    def test_failed_training_run_restores_the_previous_bundle(self):
        # A native program, as the assembler takes only ELF or Mach-O launchers of the
        # libraries' processor, that does nothing and succeeds.
        quiet = os.path.join(scratch_dir("quiet"), "launcher")
        shutil.copy(shutil.which("true"), quiet)
        out = scratch_dir("kept")
        kept = assemble(Config.jdk, "Kept", ["--jar", apps("classpath.jar"), "--main-class",
                                             "corvane.testapps.Echo", "--argument", "old"],
                        where=out)
        before = kept.run()
        self.assertIn("arg[0]=old", before.stdout)
        # What the JVM itself says when it is asked to write an archive without a base one,
        # both streams in the order written (it ends the process before the launcher could
        # add a line).
        jvm = subprocess.run([kept.java, "-Xshare:off", "-XX:ArchiveClassesAtExit=unused.jsa",
                              "-version"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, env=clean_env(), cwd=Session.work_dir)
        jvm_output = "".join("corvane-bundle: | %s\n" % l for l in
                             decode(jvm.stdout).splitlines() if l)
        cases = [
            ("launcher that runs nothing", quiet, [],
             "corvane-bundle: error: the training run (ended with exit status 0) wrote no "
             "class-data archive\n"),
            ("JVM that cannot write an archive", Config.launcher, ["--java-option", "-Xshare:off"],
             "corvane-bundle: the training run's output ends with:\n" + jvm_output +
             "corvane-bundle: error: the training run ended with exit status 1 "
             "(--app-cds-allow-failure accepts a run that fails)\n"),
        ]
        for label, launcher, extra, message in cases:
            with self.subTest(label):
                cmd = [sys.executable, Config.tool, "--output", out, "--launcher", launcher,
                       "--libzarn", Config.libzarn, "--runtime", kept.home, "--name", "Kept",
                       "--jar", apps("classpath.jar"), "--main-class", "corvane.testapps.Echo",
                       "--app-cds", "--force"] + extra
                r = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True,
                                   env=clean_env())
                image = "image %s (Java %s)" % (kept.home,
                                                release_values(kept.home)["JAVA_VERSION"])
                self.assertEqual((decode(r.stderr), r.returncode),
                                 (moved_archive_warning(kept.home)
                                  + runtime_line(image, kept.home) + message, 2))
                self.assertEqual(sorted(os.listdir(out)), ["Kept.app"])
                self.assertEqual(kept.run(), before)

    def test_each_launcher_of_a_bundle_starts_its_own_application(self):
        files = scratch_dir("launchers")
        suite_options = "".join("java-option=%s\n" % o for o in Config.extra_java_options)
        for name, text in (("exit.txt", "main-class=corvane.testapps.Exit\n"),
                           ("jar.txt", "main-jar=%s\njava-option=-Dwho=jar app\n"
                            % apps("jarapp", "app.jar"))):
            with open(os.path.join(files, name), "w") as f:
                f.write(suite_options + text)
        main = assemble(Config.jdk, "Multi", [
            "--jar", apps("classpath.jar"), "--main-class", "corvane.testapps.Echo",
            "--argument", "main", "--add-launcher", "Exiter=" + os.path.join(files, "exit.txt"),
            "--add-launcher", "JarApp=" + os.path.join(files, "jar.txt")])
        exiter = Bundle(main.path, "Exiter")
        jar_app = Bundle(main.path, "JarApp")
        cases = [
            ("main launcher", main, [], classpath_args(main), ECHO + ["main"], []),
            ("main class on the shared class path", exiter, [], classpath_args(exiter),
             ["corvane.testapps.Exit"], []),
            ("executable jar with its own option", jar_app, ["x"], [],
             ["-jar", jar_app.app("app.jar")], ["-Dwho=jar app"]),
        ]
        for label, bundle, args, path_args, java_main, options in cases:
            with self.subTest(label):
                got = bundle.run(args)
                self.assertSameAsJava(got, bundle.run_java(path_args, java_main, args, options))
                self.assertNotEqual(got.stdout, "")
        self.assertEqual(exiter.run().status, 3)
        self.assertIn("helper loaded from helper.jar\n", jar_app.run().stdout)

    def test_bundle_path_with_a_path_separator_is_refused(self):
        parent = scratch_dir("separator")
        out = os.path.join(parent, "a:b")
        r = subprocess.run([sys.executable, Config.tool, "--output", out, "--name", "A",
                            "--launcher", Config.launcher, "--libzarn", Config.libzarn,
                            "--jar", apps("classpath.jar"), "--main-class", "corvane.testapps.Echo"],
                           stdin=subprocess.DEVNULL, capture_output=True, env=clean_env())
        self.assertEqual((decode(r.stderr), r.returncode), (
            "corvane-bundle: error: the bundle path %s/A.app contains ':', which Java cannot "
            "start from\n" % os.path.realpath(out), 2))
        self.assertEqual(os.listdir(parent), [])


class MavenPlugin(unittest.TestCase):
    """The example Maven project, built without the network by Maven and the plugin of this
    build, on the primary JDK's shared runtime."""
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.mvn = shutil.which("mvn")
        if cls.mvn is None:
            raise unittest.SkipTest("mvn not installed (tools/install-deps.sh installs it)")
        if not os.path.isdir(Config.maven_repo):
            raise RuntimeError("the Maven plugin's repository is missing: %s" % Config.maven_repo)
        cls.project = os.path.join(scratch_dir("maven"), "maven-hello")
        shutil.copytree(os.path.join(REPO, "examples", "maven-hello"), cls.project)
        with open(os.path.join(REPO, "VERSION")) as f:
            cls.version = f.readline().strip()

    def mvn_package(self, *properties):
        cmd = [self.mvn, "-o", "-B", "-q", "-s", os.path.join(REPO, "maven", "settings.xml"),
               "-Daether.offline.protocols=file",
               "-Dmaven.repo.local=" + os.path.join(Session.root, "maven-local"),
               "-Dcorvane.pluginRepository=" + Config.maven_repo,
               "-Dcorvane.version=" + self.version, "-Dcorvane.executable=" + Config.tool,
               "-Dcorvane.launcher=" + Config.launcher, "-Dcorvane.libzarn=" + Config.libzarn,
               "-Dcorvane.runtime=" + shared_runtime(Config.jdk).home] + list(properties) + [
               "package"]
        r = subprocess.run(cmd, cwd=self.project, stdin=subprocess.DEVNULL, capture_output=True,
                           env=clean_env(), timeout=600)
        # Debian's Maven writes a colour reset even in batch mode.
        plain = [re.sub("\x1b\\[[0-9;]*m", "", decode(out)) for out in (r.stdout, r.stderr)]
        return Result(plain[0], plain[1], r.returncode)

    def test_package_makes_a_bundle_and_refusals_fail_the_build(self):
        built = self.mvn_package("-Dcorvane.archive=tar.gz")
        self.assertEqual(built.status, 0, built.stdout + built.stderr)
        bundle = Bundle(os.path.join(self.project, "target", "MavenHello.app"), "MavenHello")
        # The archive beside it, unpacked by tar, starts the same: modes and links survived.
        unpacked = scratch_dir("unpacked")
        self.assertEqual(run(["tar", "-xzf", os.path.join(self.project, "target",
                                                          "MavenHello.app.tar.gz"),
                              "-C", unpacked]), Result("", "", 0))
        copy = Bundle(os.path.join(unpacked, "MavenHello.app"), "MavenHello")
        self.assertEqual(copy.run(["x"]), Result("Hello from Maven\n[X]\n", "", 0))
        # The project's jar first, then its dependency from Debian's repository.
        with open(bundle.app("MavenHello.cfg")) as f:
            self.assertEqual([l for l in f if l.startswith("app.classpath=")],
                             ["app.classpath=$APPDIR/maven-hello-1.0.jar\n",
                              "app.classpath=$APPDIR/commons-lang3-3.12.0.jar\n"])
        # The greeting comes from the POM's JVM options, the capitals from the dependency.
        self.assertEqual(bundle.run(), Result("Hello from Maven\n[Default argument]\n", "", 0))
        self.assertEqual(bundle.run(["two words", "x"]),
                         Result("Hello from Maven\n[Two words]\n[X]\n", "", 0))

        # The assembler's one line is the build failure; the bundle of the last build stays.
        failed = self.mvn_package("-Dcorvane.splash=missing.png")
        self.assertEqual(failed.status, 1)
        self.assertIn("[ERROR] Failed to execute goal dev.corvane:corvane-maven-plugin:%s:bundle "
                      "(default) on project maven-hello: splash image not found: %s -> [Help 1]"
                      % (self.version, os.path.join(self.project, "missing.png")),
                      failed.stdout.splitlines())
        self.assertNotIn("corvane-bundle: error", failed.stdout + failed.stderr)
        self.assertEqual(bundle.run(), Result("Hello from Maven\n[Default argument]\n", "", 0))


# Where a row's options are given: the cfg's java-options, an argument file named there, or the
# JDK_JAVA_OPTIONS variable.
CFG, ARGFILE, ENV = "cfg", "@argfile", "JDK_JAVA_OPTIONS"
PLACES = (CFG, ARGFILE, ENV)

# Narrow normalisations, each for the rows that need it:
# - LOG_TIMES: unified logging stamps each line with the time since start, and hidden classes get
#   addresses of the run; neither says anything about the launch.
# - SET_ORDER: java prints some module facts from hash sets whose order changes from run to run of
#   java itself (the salt of the immutable collections), in lines and within a line ("qualified
#   exports p to a b c"), so the lines and their words are compared, not their order.
# - LOAD_ORDER: the JVM's own threads load classes and link natives alongside the main thread, so the
#   lines' order varies from run to run of java itself; which lines there are is compared.
# - JNI_CHECKS: under -Xcheck:jni the JVM logs a line each time it hands out its checked JNI
#   functions, which depends on the launcher's own JNI calls, not on what the application sees.
LOG_TIMES, SET_ORDER, LOAD_ORDER, JNI_CHECKS = "log times", "set order", "load order", "JNI checks"


def normalised(text, how):
    if LOG_TIMES in how:
        text = re.sub(r"(?m)^\[\d+\.\d+s\]", "[time]", text)
        text = re.sub(r"/0x[0-9a-f]+ source: __JVM_LookupDefineClass__", "/0x source: __JVM_LookupDefineClass__",
                      text)
    if JNI_CHECKS in how:
        text = re.sub(r"(?m)^.*\[jni,resolve\] Checked JNI functions are being used to validate JNI usage\n",
                      "", text)
    if launcher_is_sanitized():
        # AddressSanitizer's shadow memory holds the low addresses where the JVM would put a zero-based
        # heap, so in a sanitized launcher the compressed-oops mode is the sanitizer's doing.
        text = re.sub(r"(?m)^(    java\.vm\.compressedOopsMode = ).*$", r"\1(sanitized)", text)
    if LOAD_ORDER in how:
        text = "\n".join(sorted(text.split("\n")))
    if SET_ORDER in how:
        text = "\n".join(sorted(" ".join(sorted(line.split(" "))) for line in text.split("\n")))
    return text


OptionRow = namedtuple("OptionRow", "options refused known normalise differs")


def option_row(*options, refused=(), known=(0, 999), normalise=(), differs=None):
    """One line of the table. options: given together, in this order ({app} is the bundle's app
    folder, {dir} a scratch folder). refused: the places where java refuses the launch before
    anything runs, so that the launcher adds its line. known: the feature releases whose launcher
    and JVM take the option; any other runtime refuses it wherever it is given. normalise: what the
    comparison must leave aside. differs: (reason, feature releases) where the bundle cannot do what
    java does; those runs are reported as skipped, never as passed."""
    return OptionRow(options, refused, known, normalise, differs)


# java forbids these in JDK_JAVA_OPTIONS: they choose what runs or end the launch.
NOT_IN_ENV = (ENV,)
EVERYWHERE = PLACES

# Every option that `java -help` and `java -X` list on 17 and 25, with the combinations whose order
# and precedence matter, and the empty "--name=" values. The one source of truth for the options.
LAUNCHER_OPTIONS = [
    # Class and module paths.
    option_row("-cp", "{app}/classpath.jar"),
    option_row("-classpath", "{app}/classpath.jar"),
    option_row("--class-path", "{app}/classpath.jar"),
    option_row("--class-path={app}/classpath.jar"),
    option_row("-p", "{dir}"),
    option_row("--module-path", "{dir}"),
    option_row("--module-path={dir}"),
    option_row("--upgrade-module-path", "{dir}"),
    option_row("--add-modules", "java.logging"),
    option_row("--add-modules=java.logging"),
    option_row("--enable-native-access", "ALL-UNNAMED"),
    option_row("--illegal-native-access=warn", known=(24, 999)),
    option_row("--add-reads", "java.base=ALL-UNNAMED"),
    option_row("--add-exports", "java.base/sun.nio.ch=ALL-UNNAMED"),
    option_row("--add-opens", "java.base/java.lang=ALL-UNNAMED"),
    option_row("--limit-modules", "java.logging"),
    option_row("--limit-modules", "java.base", refused=EVERYWHERE),
    option_row("--patch-module", "java.base={dir}"),
    # What runs instead of the cfg's main class.
    option_row("-jar", "{app}/classpath.jar", refused=EVERYWHERE),
    option_row("-m", "java.base", refused=EVERYWHERE),
    option_row("--module", "java.base", refused=EVERYWHERE),
    option_row("--module=java.base", refused=EVERYWHERE),
    # The bundle's runtime has no jdk.compiler: java's own failure to load the compiler's launcher.
    option_row("--source", "17", refused=EVERYWHERE),
    option_row("--source=17", "-jar", "{app}/classpath.jar", refused=EVERYWHERE),
    # Module listings and checks.
    option_row("--list-modules"),
    option_row("-d", "java.base", normalise=(SET_ORDER,)),
    option_row("--describe-module", "java.logging", normalise=(SET_ORDER,)),
    option_row("--describe-module=java.base", normalise=(SET_ORDER,)),
    option_row("-d", "no.such.module"),
    option_row("--validate-modules"),
    option_row("--show-module-resolution", normalise=(SET_ORDER,)),
    # Versions and help texts.
    option_row("-version", refused=NOT_IN_ENV),
    option_row("--version", refused=NOT_IN_ENV),
    option_row("-showversion"),
    option_row("--show-version"),
    option_row("-fullversion", refused=NOT_IN_ENV),
    option_row("--full-version", refused=NOT_IN_ENV),
    option_row("-?", refused=NOT_IN_ENV),
    option_row("-h", refused=NOT_IN_ENV),
    option_row("-help", refused=NOT_IN_ENV),
    option_row("--help", refused=NOT_IN_ENV),
    option_row("-X", refused=NOT_IN_ENV),
    option_row("--help-extra", refused=NOT_IN_ENV),
    option_row("--dry-run", refused=NOT_IN_ENV),
    # Properties, assertions, agents, splash screen, argument files, preview.
    option_row("-Dcorvane.row=1"),
    option_row("-ea"),
    option_row("-enableassertions:corvane.testapps..."),
    option_row("-da"),
    option_row("-disableassertions:corvane.testapps.Echo"),
    option_row("-esa"),
    option_row("-enablesystemassertions"),
    option_row("-dsa"),
    option_row("-disablesystemassertions"),
    option_row("-agentlib:jdwp=help"),
    option_row("-agentpath:{dir}/libnone.so"),
    option_row("-javaagent:{dir}/none.jar"),
    option_row("-splash:{dir}/none.png"),
    option_row("-disable-@files", refused=EVERYWHERE),
    option_row("--disable-@files", known=(25, 999)),
    option_row("--enable-preview"),
    option_row("--finalization=disabled", known=(18, 999)),
    option_row("--sun-misc-unsafe-memory-access=warn", known=(23, 999)),
    # Logging.
    option_row("-verbose", normalise=(LOG_TIMES, LOAD_ORDER)),
    option_row("-verbose:class", normalise=(LOG_TIMES, LOAD_ORDER)),
    option_row("-verbose:module"),
    option_row("-verbose:gc", normalise=(LOG_TIMES,)),
    option_row("-verbose:jni", normalise=(LOG_TIMES, LOAD_ORDER, JNI_CHECKS)),
    option_row("-Xlog:gc", normalise=(LOG_TIMES,)),
    option_row("-Xlog:disable"),
    option_row("-Xloggc:{dir}/gc.log", normalise=(LOG_TIMES,)),
    # The JVM's -X options.
    option_row("-Xbatch"),
    option_row("-Xbootclasspath/a:{dir}"),
    option_row("-Xcheck:jni"),
    option_row("-Xcomp"),
    option_row("-Xdebug"),
    option_row("-Xdiag"),
    # A main class that is not found: with -Xdiag java's helper prints the stack and ends the process itself.
    option_row("-Xdiag", "--class-path="),
    option_row("-Xfuture", known=(0, 24)),
    option_row("-Xint"),
    option_row("-Xinternalversion"),
    option_row("-Xmixed"),
    option_row("-Xmn8m"),
    option_row("-Xms16m"),
    option_row("-Xmx64m"),
    option_row("-Xnoclassgc"),
    option_row("-Xrs"),
    option_row("-Xshare:auto"),
    option_row("-Xshare:off"),
    option_row("-Xshare:on"),
    option_row("-Xss2m"),
    option_row("-Xverify:none"),
    # Settings: every choice, and one that is not.
    option_row("-XshowSettings"),
    option_row("-XshowSettings:all"),
    option_row("-XshowSettings:locale"),
    option_row("-XshowSettings:properties"),
    option_row("-XshowSettings:vm"),
    option_row("-XshowSettings:security"),
    option_row("-XshowSettings:security:all"),
    option_row("-XshowSettings:security:properties"),
    option_row("-XshowSettings:security:providers"),
    option_row("-XshowSettings:security:tls"),
    option_row("-XshowSettings:system"),
    option_row("-XshowSettings:bogus"),
    # Order and precedence.
    option_row("-Xmx64m", "-Xms16m", "-Xss2m", "-XshowSettings:vm", "-version", refused=NOT_IN_ENV),
    option_row("-XshowSettings:vm", "-XshowSettings:locale", "--list-modules"),
    # The properties listed with an option that ends the command line: no command, the cfg's class path.
    option_row("-XshowSettings:properties", "-version", refused=NOT_IN_ENV),
    option_row("-XshowSettings:properties", "-help", refused=NOT_IN_ENV),
    option_row("-XshowSettings:properties", "--list-modules"),
    option_row("-Xfoo", "-version", refused=EVERYWHERE),
    option_row("-version", "-Xfoo", refused=NOT_IN_ENV),
    option_row("-Xfoo", "-fullversion", refused=NOT_IN_ENV),
    option_row("-showversion", "-version", refused=NOT_IN_ENV),
    option_row("--show-version", "-version", refused=NOT_IN_ENV),
    option_row("-showversion", "--show-version"),
    option_row("-showversion", "--list-modules"),
    option_row("--show-version", "--validate-modules"),
    option_row("--validate-modules", "-help", refused=NOT_IN_ENV),
    option_row("-showversion", "-XshowSettings:vm", "-X", refused=NOT_IN_ENV),
    option_row("-h", "-X", refused=NOT_IN_ENV),
    # Empty "--name=" values: java's own message, or the JVM's.
    option_row("--add-modules=", refused=EVERYWHERE),
    option_row("--module-path=", refused=EVERYWHERE),
    option_row("--upgrade-module-path=", refused=EVERYWHERE),
    option_row("--limit-modules=", refused=EVERYWHERE),
    option_row("--add-exports=", refused=EVERYWHERE),
    option_row("--add-reads=", refused=EVERYWHERE),
    option_row("--patch-module=", refused=EVERYWHERE),
    option_row("--enable-native-access=", refused=EVERYWHERE),
    option_row("--module=", refused=EVERYWHERE),
    option_row("--source=", refused=EVERYWHERE),
    option_row("--add-opens="),
    # Empty, the class path finds no main class; in JDK_JAVA_OPTIONS the cfg's class path follows and wins.
    option_row("--class-path=", refused=(CFG, ARGFILE)),
    option_row("--describe-module="),
    option_row("--illegal-native-access=", known=(24, 999)),
    option_row("--finalization=", refused=EVERYWHERE),
    option_row("-p=", refused=EVERYWHERE),
]


def listed_options(help_text):
    """The options that a java help text lists: the leading words of its option lines, each cut
    before its value ("-Xss<size>" -> "-Xss", "-agentlib:<libname>" -> "-agentlib"), with whether
    the value follows without a separator."""
    listed = {}
    for line in help_text.splitlines():
        if not re.match(r" {1,6}[-@]", line):
            continue
        for word in line.split():
            if word == "|":
                continue
            if not word.startswith(("-", "@")):
                break
            name = re.split(r"[\[<=]", word, maxsplit=1)[0]
            glued = word[len(name):].startswith("<") and not name.endswith(":")
            listed[name.rstrip(":")] = glued
    return listed


class LauncherOptionCases(E2E):
    """Every option java lists, given in the cfg, in an argument file and in JDK_JAVA_OPTIONS:
    the same standard output, standard error and exit status as java's on the same runtime."""

    # Bundles that run rows side by side: each run rewrites its bundle's cfg, so one bundle
    # serves one run at a time.
    WORKERS = 3

    @classmethod
    def setUpClass(cls):
        cls.echo = cls.classpath_bundle("Options", "corvane.testapps.Echo")
        cls.free = queue.Queue()
        for i in range(cls.WORKERS):
            bundle = cls.echo if i == 0 else cls.classpath_bundle("Options", "corvane.testapps.Echo")
            cls.free.put((bundle, scratch_dir("options")))

    def run_both(self, row, place):
        """The bundle and java, given the row's options at one place, on a bundle of its own."""
        bundle, folder = self.free.get()
        try:
            options = [o.replace("{app}", bundle.app_dir).replace("{dir}", folder) for o in row.options]
            java_options = options
            env = None
            if place == CFG:
                got = run_with_cfg_options(bundle, options)
            elif place == ARGFILE:
                argfile = os.path.join(folder, "options.txt")
                with open(argfile, "w") as f:
                    f.write("".join('"%s"\n' % o for o in options))
                java_options = ["@" + argfile]
                got = run_with_cfg_options(bundle, java_options)
            else:
                env = clean_env(JDK_JAVA_OPTIONS=" ".join('"%s"' % o for o in options))
                java_options = []
                got = bundle.run(env=env)
            java = bundle.run_java(classpath_args(bundle), ECHO, options=java_options, env=env)
            return got, java
        finally:
            self.free.put((bundle, folder))

    def test_every_option_as_with_java(self):
        feature = jdk_feature(self.jdk)
        cases = [(row, place) for row in LAUNCHER_OPTIONS for place in PLACES]
        with concurrent.futures.ThreadPoolExecutor(self.WORKERS) as pool:
            outcomes = pool.map(lambda case: self.run_both(*case), cases)
            for (row, place), (got, java) in zip(cases, outcomes):
                with self.subTest(options=" ".join(row.options), where=place):
                    low, high = row.known
                    refused = place in (row.refused if low <= feature <= high else EVERYWHERE)
                    got = Result(normalised(got.stdout, row.normalise),
                                 normalised(got.stderr, row.normalise), got.status)
                    expected = Result(normalised(java.stdout, row.normalise),
                                      normalised(java.stderr, row.normalise)
                                      + (LAUNCH_FAILED_LINES if refused else ""), java.status)
                    if row.differs and (row.differs[1] is None or feature in row.differs[1]):
                        self.assertNotEqual(got, expected,
                                            "marked as differing, but matches java: unmark it")
                        self.skipTest("differs from java: " + row.differs[0])
                    self.assertSameAsJava(got, expected)

    def test_source_file_programs_as_with_java(self):
        """With jdk.compiler in the runtime, --source and a main class that is a .java file compile
        and run the program as java does: the compiler's launcher, the file as its first argument,
        the source release as a property, and java's message for a file that is not there."""
        bundle = assemble(self.jdk, "SourceFile", ["--jar", apps("classpath.jar"), "--main-class",
                                                   ECHO[0], "--add-modules", "jdk.compiler"],
                          shared=False)
        folder = scratch_dir("source")
        program = os.path.join(folder, "Hello.java")
        with open(program, "w") as f:
            f.write('public class Hello { public static void main(String[] args) {\n'
                    '  System.out.println(String.join("|", args));\n'
                    '  for (String key : new String[] {"jdk.internal.javac.source", "sun.java.command",\n'
                    '      "java.class.path"}) System.out.println(key + "=" + System.getProperty(key));\n'
                    '} }\n')
        argfile = os.path.join(folder, "source.txt")
        with open(argfile, "w") as f:
            f.write("--source 17\n")
        missing = os.path.join(folder, "Missing.java")
        # (cfg options, JDK_JAVA_OPTIONS): the cfg's main class follows as the program's argument.
        cases = [(["--source", "17", program], None), (["--source=17", missing], None),
                 (["@" + argfile, program], None), ([program], "--source 17"), ([program], None),
                 (["Missing.java"], None)]
        for options, env_options in cases:
            with self.subTest(options=" ".join(options), env=env_options):
                env = clean_env(JDK_JAVA_OPTIONS=env_options) if env_options else None
                got = run_with_cfg_options(bundle, options, env=env)
                java = bundle.run_java(classpath_args(bundle), ECHO, options=options, env=env)
                # Without --source a missing .java file is a class that cannot be found.
                self.assertFailsAsJava(got, java, launch_fails=options == ["Missing.java"])

    def test_the_table_covers_every_option_java_lists(self):
        java = self.echo.java
        listed = listed_options(run([java, "--help"]).stdout + run([java, "--help-extra"]).stdout)
        self.assertIn("-XshowSettings:vm", listed)
        given = [o for row in LAUNCHER_OPTIONS for o in row.options]

        def covered(name, glued):
            # Argument files are the table's second place.
            return name == "@argument" or any(
                o == name or (o.startswith(name) and (glued or o[len(name)] in ":="))
                for o in given)

        self.assertEqual([name for name, glued in listed.items() if not covered(name, glued)], [])


def jdk_suite(suffix, jdk_attr):
    """The Java-facing test classes, bound to one JDK."""
    classes = {}
    for name, cases in (("ClassPathApps", ClassPathCases), ("JarApp", JarCases),
                        ("ModularApp", ModularCases), ("Placement", PlacementCases),
                        ("HostileInput", HostileInputCases), ("LauncherAgent", AgentCases),
                        ("LauncherOptions", LauncherOptionCases),
                        ("AppClassDataSharing", AppCdsCases), ("TrainingRun", TrainingRunCases),
                        ("SelfContained", SelfContainedCases), ("SplashScreen", SplashCases),
                        ("Swing", SwingCases), ("NoHostZipLibrary", NoHostZipLibraryCases)):
        def set_up_class(cls, cases=cases):
            jdk = getattr(Config, jdk_attr)
            if not jdk or not os.path.isdir(jdk):
                raise unittest.SkipTest("JDK not installed: %s" % jdk)
            cls.jdk = jdk
            if "setUpClass" in cases.__dict__:
                cases.__dict__["setUpClass"].__func__(cls)
        classes[name + suffix] = type(name + suffix, (cases, unittest.TestCase),
                                      {"setUpClass": classmethod(set_up_class),
                                       "__doc__": cases.__doc__})
    return classes


globals().update(jdk_suite("", "jdk"))
globals().update(jdk_suite("SecondJdk", "second_jdk"))


if __name__ == "__main__":
    rest = parse_config(sys.argv[1:])
    unittest.main(argv=[sys.argv[0]] + rest)
