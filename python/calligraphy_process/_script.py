"""Which script: a sample of the characters through the classifier, a vote
over the work, and on a close vote a second judge.

The classifier is a small CNN trained by python/training/train.py
(model/script_cnn.onnx, run through OpenCV's dnn module so the application
never needs PyTorch).  The second judge looks at the same canvases through
other eyes: the first part of a network trained to read text
(model/text_features.onnx, made by python/training/text_features.py; far
more writing went into it than into the classifier), pooled over the
crop, and a small head trained on the classifier's own training crops
(model/second_head.npz, made by python/training/train_second.py).  It
errs on other works than the classifier and costs about ten times its
time a crop, so only close votes pay for it, and its answer alone decides
them (on the real works: two seal works more than an even blend).
"""

from __future__ import annotations

import threading
from dataclasses import dataclass, replace
from pathlib import Path

import cv2
import numpy as np

from . import _confidence, _models, _workers
from ._crops import INPUT_SIZE, TEXT_SIDE, prepare
from ._records import ScriptVote
from ._scripts import N_SCRIPTS, SCRIPTS

# The runner-up script is named too when its share of the vote reaches this
# fraction of the winner's: the work then genuinely looks like both.
CLOSE_RATIO = 0.6

# Most characters the classifier reads per picture (each costs a few
# milliseconds); beyond this a spread sample is enough for the vote and keeps
# dense rubbings fast.
MAX_GLYPHS = 96
# A character smaller than this share of the typical size is a fragment.
WHOLE = 0.6

# Regular was learned mostly from typefaces: brush-written regular characters
# get too little of it, most of the rest going to running.  Over a run of
# characters that shortfall is systematic, so a work's regular share is
# raised by this factor before the vote is decided.  Chosen on real pages
# that are no dev works (python -m training.calibrate): 120 pages of the
# masters' real regular characters, which this classifier never learnt
# from, against the 240 small pages of real running characters; 2.0 reads
# the most of both (regular 98 %, running 239 of 240; 1.5: 95 % and 239,
# 2.25: 99 % and 237).  One to three characters keep the classifier's
# calibrated answer.
REGULAR_LIFT = 2.0
LIFT_MIN_CHARACTERS = 4
_REGULAR = SCRIPTS.index("regular")

# cv2.dnn's first layer allocates batch * channels * 64 * 64 floats: bound it.
_BATCH = 128
# the text network's input height; a crop is given to it square
SIDE = TEXT_SIDE
_SECOND_BATCH = 64

_lock = threading.Lock()


@dataclass
class _Classifier:
    net: object
    temperature: float
    binarise: bool


def _read_description(path: Path) -> dict:
    meta = _models.json_file(path)
    if tuple(meta["classes"]) != SCRIPTS or int(meta["input_size"]) != INPUT_SIZE:
        raise ValueError("it describes another classifier than this one")
    return {"temperature": float(meta["temperature"]), "binarise": bool(meta["binarise"])}


def _classifier() -> _Classifier:
    meta = _models.get("script_cnn_meta", _read_description)
    return _Classifier(_models.get("script_cnn", _models.onnx_network), meta["temperature"], meta["binarise"])


def _open_head(path: Path) -> dict:
    with np.load(path) as f:
        head = {k: f[k].astype(np.float32) for k in ("mean", "scale", "w1", "b1", "w2", "b2")}
        head["temperature"] = float(f["temperature"])
    return head


def _softmax(logits: np.ndarray) -> np.ndarray:
    z = logits.astype(np.float64)
    z -= z.max(axis=1, keepdims=True)
    e = np.exp(z)
    return (e / e.sum(axis=1, keepdims=True)).astype(np.float32)


def _flat_where_blank(probs: np.ndarray, canvases: np.ndarray) -> np.ndarray:
    # a crop without contrast says nothing about the script
    blank = ~canvases.reshape(len(canvases), -1).any(axis=1)
    probs[blank] = 1.0 / N_SCRIPTS
    return probs


