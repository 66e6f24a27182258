"""Make a clean glyph look like a character cut out of a real work.

Input: a glyph as dark ink on white (uint8), cropped to its ink.
Output: a uint8 crop of the kind the pipeline hands to the classifier
(dark ink on a light background, tight box with a small margin), after
brush, paper and camera effects.
"""

from __future__ import annotations

import cv2
import numpy as np

WORK = 96  # working resolution of the glyph's longer side


def _smooth_noise(rng, shape, scale):
    h, w = shape
    sh, sw = max(2, h // scale), max(2, w // scale)
    n = rng.random((sh, sw)).astype(np.float32)
    return cv2.resize(n, (w, h), interpolation=cv2.INTER_CUBIC)


def _to_ink(glyph: np.ndarray, rng) -> np.ndarray:
    """Glyph as float ink coverage at the working size, proportions kept."""
    h, w = glyph.shape
    f = WORK * rng.uniform(0.8, 1.15) / max(h, w)
    nh, nw = max(2, int(round(h * f))), max(2, int(round(w * f)))
    g = cv2.resize(glyph, (nw, nh), interpolation=cv2.INTER_AREA)
    return 1.0 - g.astype(np.float32) / 255.0


def _scanned_binary(glyph, rng):
    """The look of the real characters: a small scan, binarised, enlarged
    again (blobby, stair-stepped outlines)."""
    h, w = glyph.shape
    f = rng.uniform(28, 64) / max(h, w)
    small = cv2.resize(glyph, (max(2, int(w * f)), max(2, int(h * f))), interpolation=cv2.INTER_AREA)
    small = np.where(small < 128, 0, 255).astype(np.uint8)
    return cv2.resize(small, (w, h), interpolation=cv2.INTER_LINEAR)


def _stroke_width(ink) -> float:
    """Mean stroke width in pixels: twice the ink area over the outline."""
    mask = (ink > 0.5).astype(np.uint8)
    contours, _ = cv2.findContours(mask, cv2.RETR_LIST, cv2.CHAIN_APPROX_NONE)
    outline = sum(cv2.arcLength(c, True) for c in contours)
    return 2.0 * float(mask.sum()) / max(outline, 1.0)


def _stroke_weight(ink, rng, equalise: bool = False, bold: bool = False):
    """Thicker or thinner strokes. With `equalise`, the stroke width is set
    to a random share (3-13 %) of the glyph's size whatever its source, so
    that boldness tells no script from another (bold brush kaishu was read
    as running when only real running writing was bold)."""
    if equalise:
        target = rng.uniform(0.03, 0.13) * max(ink.shape)
        k = int(np.clip(round((target - _stroke_width(ink)) / 2), -3, 8))
    else:
        k = int(rng.choice([0, 1, 2, 3, 4] if bold else [-2, -1, 0, 0, 1, 2, 3]))
    if k == 0:
        return ink
    ker = cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (2 * abs(k) + 1, 2 * abs(k) + 1))
    out = cv2.dilate(ink, ker) if k > 0 else cv2.erode(ink, ker)
    # never erase a thin glyph entirely
    return out if out.max() > 0.5 else ink


