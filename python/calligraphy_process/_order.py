"""Reading order: columns or rows, each in order."""

from __future__ import annotations

import numpy as np

from ._image import boxes_to_picture
from ._records import Layout

# Columns win unless the characters of the rows follow one another this
# much more closely than those of the columns: on an even grid (copybooks)
# columns are the usual layout.
COLUMN_PREFERENCE = 1.15
# Share of the narrower span that two boxes must have in common across the
# line to be in the same line.
LINE_OVERLAP = 0.5


# On an even grid the characters follow one another as closely along the
# rows as down the columns: within this ratio either order may be the
# writer's, and the reading decides.
EVEN_GRID = 1.3


# On an even grid without a known text, the other order is taken when this
# much larger a share of its neighbouring characters make pairs the corpus
# knows, over at least this many characters (a margin checked on the
# validation works, where it turns one modern horizontal text and no other:
# a debt until there are more such works).
ORDER_MARGIN = 0.2
ORDER_MIN_CHARACTERS = 8


def writer_order(known: list, pairs: list, n: int) -> int:
    """Which of the candidate orders of one work's `n` characters the
    writer wrote: 0 the layout's (by the characters' spacing, order_lines),
    1 the other on an even grid.  Per order, as read: `known`, whether a
    known text matches it; `pairs`, the share of its neighbouring
    characters that make pairs the corpus knows.  A known text decides;
    without one, an order that makes words where the other does not."""
    for k, found in enumerate(known):
        if found:
            return k
    if len(pairs) > 1 and n >= ORDER_MIN_CHARACTERS and pairs[1] >= pairs[0] + ORDER_MARGIN:
        return 1
    return 0


def layout(boxes: np.ndarray, char_size: float, scale: float, shape) -> tuple[Layout, np.ndarray]:
    """The characters of `boxes` (a frame `scale` times the picture of
    `shape`) in reading order, in picture pixels, and their boxes in that
    order in the frame of `boxes`."""
    if len(boxes) == 0:
        return Layout(char_size=char_size / scale), np.asarray(boxes).reshape(-1, 4)
    vertical, lines, other = order_lines(boxes, with_other=True)
    flat = np.array([i for line in lines for i in line], np.int64)
    starts = np.cumsum([0] + [len(line) for line in lines])
    cut = np.asarray(boxes)[flat]
    where = np.empty(len(flat), np.int64)
    where[flat] = np.arange(len(flat))
    return Layout(boxes=boxes_to_picture(cut, scale, shape),
                  lines=[np.arange(a, b) for a, b in zip(starts[:-1], starts[1:])],
                  vertical=vertical, char_size=char_size / scale,
                  other_lines=[where[np.asarray(line, np.int64)] for line in other] if other else []), cut


# Neighbours in a line that together span no more than this many times the
# line's width are one character that the grouping cut in two (a top and a
# bottom part in a column, a left and a right part in a row).
ONE_CHARACTER = 1.1
# ... and a single box at least this many times as long as the line is
# wide holds two or more characters the grouping joined.
TWO_CHARACTERS = 1.8


def line_groups(boxes: np.ndarray, line, vertical: bool) -> list[tuple[list[int], tuple[int, int]]]:
    """The characters of one line (box indices in order) as the reader
    must see them, greedily: (the boxes joined, (j, k): the j-th of k even
    parts of a box as long as k characters, else (0, 1))."""
    cb = boxes
    a0, a1, b0, b1 = (0, 2, 1, 3) if vertical else (1, 3, 0, 2)
    idx = [int(i) for i in line]
    if not idx:
        return []
    across = float(cb[idx, a1].max() - cb[idx, a0].min())
    members = []
    cur = [idx[0]]
    for i in idx[1:]:
        lo = min(int(cb[cur, b0].min()), int(cb[i, b0]))
        hi = max(int(cb[cur, b1].max()), int(cb[i, b1]))
        if hi - lo <= ONE_CHARACTER * across:
            cur.append(i)
        else:
            members.append(cur)
            cur = [i]
    members.append(cur)
    unions = [(cb[m, b0].min(), cb[m, b1].max(), cb[m, a0].min(), cb[m, a1].max()) for m in members]
    widest = max(u[3] - u[2] for u in unions)
    out = []
    # A box as long as two or more characters of its line's width holds as
    # many characters that touch (the grouping joined them): cut evenly.
    for m, (lo, hi, _, _) in zip(members, unions):
        k = int(round((hi - lo) / max(widest, 1)))
        if len(m) == 1 and k >= 2 and (hi - lo) >= TWO_CHARACTERS * widest:
            out.extend((m, (j, k)) for j in range(k))
        else:
            out.append((m, (0, 1)))
    return out


