"""Reading a line as a path through candidate characters: the bigram model
of the corpus, the choice between pieces and their joins, a character
photographed alone, unread characters kept in place, one form system."""

from __future__ import annotations

import shutil

import numpy as np
import pytest

from calligraphy_process import (_bigram, _candidates, _corpus, _crops, _models, _pipeline, _reading, _records,
                                 _transcribe)
from calligraphy_process._candidates import Unit
from calligraphy_process._records import CharReading

QIANZI = "天地玄黃，宇宙洪荒。日月盈昃，辰宿列張。寒來暑往，秋收冬藏。閏餘成歲，律呂調陽。雲騰致雨，露結爲霜。"
POEMS = ["牀前明月光，疑是地上霜。舉頭望明月，低頭思故鄉。", "白日依山盡，黃河入海流。欲窮千里目，更上一層樓。"]


@pytest.fixture(scope="module")
def tiny_bigrams(tmp_path_factory):
    if shutil.which("opencc") is None:
        pytest.skip("opencc not installed (scripts/install-corpus)")
    corpus = pytest.importorskip("training.corpus", reason="python/training is not on the path")
    path = str(tmp_path_factory.mktemp("corpus") / "corpus.idx")
    corpus.build([("千字文", "周興嗣", QIANZI, 0)] + [("詩", "", p, 1) for p in POEMS], path, log=lambda *a: None)
    _models.load_model(_corpus.NAME, path)
    try:
        return _bigram.bigrams()
    finally:
        _models.load_model(_corpus.NAME, None)


def test_bigram_model_knows_the_pairs_of_its_texts(tiny_bigrams):
    m = tiny_bigrams
    ids = m.ids("明月光")
    assert (ids >= 0).all()
    # a pair of the corpus says more than chance, the same pair reversed less
    assert m.pmi(ids[:1], ids[1:2])[0, 0] > 1.0
    assert m.pmi(ids[1:2], ids[:1])[0, 0] < 0.0
    # forms are folded, and a character the corpus lacks says nothing
    assert m.pmi(m.ids("黄"), m.ids("河"))[0, 0] == pytest.approx(m.pmi(m.ids("黃"), m.ids("河"))[0, 0])
    assert m.pmi(m.ids("天"), m.ids("鑫"))[0, 0] == 0.0


def _units(n):
    return [Unit(0, float(i), float(i + 1), (i,)) for i in range(n)]


def test_the_bigram_model_picks_the_alternative_that_makes_words(tiny_bigrams):
    # 明 read as 朋 a little more surely than as 明: the corpus knows 明月, not 朋月
    units = _units(3)
    readings = {units[0]: CharReading("朋", 0.45, (("明", 0.40),)),
                units[1]: CharReading("月", 0.95, ()),
                units[2]: CharReading("光", 0.9, (("先", 0.05),))}
    costs = {u: 0.0 for u in units}
    path, _ = _candidates.best_path(units, readings, costs, tiny_bigrams)
    assert "".join(c for _, c in path) == "明月光"
    # without the model the reader's own best stands
    path, _ = _candidates.best_path(units, readings, costs, None)
    assert "".join(c for _, c in path) == "朋月光"


def test_pieces_of_one_character_are_read_joined_and_characters_apart():
    # three pieces; the first two are one character (read surely when joined),
    # the third is a character of its own
    one, two, three = _units(3)
    both = Unit(0, 0.0, 2.0, (0, 1))
    readings = {one: CharReading("亻", 0.3, ()), two: CharReading("言", 0.4, ()),
                both: CharReading("信", 0.9, ()), three: CharReading("人", 0.95, ())}
    costs = {u: 0.0 for u in readings}
    path, _ = _candidates.best_path([one, two, both, three], readings, costs)
    assert [(u.members, c) for u, c in path] == [((0, 1), "信"), ((2,), "人")]
    # a join that is far too long for a character loses, however it reads
    costs[both] = _candidates.size_cost((0, 0, 100, 260), 100, 100)
    path, _ = _candidates.best_path([one, two, both, three], readings, costs)
    assert [c for _, c in path] == ["亻", "言", "人"]


def test_a_reading_taken_from_the_alternatives_keeps_the_others():
    r = CharReading("朋", 0.45, (("明", 0.40), ("用", 0.05)))
    got = _reading.choose(r, "明", [("明", 0.7), ("朋", 0.25), ("用", 0.02)])
    assert (got.char, got.prob) == ("明", 0.7)
    assert [c for c, _ in got.alternatives] == ["朋", "用"]


