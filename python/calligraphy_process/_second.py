"""A second judge of the script, asked when the classifier's vote is close.

It looks at the same crops through other eyes: the first part of a network
trained to read text (model/text_features.onnx, made by
python/training/text_features.py; far more writing went into it than into
the classifier), pooled over the crop, and a small head trained on the
classifier's own training crops (model/second_head.npz, made by
python/training/train_second.py).  It errs on other works than the
classifier, and deciding the close votes it reads more real works right
than the classifier alone; it costs about ten times the classifier's time
a crop, so only close votes pay for it.
"""

from __future__ import annotations

import threading

import cv2
import numpy as np

from ._classifier import MODEL_DIR, _softmax, prepare
from ._scripts import SCRIPTS

FEATURES_PATH = MODEL_DIR / "text_features.onnx"
HEAD_PATH = MODEL_DIR / "second_head.npz"

# the text network's input height; a crop is given to it square
SIDE = 48
_BATCH = 64

_lock = threading.Lock()


_net = None
_head = None


def _network():
    """The text features network, read on first use, as the classifier is:
    clear votes never pay for it."""
    global _net
    if _net is None:
        if not FEATURES_PATH.is_file():
            raise RuntimeError(f"text features model missing: {FEATURES_PATH}")
        try:
            _net = cv2.dnn.readNetFromONNX(str(FEATURES_PATH))
        except cv2.error as exc:
            raise RuntimeError(f"text features model unreadable: {FEATURES_PATH}: {exc}") from None
    return _net


def _trained_head() -> dict:
    global _head
    if _head is None:
        try:
            with np.load(HEAD_PATH) as f:
                head = {k: f[k].astype(np.float32) for k in ("mean", "scale", "w1", "b1", "w2", "b2")}
                head["temperature"] = float(f["temperature"])
        except Exception as exc:
            raise RuntimeError(f"second judge head missing or unreadable: {HEAD_PATH}: {exc}") from None
        _head = head
    return _head


def _input(prepared: np.ndarray) -> np.ndarray:
    """Ink-1-on-0 canvases as the text network expects them: dark on light,
    RGB scaled to [-1, 1]."""
    x = np.stack([cv2.resize(1.0 - p, (SIDE, SIDE), interpolation=cv2.INTER_AREA) for p in prepared])
    return np.repeat((2.0 * x - 1.0)[:, None], 3, axis=1).astype(np.float32)


def features(prepared: np.ndarray) -> np.ndarray:
    """Mean, maximum and spread of each channel over the crop:
    float32 (n, 3 * channels), for canvases from `prepare`."""
    out = []
    with _lock:
        net = _network()
        for i in range(0, len(prepared), _BATCH):
            net.setInput(_input(prepared[i:i + _BATCH]))
            f = np.array(net.forward(), np.float32)
            f = f.reshape(f.shape[0], f.shape[1], -1)
            out.append(np.concatenate([f.mean(2), f.max(2), f.std(2)], axis=1))
    return np.concatenate(out) if out else np.zeros((0, 0), np.float32)


def head_probs(feats: np.ndarray, head: dict | None = None) -> np.ndarray:
    head = _trained_head() if head is None else head
    hidden = np.maximum(((feats - head["mean"]) / head["scale"]) @ head["w1"] + head["b1"], 0.0)
    return _softmax((hidden @ head["w2"] + head["b2"]) / head["temperature"])


def second_opinion(crops: list[np.ndarray]) -> np.ndarray:
    """Script probabilities for each crop (2-D uint8, dark ink on white),
    float32 (len(crops), 5) in the order of SCRIPTS, as classify_glyphs
    gives them."""
    if len(crops) == 0:
        return np.zeros((0, len(SCRIPTS)), np.float32)
    prepared = np.stack([prepare(c) for c in crops])
    probs = head_probs(features(prepared))
    blank = ~prepared.reshape(len(prepared), -1).any(axis=1)
    probs[blank] = 1.0 / len(SCRIPTS)
    return probs
