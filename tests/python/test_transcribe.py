"""What the work says, as the pipeline puts it together: the main text in
reading order, each character read once, the known text where a source is
found, and all of it shown in the returned picture and on the command
line.  The reading network and the corpus are replaced by fixed answers
here (their own tests read real characters and texts)."""

from __future__ import annotations

import json
import subprocess
import sys

import numpy as np
import pytest

from conftest import REPO, make_page, placed, to_bgra

from calligraphy_process import SCRIPT_NAMES_ZH, SCRIPTS, _pipeline, _records, _script, _transcribe
from calligraphy_process._records import CharReading

TEXT = "天地玄黃宇宙洪荒日月盈昃辰宿列張"


def answers(script: str):
    p = np.full(len(SCRIPTS), 0.02, np.float32)
    p[SCRIPTS.index(script)] = 0.92
    return lambda crops, prepared=None: np.tile(p, (len(crops), 1))


@pytest.fixture
def fixed(monkeypatch):
    """The reader answers the characters of TEXT in the order it is asked,
    the first one unsure; the corpus knows TEXT with one character other
    than the reading's."""
    asked = []

    def read_lines(lines, alone=()):
        asked.append([len(line) for line in lines])
        out, k = [], 0
        for line in lines:
            out.append([CharReading(TEXT[(k + i) % len(TEXT)], 0.3 if k + i == 0 else 0.95,
                                    (("人", 0.02),)) for i in range(len(line))])
            k += len(line)
        return out

    class Source:
        title, author, score = "千字文", "周兴嗣", 40.0

        def __init__(self, n):
            self.known = tuple(TEXT[i % len(TEXT)] if i != 2 else "元" for i in range(n))
            self.differs = tuple(i == 2 for i in range(n))

    monkeypatch.setattr(_transcribe._reading, "read_lines", read_lines)
    monkeypatch.setattr(_transcribe._source, "find_source", lambda readings: Source(len(readings)))
    # nor does the corpus's bigram model weigh the fixed answers
    monkeypatch.setattr(_transcribe, "USE_BIGRAMS", False)
    monkeypatch.setattr(_script, "classify_glyphs", answers("regular"))
    return asked


def layout(sides: list[list]) -> _records.Layout:
    """Columns right to left of square boxes of the given sides (or
    boxes of the given (width, height))."""
    boxes, lines = [], []
    for c, column in enumerate(sides):
        idx = []
        y = 0
        for s in column:
            x = 1000 - 120 * c
            w, h = s if isinstance(s, tuple) else (s, s)
            boxes.append((x - w, y, x, y + h))
            idx.append(len(boxes) - 1)
            y += 110
        lines.append(np.array(idx))
    return _records.Layout(boxes=np.array(boxes, np.int64), lines=lines)


@pytest.mark.parametrize("sides, kept", [
    # three even columns: all of it
    ([[100] * 4] * 3, [[0, 1, 2, 3], [4, 5, 6, 7], [8, 9, 10, 11]]),
    # a signature in small characters closing the last column
    ([[100] * 4, [100, 100, 40, 40]], [[0, 1, 2, 3], [4, 5]]),
    # an inscription column of small characters beside the last one
    ([[100] * 4, [100] * 4, [45] * 6], [[0, 1, 2, 3], [4, 5, 6, 7]]),
    # one small character inside a line is text (一, 口), not a signature
    ([[100, 40, 100, 100]], [[0, 1, 2, 3]]),
    # a column of notes whose boxes hold two small characters each: as long
    # as the text's characters, but half as wide
    ([[100] * 4, [100] * 4, [(50, 100)] * 4], [[0, 1, 2, 3], [4, 5, 6, 7]]),
    # a column of flat characters (一, 二) is as wide as the others: kept
    ([[100] * 4, [(100, 40)] * 4], [[0, 1, 2, 3], [4, 5, 6, 7]]),
])
def test_main_text_leaves_out_signatures_and_inscriptions(sides, kept):
    assert [list(line) for line in _transcribe.main_text(layout(sides))] == kept


def test_the_text_is_read_once_per_character_in_reading_order(fixed):
    page, cells = make_page(cols=3, rows=4, cell=120, state=3)
    r = _pipeline.recognise(to_bgra(page))
    # each column read as one line, once
    assert fixed == [[4, 4, 4]]
    assert [c.box for c in r.reading] == [tuple(b) for b in r.found_boxes]
    assert [c.line for c in r.reading] == [0] * 4 + [1] * 4 + [2] * 4
    # the known text is shown, the differing character marked as corrected,
    # the reading kept beside it
    assert r.text == "".join(TEXT[i] if i != 2 else "元" for i in range(12))
    assert [c.corrected for c in r.reading] == [i == 2 for i in range(12)]
    assert r.reading[2].read == TEXT[2]
    assert (r.source.title, r.source.author) == ("千字文", "周兴嗣")
    # an unsure character the source confirms is no longer uncertain; the
    # probability stays the reader's (as shown)
    assert r.reading[0].prob == pytest.approx(_transcribe.shown(0.3, "regular")) and not r.reading[0].uncertain


