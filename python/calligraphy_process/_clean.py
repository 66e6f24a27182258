"""Cleaning the ink before its strokes are grouped: rules, frames, grid
lines at any slant, and dark masses far larger than a character, taken out
without cutting the strokes they touch."""

from __future__ import annotations

import cv2
import numpy as np


def remove_lines(ink: np.ndarray, stroke: float, min_h: int, min_v: int) -> np.ndarray:
    """Take out straight horizontal lines at least min_h long and vertical
    ones at least min_v long that are thinner than the strokes (grid lines,
    frames, rules)."""
    out = ink.copy()
    h, w = ink.shape
    thin = max(3.0, 0.55 * stroke)
    # Where a disc wider than any line removed fits, a stroke crosses the
    # line: it stays whole.  Cut there, the grid of a copybook broke its
    # characters into parts, and how many depended on the picture's size
    # (a work of 15 characters found as 15, 20 or 52).
    k = 2 * int(np.ceil(thin / 2)) + 1
    strokes = cv2.morphologyEx(ink, cv2.MORPH_OPEN, cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (k, k)))
    for length, horizontal in ((min(min_h, w), True), (min(min_v, h), False)):
        if length < 8:
            continue
        se = cv2.getStructuringElement(cv2.MORPH_RECT, (length, 1) if horizontal else (1, length))
        lines = cv2.morphologyEx(ink, cv2.MORPH_OPEN, se)
        if not lines.any():
            continue
        n, labels, stats, _ = cv2.connectedComponentsWithStats(lines, connectivity=8)
        thin_line = np.zeros(n, bool)
        border = np.zeros(n, bool)
        for i in range(1, n):
            x, y, bw, bh, area = stats[i]
            run = bw if horizontal else bh
            thickness = area / max(run, 1)
            # Page borders are removed whatever their weight; shorter lines
            # only when thinner than brush strokes.
            if thickness <= thin:
                thin_line[i] = True
            elif run >= 0.6 * (w if horizontal else h):
                border[i] = True
        for drop, keep_strokes in ((thin_line, True), (border, False)):
            if drop.any():
                # Grown a little so that the line's anti-aliased edge goes too.
                kill = cv2.dilate(drop[labels].astype(np.uint8), np.ones((3, 3), np.uint8)) > 0
                if keep_strokes:
                    kill &= strokes == 0
                out[kill] = 0
    return out


def remove_slanted_lines(ink: np.ndarray, stroke: float, size: float) -> np.ndarray:
    """Take out long lines much thinner than the strokes at any slant or
    curve (the grid of a book photographed at an angle), which the straight
    openings of remove_lines miss: what an opening half a stroke wide
    takes away, where it runs on for most of a character."""
    d = int(round(0.5 * stroke))
    if d < 3 or size < 12:
        return ink
    opened = cv2.morphologyEx(ink, cv2.MORPH_OPEN, cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (d, d)))
    thin = (ink > 0) & (opened == 0)
    n, labels, stats, _ = cv2.connectedComponentsWithStats(thin.astype(np.uint8), connectivity=8)
    if n <= 1:
        return ink
    extent = np.hypot(stats[:, 2], stats[:, 3]).astype(np.float64)
    # a line's area is its length times a thickness under d
    drop = (extent >= 0.8 * size) & (stats[:, 4] <= d * extent)
    drop[0] = False
    if not drop.any():
        return ink
    out = ink.copy()
    out[cv2.dilate(drop[labels].astype(np.uint8), np.ones((3, 3), np.uint8)) > 0] = 0
    return out


def remove_dark_masses(ink: np.ndarray, labels: np.ndarray, stats: np.ndarray, stroke: float,
                       size: float) -> np.ndarray:
    """Take out the parts thicker than two strokes of components far larger
    than a character (the shadowed edge of a book, a dark fold), which
    otherwise tie the characters that touch them into one group; what is
    thin in them (lines, the characters themselves) stays for the next
    steps."""
    big = np.flatnonzero(np.maximum(stats[:, 2], stats[:, 3]) > 2.5 * size)
    r = int(round(stroke))
    if len(big) == 0 or r < 2:
        return ink
    mask = np.isin(labels, big + 1).astype(np.uint8)
    disc = cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (2 * r + 1, 2 * r + 1))
    mass = cv2.morphologyEx(mask, cv2.MORPH_OPEN, disc)
    if not mass.any():
        return ink
    out = ink.copy()
    out[cv2.dilate(mass, np.ones((5, 5), np.uint8)) > 0] = 0
    return out
