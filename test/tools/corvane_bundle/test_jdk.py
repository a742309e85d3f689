"""Where the assembler finds a JDK when --jdk is not given."""

import os
from pathlib import Path
from typing import Optional

import pytest

from corvane_bundle import jdk
from corvane_bundle.errors import BundleError


def make_jdk(path: Path, version: str = "21.0.2") -> Path:
    (path / "bin").mkdir(parents=True)
    for tool in ("javac", "java", "jlink"):
        (path / "bin" / tool).write_text("#!/bin/sh\n")
        (path / "bin" / tool).chmod(0o755)
    (path / "release").write_text(f'JAVA_VERSION="{version}"\n')
    return path


def make_script(path: Path, body: str) -> Path:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("#!/bin/sh\n" + body + "\n")
    path.chmod(0o755)
    return path


class Machine:
    """Three JDKs: one for JAVA_HOME, one the system's chooser may name, one reached through a
    link to its javac on PATH; and /usr/bin-like stubs that are no JDK."""

    def __init__(self, root: Path, monkeypatch: pytest.MonkeyPatch) -> None:
        self.root = root
        self.monkeypatch = monkeypatch
        self.env_jdk = make_jdk(root / "env-jdk")
        self.system_jdk = make_jdk(root / "system-jdk")
        self.path_jdk = make_jdk(root / "path-jdk")
        self.not_a_jdk = root / "jre"
        (self.not_a_jdk / "bin").mkdir(parents=True)
        self.stubs = root / "usr-bin"
        make_script(self.stubs / "javac", "echo 'install a JDK' >&2; exit 1")
        self.linked = root / "linked-bin"
        self.linked.mkdir()
        (self.linked / "javac").symlink_to(self.path_jdk / "bin" / "javac")
        monkeypatch.delenv("JAVA_HOME", raising=False)
        monkeypatch.setenv("PATH", str(self.stubs))
        monkeypatch.setattr(jdk, "SYSTEM_JDK_TOOL", None)

    def java_home_env(self, value: Path) -> None:
        self.monkeypatch.setenv("JAVA_HOME", str(value))

    def system_tool(self, body: str) -> None:
        tool = make_script(self.root / "libexec" / "java_home", body)
        self.monkeypatch.setattr(jdk, "SYSTEM_JDK_TOOL", str(tool))

    def javac_on_path(self) -> None:
        self.monkeypatch.setenv("PATH", f"{self.linked}{os.pathsep}{self.stubs}")