@pytest.mark.parametrize("script", SCRIPTS)
def test_a_script_is_read_whole_or_not_at_all_and_says_which(monkeypatch, fixed, script):
    from calligraphy_process import _annotate, _report
    monkeypatch.setattr(_script, "classify_glyphs", answers(script))
    page, _ = make_page(cols=2, rows=3, cell=120, state=4)
    r = _pipeline.recognise(to_bgra(page))
    assert SCRIPTS[r.script] == script
    offered = r.transcript.offered
    # the reader is asked only for a script whose 释文 is offered, and then
    # for every character once
    assert bool(fixed) == offered
    assert (len(r.reading) == 6) == offered and (r.text != "") == offered
    assert r.transcript.less_sure <= offered
    # a work whose script is not read says so, naming the script
    why = _report.reason(r)
    assert (why is None) == offered and (offered or script in why)
    if script in ("regular", "running", "cursive"):
        assert offered
    if r.transcript.less_sure:
        # the less sure reading is marked with its own script's name
        head = _annotate.panel_items(r, True)[0][1][0].text
        assert head == f"释文（{SCRIPT_NAMES_ZH[SCRIPTS.index(script)]}，仅供参考）："


def _dark(region: np.ndarray) -> float:
    return float((region[:, :, :3].min(axis=2) < 90).mean())


def test_the_picture_shows_the_reading_and_the_text(fixed, monkeypatch):
    # four large characters: room for each reading beside its box
    page, cells = make_page(cols=2, rows=2, cell=260, state=6)
    image = to_bgra(page)
    picture, where = placed(image)
    r = _pipeline.recognise(image)
    from calligraphy_process import _annotate
    monkeypatch.setattr(_annotate, "_draw_labels", lambda *a: None)
    bare, _ = placed(image)
    s, (ox, oy) = where.scale, where.work[:2]
    px = where.text_px
    for c in r.reading:
        x0, y0, x1, y1 = (int(round(v * s)) for v in c.box)
        # the reading is written beside the box, on its own ground...
        left = picture[oy + y0:oy + y0 + 2 * px, max(0, ox + x0 - 3 * px):ox + x0]
        right = picture[oy + y0:oy + y0 + 2 * px, ox + x1:ox + x1 + 3 * px]
        assert max(_dark(left), _dark(right)) > 0.02
        # ...and never over the character: inside its box the picture is as without labels
        inside = (slice(oy + y0, oy + y1), slice(ox + x0, ox + x1))
        assert (picture[inside] == bare[inside]).all()
    x0, y0, x1, y1 = where.panel
    assert _dark(picture[y0:y1, x0:x1]) > 0.01


def test_no_reading_is_drawn_where_boxes_are_small(fixed):
    page, _ = make_page(cols=12, rows=16, cell=60, state=7)
    image = to_bgra(page)
    picture, where = placed(image)
    r = _pipeline.recognise(image)
    assert len(r.reading) == 192
    s, (ox, oy) = where.scale, where.work[:2]
    # the box corners keep the page's paper: no label pasted over them
    white = 0
    for c in r.reading:
        x0, y0, x1, y1 = (int(round(v * s)) for v in c.box)
        white += (picture[oy + y0 + 2:oy + y0 + 6, ox + x1 - 8:ox + x1 - 2, :3] >= 252).all()
    assert white == 0


def test_command_line_prints_a_line_per_picture_and_names_what_it_cannot_read(tmp_path):
    import cv2
    good = tmp_path / "作品.png"
    page, _ = make_page(cols=2, rows=3, cell=120, state=5)
    cv2.imwrite(str(tmp_path / "w.png"), page)
    (tmp_path / "w.png").rename(good)
    bad = tmp_path / "broken.jpg"
    bad.write_bytes(b"not a picture")
    run = subprocess.run([sys.executable, "-m", "calligraphy_process", str(bad), str(good), str(tmp_path / "gone.png")],
                         cwd=REPO / "python", capture_output=True, text=True, timeout=300)
    assert run.returncode == 1
    lines = run.stdout.strip().splitlines()
    assert len(lines) == 1
    out = json.loads(lines[0])
    assert out["file"] == str(good)
    # the fields it always had come first in meaning; the whole result beside them
    assert set(out) >= {"file", "script", "confidence", "masters", "text", "source",
                        "runner_up", "style", "seals", "characters", "reason", "warning"}
    assert out["script"] in SCRIPTS and 0 < out["confidence"] <= 1
    assert [m["id"] for m in out["masters"]][:4] == list(range(4 * SCRIPTS.index(out["script"]),
                                                                4 * SCRIPTS.index(out["script"]) + 4))
    assert str(bad) in run.stderr and "gone.png" in run.stderr


