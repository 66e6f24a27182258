"""Where the writing is: a learned text detector run through cv2.dnn, and
its regions reduced to the lines of the work's own writing.

The network (model/text_detector.onnx, made by python/training/
detector_model.py) gives a text-probability map the size of its input.  It
finds text whose characters are roughly 10 to 60 input pixels high, so the
picture is looked at whole on two square canvases: the coarse one catches a
few large characters, the fine one columns of small ones.  Both canvases see
the picture scaled to their side, never to its pixel count, so the same work
gives the same regions at any resolution.
"""

from __future__ import annotations

import threading

import cv2
import numpy as np

from . import _models, _workers
from ._image import scaled
from ._records import Preview, Writing
from ._stats import weighted_median

# The detector's canvases are at most 640 px: a preview twice that is all it
# needs, whatever the picture's size.
PREVIEW_SIDE = 1280

# Square canvas sides: cv2.dnn fixes the network's layer shapes at the first
# forward pass, so each side keeps a network of its own.
CANVASES = (320, 640)

# Probability above which a pixel is text, and mean probability a region
# needs to count (the network's usual post-processing values).
PIXEL_THRESHOLD = 0.3
REGION_THRESHOLD = 0.55

# The network's text regions are shrunk cores of the text: each is grown by
# area * UNCLIP / perimeter, as it was trained.
UNCLIP = 1.6

_MEAN = np.array([0.485, 0.456, 0.406], np.float32)
_STD = np.array([0.229, 0.224, 0.225], np.float32)

# one per canvas network: the two canvases are looked at on two workers
_locks = {side: threading.Lock() for side in CANVASES}


def _canvas(bgr: np.ndarray, side: int) -> tuple[np.ndarray, float]:
    """The picture scaled to fit a side x side canvas, top-left, the rest
    filled with the picture's own border colour."""
    h, w = bgr.shape[:2]
    s = side / max(h, w)
    ww, hh = max(1, int(round(w * s))), max(1, int(round(h * s)))
    small = cv2.resize(bgr, (ww, hh), interpolation=cv2.INTER_AREA if s < 1 else cv2.INTER_LINEAR)
    border = np.concatenate([small[0], small[-1], small[:, 0], small[:, -1]])
    canvas = np.empty((side, side, 3), np.uint8)
    canvas[:] = np.median(border, axis=0).astype(np.uint8)
    canvas[:hh, :ww] = small
    return canvas, s


def _probability(canvas: np.ndarray, side: int) -> np.ndarray:
    x = (canvas[:, :, ::-1].astype(np.float32) * (1.0 / 255.0) - _MEAN) / _STD
    blob = np.ascontiguousarray(x.transpose(2, 0, 1)[None])
    with _locks[side]:
        net = _models.get("text_detector", _models.onnx_network, variant=side)
        net.setInput(blob)
        return np.array(net.forward(), np.float32).reshape(side, side)


def _regions(prob: np.ndarray, scale: float, shape) -> list[tuple[float, float, float, float, float]]:
    """Boxes (x0, y0, x1, y1, score) in picture pixels from one map."""
    h, w = shape
    core = (prob > PIXEL_THRESHOLD).astype(np.uint8)
    n, labels, stats, _ = cv2.connectedComponentsWithStats(core, connectivity=4)
    out = []
    for i in range(1, n):
        x, y, bw, bh, area = (int(v) for v in stats[i])
        if area < 6 or min(bw, bh) < 2:
            continue
        score = float(prob[y:y + bh, x:x + bw][labels[y:y + bh, x:x + bw] == i].mean())
        if score < REGION_THRESHOLD:
            continue
        grow = area * UNCLIP / (2.0 * (bw + bh))
        x0, y0 = (x - grow) / scale, (y - grow) / scale
        x1, y1 = (x + bw + grow) / scale, (y + bh + grow) / scale
        x0, y0, x1, y1 = max(0.0, x0), max(0.0, y0), min(float(w), x1), min(float(h), y1)
        if x1 - x0 >= 1 and y1 - y0 >= 1:
            out.append((x0, y0, x1, y1, score))
    return out


def find_text(bgr: np.ndarray) -> np.ndarray:
    """Text regions of a BGR picture: float (n, 5) array of x0, y0, x1, y1
    in its pixels and the region's mean text probability, from both
    canvases (they overlap; callers take their union)."""
    h, w = bgr.shape[:2]
    if h == 0 or w == 0:
        return np.zeros((0, 5), np.float64)

    def look(_, side: int) -> list:
        canvas, s = _canvas(bgr, side)
        return _regions(_probability(canvas, side), s, (h, w))

    boxes = [b for found in _workers.run(CANVASES, look) for b in found]
    return np.array(boxes, np.float64).reshape(-1, 5)


