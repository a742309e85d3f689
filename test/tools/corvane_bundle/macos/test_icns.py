"""Icons: a PNG made into a .icns that is read back chunk by chunk (each chunk decoded as the
PNG of its size), a .icns taken as it is, the inputs refused, and PNG input without Pillow."""

import io
import plistlib
import struct
import sys
import zlib
from pathlib import Path
from typing import Dict, List, Tuple

import pytest
from PIL import Image

from conftest import BundleInputs
from corvane_bundle.cli import main
from corvane_bundle.errors import BundleError
from corvane_bundle.macos.icns import chunks, pack

BASE = ["--jar", "app.jar", "--main-class", "demo.Main"]
# What each PNG-bearing type holds, in pixels, as Apple documents them.
PIXELS = {b"icp4": 16, b"icp5": 32, b"ic07": 128, b"ic08": 256, b"ic09": 512, b"ic10": 1024,
          b"ic11": 32, b"ic12": 64, b"ic13": 256, b"ic14": 512}


def png(path: Path, width: int, height: int, mode: str = "RGBA") -> Path:
    # A diagonal split, so that a scaled copy that lost its content would show.
    image = Image.new("RGBA", (width, height), "red")
    image.paste("blue", (0, 0, width // 2, height))
    image.convert(mode).save(path, format="PNG")
    return path


def read_icns(path: Path) -> Dict[bytes, Image.Image]:
    images = {}
    for kind, data in chunks(path.read_bytes()):
        assert kind not in images
        images[kind] = Image.open(io.BytesIO(data), formats=["PNG"])
        images[kind].load()
    return images


def contents(bundle_inputs: BundleInputs) -> Path:
    return bundle_inputs.output / "App.app" / "Contents"


def info(bundle_inputs: BundleInputs) -> Dict[str, object]:
    with open(contents(bundle_inputs) / "Info.plist", "rb") as f:
        result: Dict[str, object] = plistlib.load(f)
    return result


@pytest.mark.parametrize("size, kinds, warning", [
    (1024, list(PIXELS), ""),
    (300, [b"icp4", b"icp5", b"ic07", b"ic08", b"ic11", b"ic12", b"ic13"],
     "corvane-bundle: warning: icon is 300x300 pixels: the icon's larger sizes are left out, and "
     "Retina displays enlarge it (give 1024x1024 for a sharp icon): {path}\n"),
])
def test_png_becomes_an_icns_of_every_size_up_to_its_own(
        bundle_inputs: BundleInputs, capsys: pytest.CaptureFixture[str], size: int,
        kinds: List[bytes], warning: str) -> None:
    source = png(bundle_inputs.root / "icon.png", size, size, mode="P")
    assert main(bundle_inputs.argv(*BASE, "--icon", "icon.png")) == 0
    assert capsys.readouterr().err == warning.format(path=source) + bundle_inputs.note
    images = read_icns(contents(bundle_inputs) / "Resources" / "App.icns")
    assert sorted(images) == sorted(kinds)
    for kind, image in images.items():
        pixels = PIXELS[kind]
        assert (image.size, image.mode) == ((pixels, pixels), "RGBA")
        # Left half blue, right half red: the picture is scaled, not cropped or blanked.
        assert image.getpixel((pixels // 4, pixels // 2))[:3] == (0, 0, 255)
        assert image.getpixel((pixels * 3 // 4, pixels // 2))[:3] == (255, 0, 0)
    assert info(bundle_inputs)["CFBundleIconFile"] == "App.icns"


@pytest.mark.parametrize("transparent", [True, False])
def test_sixteen_bit_gray_keeps_its_grays_and_its_transparency(
        bundle_inputs: BundleInputs, transparent: bool) -> None:
    # The top half is the gray that a tRNS chunk makes transparent; below it, two grays.
    source = Image.new("I", (128, 128), 0x8080)
    source.paste(0x4000, (64, 0, 128, 128))
    source.paste(1000, (0, 0, 128, 64))
    source.save(bundle_inputs.root / "icon.png", **({"transparency": 1000} if transparent else {}))
    assert main(bundle_inputs.argv(*BASE, "--icon", "icon.png")) == 0
    images = read_icns(contents(bundle_inputs) / "Resources" / "App.icns")
    assert sorted(images) == sorted(kind for kind, pixels in PIXELS.items() if pixels <= 128)
    for kind, image in images.items():
        pixels = PIXELS[kind]
        assert [image.getpixel(at) for at in ((pixels // 4, pixels * 7 // 8),
                                              (pixels * 3 // 4, pixels * 7 // 8))] == [
            (128, 128, 128, 255), (64, 64, 64, 255)]
        top = image.getpixel((pixels // 2, pixels // 8))
        # A transparent pixel's colour is whatever scaling made of it.
        assert (top[3] if transparent else top) == (0 if transparent else (4, 4, 4, 255))


def test_icns_is_copied_as_it_is(bundle_inputs: BundleInputs) -> None:
    icns = pack([(b"ic07", b"\x89PNG not decoded"), (b"TOC ", b"")])
    (bundle_inputs.root / "mine.icns").write_bytes(icns)
    assert main(bundle_inputs.argv(*BASE, "--icon", "mine.icns")) == 0
    assert (contents(bundle_inputs) / "Resources" / "App.icns").read_bytes() == icns


def icns_with_length(total: int, body: bytes) -> bytes:
    return b"icns" + struct.pack(">I", total) + body


def png_claiming(width: int, height: int) -> bytes:
    """A PNG header claiming a size, with no pixels: what Pillow judges an image by first."""
    ihdr = b"IHDR" + struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + ihdr +
            struct.pack(">I", zlib.crc32(ihdr)) + struct.pack(">I", 0) + b"IEND" +
            struct.pack(">I", zlib.crc32(b"IEND")))


# The icon file's bytes, or a PNG's size, and what follows "icon " in the message.
@pytest.mark.parametrize("make, problem", [
    ((600, 400), "is 600x400 pixels; an icon must be square (ideally 1024x1024): {path}"),
    ((64, 64), "is 64x64 pixels; an icon needs at least 128x128 (ideally 1024x1024): {path}"),
    (b"GIF89a" + bytes(20), "is a GIF image; give a PNG or a .icns file: {path}"),
    (b"hello", "is neither a .icns file nor a PNG image: {path}"),
    (b"\x89PNG\r\n\x1a\n" + bytes(30),
     "cannot be read as a PNG image (cannot identify image file '{path}'): {path}"),
    (b"icns\0\0", "is a damaged .icns file (shorter than a .icns header): {path}"),
    (icns_with_length(8, b""), "is a damaged .icns file (it holds no image): {path}"),
    (icns_with_length(9, b""),
     "is a damaged .icns file (its header gives a length of 9 bytes, but it has 8): {path}"),
    (icns_with_length(20, b"ic07" + struct.pack(">I", 4) + b"abcd"),
     "is a damaged .icns file (chunk b'ic07' at byte 8 has an impossible length 4): {path}"),
    (icns_with_length(20, b"ic07" + struct.pack(">I", 13) + b"abcd"),
     "is a damaged .icns file (chunk b'ic07' at byte 8 has an impossible length 13): {path}"),
    (icns_with_length(32, b"ic07" + struct.pack(">I", 12) + b"abcd" +
                      b"ic08" + struct.pack(">I", 99) + b"abcd"),
     "is a damaged .icns file (chunk b'ic08' at byte 20 has an impossible length 99): {path}"),
    (icns_with_length(12, b"ic07"), "is a damaged .icns file (its last chunk is cut off at "
                                    "byte 8): {path}"),
    (png_claiming(10000, 10000),
     "cannot be read as a PNG image (Image size (100000000 pixels) exceeds limit of 89478485 "
     "pixels, could be decompression bomb DOS attack.): {path}"),
])
def test_bad_icons_are_refused(bundle_inputs: BundleInputs, make: object,
                               problem: str) -> None:
    path = bundle_inputs.root / "icon.file"
    if isinstance(make, tuple):
        png(path.with_suffix(".png"), *make)
        path = path.with_suffix(".png")
    else:
        assert isinstance(make, bytes)
        path.write_bytes(make)
    assert bundle_inputs.error(*BASE, "--icon", path.name) == \
        "icon " + problem.format(path=path)


def test_without_pillow_only_a_png_is_refused(bundle_inputs: BundleInputs,
                                              monkeypatch: pytest.MonkeyPatch) -> None:
    png(bundle_inputs.root / "icon.png", 1024, 1024)
    # A None entry makes every import of the module fail, as if it were not installed.
    monkeypatch.setitem(sys.modules, "PIL", None)
    monkeypatch.setitem(sys.modules, "PIL.Image", None)
    assert bundle_inputs.error(*BASE, "--icon", "icon.png") == (
        "making an icon from a PNG needs Pillow (the Debian package python3-pil, or pip install "
        "Pillow); install it, or give a .icns file")
    (bundle_inputs.root / "mine.icns").write_bytes(pack([(b"ic07", b"x")]))
    assert main(bundle_inputs.argv(*BASE, "--icon", "mine.icns")) == 0


def test_an_application_name_too_long_for_the_icon_file_gives_it_a_short_one(
        bundle_inputs: BundleInputs) -> None:
    name = "N" * 251
    (bundle_inputs.root / "mine.icns").write_bytes(pack([(b"ic07", b"x")]))
    assert main(bundle_inputs.argv(*BASE, "--name", name, "--icon", "mine.icns")) == 0
    resources = bundle_inputs.output / f"{name}.app" / "Contents" / "Resources"
    assert [p.name for p in resources.iterdir()] == ["icon.icns"]


def test_pack_and_chunks_agree() -> None:
    parts: List[Tuple[bytes, bytes]] = [(b"ic07", b"\x89PNG"), (b"ic08", b""), (b"TOC ", b"xy")]
    data = pack(parts)
    assert data[:8] == b"icns" + struct.pack(">I", len(data))
    assert list(chunks(data)) == parts
    with pytest.raises(BundleError):
        list(chunks(data[:-1]))
