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

import math

from . import _models
from ._scripts import SCRIPTS

CURSIVE_CAP = 0.5
_CURSIVE = SCRIPTS.index("cursive")
_FIELDS = ("share", "characters", "bias")


def _read_mapping(path) -> dict:
    # stored beside the classifier's description: it was fitted to that
    # classifier, and is replaced with it
    fit = _models.json_file(path).get("confidence")
    missing = [k for k in _FIELDS if not isinstance(fit, dict) or k not in fit]
    if missing:
        raise ValueError(f"no fitted confidence mapping (missing {', '.join(missing)})")
    return {k: float(fit[k]) for k in _FIELDS}


def mapping() -> dict:
    """The fitted mapping of the classifier in use."""
    return _models.get("script_cnn_meta", _read_mapping, variant="confidence")


def features(share: float, characters: int) -> tuple[float, float]:
    s = min(max(float(share), 1e-4), 1.0 - 1e-4)
    return math.log(s / (1.0 - s)), math.log1p(max(int(characters), 0))


def calibrated(share: float, script: int, characters: int, fit: dict | None = None) -> float:
    """The confidence of reading `script` with this vote share over
    `characters` crops, by the mapping `fit` (the fitted one when None)."""
    fit = mapping() if fit is None else fit
    a, b = features(share, characters)
    z = fit["share"] * a + fit["characters"] * b + fit["bias"]
    p = 1.0 / (1.0 + math.exp(-z))
    if script == _CURSIVE:
        p = min(p, CURSIVE_CAP)
    return float(p)
