"""Names a Mac's disk takes for one: refused with both names wherever they meet in
Contents/app, and avoided where the assembler picks the name itself."""

import os
import unicodedata
from pathlib import Path
from typing import List

import pytest

from conftest import BundleInputs, make_jar

NFC = unicodedata.normalize("NFC", "café")
NFD = unicodedata.normalize("NFD", "café")
MAC_DISK = "and a Mac's disk (case-insensitive by default) keeps only one of them; rename one"


# Files made below the inputs' directory, the options, and the message ({root}: that directory).
@pytest.mark.parametrize("files, extra, message", [
    (["Data/x.txt", "data/y.txt"], ["--app-content", "Data", "--app-content", "data"],
     "application content data would be copied to Contents/app/data, whose name differs only in "
     "case from Contents/app/Data (application content Data), " + MAC_DISK),
    (["Extra/App.CFG"], ["--app-content", "Extra/App.CFG"],
     "application content Extra/App.CFG would be copied to Contents/app/App.CFG, whose name "
     "differs only in case from Contents/app/App.cfg (the launcher configuration), " + MAC_DISK),
    (["c/demo/Main.class", "c/demo/main.class"], ["--classes", "c"],
     "Contents/app/c/demo/Main.class and Contents/app/c/demo/main.class differ only in case, "
     + MAC_DISK),
    ([f"res/{NFC}.txt", f"res/{NFD}.txt"], ["--app-content", "res"],
     f"Contents/app/res/{NFD}.txt and Contents/app/res/{NFC}.txt differ only in case, "
     + MAC_DISK),
    (["m/A.jar", "m/a.jar"], ["--module-path", "m"],
     "Contents/app/mods/A.jar and Contents/app/mods/a.jar differ only in case, " + MAC_DISK),
    (["d/MODS/x"], ["--app-content", "d/MODS", "--module-path", "m"],
     "application content d/MODS would be copied to Contents/app/MODS, whose name differs only "
     "in case from Contents/app/mods (the module path), " + MAC_DISK),
])
def test_names_differing_only_in_case_are_refused(bundle_inputs: BundleInputs, files: List[str],
                                                  extra: List[str], message: str) -> None:
    root = bundle_inputs.root
    (root / "m").mkdir()
    make_jar(root / "m" / "mod.jar", ["module-info.class"])
    for name in files:
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        if name.endswith(".jar"):
            make_jar(root / name, ["module-info.class"])
        else:
            (root / name).write_bytes(b"")
    if not all(_kept_apart(root, name) for name in files):
        pytest.skip("this disk takes the two names for one, as a Mac's does")
    assert bundle_inputs.error("--jar", "app.jar", "--main-class", "demo.Main",
                               *extra) == message.format(root=root)


def _kept_apart(root: Path, rel: str) -> bool:
    """Whether every part of rel is listed under its own spelling."""
    parent = root
    for part in rel.split("/"):
        if part not in os.listdir(parent):
            return False
        parent = parent / part
    return True


def test_a_jar_reached_through_a_manifest_gets_a_name_of_its_own(
        bundle_inputs: BundleInputs, capsys: pytest.CaptureFixture[str]) -> None:
    root = bundle_inputs.root
    (root / "other").mkdir()
    make_jar(root / "other" / "APP.jar", ["o/O.class"])
    make_jar(root / "start.jar", ["s/S.class"], f"Class-Path: {root}/other/APP.jar\n")
    plan = bundle_inputs.plan("--jar", "app.jar", "--jar", "start.jar", "--main-class", "s.S")
    assert plan.classpath == ("app.jar", "start.jar", "APP-2.jar")
    assert capsys.readouterr().err == (
        f"corvane-bundle: warning: {root}/other/APP.jar is copied to Contents/app/APP-2.jar, as "
        "Contents/app/APP.jar is taken\n")


def test_a_directory_differing_in_case_from_one_a_manifest_fills_is_refused(
        bundle_inputs: BundleInputs) -> None:
    root = bundle_inputs.root
    (root / "lib").mkdir()
    make_jar(root / "lib" / "dep.jar", ["d/D.class"])
    make_jar(root / "start.jar", ["s/S.class"], "Class-Path: lib/dep.jar\n")
    (root / "extra" / "Lib").mkdir(parents=True)
    assert bundle_inputs.error("--jar", "start.jar", "--main-class", "s.S",
                               "--app-content", "extra/Lib") == (
        "application content extra/Lib would be copied to Contents/app/Lib, whose name differs "
        "only in case from Contents/app/lib (Class-Path entry lib/dep.jar of "
        f"{root}/start.jar), " + MAC_DISK)
