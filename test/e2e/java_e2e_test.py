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
  --jdk         CORVANE_TEST_JDK     $JAVA_HOME, else the JDK of javac on PATH
  --second-jdk  CORVANE_SECOND_JDK   /usr/lib/jvm/temurin-25-jdk-amd64 when installed; 'none' skips
  --java-option CORVANE_E2E_JAVA_OPTIONS (blank-separated)
                                     JVM options put first into every bundle and every java run,
                                     e.g. -Xcheck:jni: output must then still match java's
Further arguments go to unittest (for example -k Modular, -v).
"""

import argparse
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import unittest
from collections import namedtuple

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
sys.path.insert(0, os.path.join(REPO, "tools"))

from corvane_bundle.cli import glue_values  # noqa: E402  (needs the path above)

# A launch whose Java side fails (uncaught exception, missing main class) makes libzarn's entry
# return 1. The launcher reports that once from the nested entry of main that ran the JVM and
# once more from the first entry that waited for it, each as one line on standard error.
LAUNCH_FAILED_LINES = "Failed to launch JVM\nFailed to launch JVM\n"

Result = namedtuple("Result", "stdout stderr status")


class Config:
    launcher = libzarn = tool = apps = jdk = second_jdk = None
    extra_java_options = []


def parse_config(argv):
    def default_jdk():
        if os.environ.get("JAVA_HOME"):
            return os.environ["JAVA_HOME"]
        javac = shutil.which("javac")
        return os.path.dirname(os.path.dirname(os.path.realpath(javac))) if javac else None

    p = argparse.ArgumentParser(add_help=False)
    p.add_argument("--launcher", default=os.environ.get(
        "CORVANE_LAUNCHER", os.path.join(REPO, "build", "bin", "applauncher")))
    p.add_argument("--libzarn", default=os.environ.get(
        "CORVANE_LIBZARN", os.path.join(REPO, "build", "lib", "libzarn.dylib")))
    p.add_argument("--tool", default=os.environ.get(
        "CORVANE_BUNDLE_TOOL", os.path.join(REPO, "tools", "corvane-bundle")))
    p.add_argument("--apps", default=os.environ.get(
        "CORVANE_TEST_APPS", os.path.join(REPO, "build", "test", "apps")))
    p.add_argument("--jdk", default=os.environ.get("CORVANE_TEST_JDK") or default_jdk())
    p.add_argument("--second-jdk", default=os.environ.get(
        "CORVANE_SECOND_JDK", "/usr/lib/jvm/temurin-25-jdk-amd64"))
    p.add_argument("--java-option", action="append", dest="extra_java_options",
                   default=os.environ.get("CORVANE_E2E_JAVA_OPTIONS", "").split())
    # "--java-option -Xcheck:jni": argparse would take the value for an option of its own.
    known, rest = p.parse_known_args(glue_values(argv, ("--java-option",)))
    for key, value in vars(known).items():
        if key == "extra_java_options":
            Config.extra_java_options = value
        else:
            setattr(Config, key, os.path.abspath(value) if value and value != "none" else None)
    return rest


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
    Session.stop()


def jdk_feature(home):
    with open(os.path.join(home, "release")) as f:
        for line in f:
            if line.startswith("JAVA_VERSION="):
                return int(line.split("=", 1)[1].strip().strip('"').split(".")[0])
    raise RuntimeError("no JAVA_VERSION in %s/release" % home)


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

    def run_java(self, path_args, main, args=(), options=(), env=None):
        """java on the bundle's runtime, with the JVM vector the launcher builds: class or
        module path, java options (the suite's own first), -Dcorvane.app-path, main, program
        arguments."""
        cmd = [self.java] + list(path_args) + Config.extra_java_options + list(options) + [
            "-Dcorvane.app-path=" + self.exe] + list(main) + list(args)
        return run(cmd, env=env)

    def moved_to(self, new_path):
        os.makedirs(os.path.dirname(new_path), exist_ok=True)
        os.rename(self.path, new_path)
        return Bundle(new_path, self.name)


def assemble(jdk, name, tool_args, shared=True, where=None):
    """Runs the bundle tool. Unless shared is False, the bundle copies the runtime that the
    tool linked for the first bundle of this JDK, which keeps the suite fast."""
    out = where or scratch_dir(name)
    cmd = [sys.executable, Config.tool, "--name", name, "--output", out,
           "--launcher", Config.launcher, "--libzarn", Config.libzarn, "--jdk", jdk] \
        + ["--java-option=" + o for o in Config.extra_java_options] + list(tool_args)
    if shared:
        cmd += ["--runtime", shared_runtime(jdk).home]
    r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=clean_env(), timeout=600)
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
        self.assertEqual(got.stdout, java.stdout)
        self.assertEqual(got.stderr, java.stderr + launcher_lines)
        self.assertEqual(got.status, java.status)


def classpath_args(bundle):
    return ["-classpath", bundle.app("classpath.jar")]


ECHO = ["corvane.testapps.Echo"]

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
        java = run([os.path.join(self.jdk, "bin", "java")] + classpath_args(self.echo) + ECHO + args)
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
        java = run([os.path.join(self.jdk, "bin", "java")] + classpath_args(english) + ECHO
                   + ["--date=en-US", "--date=und"]).stdout.splitlines()
        # English as java formats it; French falls back to the root locale's formats.
        self.assertEqual(got, java[:2] + [java[2].replace("date und=", "date fr-FR=")])
        self.assertNotEqual(java[2].split("=")[1], java[1].split("=")[1])

    def test_java_options_with_spaces_stay_single_options(self):
        options = ["-Dspaced=a b  c", "-Dquoted=\"x y\"", "-Dempty=", "-Dappdir=$APPDIR/data"]
        bundle = self.classpath_bundle("Spaced", "corvane.testapps.Echo",
                                       *[a for o in options for a in ("--java-option", o)])
        args = ["--prop=spaced", "--prop=quoted", "--prop=empty", "--prop=appdir"]
        got = bundle.run(args)
        expanded = [o.replace("$APPDIR", bundle.app_dir) for o in options]
        self.assertSameAsJava(got, bundle.run_java(classpath_args(bundle), ECHO, args,
                                                   options=expanded))
        self.assertEqual(got.stdout, "argc=4\nprop spaced=a b  c\nprop quoted=\"x y\"\n"
                                     "prop empty=\nprop appdir=%s/data\n" % bundle.app_dir)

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
        # A directory opens but cannot be read; a missing file does not open.
        bundle = self.classpath_bundle("ArgDir", "corvane.testapps.Echo",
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
        got = bundle.run()
        self.assertSameAsJava(got, bundle.run_java(classpath_args(bundle),
                                                   ["corvane.testapps.Exit"]))
        self.assertEqual(got, Result("exiting with 3\nshutdown hook ran\n", "", 3))
        got = self.echo.run(["--exit=42"])
        self.assertEqual(got, Result("argc=1\n", "", 42))

    def test_failing_java_side_reports_like_java_plus_one_launcher_line_per_entry(self):
        thrower = self.classpath_bundle("Thrower", "corvane.testapps.Thrower")
        bad_init = self.classpath_bundle("BadInit", "corvane.testapps.BadInit")
        missing = self.classpath_bundle("Missing", "corvane.testapps.NoSuchMain")
        cases = [
            ("uncaught exception", thrower, "corvane.testapps.Thrower", [],
             "Exception in thread \"main\" java.lang.IllegalStateException: deliberate failure\n"),
            ("custom uncaught-exception handler", thrower, "corvane.testapps.Thrower",
             ["--custom-handler"],
             "custom handler on main: java.lang.IllegalStateException: deliberate failure\n"),
            ("failing static initialiser", bad_init, "corvane.testapps.BadInit", [],
             "Exception in thread \"main\" java.lang.ExceptionInInitializerError\n"),
            ("missing main class", missing, "corvane.testapps.NoSuchMain", [],
             "Error: Could not find or load main class corvane.testapps.NoSuchMain\n"
             "Caused by: java.lang.ClassNotFoundException: corvane.testapps.NoSuchMain\n"),
        ]
        for label, bundle, main, args, stderr_start in cases:
            with self.subTest(label):
                got = bundle.run(args)
                java = bundle.run_java(classpath_args(bundle), [main], args)
                self.assertSameAsJava(got, java, launcher_lines=LAUNCH_FAILED_LINES)
                self.assertEqual(got.status, 1)
                self.assertTrue(got.stderr.startswith(stderr_start), got.stderr)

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


class AppCdsCases(E2E):
    @classmethod
    def setUpClass(cls):
        cls.bundle = cls.classpath_bundle("Cds", "corvane.testapps.Echo", "--app-cds",
                                          "--app-cds-argument", "--log=training")

    def class_sources(self, bundle, args):
        """Runs the bundle with class loading logged to a file; counts the classes by where they
        came from: "top" (the application's archive), "base" (the runtime's default archive, or
        the ahead-of-time cache), "jrt" (the runtime's module image) and "other"; and, as
        "app", the application's own classes that came from an archive or cache."""
        cfg = bundle.app(bundle.name + ".cfg")
        with open(cfg) as f:
            original = f.read()
        log = os.path.join(scratch_dir("class-load"), "classes.log")
        try:
            with open(cfg, "a") as f:
                f.write("[JavaOptions]\n" + "\n".join(
                    "java-options=" + o for o in self.java_options(original)
                    + ["-Xlog:class+load=info:file=%s" % log]) + "\n")
            got = bundle.run(args)
            self.assertEqual((got.stderr, got.status), ("", 0))
            sources = {"top": 0, "base": 0, "jrt": 0, "other": 0, "app": 0}
            with open(log) as f:
                for line in f:
                    if " corvane.testapps." in line and "source: shared objects file" in line:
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

    @staticmethod
    def java_options(cfg_text):
        return [line[len("java-options="):] for line in cfg_text.splitlines()
                if line.startswith("java-options=")]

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
            # the move it is quietly left out.
            self.assertEqual(training["jrt"], 0, training)
            self.assertGreater(training["base"], 0, training)


class Assembler(unittest.TestCase):
    """What the bundle tool itself guarantees, on the primary JDK."""
    maxDiff = None

    def tool(self, *args):
        """Runs the tool with an output directory that does not exist yet; returns the
        directory that will hold it and the result."""
        parent = scratch_dir("tool")
        out = os.path.join(parent, "dist")
        cmd = [sys.executable, Config.tool, "--output", out, "--launcher",
               Config.launcher, "--libzarn", Config.libzarn,
               "--jdk", Config.jdk] + list(args)
        r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=clean_env(), timeout=600)
        return parent, Result(decode(r.stdout), decode(r.stderr), r.returncode)

    def test_linked_bundle_layout(self):
        parent, r = self.tool("--name", "Layout", "--module-path", apps("mods"),
                           "--main-module", "corvane.modapp", "--package", "org.example.layout")
        self.assertEqual((r.stderr, r.status), ("", 0))
        out = os.path.join(parent, "dist")
        bundle = Bundle(os.path.join(out, "Layout.app"), "Layout")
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
        # jdk.localedata is a service provider of java.base and always added.
        self.assertEqual(modules, ['MODULES="java.base java.logging jdk.localedata"\n'])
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
             "java option 1 must not contain a line feed or NUL: '-Da=1\\n-Db=2'"),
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

    def test_failed_training_run_restores_the_previous_bundle(self):
        quiet = os.path.join(scratch_dir("quiet"), "launcher")
        with open(quiet, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(quiet, 0o755)
        out = scratch_dir("kept")
        kept = assemble(Config.jdk, "Kept", ["--jar", apps("classpath.jar"), "--main-class",
                                             "corvane.testapps.Echo", "--argument", "old"],
                        where=out)
        before = kept.run()
        self.assertIn("arg[0]=old", before.stdout)
        # What the JVM itself says when it is asked to write an archive without a base one.
        jvm = run([kept.java, "-Xshare:off", "-XX:ArchiveClassesAtExit=unused.jsa", "-version"])
        jvm_reason = [l for l in (jvm.stderr + jvm.stdout).splitlines()
                      if l and l != "Error occurred during initialization of VM"][0]
        cases = [
            ("launcher that runs nothing", quiet, [],
             "the training run (exit status 0) wrote no class-data archive"),
            ("JVM that cannot write an archive", Config.launcher, ["--java-option", "-Xshare:off"],
             "the training run (exit status 1) wrote no class-data archive: " + jvm_reason),
        ]
        for label, launcher, extra, message in cases:
            with self.subTest(label):
                cmd = [sys.executable, Config.tool, "--output", out, "--launcher", launcher,
                       "--libzarn", Config.libzarn, "--runtime", kept.home, "--name", "Kept",
                       "--jar", apps("classpath.jar"), "--main-class", "corvane.testapps.Echo",
                       "--app-cds", "--force"] + extra
                r = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True,
                                   env=clean_env())
                self.assertEqual((decode(r.stderr), r.returncode),
                                 ("corvane-bundle: error: %s\n" % message, 2))
                self.assertEqual(sorted(os.listdir(out)), ["Kept.app"])
                self.assertEqual(kept.run(), before)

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


def jdk_suite(suffix, jdk_attr):
    """The Java-facing test classes, bound to one JDK."""
    classes = {}
    for name, cases in (("ClassPathApps", ClassPathCases), ("JarApp", JarCases),
                        ("ModularApp", ModularCases), ("Placement", PlacementCases),
                        ("AppClassDataSharing", AppCdsCases)):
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
