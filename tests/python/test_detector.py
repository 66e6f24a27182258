"""Where the writing is: the learned detector's failures, one answer at any
size, polarity per region, and a legend that stays readable in the window."""

from __future__ import annotations

from dataclasses import replace

import cv2
import numpy as np
import pytest

from conftest import INK, PAPER, cell_of, make_page, to_bgra

from calligraphy_process import _annotate, _pipeline

@pytest.mark.parametrize("factor", [0.5, 3.0])
def test_same_answer_at_any_size(page_bgra, factor):
    image, cells = page_bgra
    h, w = image.shape[:2]
    scaled = cv2.resize(image, (int(w * factor), int(h * factor)),
                        interpolation=cv2.INTER_AREA if factor < 1 else cv2.INTER_CUBIC)
    base, other = _pipeline.recognise(image), _pipeline.recognise(scaled)
    assert other.found == base.found == len(cells)
    assert _pipeline.master_ids(other) == _pipeline.master_ids(base)
    # The same characters, in the same order, wherever the picture's size.
    np.testing.assert_allclose(other.found_boxes / factor, base.found_boxes, atol=2 + 2 / factor)


def test_dark_panel_beside_light_page_each_read_in_its_own_polarity():
    # A rubbing pasted beside a column of ordinary writing on the same page.
    page, cells = make_page(cols=4, rows=4, cell=110, state=41)
    split = 60 + 2 * 110
    page[:, :split] = 255 - page[:, :split]
    r = _pipeline.recognise(to_bgra(page))
    assert r.found == len(cells)
    assert sorted(cell_of(b, cells) for b in r.found_boxes) == list(range(len(cells)))


def test_pink_flower_is_not_a_stamp():
    page, cells = make_page(cols=3, rows=3, cell=120, state=5)
    bgra = to_bgra(page)
    bgr = np.ascontiguousarray(bgra[:, :, :3])
    for k in range(6):
        a = k * np.pi / 3
        cv2.ellipse(bgr, (int(40 + 18 * np.cos(a)), int(40 + 18 * np.sin(a))), (16, 9),
                    float(np.degrees(a)), 0, 360, (150, 80, 240), -1, cv2.LINE_AA)
    bgra[:, :, :3] = bgr
    assert _pipeline.recognise(bgra).seals == 0


def _text_height_on_screen(picture: np.ndarray, legend: np.ndarray, window: int = 560) -> float:
    """Height of the legend's first line of text once the whole picture is
    fitted into a window x window square."""
    rows = np.flatnonzero((legend.min(axis=2) < 100).any(axis=1))
    assert len(rows), "the legend holds no text"
    breaks = np.flatnonzero(np.diff(rows) > 1)
    first = rows[: breaks[0] + 1] if len(breaks) else rows
    return len(first) * window / max(picture.shape[:2])


@pytest.mark.parametrize("h, w, beside", [(3000, 500, True), (500, 3000, False), (1200, 1200, False),
                                          (600, 450, False)])
def test_legend_reads_in_the_window(h, w, beside):
    result = replace(_pipeline.vote(np.array([[0.05, 0.1, 0.7, 0.1, 0.05]] * 6, np.float32),
                                    np.array([[0, 0, 50, 50]] * 6), 50.0),
                     characters=6, found=6, seals=1, box_scripts=np.full(6, 2))
    picture, where = _annotate.compose(np.full((h, w, 4), 230, np.uint8), result)
    assert where.beside == beside
    x0, y0, x1, y1 = where.panel
    legend = picture[y0:y1, x0:x1, :3]
    # the window shows the picture one to one at its default size
    assert _text_height_on_screen(picture, legend, window=max(picture.shape[:2])) >= 9


def test_thin_writing_on_orange_paper_is_ink():
    # A fan of small characters on saturated orange paper, photographed in
    # warm light: the ink itself comes out dark brown, and strokes two
    # pixels wide are half paper, so they carry much of its colour.
    page, cells = make_page(cols=6, rows=5, cell=70, margin=40, state=17)
    f = 0.4
    page = cv2.resize(page, None, fx=f, fy=f, interpolation=cv2.INTER_AREA)
    cells = [tuple(int(round(v * f)) for v in c) for c in cells]
    ink = np.clip((PAPER - page.astype(np.float32)) / (PAPER - INK), 0, 1)[:, :, None]
    paper, brown = np.array([32, 151, 250], np.float32), np.array([0, 7, 60], np.float32)
    bgr = (paper * (1 - ink) + brown * ink).astype(np.uint8)
    ok, jpeg = cv2.imencode(".jpg", bgr, [cv2.IMWRITE_JPEG_QUALITY, 80])
    bgr = cv2.imdecode(jpeg, cv2.IMREAD_COLOR)
    r = _pipeline.recognise(np.dstack([bgr, np.full(bgr.shape[:2], 255, np.uint8)]))
    hit = {cell_of(b, cells) for b in r.found_boxes} - {None}
    assert len(hit) >= 0.8 * len(cells), f"{len(hit)} of {len(cells)} characters found"


def test_writing_photographed_in_shadow_is_found():
    # A pen page in a book photographed in shadow: grey paper, and ink only
    # about 50 levels darker than it.
    page, cells = make_page(cols=4, rows=4, cell=90, state=23)
    grey = (160 - (PAPER - page.astype(np.float32)) * 52 / (PAPER - INK)).astype(np.uint8)
    r = _pipeline.recognise(to_bgra(grey))
    hit = {cell_of(b, cells) for b in r.found_boxes} - {None}
    assert len(hit) >= 0.8 * len(cells), f"{len(hit)} of {len(cells)} characters found"


@pytest.mark.parametrize("regions, size", [
    # three columns 100 wide
    ([(0, 0, 100, 900), (120, 0, 220, 900), (240, 0, 340, 900)], 100),
    # a black grid of three rows of huge characters, seen by the coarse
    # canvas as one panel as well, larger than the three together: the
    # rows give the size
    ([(0, 0, 640, 960), (20, 40, 620, 300), (20, 340, 620, 600), (20, 640, 620, 900)], 260),
    # a column seen by both canvases: both still count
    ([(0, 0, 110, 900), (5, 10, 100, 880)], 110),
])
def test_writing_size_is_a_line_of_writing(regions, size):
    from calligraphy_process import _detector

    assert _detector.writing_size(np.array(regions, np.float64)) == pytest.approx(size)


def test_grid_lines_go_without_cutting_the_strokes_they_cross():
    from calligraphy_process._clean import remove_lines
    ink = np.zeros((200, 300), np.uint8)
    ink[40:150, 140:152] = 255            # a stroke 12 px wide
    ink[100:102, 10:290] = 255            # a grid line 2 px thin across it
    ink[0:14, :] = 255                    # a heavy page border
    out = remove_lines(ink, stroke=12.0, min_h=100, min_v=150)
    # the stroke is whole, in one piece, where the line crossed it
    assert out[40:150, 140:152].all()
    assert cv2.connectedComponents(out)[0] == 2
    # the line is gone beside it, and so is the border
    assert not out[98:104, 10:130].any() and not out[98:104, 165:290].any()
    assert not out[0:14, :].any()
