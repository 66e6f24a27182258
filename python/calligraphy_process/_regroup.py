"""Small writing grouped into characters again at its own size and set
in lines of its own: grouped at a text's size, an inscription's
characters are boxed two or three at a time, its narrow columns two or
three to a line."""

from __future__ import annotations

import cv2
import numpy as np

from . import _order, _segment
from ._records import Layout

# Pieces smaller than this share of the inscription's line width are specks.
SPECK = 0.25
# Characters standing this many times longer one way than the other are a
# column or a row of their own, whatever the text's direction.
ELONGATED = 2.0

def regroup(ink: np.ndarray, cut: np.ndarray, scale: float, vertical: bool, lines: list, wide: float):
    """The inscription's lines grouped into characters again, at its own
    size, and set in lines again: grouped at the main text's size, its
    characters were boxed two or three at a time, and its narrow columns
    two or three to a line.  `cut`: the boxes `lines` index, in the frame
    of `ink`, `scale` times the picture.  Its size is its parts', at most
    its lines' width `wide`.  (Layout in picture pixels, its boxes and its
    size in the frame of `ink`)."""
    h, w = ink.shape[:2]
    # the ink of all its lines at once: the lines' boxes may overlap (a
    # column of it cut across by the text's rows)
    spans = []
    for line in lines:
        b = cut[np.asarray(line, np.int64)]
        spans.append((max(0, int(b[:, 0].min())), max(0, int(b[:, 1].min())),
                      min(w, int(b[:, 2].max())), min(h, int(b[:, 3].max()))))
    st, block = np.zeros((0, 5), np.int64), None
    if spans:
        x0, y0 = min(s[0] for s in spans), min(s[1] for s in spans)
        x1, y1 = max(s[2] for s in spans), max(s[3] for s in spans)
        keep = np.zeros((max(0, y1 - y0), max(0, x1 - x0)), np.uint8)
        for a0, b0, a1, b1 in spans:
            keep[b0 - y0:b1 - y0, a0 - x0:a1 - x0] = 1
        if keep.size:
            if cv2.connectedComponents(keep, connectivity=4)[0] == 2:
                block = (x0, y0, x1, y1)
            _, _, st, _ = cv2.connectedComponentsWithStats(keep & (ink[y0:y1, x0:x1] > 0), connectivity=8)
            st = st[1:].astype(np.int64)
            st[:, 0] += x0
            st[:, 1] += y0
    size = min(wide, _segment.estimate_char_size(st, ink.shape)) if len(st) else wide
    st = st[st[:, 4] >= max(3.0, 0.002 * size * size)]
    parts = np.stack([st[:, 0], st[:, 1], st[:, 0] + st[:, 2], st[:, 1] + st[:, 3]], axis=1)
    groups = _segment.group(parts, size)
    # a hand of separate strokes makes its parts far smaller than its
    # characters: sized again from the groups, as the segmenter does
    for _ in range(3):
        again = min(wide, _segment._group_size(parts, st[:, 4].astype(np.float64), groups, size))
        if again <= 1.1 * size:
            break
        size = again
        groups = _segment.group(parts, size)
    # ... and where they stay apart still, the width of the columns (rows)
    # they stand in is its characters' size
    a0, a1 = (0, 2) if vertical else (1, 3)
    unions = np.array([[parts[g, 0].min(), parts[g, 1].min(), parts[g, 2].max(), parts[g, 3].max()] for g in groups],
                      np.int64).reshape(-1, 4)
    chained = _order.lines_of(unions, vertical)
    if chained:
        across = float(np.median(np.repeat([unions[c, a1].max() - unions[c, a0].min() for c in chained],
                                           [len(c) for c in chained])))
        if across > 1.1 * size:
            size = min(wide, across)
            groups = _segment.group(parts, size)
    boxes = []
    for g in groups:
        gb = parts[g]
        box = [int(gb[:, 0].min()), int(gb[:, 1].min()), int(gb[:, 2].max()), int(gb[:, 3].max())]
        if max(box[2] - box[0], box[3] - box[1]) >= SPECK * size:
            boxes.append(box)
    cut_boxes = np.array(boxes, np.int64).reshape(-1, 4)
    if not len(cut_boxes):
        return Layout(vertical=vertical, char_size=size / scale), cut_boxes, size
    # in the work's own direction, its few characters do not decide it,
    # unless its lines join in one column (row) of its own
    vertical = _direction(block, vertical) if block is not None else vertical
    lines_out = _order.lines_of(cut_boxes, vertical)
    order = np.array([i for line in lines_out for i in line], np.int64)
    starts = np.cumsum([0] + [len(line) for line in lines_out])
    cut_boxes = cut_boxes[order]
    return (Layout(boxes=np.round(cut_boxes / scale).astype(np.int64),
                   lines=[np.arange(p, q) for p, q in zip(starts[:-1], starts[1:])], vertical=vertical,
                   char_size=size / scale), cut_boxes, size)


def _direction(box, vertical: bool) -> bool:
    """The direction of the writing in `box`: a column where it is
    ELONGATED times taller than wide, a row where wider than tall."""
    tall, wide = float(box[3] - box[1]), float(box[2] - box[0])
    if tall >= ELONGATED * wide:
        return True
    if wide >= ELONGATED * tall:
        return False
    return vertical
