"""The small writing beside a work's text (an inscription, a caption)
that the detector saw apart from it: its regions set in lines, and
analysed at the resolution its own characters want."""

from __future__ import annotations

import numpy as np

from . import _candidates, _roles
from ._crops import Glyphs
from ._ink import analyse
from ._regroup import regroup
from ._records import Layout, Writing


# Detector regions of small writing whose spans across overlap by this
# share of the narrower, and that follow one another within this many
# thicknesses, are one line.
LINE_OVERLAP = 0.5
LINE_GAP = 1.5
# A layout box no larger than this many region thicknesses holds the small
# writing it covers (its characters boxed two or three at a time).
HELD = 2.5


def _chain(regions: np.ndarray, vertical: bool) -> list[np.ndarray]:
    """The detector's regions of small writing joined into lines."""
    (a0, a1), (b0, b1) = _roles.axes(vertical)
    lines: list[list[float]] = []
    for r in regions[np.argsort(regions[:, b0], kind="stable")]:
        for line in lines:
            ov = min(r[a1], line[a1]) - max(r[a0], line[a0])
            thick = min(r[a1] - r[a0], line[a1] - line[a0])
            if ov >= LINE_OVERLAP * thick and r[b0] - line[b1] <= LINE_GAP * thick:
                line[:4] = [min(line[0], r[0]), min(line[1], r[1]), max(line[2], r[2]), max(line[3], r[3])]
                break
        else:
            lines.append([float(v) for v in r[:4]])
    return [np.array(line) for line in lines]


def minor_lines(bgra, view, stamps, writing, layout: Layout, glyphs, main: list):
    """The small writing the detector saw beside the main text (the main
    lines `main`, picture boxes), found as lines of characters at its own
    size: (Glyphs, Layout) of those beside the text in its direction, and
    the boxes of the others (captions), or None."""
    regions = np.asarray(writing.minor, np.float64).reshape(-1, 5)
    # a character photographed alone: its small parts are its own
    if not len(regions) or not main or not len(layout.boxes) or _candidates.alone(glyphs, layout.lines):
        return None
    # what the layout holds already was given a role with it; a main
    # character's box that a small column only touches does not hold it
    b = layout.boxes.astype(np.float64)
    ow = np.minimum(regions[:, None, 2], b[None, :, 2]) - np.maximum(regions[:, None, 0], b[None, :, 0])
    oh = np.minimum(regions[:, None, 3], b[None, :, 3]) - np.maximum(regions[:, None, 1], b[None, :, 1])
    area = (regions[:, 2] - regions[:, 0]) * (regions[:, 3] - regions[:, 1])
    thick = np.minimum(regions[:, 2] - regions[:, 0], regions[:, 3] - regions[:, 1])
    side = np.maximum(b[:, 2] - b[:, 0], b[:, 3] - b[:, 1])
    alike = side[None, :] <= HELD * thick[:, None]
    regions = regions[(ow.clip(0) * oh.clip(0) * alike).sum(axis=1) < 0.3 * area]
    lines = _chain(regions, layout.vertical)
    _, (b0, b1) = _roles.axes(layout.vertical)
    lo, hi = min(m[b0] for m in main), max(m[b1] for m in main)
    thick = [min(m[2] - m[0], m[3] - m[1]) for m in lines]
    # a line of the work's direction, beside its text and long enough for two characters
    beside = [((m[3] - m[1] >= m[2] - m[0]) == layout.vertical and m[b1] - m[b0] >= 2 * t
               and _roles.beside(m[b0], m[b1], lo, hi)) for m, t in zip(lines, thick)]
    captions = [tuple(int(round(v)) for v in m) for m, ok in zip(lines, beside) if not ok]
    lines = [m for m, ok in zip(lines, beside) if ok]
    if not lines:
        return None, None, captions
    size = float(np.median([min(m[2] - m[0], m[3] - m[1]) for m in lines]))
    ana = analyse(bgra, view, stamps, Writing(np.array([list(m) + [1.0] for m in lines]), size))
    s = ana.scale
    cut = np.array([[int(m[0] * s), int(m[1] * s), int(np.ceil(m[2] * s)), int(np.ceil(m[3] * s))] for m in lines],
                   np.int64)
    own, cut, size = regroup(ana.ink, cut, s, layout.vertical, [[k] for k in range(len(lines))], size * s)
    return Glyphs(ana.grey, ana.ink, cut, size, size), own, captions

