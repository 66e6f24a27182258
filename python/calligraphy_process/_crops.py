"""A character as the networks see it: its crop out of the working picture
and its square canvas.  Training and the tests cut characters with these
same functions."""

from __future__ import annotations

import cv2
import numpy as np

# The classifier's input side.
INPUT_SIZE = 64
# The text networks' (reader's and text features') input height: a crop is
# made a square of this side for them.
TEXT_SIDE = 48
# A crop with less contrast than this between its darkest and lightest
# pixels holds no ink any network should see.
BLANK_CONTRAST = 16.0


def margin(side: int) -> int:
    """Paper kept around a character box: strokes that a box cuts a pixel
    short keep their ends."""
    return int(round(0.06 * side)) + 2


def glyph_crop(grey: np.ndarray, ink: np.ndarray, box) -> np.ndarray:
    """Ink dark on white with a small margin; paper texture and removed
    lines become plain white so only the strokes reach the networks."""
    h, w = grey.shape
    x0, y0, x1, y1 = box
    m = margin(max(x1 - x0, y1 - y0))
    a0, b0 = max(0, x0 - m), max(0, y0 - m)
    a1, b1 = min(w, x1 + m), min(h, y1 + m)
    g = grey[b0:b1, a0:a1]
    k = ink[b0:b1, a0:a1] > 0
    crop = np.full(g.shape, 255, np.uint8)
    crop[k] = g[k]
    return crop


def with_margin(ink_on_white: np.ndarray) -> np.ndarray:
    """A character cut tight to its ink, given the same margin as
    glyph_crop gives (for characters that come already cut)."""
    m = margin(max(ink_on_white.shape))
    return cv2.copyMakeBorder(ink_on_white, m, m, m, m, cv2.BORDER_CONSTANT, value=255)


def prepare(crop: np.ndarray, binarise: bool = False) -> np.ndarray:
    """One crop as the network sees it: float32 (INPUT_SIZE, INPUT_SIZE),
    ink 1, paper 0, centred on a square canvas so proportions survive.
    With `binarise`, ink is 1 and paper 0 exactly (Otsu), so paper texture
    and ink tone cannot tell the scripts apart."""
    img = np.asarray(crop)
    if img.ndim != 2 or img.size == 0:
        return np.zeros((INPUT_SIZE, INPUT_SIZE), np.float32)
    lo, hi = float(img.min()), float(img.max())
    if hi - lo < BLANK_CONTRAST:
        return np.zeros((INPUT_SIZE, INPUT_SIZE), np.float32)
    if binarise:
        t, _ = cv2.threshold(img.astype(np.uint8), 0, 255, cv2.THRESH_BINARY + cv2.THRESH_OTSU)
        ink = (img <= t).astype(np.float32)
    else:
        ink = (hi - img.astype(np.float32)) / (hi - lo)
    h, w = ink.shape
    side = max(h, w)
    canvas = np.zeros((side, side), np.float32)
    y0, x0 = (side - h) // 2, (side - w) // 2
    canvas[y0:y0 + h, x0:x0 + w] = ink
    interp = cv2.INTER_AREA if side > INPUT_SIZE else cv2.INTER_LINEAR
    return cv2.resize(canvas, (INPUT_SIZE, INPUT_SIZE), interpolation=interp)


class Glyphs:
    """The characters of a layout in the working picture, cut and prepared
    when first asked for, each once, whichever stage asks first.  The
    working frame stays here: `boxes` are the layout's boxes in its order
    as found there, with the character `size` and the detector's
    `writing_size` (0: not known) of that frame, so that crops are cut, and
    characters weighed, exactly as found."""

    def __init__(self, grey: np.ndarray, ink: np.ndarray, boxes: np.ndarray,
                 size: float = 0.0, writing_size: float = 0.0):
        self._grey, self._ink = grey, ink
        self.boxes, self.size, self.writing_size = boxes, float(size), float(writing_size)
        self._crops: dict[int, np.ndarray] = {}
        self._canvases: dict[tuple[int, bool], np.ndarray] = {}

    def __len__(self) -> int:
        return len(self.boxes)

    def on(self, ink: np.ndarray) -> "Glyphs":
        """The same characters cut from another ink mask of the frame."""
        return Glyphs(self._grey, ink, self.boxes, self.size, self.writing_size)

    def at(self, boxes: np.ndarray, size: float, writing_size: float = 0.0) -> "Glyphs":
        """Other characters of the same frame and ink (the inscription's,
        grouped again at its own size)."""
        return Glyphs(self._grey, self._ink, boxes, size, writing_size)

    @property
    def ink(self) -> np.ndarray:
        """The mask the crops are cut from, in the working frame."""
        return self._ink

    def crops(self, indices) -> list[np.ndarray]:
        out = []
        for i in np.asarray(indices, np.int64).tolist():
            c = self._crops.get(i)
            if c is None:
                c = self._crops[i] = glyph_crop(self._grey, self._ink, self.boxes[i])
            out.append(c)
        return out

    def cut(self, boxes) -> list[np.ndarray]:
        """Crops of other boxes of the same frame (candidate characters),
        not kept."""
        return [glyph_crop(self._grey, self._ink, tuple(int(v) for v in b)) for b in boxes]

    def canvases(self, indices, binarise: bool = False) -> np.ndarray:
        """float32 (n, INPUT_SIZE, INPUT_SIZE) from prepare."""
        idx = np.asarray(indices, np.int64).tolist()
        missing = [i for i in idx if (i, binarise) not in self._canvases]
        for i, c in zip(missing, self.crops(missing)):
            self._canvases[(i, binarise)] = prepare(c, binarise)
        if not idx:
            return np.zeros((0, INPUT_SIZE, INPUT_SIZE), np.float32)
        return np.stack([self._canvases[(i, binarise)] for i in idx])
