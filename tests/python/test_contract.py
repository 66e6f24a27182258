"""The call contract of find_calligraphers: what the application sends and
what it relies on getting back."""

from __future__ import annotations

import gc
import sys
import weakref

import numpy as np
import pytest

from conftest import placed, faithful_share, add_stamp, make_page, to_bgra

from calligraphy_process import SCRIPTS, _annotate, _pipeline, find_calligraphers
from calligraphy_process._records import ScriptVote


def check_result(result, h: int, w: int) -> tuple[np.ndarray, list]:
    """Everything the bridge relies on, for any picture."""
    assert isinstance(result, tuple) and len(result) >= 2
    picture, ids = result[0], result[1]
    assert isinstance(picture, np.ndarray)
    assert picture.dtype == np.uint8
    assert picture.ndim == 3 and picture.shape[2] == 4
    assert picture.flags.c_contiguous
    # the window's image area's proportions, so the window stretches nothing
    assert (picture.shape[1], picture.shape[0]) == _annotate.VIEW
    assert (picture[:, :, 3] == 255).all()
    assert isinstance(ids, list)
    assert all(type(i) is int for i in ids)
    # The masters of one script, then perhaps those of one other script;
    # the regular masters of a regular work likest hand first, the others
    # in their fixed order.
    assert len(ids) in (0, 4, 8)
    groups = [ids[k:k + 4] for k in range(0, len(ids), 4)]
    regular = SCRIPTS.index("regular")
    for k, g in enumerate(groups):
        s = g[0] // 4
        assert 0 <= s < 5
        if s == regular and k == 0:
            assert sorted(g) == [4 * s + j for j in range(4)]
        else:
            assert g == [4 * s + j for j in range(4)]
    assert len({g[0] // 4 for g in groups}) == len(groups)
    return picture, ids


def test_the_public_surface_serves_the_window(page_bgra):
    # what a star import gives is what the window may call: the call, and
    # the record of the last call that succeeded, none after one that failed
    public = {}
    exec("from calligraphy_process import *", public)
    find, last = public["find_calligraphers"], public["last_recognition"]
    picture, ids = find(page_bgra[0])
    record = last()
    assert [m["id"] for m in record["masters"]] == ids
    assert record["found"] == _pipeline.recognise(page_bgra[0]).found > 0
    with pytest.raises(ValueError):
        find(None)
    assert last() is None


@pytest.mark.parametrize("h, w", [
    (1, 1), (1, 2), (2, 1), (1, 640), (480, 1), (3, 3), (17, 5),
    (300, 20000),   # a long hand scroll
    (20000, 90),    # a hanging scroll as a thin strip
    (480, 640),
])
def test_any_picture_gets_an_answer(h, w):
    rng = np.random.default_rng(h * 7919 + w)
    image = rng.integers(0, 256, (h, w, 4), dtype=np.uint8)
    image[:, :, 3] = 255
    picture, _ = check_result(find_calligraphers(image), h, w)
    shown, where = placed(image)
    assert np.array_equal(shown, picture)
    x0, y0, x1, y1 = where.work
    # Undistorted: both sides scaled alike ...
    assert abs((x1 - x0) - w * where.scale) <= 1 and abs((y1 - y0) - h * where.scale) <= 1
    # ... and the work itself is shown wherever nothing was drawn on it: at
    # least most of it.
    assert faithful_share(picture[y0:y1, x0:x1], image) > 0.5


def test_page_contract(page_bgra):
    image, cells = page_bgra
    picture, ids = check_result(find_calligraphers(image), *image.shape[:2])
    assert len(ids) in (4, 8)
    # The panel beside or below the work holds text.
    _, where = placed(image)
    x0, y0, x1, y1 = where.panel
    assert (picture[y0:y1, x0:x1, :3].min(axis=2) < 100).any()


def test_input_is_neither_written_nor_kept(page_bgra):
    image = page_bgra[0].copy()
    add_stamp(image, 10, 10, 50)
    before = image.copy()
    # A read-only view turns any write into an error instead of a silent
    # change of the application's picture.
    base = image.copy()
    view = base.view()
    view.flags.writeable = False
    ref = weakref.ref(base)
    count = sys.getrefcount(view)
    picture, _ = find_calligraphers(view)
    assert sys.getrefcount(view) == count
    assert np.array_equal(view, before)
    assert not np.shares_memory(picture, view)
    del view, base, picture
    gc.collect()
    # Nothing the module holds still refers to the picture's memory.
    assert ref() is None


def test_other_channel_layouts_and_rejections():
    page, _ = make_page(cols=2, rows=2)
    grey_ids = find_calligraphers(page)[1]
    bgr_ids = find_calligraphers(np.stack([page] * 3, axis=2))[1]
    assert grey_ids == bgr_ids == find_calligraphers(to_bgra(page))[1]


@pytest.mark.parametrize("bad, words", [
    (np.zeros((10, 10, 4), np.float32), "uint8"),
    (np.zeros((10, 10, 4), np.uint16), "uint8"),
    (np.zeros((2, 10, 10, 4), np.uint8), "shape"),
    (np.zeros(10, np.uint8), "shape"),
    (np.zeros((10, 10, 2), np.uint8), "channels"),
    (None, "image"),
    ("picture.png", "image"),
])
def test_wrong_arrays_raise_value_error(bad, words):
    with pytest.raises(ValueError, match=words):
        find_calligraphers(bad)


@pytest.mark.parametrize("shape", [(0, 0, 4), (0, 50, 4), (50, 0, 4)])
def test_empty_picture_reads_as_nothing_found(shape):
    picture, ids = find_calligraphers(np.zeros(shape, np.uint8))
    assert ids == []
    assert picture.dtype == np.uint8 and picture.shape[2] == 4 and picture.size > 0


@pytest.mark.parametrize("view", ["every_other_column", "upside_down", "mirrored", "channel_last_copy"])
def test_views_of_a_picture(page_bgra, view):
    image = page_bgra[0]
    if view == "every_other_column":
        wide = np.zeros((image.shape[0], image.shape[1] * 2, 4), np.uint8)
        wide[:, ::2] = image
        seen, same = wide[:, ::2], image
    elif view == "upside_down":
        seen, same = image[::-1], image[::-1].copy()
    elif view == "mirrored":
        seen, same = image[:, ::-1], image[:, ::-1].copy()
    else:
        planar = np.ascontiguousarray(image.transpose(2, 0, 1))
        seen, same = planar.transpose(1, 2, 0), image
    assert not seen.flags.c_contiguous
    picture, ids = check_result(find_calligraphers(seen), *image.shape[:2])
    expected = find_calligraphers(same)
    assert ids == expected[1]
    assert np.array_equal(picture, expected[0])


@pytest.mark.parametrize("paper", [255, 230, 140, 30])
def test_blank_page_finds_nothing(paper):
    rng = np.random.default_rng(paper)
    grey = np.full((600, 450), paper, np.int16) + rng.integers(-8, 9, (600, 450))
    # A gentle shadow across the page, as in a photograph.
    grey += np.linspace(-25, 25, 450).astype(np.int16)[None, :]
    image = to_bgra(grey.clip(0, 255).astype(np.uint8))
    picture, ids = check_result(find_calligraphers(image), 600, 450)
    assert ids == []
    _, where = placed(image)
    x0, y0, x1, y1 = where.work
    assert faithful_share(picture[y0:y1, x0:x1], image) > 0.99
    # The legend says so: there is text in the panel.
    x0, y0, x1, y1 = where.panel
    band = picture[y0:y1, x0:x1, :3]
    assert band.size > 0 and (band.min(axis=2) < 100).any()


def test_transparent_picture_is_shown_on_white():
    page, _ = make_page(cols=2, rows=2)
    image = to_bgra(page)
    image[:, :, 3] = 255
    image[:40, :, :3] = 0
    image[:40, :, 3] = 0    # transparent band whose colour bytes are black
    picture, ids = check_result(find_calligraphers(image), *image.shape[:2])
    _, where = placed(image)
    x0, y0, x1, _ = where.work
    assert (picture[y0:y0 + int(40 * where.scale) - 1, x0:x1, :3] >= 250).all()
    assert ids == find_calligraphers(to_bgra(page))[1]


def test_deterministic(page_bgra):
    image = page_bgra[0]
    first = find_calligraphers(image)
    second = find_calligraphers(image.copy())
    assert first[1] == second[1]
    assert np.array_equal(first[0], second[0])


def test_legend_without_cjk_font(monkeypatch, page_bgra):
    _annotate._font.cache_clear()
    monkeypatch.setattr(_annotate, "_cjk_face", lambda: None)
    try:
        picture, ids = check_result(find_calligraphers(page_bgra[0]), *page_bgra[0].shape[:2])
        x0, y0, x1, y1 = placed(page_bgra[0])[1].panel
        assert (picture[y0:y1, x0:x1, :3].min(axis=2) < 100).any()
    finally:
        _annotate._font.cache_clear()


@pytest.mark.parametrize("h, w, beside", [(40, 40, None), (300, 300, None), (6000, 1000, True),
                                          (1000, 6000, False), (600, 8000, False)])
def test_the_work_keeps_its_proportions_beside_its_panel(h, w, beside):
    result = _pipeline.Recognition(vote=ScriptVote(script=2, confidence=0.8, runner_up=1,
                                                   shares=np.array([0, .3, .5, .2, 0])),
                                   characters=12, seals=1)
    picture, where = _annotate.compose(np.full((h, w, 4), 200, np.uint8), result)
    assert (picture.shape[1], picture.shape[0]) == _annotate.VIEW
    x0, y0, x1, y1 = where.work
    assert abs((x1 - x0) / (y1 - y0) - w / h) <= 2.0 / min(x1 - x0, y1 - y0) * max(1.0, w / h)
    if beside is not None:
        assert where.beside == beside
    # The panel and the work share the picture without overlapping, and a
    # work of ordinary proportions takes most of it.
    px0, py0, px1, py1 = where.panel
    assert px1 <= x0 or px0 >= x1 or py1 <= y0 or py0 >= y1
    if min(h, w) >= 300 and max(h, w) <= 3 * min(h, w):
        assert (x1 - x0) * (y1 - y0) >= 0.5 * picture.shape[0] * picture.shape[1]


def test_ids_follow_the_vote():
    boxes = np.array([[0, 0, 10, 10]] * 3)
    clear = np.array([[0.05, 0.05, 0.8, 0.05, 0.05]] * 3, np.float32)
    r = _pipeline.vote(clear, boxes, 10.0)
    assert r.script == 2 and r.runner_up is None
    assert _pipeline.master_ids(r) == [8, 9, 10, 11]
    # Half the characters say running, half regular: both scripts are named,
    # the stronger first.
    split = np.array([[0.0, 0.0, 0.55, 0.45, 0.0], [0.0, 0.0, 0.45, 0.55, 0.0],
                      [0.0, 0.0, 0.6, 0.4, 0.0]], np.float32)
    r = _pipeline.vote(split, boxes, 10.0)
    assert _pipeline.master_ids(r) == [8, 9, 10, 11, 12, 13, 14, 15]
    assert _pipeline.master_ids(_pipeline.vote(np.zeros((0, 5)), boxes[:0], 10.0)) == []


@pytest.mark.parametrize("n, regular, running, script, runner_up", [
    # a run of brush-written regular characters, each leaning a little to
    # running: the run reads regular, with running named too
    (8, 0.35, 0.45, "regular", "running"),
    # the same answer for one character stays the classifier's own
    (1, 0.35, 0.45, "running", "regular"),
    # a run of plainly running characters stays running
    (8, 0.1, 0.8, "running", None),
])
def test_a_run_of_characters_leans_to_regular(n, regular, running, script, runner_up):
    p = np.full((n, len(SCRIPTS)), (1.0 - regular - running) / 3, np.float32)
    p[:, SCRIPTS.index("regular")], p[:, SCRIPTS.index("running")] = regular, running
    r = _pipeline.vote(p, np.array([[0, 0, 10, 10]] * n), 10.0)
    assert SCRIPTS[r.script] == script
    assert (SCRIPTS[r.runner_up] if r.runner_up is not None else None) == runner_up
    np.testing.assert_allclose(r.shares.sum(), 1.0)


@pytest.mark.parametrize("where", ["_recognise", "draw_result"])
def test_failure_keeps_no_reference_to_the_input(monkeypatch, page_bgra, where):
    # The application may keep the error it reports; the picture's memory
    # must not stay reachable through its traceback.
    def broken(*args, **kwargs):
        raise ZeroDivisionError("boom")

    monkeypatch.setattr(_pipeline if where == "_recognise" else _annotate, where, broken)
    base = page_bgra[0].copy()
    ref = weakref.ref(base)
    with pytest.raises(RuntimeError, match="^recognition failed: ZeroDivisionError: boom$") as info:
        find_calligraphers(base.view())
    del base
    gc.collect()
    # the error kept, traceback and all, neither chains to the failure
    # inside nor reaches the picture
    assert info.type is RuntimeError
    assert info.value.__context__ is None and info.value.__cause__ is None
    assert ref() is None


def test_bad_input_error_keeps_no_reference_to_the_input():
    base = np.zeros((4, 4, 4), np.float64)
    ref = weakref.ref(base)
    with pytest.raises(ValueError, match="uint8") as info:
        find_calligraphers(base.view())
    del base
    gc.collect()
    assert info.type is ValueError
    assert info.value.__context__ is None and info.value.__cause__ is None
    assert ref() is None
