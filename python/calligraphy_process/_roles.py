"""What each line of writing is: the main text, an inscription (款识: the
writer's signature, a date, a dedication, the name of the model copied),
a printed caption, or a seal stamp; what is none of them (a title before
a known text, a column cut by the picture's edge) is other writing, not
read.

The main text is the large, even writing; an inscription stands before or
after it, written smaller and with a finer brush, often at its end with
stamps below it.  Its characters are sometimes boxed two or three at a
time, and then pass the main text's size tests: the stroke width tells them
apart, since a smaller hand writes with a smaller brush."""

from __future__ import annotations

import cv2
import numpy as np

from . import _regroup
from ._image import union_box
from ._records import CAPTION, INSCRIPTION, MAIN, OTHER, SEAL, Layout, RoleLine

# A line whose strokes are under this share of the main text's is written
# with a finer brush: an inscription (the dev works' inscription columns
# measure 0.4-0.6 of their main text, main columns 0.8-1.2).  A debt until
# more works with inscriptions are read by hand.
THIN = 0.7
# Below this stroke width (working pixels) the widths are too coarse to
# compare: the ink is a few pixels wide and one pixel is a third of it.
MEASURABLE = 4.5
# ... and a line at the end of the text narrower than this share of the
# text's lines, with strokes under LESS_THIN of its own, is one too.
NARROWER = 0.85
LESS_THIN = 0.85
# Writing mostly off the text along its lines (above or below the columns,
# before or after the rows: under this share of its length beside them) is
# a caption or a page number, not an inscription, which stands beside the
# text.
BESIDE = 0.5
# A stamp within this many characters (of the line's width) of a line's
# end is the writer's seal by his inscription.
SEAL_REACH = 1.5
# At least this many characters in a finer brush close the text to be
# its inscription: one alone is as often a light character of the text.
FINER_RUN = 2
# Characters under this share of the text's are small writing (as the
# size tests of the text have it, _transcribe.MINOR).
MINOR_SIZE = 0.6


def stroke_width(ink: np.ndarray, boxes) -> float:
    """Mean stroke width of the ink inside `boxes` (its frame): twice the
    distance to the ground along the strokes' middles (0: no ink)."""
    total, count = 0.0, 0
    for x0, y0, x1, y1 in np.asarray(boxes, np.int64).reshape(-1, 4).tolist():
        m = (ink[max(0, y0):y1, max(0, x0):x1] > 0).astype(np.uint8)
        if m.sum() < 4:
            continue
        dt = cv2.distanceTransform(np.pad(m, 1), cv2.DIST_L2, cv2.DIST_MASK_PRECISE)
        ridge = (dt >= cv2.dilate(dt, np.ones((3, 3), np.uint8))) & (dt > 0.5)
        total += float(dt[ridge].sum())
        count += int(ridge.sum())
    # a stroke's middle pixel lies half a pixel inside either edge
    return 2.0 * total / count - 1.0 if count else 0.0


def axes(vertical: bool):
    """Across the line, then along it."""
    return ((0, 2), (1, 3)) if vertical else ((1, 3), (0, 2))


