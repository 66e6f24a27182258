"""Ink and paper: the working resolution chosen from the size of the
writing, polarity, and binarisation per text region."""

from __future__ import annotations

import cv2
import numpy as np

from ._image import scaled
from ._records import Analysis

# Characters are analysed at about this size in pixels: enough for the
# classifier's 64-pixel input and for thin strokes to survive.
CHAR_PIXELS = 96.0
# Bounds of the working picture: dense rubbings stay fast, tiny pictures are
# enlarged only so far.
MAX_PIXELS = 2_000_000
MAX_UPSCALE = 3.0
# Mean colourfulness (max - min of B, G, R) of a stroke above which it is
# not ink.
MAX_INK_CHROMA = 60
# Window that decides polarity, in characters.
POLARITY_WINDOW = 2.0
# Margin added around each text region, in region thicknesses, and how far
# beyond it a stroke that starts inside is still followed.
REGION_PAD = 0.12
REGION_REACH = 0.5


def _otsu(values: np.ndarray) -> float:
    t, _ = cv2.threshold(values.reshape(-1, 1), 0, 255, cv2.THRESH_BINARY + cv2.THRESH_OTSU)
    return float(t)


def _is_light_on_dark(grey: np.ndarray) -> bool:
    """True when the ground is darker than the writing (rubbings, chalk).

    The ground is the class with thick regions: its pixels lie far from the
    other class, while strokes stay thin whatever their colour.
    """
    h, w = grey.shape
    f = min(1.0, 400.0 / max(h, w))
    small = cv2.resize(grey, (max(1, round(w * f)), max(1, round(h * f))),
                       interpolation=cv2.INTER_AREA) if f < 1 else grey
    t = _otsu(small)
    dark = (small <= t).astype(np.uint8)
    n_dark = int(dark.sum())
    if n_dark == 0 or n_dark == dark.size:
        return False
    padded_dark = cv2.copyMakeBorder(dark, 1, 1, 1, 1, cv2.BORDER_REPLICATE)
    d_dark = cv2.distanceTransform(padded_dark, cv2.DIST_L2, 3)[1:-1, 1:-1]
    d_light = cv2.distanceTransform(1 - padded_dark, cv2.DIST_L2, 3)[1:-1, 1:-1]
    thick_dark = float(d_dark[dark > 0].mean())
    thick_light = float(d_light[dark == 0].mean())
    return thick_dark > thick_light


def polarity_map(grey: np.ndarray, window: float) -> np.ndarray:
    """Per pixel: True where the ground is darker than the writing, so that
    a rubbing pasted on a light page, or a dark book panel beside one, is
    read in its own polarity.  Over a window of a character or two the
    ground is the majority: the local median lies nearer the ground's end
    of the local range, and a median keeps a panel's edge where it is."""
    h, w = grey.shape
    k = 15
    f = min(1.0, k / max(window, 1.0))
    small = cv2.resize(grey, (max(1, round(w * f)), max(1, round(h * f))), interpolation=cv2.INTER_AREA) \
        if f < 1 else grey
    small = np.ascontiguousarray(small)
    se = np.ones((k, k), np.uint8)
    med = cv2.medianBlur(small, k).astype(np.int16)
    lo = cv2.erode(small, se).astype(np.int16)
    hi = cv2.dilate(small, se).astype(np.int16)
    inverted = ((med - lo) < (hi - med)).astype(np.uint8)
    inverted |= _dark_panels(small, window * f, grey)
    return cv2.resize(inverted, (w, h), interpolation=cv2.INTER_NEAREST) > 0


