"""Application and document icons: a .icns file taken as it is, or one made from a square PNG.

A .icns file is a big-endian chunk list: the magic 'icns' and the length of the whole file,
then chunks of a four-letter type, the chunk's length (its eight header bytes included) and
the data. Since OS X 10.8 (older than any macOS a bundle's runtime starts on) every type below
holds a whole PNG file, so an icon is made by scaling the image to each size and writing the
PNGs side by side; nothing else of the format is needed. The set covers the sizes an
application icon is drawn at, 16, 32, 128, 256 and 512 points at 1x and 2x: 16 to 1024
pixels."""

import importlib
import io
import struct
import warnings
from typing import Any, Iterator, List, NamedTuple, Optional, Tuple

from corvane_bundle.checks import image_kind
from corvane_bundle.errors import BundleError, warn

MAGIC = b"icns"
HEADER = struct.Struct(">4sI")
# (chunk type, pixels): 1x types, then the 2x ones (16@2x is 32 pixels, and so on).
PNG_TYPES: Tuple[Tuple[bytes, int], ...] = (
    (b"icp4", 16), (b"icp5", 32), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512),
    (b"ic11", 32), (b"ic12", 64), (b"ic13", 256), (b"ic14", 512), (b"ic10", 1024))
LARGEST = max(size for _, size in PNG_TYPES)
# Below this the Finder and the Dock, which show 128 pixels and more, would only ever show a
# blurred enlargement.
SMALLEST_SOURCE = 128
PILLOW_PACKAGE = "python3-pil"


class Icon(NamedTuple):
    """A checked icon input: a .icns copied as it is, or a PNG of `size` pixels to convert."""

    path: str
    png_size: Optional[int]  # None for a .icns file


def chunks(data: bytes) -> Iterator[Tuple[bytes, bytes]]:
    """The (type, data) chunks of a .icns file; BundleError unless the lengths add up."""
    if len(data) < HEADER.size:
        raise BundleError("shorter than a .icns header")
    magic, total = HEADER.unpack_from(data)
    if magic != MAGIC:
        raise BundleError("does not start with 'icns'")
    if total != len(data):
        raise BundleError(f"its header gives a length of {total} bytes, but it has {len(data)}")
    at = HEADER.size
    while at < total:
        if total - at < HEADER.size:
            raise BundleError(f"its last chunk is cut off at byte {at}")
        kind, length = HEADER.unpack_from(data, at)
        if length < HEADER.size or length > total - at:
            raise BundleError(f"chunk {kind!r} at byte {at} has an impossible length {length}")
        yield kind, data[at + HEADER.size:at + length]
        at += length


def pack(parts: List[Tuple[bytes, bytes]]) -> bytes:
    body = b"".join(HEADER.pack(kind, HEADER.size + len(data)) + data for kind, data in parts)
    return HEADER.pack(MAGIC, HEADER.size + len(body)) + body


def _image_module() -> Any:
    """Pillow's Image module, imported only when a PNG is converted: the rest of the assembler,
    .icns icons included, works without it."""
    try:
        return importlib.import_module("PIL.Image")
    except ImportError:
        raise BundleError(f"making an icon from a PNG needs Pillow (the Debian package "
                          f"{PILLOW_PACKAGE}, or pip install Pillow); install it, or give a "
                          ".icns file") from None


def _open_png(what: str, path: str) -> Any:
    image = _image_module()
    try:
        # Pillow only warns of an image large enough to exhaust memory; it is refused here.
        with warnings.catch_warnings():
            warnings.simplefilter("error", image.DecompressionBombWarning)
            with image.open(path, formats=["PNG"]) as picture:
                picture.load()
    except Exception as e:  # Pillow raises many kinds for a damaged or oversized image
        raise BundleError(f"{what} cannot be read as a PNG image ({e}): {path}") from None
    return picture


def _rgba(image: Any, picture: Any) -> Any:
    """The picture with 8-bit red, green, blue and alpha channels.

    Pillow holds a 16-bit grayscale PNG as 32-bit integers (mode "I", or "I;16"), which
    convert clips at 255, so that all but the darkest grays turn white: such a picture is
    scaled to 8 bits first, and the one gray its tRNS chunk makes transparent (Pillow's
    "transparency", compared before scaling, as several grays scale to one) becomes its alpha
    channel."""
    if not picture.mode.startswith("I"):
        return picture.convert("RGBA")
    chops = importlib.import_module("PIL.ImageChops")
    wide = picture.convert("I")
    gray = wide.point(lambda v: v / 257 + 0.5).convert("L")
    transparent = picture.info.get("transparency")
    if not isinstance(transparent, int):
        return gray.convert("RGBA")
    # Where a pixel is above or below the transparent gray, one of the two differences,
    # clipped to 8 bits, is not 0.
    above = wide.point(lambda v: v - transparent).convert("L")
    below = wide.point(lambda v: transparent - v).convert("L")
    alpha = chops.lighter(above, below).point(lambda v: 255 if v else 0)
    return image.merge("LA", (gray, alpha)).convert("RGBA")


def check_icon(what: str, path: str) -> Icon:
    """An icon input, checked before anything is written: a well-formed .icns, or a square PNG
    of at least SMALLEST_SOURCE pixels."""
    kind = image_kind(path)
    if kind is None:
        with open(path, "rb") as f:
            if f.read(len(MAGIC)) != MAGIC:
                raise BundleError(f"{what} is neither a .icns file nor a PNG image: {path}")
            data = MAGIC + f.read()
        try:
            if not list(chunks(data)):
                raise BundleError("it holds no image")
        except BundleError as e:
            raise BundleError(f"{what} is a damaged .icns file ({e}): {path}") from None
        return Icon(path, None)
    if kind != "png":
        raise BundleError(f"{what} is a {kind.upper()} image; give a PNG or a .icns file: {path}")
    picture = _open_png(what, path)
    width, height = picture.size
    if width != height:
        raise BundleError(f"{what} is {width}x{height} pixels; an icon must be square "
                          f"(ideally {LARGEST}x{LARGEST}): {path}")
    if width < SMALLEST_SOURCE:
        raise BundleError(f"{what} is {width}x{height} pixels; an icon needs at least "
                          f"{SMALLEST_SOURCE}x{SMALLEST_SOURCE} (ideally {LARGEST}x{LARGEST}): "
                          f"{path}")
    if width < LARGEST:
        warn(f"{what} is {width}x{height} pixels: the icon's larger sizes are left out, and "
             f"Retina displays enlarge it (give {LARGEST}x{LARGEST} for a sharp icon): {path}")
    return Icon(path, width)


def icns_from_png(what: str, path: str) -> bytes:
    """A .icns holding the image at every standard size up to its own (never enlarged)."""
    image = _image_module()
    picture = _rgba(image, _open_png(what, path))
    lanczos = getattr(image, "Resampling", image).LANCZOS
    scaled = {}
    parts = []
    for kind, size in PNG_TYPES:
        if size > picture.size[0]:
            continue
        if size not in scaled:
            out = io.BytesIO()
            # Pillow's default compression: its optimize pass triples the time of a 1024-pixel
            # icon (0.8 s against 0.25 s) to save less than 1% of its size.
            same = size == picture.size[0]
            (picture if same else picture.resize((size, size), lanczos)).save(out, format="PNG")
            scaled[size] = out.getvalue()
        parts.append((kind, scaled[size]))
    return pack(parts)


def icns_bytes(what: str, icon: Icon) -> bytes:
    """The .icns file an icon input becomes."""
    if icon.png_size is not None:
        return icns_from_png(what, icon.path)
    with open(icon.path, "rb") as f:
        return f.read()
