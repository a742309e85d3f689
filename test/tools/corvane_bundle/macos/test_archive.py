"""Archives of the bundle: the same bundle gives the same bytes, entries read back with their
order, times, owners, modes and links, and a refused or failed archive leaves nothing behind."""

import os
import stat
import tarfile
import zipfile
from pathlib import Path
from typing import Dict, List, Tuple

import pytest

from conftest import BundleInputs
from corvane_bundle.cli import main
from test_signing import Mac
from corvane_bundle.macos import archive
from corvane_bundle.macos.archive import write_archive
from corvane_bundle.jdk import Jdk
from corvane_bundle.runtime import DUMPED_ARCHIVES
from test_reach import _application, _jdks, real

BASE = ["--jar", "app.jar", "--main-class", "demo.Main"]
LINK = "App.app/Contents/runtime/Contents/Home/lib/libjvm.so"


@pytest.fixture
def inputs(bundle_inputs: BundleInputs) -> BundleInputs:
    """Inputs whose runtime image holds a symbolic link within itself, which the bundle keeps."""
    os.symlink("server/libjvm.so", bundle_inputs.runtime / "lib" / "libjvm.so")
    return bundle_inputs


def walk_order(path: Path, name: str) -> List[str]:
    """Names below the bundle's parent, each directory before its entries sorted by name."""
    names = [name]
    if path.is_dir() and not path.is_symlink():
        for child in sorted(os.listdir(path)):
            names += walk_order(path / child, f"{name}/{child}")
    return names


def modes(bundle: Path) -> Dict[str, int]:
    return {name: os.lstat(bundle.parent / name).st_mode
            for name in walk_order(bundle, bundle.name)}


@pytest.mark.parametrize("kind", ["tar.gz", "zip"])
def test_same_bundle_same_bytes(inputs: BundleInputs, kind: str,
                                capsys: pytest.CaptureFixture[str]) -> None:
    assert main(inputs.argv(*BASE, "--archive", kind)) == 0
    assert capsys.readouterr() == (f"{inputs.output}/App.app\n", inputs.note)
    made = inputs.output / f"App.app.{kind}"
    first = made.read_bytes()
    assert sorted(os.listdir(inputs.output)) == ["App.app", f"App.app.{kind}"]

    # Made again, every file with another time: the archive must not change.
    assert main(inputs.argv(*BASE, "--archive", kind, "--force")) == 0
    for d, _, files in os.walk(inputs.output / "App.app"):
        for f in files:
            os.utime(os.path.join(d, f), (1e9, 1e9), follow_symlinks=False)
    assert made.read_bytes() == first
    again = inputs.root / f"again.{kind}"
    write_archive(kind, str(inputs.output / "App.app"), str(again))
    assert again.read_bytes() == first


@pytest.mark.parametrize("epoch, when", [
    (None, (1980, 1, 1, 0, 0, 0)),
    ("1700000000", (2023, 11, 14, 22, 13, 20)),
    ("0", (1980, 1, 1, 0, 0, 0)),  # a zip holds no earlier time
    ("253402300799", (2107, 12, 31, 23, 59, 58)),  # nor a later one
])
def test_zip_entries(inputs: BundleInputs, epoch: str, when: Tuple[int, ...],
                     monkeypatch: pytest.MonkeyPatch) -> None:
    if epoch is not None:
        monkeypatch.setenv("SOURCE_DATE_EPOCH", epoch)
    assert main(inputs.argv(*BASE, "--archive", "zip")) == 0
    bundle = inputs.output / "App.app"
    expected = modes(bundle)
    with zipfile.ZipFile(inputs.output / "App.app.zip") as z:
        infos = z.infolist()
        assert [i.filename.rstrip("/") for i in infos] == list(expected)
        assert {i.filename.rstrip("/"): i.external_attr >> 16 for i in infos} == expected
        assert {i.date_time for i in infos} == {when}
        assert {i.create_system for i in infos} == {3}
        assert [i.filename for i in infos if i.is_dir()] == [
            n + "/" for n, m in expected.items() if stat.S_ISDIR(m)]
        assert z.read(LINK) == b"server/libjvm.so"
        assert z.read("App.app/Contents/MacOS/App") == inputs.launcher.read_bytes()
    assert stat.S_IMODE(expected["App.app/Contents/MacOS/App"]) == 0o755
    assert stat.S_ISLNK(expected[LINK])


def test_zip_keeps_a_file_name_that_is_not_utf8_as_its_bytes(inputs: BundleInputs) -> None:
    (inputs.root / os.fsdecode(b"caf\xe9")).mkdir()
    (inputs.root / os.fsdecode(b"caf\xe9") / os.fsdecode(b"n\xf6te")).write_text("x")
    assert main(inputs.argv(*BASE, "--app-content", os.fsdecode(b"caf\xe9"),
                            "--archive", "zip")) == 0
    with zipfile.ZipFile(inputs.output / "App.app.zip") as z:
        # Without the UTF-8 flag, zipfile reads a name as code page 437.
        named = {i.filename.encode("cp437"): i for i in z.infolist()
                 if not i.filename.isascii() and not i.flag_bits & 0x800}
        assert sorted(named) == [b"App.app/Contents/app/caf\xe9/",
                                 b"App.app/Contents/app/caf\xe9/n\xf6te"]
        assert z.read(named[b"App.app/Contents/app/caf\xe9/n\xf6te"]) == b"x"


