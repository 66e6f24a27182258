"""The source finder: folding, alignment of a misread copy to its known text, and
refusing to name a source on too little evidence."""

from __future__ import annotations

import shutil
from dataclasses import dataclass

import pytest

from calligraphy_process import _corpus, _models, _source
from training import corpus

pytestmark = pytest.mark.skipif(shutil.which("opencc") is None, reason="opencc not installed (scripts/install-corpus)")

LANTING = ("永和九年，歲在癸丑，暮春之初，會於會稽山陰之蘭亭，脩禊事也。群賢畢至，少長咸集。"
           "此地有崇山峻嶺，茂林脩竹，又有清流激湍，映帶左右，引以爲流觴曲水，列坐其次。")
QIANZI = "天地玄黃，宇宙洪荒。日月盈昃，辰宿列張。寒來暑往，秋收冬藏。閏餘成歲，律呂調陽。雲騰致雨，露結爲霜。"
OTHERS = [
    ("靜夜思", "李白", "牀前明月光，疑是地上霜。舉頭望明月，低頭思故鄉。"),
    ("登鸛雀樓", "王之渙", "白日依山盡，黃河入海流。欲窮千里目，更上一層樓。"),
    ("春曉", "孟浩然", "春眠不覺曉，處處聞啼鳥。夜來風雨聲，花落知多少。"),
]


@dataclass(frozen=True)
class Reading:
    char: str
    prob: float
    alternatives: tuple = ()


def exact(text: str, prob: float = 0.9) -> list:
    return [Reading(c, prob) for c in text]


@pytest.fixture(scope="module")
def tiny_index(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("corpus") / "corpus.idx")
    passages = [("蘭亭集序", "王羲之", LANTING, 0), ("千字文", "周興嗣", QIANZI, 0)]
    passages += [(t, a, x, 1) for t, a, x in OTHERS]
    corpus.build(passages, path, log=lambda *a: None)
    return path


@pytest.fixture
def tiny(tiny_index):
    """The small index in the installed one's place, for every reader."""
    _models.load_model(_corpus.NAME, tiny_index)
    yield tiny_index
    _models.load_model(_corpus.NAME, None)


@pytest.mark.parametrize("text, folded", [
    ("蘭亭集序", "兰亭集序"),          # traditional -> simplified
    ("爲為为", "为为为"),              # variants of one character
    ("眞", "真"),
    ("勅", "敕"),                      # reached through the Japanese/variant tables
    ("天地玄黄", "天地玄黄"),          # already simplified: unchanged
    ("，A", "，A"),                    # not Han: left alone
])
def test_fold(tiny, text, folded):
    assert _source.fold(text) == folded
    assert _source.fold(folded) == folded


def test_misread_copy_found_and_aligned(tiny):
    # 群賢畢至少長咸集此地有崇山峻嶺 read with: 畢 misread (right answer second),
    # 少 missing, an extra character after 此, and simplified forms for some
    readings = [
        Reading("群", 0.9), Reading("贤", 0.8), Reading("華", 0.35, (("畢", 0.3), ("革", 0.1))),
        Reading("至", 0.9), Reading("长", 0.7), Reading("咸", 0.9), Reading("集", 0.9),
        Reading("此", 0.9), Reading("口", 0.4), Reading("地", 0.9), Reading("有", 0.9),
        Reading("崇", 0.9), Reading("山", 0.9), Reading("峻", 0.8), Reading("嶺", 0.9),
    ]
    found = _source.find_source(readings)
    assert found is not None
    assert (found.title, found.author) == ("蘭亭集序", "王羲之")
    assert found.known == ("群", "賢", "畢", "至", "長", "咸", "集", "此", None, "地", "有",
                           "崇", "山", "峻", "嶺")
    assert [i for i, d in enumerate(found.differs) if d] == [2, 8]
    assert found.score > 0


def test_whole_copy_in_other_forms_found(tiny):
    # 千字文 in simplified forms, with one character misread and its right answer absent
    text = "寒来暑往秋收冬藏闰余成岁律吕调阳"
    readings = exact(text)
    readings[5] = Reading("牧", 0.6, (("放", 0.2),))
    found = _source.find_source(readings)
    assert found is not None and found.title == "千字文"
    assert "".join(found.known) == "寒來暑往秋收冬藏閏餘成歲律呂調陽"
    assert found.differs == tuple(i == 5 for i in range(len(text)))


def test_work_of_two_texts_names_one_and_leaves_the_other_unknown(tiny):
    # a scroll: 18 characters of 蘭亭集序 (which goes on), then 18 of 千字文
    first, second = "群賢畢至少長咸集此地有崇山峻嶺茂林脩", "寒來暑往秋收冬藏閏餘成歲律呂調陽雲騰"
    found = _source.find_source(exact(first + second))
    assert found is not None
    if found.title == "蘭亭集序":
        assert "".join(found.known[:18]) == first and found.known[18:] == (None,) * 18
    else:
        assert found.title == "千字文"
        assert found.known[:18] == (None,) * 18 and "".join(found.known[18:]) == second


@pytest.mark.parametrize("text", [
    "我们今天去学校上课顺便买菜",      # modern prose
    "藏冬收秋往暑來寒",                # a passage's characters, order shuffled
    "記讓父神處母",                    # a series page of unrelated characters
    "白日依山電腦手機",                # half a line of a poem, then something else
])
def test_unrelated_text_has_no_source(tiny, text):
    assert _source.find_source(exact(text)) is None


def test_a_replaced_index_reaches_every_reader(tiny_index):
    from calligraphy_process import _bigram
    installed = len(_bigram.bigrams().keys)
    _models.load_model(_corpus.NAME, tiny_index)
    try:
        assert _source._load().n_chars < 1000
        assert len(_bigram.bigrams().keys) < 1000
        assert _source.fold("蘭") == "兰"
    finally:
        _models.load_model(_corpus.NAME, None)
    assert len(_bigram.bigrams().keys) == installed


def test_too_few_readings(tiny):
    assert _source.find_source([]) is None
    assert _source.find_source(exact("天")) is None


def test_the_index_folds_together_whatever_the_reader_folds_together():
    from calligraphy_process import _forms
    apart = [(t, s) for t, s in _forms.table().items() if _source.fold(t) != _source.fold(s)]
    assert apart == []


def test_real_index_finds_famous_texts():
    # 岳陽樓記, with two misreadings whose right answers are alternatives
    text = "慶曆四年春滕子京謫守巴陵郡越明年政通人和百廢具興"
    readings = exact(text, 0.8)
    readings[3] = Reading("手", 0.4, (("年", 0.3),))
    readings[12] = Reading("陸", 0.5, (("陵", 0.3),))
    found = _source.find_source(readings)
    assert found is not None and found.title == "岳陽樓記" and found.author == "范仲淹"
    assert [i for i, d in enumerate(found.differs) if d] == [3, 12]


@pytest.mark.parametrize("text", [
    "不知何处",      # four common characters found in many poems: too little evidence
    "上善若水",      # a saying that one poem also happens to hold
    "书山有路勤为径学海无涯苦作舟",
])
def test_real_index_short_or_modern_phrases_not_matched(text):
    assert _source.find_source(exact(text, 0.95)) is None
