"""The font the panel and the labels are written in, found among the
system's fonts, and text measured in it once per string and size."""

from __future__ import annotations

import functools
import glob
import os

import numpy as np
from PIL import ImageFont

_FONT_CANDIDATES = (
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Medium.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
    "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
    "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
    "/usr/share/fonts/truetype/arphic/uming.ttc",
    "/usr/share/fonts/truetype/arphic/ukai.ttc",
)


@functools.lru_cache(maxsize=1)
def cjk_face() -> tuple[str, int] | None:
    """Path and face index of a font that draws simplified Chinese."""
    paths = list(_FONT_CANDIDATES) + sorted(glob.glob("/usr/share/fonts/**/*CJK*.tt[cf]", recursive=True))
    for path in paths:
        if not os.path.isfile(path):
            continue
        best = None
        for index in range(16):
            try:
                f = ImageFont.truetype(path, 16, index=index)
            except Exception:
                break
            family = " ".join(f.getname()).upper()
            if best is None:
                best = index
            if " SC" in family or "CN" in family or "GB" in family:
                best = index
                break
        if best is not None:
            return path, best
    return None


@functools.lru_cache(maxsize=16)
def font(px: int):
    face = cjk_face()
    if face is None:
        return None
    try:
        return ImageFont.truetype(face[0], px, index=face[1])
    except Exception:
        return None


@functools.lru_cache(maxsize=8192)
def measure(font, text: str) -> int:
    # Measured once per string and font size: laying out the panel asks for
    # the same runs and characters over and over.
    return int(np.ceil(font.getlength(text)))


@functools.lru_cache(maxsize=64)
def ink_rows(font) -> tuple[int, int]:
    """Top and bottom of a full character's ink below where text is drawn."""
    box = font.getbbox("永")
    return box[1], box[3]