@pytest.fixture
def machine(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Machine:
    return Machine(tmp_path, monkeypatch)


@pytest.mark.parametrize("java_home, system_tool, javac_on_path, expected", [
    # JAVA_HOME first, whatever else there is.
    ("env", "echo {system}", True, "env"),
    # Then the system's answer, ahead of a javac on PATH (on a Mac the first one is a stub).
    (None, "echo {system}", True, "system"),
    (None, "echo {system}", False, "system"),
    # A system chooser that finds nothing, fails, or names no JDK: PATH, through links.
    (None, "echo 'Unable to locate a Java Runtime.' >&2; exit 1", True, "path"),
    (None, "echo {jre}", True, "path"),
    (None, "echo", True, "path"),
    (None, None, True, "path"),
])
def test_default_jdk_order(machine: Machine, java_home: Optional[str],
                           system_tool: Optional[str], javac_on_path: bool,
                           expected: str) -> None:
    homes = {"env": machine.env_jdk, "system": machine.system_jdk, "path": machine.path_jdk}
    if java_home:
        machine.java_home_env(homes[java_home])
    if system_tool:
        machine.system_tool(system_tool.format(system=machine.system_jdk, jre=machine.not_a_jdk))
    if javac_on_path:
        machine.javac_on_path()
    assert jdk.default_jdk_home() == str(homes[expected])
    found = jdk.find_jdk(None)
    assert (found.home, found.feature) == (str(homes[expected]), 21)


def test_no_jdk_anywhere(machine: Machine) -> None:
    machine.system_tool("exit 1")
    assert jdk.default_jdk_home() is None
    with pytest.raises(BundleError) as refused:
        jdk.find_jdk(None)
    assert str(refused.value) == ("no JDK found: pass --jdk, set JAVA_HOME or put a JDK's javac "
                                  "on PATH")


def test_java_home_that_is_no_jdk_is_refused_not_passed_over(machine: Machine) -> None:
    machine.java_home_env(machine.not_a_jdk)
    machine.system_tool(f"echo {machine.system_jdk}")
    machine.javac_on_path()
    with pytest.raises(BundleError) as refused:
        jdk.find_jdk(None)
    assert str(refused.value) == (f"JAVA_HOME is not a JDK (no bin/jlink): {machine.not_a_jdk} "
                                  "(set it to a JDK or pass --jdk)")


def test_installed_jdks(machine: Machine, monkeypatch: pytest.MonkeyPatch) -> None:
    """JAVA_HOME's, the system's, then each folder's by name; each JDK once however it is
    reached, and only JDKs whose release can be told."""
    jvm, mac = machine.root / "jvm", machine.root / "JavaVirtualMachines"
    make_jdk(jvm / "b-jdk-25", "25")
    make_jdk(jvm / "a-jdk-17", "17.0.9")
    (jvm / "c-link").symlink_to(jvm / "a-jdk-17")
    (jvm / "d-jre" / "bin").mkdir(parents=True)
    make_jdk(jvm / "e-no-release").joinpath("release").unlink()
    (jvm / "f-file").write_text("")
    make_jdk(mac / "temurin-22.jdk" / "Contents" / "Home", "22")
    monkeypatch.setattr(jdk, "JDK_PLACES", (str(jvm), str(machine.root / "missing"), str(mac)))
    machine.java_home_env(jvm / "b-jdk-25")
    machine.system_tool(f"echo {machine.system_jdk}")
    assert [(j.home, j.feature) for j in jdk.installed_jdks()] == [
        (str(jvm / "b-jdk-25"), 25), (str(machine.system_jdk), 21), (str(jvm / "a-jdk-17"), 17),
        (str(mac / "temurin-22.jdk" / "Contents" / "Home"), 22)]


def test_a_foreign_jdk_gets_the_tools_of_this_machines_jdk_of_its_release(
        tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    own = [jdk.Jdk(str(make_jdk(tmp_path / name, version)))
           for name, version in (("own-25", "25.0.1"), ("own-17", "17.0.9"))]
    monkeypatch.setattr(jdk, "installed_jdks", lambda: own)
    own_home = own[1].home
    (tmp_path / "own-17" / "lib" / "server").mkdir(parents=True)
    (tmp_path / "own-17" / "lib" / "server" / "libjvm.so").write_bytes(b"\x7fELF")
    with pytest.raises(BundleError) as refused:
        jdk.foreign_jdk(own_home, "macOS")
    assert str(refused.value) == (f"the JDK at {own_home} is not a macOS JDK (its JVM library "
                                  "is lib/server/libjvm.so): give a macOS JDK with --jdk")

    mac = tmp_path / "mac" / "jdk-17.jdk"
    home = mac / "Contents" / "Home"
    (home / "lib" / "server").mkdir(parents=True)
    (home / "lib" / "server" / "libjvm.dylib").write_bytes(b"\xcf\xfa\xed\xfe")
    (home / "release").write_text('JAVA_VERSION="17.0.2"\n')
    with pytest.raises(BundleError) as refused:
        jdk.foreign_jdk(str(mac), "macOS")
    assert str(refused.value) == (
        f"the macOS JDK at {home} has no jmods directory, which linking its runtime on this "
        "machine needs: give a macOS JDK build with jmods, or --runtime with a macOS runtime "
        "image")

    (home / "jmods").mkdir()
    found = jdk.foreign_jdk(str(mac), "macOS")
    assert (found.home, found.feature, found.tools_home, found.module_path, found.jlink) == (
        str(home), 17, own[1].home, str(home / "jmods"), f"{own[1].home}/bin/jlink")

    (home / "release").write_text('JAVA_VERSION="21.0.1"\n')
    with pytest.raises(BundleError) as refused:
        jdk.foreign_jdk(str(mac), "macOS")
    assert str(refused.value) == (
        f"the macOS JDK at {home} is Java 21, and this machine has no JDK of that release whose "
        f"jlink could link it (found: Java 25 at {own[0].home}, Java 17 at {own[1].home}): "
        "install a JDK 21 here and set JAVA_HOME to it, or give a macOS JDK of an installed "
        "release")
