"""Writing the bundle: a replaced bundle survives every failure and interruption, and every
refusal is one line with status 2 that leaves nothing behind."""

import errno
import os
import signal
import stat
from pathlib import Path
from typing import Any, Callable, List

import pytest

from conftest import BundleInputs, make_jar
from corvane_bundle import assemble, replace
from corvane_bundle.cli import main
from corvane_bundle.errors import BundleError
from corvane_bundle.macos.signing import Signing

BASE = ["--jar", "app.jar", "--main-class", "demo.Main"]


@pytest.fixture
def old_bundle(bundle_inputs: BundleInputs) -> Path:
    """An existing App.app holding a file its user added."""
    assert main(bundle_inputs.argv(*BASE)) == 0
    mine = bundle_inputs.output / "App.app" / "Contents" / "app" / "notes.txt"
    mine.write_text("mine")
    return mine


def fail_on_rename_to(target: Path, error: Callable[[], Any],
                      times: int = 1) -> Callable[[str, str], None]:
    """os.rename, but the first `times` renames to target meet error()."""
    real = os.rename
    left = [times]

    def rename(source: str, dest: str) -> None:
        if dest == str(target) and left[0] > 0:
            left[0] -= 1
            error()
        real(source, dest)
    return rename


def eio() -> None:
    raise OSError(errno.EIO, os.strerror(errno.EIO))


def sigterm() -> None:
    os.kill(os.getpid(), signal.SIGTERM)


@pytest.mark.parametrize("swap", [True, False], ids=["exchange", "two renames"])
def test_force_replaces_the_bundle_and_leaves_nothing_else(
        bundle_inputs: BundleInputs, old_bundle: Path, swap: bool,
        monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]) -> None:
    if not swap:
        monkeypatch.setattr(replace, "exchange", lambda a, b: False)
    capsys.readouterr()
    assert main(bundle_inputs.argv(*BASE, "--force")) == 0
    assert capsys.readouterr() == (f"{bundle_inputs.output}/App.app\n", bundle_inputs.note)
    assert not old_bundle.exists()
    assert os.listdir(bundle_inputs.output) == ["App.app"]


# Each case fails the replacement at another step; the user's bundle must come through whole.
@pytest.mark.parametrize("swap, inject, status, message", [
    (False, "eio on rename", 2, "corvane-bundle: error: Input/output error\n"),
    (False, "sigterm on rename", 143, "corvane-bundle: interrupted; nothing was changed\n"),
    (True, "failed training", 2, "corvane-bundle: error: the training run failed\n"),
    (False, "failed training", 2, "corvane-bundle: error: the training run failed\n"),
    (True, "sigterm in training", 143, "corvane-bundle: interrupted; nothing was changed\n"),
])
def test_previous_bundle_survives(bundle_inputs: BundleInputs, old_bundle: Path, swap: bool,
                                  inject: str, status: int, message: str,
                                  monkeypatch: pytest.MonkeyPatch,
                                  capsys: pytest.CaptureFixture[str]) -> None:
    target = bundle_inputs.output / "App.app"
    if not swap:
        monkeypatch.setattr(replace, "exchange", lambda a, b: False)
    if inject.endswith("on rename"):
        # The new bundle's rename into place, after the old one was moved aside.
        monkeypatch.setattr(os, "rename", fail_on_rename_to(
            target, eio if inject.startswith("eio") else sigterm))

    def train(*_: Any) -> None:
        if inject == "failed training":
            raise BundleError("the training run failed")
        sigterm()
    monkeypatch.setattr(assemble, "train", train)
    capsys.readouterr()
    assert main(bundle_inputs.argv(*BASE, "--force", "--app-cds")) == status
    assert capsys.readouterr() == ("", bundle_inputs.app_cds_warning + bundle_inputs.note
                                   + message)
    assert old_bundle.read_text() == "mine"
    assert os.listdir(bundle_inputs.output) == ["App.app"]


def test_an_interrupt_while_the_stage_is_removed_waits_and_says_the_bundle_was_made(
        bundle_inputs: BundleInputs, old_bundle: Path, monkeypatch: pytest.MonkeyPatch,
        capsys: pytest.CaptureFixture[str]) -> None:
    """The new bundle is in place and the old one in the stage, which is being removed."""
    real = assemble.remove

    def remove(path: str) -> None:
        if os.path.basename(path).startswith(".corvane-bundle."):
            sigterm()
        real(path)
    monkeypatch.setattr(assemble, "remove", remove)
    capsys.readouterr()
    assert main(bundle_inputs.argv(*BASE, "--force")) == 143
    target = bundle_inputs.output / "App.app"
    assert capsys.readouterr() == (
        "", f"{bundle_inputs.note}corvane-bundle: interrupted; the bundle was made: {target}\n")
    assert os.listdir(bundle_inputs.output) == ["App.app"]
    assert not old_bundle.exists()