def assign(layout: Layout, cut: np.ndarray, ink: np.ndarray | None, main: list, stamps=(),
           unread: bool = False) -> list[RoleLine]:
    """The roles of the layout's lines, in reading order: `main` holds,
    per line kept as main text by its size (_transcribe.main_text), the
    indices kept; what the size tests left out, and the main lines that
    close the text in a finer hand, are inscriptions or captions.  `cut`
    are the layout's boxes in the frame of `ink`, the mask they were found
    in; `stamps` are boxes
    in picture pixels.  In a script not read (`unread`), what the size
    tests left out is an inscription only in a finer brush: in the text's
    own it is more of the text (a column cut by the picture's edge), which
    the reader would only guess at."""
    if not len(layout.boxes):
        return [RoleLine(SEAL, (), tuple(int(v) for v in s)) for s in stamps]
    cb = np.asarray(cut)
    (a0, a1), (b0, b1) = axes(layout.vertical)
    kept = {int(i) for line in main for i in line}
    lines = [[int(i) for i in line] for line in layout.lines if len(line)]
    stroke = ([stroke_width(ink, cb[line]) for line in lines] if ink is not None
              else [0.0] * len(lines))
    across = [float(cb[line, a1].max() - cb[line, a0].min()) for line in lines]
    main_at = [k for k, line in enumerate(lines) if any(i in kept for i in line)]
    roles: list[list[tuple[str, list]]] = []
    for line in lines:
        parts, cur, role = [], [], None
        for i in line:
            r = MAIN if i in kept else INSCRIPTION
            if r != role and cur:
                parts.append((role, cur))
                cur = []
            role = r
            cur.append(i)
        parts.append((role, cur))
        roles.append(parts)
    if main_at:
        kept_idx = sorted(kept)
        side = np.maximum(cb[:, 2] - cb[:, 0], cb[:, 3] - cb[:, 1]).astype(np.float64)
        weights = [len(lines[k]) for k in main_at]
        ms = float(np.median(np.repeat([stroke[k] for k in main_at], weights)))
        mw = float(np.median(np.repeat([across[k] for k in main_at], weights)))
        # the lines that close the text in a finer hand; one main line stays
        if ms >= MEASURABLE:
            for n, k in enumerate(main_at[::-1][:-1]):
                # finer than every line of the text, not only than most: a
                # text of several hands (a page of collected characters)
                # has columns of finer brushes
                least = min(stroke[j] for j in main_at[:len(main_at) - 1 - n])
                finer = stroke[k] < THIN * least or (across[k] < NARROWER * mw and stroke[k] < LESS_THIN * least)
                if not finer:
                    break
                roles[k] = [(INSCRIPTION, lines[k])]
        last = [k for k in main_at if all(r == MAIN for r, _ in roles[k])]
        if ink is not None and len(main_at) > 1 and last and last[-1] == main_at[-1] and _columns_of_small(
                ink, cb, lines[last[-1]], across[last[-1]], float(np.median(side[kept_idx])), layout.vertical):
            roles[last[-1]] = [(INSCRIPTION, lines[last[-1]])]
        if ms >= MEASURABLE:
            taken = _finer_ends(ink, cb, lines, [k for k in main_at if any(r == MAIN for r, _ in roles[k])],
                                THIN * ms, layout.vertical)
            roles = [_split(parts, taken) for parts in roles]
        if ms >= MEASURABLE:
            for k in range(len(lines)) if unread else ():
                if k not in main_at and stroke[k] >= LESS_THIN * ms:
                    roles[k] = [(OTHER, lines[k])]
        # what stands off the main text's lines along them is no inscription
        main_idx = [i for k in range(len(lines)) if any(r == MAIN for r, _ in roles[k]) for i in lines[k]]
        lo, hi = float(cb[main_idx, b0].min()), float(cb[main_idx, b1].max())
        for k in range(len(lines)):
            roles[k] = [(CAPTION if r == INSCRIPTION and not beside(cb[part, b0].min(), cb[part, b1].max(), lo, hi)
                         else r, part) for r, part in roles[k]]
    out = [RoleLine(r, tuple(part), union_box(layout.boxes, part)) for parts in roles for r, part in parts]
    return out + [RoleLine(SEAL, (), tuple(int(v) for v in s)) for s in stamps]


def _columns_of_small(ink: np.ndarray, cb: np.ndarray, line: list, wide: float, size: float,
                      vertical: bool) -> bool:
    """The line closing the text is lines of small writing side by side
    (two narrow columns boxed at the text's size into one): grouped again
    at its own size, two lines or more of two characters or more each,
    under MINOR_SIZE of the text's characters."""
    own, _, small = _regroup.regroup(ink, cb, 1.0, vertical, [line], wide)
    return (len(own.lines) >= 2 and all(len(g) >= 2 for g in own.lines) and small < MINOR_SIZE * size)


def _finer_ends(ink: np.ndarray, cb: np.ndarray, lines: list, main_at: list, finer: float, vertical: bool) -> set:
    """Characters closing the text in a finer brush than `finer` though
    boxed at its size (two or three small ones at a time): a run of them
    at the foot of the last column or the end of the last row, and in rows,
    the openings of several rows where a column of small writing stands
    left of the text, crosswise to its rows."""
    if not main_at:
        return set()

    def run(line):
        out = []
        for i in line:
            if not 0 < stroke_width(ink, cb[[i]]) < finer:
                break
            out.append(i)
        return out
    last = lines[main_at[-1]]
    taken = run(last[::-1])
    taken = set(taken) if FINER_RUN <= len(taken) < len(last) else set()
    if not vertical and len(main_at) >= FINER_RUN:
        heads = [h for h, k in ((run(lines[k]), k) for k in main_at) if 0 < len(h) < len(lines[k])]
        if len(heads) >= FINER_RUN and len(heads) * 2 >= len(main_at):
            taken |= {i for h in heads for i in h}
    return taken


def _split(parts: list, taken: set) -> list:
    """A line's parts with the characters `taken` out of its main text, as
    an inscription of their own."""
    out = []
    for role, part in parts:
        if role != MAIN or not taken.intersection(part):
            out.append((role, part))
            continue
        for i in part:
            r = INSCRIPTION if i in taken else MAIN
            if out and out[-1][0] == r and out[-1][1] and out[-1][1][-1] in part:
                out[-1][1].append(i)
            else:
                out.append((r, [i]))
    return out


def beside(a: float, b: float, lo: float, hi: float) -> bool:
    """Writing spanning a to b along the lines stands beside a text spanning
    lo to hi."""
    return min(b, hi) - max(a, lo) >= BESIDE * max(b - a, 1.0)


def sealed(box: tuple, stamps: list, vertical: bool) -> bool:
    """A stamp (boxes) at either end of a line of `box` (above or below a
    column, before or after a row), or on it."""
    x0, y0, x1, y1 = box
    (a0, a1), (b0, b1) = axes(vertical)
    wide = box[a1] - box[a0]
    reach = SEAL_REACH * wide
    for s in stamps:
        if s[a1] > box[a0] - wide and s[a0] < box[a1] + wide and s[b0] < box[b1] + reach and s[b1] > box[b0] - reach:
            return True
    return False
