"""Whose regular hand a work is like: 欧阳询, 颜真卿, 柳公权 or 赵孟頫.

A small head (model/style_head.npz, made by python/training/train_style.py
from the real regular characters of shared/real-regular; source:
Doreen1113/Digital-Calligraphy-FFT-Analysis) on the text network's pooled
features (model/text_features.onnx, as the second judge reads them) gives
each crop four shares:
欧阳询, 颜真卿, 赵孟頫 and "other" (智永 and 虞世南 were taught as other, so
a hand like none of the three need not pick one).  A work's shares are the
mean over its characters.

柳公权: no characters of his were at hand, so the model never ranks him.  He
is placed directly after the first of 颜真卿 and 欧阳询 in the model's order
(his hand grew from both: "颜筋柳骨"), so he is never first and his share
is 0.

The style is named (e.g. 近颜体) only when sure: enough characters and a
top share at least the threshold in model/style.json, fitted on pages of
works never trained on.
"""

from __future__ import annotations

import numpy as np

from . import _models
from ._crops import prepare
from ._masters import MASTER_IDS, MASTER_NAMES
from ._records import StyleVote
from ._script import features, head_probs
from ._scripts import SCRIPTS

REGULAR = SCRIPTS.index("regular")
OU, YAN, LIU, ZHAO = (MASTER_NAMES.index(n) for n in ("欧阳询", "颜真卿", "柳公权", "赵孟頫"))
if {OU, YAN, LIU, ZHAO} != set(MASTER_IDS[REGULAR]):
    raise ImportError("the style model's masters are no longer the regular masters of _masters")
# the network's classes, in its order: master ids, None for "other"
CLASS_IDS = (OU, YAN, ZHAO, None)
_CLASSES = tuple("other" if i is None else MASTER_NAMES[i] for i in CLASS_IDS)
STYLE_NAMES = {OU: "近欧体", YAN: "近颜体", LIU: "近柳体", ZHAO: "近赵体"}
STYLE_NAMES_EN = {OU: "Ouyang Xun", YAN: "Yan Zhenqing", LIU: "Liu Gongquan", ZHAO: "Zhao Mengfu"}
# fewer characters say too little about a hand to name it
MIN_SURE_CHARACTERS = 6
# The text network costs about 4 ms a crop: a spread sample of this many
# crops decides the hand (pages of 24 held-out characters: all right).
MAX_CROPS = 24


def _open_head(path) -> dict:
    with np.load(path) as f:
        return {k: f[k].astype(np.float32) for k in ("mean", "scale", "w1", "b1", "w2", "b2")}


def _read_meta(path) -> dict:
    meta = _models.json_file(path)
    if tuple(meta["classes"]) != _CLASSES:
        raise ValueError(f"its classes {meta['classes']} are not {list(_CLASSES)}")
    return {"temperature": float(meta["temperature"]), "threshold": float(meta["sure"]["threshold"])}


def _load():
    return _models.get("style_head", _open_head), _models.get("style_meta", _read_meta)


def crop_probs(crops: list[np.ndarray], prepared: np.ndarray | None = None,
               feats: np.ndarray | None = None) -> np.ndarray:
    """float32 (n, 4): 欧阳询, 颜真卿, 赵孟頫, other for each crop (2-D uint8,
    dark ink on white) that holds ink; `prepared`, when given, holds the
    crops' canvases already made by prepare, `feats` their text features."""
    if len(crops) == 0:
        return np.zeros((0, len(CLASS_IDS)), np.float32)
    head, meta = _load()
    prepared = np.stack([prepare(c) for c in crops]) if prepared is None else prepared
    inked = prepared.reshape(len(prepared), -1).any(axis=1)
    if not inked.any():
        return np.zeros((0, len(CLASS_IDS)), np.float32)
    f = features(prepared[inked]) if feats is None else feats[inked]
    return head_probs(f, head, meta["temperature"])


def aggregate(probs: np.ndarray) -> np.ndarray:
    """A work's shares from its characters': the mean."""
    if len(probs) == 0:
        return np.full(len(CLASS_IDS), 1.0 / len(CLASS_IDS))
    return np.asarray(probs, np.float64).mean(axis=0)


def order_of(shares: np.ndarray) -> tuple:
    """The four master ids, likest first; 柳公权 after the first of 颜/欧."""
    ranked = [CLASS_IDS[i] for i in np.argsort(-np.asarray(shares[:3]), kind="stable")]
    first = min(ranked.index(YAN), ranked.index(OU))
    return tuple(ranked[:first + 1] + [LIU] + ranked[first + 1:])


def vote_of(probs: np.ndarray, threshold: float | None = None) -> StyleVote:
    shares = aggregate(probs)
    if threshold is None:
        threshold = _load()[1]["threshold"]
    order = order_of(shares)
    top = order[0]
    p = {OU: float(shares[0]), YAN: float(shares[1]), LIU: 0.0, ZHAO: float(shares[2])}
    sure = bool(len(probs) >= MIN_SURE_CHARACTERS and p[top] >= threshold and p[top] > shares[3])
    return StyleVote(order=order, probs=p, other=float(shares[3]), sure=sure,
                     name_en=STYLE_NAMES_EN[top] if sure else None,
                     name=STYLE_NAMES[top] if sure else None)


def style_order(crops: list[np.ndarray], prepared: np.ndarray | None = None,
                feats: np.ndarray | None = None) -> StyleVote:
    """Whose regular hand the crops (2-D uint8, dark ink on white, as the
    pipeline cuts them; `prepared` their canvases and `feats` their text
    features, when made already) are like, over all of them."""
    if len(crops) > MAX_CROPS:
        pick = np.unique(np.linspace(0, len(crops) - 1, MAX_CROPS).round().astype(int))
        crops = [crops[i] for i in pick]
        prepared = prepared[pick] if prepared is not None else None
        feats = feats[pick] if feats is not None else None
    return vote_of(crop_probs(crops, prepared, feats))
