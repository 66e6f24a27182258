"""Ink and paper: a small grey analysis picture, polarity, illumination,
binarisation and red seal stamps."""

from __future__ import annotations

from dataclasses import dataclass

import cv2
import numpy as np

# Analysis pictures hold about this many pixels: enough for characters of
# dense rubbings to keep their strokes, small enough to stay fast.
ANALYSIS_PIXELS = 1_200_000


@dataclass
class Analysis:
    scale: float            # analysis pixels per picture pixel
    bgr: np.ndarray         # analysis-size colour picture
    grey: np.ndarray        # ink dark on light, illumination flattened
    ink: np.ndarray         # uint8 mask, 255 where ink
    seal_boxes: list        # (x, y, w, h) of red stamps, analysis pixels
    seal_contours: list     # their outlines, analysis pixels
    inverted: bool          # True for light writing on dark ground
    stroke_width: float     # typical stroke width, analysis pixels


def downscale(bgra: np.ndarray) -> tuple[np.ndarray, float]:
    """Analysis-size BGR copy of a (h, w, 4) picture and its scale."""
    h, w = bgra.shape[:2]
    k = int(np.ceil(np.sqrt(h * w / ANALYSIS_PIXELS)))
    k = max(1, min(k, h, w))
    if k == 1:
        small = np.array(bgra, copy=True)
    else:
        # An exact integer factor takes OpenCV's fast block-average path.
        hh, ww = (h // k) * k, (w // k) * k
        small = cv2.resize(bgra[:hh, :ww], (ww // k, hh // k), interpolation=cv2.INTER_AREA)
    alpha = small[:, :, 3]
    bgr = np.ascontiguousarray(small[:, :, :3])
    if alpha.min() < 255:
        bgr = over_white(bgr, alpha)
    return bgr, 1.0 / k


def over_white(bgr: np.ndarray, alpha: np.ndarray) -> np.ndarray:
    """Composite straight-alpha colour over white paper."""
    a = alpha.astype(np.uint16)[:, :, None]
    out = (bgr.astype(np.uint16) * a + 255 * (255 - a) + 127) // 255
    return out.astype(np.uint8)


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


def dark_panels(grey: np.ndarray) -> np.ndarray | None:
    """Mask of dark rectangular panels holding light writing on an otherwise
    light page: rubbings pasted into a book, black tiles of a copybook.

    Light strokes are first closed over; what stays solid over a large square
    window is a panel, unless it is a bold character (irregular in outline,
    hardly any light inside)."""
    h, w = grey.shape
    short = min(h, w)
    if short < 40:
        return None
    t = _otsu(grey)
    dark = (grey <= t).astype(np.uint8)
    if not dark.any() or dark.all():
        return None
    # Shading alone also splits in two; a panel is much darker than the page.
    if float(np.median(grey[dark == 0])) - float(np.median(grey[dark > 0])) < 80:
        return None
    k1 = max(3, int(0.012 * short) | 1)
    k2 = max(9, int(0.06 * short) | 1)
    closed = cv2.morphologyEx(dark, cv2.MORPH_CLOSE, cv2.getStructuringElement(cv2.MORPH_RECT, (k1, k1)))
    core = cv2.morphologyEx(closed, cv2.MORPH_OPEN, cv2.getStructuringElement(cv2.MORPH_RECT, (k2, k2)))
    if not core.any():
        return None
    n, labels, stats, _ = cv2.connectedComponentsWithStats(closed, connectivity=4)
    mask = np.zeros((h, w), np.uint8)
    for i in np.unique(labels[core > 0]):
        if i == 0:
            continue
        x, y, bw, bh, area = stats[i]
        if area < 0.005 * h * w or area > 0.7 * h * w:
            continue
        # The panel with its writing: the component and the holes in it.
        region = np.zeros((bh + 2, bw + 2), np.uint8)
        region[1:-1, 1:-1] = labels[y:y + bh, x:x + bw] == i
        outside = 1 - region
        cv2.floodFill(outside, None, (0, 0), 2)
        filled = (outside != 2)[1:-1, 1:-1]
        n_filled = int(filled.sum())
        if n_filled < 0.65 * bw * bh:
            continue
        light = np.count_nonzero(filled & (dark[y:y + bh, x:x + bw] == 0))
        if not 0.03 * n_filled <= light <= 0.6 * n_filled:
            continue
        mask[y:y + bh, x:x + bw][filled] = 255
    return mask if mask.any() else None


def find_seals(bgr: np.ndarray) -> tuple[np.ndarray, list, list]:
    """Mask, boxes and outlines of red seal stamps.

    A stamp is a compact, well-filled patch of saturated red; red paper,
    red grid lines and red frames fail the size or shape tests.
    """
    h, w = bgr.shape[:2]
    mask = np.zeros((h, w), np.uint8)
    bch, gch, rch = cv2.split(bgr)
    # Cheap test first: most works hold no strongly red pixel at all.
    if not (cv2.min(cv2.subtract(rch, gch), cv2.subtract(rch, bch)) >= 40).any():
        return mask, [], []
    r, g, b = (c.astype(np.int16) for c in (rch, gch, bch))
    lead = r - np.maximum(g, b)
    # Redder than the paper itself (old paper is orange-brown), and red
    # rather than orange or yellow: green hardly above blue.
    lead_paper = int(np.median(lead[:: max(1, h // 200), :: max(1, w // 200)]))
    red = ((lead >= max(60, lead_paper + 30)) & (2 * (g - b) <= r - g)).astype(np.uint8) * 255
    mask = np.zeros((h, w), np.uint8)
    boxes: list = []
    contours_out: list = []
    if not red.any():
        return mask, boxes, contours_out
    short = min(h, w)
    k = max(3, int(short * 0.012) | 1)
    closed = cv2.morphologyEx(red, cv2.MORPH_CLOSE, cv2.getStructuringElement(cv2.MORPH_RECT, (k, k)))
    n, labels, stats, _ = cv2.connectedComponentsWithStats(closed, connectivity=8)
    area_min = max(30.0, 0.0004 * h * w)
    side_min = max(6, 0.02 * short)
    for i in range(1, n):
        x, y, bw, bh, area = stats[i]
        if area < area_min or area > 0.12 * h * w:
            continue
        if min(bw, bh) < side_min or max(bw, bh) > 3.0 * min(bw, bh):
            continue
        if area < 0.45 * bw * bh:
            continue
        # Stamps are dense in red; a closed ring of thin red lines is not.
        if np.count_nonzero(red[y:y + bh, x:x + bw]) < 0.2 * bw * bh:
            continue
        blob = (labels[y:y + bh, x:x + bw] == i).astype(np.uint8)
        cs, _ = cv2.findContours(blob, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
        if not cs:
            continue
        c = max(cs, key=cv2.contourArea) + np.array([x, y], np.int32)
        hull = cv2.convexHull(c)
        # Stamps are convex squares, rounds and ovals; skin and cloth are not.
        if cv2.contourArea(c) < 0.7 * max(1.0, cv2.contourArea(hull)):
            continue
        cv2.fillPoly(mask, [hull], 255)
        boxes.append((int(x), int(y), int(bw), int(bh)))
        contours_out.append(hull.reshape(-1, 2))
    if boxes:
        pad = max(1, k // 2)
        mask = cv2.dilate(mask, cv2.getStructuringElement(cv2.MORPH_RECT, (2 * pad + 1, 2 * pad + 1)))
    return mask, boxes, contours_out


def flatten(grey: np.ndarray) -> np.ndarray:
    """Divide out the paper's shading so that paper is near 255 everywhere."""
    h, w = grey.shape
    f = 4 if min(h, w) >= 64 else 1
    small = cv2.resize(grey, (max(1, w // f), max(1, h // f)), interpolation=cv2.INTER_AREA) if f > 1 else grey
    # The window must be wider than the boldest stroke, or bold characters
    # would be taken for shadow and washed out.
    k = max(3, int(min(small.shape) / 6) | 1)
    se = cv2.getStructuringElement(cv2.MORPH_RECT, (k, k))
    paper = cv2.morphologyEx(small, cv2.MORPH_CLOSE, se)
    paper = cv2.blur(paper, (k, k))
    if f > 1:
        paper = cv2.resize(paper, (w, h), interpolation=cv2.INTER_LINEAR)
    paper = np.maximum(paper, 1).astype(np.float32)
    out = grey.astype(np.float32) * (255.0 / paper)
    return np.clip(out, 0, 255).astype(np.uint8)


def stroke_width(ink: np.ndarray) -> float:
    """Typical stroke width from the distance transform of the ink."""
    if not ink.any():
        return 1.0
    d = cv2.distanceTransform((ink > 0).astype(np.uint8), cv2.DIST_L2, 3)
    vals = d[d > 0]
    # Inside a stroke of width s the distances spread evenly up to s/2,
    # so the median is about s/4.
    return max(1.0, 4.0 * float(np.median(vals)))


def analyse(bgra: np.ndarray) -> Analysis:
    bgr, scale = downscale(bgra)
    seal_mask, seal_boxes, seal_contours = find_seals(bgr)
    # The red channel keeps black ink dark while red stamps, red grids and
    # red or yellow paper turn light.
    grey = np.ascontiguousarray(bgr[:, :, 2])
    if seal_boxes:
        grey = grey.copy()
        ground = np.median(grey[seal_mask == 0]) if (seal_mask == 0).any() else 255
        grey[seal_mask > 0] = np.uint8(ground)
    inverted = _is_light_on_dark(grey)
    if inverted:
        grey = 255 - grey
    else:
        panels = dark_panels(grey)
        if panels is not None:
            grey = grey.copy() if not seal_boxes else grey
            grey[panels > 0] = 255 - grey[panels > 0]
    if seal_boxes:
        grey[seal_mask > 0] = 255
    flat = flatten(grey)
    ink = binarise(flat)
    if seal_boxes:
        ink[seal_mask > 0] = 0
    return Analysis(scale, bgr, flat, ink, seal_boxes, seal_contours, inverted, stroke_width(ink))


def binarise(flat: np.ndarray) -> np.ndarray:
    """Ink mask of a flattened picture, empty when there is no contrast."""
    ink = np.zeros(flat.shape, np.uint8)
    if flat.size < 4:
        return ink
    t = _otsu(flat)
    t = min(t, 200.0)
    dark = flat <= t
    n = int(dark.sum())
    if n == 0 or n == flat.size:
        return ink
    # Paper grain alone also splits in two under Otsu; real ink stands
    # well apart from the paper.
    if float(flat[~dark].mean()) - float(flat[dark].mean()) < 60.0:
        return ink
    ink[dark] = 255
    return ink
