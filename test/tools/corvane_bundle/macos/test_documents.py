"""Documents and links: the Info.plist entries --file-association and --url-scheme make, and
every value refused with its whole message."""

import plistlib
from typing import Dict, List

import pytest
from PIL import Image

from conftest import BundleInputs
from corvane_bundle.cli import main

BASE = ["--jar", "app.jar", "--main-class", "demo.Main", "--identifier", "org.example.Notes"]


def info(bundle_inputs: BundleInputs) -> Dict[str, object]:
    with open(bundle_inputs.output / "App.app" / "Contents" / "Info.plist", "rb") as f:
        result: Dict[str, object] = plistlib.load(f)
    return result


def test_documents_and_links_in_info_plist(bundle_inputs: BundleInputs) -> None:
    Image.new("RGBA", (128, 128), "green").save(bundle_inputs.root / "note.png")
    assert main(bundle_inputs.argv(
        *BASE, "--icon", "note.png",
        "--file-association", " extensions = note, NOTES ; mime-type=text/x-note;"
                              "description=Note;role=viewer;icon=note.png;",
        "--file-association", "extensions=nb.gz;conforms-to=public.data,public.archive",
        "--url-scheme", "notes", "--url-scheme", "x-notes+v1.2")) == 0
    plist = info(bundle_inputs)
    assert {key: plist.get(key) for key in ("CFBundleIconFile", "CFBundleDocumentTypes",
                                            "UTExportedTypeDeclarations",
                                            "CFBundleURLTypes")} == {
        "CFBundleIconFile": "App.icns",
        "CFBundleDocumentTypes": [
            {"CFBundleTypeName": "Note", "CFBundleTypeRole": "Viewer", "LSHandlerRank": "Owner",
             "LSItemContentTypes": ["org.example.Notes.note"],
             "CFBundleTypeIconFile": "note.icns"},
            {"CFBundleTypeName": "NB.GZ document", "CFBundleTypeRole": "Editor",
             "LSHandlerRank": "Owner", "LSItemContentTypes": ["org.example.Notes.nb.gz"]}],
        "UTExportedTypeDeclarations": [
            {"UTTypeIdentifier": "org.example.Notes.note", "UTTypeDescription": "Note",
             "UTTypeConformsTo": ["public.data"], "UTTypeIconFile": "note.icns",
             "UTTypeTagSpecification": {"public.filename-extension": ["note", "NOTES"],
                                        "public.mime-type": ["text/x-note"]}},
            {"UTTypeIdentifier": "org.example.Notes.nb.gz", "UTTypeDescription": "NB.GZ document",
             "UTTypeConformsTo": ["public.data", "public.archive"],
             "UTTypeTagSpecification": {"public.filename-extension": ["nb.gz"]}}],
        "CFBundleURLTypes": [{"CFBundleURLName": "org.example.Notes",
                              "CFBundleURLSchemes": ["notes", "x-notes+v1.2"]}]}
    resources = bundle_inputs.output / "App.app" / "Contents" / "Resources"
    assert sorted(p.name for p in resources.iterdir()) == ["App.icns", "note.icns"]


def test_icon_names_never_clash(bundle_inputs: BundleInputs) -> None:
    """An application named like a document's extension, in another case, keeps its icon."""
    Image.new("RGBA", (128, 128), "green").save(bundle_inputs.root / "i.png")
    assert main(bundle_inputs.argv(*BASE, "--name", "Txt", "--icon", "i.png",
                                   "--file-association", "extensions=txt;icon=i.png")) == 0
    resources = bundle_inputs.output / "Txt.app" / "Contents" / "Resources"
    assert sorted(p.name for p in resources.iterdir()) == ["Txt.icns", "txt-2.icns"]


def test_without_documents_or_links_the_keys_are_absent(bundle_inputs: BundleInputs) -> None:
    assert main(bundle_inputs.argv(*BASE)) == 0
    plist = info(bundle_inputs)
    assert not {"CFBundleIconFile", "CFBundleDocumentTypes", "UTExportedTypeDeclarations",
                "CFBundleURLTypes"} & set(plist)
    assert not (bundle_inputs.output / "App.app" / "Contents" / "Resources").exists()


