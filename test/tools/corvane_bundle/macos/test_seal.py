"""The seal: which files it names, how, and under which rule."""

import hashlib
import os
import plistlib

from corvane_bundle.macos.seal import NestedCode, make_seal, seal_bytes


def test_seal_follows_the_rules(tmp_path):
    contents = tmp_path / "Demo.app" / "Contents"
    files = {
        "Info.plist": b"<plist/>",  # covered by the main executable's signature instead
        "PkgInfo": b"APPL????",
        "MacOS/Demo": b"main",  # the main executable: never in its own seal
        "MacOS/libzarn.dylib": b"code",
        "MacOS/notes.txt": b"text",
        "Resources/Demo.icns": b"icon",
        "Resources/en.lproj/Strings.strings": b"hello",
        "Resources/en.lproj/locversion.plist": b"<plist/>",
        "Resources/.DS_Store": b"junk",
        "app/demo.jar": b"jar",
        "_CodeSignature/CodeResources": b"old seal",
    }
    for name, data in files.items():
        (contents / name).parent.mkdir(parents=True, exist_ok=True)
        (contents / name).write_bytes(data)
    os.symlink("demo.jar", contents / "app" / "current.jar")
    code = NestedCode(bytes(range(20)), 'cdhash H"000102"')

    seal = make_seal(str(contents), str(contents / "MacOS/Demo"),
                     lambda path: code if path == "MacOS/libzarn.dylib" else None)

    def hashed(data: bytes):
        return {"hash": hashlib.sha1(data).digest(), "hash2": hashlib.sha256(data).digest()}

    assert seal["files2"] == {
        "MacOS/libzarn.dylib": {"cdhash": code.cdhash, "requirement": code.requirement},
        "MacOS/notes.txt": hashed(b"text"),
        "Resources/Demo.icns": hashed(b"icon"),
        "Resources/en.lproj/Strings.strings": {**hashed(b"hello"), "optional": True},
        "app/demo.jar": hashed(b"jar"),
        "app/current.jar": {"symlink": "demo.jar"},
    }
    # The first version's dictionary: only what its rules name, by SHA-1 (they omit no
    # .DS_Store; systems that read only them are older than that rule).
    assert seal["files"] == {
        "Resources/.DS_Store": hashlib.sha1(b"junk").digest(),
        "Resources/Demo.icns": hashlib.sha1(b"icon").digest(),
        "Resources/en.lproj/Strings.strings": {"hash": hashlib.sha1(b"hello").digest(),
                                               "optional": True},
    }
    # Written the same way each time: keys sorted, XML.
    assert seal_bytes(seal) == seal_bytes(plistlib.loads(seal_bytes(seal)))
    assert seal_bytes(seal).startswith(b"<?xml")
