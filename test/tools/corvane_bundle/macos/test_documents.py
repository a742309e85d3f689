"""Documents and links: the Info.plist entries --file-association and --url-scheme make, and
every value refused with its whole message."""

import plistlib
from typing import Dict, List, Optional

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
             "UTTypeConformsTo": ["public.data", "public.content"],
             "UTTypeIconFile": "note.icns",
             "UTTypeTagSpecification": {"public.filename-extension": ["note", "NOTES"],
                                        "public.mime-type": ["text/x-note"]}},
            {"UTTypeIdentifier": "org.example.Notes.nb.gz", "UTTypeDescription": "NB.GZ document",
             "UTTypeConformsTo": ["public.data", "public.archive"],
             "UTTypeTagSpecification": {"public.filename-extension": ["nb.gz"]}}],
        "CFBundleURLTypes": [{"CFBundleURLName": "org.example.Notes",
                              "CFBundleURLSchemes": ["notes", "x-notes+v1.2"]}]}
    resources = bundle_inputs.output / "App.app" / "Contents" / "Resources"
    assert sorted(p.name for p in resources.iterdir()) == ["App.icns", "note.icns"]


NOTES = "org.example.Notes"
OWN_TXT = "TXT document"


@pytest.mark.parametrize("value, document_types, exported, imported, warning", [
    # A well-known extension is the system's type: opened, not declared anew.
    ("extensions=txt",
     [{"CFBundleTypeName": OWN_TXT, "CFBundleTypeRole": "Editor", "LSHandlerRank": "Default",
       "LSItemContentTypes": ["public.plain-text"]}], None, None,
     "file association 1: macOS gives these extensions a type of its own (txt is "
     "public.plain-text), so the application is offered for that type rather than declaring a "
     "new one that the Finder would never use (a --file-association with "
     "content-type=public.plain-text says so without this warning)"),
    # Mixed: the system's types opened, the rest declared as the application's own.
    ("extensions=JPG,jpeg,note;description=Picture",
     [{"CFBundleTypeName": "Picture", "CFBundleTypeRole": "Editor", "LSHandlerRank": "Owner",
       "LSItemContentTypes": [f"{NOTES}.note"]},
      {"CFBundleTypeName": "Picture", "CFBundleTypeRole": "Editor", "LSHandlerRank": "Default",
       "LSItemContentTypes": ["public.jpeg"]}],
     [{"UTTypeIdentifier": f"{NOTES}.note", "UTTypeDescription": "Picture",
       "UTTypeConformsTo": ["public.data", "public.content"],
       "UTTypeTagSpecification": {"public.filename-extension": ["note"]}}], None,
     "file association 1: macOS gives these extensions a type of its own (JPG is public.jpeg, "
     "jpeg is public.jpeg), so the application is offered for that type rather than declaring "
     "a new one that the Finder would never use (a --file-association with "
     "content-type=public.jpeg says so without this warning)"),
    # Named types: the system's opened as they are, without a warning.
    ("content-type=public.plain-text,com.adobe.pdf;role=Viewer",
     [{"CFBundleTypeName": "Document", "CFBundleTypeRole": "Viewer", "LSHandlerRank": "Default",
       "LSItemContentTypes": ["public.plain-text", "com.adobe.pdf"]}], None, None, None),
    # Another application's type: imported, so that macOS knows it where its owner is absent.
    ("content-type=com.other.sketch;extensions=sketch;mime-type=application/x-sketch",
     [{"CFBundleTypeName": "SKETCH document", "CFBundleTypeRole": "Editor",
       "LSHandlerRank": "Default", "LSItemContentTypes": ["com.other.sketch"]}], None,
     [{"UTTypeIdentifier": "com.other.sketch", "UTTypeDescription": "SKETCH document",
       "UTTypeConformsTo": ["public.data", "public.content"],
       "UTTypeTagSpecification": {"public.filename-extension": ["sketch"],
                                  "public.mime-type": ["application/x-sketch"]}}], None),
    # A type below the application's identifier is its own, whatever its name.
    ("content-type=org.example.Notes.notebook;extensions=nb;conforms-to=public.composite-content",
     [{"CFBundleTypeName": "NB document", "CFBundleTypeRole": "Editor", "LSHandlerRank": "Owner",
       "LSItemContentTypes": [f"{NOTES}.notebook"]}],
     [{"UTTypeIdentifier": f"{NOTES}.notebook", "UTTypeDescription": "NB document",
       "UTTypeConformsTo": ["public.composite-content"],
       "UTTypeTagSpecification": {"public.filename-extension": ["nb"]}}], None, None),
])
def test_types_the_application_does_not_own_are_opened_not_declared(
        bundle_inputs: BundleInputs, value: str, document_types: List[Dict[str, object]],
        exported: Optional[List[Dict[str, object]]], imported: Optional[List[Dict[str, object]]],
        warning: Optional[str], capsys: pytest.CaptureFixture[str]) -> None:
    assert main(bundle_inputs.argv(*BASE, "--file-association", value)) == 0
    plist = info(bundle_inputs)
    assert (plist["CFBundleDocumentTypes"], plist.get("UTExportedTypeDeclarations"),
            plist.get("UTImportedTypeDeclarations")) == (document_types, exported, imported)
    warned = f"corvane-bundle: warning: {warning}\n" if warning is not None else ""
    assert capsys.readouterr().err == warned + bundle_inputs.note