def _dark_panels(small: np.ndarray, window: float, grey: np.ndarray) -> np.ndarray:
    """Solid dark panels of a few characters or more (a black copybook
    grid on a white page), holes and all, at the scale of `small`: near a
    panel's edge the window above sees as much page as panel, and the
    panel's margin would read as ink."""
    char = max(window / 2.0, 1.0)
    t = _otsu(small)
    dark = (small < t).astype(np.uint8)
    # thin light grid lines between the cells do not split the panel
    dark = cv2.morphologyEx(dark, cv2.MORPH_CLOSE, np.ones((3, 3), np.uint8))
    out = np.zeros_like(dark)
    contours, tree = cv2.findContours(dark, cv2.RETR_CCOMP, cv2.CHAIN_APPROX_SIMPLE)
    fy, fx = grey.shape[0] / small.shape[0], grey.shape[1] / small.shape[1]
    page = float(np.median(small[small >= t])) if (small >= t).any() else 255.0
    for i, c in enumerate(contours):
        if tree[0][i][3] >= 0 or cv2.contourArea(c) < 4.0 * char * char:
            continue
        # Judged at full resolution: writing in black ink covers well under
        # half of its hull (dense writing only blurs into a block when
        # shrunk), and so does a dark table around a light page; a panel
        # with light characters on it is mostly dark.
        x, y, w, h = cv2.boundingRect(c)
        hull = np.zeros((h, w), np.uint8)
        cv2.drawContours(hull, [cv2.convexHull(c) - [x, y]], -1, 1, thickness=cv2.FILLED)
        y0, y1 = int(y * fy), max(int(y * fy) + 1, int(round((y + h) * fy)))
        x0, x1 = int(x * fx), max(int(x * fx) + 1, int(round((x + w) * fx)))
        big = cv2.resize(hull, (x1 - x0, y1 - y0), interpolation=cv2.INTER_NEAREST) > 0
        inside = grey[y0:y1, x0:x1][big]
        below = inside[inside < t]
        # A black panel, not a coloured mount that the red channel darkens
        # a little.
        if len(below) >= 0.6 * len(inside) and np.median(below) <= 0.5 * page:
            cv2.drawContours(out, [c], -1, 1, thickness=cv2.FILLED)
            # Its characters are its holes; a larger light hole (the fold
            # between two panels of an open book) is page.
            j = tree[0][i][2]
            while j >= 0:
                if cv2.contourArea(contours[j]) > 2.0 * char * char:
                    cv2.drawContours(out, contours, j, 0, thickness=cv2.FILLED)
                j = tree[0][j][0]
    return out


def stroke_width(ink: np.ndarray) -> float:
    """Typical stroke width from the distance transform of the ink."""
    if not ink.any():
        return 1.0
    d = cv2.distanceTransform((ink > 0).astype(np.uint8), cv2.DIST_L2, 3)
    vals = d[d > 0]
    # Inside a stroke of width s the distances spread evenly up to s/2,
    # so the median is about s/4.
    return max(1.0, 4.0 * float(np.median(vals)))


def _clip_boxes(boxes: np.ndarray, w: int, h: int) -> np.ndarray:
    out = np.round(boxes).astype(np.int64).reshape(-1, 4)
    out[:, [0, 2]] = np.clip(out[:, [0, 2]], 0, w)
    out[:, [1, 3]] = np.clip(out[:, [1, 3]], 0, h)
    return out


def _box_mask(shape, x0: int, y0: int, x1: int, y1: int) -> np.ndarray:
    m = np.zeros(shape, bool)
    m[y0:y1, x0:x1] = True
    return m


def _achromatic(bgr: np.ndarray, labels: np.ndarray, counts: np.ndarray, white) -> np.ndarray:
    """Per component: whether it is ink, black, grey or white as it stands
    (ink on red or yellow paper) or under the light that makes `white`
    white (a photograph in warm light), rather than the saturated colours
    of leaves, flowers or printed pictures (red stamps are masked before)."""
    strokes = labels > 0
    raw = bgr[strokes].astype(np.float32)
    white = np.asarray(white, np.float32)
    gain = 255.0 / np.maximum(white, 32.0)
    balanced = np.minimum(raw * gain, 255.0)
    n = len(counts)
    # Thin strokes on strongly coloured paper take the paper's colour at
    # their edges (and from the picture's chroma subsampling).
    limit = (MAX_INK_CHROMA + 0.3 * float(white.max() - white.min())) * np.maximum(counts, 1)
    ok = np.zeros(n, bool)
    for px in (raw, balanced):
        chroma = px.max(axis=1) - px.min(axis=1)
        ok |= np.bincount(labels[strokes], weights=chroma, minlength=n) <= limit
    return ok


def working_scale(size: float, h: int, w: int, fallback: float) -> float:
    """Working resolution from the writing, not from the picture: the same
    work at any size is analysed at the same size."""
    wanted = CHAR_PIXELS / size if size > 0 else fallback
    bound = min(np.sqrt(MAX_PIXELS / max(1, h * w)), MAX_UPSCALE)
    # In steps, so that a stamp or a speck that moves a region's edge by a
    # pixel does not resample the whole work.
    step = np.round(4.0 * np.log2(wanted))
    if 2.0 ** (step / 4.0) > bound:
        step = np.floor(4.0 * np.log2(bound))
    return float(2.0 ** (step / 4.0))