@pytest.mark.parametrize("epoch, when", [(None, 315532800), ("1700000000", 1700000000)])
def test_tar_entries(inputs: BundleInputs, epoch: str, when: int,
                     monkeypatch: pytest.MonkeyPatch) -> None:
    if epoch is not None:
        monkeypatch.setenv("SOURCE_DATE_EPOCH", epoch)
    assert main(inputs.argv(*BASE, "--archive", "tar.gz")) == 0
    made = inputs.output / "App.app.tar.gz"
    header = made.read_bytes()[:10]
    # gzip: deflate, no flags (so no file name), no time
    assert (header[:4], header[4:8]) == (b"\x1f\x8b\x08\x00", b"\0\0\0\0")
    expected = modes(inputs.output / "App.app")
    with tarfile.open(made) as tar:
        members = tar.getmembers()
        assert [m.name for m in members] == list(expected)
        assert {m.name: m.mode for m in members} == {
            n: stat.S_IMODE(m) for n, m in expected.items()}
        assert {(m.uid, m.gid, m.uname, m.gname, m.mtime) for m in members} == {
            (0, 0, "", "", when)}
        link = tar.getmember(LINK)
        assert (link.issym(), link.linkname) == (True, "server/libjvm.so")
        assert [m.name for m in members if m.isdir()] == [
            n for n, m in expected.items() if stat.S_ISDIR(m)]
        launcher = tar.extractfile("App.app/Contents/MacOS/App")
        assert launcher is not None and launcher.read() == inputs.launcher.read_bytes()


@pytest.mark.parametrize("extra, message", [
    (["--archive", "rar"],
     "argument --archive: invalid choice: 'rar' (choose from 'tar.gz', 'zip', 'dmg') "
     "(see --help)"),
    (["--archive", "dmg"], "--archive dmg needs macOS's hdiutil, which this system lacks"),
])
def test_refused_kinds(inputs: BundleInputs, extra: List[str], message: str,
                       capsys: pytest.CaptureFixture[str]) -> None:
    assert main(inputs.argv(*BASE, *extra)) == 2
    assert capsys.readouterr() == ("", f"corvane-bundle: error: {message}\n")
    assert not inputs.output.exists()


