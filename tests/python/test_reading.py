"""Character reading: columns of crops in, one calibrated reading per crop out."""

from __future__ import annotations

import threading
from pathlib import Path

import numpy as np
import pytest
from PIL import Image, ImageDraw, ImageFont

from calligraphy_process import _reading as reading
from calligraphy_process._crops import with_margin

FONTS = [Path("/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc"),
         Path("/usr/share/fonts/truetype/arphic/ukai.ttc")]
POEM = "床前明月光疑是地上霜举头望明月低头思故乡"


def _render(ch: str, font: Path, size: int = 96) -> np.ndarray:
    pic = Image.new("L", (size + 40, size + 40), 255)
    ImageDraw.Draw(pic).text((20, 10), ch, fill=0, font=ImageFont.truetype(str(font), size))
    dark = np.asarray(pic)
    ys, xs = np.nonzero(dark < 128)
    return with_margin(dark[ys.min():ys.max() + 1, xs.min():xs.max() + 1])


@pytest.fixture(scope="module")
def poem_crops():
    font = next((f for f in FONTS if f.is_file()), None)
    if font is None:
        pytest.skip("no CJK font installed")
    return [_render(c, font) for c in POEM]


@pytest.mark.parametrize("font", FONTS, ids=lambda f: f.stem)
def test_rendered_column_is_read(font):
    if not font.is_file():
        pytest.skip(f"{font} not installed")
    crops = [_render(c, font) for c in POEM]
    # one column longer than the network's line, so it is read in chunks
    got = reading.read_lines([crops])[0]
    right = sum(reading.fold(r.char) == reading.fold(c) for r, c in zip(got, POEM))
    assert right >= len(POEM) - 1, "".join(r.char for r in got)


def test_lone_character_is_read(poem_crops):
    got = reading.read_lines([[c] for c in poem_crops[:5]])
    assert [r[0].char for r in got] == list(POEM[:5])


@pytest.mark.parametrize("length", [0, 1, 3, reading.SLOTS, reading.SLOTS + 1, 2 * reading.SLOTS + 3])
def test_one_reading_per_crop(poem_crops, length):
    blank = np.full((40, 30), 255, np.uint8)
    empty = np.zeros((0, 0), np.uint8)
    col = [poem_crops[i % len(poem_crops)] for i in range(length)]
    if length > 2:
        col[1], col[-1] = blank, empty
    lines = [col, [], [poem_crops[0]]]
    got = reading.read_lines(lines)
    assert [len(r) for r in got] == [len(c) for c in lines]
    if length > 2:
        assert got[0][1] == got[0][-1] == reading.CharReading("", 0.0, ())
    for r in got[0]:
        assert 0.0 <= r.prob <= 1.0
        if r.char:
            probs = [p for _, p in r.alternatives]
            assert 2 <= len(r.alternatives) <= 3
            assert probs == sorted(probs, reverse=True)
            assert all(0.0 <= p <= 1.0 for p in probs) and r.prob + sum(probs) <= 1.0 + 1e-6
            assert r.char not in [c for c, _ in r.alternatives]


def test_neighbours_do_not_shift_slots(poem_crops):
    """A character's reading belongs to its own crop: reversing the column
    reverses the readings."""
    col = poem_crops[:8]
    fwd = [r.char for r in reading.read_lines([col])[0]]
    back = [r.char for r in reading.read_lines([col[::-1]])[0]]
    assert fwd == list(POEM[:8])
    assert back[::-1] == fwd


def test_threads_read_alike(poem_crops):
    expected = reading.read_lines([poem_crops[:6], poem_crops[6:]])
    results, errors = [], []

    def work():
        try:
            results.append(reading.read_lines([poem_crops[:6], poem_crops[6:]]))
        except Exception as exc:  # surfaced below
            errors.append(exc)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert all(r == expected for r in results)


@pytest.mark.parametrize("trad, simp", [("黃", "黄"), ("國", "国"), ("書", "书"), ("天", "天"), ("a", "a")])
def test_fold(trad, simp):
    assert reading.fold(trad) == simp


def test_missing_network_is_named(tmp_path, monkeypatch):
    missing = tmp_path / "text_reader.onnx"
    with pytest.raises(RuntimeError, match="text_reader.onnx"):
        reading.open_network(missing)
    bad = tmp_path / "broken.onnx"
    bad.write_bytes(b"not a network")
    with pytest.raises(RuntimeError, match="broken.onnx"):
        reading.open_network(bad)
    from calligraphy_process import _models
    _models.load_model("text_reader", missing)
    try:
        with pytest.raises(RuntimeError, match=str(missing)):
            reading.read_lines([[np.zeros((20, 20), np.uint8) + np.eye(20, dtype=np.uint8) * 255]])
    finally:
        _models.load_model("text_reader", None)


@pytest.mark.parametrize("lengths, groups", [
    # consecutive short columns share a network line, as the text runs on
    ([3, 4, 2], [[0, 1, 2]]),
    ([6, 5], [[0], [1]]),
    # a long column is read alone, and so is the short one after it
    ([4, 12, 2, 2], [[0], [1], [2, 3]]),
    ([reading.SLOTS, 1], [[0], [1]]),
    ([], []),
])
def test_short_columns_are_packed_in_order(lengths, groups):
    assert reading._packed([[None] * n for n in lengths]) == groups


def test_a_line_that_is_no_text_is_packed_with_none():
    # the candidates read after the text: no column is their neighbour
    assert reading._packed([[None] * 2, [None] * 3, [None] * 2], alone=[1]) == [[0], [1], [2]]


def test_packed_columns_keep_their_own_readings(poem_crops):
    # columns of 3 and 4 read in one pass: each character still comes back
    # to its own column, in order
    got = reading.read_lines([poem_crops[:3], poem_crops[3:7]])
    assert ["".join(r.char for r in line) for line in got] == [POEM[:3], POEM[3:7]]


@pytest.mark.parametrize("n", [reading.SLOTS + 1, 2 * reading.SLOTS + 3, 3 * reading.SLOTS, 30 * reading.SLOTS + 3])
def test_a_line_without_overlap_takes_the_fewest_passes(n):
    passes, _ = reading.column_passes([None] * n, overlap=False)
    assert len(passes) == -(-n // reading.SLOTS) <= len(reading.column_passes([None] * n)[0])
    own, _ = reading._chunks(n, reading.SLOTS)
    assert all(s <= i < s + reading.SLOTS for i, s in enumerate(own))


def test_candidates_read_side_by_side_keep_their_own_readings(poem_crops):
    # the candidates' line, in chunks without overlap: each crop's reading is its own
    got = reading.read_lines([poem_crops[:4], poem_crops], alone=[1])
    assert "".join(r.char for r in got[1]) == POEM