def classify_glyphs(crops: list[np.ndarray], prepared: np.ndarray | None = None) -> np.ndarray:
    """Script probabilities for each crop (2-D uint8, dark ink on white),
    float32 of shape (len(crops), 5) in the order of SCRIPTS; `prepared`,
    when given, holds the crops' canvases already made by prepare.  The
    logits are divided by the model's temperature, fitted after training so
    that a crop's top probability matches how often such crops are right."""
    if len(crops) == 0:
        return np.zeros((0, N_SCRIPTS), np.float32)
    model = _classifier()
    batch = (np.stack([prepare(c, model.binarise) for c in crops]) if prepared is None else prepared)[:, None]
    out = []
    with _lock:
        for i in range(0, len(batch), _BATCH):
            model.net.setInput(np.ascontiguousarray(batch[i:i + _BATCH]))
            out.append(np.array(model.net.forward(), np.float32).reshape(-1, N_SCRIPTS))
    probs = _softmax(np.concatenate(out) / model.temperature)
    return _flat_where_blank(probs, batch)


def _text_input(prepared: np.ndarray) -> np.ndarray:
    """Ink-1-on-0 canvases as the text network expects them: dark on light,
    RGB scaled to [-1, 1]."""
    x = np.stack([cv2.resize(1.0 - p, (SIDE, SIDE), interpolation=cv2.INTER_AREA) for p in prepared])
    return np.repeat((2.0 * x - 1.0)[:, None], 3, axis=1).astype(np.float32)


def _feature_net(k: int):
    # one network per worker: a pass holds its network's buffers
    return _models.get("text_features", _models.onnx_network, variant=k or None)


def _features_of(k: int, prepared: np.ndarray) -> np.ndarray:
    net = _feature_net(k)
    out = []
    for i in range(0, len(prepared), _SECOND_BATCH):
        net.setInput(_text_input(prepared[i:i + _SECOND_BATCH]))
        f = np.array(net.forward(), np.float32)
        f = f.reshape(f.shape[0], f.shape[1], -1)
        out.append(np.concatenate([f.mean(2), f.max(2), f.std(2)], axis=1))
    return np.concatenate(out)


def features(prepared: np.ndarray) -> np.ndarray:
    """Mean, maximum and spread of each channel of the text network over
    the crop: float32 (n, 3 * channels), for canvases from `prepare`; the
    crops in halves on the two workers."""
    if len(prepared) == 0:
        return np.zeros((0, 0), np.float32)
    halves = [h for h in np.array_split(np.arange(len(prepared)), _workers.WORKERS) if len(h)]
    with _lock:
        parts = _workers.run(halves, lambda k, h: _features_of(k, prepared[h]))
    return np.concatenate(parts)


def head_logits(feats: np.ndarray, head: dict) -> np.ndarray:
    """The small heads on text features (the second judge's, the style
    model's): standardised, one layer of ReLUs, then the classes."""
    hidden = np.maximum(((feats - head["mean"]) / head["scale"]) @ head["w1"] + head["b1"], 0.0)
    return hidden @ head["w2"] + head["b2"]


def head_probs(feats: np.ndarray, head: dict | None = None, temperature: float | None = None) -> np.ndarray:
    """A head's probabilities at `temperature` (the head's own when None);
    the second judge's head when `head` is None."""
    head = _models.get("second_head", _open_head) if head is None else head
    t = head["temperature"] if temperature is None else temperature
    return _softmax(head_logits(feats, head) / t)


def second_opinion(crops: list[np.ndarray], prepared: np.ndarray | None = None,
                   feats: np.ndarray | None = None) -> np.ndarray:
    """The second judge's script probabilities for each crop, as
    classify_glyphs gives them; `feats`, when given, their text features."""
    if len(crops) == 0:
        return np.zeros((0, N_SCRIPTS), np.float32)
    prepared = np.stack([prepare(c) for c in crops]) if prepared is None else prepared
    feats = features(prepared) if feats is None else feats
    return _flat_where_blank(head_probs(feats), prepared)