@pytest.mark.parametrize("extra, warned", [
    (["--url-scheme", "notes"], True),
    (["--file-association", "extensions=note"], True),
    (["--package", "notes"], False),
    (["--url-scheme", "notes", "--identifier", NOTES], False),
])
def test_documents_and_links_without_an_identifier_are_warned_of(
        bundle_inputs: BundleInputs, extra: List[str], warned: bool,
        capsys: pytest.CaptureFixture[str]) -> None:
    assert main(bundle_inputs.argv("--jar", "app.jar", "--main-class", "demo.Main", *extra)) == 0
    warning = ("corvane-bundle: warning: documents and links reach an application through its "
               "bundle identifier, and app.App, made from the application's name or package, "
               "may be another application's too: give --identifier with a reverse domain "
               "name of your own (com.example.App)\n")
    assert capsys.readouterr().err == (warning if warned else "") + bundle_inputs.note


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


SYNTAX = ("extensions=EXT[,EXT...]|content-type=UTI[,UTI...][;mime-type=TYPE[,TYPE...]]"
          "[;description=TEXT][;role=Editor|Viewer|Shell|None][;icon=FILE]"
          "[;conforms-to=UTI[,UTI...]]")
KEYS = "extensions, content-type, mime-type, description, role, icon, conforms-to"
EXT_RULE = "extension (letters, digits and . _ + -, without a leading '.')"


@pytest.mark.parametrize("values, message", [
    (["mime-type=text/plain"],
     f"file association 1: extensions or content-type is missing (expected {SYNTAX})"),
    (["extensions=txt;Editor"],
     f"file association 1: 'Editor' is not KEY=VALUE (expected {SYNTAX})"),
    (["extensions=txt;type=x"],
     f"file association 1: unknown key 'type' (known: {KEYS})"),
    (["extensions=txt;role=Viewer;role=Editor"], "file association 1: role is given twice"),
    (["extensions=.txt"], f"file association 1: invalid {EXT_RULE} '.txt' in extensions"),
    (["extensions=txt,,md"], f"file association 1: invalid {EXT_RULE} '' in extensions"),
    (["extensions=a b"], f"file association 1: invalid {EXT_RULE} 'a b' in extensions"),
    (["extensions=txt;mime-type=text"],
     "file association 1: invalid MIME type 'text' in mime-type"),
    (["extensions=txt;mime-type=text/plain; charset=utf-8"],
     f"file association 1: unknown key 'charset' (known: {KEYS})"),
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
    (["extensions=txt", "content-type=public.plain-text"],
     "file associations 1 and 2 would both open the type public.plain-text"),
    (["content-type=org.example.Notes.a,org.example.Notes.b"],
     "file association 1: content-type names two types of the application's own, "
     "org.example.Notes.a and org.example.Notes.b; give each its own --file-association"),
    (["content-type=public..text"],
     "file association 1: invalid type identifier 'public..text' in content-type"),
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
