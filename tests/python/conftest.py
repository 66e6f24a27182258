"""Shared fixtures: synthetic pages drawn with plain strokes, so the
contract tests need neither fonts nor the validation works."""

from __future__ import annotations

import os
import sys
from pathlib import Path

import cv2
import numpy as np
import pytest

REPO = Path(__file__).resolve().parents[2]
if str(REPO / "python") not in sys.path:
    sys.path.append(str(REPO / "python"))

PAPER = 238
INK = 25


def stroke_glyph(rng: np.random.Generator, cell: int) -> np.ndarray:
    """A character-like cluster of brush strokes, ink 255 on 0, cell x cell.

    Several strokes, some detached from the others, like the radicals and
    dots of a real character."""
    g = np.zeros((cell, cell), np.uint8)
    lo, hi = int(cell * 0.18), int(cell * 0.82)
    width = max(2, cell // 14)
    for _ in range(int(rng.integers(4, 8))):
        if rng.random() < 0.5:
            y = int(rng.integers(lo, hi))
            x0, x1 = sorted(rng.integers(lo, hi, 2))
            p0, p1 = (int(x0), y), (int(max(x1, x0 + cell // 5)), y + int(rng.integers(-3, 4)))
        else:
            x = int(rng.integers(lo, hi))
            y0, y1 = sorted(rng.integers(lo, hi, 2))
            p0, p1 = (x, int(y0)), (x + int(rng.integers(-3, 4)), int(max(y1, y0 + cell // 5)))
        cv2.line(g, p0, p1, 255, width, cv2.LINE_AA)
    # One long stroke across the middle keeps the parts of a character
    # closer to one another than to the next character.
    cv2.line(g, (lo, cell // 2), (hi, cell // 2 + 2), 255, width, cv2.LINE_AA)
    return g


def make_page(cols: int = 3, rows: int = 4, cell: int = 120, margin: int = 60,
              grid: bool = False, state: int = 7, col_gap: int = 0) -> tuple[np.ndarray, list[tuple[int, int, int, int]]]:
    """A grey page of pseudo-characters in columns; returns the page and
    the cells (x0, y0, x1, y1) in reading order: columns right to left."""
    rng = np.random.default_rng(state)
    pitch = cell + col_gap
    h, w = rows * cell + 2 * margin, cols * pitch - col_gap + 2 * margin
    page = np.full((h, w), PAPER, np.uint8)
    page = (page.astype(np.int16) + rng.integers(-6, 7, page.shape)).clip(0, 255).astype(np.uint8)
    if grid:
        for c in range(cols + 1):
            x = margin + c * pitch
            cv2.line(page, (x, margin), (x, h - margin), 90, 1)
        for r in range(rows + 1):
            y = margin + r * cell
            cv2.line(page, (margin, y), (w - margin, y), 90, 1)
    cells = []
    for c in reversed(range(cols)):
        for r in range(rows):
            x0, y0 = margin + c * pitch, margin + r * cell
            ink = stroke_glyph(rng, cell).astype(np.float32) / 255.0
            region = page[y0:y0 + cell, x0:x0 + cell].astype(np.float32)
            page[y0:y0 + cell, x0:x0 + cell] = (region * (1 - ink) + INK * ink).astype(np.uint8)
            cells.append((x0, y0, x0 + cell, y0 + cell))
    return page, cells


def cell_of(box, cells):
    """Index of the cell holding the box's centre, or None."""
    cx, cy = (box[0] + box[2]) / 2, (box[1] + box[3]) / 2
    hits = [i for i, (x0, y0, x1, y1) in enumerate(cells) if x0 <= cx < x1 and y0 <= cy < y1]
    return hits[0] if hits else None


def to_bgra(grey: np.ndarray) -> np.ndarray:
    return np.ascontiguousarray(cv2.cvtColor(grey, cv2.COLOR_GRAY2BGRA))


def add_stamp(bgra: np.ndarray, x: int, y: int, size: int) -> None:
    """A red square seal with white strokes carved in it, drawn in place."""
    cv2.rectangle(bgra, (x, y), (x + size, y + size), (40, 30, 200, 255), -1)
    for k in range(1, 4):
        yy = y + k * size // 4
        cv2.line(bgra, (x + size // 6, yy), (x + 5 * size // 6, yy), (235, 235, 235, 255), max(2, size // 14))
    cv2.line(bgra, (x + size // 2, y + size // 8), (x + size // 2, y + 7 * size // 8), (235, 235, 235, 255),
             max(2, size // 14))


@pytest.fixture(scope="session")
def page_bgra():
    page, cells = make_page()
    return to_bgra(page), cells


def shared_dir() -> Path | None:
    """The read-only shared folder beside the clone, if there is one."""
    for cand in (os.environ.get("QUORVANE_SHARED"), REPO.parent / "shared"):
        if cand and Path(cand).is_dir():
            return Path(cand)
    return None


def placed(image):
    """What find_calligraphers returns for `image`, with where the work
    was put in it (_annotate.Placement)."""
    from calligraphy_process import _annotate, _image, _pipeline
    bgra = _image.as_bgra(image)
    return _annotate.compose(bgra, _pipeline.recognise(bgra))


def faithful_share(region: np.ndarray, image: np.ndarray) -> float:
    """Share of the pixels of a placed work that match the picture scaled
    independently to the region's size, within a few levels."""
    rh, rw = region.shape[:2]
    h, w = image.shape[:2]
    interp = cv2.INTER_AREA if rw <= w else cv2.INTER_LINEAR
    ref = cv2.resize(np.ascontiguousarray(image[:, :, :3]), (rw, rh), interpolation=interp)
    return float((np.abs(region[:, :, :3].astype(int) - ref.astype(int)).max(axis=2) <= 12).mean())