@pytest.mark.parametrize("epoch", ["yesterday", "-1", "1e9", "253402300800"])
def test_bad_source_date_epoch_is_refused(inputs: BundleInputs, epoch: str,
                                          monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("SOURCE_DATE_EPOCH", epoch)
    assert inputs.error(*BASE, "--archive", "zip") == (
        f"SOURCE_DATE_EPOCH must be a number of seconds up to 253402300799 (9999-12-31), not "
        f"{epoch!r}")


def test_existing_archive_needs_force(inputs: BundleInputs,
                                      capsys: pytest.CaptureFixture[str]) -> None:
    inputs.output.mkdir()
    (inputs.output / "App.app.tar.gz").write_text("mine")
    assert main(inputs.argv(*BASE, "--archive", "tar.gz")) == 2
    assert capsys.readouterr() == ("", f"corvane-bundle: error: {inputs.output}/App.app.tar.gz "
                                       "already exists (pass --force to replace it)\n")
    assert os.listdir(inputs.output) == ["App.app.tar.gz"]
    assert (inputs.output / "App.app.tar.gz").read_text() == "mine"


def test_failed_archive_keeps_the_previous_bundle_and_archive(
        inputs: BundleInputs, monkeypatch: pytest.MonkeyPatch,
        capsys: pytest.CaptureFixture[str]) -> None:
    assert main(inputs.argv(*BASE, "--archive", "zip", "--argument", "old")) == 0
    before = {p: (inputs.output / p).read_bytes()
              for p in ("App.app/Contents/app/App.cfg", "App.app.zip")}

    def full(bundle: str, dest: str, mtime: int) -> None:
        with open(dest, "wb") as f:
            f.write(b"partial")
        raise OSError(28, "No space left on device")
    monkeypatch.setattr(archive, "write_zip", full)
    capsys.readouterr()
    assert main(inputs.argv(*BASE, "--archive", "zip", "--argument", "new", "--force")) == 2
    assert capsys.readouterr() == (
        "", inputs.note + "corvane-bundle: error: No space left on device\n")
    assert sorted(os.listdir(inputs.output)) == ["App.app", "App.app.zip"]
    assert {p: (inputs.output / p).read_bytes() for p in before} == before


# What a runtime linked afresh may change, as --help says.
REDUMPED = {f"Log.app/Contents/runtime/Contents/Home/lib/server/{name}"
            for name in DUMPED_ARCHIVES}


def _members(path: Path) -> Dict[str, bytes]:
    with tarfile.open(path) as tar:
        return {m.name: (tar.extractfile(m).read() if m.isfile() else b"")  # type: ignore
                for m in tar.getmembers()}


@real
@pytest.mark.parametrize("jdk", _jdks())
def test_runtimes_linked_afresh_differ_at_most_in_jdk17s_class_data(tmp_path: Path,
                                                                      jdk: str) -> None:
    jar = _application(tmp_path, "Log", os.path.join(jdk, "bin", "javac"))
    archives = []
    for out in ("one", "two"):
        argv = ["--name", "Log", "--jar", str(jar), "--main-class", "demo.Log", "--jdk", jdk,
                "--modules", "java.base", "--no-cache", "--no-check", "--archive", "tar.gz",
                "--output", str(tmp_path / out)]
        assert main(argv) == 0
        archives.append(tmp_path / out / "Log.app.tar.gz")
    one, two = (_members(path) for path in archives)
    assert sorted(one) == sorted(two)
    differing = {name for name in one if one[name] != two[name]}
    if Jdk(jdk).feature == 17:
        assert differing <= REDUMPED
    else:
        assert (differing, archives[0].read_bytes() == archives[1].read_bytes()) == (set(), True)


# Records its arguments and what the folder it makes the image of holds (links with their
# targets), and writes the image; fails when told to.
HDIUTIL = """#!/bin/sh
for a in "$@"; do printf '%s\\t' "$a"; done >> "$CODESIGN_LOG"; echo >> "$CODESIGN_LOG"
while [ $# -gt 1 ]; do
  case "$1" in -srcfolder) folder=$2 ;; esac
  shift
done
(cd "$folder" && for f in *; do
  if [ -L "$f" ]; then echo "$f -> $(readlink "$f")"; else echo "$f"; fi; done) > "$HDIUTIL_LIST"
test -x "$folder/App.app/Contents/MacOS/App" || exit 3
if [ -n "$HDIUTIL_FAIL" ]; then echo "hdiutil: create failed - $HDIUTIL_FAIL" >&2; exit 1; fi
echo image > "$1"
"""


@pytest.fixture
def dmg_mac(bundle_inputs: BundleInputs, monkeypatch: pytest.MonkeyPatch) -> Mac:
    """A Mac whose hdiutil is a stand-in that writes to the codesign stand-in's log."""
    mac = Mac(bundle_inputs, monkeypatch)
    hdiutil = mac.inputs.root / "bin" / "hdiutil"
    hdiutil.write_text(HDIUTIL)
    hdiutil.chmod(0o755)
    monkeypatch.setenv("HDIUTIL_LIST", str(mac.inputs.root / "dmg-folder.txt"))
    return mac


@pytest.mark.parametrize("extra, signed", [
    ([], False),  # signed ad hoc, which would tell Gatekeeper nothing of a disk image
    (["--sign", "Developer ID Application: Ex (T1)", "--identifier", "org.example.App"], True),
])
def test_disk_image_holds_the_bundle_and_an_applications_link(
        dmg_mac: Mac, extra: List[str], signed: bool) -> None:
    assert main(dmg_mac.inputs.argv(*BASE, "--archive", "dmg", *extra)) == 0
    assert sorted(os.listdir(dmg_mac.inputs.output)) == ["App.app", "App.dmg"]
    assert (dmg_mac.inputs.root / "dmg-folder.txt").read_text() == (
        "App.app\nApplications -> /Applications\n")
    calls = dmg_mac.calls()
    # After the bundle is signed and verified: the image holds it as it is handed over.
    verify_bundle = calls.index(["--verify", "--deep", "--strict", "B"])
    create = [i for i, c in enumerate(calls) if c[:1] == ["create"]]
    assert create == [verify_bundle + 1]
    stage_image = calls[create[0]][-1]
    assert calls[create[0]][:-1] == ["create", "-quiet", "-volname", "App", "-srcfolder",
                                     stage_image + ".folder", "-format", "UDZO", "-ov"]
    assert calls[create[0] + 1:] == ([
        ["--force", "--sign", "Developer ID Application: Ex (T1)", "--timestamp", stage_image],
        ["--verify", "--strict", stage_image]] if signed else [])
    assert os.path.dirname(stage_image) != str(dmg_mac.inputs.output)  # made in the stage


def test_failed_disk_image_leaves_nothing(dmg_mac: Mac, monkeypatch: pytest.MonkeyPatch,
                                          capsys: pytest.CaptureFixture[str]) -> None:
    monkeypatch.setenv("HDIUTIL_FAIL", "no space")
    assert main(dmg_mac.inputs.argv(*BASE, "--archive", "dmg")) == 2
    assert capsys.readouterr().err == dmg_mac.inputs.note + (
        "corvane-bundle: error: hdiutil failed with exit status 1: hdiutil: create failed - "
        "no space\n")
    assert not dmg_mac.inputs.output.exists()

