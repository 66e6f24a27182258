"""Finding the writing: characters, columns, rubbings and seal stamps on
synthetic pages whose true layout is known."""

from __future__ import annotations

import cv2
import numpy as np
import pytest

from conftest import placed, INK, PAPER, add_stamp, make_page, to_bgra

from calligraphy_process import _annotate, _pipeline, find_calligraphers


def cell_of(box, cells):
    cx, cy = (box[0] + box[2]) / 2, (box[1] + box[3]) / 2
    hits = [i for i, (x0, y0, x1, y1) in enumerate(cells) if x0 <= cx < x1 and y0 <= cy < y1]
    return hits[0] if hits else None


@pytest.mark.parametrize("cols, rows, cell, grid, inverted", [
    (3, 4, 120, False, False),
    (3, 4, 120, True, False),    # copybook grid lines through the page
    (3, 4, 120, False, True),    # stone rubbing: light writing on dark
    (5, 6, 60, True, True),
    (4, 5, 560, False, False),   # 7 megapixels: boxes mapped back to full size
    (80, 2, 100, False, False),  # a long scroll, 8000 pixels wide
])
def test_every_character_found_once_in_reading_order(cols, rows, cell, grid, inverted):
    page, cells = make_page(cols=cols, rows=rows, cell=cell, grid=grid, state=cols * rows)
    if inverted:
        page = 255 - page
    r = _pipeline.recognise(to_bgra(page))
    assert r.inverted == inverted
    assert r.found == len(cells)
    assert r.characters == min(len(cells), _pipeline.MAX_GLYPHS)
    found = [cell_of(b, cells) for b in r.found_boxes]
    # Columns right to left, each top to bottom: the order the cells were made in.
    assert found == list(range(len(cells)))
    # ... and the lines are kept: one per column, each its characters in order.
    assert [list(line) for line in r.lines] == [list(range(c * rows, (c + 1) * rows)) for c in range(cols)]
    for b, i in zip(r.found_boxes, found):
        x0, y0, x1, y1 = cells[i]
        ink = 255 - INK if inverted else INK
        ys, xs = np.nonzero(np.abs(page[y0:y1, x0:x1].astype(int) - ink) < 40)
        # Tight around the whole character: all its strokes, nothing of the
        # neighbouring cells.
        tol = 2 + cell // 60
        assert abs(b[0] - (x0 + xs.min())) <= tol and abs(b[2] - (x0 + xs.max() + 1)) <= tol
        assert abs(b[1] - (y0 + ys.min())) <= tol and abs(b[3] - (y0 + ys.max() + 1)) <= tol


@pytest.mark.parametrize("cols, rows, col_gap, transpose, vertical", [
    (2, 8, 60, True, False),    # two rows across the page, lines well apart
    (2, 8, 60, False, True),
    (30, 3, 50, False, True),   # a hand scroll: many short columns
    (3, 3, 0, False, True),     # an even grid reads as columns
])
def test_columns_or_rows(cols, rows, col_gap, transpose, vertical):
    page, cells = make_page(cols=cols, rows=rows, cell=100, col_gap=col_gap, state=3)
    if transpose:
        page = page.T.copy()
    r = _pipeline.recognise(to_bgra(page))
    assert r.vertical == vertical
    assert r.found == len(cells)


