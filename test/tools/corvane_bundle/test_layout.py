"""Copying inputs into a bundle: links that lead nowhere are left out with a warning that names
the option they came with, where java would pass over them."""

import os
from typing import List

import pytest

from conftest import BundleInputs, make_jar
from corvane_bundle.cli import main

MAIN = ["--jar", "app.jar", "--main-class", "demo.Main"]


# (link made below the inputs -> its target, command line, the link's place in the bundle's
# Contents, a file beside it that is copied, warning; {root} is the inputs' directory)
@pytest.mark.parametrize("link, target, extra, copied, kept, warning", [
    ("classes/demo/gone.txt", "missing", ["--classes", "classes"] + MAIN,
     "app/classes/demo/gone.txt", "app/classes/demo/Other.class",
     "--classes classes: skipping the dangling link classes/demo/gone.txt -> missing"),
    ("docs/loop", "loop", ["--app-content", "docs/"] + MAIN, "app/docs/loop",
     "app/docs/readme.txt", "--app-content docs/: skipping the dangling link docs/loop -> loop"),
    ("mods/m/gone", "../missing", ["--module-path", "mods", "--main-module", "m"],
     "app/mods/m/gone", "app/mods/m/module-info.class",
     "--module-path mods: skipping the dangling link {root}/mods/m/gone -> ../missing"),
    ("lib/sub/gone", "/nowhere", ["--jar", "lib/start.jar", "--main-class", "s.S"],
     "app/sub/gone", "app/sub/s.txt",
     "{root}/lib/start.jar: Class-Path entry sub/: skipping the dangling link "
     "{root}/lib/sub/gone -> /nowhere"),
    ("runtime/lib/gone", "missing", MAIN, "runtime/Contents/Home/lib/gone",
     "runtime/Contents/Home/lib/server/libjvm.so",
     "--runtime {root}/runtime: skipping the dangling link {root}/runtime/lib/gone -> missing"),
])
def test_dangling_links_are_left_out_with_a_warning(
        bundle_inputs: BundleInputs, capsys: pytest.CaptureFixture[str], link: str,
        target: str, extra: List[str], copied: str, kept: str, warning: str) -> None:
    root = bundle_inputs.root
    (root / "docs").mkdir()
    (root / "docs" / "readme.txt").write_text("kept")
    (root / "mods" / "m").mkdir(parents=True)
    (root / "mods" / "m" / "module-info.class").write_bytes(b"\xca\xfe\xba\xbe")
    (root / "lib" / "sub").mkdir(parents=True)
    (root / "lib" / "sub" / "s.txt").write_text("kept")
    make_jar(root / "lib" / "start.jar", ["s/S.class"], "Class-Path: sub/\n")
    (root / link).symlink_to(target)
    assert main(bundle_inputs.argv(*extra)) == 0
    assert capsys.readouterr().err == (
        f"corvane-bundle: warning: {warning.format(root=root)}\n" + bundle_inputs.note)
    contents = bundle_inputs.output / "App.app" / "Contents"
    assert not os.path.lexists(contents / copied)
    assert (contents / kept).is_file()