SYNTAX = ("extensions=EXT[,EXT...][;mime-type=TYPE[,TYPE...]][;description=TEXT]"
          "[;role=Editor|Viewer|Shell|None][;icon=FILE][;conforms-to=UTI[,UTI...]]")
EXT_RULE = "extension (letters, digits and . _ + -, without a leading '.')"


@pytest.mark.parametrize("values, message", [
    (["mime-type=text/plain"],
     f"file association 1: extensions are missing (expected {SYNTAX})"),
    (["extensions=txt;Editor"],
     f"file association 1: 'Editor' is not KEY=VALUE (expected {SYNTAX})"),
    (["extensions=txt;type=x"],
     "file association 1: unknown key 'type' (known: extensions, mime-type, description, "
     "role, icon, conforms-to)"),
    (["extensions=txt;role=Viewer;role=Editor"], "file association 1: role is given twice"),
    (["extensions=.txt"], f"file association 1: invalid {EXT_RULE} '.txt' in extensions"),
    (["extensions=txt,,md"], f"file association 1: invalid {EXT_RULE} '' in extensions"),
    (["extensions=a b"], f"file association 1: invalid {EXT_RULE} 'a b' in extensions"),
    (["extensions=txt;mime-type=text"],
     "file association 1: invalid MIME type 'text' in mime-type"),
    (["extensions=txt;mime-type=text/plain; charset=utf-8"],
     "file association 1: unknown key 'charset' (known: extensions, mime-type, description, "
     "role, icon, conforms-to)"),
    (["extensions=txt;conforms-to=public..data"],
     "file association 1: invalid type identifier 'public..data' in conforms-to"),
    (["extensions=txt;role=Owner"],
     "file association 1: invalid role 'Owner' (expected one of Editor, Viewer, Shell, None)"),
    (["extensions=txt;icon="], "file association 1: icon is empty"),
    (["extensions=txt;icon=missing.png"], "icon of file association 1 not found: missing.png"),
    (["extensions=txt;description=a\x07b"],
     "file association 1: the description must not contain control characters or undecodable "
     "bytes: 'a\\x07b'"),
    (["extensions=txt;description=a\ufffeb"],
     "file association 1: the description must not contain U+FFFE, which XML cannot hold: "
     "'a\\ufffeb'"),
    (["extensions=txt,TXT"], "file association 1: extension 'TXT' is given twice"),
    (["extensions=md", "extensions=txt,MD"],
     "file association 2: extension 'MD' is already claimed by file association 1"),
    (["extensions=a+b", "extensions=a-b"],
     "file associations 1 and 2 would both declare the type org.example.Notes.a-b"),
])
def test_bad_file_associations_are_refused(bundle_inputs: BundleInputs, values: List[str],
                                           message: str) -> None:
    argv = [word for value in values for word in ("--file-association", value)]
    assert bundle_inputs.error(*BASE, *argv) == message


@pytest.mark.parametrize("schemes, message", [
    (["my app"], "invalid URL scheme 'my app': it must start with a letter and hold only "
                 "letters, digits, '+', '-' and '.', without the ':'"),
    (["notes:"], "invalid URL scheme 'notes:': it must start with a letter and hold only "
                 "letters, digits, '+', '-' and '.', without the ':'"),
    (["1up"], "invalid URL scheme '1up': it must start with a letter and hold only letters, "
              "digits, '+', '-' and '.', without the ':'"),
    ([""], "invalid URL scheme '': it must start with a letter and hold only letters, digits, "
           "'+', '-' and '.', without the ':'"),
    (["notes\n"], "invalid URL scheme 'notes\\n': it must start with a letter and hold only "
                  "letters, digits, '+', '-' and '.', without the ':'"),
    (["notes", "Notes"], "URL scheme 'Notes' is given twice"),
])
def test_bad_url_schemes_are_refused(bundle_inputs: BundleInputs, schemes: List[str],
                                     message: str) -> None:
    argv = [word for scheme in schemes for word in ("--url-scheme", scheme)]
    assert bundle_inputs.error(*BASE, *argv) == message