def analyse(bgra: np.ndarray, view, stamps, writing) -> Analysis:
    """Ink at the working resolution that makes the writing CHAR_PIXELS
    high, from the preview (`view`), its stamps and the writing found on
    it."""
    h, w = bgra.shape[:2]
    preview_clean, preview_scale = view.bgr, view.scale
    seal_mask, seal_boxes = stamps.mask, stamps.boxes
    regions = writing.regions
    size = writing.size
    scale = working_scale(size, h, w, preview_scale)
    if abs(scale - preview_scale) < 1e-9:
        bgr = preview_clean
    elif scale < preview_scale:
        # Coarser than the preview: no second pass over a big picture.
        bgr = cv2.resize(preview_clean, (max(1, int(round(w * scale))), max(1, int(round(h * scale)))),
                         interpolation=cv2.INTER_AREA)
    else:
        bgr = scaled(bgra, scale)
    hh, ww = bgr.shape[:2]
    thick = np.minimum(regions[:, 2] - regions[:, 0], regions[:, 3] - regions[:, 1])[:, None]
    grow = np.array([-1, -1, 1, 1])
    # The detector's regions hug the characters' cores: strokes that start
    # inside a region are followed as far as they reach.
    cores = _clip_boxes((regions[:, :4] + REGION_PAD * thick * grow) * scale, ww, hh)
    reach = _clip_boxes((regions[:, :4] + REGION_REACH * thick * grow) * scale, ww, hh)
    if seal_boxes:
        seal_mask = cv2.resize(seal_mask, (ww, hh), interpolation=cv2.INTER_NEAREST)
    # The red channel keeps black ink dark while red stamps, red grids and
    # red or yellow paper turn light.
    grey = bgr[:, :, 2]
    if seal_boxes:
        grey = grey.copy()
        grey[seal_mask > 0] = np.uint8(np.median(grey[seal_mask == 0])) if (seal_mask == 0).any() else 255
    inverted = polarity_map(grey, POLARITY_WINDOW * scale * size) if size > 0 else np.zeros((hh, ww), bool)
    upright = np.where(inverted, 255 - grey, grey)
    flat = np.full((hh, ww), 255, np.uint8)
    ink = np.zeros((hh, ww), np.uint8)
    # Largest first, so a small region inside a panel keeps the panel's
    # polarity where they overlap.
    for i in np.argsort(-(cores[:, 2] - cores[:, 0]) * (cores[:, 3] - cores[:, 1]), kind="stable"):
        x0, y0, x1, y1 = reach[i].tolist()
        c0, d0, c1, d1 = (cores[i] - [x0, y0, x0, y0]).tolist()
        if c1 - c0 < 2 or d1 - d0 < 2:
            continue
        g = upright[y0:y1, x0:x1]
        t = threshold(g[d0:d1, c0:c1])
        if t is None:
            continue
        # Beyond the region only clearly dark pixels continue a stroke: a
        # table or a mount next to the paper may be nearly as dark as the
        # threshold.
        m = (g <= 0.5 * (t[0] + t[1])).astype(np.uint8) * 255
        m[d0:d1, c0:c1] = np.where(g[d0:d1, c0:c1] <= t[0], np.uint8(255), np.uint8(0))
        n, labels, stats, _ = cv2.connectedComponentsWithStats(m, connectivity=8)
        inside = np.zeros(n, bool)
        inside[np.unique(labels[d0:d1, c0:c1])] = True
        inside[0] = False
        # Ground that binarised as ink (a table's edge) is no stroke.
        inside &= stats[:, 4] < 0.5 * (x1 - x0) * (y1 - y0)
        # Colours are judged under the region's own light: the light class
        # (paper, or the strokes of a rubbing) is taken as white.
        core_bgr = bgr[y0 + d0:y0 + d1, x0 + c0:x0 + c1]
        light_px = core_bgr[g[d0:d1, c0:c1] > t[0]]
        white = np.median(light_px[::max(1, len(light_px) // 4096)], axis=0) if len(light_px) \
            else np.full(3, 255.0)
        inside &= _achromatic(bgr[y0:y1, x0:x1], labels, stats[:, 4], white)
        m = np.where(inside[labels], np.uint8(255), np.uint8(0))
        free = ink[y0:y1, x0:x1] == 0
        # Paper around the strokes that reach out stays white.
        keep = free & ((m > 0) | _box_mask(g.shape, c0, d0, c1, d1))
        flat[y0:y1, x0:x1][keep] = np.minimum(flat[y0:y1, x0:x1][keep], g[keep])
        ink[y0:y1, x0:x1] |= m
    if seal_boxes:
        ink[seal_mask > 0] = 0
        flat[seal_mask > 0] = 255
    return Analysis(scale, flat, ink, _is_light_on_dark(grey), stroke_width(ink))


def threshold(sample: np.ndarray) -> tuple[float, float] | None:
    """Ink threshold of a dark-on-light sample and the ink's mean level;
    None when there is no contrast."""
    if sample.size < 4:
        return None
    t = min(_otsu(np.ascontiguousarray(sample)), 200.0)
    dark = sample <= t
    n = int(dark.sum())
    if n == 0 or n == sample.size:
        return None
    # Paper grain alone also splits in two under Otsu; real ink stands
    # well apart from the paper.
    ink_level = float(sample[dark].mean())
    if float(sample[~dark].mean()) - ink_level < 45.0:
        return None
    return t, ink_level