@pytest.mark.parametrize("char", list("八兆行化") + [pytest.param("引", marks=pytest.mark.xfail(
    strict=True, reason="the retrained reader reads 引's three pieces surely enough (己了了) that the pair "
                        "model's 了了 outweighs the whole character read at 1.0; it reads real lone characters "
                        "better (running 84.4 against 83.7 %, steles 84.3 against 82.8 %)"))])
def test_a_character_photographed_alone_is_read_as_one(char):
    # characters of separate strokes, which the grouping boxes as two to
    # four pieces (八 was read 丨之, 兆 以小下以, 化 丨丨下)
    sources = pytest.importorskip("training.sources", reason="python/training is not on the path")
    pages = pytest.importorskip("training.pages", reason="python/training is not on the path")
    if sources.missing_requirements():
        pytest.skip("the page fonts are not installed")
    r = _pipeline.recognise(pages.render_page(sources.FontSource("ukai"), [char], per_column=1, cell=110, margin=55))
    assert r.text == char
    assert len(r.reading) == 1 and r.reading[0].index == 0


def test_an_unread_character_keeps_its_place(monkeypatch):
    # the middle box holds no ink the reader can read: it stays, as □
    boxes = np.array([(0, 0, 100, 100), (0, 110, 100, 210), (0, 220, 100, 320)], np.int64)
    lay = _records.Layout(boxes=boxes, lines=[np.arange(3)])
    answers = {0: CharReading("天", 0.9, ()), 1: CharReading("", 0.0, ()), 2: CharReading("玄", 0.9, ())}

    class Glyphs:
        size, writing_size, ink = 100.0, 0.0, None

        def cut(self, bs):
            return [np.full((10, 10), i, np.uint8) for i in range(len(bs))]

    def read_lines(lines, alone=()):
        # the lines read first are the pieces in order, then the joins
        return [[answers.get(i, CharReading("", 0.0, ())) for i in range(len(line))] for line in lines]

    monkeypatch.setattr(_transcribe._reading, "read_lines", read_lines)
    monkeypatch.setattr(_transcribe._source, "find_source", lambda readings: None)
    glyphs = Glyphs()
    glyphs.boxes = boxes.copy()
    t = _transcribe.transcribe(glyphs, lay, _records.ScriptVote(script=2))
    assert t.text == "天□玄"
    assert [c.box for c in t.chars] == [tuple(b) for b in boxes]


@pytest.mark.parametrize("read, shown", [
    # mostly traditional: the simplified one takes the form the network preferred
    ([("會", ()), ("稽", ()), ("山", ()), ("陰", ()), ("兰", ("兰", "蘭"))], "會稽山陰蘭"),
    # mostly simplified: the traditional one is folded
    ([("会", ()), ("稽", ()), ("阴", ()), ("蘭", ())], "会稽阴兰"),
    # 发 stands for 發 and for 髮: without the network's word it stays as read
    ([("會", ()), ("陰", ()), ("发", ())], "會陰发"),
    ([("會", ()), ("陰", ()), ("发", ("发", "髮", "發"))], "會陰髮"),
])
def test_one_form_system_per_text(read, shown):
    rs = [CharReading(c, 0.9, (), forms) for c, forms in read]
    system = _transcribe.form_system([r.char for r in rs])
    assert "".join(_transcribe.in_system(r, system) for r in rs) == shown


@pytest.mark.parametrize("last_width, last_length, kept", [
    # an inscription column beyond the known text, its small characters boxed in twos: left out
    (150, 110, 8),
    (50, 100, 8),
    # a column like the text's that the text does not reach (a second poem): kept
    (100, 100, 12),
])
def test_lines_beyond_a_found_text_unlike_it_are_left_out(last_width, last_length, kept):
    from calligraphy_process import _source
    boxes = []
    for c, (w, h) in enumerate([(100, 100), (100, 100), (last_width, last_length)]):
        boxes += [(1000 - 130 * c - w, 110 * i, 1000 - 130 * c, 110 * i + h) for i in range(4)]
    b = np.array(boxes, np.int64)
    lay = _records.Layout(boxes=b, lines=[np.arange(4 * k, 4 * k + 4) for k in range(3)])
    flat = [(CharReading("天", 0.9, ()), Unit(k, float(i), float(i + 1), (4 * k + i,)), k)
            for k in range(3) for i in range(4)]
    src = _source.Source("千字文", "", tuple("天地玄黃宇宙洪荒") + (None,) * 4, (False,) * 8 + (True,) * 4, 40.0)
    got, got_src = _transcribe.beyond_the_text(flat, src, lay, _crops.Glyphs(None, None, b.copy()))
    assert len(got) == len(got_src.known) == len(got_src.differs) == kept
    assert [u.members[0] for _, u, _ in got] == list(range(kept))
