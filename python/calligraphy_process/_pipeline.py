"""find_calligraphers: from a picture to an annotated picture and the ids of
the masters of its script."""

from __future__ import annotations

from dataclasses import dataclass, field, replace

import numpy as np

from . import _annotate, _ink, _segment
from ._masters import MASTER_IDS
from ._scripts import N_SCRIPTS, SCRIPTS

# The runner-up script is named too when its share of the vote reaches this
# fraction of the winner's: the work then genuinely looks like both.
CLOSE_RATIO = 0.6

# Most characters the classifier reads per picture (each costs a few
# milliseconds); beyond this a spread sample is enough for the vote and keeps
# dense rubbings fast.
MAX_GLYPHS = 96

# The second judge's share of each character's answer on a close vote.  The
# classifier has said it cannot tell the two scripts apart, so the judge's
# answer alone decides (on the real works: two seal works more than the even
# average, with each of three judges).
JUDGE_WEIGHT = 1.0

# Regular was learned mostly from typefaces: brush-written regular characters
# get too little of it, most of the rest going to running.  Over a run of
# characters that shortfall is systematic, so a work's regular share is
# raised by this factor before the vote is decided (on the real works: four
# regular works more with the committed classifier, and one of 240 pages of
# 4-12 real running characters lost).  One to three characters keep the
# classifier's calibrated answer.
REGULAR_LIFT = 1.5
LIFT_MIN_CHARACTERS = 4
_REGULAR = SCRIPTS.index("regular")


def _no_boxes() -> np.ndarray:
    return np.zeros((0, 4), np.int64)


@dataclass
class Recognition:
    """What the recognizer makes of a work; the defaults are a work in
    which no writing was found.  Boxes and outlines are in picture pixels."""
    script: int | None = None       # the winner, an index into SCRIPTS
    confidence: float = 0.0         # its share of the vote
    runner_up: int | None = None    # named too when the vote is close
    shares: np.ndarray = field(default_factory=lambda: np.zeros(N_SCRIPTS))
    characters: int = 0             # characters classified
    found: int = 0                  # characters found
    seals: int = 0                  # red stamps
    boxes: np.ndarray = field(default_factory=_no_boxes)        # the characters classified
    found_boxes: np.ndarray = field(default_factory=_no_boxes)  # every character found
    box_scripts: np.ndarray = field(default_factory=lambda: np.zeros(0, np.int64))
    probs: np.ndarray = field(default_factory=lambda: np.zeros((0, N_SCRIPTS), np.float32))
    seal_contours: list = field(default_factory=list)
    vertical: bool = True           # columns rather than rows
    char_size: float = 0.0
    inverted: bool = False          # light writing on dark ground
    regions: np.ndarray = field(default_factory=_no_boxes)      # the detector's text regions


def _as_bgra(image) -> np.ndarray:
    """The picture as a uint8 (h, w, 4) array, without copying when it
    already is one.  Grey and BGR pictures are accepted for convenience."""
    if not isinstance(image, np.ndarray):
        try:
            image = np.asarray(image)
        except Exception as exc:
            raise ValueError(f"image must be a numpy array, not {type(image).__name__}") from exc
    if image.dtype != np.uint8:
        raise ValueError(f"image must have dtype uint8, got {image.dtype}")
    if image.ndim == 2:
        image = image[:, :, None]
    if image.ndim != 3:
        raise ValueError(f"image must have shape (height, width, 4), got {image.shape}")
    c = image.shape[2]
    if c == 4:
        return image
    if c not in (1, 3):
        raise ValueError(f"image must have 4 channels (B, G, R, A), got {c}")
    h, w = image.shape[:2]
    out = np.empty((h, w, 4), np.uint8)
    out[:, :, :3] = image if c == 3 else image[:, :, :1]
    out[:, :, 3] = 255
    return out


def _crops(grey: np.ndarray, ink: np.ndarray, boxes: np.ndarray) -> list[np.ndarray]:
    """Ink-dark-on-white crops with a small margin; paper texture and removed
    lines become plain white so only the strokes reach the classifier."""
    h, w = grey.shape
    crops = []
    for x0, y0, x1, y1 in boxes:
        m = int(round(0.06 * max(x1 - x0, y1 - y0))) + 2
        a0, b0 = max(0, x0 - m), max(0, y0 - m)
        a1, b1 = min(w, x1 + m), min(h, y1 + m)
        g = grey[b0:b1, a0:a1]
        k = ink[b0:b1, a0:a1] > 0
        crop = np.full(g.shape, 255, np.uint8)
        crop[k] = g[k]
        crops.append(crop)
    return crops


def _sample(boxes: np.ndarray, size: float, limit: int) -> np.ndarray:
    """Indices of at most `limit` boxes, in reading order, spread over the
    work; whole characters before fragments."""
    n = len(boxes)
    if n <= limit:
        return np.arange(n)
    side = np.maximum(boxes[:, 2] - boxes[:, 0], boxes[:, 3] - boxes[:, 1])
    whole = np.flatnonzero(side >= 0.6 * size)
    rest = np.flatnonzero(side < 0.6 * size)
    pick = whole[np.unique(np.linspace(0, len(whole) - 1, min(limit, len(whole))).round().astype(np.int64))] \
        if len(whole) else whole
    if len(pick) < limit and len(rest):
        more = min(limit - len(pick), len(rest))
        pick = np.concatenate([pick, rest[np.unique(np.linspace(0, len(rest) - 1, more).round().astype(np.int64))]])
    return np.sort(pick)


