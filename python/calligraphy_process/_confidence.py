"""The script confidence shown: how often a work read this way is right.

The winner's vote share is not that: the classifier's crops are calibrated
one by one, but a work's share averages many and comes out low on works
read right and not much lower on works read wrong.  A logistic mapping of
the share's logit and the number of characters read (fitted by
python/training/calibrate.py, stored as "confidence" in model/model.json)
turns it into a frequency.

Cursive was learned from typefaces only: no real cursive work was ever
measured, so its confidence is capped at CURSIVE_CAP whatever the share.
"""

from __future__ import annotations

import json
import math

from . import _models
from ._scripts import SCRIPTS

CURSIVE_CAP = 0.5
_CURSIVE = SCRIPTS.index("cursive")

def _read_mapping(path) -> dict:
    # the classifier's description beside it: the mapping was fitted to it
    meta = path / "model.json" if path.is_dir() else path.parent / "model.json"
    try:
        return json.loads(meta.read_text(encoding="utf-8")).get("confidence") or {}
    except (OSError, ValueError):
        return {}


def _mapping() -> dict:
    return _models.get("script_cnn", _read_mapping, variant="confidence")


def features(share: float, characters: int) -> tuple[float, float]:
    s = min(max(float(share), 1e-4), 1.0 - 1e-4)
    return math.log(s / (1.0 - s)), math.log1p(max(int(characters), 0))


def calibrated(share: float, script: int, characters: int, fit: dict | None = None) -> float:
    """The confidence of reading `script` with this vote share over
    `characters` crops; the share itself when no mapping was fitted."""
    fit = _mapping() if fit is None else fit
    if fit:
        a, b = features(share, characters)
        z = fit["share"] * a + fit["characters"] * b + fit["bias"]
        p = 1.0 / (1.0 + math.exp(-z))
    else:
        p = float(share)
    if script == _CURSIVE:
        p = min(p, CURSIVE_CAP)
    return float(p)