def sample(boxes: np.ndarray, size: float, limit: int) -> np.ndarray:
    """Indices of at most `limit` boxes, in reading order, spread over the
    work; whole characters before fragments."""
    n = len(boxes)
    if n <= limit:
        return np.arange(n)
    side = np.maximum(boxes[:, 2] - boxes[:, 0], boxes[:, 3] - boxes[:, 1])
    whole = np.flatnonzero(side >= WHOLE * size)
    rest = np.flatnonzero(side < WHOLE * size)
    pick = whole[np.unique(np.linspace(0, len(whole) - 1, min(limit, len(whole))).round().astype(np.int64))] \
        if len(whole) else whole
    if len(pick) < limit and len(rest):
        more = min(limit - len(pick), len(rest))
        pick = np.concatenate([pick, rest[np.unique(np.linspace(0, len(rest) - 1, more).round().astype(np.int64))]])
    return np.sort(pick)


def vote(probs: np.ndarray, boxes: np.ndarray, size: float, lift: float = REGULAR_LIFT) -> ScriptVote:
    """Script shares over the whole work.

    Each glyph votes with its probabilities, weighted by its size (fragments
    and small marks count less) and by how sure it is (a flat answer carries
    little information); a run of characters has its regular share raised
    (`lift`).  The confidence is how often a work read so is right
    (_confidence), not the share itself."""
    if len(probs) == 0:
        return ScriptVote()
    side = np.maximum(boxes[:, 2] - boxes[:, 0], boxes[:, 3] - boxes[:, 1]).astype(np.float64)
    w_size = np.clip(side / max(size, 1.0), 0.3, 1.5)
    p = probs.astype(np.float64)
    top2 = np.sort(p, axis=1)[:, -2:]
    w_conf = 0.2 + (top2[:, 1] - top2[:, 0])
    w = w_size * w_conf
    shares = (p * w[:, None]).sum(axis=0) / max(w.sum(), 1e-12)
    if len(p) >= LIFT_MIN_CHARACTERS:
        shares[_REGULAR] *= lift
    shares = shares / max(shares.sum(), 1e-12)
    order = np.argsort(-shares, kind="stable")
    win, second = int(order[0]), int(order[1])
    runner = second if shares[second] >= CLOSE_RATIO * shares[win] else None
    return ScriptVote(script=win, confidence=_confidence.calibrated(shares[win], win, len(p)),
                      runner_up=runner, shares=shares)


def decide(first: np.ndarray, boxes: np.ndarray, size: float, second, lift: float = REGULAR_LIFT):
    """The vote on the classifier's answers `first`; on a close vote the
    second judge's answers (`second`: them, or a function making them, so
    that clear votes never pay for it) decide instead.  Returns the vote
    and the answers it was taken on."""
    result = vote(first, boxes, size, lift)
    if result.runner_up is None:
        return result, first
    # A close vote: a judge that errs differently decides it.
    second = np.asarray(second() if callable(second) else second, np.float32)
    if len(second) == 0:
        return result, first
    return vote(second, boxes, size, lift), second


def first_answers(glyphs, pick: np.ndarray) -> np.ndarray:
    """The classifier's answers for the glyphs `pick`, as find_script has them."""
    crops = glyphs.crops(pick)
    binarise = _classifier().binarise
    return np.asarray(classify_glyphs(crops, glyphs.canvases(pick, binarise)), np.float32).reshape(-1, N_SCRIPTS)


def second_answers(glyphs, pick: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """The second judge's answers for the glyphs `pick`, and their text features."""
    canvases = glyphs.canvases(pick)
    feats = features(canvases)
    return np.asarray(second_opinion(glyphs.crops(pick), canvases, feats), np.float32), feats


def find_script(glyphs) -> ScriptVote:
    """The script of the work whose characters are `glyphs` (a
    _crops.Glyphs)."""
    if len(glyphs.boxes) == 0:
        return ScriptVote()
    pick = sample(glyphs.boxes, glyphs.size, MAX_GLYPHS)
    feats = []

    def second():
        probs, f = second_answers(glyphs, pick)
        feats.append(f)
        return probs

    result, probs = decide(first_answers(glyphs, pick), glyphs.boxes[pick], glyphs.size, second)
    return replace(result, sampled=pick, probs=probs, text_features=feats[0] if feats else None)