def vote(probs: np.ndarray, boxes: np.ndarray, size: float) -> Recognition:
    """Script shares over the whole work.

    Each glyph votes with its probabilities, weighted by its size (fragments
    and small marks count less) and by how sure it is (a flat answer carries
    little information); a run of characters has its regular share raised
    (REGULAR_LIFT)."""
    if len(probs) == 0:
        return Recognition()
    side = np.maximum(boxes[:, 2] - boxes[:, 0], boxes[:, 3] - boxes[:, 1]).astype(np.float64)
    w_size = np.clip(side / max(size, 1.0), 0.3, 1.5)
    p = probs.astype(np.float64)
    top2 = np.sort(p, axis=1)[:, -2:]
    w_conf = 0.2 + (top2[:, 1] - top2[:, 0])
    w = w_size * w_conf
    shares = (p * w[:, None]).sum(axis=0) / max(w.sum(), 1e-12)
    if len(p) >= LIFT_MIN_CHARACTERS:
        shares[_REGULAR] *= REGULAR_LIFT
    shares = shares / max(shares.sum(), 1e-12)
    order = np.argsort(-shares, kind="stable")
    win, second = int(order[0]), int(order[1])
    runner = second if shares[second] >= CLOSE_RATIO * shares[win] else None
    return Recognition(script=win, confidence=float(shares[win]), runner_up=runner, shares=shares)


def master_ids(result: Recognition) -> list[int]:
    ids: list[int] = []
    for s in (result.script, result.runner_up):
        if s is not None:
            ids.extend(MASTER_IDS[int(s)])
    return ids


def recognise(image) -> Recognition:
    """Everything find_calligraphers computes except the picture, for tools
    and tests."""
    return _recognise(_as_bgra(image))


def _recognise(bgra: np.ndarray) -> Recognition:
    from ._classifier import classify_glyphs
    from ._second import second_opinion

    h, w = bgra.shape[:2]
    if h == 0 or w == 0:
        return Recognition()
    writing = _ink.find_writing(bgra)
    ana = _ink.analyse(bgra, writing)
    layout = _segment.find_characters(ana.ink, ana.stroke_width)
    pick = _sample(layout.boxes, layout.char_size, MAX_GLYPHS)
    boxes = layout.boxes[pick]
    crops = _crops(ana.grey, layout.ink if layout.ink is not None else ana.ink, boxes)
    probs = np.asarray(classify_glyphs(crops), np.float32).reshape(len(crops), N_SCRIPTS) \
        if crops else np.zeros((0, N_SCRIPTS), np.float32)
    result = vote(probs, boxes, layout.char_size)
    if result.runner_up is not None:
        # A close vote: a judge that errs differently decides it.
        probs = ((1.0 - JUDGE_WEIGHT) * probs + JUDGE_WEIGHT * second_opinion(crops)).astype(np.float32)
        result = vote(probs, boxes, layout.char_size)
    inv = 1.0 / ana.scale
    found_full = np.round(layout.boxes.astype(np.float64) * inv).astype(np.int64).reshape(-1, 4)
    found_full[:, [0, 2]] = np.clip(found_full[:, [0, 2]], 0, w)
    found_full[:, [1, 3]] = np.clip(found_full[:, [1, 3]], 0, h)
    seals_full = [np.round((c.astype(np.float64) + 0.5) * inv - 0.5).astype(np.int32)
                  for c in ana.seal_contours]
    return replace(result,
                   characters=len(boxes), found=len(layout.boxes), seals=len(ana.seal_boxes),
                   boxes=found_full[pick], found_boxes=found_full,
                   box_scripts=probs.argmax(axis=1) if len(probs) else np.zeros(0, np.int64),
                   probs=probs, seal_contours=seals_full, vertical=layout.vertical,
                   char_size=layout.char_size / ana.scale, inverted=ana.inverted, regions=ana.regions)


def find_calligraphers(image):
    """Recognise the script of a calligraphy work.

    Parameters
    ----------
    image : numpy.ndarray
        uint8 array of shape (height, width, 4), bytes B, G, R, A.  It is only
        read, and neither it nor any view of it is kept.

    Returns
    -------
    tuple
        (annotated picture: uint8 (h, w, 4) B, G, R, 255, C-contiguous;
        list of int ids of the masters of the detected script, followed by
        those of the runner-up script when the vote is close; empty when no
        writing was found).

    Raises
    ------
    ValueError
        When `image` is not a uint8 picture array.
    RuntimeError
        When recognition fails unexpectedly.  Neither error refers to the
        input: a kept traceback must not keep the caller's pixel memory.
    """
    failure = None
    try:
        bgra = _as_bgra(image)
        result = _recognise(bgra)
        picture = _annotate.draw_result(bgra, result)
        return picture, master_ids(result)
    except Exception as exc:
        failure = (ValueError if isinstance(exc, ValueError) else RuntimeError,
                   str(exc) if isinstance(exc, ValueError) else f"recognition failed: {type(exc).__name__}: {exc}")
    # Raised outside the handler and after dropping the locals, so that
    # neither the exception's context nor its traceback reaches the input.
    image = bgra = None
    raise failure[0](failure[1])
