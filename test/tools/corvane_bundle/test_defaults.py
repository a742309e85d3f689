"""Where the command finds its package and its parts: in a checkout, and installed under any
prefix, also when it is reached through a symbolic link."""

import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import List

import pytest

from conftest import make_jar
from corvane_bundle.defaults import PARTS, Parts, find_parts, read_version
from corvane_bundle.errors import BundleError

TOOLS = Path(__file__).resolve().parents[3] / "tools"


@pytest.mark.parametrize("package_dir, parts", [
    ("/opt/cv/lib/corvane/python/corvane_bundle",
     Parts("/opt/cv/lib/corvane/launcher/applauncher",
           "/opt/cv/lib/corvane/launcher/libzarn.dylib",
           "/opt/cv/lib/corvane/VERSION", "the installation is incomplete: reinstall it")),
    ("/src/corvane/tools/corvane_bundle",
     Parts("/src/corvane/build/bin/applauncher", "/src/corvane/build/lib/libzarn.dylib",
           "/src/corvane/VERSION", "build the project first")),
    # A checkout that happens to lie in a directory named python is still a checkout.
    ("/home/u/python/tools/corvane_bundle",
     Parts("/home/u/python/build/bin/applauncher", "/home/u/python/build/lib/libzarn.dylib",
           "/home/u/python/VERSION", "build the project first")),
])
def test_find_parts(package_dir: str, parts: Parts) -> None:
    assert find_parts(package_dir) == parts


def test_this_checkout_reads_its_own_version_file() -> None:
    assert PARTS.version_file == str(TOOLS.parent / "VERSION")
    assert read_version() == (TOOLS.parent / "VERSION").read_text().strip()


@pytest.mark.parametrize("content, message", [
    (None, "cannot read the version file {path}: No such file or directory"),
    ("\n", "the version file {path} is empty"),
])
def test_unusable_version_file(tmp_path: Path, content: str, message: str) -> None:
    path = tmp_path / "VERSION"
    if content is not None:
        path.write_text(content)
    with pytest.raises(BundleError) as refused:
        read_version(str(path))
    assert str(refused.value) == message.format(path=path)


class Installed:
    """A prefix laid out as `cmake --install` lays it out, with stand-ins for the binaries, and a
    link to its command from elsewhere."""

    def __init__(self, root: Path) -> None:
        self.prefix = root / "prefix"
        self.parts = self.prefix / "lib" / "corvane"
        (self.prefix / "bin").mkdir(parents=True)
        shutil.copy2(TOOLS / "corvane-bundle", self.prefix / "bin")
        shutil.copytree(TOOLS / "corvane_bundle", self.parts / "python" / "corvane_bundle",
                        ignore=shutil.ignore_patterns("__pycache__"))
        (self.parts / "VERSION").write_text("9.8.7\n")
        self.link = root / "elsewhere" / "corvane-bundle"
        self.link.parent.mkdir()
        self.link.symlink_to(self.prefix / "bin" / "corvane-bundle")

    def run(self, *argv: str) -> "subprocess.CompletedProcess[str]":
        return subprocess.run([sys.executable, str(self.link), *argv], capture_output=True,
                              text=True, cwd=self.link.parent)


@pytest.fixture
def installed(tmp_path: Path) -> Installed:
    return Installed(tmp_path)


def test_installed_command_reports_the_installed_version(installed: Installed) -> None:
    done = installed.run("--version")
    assert (done.returncode, done.stdout, done.stderr) == (0, "corvane-bundle 9.8.7\n", "")
    # Nothing is written beside an installed package, which the user may not own.
    assert not list(installed.parts.rglob("__pycache__"))


@pytest.mark.parametrize("missing, what, option", [
    (["applauncher", "libzarn.dylib"], "launcher", "launcher"),
    (["libzarn.dylib"], "runtime launcher library", "libzarn"),
])
def test_installed_command_names_the_missing_part(installed: Installed, missing: List[str],
                                                  what: str, option: str) -> None:
    (installed.parts / "launcher").mkdir()
    for name in {"applauncher", "libzarn.dylib"} - set(missing):
        (installed.parts / "launcher" / name).write_bytes(b"\x7fELF")
        (installed.parts / "launcher" / name).chmod(0o755)
    make_jar(installed.link.parent / "app.jar", ["a/B.class"])
    done = installed.run("--name", "App", "--jar", "app.jar", "--main-class", "a.B",
                         "--output", "out")
    path = installed.parts / "launcher" / missing[0]
    assert (done.returncode, done.stdout, done.stderr) == (
        2, "", f"corvane-bundle: error: {what} not found: {path} (the installation is "
               f"incomplete: reinstall it, or pass --{option})\n")
    assert not (installed.link.parent / "out").exists()


def test_command_without_its_package(tmp_path: Path) -> None:
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    shutil.copy2(TOOLS / "corvane-bundle", bin_dir)
    done = subprocess.run([sys.executable, str(bin_dir / "corvane-bundle"), "--version"],
                          capture_output=True, text=True)
    assert (done.returncode, done.stdout, done.stderr) == (
        2, "", f"corvane-bundle: error: its Python package corvane_bundle is in neither {bin_dir} "
               f"nor {tmp_path / 'lib' / 'corvane' / 'python'}\n")
