#!/usr/bin/env python3
"""When the Maven plugin is built: a configure of maven/ with Maven present but Debian's
offline repository absent skips the plugin with one status line rather than failing the whole
build, as on any machine but a Debian one; with the repository elsewhere, or online, the
plugin is built, each with the Maven command that fits. Maven itself is a stand-in that records
its arguments and writes the jar, so that the decision is tested wherever CMake runs.

Usage: configure_test.py --cmake CMAKE [unittest arguments]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import unittest
from typing import List, Optional

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
VERSION = "9.8.7"

WRAPPER = """cmake_minimum_required(VERSION 3.25)
project(plugin_configure VERSION {version} LANGUAGES NONE)
set(CORVANE_VERSION {version})
set(CORVANE_TESTS OFF)
add_subdirectory({maven} maven)
if(TARGET corvane_maven_plugin)
  message(STATUS "plugin target: yes")
else()
  message(STATUS "plugin target: no")
endif()
"""

# Records its arguments, one a line, and makes the jar that `mvn package` would.
FAKE_MVN = """#!/bin/sh
for a in "$@"; do printf '%s\\n' "$a"; done > "$(dirname "$0")/mvn.args"
while [ $# -gt 0 ]; do
  if [ "$1" = -f ]; then mkdir -p "$(dirname "$2")/target"
    : > "$(dirname "$2")/target/corvane-maven-plugin-{version}.jar"; fi
  shift
done
"""


class Config:
    cmake = "cmake"


class PluginConfigureTest(unittest.TestCase):
    def setUp(self) -> None:
        scratch = tempfile.TemporaryDirectory(prefix="corvane-maven-configure-")
        self.addCleanup(scratch.cleanup)
        self.tmp = scratch.name
        self.project = os.path.join(self.tmp, "project")
        os.mkdir(self.project)
        with open(os.path.join(self.project, "CMakeLists.txt"), "w") as f:
            f.write(WRAPPER.format(version=VERSION, maven=os.path.join(SOURCE, "maven")))
        tools = os.path.join(self.tmp, "tools")
        os.mkdir(tools)
        self.mvn = os.path.join(tools, "mvn")
        with open(self.mvn, "w") as f:
            f.write(FAKE_MVN.format(version=VERSION))
        os.chmod(self.mvn, 0o755)
        self.build = os.path.join(self.tmp, "build")

    def configure(self, *options: str) -> List[str]:
        """The status lines of a configure that names the stand-in mvn."""
        done = subprocess.run([Config.cmake, "-S", self.project, "-B", self.build,
                               f"-DCORVANE_MVN={self.mvn}", *options],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        return [line[3:] for line in done.stdout.splitlines() if line.startswith("-- ")]

    def build_plugin(self) -> List[str]:
        """Builds the plugin; the arguments mvn was given."""
        done = subprocess.run([Config.cmake, "--build", self.build],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        jar = os.path.join(self.build, "maven", "repo", "dev", "corvane", "corvane-maven-plugin",
                           VERSION, f"corvane-maven-plugin-{VERSION}.jar")
        self.assertTrue(os.path.isfile(jar), jar)
        with open(os.path.join(os.path.dirname(self.mvn), "mvn.args")) as f:
            return f.read().splitlines()

    def option_value(self, args: List[str], option: str) -> Optional[str]:
        return args[args.index(option) + 1] if option in args else None

    def test_without_the_offline_repository_the_plugin_is_skipped_in_one_line(self) -> None:
        missing = os.path.join(self.tmp, "no-maven-repo")
        lines = self.configure(f"-DCORVANE_MAVEN_OFFLINE_REPO={missing}")
        skipped = [line for line in lines if "Maven" in line]
        self.assertEqual(skipped, [
            f"No Maven repository at {missing}: the Maven plugin is not built "
            "(-DCORVANE_MAVEN_ONLINE=ON builds it with Maven's downloads)"])
        self.assertIn("plugin target: no", lines)

    def test_an_offline_repository_elsewhere_is_the_one_maven_reads(self) -> None:
        repo = os.path.join(self.tmp, "maven-repo")
        os.mkdir(repo)
        self.assertIn("plugin target: yes",
                      self.configure(f"-DCORVANE_MAVEN_OFFLINE_REPO={repo}"))
        args = self.build_plugin()
        self.assertIn("-o", args)
        settings = self.option_value(args, "-s")
        self.assertIsNotNone(settings)
        with open(str(settings)) as f:
            text = f.read()
        self.assertIn(f"<url>file://{repo}</url>", text)
        self.assertNotIn("<url>file:///usr/share/maven-repo</url>", text)

    def test_online_the_plugin_is_built_without_the_offline_settings(self) -> None:
        missing = os.path.join(self.tmp, "no-maven-repo")
        lines = self.configure(f"-DCORVANE_MAVEN_OFFLINE_REPO={missing}",
                               "-DCORVANE_MAVEN_ONLINE=ON")
        self.assertIn("plugin target: yes", lines)
        self.assertFalse([line for line in lines if "Maven repository" in line], lines)
        args = self.build_plugin()
        self.assertNotIn("-o", args)
        self.assertNotIn("-s", args)
        self.assertIn("package", args)


def main() -> None:
    p = argparse.ArgumentParser()
    p.add_argument("--cmake", default="cmake")
    known, rest = p.parse_known_args()
    Config.cmake = known.cmake
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