def part_box(box, part: tuple[int, int], vertical: bool) -> list:
    """The j-th of k even parts of `box` along the line."""
    j, k = part
    box = list(box)
    if k > 1:
        b0, b1 = (1, 3) if vertical else (0, 2)
        lo, hi = box[b0], box[b1]
        box[b0], box[b1] = lo + (hi - lo) * j // k, lo + (hi - lo) * (j + 1) // k
    return box


def _in_order(boxes: np.ndarray, lines: list[list[int]], vertical: bool) -> list[list[int]]:
    if vertical:
        lines.sort(key=lambda idx: -float(np.mean((boxes[idx, 0] + boxes[idx, 2]) / 2)))
        for idx in lines:
            idx.sort(key=lambda i: boxes[i, 1])
    else:
        lines.sort(key=lambda idx: float(np.mean((boxes[idx, 1] + boxes[idx, 3]) / 2)))
        for idx in lines:
            idx.sort(key=lambda i: boxes[i, 0])
    return lines


def order_lines(boxes: np.ndarray, with_other: bool = False):
    """Decide between columns and rows and give the reading order:
    columns right to left, top to bottom; rows top to bottom, left to right.
    With `with_other`, also the other order when the characters stand on
    an even grid (else None)."""
    n = len(boxes)
    if n == 0:
        return (True, [], None) if with_other else (True, [])
    cols = _chain(boxes, vertical=True)
    rows = _chain(boxes, vertical=False)
    # Characters follow one another more closely within a line than the
    # lines do.
    sc, sr = _spacing(boxes, cols, True), _spacing(boxes, rows, False)
    vertical = sc <= COLUMN_PREFERENCE * sr
    lines = _in_order(boxes, cols if vertical else rows, vertical)
    if not with_other:
        return vertical, lines
    even = np.isfinite(sc) and np.isfinite(sr) and sc <= EVEN_GRID * sr and sr <= EVEN_GRID * sc
    other = _in_order(boxes, rows if vertical else cols, not vertical) if even else None
    if not vertical and len(lines) == 1 and len(lines[0]) > 1:
        # One row: a plaque read right to left, or a modern line left to right.
        other = [lines[0][::-1]]
    return vertical, lines, other


def lines_of(boxes: np.ndarray, vertical: bool) -> list[list[int]]:
    """The boxes as lines of a direction given, in reading order."""
    return _in_order(boxes, _chain(boxes, vertical), vertical) if len(boxes) else []


def _spacing(boxes: np.ndarray, lines: list[list[int]], vertical: bool) -> float:
    """Median distance between the centres of neighbours along the lines
    (inf when no line has two)."""
    centre = (boxes[:, 1] + boxes[:, 3]) / 2 if vertical else (boxes[:, 0] + boxes[:, 2]) / 2
    steps = []
    for idx in lines:
        if len(idx) >= 2:
            steps.extend(np.diff(np.sort(centre[idx])).tolist())
    return float(np.median(steps)) if steps else float("inf")


def _chain(boxes: np.ndarray, vertical: bool) -> list[list[int]]:
    """Greedy clustering of boxes whose spans across the line overlap."""
    a0, a1 = (0, 2) if vertical else (1, 3)
    order = np.argsort((boxes[:, a0] + boxes[:, a1]) / 2, kind="stable")
    lines: list[list[int]] = []
    lo_s = np.zeros(len(boxes), np.float64)
    hi_s = np.zeros(len(boxes), np.float64)
    for i in order:
        lo, hi = float(boxes[i, a0]), float(boxes[i, a1])
        k = len(lines)
        if k:
            ov = np.minimum(hi, hi_s[:k]) - np.maximum(lo, lo_s[:k])
            frac = ov / np.maximum(1.0, np.minimum(hi - lo, hi_s[:k] - lo_s[:k]))
            best = int(np.argmax(frac))
            if frac[best] >= LINE_OVERLAP:
                lines[best].append(int(i))
                m = len(lines[best])
                # Running mean keeps one wide character from swallowing a
                # neighbouring line.
                lo_s[best] += (lo - lo_s[best]) / m
                hi_s[best] += (hi - hi_s[best]) / m
                continue
        lines.append([int(i)])
        lo_s[k], hi_s[k] = lo, hi
    return lines