@pytest.mark.parametrize("known, pairs, n, order", [
    # a known text decides, whichever order makes more pairs
    ([True, False], [0.1, 0.9], 20, 0),
    ([False, True], [0.9, 0.1], 20, 1),
    # without one, the order that makes words where the other does not ...
    ([False, False], [0.1, 0.5], 20, 1),
    # ... and not on a hair's difference, nor on a few characters
    ([False, False], [0.4, 0.5], 20, 0),
    ([False, False], [0.1, 0.5], 4, 0),
    # no other order offered
    ([False], [0.1], 20, 0),
])
def test_the_writer_order_is_the_one_a_text_supports(known, pairs, n, order):
    from calligraphy_process import _order
    assert _order.writer_order(known, pairs, n) == order


@pytest.mark.parametrize("text, per_column, title", [
    # a plaque: one row, read right to left
    ("天朗氣清惠風", 1, "蘭亭集序"),
    # the usual columns, right to left
    ("床前明月光疑是地上霜", 5, "靜夜思"),
])
def test_a_known_text_is_read_in_its_writer_order_and_named(text, per_column, title):
    # the real reader and index: a typeface stands in for clean brush writing
    sources = pytest.importorskip("training.sources", reason="python/training is not on the path")
    pages = pytest.importorskip("training.pages", reason="python/training is not on the path")
    from calligraphy_process import _source
    try:
        _source.check_files()
    except ImportError:
        pytest.skip("the index of known texts was not built (scripts/install-corpus)")
    if sources.missing_requirements():
        pytest.skip("the page fonts are not installed")
    font = sources.FontSource("ukai")
    page = pages.render_page(font, list(text), per_column=per_column, cell=110, margin=55)
    r = _pipeline.recognise(page)
    assert r.source is not None and _source.fold(r.source.title) == _source.fold(title)
    assert _source.fold(r.text) == _source.fold(text)


def test_a_text_too_long_for_the_panel_is_cut_short_and_the_legend_stays():
    from calligraphy_process import _annotate
    chars = [_records.CharInfo(char="永", read="永", prob=0.9, alternatives=(), box=(0, 0, 10, 10), index=i,
                               line=0, corrected=False) for i in range(1200)]
    r = _records.Recognition(vote=_records.ScriptVote(script=2, confidence=0.9, shares=np.eye(5)[2]), characters=96, found=1200,
                             box_scripts=np.full(96, 2), transcript=_records.Transcript(offered=True, chars=chars))
    font = _annotate._font(_annotate.TEXT_PX)
    if font is None:
        pytest.skip("no CJK font")
    room = _annotate._row_room(False, int(round(_annotate.TEXT_PX * 1.45)), _annotate.TEXT_PX // 2)
    rows = _annotate._rows(font, _annotate.TEXT_PX, _annotate.panel_items(r, True), 520, room)
    texts = ["".join(seg.text for seg in row) for row in rows]
    assert len(rows) <= room
    assert any("共 1200 字" in t for t in texts)
    assert texts[-1].startswith("识别 1200 字") and any(t.startswith("书体：") for t in texts)


@pytest.mark.parametrize("boxes, units", [
    # a character cut into a top and a bottom part, then a whole one
    ([(0, 0, 100, 45), (0, 55, 100, 100), (0, 120, 100, 220)], [[0, 1], [2]]),
    # a character cut into a left and a right part
    ([(0, 0, 45, 100), (55, 5, 100, 95), (0, 120, 100, 220)], [[0, 1], [2]]),
    # whole characters set close, and a flat one (一) between: all apart
    ([(0, 0, 100, 100), (10, 110, 90, 130), (0, 140, 100, 240)], [[0], [1], [2]]),
    # two characters that touch, grouped as one box: read as two
    ([(0, 0, 100, 210), (0, 230, 100, 330)], [[0], [0], [1]]),
])
def test_the_reader_sees_whole_characters(boxes, units):
    from calligraphy_process import _candidates, _crops
    b = np.array(boxes, np.int64)
    lay = _records.Layout(boxes=b, lines=[np.arange(len(b))], vertical=True)
    got = _candidates.default_units(lay, _crops.Glyphs(None, None, b), lay.lines[0], 0)
    assert [list(u.members) for u in got] == units
    # each character lies within its parts' union, the parts covering it
    for m in set(u.members for u in got):
        cover = [_candidates.unit_box(b, u, True) for u in got if u.members == m]
        m = list(m)
        union = (b[m, 0].min(), b[m, 1].min(), b[m, 2].max(), b[m, 3].max())
        assert (min(c[0] for c in cover), min(c[1] for c in cover),
                max(c[2] for c in cover), max(c[3] for c in cover)) == union
