"""Where the writing is: a learned text detector run through cv2.dnn.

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
from pathlib import Path

import cv2
import numpy as np

MODEL_PATH = Path(__file__).resolve().parent / "model" / "text_detector.onnx"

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

_lock = threading.Lock()


def _read_net():
    if not MODEL_PATH.is_file():
        raise ImportError(f"text detector model missing: {MODEL_PATH}")
    try:
        return cv2.dnn.readNetFromONNX(str(MODEL_PATH))
    except cv2.error as exc:
        raise ImportError(f"text detector model unreadable: {MODEL_PATH}: {exc}") from None


# Read when the package is imported: a broken install is reported then, not
# replaced by a weaker guess at where the writing is.
_nets = {side: _read_net() for side in CANVASES}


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
    with _lock:
        net = _nets[side]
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
    boxes = []
    if h == 0 or w == 0:
        return np.zeros((0, 5), np.float64)
    for side in CANVASES:
        canvas, s = _canvas(bgr, side)
        prob = _probability(canvas, side)
        boxes.extend(_regions(prob, s, (h, w)))
    return np.array(boxes, np.float64).reshape(-1, 5)
