"""Candidate characters of a line and the path through them.

The grouping boxes characters by their size, and cuts some of an uneven
hand in two or three, or joins two that touch.  So each line offers, beside
its pieces, the pieces joined in twos and threes (where the join is still
about one character long) and the even parts of a piece as long as two or
more characters; each candidate is read, and the path through the line is
the one that the reader's probability, a character-bigram model of the
corpus (_bigram) and how well each candidate's size fits the writing make
most likely.  A work of a few pieces that together are about one
character (a character photographed alone) is also offered as one
character.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

from ._image import union_box
from ._order import line_groups, part_box
from ._records import Layout

# Pieces are joined while the join is at most this many line widths long.
JOIN_LONG = 1.25
JOIN_PIECES = 3
# A piece at least this many times as long as the line is wide also offers
# its even parts (two characters that touch, grouped as one).
SPLIT = 1.6
# A work of at most this many pieces within this many character sizes may be
# one character photographed alone.
ALONE_PIECES = 8
ALONE_SIZE = 1.6
# ... and is then more likely one character than several (log odds; chosen
# on the training split of the real running characters).
ALONE_PRIOR = 1.0
# Weights of the path score (natural log units): the bigram model's
# pointwise information, and the squared log of a candidate's length against
# its line's width (or its side against the writing's size), beyond the
# tolerance; too long costs more than too small, since flat characters 一
# and 二 are real.  These and UNIT_BONUS were chosen on the hand-read dev
# works (a debt until more hand-read works are at hand).
LM_WEIGHT = 0.5
SIZE_LARGE = 4.0
SIZE_SMALL = 0.3
SIZE_TOLERANCE = 1.15
# Each character of a path gains this much: a character's probability is
# at most 1, so without it fewer, larger candidates would always win.
UNIT_BONUS = 0.5
# The reading's probability is never taken below this.
P_FLOOR = 1e-3


@dataclass(frozen=True)
class Unit:
    """A candidate character: pieces of one line joined, or an even part
    of one piece."""
    line: int
    start: float          # position along the line, in pieces (i + j / k)
    end: float
    members: tuple        # indices into the layout's boxes
    part: tuple = (0, 1)  # (j, k): its j-th of k even parts of its one piece


def unit_box(boxes: np.ndarray, unit: Unit, vertical: bool) -> tuple:
    """The unit's box in the frame of `boxes` (the layout's, or the
    glyphs' in the working picture)."""
    return tuple(part_box(union_box(boxes, unit.members), unit.part, vertical))


def size_of(glyphs) -> float:
    """The writing's character size in the working frame: the detector's,
    else the grouping's."""
    return float(glyphs.writing_size) if glyphs.writing_size > 0 else float(glyphs.size)


def default_units(layout: Layout, glyphs, line, k: int) -> list[Unit]:
    """The greedy grouping of one line into characters (_order.line_groups),
    as units: read with their neighbours as a line."""
    idx = [int(i) for i in line]
    at = {i: p for p, i in enumerate(idx)}
    out = []
    for m, (j, n) in line_groups(glyphs.boxes, idx, layout.vertical):
        p, q = at[m[0]], at[m[-1]] + 1
        out.append(Unit(k, float(p), float(q), tuple(m)) if n == 1 else
                   Unit(k, p + j / n, p + (j + 1) / n, tuple(m), (j, n)))
    return out


def across(layout: Layout, glyphs, line) -> float:
    """A line's width across (a column's width, a row's height), in the
    working frame: about one character."""
    idx = [int(i) for i in line]
    if not idx:
        return 0.0
    a0, a1 = (0, 2) if layout.vertical else (1, 3)
    cb = glyphs.boxes
    return float(cb[idx, a1].max() - cb[idx, a0].min())


def line_units(layout: Layout, glyphs, line, k: int, joins: bool = True) -> list[Unit]:
    """Every candidate of one line (piece indices in order): its pieces,
    their joins and their parts."""
    cb = glyphs.boxes
    idx = [int(i) for i in line]
    b0, b1 = (1, 3) if layout.vertical else (0, 2)
    wide = max(across(layout, glyphs, idx), 1.0)
    out = []
    for p, i in enumerate(idx):
        out.append(Unit(k, float(p), float(p + 1), (i,)))
        if not joins:
            continue
        length = float(cb[i, b1] - cb[i, b0])
        n = int(round(length / wide))
        if n >= 2 and length >= SPLIT * wide:
            out.extend(Unit(k, p + j / n, p + (j + 1) / n, (i,), (j, n)) for j in range(n))
        for q in range(p + 2, min(p + JOIN_PIECES, len(idx)) + 1):
            m = tuple(idx[p:q])
            box = union_box(cb, m)
            if box[b1] - box[b0] > JOIN_LONG * wide:
                break
            out.append(Unit(k, float(p), float(q), m))
    return out


