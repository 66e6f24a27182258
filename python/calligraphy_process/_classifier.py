"""Per-glyph script classifier.

A small CNN trained by python/training/train.py and run through OpenCV's
dnn module from model/script_cnn.onnx, so the application never needs
PyTorch. The network is loaded once, on first use, or by load_model().
"""

from __future__ import annotations

import json
import threading
from dataclasses import dataclass
from pathlib import Path

import cv2
import numpy as np

from ._scripts import SCRIPTS

INPUT_SIZE = 64

MODEL_DIR = Path(__file__).resolve().parent / "model"
MODEL_FILE = "script_cnn.onnx"

# cv2.dnn's first layer allocates batch * channels * 64 * 64 floats: bound it.
_BATCH = 128

_lock = threading.Lock()


@dataclass
class _Model:
    net: object
    temperature: float
    binarise: bool
    path: Path


_model: _Model | None = None


def prepare(crop: np.ndarray, binarise: bool = False) -> np.ndarray:
    """One crop as the network sees it: float32 (INPUT_SIZE, INPUT_SIZE),
    ink 1, paper 0, centred on a square canvas so proportions survive.
    With `binarise`, ink is 1 and paper 0 exactly (Otsu), so paper texture
    and ink tone cannot tell the scripts apart."""
    img = np.asarray(crop)
    if img.ndim != 2 or img.size == 0:
        return np.zeros((INPUT_SIZE, INPUT_SIZE), np.float32)
    lo, hi = float(img.min()), float(img.max())
    if hi - lo < 16.0:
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


def load_model(path: str | Path | None = None) -> None:
    """Use the model in `path` (a folder holding script_cnn.onnx and
    model.json, or the .onnx file itself) for every later call; None
    restores the packaged model. Raises RuntimeError if the model does not
    fit this classifier."""
    global _model
    path = Path(path) if path is not None else MODEL_DIR
    onnx = path / MODEL_FILE if path.is_dir() else path
    meta = json.loads((onnx.parent / "model.json").read_text(encoding="utf-8"))
    if tuple(meta["classes"]) != SCRIPTS or int(meta["input_size"]) != INPUT_SIZE:
        raise RuntimeError(f"script model {onnx} does not match this classifier")
    net = cv2.dnn.readNetFromONNX(str(onnx))
    with _lock:
        _model = _Model(net, float(meta.get("temperature", 1.0)), bool(meta.get("binarise", False)), onnx)


def _loaded() -> _Model:
    if _model is None:
        load_model()
    return _model


def _softmax(logits: np.ndarray) -> np.ndarray:
    z = logits.astype(np.float64)
    z -= z.max(axis=1, keepdims=True)
    e = np.exp(z)
    return (e / e.sum(axis=1, keepdims=True)).astype(np.float32)


def classify_glyphs(crops: list[np.ndarray]) -> np.ndarray:
    """Script probabilities for each crop (2-D uint8, dark ink on white),
    float32 of shape (len(crops), 5) in the order of SCRIPTS. The logits
    are divided by the model's temperature, fitted after training so that
    a crop's top probability matches how often such crops are right."""
    if len(crops) == 0:
        return np.zeros((0, len(SCRIPTS)), np.float32)
    model = _loaded()
    batch = np.stack([prepare(c, model.binarise) for c in crops])[:, None]
    out = []
    with _lock:
        for i in range(0, len(batch), _BATCH):
            model.net.setInput(np.ascontiguousarray(batch[i:i + _BATCH]))
            out.append(np.array(model.net.forward(), np.float32).reshape(-1, len(SCRIPTS)))
    probs = _softmax(np.concatenate(out) / model.temperature)
    # a crop without contrast says nothing about the script
    blank = ~batch.reshape(len(batch), -1).any(axis=1)
    probs[blank] = 1.0 / len(SCRIPTS)
    return probs
