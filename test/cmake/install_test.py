#!/usr/bin/env python3
"""The installed command: what `cmake --install` puts into a prefix, and the Debian package that
`cpack -G DEB` makes, each unpacked into a temporary directory and used from outside the source
tree to assemble a bundle around the hello example and start it. The bundle must print what
`java` prints for the same class path, property and arguments.

Both hold the manual page, which must render, and, with --maven-plugin (when the build made
it), the Maven plugin's repository.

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
from typing import Dict, List

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
PACKAGE = os.path.join(SOURCE, "tools", "corvane_bundle")


class Config:
    build = jar = main_class = jdk = version = ""
    maven_plugin = False


def run(argv: List[str], cwd: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(argv, cwd=cwd, capture_output=True, text=True, timeout=240)


def checked(argv: List[str], cwd: str) -> str:
    done = run(argv, cwd)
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

    def assemble_and_start(self, command: str) -> None:
        """Assembles the hello example with `command` and starts it next to `java`."""
        self.assertEqual(checked([command, "--version"], self.work),
                         f"corvane-bundle {Config.version}\n")
        out = checked([command, "--name", "Hello", "--jar", Config.jar,
                       "--main-class", Config.main_class, "--jdk", Config.jdk,
                       "--modules", "java.base", "--output", "dist"], self.work)
        bundle = os.path.join(os.path.realpath(self.work), "dist", "Hello.app")
        self.assertEqual(out, f"{bundle}\n")
        launcher = os.path.join(bundle, "Contents", "MacOS", "Hello")
        args = ["one", "two words"]
        started = run([launcher, *args], self.work)
        java = run([os.path.join(bundle, "Contents", "runtime", "Contents", "Home", "bin", "java"),
                    f"-Dcorvane.app-path={launcher}",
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
        self.assemble_and_start(os.path.join(root, "usr", "bin", "corvane-bundle"))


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
