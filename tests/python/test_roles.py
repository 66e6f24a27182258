"""What each line of a work is (main text, inscription, caption, stamp), the
inscription read apart from the main text, and the master it names put
first among the ids."""

from __future__ import annotations

import json

import cv2
import numpy as np
import pytest

from calligraphy_process import _inscription, _legend, _minor, _report, _roles
from calligraphy_process._naming import COPIED, WRITER, Naming
from calligraphy_process._records import (CAPTION, INSCRIPTION, MAIN, SEAL, CharInfo, Layout, Recognition,
                                          ScriptVote, Transcript)


def page(columns, cell=60, height=700):
    """A layout of columns right to left and its ink: each column is
    (x of its left edge, number of characters, stroke width, character
    side, y of its first character); each character a few strokes."""
    ink = np.zeros((height, 60 + max(x for x, *_ in columns) + cell), np.uint8)
    boxes, lines = [], []
    for x, n, stroke, side, top in sorted(columns, key=lambda c: -c[0]):
        line = []
        for k in range(n):
            y = top + k * int(side * 1.15)
            box = (x, y, x + side, y + side)
            for f in (0.25, 0.5, 0.75):
                cv2.line(ink, (x + 3, y + int(side * f)), (x + side - 3, y + int(side * f)), 255, stroke)
            cv2.line(ink, (x + side // 2, y + 3), (x + side // 2, y + side - 3), 255, stroke)
            line.append(len(boxes))
            boxes.append(box)
        lines.append(np.array(line))
    b = np.array(boxes, np.int64)
    return Layout(boxes=b, lines=lines, vertical=True, char_size=cell), ink


def roles_of(layout, ink, main=None, stamps=()):
    main = layout.lines if main is None else main
    return [(r.role, len(r.members)) for r in _roles.assign(layout, layout.boxes, ink, main, stamps)]


@pytest.mark.parametrize("width", [4, 8, 12])
def test_stroke_width_is_measured_along_the_strokes(width):
    ink = np.zeros((100, 100), np.uint8)
    cv2.line(ink, (10, 50), (90, 50), 255, width)
    cv2.line(ink, (50, 10), (50, 90), 255, width)
    across = int((ink[:, 30] > 0).sum())
    assert _roles.stroke_width(ink, [(0, 0, 100, 100)]) == pytest.approx(across, rel=0.1)


@pytest.mark.parametrize("columns, roles", [
    # a closing column in a finer hand, its characters as large as the text's
    ([(400, 6, 11, 60, 20), (300, 6, 11, 60, 20), (200, 6, 11, 60, 20), (100, 6, 4, 60, 40)],
     [(MAIN, 6), (MAIN, 6), (MAIN, 6), (INSCRIPTION, 6)]),
    # ... but only at the text's end: a fine column inside the text is text
    ([(400, 6, 11, 60, 20), (300, 6, 4, 60, 20), (200, 6, 11, 60, 20)],
     [(MAIN, 6), (MAIN, 6), (MAIN, 6)]),
    # a text of several hands: a closing column finer than most, but not
    # than every column, is more of the text
    ([(400, 6, 11, 60, 20), (300, 6, 7, 60, 20), (200, 6, 11, 60, 20), (100, 6, 6, 60, 20)],
     [(MAIN, 6), (MAIN, 6), (MAIN, 6), (MAIN, 6)]),
    # one line alone stays the text, however fine
    ([(300, 6, 4, 60, 20)], [(MAIN, 6)]),
    # strokes too thin to compare are not compared
    ([(300, 6, 3, 60, 20), (200, 6, 1, 60, 20)], [(MAIN, 6), (MAIN, 6)]),
])
def test_a_finer_hand_closing_the_text_is_its_inscription(columns, roles):
    layout, ink = page(columns)
    assert roles_of(layout, ink) == roles


def finer(ink, box, stroke):
    """The character in `box` drawn again with strokes `stroke` wide."""
    x0, y0, x1, y1 = (int(v) for v in box)
    ink[y0 - 6:y1 + 6, x0 - 6:x1 + 6] = 0
    side = x1 - x0
    for f in (0.25, 0.5, 0.75):
        cv2.line(ink, (x0 + 3, y0 + int(side * f)), (x1 - 3, y0 + int(side * f)), 255, stroke)
    cv2.line(ink, (x0 + side // 2, y0 + 3), (x0 + side // 2, y1 - 3), 255, stroke)


@pytest.mark.parametrize("column, thin, stroke, roles", [
    # the foot of the last column in a finer brush, boxed at the text's size
    (2, 2, 4, [(MAIN, 6), (MAIN, 6), (MAIN, 4), (INSCRIPTION, 2)]),
    # strokes too thin to compare are not compared (3 px against 1)
    (2, 3, 1, [(MAIN, 6), (MAIN, 6), (MAIN, 6)]),
    # one light character closing the text is the text's
    (2, 1, 4, [(MAIN, 6), (MAIN, 6), (MAIN, 6)]),
    # and a fine run closing a column inside the text is the text's
    (1, 2, 4, [(MAIN, 6), (MAIN, 6), (MAIN, 6)]),
])
def test_a_run_in_a_finer_brush_closing_the_text_is_its_inscription(column, thin, stroke, roles):
    main = 11 if stroke > 1 else 2
    layout, ink = page([(400, 6, main, 60, 20), (300, 6, main, 60, 20), (200, 6, main, 60, 20)])
    for i in layout.lines[column][len(layout.lines[column]) - thin:]:
        finer(ink, layout.boxes[i], stroke)
    assert roles_of(layout, ink) == roles


@pytest.mark.parametrize("small, role", [(True, INSCRIPTION), (False, MAIN)])
def test_two_narrow_columns_closing_the_text_boxed_as_one_are_its_inscription(small, role):
    # the closing line's boxes are the text's size; inside them, two
    # columns of characters a third of it (the same brush: no finer hand)
    layout, ink = page([(400, 6, 5, 60, 20), (300, 6, 5, 60, 20), (200, 6, 5, 60, 20)])
    for i in layout.lines[-1] if small else ():
        x0, y0, x1, y1 = (int(v) for v in layout.boxes[i])
        ink[y0 - 6:y1 + 6, x0 - 6:x1 + 6] = 0
        for cx, cy in [(x0 + 2, y0 + 2), (x0 + 36, y0 + 2), (x0 + 2, y0 + 36), (x0 + 36, y0 + 36)]:
            for f in (0.2, 0.8):
                cv2.line(ink, (cx, cy + int(20 * f)), (cx + 20, cy + int(20 * f)), 255, 5)
            cv2.line(ink, (cx + 10, cy), (cx + 10, cy + 20), 255, 5)
    assert roles_of(layout, ink) == [(MAIN, 6), (MAIN, 6), (role, 6)]


def rows_page(heads):
    """Four rows of six characters, left to right; the first character of
    the first `heads` rows in a finer brush (a column of small writing
    left of the rows, boxed into them)."""
    boxes, lines = [], []
    ink = np.zeros((400, 560), np.uint8)
    for r in range(4):
        line = []
        for k in range(6):
            box = (40 + 80 * k, 30 + 80 * r, 100 + 80 * k, 90 + 80 * r)
            line.append(len(boxes))
            boxes.append(box)
            finer(ink, box, 4 if k == 0 and r < heads else 11)
        lines.append(np.array(line))
    return Layout(boxes=np.array(boxes, np.int64), lines=lines, vertical=False, char_size=60), ink


@pytest.mark.parametrize("heads, roles", [
    (4, [(INSCRIPTION, 1), (MAIN, 5)] * 4),
    (2, [(INSCRIPTION, 1), (MAIN, 5)] * 2 + [(MAIN, 6)] * 2),
    # one fine character opening a row is the text's
    (1, [(MAIN, 6)] * 4),
])
def test_small_writing_left_of_the_rows_is_an_inscription(heads, roles):
    layout, ink = rows_page(heads)
    assert roles_of(layout, ink) == roles


def test_what_the_size_tests_left_out_is_an_inscription_beside_the_text_and_a_caption_off_it():
    # three columns of text from y 100; a small column beside them, and one
    # below the text's end (a page number, a printed line)
    layout, ink = page([(400, 5, 11, 60, 100), (300, 5, 11, 60, 100), (200, 5, 11, 60, 100),
                        (120, 5, 4, 25, 150), (300, 2, 4, 25, 480)], height=800)
    main = [line for line in layout.lines if len(line) == 5 and layout.boxes[line[0], 2] - layout.boxes[line[0], 0] == 60]
    got = roles_of(layout, ink, main, stamps=[(110, 300, 150, 340)])
    assert sorted(got) == sorted([(MAIN, 5)] * 3 + [(INSCRIPTION, 5), (CAPTION, 2), (SEAL, 0)])


def test_a_closing_run_of_small_characters_is_an_inscription_of_its_own():
    layout, ink = page([(300, 6, 11, 60, 20)])
    line = layout.lines[0]
    roles = _roles.assign(layout, layout.boxes, ink, [line[:4]])
    assert [(r.role, r.members) for r in roles] == [(MAIN, tuple(line[:4])), (INSCRIPTION, tuple(line[4:]))]


def test_an_inscription_boxed_two_characters_at_a_time_is_grouped_again_at_its_own_size():
    ink = np.zeros((400, 100), np.uint8)
    for k in range(6):
        y = 20 + k * 40
        cv2.rectangle(ink, (30, y), (55, y + 25), 255, 3)
    # the grouping at the main text's size boxed them in twos
    cut = np.array([[28, 18 + 80 * j, 58, 18 + 80 * j + 70] for j in range(3)], np.int64)
    own, own_cut, _ = _inscription.regroup(ink, cut, 2.0, True, [np.arange(3)], 30.0)
    assert len(own.lines) == 1 and len(own.lines[0]) == 6
    # in reading order, and in picture pixels (half the cut frame here)
    assert list(own_cut[:, 1]) == sorted(own_cut[:, 1])
    assert own.boxes[0].tolist() == (own_cut[0] // 2).tolist()


def test_two_columns_boxed_as_one_line_are_both_read(monkeypatch):
    # two narrow columns of small writing boxed at the text's size into one
    # line of the layout: regrouped, they are two lines, and both are read
    from calligraphy_process import _bigram, _crops, _transcribe
    from calligraphy_process._records import CharReading, RoleLine
    ink = np.zeros((400, 160), np.uint8)
    for x in (30, 80):
        for k in range(5):
            cv2.rectangle(ink, (x, 20 + 40 * k), (x + 25, 45 + 40 * k), 255, 3)
    cut = np.array([[25, 15 + 70 * j, 110, 15 + 70 * j + 65] for j in range(3)], np.int64)
    layout = Layout(boxes=cut, lines=[np.arange(3)], vertical=True, char_size=70)
    glyphs = _crops.Glyphs(255 - ink, ink, cut, 70.0, 70.0)
    read = {}

    def read_path(g, own, lines, lm, whole=True):
        read["lines"] = [len(line) for line in lines]
        return [[(CharReading("永和九年暮春之初會于"[5 * k + p], 0.6, ()), _candidates.Unit(k, float(p), p + 1.0, (int(i),)))
                 for p, i in enumerate(line)] for k, line in enumerate(lines)]
    from calligraphy_process import _candidates
    monkeypatch.setattr(_transcribe, "read_path", read_path)
    monkeypatch.setattr(_bigram, "bigrams", lambda: None)
    t = Transcript(roles=[RoleLine(MAIN, (), (200, 0, 300, 400)), RoleLine(INSCRIPTION, (0, 1, 2), (25, 15, 110, 220))])
    got = _inscription.read(glyphs, layout, t, ink)
    assert read["lines"] == [5, 5]
    # columns right to left
    assert sorted({c.line for c in got.inscription}) == [0, 1]
    assert [c.box[0] for c in got.inscription][::5] == [78, 28]


def test_the_detectors_small_regions_chain_into_lines():
    regions = np.array([[10, 100, 30, 120, 1], [11, 125, 31, 146, 1], [10, 150, 29, 170, 1],
                        [200, 100, 220, 120, 1], [10, 400, 30, 420, 1]], np.float64)
    lines = _minor._chain(regions, vertical=True)
    spans = sorted((int(m[0]), int(m[1]), int(m[3])) for m in lines)
    assert spans == [(10, 100, 170), (10, 400, 420), (200, 100, 120)]


@pytest.mark.parametrize("box, stamps, near", [
    ((100, 100, 130, 400), [(95, 420, 135, 460)], True),     # below the column's end
    ((100, 100, 130, 400), [(95, 40, 135, 80)], True),       # above its start
    ((100, 100, 130, 400), [(300, 420, 340, 460)], False),   # under another column
    ((100, 100, 130, 400), [(95, 600, 135, 640)], False),    # far below
    ((100, 100, 130, 400), [], False),
])
def test_a_stamp_by_a_line_is_found_at_either_end(box, stamps, near):
    assert _roles.sealed(box, stamps, vertical=True) is near


def char(c, prob=0.9, line=0):
    return CharInfo(char=c, read=c, prob=prob, alternatives=(), box=(0, 0, 10, 10), index=-1, line=line,
                    corrected=False)


def recognition(script=2, inscription="", probs=None, runner_up=None):
    vote = ScriptVote(script=script, confidence=0.9, runner_up=runner_up,
                      shares=np.array([0.0, 0.1, 0.6, 0.3, 0.0]))
    chars = [char(c, p) for c, p in zip(inscription, probs or [0.9] * len(inscription))]
    t = _inscription.named(Transcript(offered=True, chars=[char("永")], inscription=chars))
    return Recognition(vote=vote, characters=1, found=1, transcript=t)


@pytest.mark.parametrize("inscription, script, runner_up, first, why", [
    # the writer named, one of the script's masters: moved to the front
    ("颜真卿书", 2, None, 9, "款识：颜真卿书"),
    # the master copied, named by his work alone
    ("临九成宫醴泉铭", 2, None, 8, "款识：临九成宫醴泉铭"),
    # a master of another script: put first, the script's masters follow
    ("完白山人邓石如书", 1, None, 2, "款识：邓石如书"),
    # a modern copyist's name moves nothing, however like a master's it looks
    ("颜真青书", 2, None, None, None),
    ("某某临曹全碑", 1, None, None, None),
    ("", 2, 3, None, None),
])
def test_the_master_an_inscription_names_comes_first(inscription, script, runner_up, first, why):
    r = recognition(script, inscription, runner_up=runner_up)
    plain = ScriptVote(script=script, runner_up=runner_up).master_ids()
    ids = r.master_ids()
    if first is None:
        assert ids == plain and r.transcript.named is None and r.transcript.named_why is None
    else:
        assert ids[0] == first and sorted(ids) == sorted(set(plain) | {first})
        assert r.transcript.named_why == why
    assert all(0 <= i <= 19 for i in ids) and len(ids) == len(set(ids))


def test_the_panel_shows_the_inscription_apart_with_its_unsure_characters_dashed():
    r = recognition(2, "颜真卿书", probs=[0.9, 0.2, 0.9, 0.9])
    items = _legend.panel_items(r, chinese=True)
    kinds = [k for k, _ in items]
    text = {k: "".join(s.text for s in segs) for k, segs in items}
    assert text["text"] == "释文：永"
    assert text["inscription"] == "款识：颜真卿书"
    marks = [s.mark for s in dict(items)["inscription"][1:]]
    assert marks == [None, _legend.UNSURE, None, None]
    # the key explains the dash though the 释文 itself is sure
    assert any(s.sample == _legend.UNSURE for s in dict(items)["key"])
    assert [t for k, t in ((k, "".join(s.text for s in segs)) for k, segs in items) if k == "source"] == [
        "首列颜真卿（款识：颜真卿书）"]
    assert kinds.index("text") < kinds.index("inscription") < kinds.index("legend")


@pytest.mark.parametrize("inscription, said", [
    ("癸卯春日王明书", ["署名：王明"]),              # a modern writer: as written, no page
    ("某某临曹全碑", ["署名：某某  所临：曹全碑"]),    # an unsigned model: named, no page
    ("颜真卿书", ["首列颜真卿（款识：颜真卿书）"]),   # a master: his page first, no second line
])
def test_the_panel_says_whom_the_inscription_names(inscription, said):
    items = _legend.panel_items(recognition(2, inscription), chinese=True)
    assert ["".join(s.text for s in segs) for k, segs in items if k == "source"] == said


def test_no_inscription_no_panel_line_and_a_null_record():
    r = recognition(2, "")
    assert "inscription" not in [k for k, _ in _legend.panel_items(r, chinese=True)]
    assert _report.record(r)["inscription"] is None


def test_the_record_carries_the_inscription_and_whom_it_names():
    rec = _report.record(recognition(2, "临颜鲁公多宝塔"))
    ins = rec["inscription"]
    assert ins["text"] == "临颜鲁公多宝塔" and [c["char"] for c in ins["characters"]] == list("临颜鲁公多宝塔")
    assert ins["named"] == {"id": 9, "name": "颜真卿", "why": "款识：临颜鲁公多宝塔"}
    assert ins["namings"][0]["role"] == COPIED and ins["namings"][0]["master"] == 9
    assert rec["masters"][0] == {"id": 9, "name": "颜真卿"}
    json.dumps(rec)


def test_an_unread_character_of_the_inscription_stays_a_gap_in_its_naming():
    # an unread character after 颜真卿书 leaves the name whole; one inside it breaks it
    t = _inscription.named(Transcript(offered=True, inscription=[char(c) for c in [*"颜真卿书", ""]]))
    assert t.named == 9
    t = _inscription.named(Transcript(offered=True, inscription=[char(c) for c in ["颜", "", *"卿书"]]))
    assert t.named is None


def test_a_naming_of_no_master_is_carried_as_written():
    t = _inscription.named(Transcript(offered=True, inscription=[char(c) for c in "李明书"]))
    assert t.namings == [Naming(WRITER, "李明", None, t.namings[0].phrase)] and t.named is None


@pytest.mark.parametrize("stroke, unread, role", [
    (11, False, INSCRIPTION),
    (4, True, INSCRIPTION),
    # in a script not read, the text's own brush: more of the text, not guessed at
    (11, True, "other"),
])
def test_a_narrow_line_left_out_is_an_inscription_in_a_finer_brush_where_the_text_is_not_read(stroke, unread, role):
    layout, ink = page([(400, 6, 11, 60, 20), (300, 6, 11, 60, 20), (200, 6, 11, 60, 20), (120, 6, stroke, 30, 20)])
    main = layout.lines[:3]
    got = [r.role for r in _roles.assign(layout, layout.boxes, ink, main, unread=unread)]
    assert got == [MAIN, MAIN, MAIN, role]


def kai_page(inscription: str = "", cell: int = 110):
    """A poem in the kai typeface, with an inscription at half its size and
    the writer's seal below it."""
    sources = pytest.importorskip("training.sources", reason="python/training is not on the path")
    pages = pytest.importorskip("training.pages", reason="python/training is not on the path")
    if sources.missing_requirements():
        pytest.skip("the page fonts are not installed")
    return pages.render_page(sources.FontSource("ukai"), list("白日依山盡黃河入海流"), per_column=5, cell=cell,
                             margin=cell // 2, inscription=list(inscription), seal=list("王明"), inscription_size=0.5)


@pytest.mark.parametrize("copied", ["临颜真卿多宝塔", pytest.param("临颜鲁公多宝塔", marks=pytest.mark.xfail(
    strict=True, reason="beside 鲁公 the retrained reader takes this face's 颜 at half size for 頗"))])
def test_a_rendered_copy_puts_its_model_first_and_a_modern_signature_moves_nothing(copied):
    from calligraphy_process import _pipeline, _source
    plain, signed, copy = (_pipeline.recognise(kai_page(i)) for i in ("", "癸卯春日王明书", copied))
    assert not plain.transcript.inscription and plain.master_ids()[0] != 9
    assert _source.fold(signed.transcript.inscription_text) == _source.fold("癸卯春日王明书")
    assert signed.transcript.named is None and signed.master_ids() == plain.master_ids()
    assert _source.fold(copy.transcript.inscription_text) == _source.fold(copied)
    assert copy.master_ids()[0] == 9 and copy.transcript.named_why.startswith("款识：")
    # the inscription is not read into the main text
    assert copy.transcript.text == signed.transcript.text == plain.transcript.text


def test_a_long_printed_line_is_told_print_on_its_first_pass_and_not_read_further(monkeypatch):
    from calligraphy_process import _bigram, _crops, _candidates, _transcribe
    from calligraphy_process._records import CharReading, RoleLine
    n = 25
    boxes = np.array([(10, 10 + 30 * k, 30, 35 + 30 * k) for k in range(n)], np.int64)
    layout = Layout(boxes=boxes, lines=[np.arange(n)], vertical=True, char_size=25.0)
    asked = []

    def read_path(glyphs, own, lines, lm=None, whole=True):
        asked.append([len(line) for line in lines])
        # print: every character read surely
        return [[(CharReading("天", 1.0, ()), _candidates.Unit(0, float(p), p + 1.0, (int(i),)))
                 for p, i in enumerate(line)] for line in lines]

    monkeypatch.setattr(_transcribe, "read_path", read_path)
    monkeypatch.setattr(_bigram, "bigrams", lambda: None)
    t = Transcript(offered=True, roles=[RoleLine(INSCRIPTION, tuple(range(n)), (10, 10, 30, 10 + 30 * n))])
    got = _inscription.read(_crops.Glyphs(None, None, boxes, 25.0), layout, t)
    assert asked == [[_inscription.SCREEN]]
    assert not got.inscription and [r.role for r in got.roles] == [CAPTION]