def test_previous_bundle_that_cannot_be_put_back_is_kept_and_named(
        bundle_inputs: BundleInputs, old_bundle: Path, monkeypatch: pytest.MonkeyPatch,
        capsys: pytest.CaptureFixture[str]) -> None:
    monkeypatch.setattr(replace, "exchange", lambda a, b: False)
    # Both the new bundle's rename into place and the old one's rename back fail.
    monkeypatch.setattr(os, "rename", fail_on_rename_to(bundle_inputs.output / "App.app", eio,
                                                        times=2))
    capsys.readouterr()
    assert main(bundle_inputs.argv(*BASE, "--force")) == 2
    (stage,) = [n for n in os.listdir(bundle_inputs.output) if n != "App.app"]
    kept = bundle_inputs.output / stage / "previous"
    assert capsys.readouterr() == (
        "", bundle_inputs.note + "corvane-bundle: error: the previous bundle could not be put "
            "back in place "
            f"(Input/output error); it is kept at {kept}\n")
    assert (kept / "Contents" / "app" / "notes.txt").read_text() == "mine"


def test_exchange_swaps_two_directories(tmp_path: Path) -> None:
    (tmp_path / "a").mkdir()
    (tmp_path / "a" / "x").write_text("a")
    (tmp_path / "b").mkdir()
    if not replace.exchange(str(tmp_path / "a"), str(tmp_path / "b")):
        pytest.skip("this file system cannot exchange two paths")
    assert sorted(os.listdir(tmp_path)) == ["a", "b"]
    assert (tmp_path / "b" / "x").read_text() == "a"


def damaged_jar(path: Path) -> str:
    """A jar whose end record is sound but whose central directory is not."""
    make_jar(path, ["demo/Main.class"])
    data = path.read_bytes()
    path.write_bytes(data.replace(b"PK\x01\x02", b"XX\x01\x02"))
    return str(path)


def fifo(path: Path) -> str:
    os.mkfifo(path)
    return str(path)


# {root} is the inputs' directory. Each line must be the only one, with status 2, and the
# output directory must not have been left behind.
@pytest.mark.parametrize("extra, message", [
    (["--name", "A\rB"], "the application name must not contain control characters or "
                         "undecodable bytes: 'A\\rB'"),
    (["--name", "A\udcff"], "the application name must not contain control characters or "
                            "undecodable bytes: 'A\\udcff'"),
    (["--name", "AC\\DC"], "invalid application name 'AC\\\\DC': the launcher takes the "
                          "character '\\' for a directory separator"),
    # XML 1.0 holds neither; an Info.plist with them is not read back.
    (["--name", "A\ufffe"], "the application name must not contain U+FFFE, which XML cannot "
                            "hold: 'A\\ufffe'"),
    (["--app-version", "1\uffff"], "--app-version must not contain U+FFFF, which XML cannot "
                                   "hold: '1\\uffff'"),
    (["--identifier", "org.x\n"], "invalid bundle identifier 'org.x\\n': only letters A-Z "
                                  "and a-z, digits, '-' and '.' are allowed (e.g. "
                                  "com.example.MyApp)"),
    (["--name", "N" * 252], "the application name is 252 bytes long; <Name>.app is a file "
                            "name, so it may have at most 251"),
    (["--identifier", "org.x\x01"], "invalid bundle identifier 'org.x\\x01': only letters A-Z "
                                    "and a-z, digits, '-' and '.' are allowed (e.g. "
                                    "com.example.MyApp)"),
    (["--app-version", "1\x1b"], "--app-version must not contain control characters or "
                                 "undecodable bytes: '1\\x1b'"),
    (["--app-version", "1\r"], "--app-version must not contain a line feed, carriage return or "
                               "NUL: '1\\r'"),
    (["--app-content", "/dev/zero"],
     "application content is a character device, not a regular file or directory: /dev/zero"),
    (["--app-content", "{root}/zero-link"], "application content is a character device, not a "
                                            "regular file or directory: {root}/zero-link"),
    (["--app-content", "{root}/pipe"],
     "application content is a FIFO, not a regular file or directory: {root}/pipe"),
    (["--app-content", "{root}/tree"], "a file to copy is a FIFO, not a regular file or "
                                       "directory: {root}/tree/pipe"),
    (["--app-content", "{root}/loop"], "{root}/loop/self/loop leads back to a directory that "
                                       "contains it (a symbolic link loop)"),
    (["--jar", "{root}/damaged.jar"],
     "cannot read jar {root}/damaged.jar: Bad magic number for central directory"),
    (["--output", "{root}/$ROOTDIR/out"], "the bundle path {root}/$ROOTDIR/out/App.app contains "
                                          "$ROOTDIR, which the launcher replaces with a "
                                          "directory of the bundle"),
    (["--app-cds", "--output", "{root}/a\nb"], "the path of a bundle trained with --app-cds must "
                                               "not contain a line feed, carriage return or NUL: "
                                               "'{root}/a\\nb/App.app'"),
    (["--name", "$APPDIR"], "the bundle path {root}/out/$APPDIR.app contains $APPDIR, which the "
                            "launcher replaces with a directory of the bundle"),
])
def test_failures_are_one_line_and_leave_nothing(bundle_inputs: BundleInputs, extra: List[str],
                                                 message: str,
                                                 capsys: pytest.CaptureFixture[str]) -> None:
    root = bundle_inputs.root
    os.symlink("/dev/zero", root / "zero-link")
    fifo(root / "pipe")
    (root / "tree").mkdir()
    fifo(root / "tree" / "pipe")
    (root / "loop").mkdir()
    os.symlink("..", root / "loop" / "self")
    damaged_jar(root / "damaged.jar")
    argv = [a.format(root=root) for a in bundle_inputs.argv(*BASE, *extra)]
    assert main(argv) == 2
    # The plan's warnings come before a refusal of the output's place.
    warned = bundle_inputs.app_cds_warning if "--app-cds" in extra else ""
    assert capsys.readouterr() == ("", warned + f"corvane-bundle: error: "
                                   f"{message.format(root=root)}\n".replace("\udcff", "\\udcff"))
    assert not bundle_inputs.output.exists()
    assert not (root / "$ROOTDIR").exists()