def alone(glyphs, lines) -> Unit | None:
    """The whole main text as one character, when it may be one."""
    members = tuple(int(i) for line in lines for i in line)
    if not 2 <= len(members) <= ALONE_PIECES:
        return None
    box = union_box(glyphs.boxes, members)
    if max(box[2] - box[0], box[3] - box[1]) > ALONE_SIZE * max(size_of(glyphs), 1.0):
        return None
    return Unit(-1, 0.0, float(len(lines)), members)


def size_cost(box, width: float, size: float = 0.0, vertical: bool | None = True) -> float:
    """How badly a candidate fits as one character (0: well): its length
    along its line (its longer side when `vertical` is None) against the
    line's `width`, and its longer side against the writing's `size`
    (0: not known); too long costs more than too small, since flat
    characters (一, 二) are real."""
    h, w = box[3] - box[1], box[2] - box[0]
    along = max(max(h, w) if vertical is None else h if vertical else w, 1)
    t = math.log(SIZE_TOLERANCE)
    r = math.log(along / max(width, 1.0))
    cost = SIZE_LARGE * (r - t) ** 2 if r > t else 0.0
    if size > 0:
        r = math.log(max(h, w, 1) / size)
        cost += SIZE_SMALL * (r + t) ** 2 if r < -t else 0.0
    return cost


def options(reading) -> list:
    """(char, probability) a reading offers, best first ('' for a crop
    without ink)."""
    if not reading.char:
        return [("", 1.0)]
    return [(reading.char, reading.prob)] + [(c, p) for c, p in reading.alternatives if c]


def best_path(units: list[Unit], readings: dict, size_costs: dict, lm=None, prev_ids=None):
    """The best path of characters through one line's units: a list of
    (unit, char) in order, and its score.  `readings` and `size_costs`
    are keyed by unit; `lm` is a _bigram.Bigrams (None: no language
    model); `prev_ids` the corpus ids that may precede the line (the end
    of the line before), with their scores."""
    if not units:
        return [], 0.0
    ends = sorted({u.end for u in units} | {u.start for u in units})
    by_end: dict[float, list[Unit]] = {}
    for u in units:
        by_end.setdefault(u.end, []).append(u)
    start = ends[0]
    # state per position: list of (score, char, corpus id, back pointer)
    best: dict[float, list] = {start: [(0.0, None, -1, None)]}
    if prev_ids:
        best[start] = [(sc, None, cid, None) for cid, sc in prev_ids]
    for pos in ends[1:]:
        states = []
        for u in by_end.get(pos, []):
            before = best.get(u.start)
            if not before:
                continue
            opts = options(readings[u])
            chars = [c for c, _ in opts]
            ids = lm.ids(chars) if lm is not None else np.full(len(chars), -1)
            pre = np.array([s[2] for s in before], np.int64)
            pre_score = np.array([s[0] for s in before])
            pmi = lm.pmi(pre, ids) if lm is not None else np.zeros((len(before), len(chars)))
            for j, (c, p) in enumerate(opts):
                tot = pre_score + LM_WEIGHT * pmi[:, j]
                b = int(np.argmax(tot))
                score = float(tot[b]) + math.log(max(p, P_FLOOR)) - size_costs[u] + UNIT_BONUS
                states.append((score, (u, c), int(ids[j]), (u.start, b)))
        if states:
            # keep the best state per character (the bigram model sees no further back)
            keep: dict = {}
            for st in states:
                if st[2] not in keep or st[0] > keep[st[2]][0]:
                    keep[st[2]] = st
            best[pos] = sorted(keep.values(), key=lambda st: -st[0])[:16]
    final = best.get(ends[-1])
    if not final or ends[-1] == start:
        return [], 0.0
    path, st, pos = [], final[0], ends[-1]
    score = st[0]
    while st is not None and st[1] is not None:
        path.append(st[1])
        p, b = st[3]
        st, pos = best[p][b], p
    path.reverse()
    return path, score


def posterior(reading, left: int, right: int, lm) -> list:
    """(char, probability) of a reading's options given the characters
    chosen before and after it (corpus ids, -1: none), best first: the
    reader's calibrated probability times the bigram model's likelihood
    ratio, tempered by LM_WEIGHT; what the reader's list leaves over keeps
    its share."""
    opts = options(reading)
    if not reading.char or lm is None:
        return opts
    ids = lm.ids([c for c, _ in opts])
    score = np.log(np.maximum([p for _, p in opts], P_FLOOR))
    if left >= 0:
        score += LM_WEIGHT * lm.pmi(np.array([left]), ids)[0]
    if right >= 0:
        score += LM_WEIGHT * lm.pmi(ids, np.array([right]))[:, 0]
    rest = max(1.0 - sum(p for _, p in opts), 1e-6)
    w = np.exp(score - score.max())
    total = w.sum() + rest / math.exp(score.max())
    post = [(c, float(x / total)) for (c, _), x in zip(opts, w)]
    return sorted(post, key=lambda cp: -cp[1])