def _holds(regions: np.ndarray) -> np.ndarray:
    """[i, j]: region j lies almost wholly (85 %) inside region i."""
    area = (regions[:, 2] - regions[:, 0]) * (regions[:, 3] - regions[:, 1])
    ow = np.minimum(regions[:, None, 2], regions[None, :, 2]) - np.maximum(regions[:, None, 0], regions[None, :, 0])
    oh = np.minimum(regions[:, None, 3], regions[None, :, 3]) - np.maximum(regions[:, None, 1], regions[None, :, 1])
    return ow.clip(0) * oh.clip(0) >= 0.85 * area[None, :]


def writing_size(regions: np.ndarray) -> float:
    """Typical thickness of the text regions (a column's width, a row's
    height), weighted by their area: about one character."""
    if len(regions) == 0:
        return 0.0
    # A region holding two or more much thinner ones (a panel of a few
    # rows of huge characters, seen whole by the coarse canvas as well) is
    # no line of writing; a line holding its characters is.
    bw = regions[:, 2] - regions[:, 0]
    bh = regions[:, 3] - regions[:, 1]
    thick = np.minimum(bw, bh)
    panel = (_holds(regions) & (thick[None, :] <= 0.6 * thick[:, None])).sum(axis=1) >= 2
    if panel.all():
        panel[:] = False
    return weighted_median(thick[~panel], (bw * bh)[~panel])


# Regions thinner than this share of the writing size are the smaller
# writing beside the text (an inscription, a caption) ...
MAIN_SHARE = 0.4
# ... down to this share and this many preview pixels: below, too small to
# read even enlarged.
MINOR_SHARE = 0.08
MINOR_PIXELS = 6


def minor_regions(regions: np.ndarray) -> np.ndarray:
    """The regions of the smaller writing that main_regions leaves out, those
    inside a main region excepted."""
    if len(regions) == 0:
        return regions
    size = writing_size(regions)
    thick = np.minimum(regions[:, 2] - regions[:, 0], regions[:, 3] - regions[:, 1])
    main = thick >= MAIN_SHARE * size
    small = ~main & (thick >= max(MINOR_SHARE * size, MINOR_PIXELS))
    inside = _holds(regions)[main].any(axis=0) if main.any() else np.zeros(len(regions), bool)
    return regions[small & ~inside]


def main_regions(regions: np.ndarray) -> np.ndarray:
    """The regions that hold the work's own writing: captions, page numbers
    and watermarks are set in much smaller characters.  A region lying
    almost wholly inside a slightly larger one (the two canvases see the
    same column) adds nothing."""
    if len(regions) == 0:
        return regions
    size = writing_size(regions)
    thick = np.minimum(regions[:, 2] - regions[:, 0], regions[:, 3] - regions[:, 1])
    regions = regions[thick >= MAIN_SHARE * size]
    area = (regions[:, 2] - regions[:, 0]) * (regions[:, 3] - regions[:, 1])
    holds = _holds(regions)
    kept: list[int] = []
    for i in np.argsort(-area, kind="stable"):
        # Only a near twin: a much larger region may span a dark panel
        # and the light page beside it, which need a polarity each.
        if not any(holds[j, i] and area[j] <= 3 * area[i] for j in kept):
            kept.append(int(i))
    return regions[np.sort(np.array(kept, np.int64))]


def preview(bgra: np.ndarray) -> Preview:
    h, w = bgra.shape[:2]
    s = min(1.0, PREVIEW_SIDE / max(h, w))
    return Preview(scaled(bgra, s), s)


def find_writing(view: Preview, stamps) -> Writing:
    """Text regions of the preview with its red stamps painted out: carved
    seal characters are text to the detector, and must neither count as
    writing nor change the writing size."""
    seen = view.bgr
    if stamps.boxes:
        seen = view.bgr.copy()
        paper = np.median(view.bgr[stamps.mask == 0], axis=0) if (stamps.mask == 0).any() else 255
        seen[stamps.mask > 0] = np.asarray(paper, np.uint8)
    found = find_text(seen)
    regions = main_regions(found)
    size = writing_size(regions) / view.scale
    regions = regions.copy()
    regions[:, :4] *= 1.0 / view.scale
    minor = minor_regions(found).copy()
    minor[:, :4] *= 1.0 / view.scale
    return Writing(regions, size, minor)