@pytest.mark.parametrize("fault, message", [
    (OSError(errno.ENOSPC, os.strerror(errno.ENOSPC), "/x/libjvm.so"),
     "No space left on device (/x/libjvm.so)"),
    (KeyError("copies"), "unexpected KeyError: 'copies'"),
    (ValueError("bad\nthing"), "unexpected ValueError: bad\\nthing"),
])
def test_failed_steps_are_one_line_and_leave_nothing(
        bundle_inputs: BundleInputs, fault: Exception, message: str,
        monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]) -> None:
    def fail(*_: Any) -> None:
        raise fault
    # The runtime image is the last thing copied, so everything else is already written.
    monkeypatch.setattr(assemble, "build_runtime", fail)
    assert main(bundle_inputs.argv(*BASE)) == 2
    assert capsys.readouterr() == ("", f"corvane-bundle: error: {message}\n")
    assert not bundle_inputs.output.exists()


@pytest.mark.parametrize("kind", ["tar.gz", "zip"])
def test_modes_and_archives_do_not_depend_on_the_umask(bundle_inputs: BundleInputs,
                                                       kind: str) -> None:
    root = bundle_inputs.root
    (root / "private.txt").write_text("x")
    (root / "private.txt").chmod(0o600)
    (root / "tool.sh").write_text("#!/bin/sh\n")
    (root / "tool.sh").chmod(0o700)
    archives = []
    for umask in (0o022, 0o077):
        output = root / f"umask-{umask:03o}"
        previous = os.umask(umask)
        try:
            assert main(bundle_inputs.argv(*BASE, "--app-content", "private.txt",
                                           "--app-content", "tool.sh", "--archive", kind,
                                           "--output", str(output))) == 0
        finally:
            os.umask(previous)
        bundle = output / "App.app"
        modes = {str(p.relative_to(bundle)): stat.S_IMODE(p.lstat().st_mode)
                 for p in bundle.rglob("*") if not p.is_symlink()}
        assert stat.S_IMODE(bundle.stat().st_mode) == 0o755
        assert {rel: mode for rel, mode in modes.items() if mode != 0o644} == {
            rel: 0o755 for rel, mode in modes.items()
            if (bundle / rel).is_dir() or rel in (
                "Contents/MacOS/App", "Contents/app/tool.sh",
                "Contents/runtime/Contents/Home/lib/libzarn.dylib")}
        archive = output / f"App.app.{kind}"
        assert stat.S_IMODE(archive.stat().st_mode) == 0o644
        archives.append(archive.read_bytes())
    assert archives[0] == archives[1]


def test_what_signing_writes_gets_the_bundle_modes(bundle_inputs: BundleInputs,
                                                   monkeypatch: pytest.MonkeyPatch) -> None:
    def sign(bundle: str, *_: Any) -> None:
        """Writes what codesign does, as the umask has it."""
        seal = Path(bundle) / "Contents" / "_CodeSignature"
        seal.mkdir()
        (seal / "CodeResources").write_text("sealed")
    monkeypatch.setattr(assemble, "signing_choice", lambda *_: Signing("-", None))
    monkeypatch.setattr(assemble, "sign", sign)
    previous = os.umask(0o077)
    try:
        assert main(bundle_inputs.argv(*BASE)) == 0
    finally:
        os.umask(previous)
    seal = bundle_inputs.output / "App.app" / "Contents" / "_CodeSignature"
    assert [stat.S_IMODE(p.stat().st_mode) for p in (seal, seal / "CodeResources")] == [
        0o755, 0o644]