@pytest.mark.parametrize("where", ["margin", "on_paper_between_columns", "rubbing"])
def test_red_stamp_is_outlined_and_not_read(where):
    page, cells = make_page(cols=3, rows=4, cell=120, state=11)
    if where == "rubbing":
        page = 255 - page
    clean = to_bgra(page)
    stamped = clean.copy()
    x, y, size = {"margin": (400, 525, 55), "on_paper_between_columns": (425, 200, 50),
                  "rubbing": (10, 10, 48)}[where]
    add_stamp(stamped, x, y, size)
    r0 = _pipeline.recognise(clean)
    r1 = _pipeline.recognise(stamped)
    assert r0.seals == 0 and r1.seals == 1
    for b in r1.boxes:
        overlap_w = min(b[2], x + size) - max(b[0], x)
        overlap_h = min(b[3], y + size) - max(b[1], y)
        assert overlap_w <= 0 or overlap_h <= 0, "a stamp was read as a character"
    # A stamp is seal script; masked, it cannot pull the vote.
    assert r1.found == r0.found
    assert r1.script == r0.script
    np.testing.assert_allclose(r1.shares, r0.shares, atol=1e-3)
    picture, ids = find_calligraphers(stamped)
    assert ids == find_calligraphers(clean)[1]
    _, where = placed(stamped)
    s, (ox, oy) = where.scale, where.work[:2]
    a0, b0 = int(ox + (x - 6) * s), int(oy + (y - 6) * s)
    a1, b1 = int(ox + (x + size + 6) * s) + 1, int(oy + (y + size + 6) * s) + 1
    ring = picture[max(0, b0):b1, max(0, a0):a1, :3].reshape(-1, 3)
    seal_colour = np.array(_annotate.SEAL_COLOUR)
    assert (np.abs(ring.astype(int) - seal_colour).sum(axis=1) < 60).sum() > size * s


def test_red_paper_is_not_a_stamp():
    page, cells = make_page(cols=3, rows=3, cell=120, state=5)
    bgra = to_bgra(page)
    ink = page < 128
    bgra[~ink] = (40, 40, 190, 255)    # couplet paper: red all over
    r = _pipeline.recognise(bgra)
    assert r.seals == 0
    assert r.found == len(cells)


def test_rubbing_pasted_on_a_light_page():
    # A black panel with light writing on a white sheet: the sheet decides
    # the polarity of the whole, the panel must be read inverted all the same.
    page, cells = make_page(cols=3, rows=3, cell=100, state=21)
    sheet = np.full((page.shape[0] + 300, page.shape[1] + 300), 245, np.uint8)
    sheet[150:-150, 150:-150] = 255 - page
    r = _pipeline.recognise(to_bgra(sheet))
    assert not r.inverted
    assert r.found == len(cells)
    shifted = [(x0 + 150, y0 + 150, x1 + 150, y1 + 150) for x0, y0, x1, y1 in cells]
    assert [cell_of(b, shifted) for b in r.boxes] == list(range(len(cells)))


def test_black_grid_panel_below_a_white_page():
    # Large light characters on a black copybook grid that is hardly larger
    # than a few characters, with white page above and around it: near the
    # panel's edges as much page as panel surrounds a pixel, and the black
    # margin must still not be read as strokes.
    panel, cells = make_page(cols=3, rows=2, cell=200, margin=24, grid=True, state=5)
    panel = 255 - panel
    top, side = 420, 40
    sheet = np.full((panel.shape[0] + top + side, panel.shape[1] + 2 * side), 240, np.uint8)
    sheet[top:top + panel.shape[0], side:side + panel.shape[1]] = panel
    r = _pipeline.recognise(to_bgra(sheet))
    shifted = [(x0 + side, y0 + top, x1 + side, y1 + top) for x0, y0, x1, y1 in cells]
    assert r.found == len(cells)
    assert [cell_of(b, shifted) for b in r.found_boxes] == list(range(len(cells)))
    for b, (x0, y0, x1, y1) in zip(r.found_boxes, shifted):
        ys, xs = np.nonzero(sheet[y0:y1, x0:x1] > 200)
        tol = 6
        assert abs(b[0] - (x0 + xs.min())) <= tol and abs(b[2] - (x0 + xs.max() + 1)) <= tol
        assert abs(b[1] - (y0 + ys.min())) <= tol and abs(b[3] - (y0 + ys.max() + 1)) <= tol


