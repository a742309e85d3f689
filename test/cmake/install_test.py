#!/usr/bin/env python3
"""The installed command: what `cmake --install` puts into a prefix, and the Debian package that
`cpack -G DEB` makes, each unpacked into a temporary directory and used from outside the source
tree to assemble a bundle around the hello example and start it. The bundle must print what
`java` prints for the same class path, property and arguments. The command runs on the
interpreter its first line names, whatever python3 comes first on PATH: that of the Debian
package, or for a prefix, the one this test runs on (the build's Python3_EXECUTABLE, which CTest
starts it with).

Both hold the manual page, which must render, and, with --maven-plugin (when the build made
it), the Maven plugin's repository.

A third test follows README's install steps in a clone of this checkout's commit (what is not
committed is not tested there), with its own build tree.

Usage: install_test.py --build DIR --jar JAR --main-class CLASS --jdk DIR --version X
                       [--maven-plugin] [unittest arguments, e.g. InstallTest.test_debian_package]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from typing import Dict, List, Optional

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
PACKAGE = os.path.join(SOURCE, "tools", "corvane_bundle")


class Config:
    build = jar = main_class = jdk = version = ""
    maven_plugin = False


def run(argv: List[str], cwd: str, env: Optional[Dict[str, str]] = None,
        timeout: int = 240) -> subprocess.CompletedProcess[str]:
    return subprocess.run(argv, cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)


def checked(argv: List[str], cwd: str, env: Optional[Dict[str, str]] = None) -> str:
    done = run(argv, cwd, env)
    if done.returncode != 0:
        raise AssertionError(f"{argv} exited with {done.returncode}:\n{done.stderr}")
    return done.stdout


class InstallTest(unittest.TestCase):
    def setUp(self) -> None:
        scratch = tempfile.TemporaryDirectory(prefix="corvane-install-")
        self.addCleanup(scratch.cleanup)
        self.tmp = scratch.name
        # Everything is started from here, away from the source and build trees.
        self.work = os.path.join(self.tmp, "work")
        os.mkdir(self.work)
        # The command is started with a python3 first on PATH that is not the one it was
        # installed for, as in a virtual environment.
        other_python = os.path.join(self.tmp, "other-python", "python3")
        os.mkdir(os.path.dirname(other_python))
        with open(other_python, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\necho 'the python3 first on PATH ran' >&2\nexit 97\n")
        os.chmod(other_python, 0o755)
        self.other_python_env = {
            **os.environ, "PATH": os.path.dirname(other_python) + os.pathsep + os.environ["PATH"]}

    def assert_interpreter(self, command: str, interpreter: str) -> None:
        with open(command, encoding="utf-8") as f:
            self.assertEqual(f.readline(), f"#!{interpreter}\n")

    def assemble_and_start(self, command: str) -> None:
        """Assembles the hello example with `command` and starts it next to `java`."""
        env = self.other_python_env
        self.assertEqual(checked([command, "--version"], self.work, env),
                         f"corvane-bundle {Config.version}\n")
        # Both JVMs keep their performance counters out of /tmp/hsperfdata_<user>, where a JVM of
        # another PID namespace may hold the file of the same process ID and make one of them warn.
        own_perf_memory = "-XX:+PerfDisableSharedMem"
        out = checked([command, "--name", "Hello", "--jar", Config.jar,
                       "--main-class", Config.main_class, "--jdk", Config.jdk,
                       "--modules", "java.base", "--java-option", own_perf_memory,
                       "--output", "dist"], self.work, env)
        bundle = os.path.join(os.path.realpath(self.work), "dist", "Hello.app")
        self.assertEqual(out, f"{bundle}\n")
        launcher = os.path.join(bundle, "Contents", "MacOS", "Hello")
        args = ["one", "two words"]
        started = run([launcher, *args], self.work)
        java = run([os.path.join(bundle, "Contents", "runtime", "Contents", "Home", "bin", "java"),
                    own_perf_memory, f"-Dcorvane.app-path={launcher}",
                    "-cp", os.path.join(bundle, "Contents", "app", os.path.basename(Config.jar)),
                    Config.main_class, *args], self.work)
        self.assertEqual((started.stdout, started.stderr, started.returncode),
                         (java.stdout, java.stderr, java.returncode))
        self.assertIn("  two words\n", started.stdout)

    def assert_man_page_renders(self, page: str) -> None:
        """The page renders without a warning, through man when it is installed (as a user
        reads it), else through groff."""
        if shutil.which("man"):
            argv = ["man", "--warnings", "-l", page]
        else:
            argv = ["sh", "-c", 'gzip -dc "$1" | groff -man -Tutf8 -ww', "sh", page]
        done = subprocess.run(argv, cwd=self.work, capture_output=True, text=True, timeout=60,
                              env={**os.environ, "MANWIDTH": "200", "MANPAGER": "cat",
                                   "PAGER": "cat", "LC_ALL": "C.UTF-8"})
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        text = re.sub(".\b", "", done.stdout).replace("\u2010", "-")
        self.assertRegex(text, r"^CORVANE-BUNDLE\(1\) +User Commands +CORVANE-BUNDLE\(1\)")
        self.assertIn("--archive KIND", text)
        self.assertIn(f"corvane {Config.version}", text)

    def test_prefix(self) -> None:
        prefix = os.path.join(self.tmp, "prefix")
        checked(["cmake", "--install", Config.build, "--prefix", prefix], self.work)
        self.assertEqual(installed_files(prefix), expected_files(""))
        self.assert_man_page_renders(os.path.join(prefix, MAN_PAGE[1:]))
        self.assert_interpreter(os.path.join(prefix, "bin", "corvane-bundle"), sys.executable)
        # A user may reach the command through a link of their own.
        link = os.path.join(self.tmp, "bin", "corvane-bundle")
        os.mkdir(os.path.dirname(link))
        os.symlink(os.path.join(prefix, "bin", "corvane-bundle"), link)
        self.assemble_and_start(link)

    def test_debian_package(self) -> None:
        checked(["cpack", "-G", "DEB", "--config", os.path.join(Config.build, "CPackConfig.cmake"),
                 "-B", self.tmp], self.work)
        deb = os.path.join(self.tmp, f"corvane_{Config.version}_amd64.deb")

        info = run(["dpkg-deb", "-I", deb], self.work)
        self.assertEqual((info.returncode, info.stderr), (0, ""))
        # No maintainer scripts: the package only places files.
        self.assertEqual(re.findall(r"^ +\d+ bytes, +\d+ lines +\*? *(\S+)", info.stdout,
                                    re.MULTILINE), ["control", "md5sums"])
        fields = control_fields(checked(["dpkg-deb", "-f", deb], self.work))
        # The C library and zlib, found by dpkg-shlibdeps: nothing else is loaded with a bundle.
        depends = fields.pop("Depends")
        self.assertRegex(depends, r"^python3 \(>= 3\.11\), libc6 \(>= 2\.\d+\), zlib1g \(>= [^)]+\)$")
        self.assertTrue(fields.pop("Installed-Size").isdigit())
        self.assertEqual(fields, {
            "Package": "corvane",
            "Version": Config.version,
            "Architecture": "amd64",
            "Maintainer": "Corvane maintainers "
                          "<maintainers@users.noreply.c-seed-f9cc798d.example>",
            "Section": "devel",
            "Priority": "optional",
            "Recommends": "default-jdk-headless (>= 2:1.17) | openjdk-17-jdk-headless, "
                          "python3-pil",
            "Description": "Native launcher and assembler of Java application bundles\n"
                           " corvane-bundle assembles a Java application into an application "
                           "bundle:\n"
                           " a native launcher, the launcher configuration, the application's "
                           "jars and\n"
                           " a Java runtime linked with jlink from the modules the application "
                           "needs.\n"
                           " The launcher starts the bundled JVM through the runtime's launcher\n"
                           " library, libzarn.",
        })

        listing = checked(["dpkg-deb", "-c", deb], self.work)
        entries = [line.split() for line in listing.splitlines()]
        self.assertEqual({e[5][1:] for e in entries if not e[0].startswith("d")},
                         expected_files("/usr"))
        self.assertEqual({e[1] for e in entries}, {"root/root"})
        modes = {e[5][1:]: e[0] for e in entries}
        for program in ("/usr/bin/corvane-bundle", "/usr/lib/corvane/launcher/applauncher"):
            self.assertEqual(modes[program], "-rwxr-xr-x", program)
        self.assertEqual(modes["/usr/lib/corvane/VERSION"], "-rw-r--r--")
        self.assertEqual(modes["/usr" + MAN_PAGE], "-rw-r--r--")

        root = os.path.join(self.tmp, "root")
        checked(["dpkg", "-x", deb, root], self.work)
        self.assert_man_page_renders(os.path.join(root, "usr", MAN_PAGE[1:]))
        # Debian's interpreter, the one of the python3 the package depends on.
        self.assert_interpreter(os.path.join(root, "usr", "bin", "corvane-bundle"),
                                "/usr/bin/python3")
        self.assemble_and_start(os.path.join(root, "usr", "bin", "corvane-bundle"))

    def test_fresh_clone_as_readme_says(self) -> None:
        if not shutil.which("git") or run(["git", "rev-parse"], SOURCE).returncode != 0:
            self.skipTest("not a git checkout, or no git")
        clone = os.path.join(self.tmp, "clone")
        checked(["git", "clone", "--quiet", SOURCE, clone], self.work)
        # README's commands as written; HOME holds the ~/.local they install into. nproc, which
        # the build command asks for its number of jobs, honours OMP_NUM_THREADS: the test shares
        # the machine with the others that CTest runs beside it.
        home = os.path.join(self.tmp, "home")
        os.mkdir(home)
        env = {**os.environ, "HOME": home, "OMP_NUM_THREADS": "4"}
        prefix = os.path.join(home, ".local")

        # A build that made only the launcher is refused before anything is copied.
        checked(["cmake", "--preset", "default"], clone)
        checked(["cmake", "--build", "--preset", "default", "--target", "applauncher"], clone)
        partial = run(["cmake", "--install", "build", "--prefix", prefix], clone, env)
        self.assertEqual(partial.returncode, 1)
        self.assertIn("make them first with: cmake --build", " ".join(partial.stderr.split()))
        self.assertFalse(os.path.exists(prefix))

        install, use = readme_steps(os.path.join(clone, "README.md"))
        done = run(["bash", "-euo", "pipefail", "-c", "\n".join(install + use)], clone, env,
                   timeout=1500)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(installed_files(prefix), expected_files(""))
        bundle = os.path.join(os.path.realpath(clone), "dist", "Hello.app")
        last = done.stdout.splitlines()[-5:]
        self.assertRegex(last.pop(1), r"^Hello from a Corvane bundle, running on Java \d")
        self.assertEqual(last, [bundle, f"corvane.app-path = {bundle}/Contents/MacOS/Hello",
                                "arguments (1):", "  first argument"])


def readme_steps(readme: str) -> List[List[str]]:
    """The commands of README's "Package your own application": the block that installs into a
    prefix, and the one that makes and starts a bundle with the installed command."""
    with open(readme, encoding="utf-8") as f:
        section = f.read().split("\n## Package your own application\n", 1)[1].split("\n## ", 1)[0]
    blocks = [[line[4:] for line in block.splitlines()]
              for block in re.findall(r"(?:^    \S.*\n)+", section, re.MULTILINE)]
    return [next(b for b in blocks if any(c.startswith("cmake --install ") for c in b)),
            next(b for b in blocks if any(c.startswith("corvane-bundle --name ") for c in b))]


MAN_PAGE = "/share/man/man1/corvane-bundle.1.gz"


def installed_files(prefix: str) -> set[str]:
    return {os.path.join(d, f)[len(prefix):] for d, _, files in os.walk(prefix) for f in files}


def expected_files(prefix: str) -> set[str]:
    modules = {f"{prefix}/lib/corvane/python/corvane_bundle/"
               f"{os.path.relpath(os.path.join(d, f), PACKAGE)}"
               for d, _, files in os.walk(PACKAGE) for f in files
               if f.endswith((".py", ".plist"))}
    return modules | {f"{prefix}/bin/corvane-bundle", f"{prefix}/lib/corvane/launcher/applauncher",
                      f"{prefix}/lib/corvane/launcher/libzarn.dylib",
                      f"{prefix}/lib/corvane/VERSION",
                      f"{prefix}/share/doc/corvane/copyright", prefix + MAN_PAGE,
                      f"{prefix}/share/bash-completion/completions/corvane-bundle"} | \
        (maven_plugin_files(prefix) if Config.maven_plugin else set())


def maven_plugin_files(prefix: str) -> set[str]:
    artifact = f"corvane-maven-plugin-{Config.version}"
    return {f"{prefix}/share/corvane/maven-repo/dev/corvane/corvane-maven-plugin/"
            f"{Config.version}/{artifact}.{ext}"
            for ext in ("jar", "jar.sha1", "pom", "pom.sha1")}


def control_fields(text: str) -> Dict[str, str]:
    """A control paragraph as a dictionary; continuation lines stay in their field's value."""
    fields: Dict[str, str] = {}
    for match in re.finditer(r"^([\w-]+): (.*(?:\n .*)*)", text, re.MULTILINE):
        fields[match.group(1)] = match.group(2)
    return fields


def main() -> None:
    p = argparse.ArgumentParser(add_help=False)
    for option in ("--build", "--jar", "--main-class", "--jdk", "--version"):
        p.add_argument(option, required=True)
    p.add_argument("--maven-plugin", action="store_true")
    known, rest = p.parse_known_args()
    for key, value in vars(known).items():
        setattr(Config, key, value)
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
