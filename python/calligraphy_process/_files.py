"""Pictures from files: found in folders, decoded whole or, where a file
ends before its picture does (a cut download), as far as it goes and named
as damaged."""

from __future__ import annotations

import os
import re

import numpy as np

# Taken from folders; a file named on the command line is tried whatever it is called.
PICTURE_SUFFIXES = (".bmp", ".gif", ".jpg", ".jpeg", ".png", ".pbm", ".pgm", ".ppm", ".xbm", ".xpm",
                    ".tif", ".tiff", ".webp")
TRUNCATED = "the file ends before the picture does; only part of it was read"

# After the scan header, the next marker: an 0xFF not followed by a stuffed
# zero, a restart marker or another fill byte.
_JPEG_MARKER = re.compile(rb"\xff[^\x00\xd0-\xd7\xff]")


def damage(data) -> str | None:
    """Why a JPEG or PNG file holds only part of its picture, or None.

    Decoders fill what is missing with grey and carry on, so the file's own
    structure is walked: a JPEG must reach its end-of-image marker, a PNG
    its IEND chunk.  Other formats are not judged.
    """
    view = memoryview(data).cast("B")
    if view[:3] == b"\xff\xd8\xff":
        return _jpeg_damage(view)
    if view[:8] == b"\x89PNG\r\n\x1a\n":
        return _png_damage(view)
    return None


def _jpeg_damage(d) -> str | None:
    n, i = len(d), 2
    while True:
        # stray bytes before a marker are skipped, as decoders skip them
        while i < n and d[i] != 0xFF:
            i += 1
        while i < n and d[i] == 0xFF:
            i += 1
        if i >= n:
            return TRUNCATED
        marker = d[i]
        i += 1
        if marker == 0xD9:
            return None
        if marker == 0x01 or 0xD0 <= marker <= 0xD7:
            continue
        if i + 2 > n:
            return TRUNCATED
        length = (d[i] << 8) | d[i + 1]
        if length < 2 or i + length > n:
            return TRUNCATED
        i += length
        if marker == 0xDA:
            found = _JPEG_MARKER.search(d, i)
            if found is None:
                return TRUNCATED
            i = found.start()


def _png_damage(d) -> str | None:
    n, i = len(d), 8
    while i + 8 <= n:
        length = int.from_bytes(d[i:i + 4], "big")
        end = i + 12 + length
        if end > n:
            return TRUNCATED
        if d[i + 4:i + 8] == b"IEND":
            return None
        i = end
    return TRUNCATED


def decode(data: np.ndarray, path: str) -> np.ndarray:
    """The picture in `data` as (h, w, 4) B, G, R, A; ValueError saying why not."""
    import cv2
    img = cv2.imdecode(data, cv2.IMREAD_UNCHANGED) if data.size else None
    if img is None:
        if not data.size:
            raise ValueError("the file is empty")
        # formats OpenCV does not decode (GIF, XBM, XPM ...)
        try:
            from PIL import Image
            with Image.open(path) as im:
                rgba = np.asarray(im.convert("RGBA"))
        except Exception:
            raise ValueError("not a picture this program can read") from None
        return np.ascontiguousarray(rgba[:, :, [2, 1, 0, 3]])
    if img.dtype != np.uint8:
        img = (img / 257).astype(np.uint8) if img.dtype == np.uint16 else img.astype(np.uint8)
    if img.ndim == 2:
        return cv2.cvtColor(img, cv2.COLOR_GRAY2BGRA)
    return img if img.shape[2] == 4 else cv2.cvtColor(img, cv2.COLOR_BGR2BGRA)


def read_file(path: str) -> np.ndarray:
    try:
        return np.fromfile(path, np.uint8)
    except OSError as exc:
        raise ValueError(exc.strerror or str(exc)) from None


def load_bgra(path: str) -> np.ndarray:
    """The picture as (h, w, 4) B, G, R, A; ValueError saying why not."""
    return decode(read_file(path), path)


def pictures(paths: list[str], warn) -> list[str]:
    """The files to read: files as named, folders walked in sorted order."""
    files = []
    for path in paths:
        if not os.path.isdir(path):
            files.append(path)
            continue
        found = []
        for folder, subfolders, names in os.walk(path):
            subfolders[:] = sorted(d for d in subfolders if not d.startswith("."))
            found.extend(os.path.join(folder, name) for name in sorted(names)
                         if not name.startswith(".") and name.lower().endswith(PICTURE_SUFFIXES))
        if not found:
            warn(f"no pictures in {path}")
        # in the order of their paths, as a listing sorts them
        files.extend(sorted(found, key=lambda f: os.path.relpath(f, path).split(os.sep)))
    return files