@pytest.mark.parametrize("thick", [3, 4])
def test_grid_photographed_at_a_slant_does_not_join_characters(thick):
    # A copybook grid of lines about half a stroke thick, the page turned
    # 6 degrees: no straight opening finds the lines, which then chain
    # whole columns of characters into one box.
    page, cells = make_page(cols=3, rows=4, cell=120, state=5)
    h, w = page.shape
    lines = np.zeros_like(page)
    for c in range(4):
        cv2.line(lines, (60 + c * 120, 20), (60 + c * 120, h - 20), 255, thick)
    for r in range(5):
        cv2.line(lines, (20, 60 + r * 120), (w - 20, 60 + r * 120), 255, thick)
    page[lines > 0] = np.minimum(page[lines > 0], 90)
    turn = cv2.getRotationMatrix2D((w / 2, h / 2), 6, 1.0)
    page = cv2.warpAffine(page, turn, (w, h), borderValue=PAPER)
    centres = np.array([[(x0 + x1) / 2, (y0 + y1) / 2, 1.0] for x0, y0, x1, y1 in cells]) @ turn.T
    r = _pipeline.recognise(to_bgra(page))
    assert r.found == len(cells)
    held = [int(sum(b[0] <= x < b[2] and b[1] <= y < b[3] for x, y in centres)) for b in r.found_boxes]
    assert held == [1] * len(cells)


def test_shadow_in_a_book_fold_does_not_swallow_the_page():
    # The dark wedge down the gutter of an open book, touching the
    # characters beside it and holding more ink than all of them: taken
    # for one huge character, it set the writing size to the page's.
    page, cells = make_page(cols=4, rows=5, cell=120, state=9)
    h, x = page.shape[0], 60 + 2 * 120
    wedge = np.array([[x - 10, 70], [x + 10, 70], [x + 80, h - 70], [x - 80, h - 70]], np.int32)
    cv2.fillPoly(page, [wedge], INK + 10)
    r = _pipeline.recognise(to_bgra(page))
    assert r.char_size < 1.5 * 120
    found = [cell_of(b, cells) for b in r.found_boxes]
    # one box a character, except those the shadow covers
    assert None not in found and len(set(found)) == len(found) >= len(cells) - 2


@pytest.mark.parametrize("squeeze", [0.45, 0.5])
def test_tall_characters_set_close_are_not_boxed_in_pairs(squeeze):
    # Seal characters are tall; set in a grid, two side by side make a box
    # no wider than one character is tall, and were taken for one.
    page, cells = make_page(cols=6, rows=3, cell=120, state=11)
    page = cv2.resize(page, None, fx=squeeze, fy=1.0, interpolation=cv2.INTER_AREA)
    cells = [(int(x0 * squeeze), y0, int(x1 * squeeze), y1) for x0, y0, x1, y1 in cells]
    r = _pipeline.recognise(to_bgra(page))
    found = [cell_of(b, cells) for b in r.found_boxes]
    assert None not in found and sorted(found) == list(range(len(cells)))
    for b, i in zip(r.found_boxes, found):
        assert b[2] - b[0] <= cells[i][2] - cells[i][0]


@pytest.mark.parametrize("rubbing", [False, True])
def test_classifier_gets_dark_ink_on_white_crops(monkeypatch, rubbing):
    from calligraphy_process import _script

    seen = []

    def spy(crops, prepared=None):
        seen.extend(crops)
        return np.full((len(crops), 5), 0.2, np.float32)

    monkeypatch.setattr(_script, "classify_glyphs", spy)
    page, cells = make_page(cols=3, rows=3, cell=120, grid=True, state=8)
    if rubbing:
        page = 255 - page
    bgra = to_bgra(page)
    add_stamp(bgra, 10, 10, 45)
    _pipeline.recognise(bgra)
    assert len(seen) == len(cells)
    for crop in seen:
        assert crop.ndim == 2 and crop.dtype == np.uint8
        border = np.concatenate([crop[0], crop[-1], crop[:, 0], crop[:, -1]])
        # A white margin all round, dark strokes inside, nothing in between
        # such as paper grain or grid lines.
        assert (border == 255).all()
        assert (crop < 80).mean() > 0.05
        assert ((crop > 110) & (crop < 255)).mean() < 0.02
