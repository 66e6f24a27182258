"""Per-glyph script classifier.

TEMPORARY STAND-IN: scores come from a few hand-made shape features
(aspect ratio, stroke-width spread, ink density), not from a trained
network. It only exists so the pipeline can integrate against the final
interface; the trained model replaces it.
"""

from __future__ import annotations

import numpy as np
import cv2

SCRIPTS = ("seal", "clerical", "regular", "running", "cursive")

INPUT_SIZE = 64


def prepare(crop: np.ndarray) -> np.ndarray:
    """One crop as the network sees it: float32 (INPUT_SIZE, INPUT_SIZE),
    ink 1, paper 0, centred on a square canvas so proportions survive."""
    img = np.asarray(crop)
    if img.ndim != 2 or img.size == 0:
        return np.zeros((INPUT_SIZE, INPUT_SIZE), np.float32)
    img = img.astype(np.float32)
    lo, hi = float(img.min()), float(img.max())
    if hi - lo < 16.0:
        return np.zeros((INPUT_SIZE, INPUT_SIZE), np.float32)
    ink = (hi - img) / (hi - lo)
    h, w = ink.shape
    side = max(h, w)
    canvas = np.zeros((side, side), np.float32)
    y0, x0 = (side - h) // 2, (side - w) // 2
    canvas[y0:y0 + h, x0:x0 + w] = ink
    interp = cv2.INTER_AREA if side > INPUT_SIZE else cv2.INTER_LINEAR
    return cv2.resize(canvas, (INPUT_SIZE, INPUT_SIZE), interpolation=interp)


def _features(crop: np.ndarray) -> np.ndarray:
    img = np.asarray(crop, dtype=np.uint8)
    if img.ndim != 2 or img.size == 0:
        return np.zeros(4, np.float32)
    ink = (img < 128).astype(np.uint8)
    ys, xs = np.nonzero(ink)
    if len(xs) == 0:
        return np.zeros(4, np.float32)
    h = ys.max() - ys.min() + 1
    w = xs.max() - xs.min() + 1
    aspect = float(np.log(w / h))
    density = float(ink.sum()) / float(h * w)
    dist = cv2.distanceTransform(ink, cv2.DIST_L2, 3)
    ridge = dist[dist >= cv2.dilate(dist, np.ones((3, 3), np.uint8))]
    ridge = ridge[ridge > 0]
    if len(ridge) < 2:
        spread = 0.0
    else:
        spread = float(np.std(ridge) / (np.mean(ridge) + 1e-6))
    return np.array([aspect, density, spread, 1.0], np.float32)


# rows: scripts; columns: aspect, density, width spread, bias
_WEIGHTS = np.array([
    [-3.0, -1.0, -2.0, 0.5],   # seal: tall, thin even strokes
    [3.0, 1.0, 0.5, 0.0],      # clerical: wide, heavy
    [0.0, 2.0, 1.0, 0.3],      # regular
    [0.0, 0.0, 0.5, 0.0],      # running
    [0.0, -2.0, 0.0, -0.3],    # cursive: sparse
], np.float32)


def classify_glyphs(crops: list[np.ndarray]) -> np.ndarray:
    """Script probabilities for each crop (dark ink on white), shape (n, 5)."""
    if len(crops) == 0:
        return np.zeros((0, len(SCRIPTS)), np.float32)
    feats = np.stack([_features(c) for c in crops])
    logits = feats @ _WEIGHTS.T
    logits -= logits.max(axis=1, keepdims=True)
    p = np.exp(logits)
    p /= p.sum(axis=1, keepdims=True)
    return p.astype(np.float32)