def _wobble(ink, rng):
    """A hand is never a typeface: each part of the glyph drifts a little,
    so strokes bend and proportions shift as between two writings."""
    h, w = ink.shape
    side = max(h, w)
    amp = rng.uniform(0.015, 0.05) * side
    cells = int(rng.integers(3, 7))
    dx = (_smooth_noise(rng, (h, w), max(2, side // cells)) - 0.5) * 2 * amp
    dy = (_smooth_noise(rng, (h, w), max(2, side // cells)) - 0.5) * 2 * amp
    gx, gy = np.meshgrid(np.arange(w, dtype=np.float32), np.arange(h, dtype=np.float32))
    return cv2.remap(ink, gx + dx, gy + dy, cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=0)


def _ink_spread(ink, rng):
    b = cv2.GaussianBlur(ink, (0, 0), rng.uniform(0.5, 1.3))
    n = _smooth_noise(rng, ink.shape, int(rng.integers(2, 6)))
    thr = 0.5 + (n - 0.5) * rng.uniform(0.2, 0.6)
    return np.clip((b - thr) * 6.0 + 0.5, 0, 1)


def _dry_brush(ink, rng):
    h, w = ink.shape
    streak = rng.random((h, w)).astype(np.float32)
    ang = rng.uniform(0, 180)
    length = int(rng.integers(5, 15))
    ker = np.zeros((length, length), np.float32)
    ker[length // 2, :] = 1.0 / length
    rot = cv2.getRotationMatrix2D((length / 2 - 0.5, length / 2 - 0.5), ang, 1.0)
    ker = cv2.warpAffine(ker, rot, (length, length))
    ker /= max(ker.sum(), 1e-6)
    streak = cv2.filter2D(streak, -1, ker)
    streak = (streak - streak.mean()) / (streak.std() + 1e-6)
    mask = np.clip(1.0 - np.clip(streak - rng.uniform(1.0, 2.0), 0, 1) * 2.0, 0, 1)
    return ink * mask


def _geometry(ink, rng):
    h, w = ink.shape
    pad = int(0.2 * max(h, w)) + 4
    big = cv2.copyMakeBorder(ink, pad, pad, pad, pad, cv2.BORDER_CONSTANT, value=0)
    H, W = big.shape
    src = np.float32([[0, 0], [W, 0], [W, H], [0, H]])
    j = 0.05 * max(h, w)
    dst = src + rng.uniform(-j, j, src.shape).astype(np.float32)
    M = cv2.getPerspectiveTransform(src, dst)
    ang = rng.normal(0, 2.5)
    R = cv2.getRotationMatrix2D((W / 2, H / 2), ang, 1.0)
    M = np.vstack([R, [0, 0, 1]]) @ M
    return cv2.warpPerspective(big, M, (W, H), flags=cv2.INTER_LINEAR, borderValue=0)


def _neighbours(ink, other, rng):
    """Pieces of the characters above and below (columns) or beside (rows)."""
    if other is None:
        return ink
    h, w = ink.shape
    o = cv2.resize(other, (w, max(2, int(other.shape[0] * w / max(other.shape[1], 1)))))
    depth = min(int(rng.uniform(0.04, 0.18) * h), o.shape[0])
    if depth < 1:
        return ink
    out = ink.copy()
    if rng.random() < 0.5:
        out[:depth] = np.maximum(out[:depth], o[-depth:][:depth, :w])
    else:
        out[-depth:] = np.maximum(out[-depth:], o[:depth][-depth:, :w])
    return out


def _tight_box(ink, rng):
    ys, xs = np.nonzero(ink > 0.35)
    if len(xs) == 0:
        return ink
    y0, y1, x0, x1 = ys.min(), ys.max() + 1, xs.min(), xs.max() + 1
    side = max(y1 - y0, x1 - x0)
    m = lambda: int(rng.uniform(-0.02, 0.12) * side)
    y0, x0 = max(0, y0 - m()), max(0, x0 - m())
    y1, x1 = min(ink.shape[0], y1 + m()), min(ink.shape[1], x1 + m())
    return ink[y0:y1, x0:x1]


def _photograph(ink, rng):
    h, w = ink.shape
    paper = rng.uniform(150, 250)
    ink_level = rng.uniform(0, min(90, paper - 60))
    tex = (_smooth_noise(rng, (h, w), int(rng.integers(3, 12))) - 0.5) * rng.uniform(0, 30)
    grain = rng.normal(0, rng.uniform(0, 7), (h, w)).astype(np.float32)
    img = paper + tex + grain - ink * (paper - ink_level)
    if rng.random() < 0.12:
        # rubbing after polarity normalisation: speckled ink, mottled ground
        speck = rng.random((h, w)) < rng.uniform(0.02, 0.12)
        img = np.where(speck & (ink > 0.5), img + rng.uniform(60, 150), img)
        img += (_smooth_noise(rng, (h, w), 3) - 0.5) * 60
    if rng.random() < 0.04:
        # badly normalised polarity: light ink on a darker ground
        img = 255.0 - img
    img = np.clip(img, 0, 255).astype(np.uint8)
    # camera resolution: characters from about 20 to 110 pixels tall
    target = rng.uniform(20, 110)
    f = target / max(h, w)
    if f < 1:
        small = cv2.resize(img, (max(2, int(w * f)), max(2, int(h * f))), interpolation=cv2.INTER_AREA)
        img = small
    if rng.random() < 0.5:
        img = cv2.GaussianBlur(img, (0, 0), rng.uniform(0.3, 0.9))
    if rng.random() < 0.6 and min(img.shape) >= 8:
        ok, buf = cv2.imencode(".jpg", img, [cv2.IMWRITE_JPEG_QUALITY, int(rng.integers(25, 92))])
        img = cv2.imdecode(buf, cv2.IMREAD_GRAYSCALE)
    return img


def _ink_only(img):
    """The recognizer keeps only pixels under its ink mask and paints the
    rest white; do the same with a global Otsu threshold."""
    t, _ = cv2.threshold(img, 0, 255, cv2.THRESH_BINARY + cv2.THRESH_OTSU)
    mask = img <= min(t, 200)
    if not mask.any():
        return img
    return np.where(mask, img, 255).astype(np.uint8)


def augment(glyph: np.ndarray, rng: np.random.Generator, other: np.ndarray | None = None,
            scanned: float = 0.0, equalise: bool = False, wobble: float = 0.0,
            bold: bool = False) -> np.ndarray:
    """`scanned`: how often to give the glyph the look of the binarised
    real characters first, so that look tells no script from another;
    `equalise`: stroke widths drawn from one range for every source;
    `wobble`: how often to bend a typeface glyph as a hand would."""
    if scanned and rng.random() < scanned:
        glyph = _scanned_binary(glyph, rng)
    ink = _to_ink(glyph, rng)
    ink = _stroke_weight(ink, rng, equalise, bold)
    if wobble and rng.random() < wobble:
        ink = _wobble(ink, rng)
    if rng.random() < 0.6:
        ink = _ink_spread(ink, rng)
    if rng.random() < 0.25:
        ink = _dry_brush(ink, rng)
    ink = _geometry(ink, rng)
    if other is not None and rng.random() < 0.35:
        ink = _neighbours(ink, _to_ink(other, rng), rng)
    ink = _tight_box(ink, rng)
    img = _photograph(ink, rng)
    if rng.random() < 0.6:
        img = _ink_only(img)
    return img
