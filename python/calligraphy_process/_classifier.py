"""Per-glyph script classifier.

A small CNN trained by python/training/train.py and run through OpenCV's
dnn module from model/script_cnn.onnx, so the application never needs
PyTorch. The network is loaded once, on first use.
"""

from __future__ import annotations

import json
import threading
from pathlib import Path

import cv2
import numpy as np

from ._scripts import SCRIPTS

INPUT_SIZE = 64

MODEL_DIR = Path(__file__).resolve().parent / "model"
MODEL_PATH = MODEL_DIR / "script_cnn.onnx"

# cv2.dnn's first layer allocates batch * 16 * 64 * 64 floats: bound it.
_BATCH = 128

_lock = threading.Lock()
_net = None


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


def _load():
    global _net
    with _lock:
        if _net is None:
            meta = json.loads((MODEL_DIR / "model.json").read_text(encoding="utf-8"))
            if tuple(meta["classes"]) != SCRIPTS or int(meta["input_size"]) != INPUT_SIZE:
                raise RuntimeError("script model does not match this classifier")
            _net = cv2.dnn.readNetFromONNX(str(MODEL_PATH))
        return _net


def _softmax(logits: np.ndarray) -> np.ndarray:
    z = logits.astype(np.float64)
    z -= z.max(axis=1, keepdims=True)
    e = np.exp(z)
    return (e / e.sum(axis=1, keepdims=True)).astype(np.float32)


def classify_glyphs(crops: list[np.ndarray]) -> np.ndarray:
    """Script probabilities for each crop (2-D uint8, dark ink on white),
    float32 of shape (len(crops), 5) in the order of SCRIPTS."""
    if len(crops) == 0:
        return np.zeros((0, len(SCRIPTS)), np.float32)
    batch = np.stack([prepare(c) for c in crops])[:, None]
    net = _load()
    out = []
    with _lock:
        for i in range(0, len(batch), _BATCH):
            net.setInput(np.ascontiguousarray(batch[i:i + _BATCH]))
            out.append(np.array(net.forward(), np.float32).reshape(-1, len(SCRIPTS)))
    probs = _softmax(np.concatenate(out))
    # a crop without contrast says nothing about the script
    blank = ~batch.reshape(len(batch), -1).any(axis=1)
    probs[blank] = 1.0 / len(SCRIPTS)
    return probs
