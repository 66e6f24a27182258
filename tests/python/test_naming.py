"""Reading who wrote a work, and whose work it copies, out of the text of its
inscription, and the table of the masters' names behind it."""

from __future__ import annotations

import pytest

from calligraphy_process import _naming
from calligraphy_process._masters import MASTER_APPELLATIONS, MASTER_NAMES, MASTER_WORKS
from calligraphy_process._naming import COPIED, WRITER, dates, legend_reason, namings


def m(name):
    return MASTER_NAMES.index(name)


# (inscription, [(role, name as written, master's name or None, work or None)])
CASES = [
    ("颜真卿书", [(WRITER, "颜真卿", "颜真卿", None)]),
    ("顏真卿書", [(WRITER, "顏真卿", "颜真卿", None)]),
    ("臨顏魯公多寶塔", [(COPIED, "顏魯公", "颜真卿", "多寶塔")]),
    # a work alone names its master
    ("临九成宫醴泉铭", [(COPIED, "", "欧阳询", "九成宫醴泉铭")]),
    ("临多宝塔", [(COPIED, "", "颜真卿", "多宝塔")]),
    ("背临《書譜》", [(COPIED, "", "孙过庭", "書譜")]),
    ("戊戌夏日临祭姪文稿", [(COPIED, "", "颜真卿", "祭姪文稿")]),
    ("临定武兰亭", [(COPIED, "", "王羲之", "定武兰亭")]),
    ("临孙过庭书谱", [(COPIED, "孙过庭", "孙过庭", "书谱")]),
    ("临颜真卿书多宝塔", [(COPIED, "颜真卿", "颜真卿", "多宝塔")]),
    # an unsigned work names no master
    ("临曹全碑", [(COPIED, "", None, "曹全碑")]),
    ("临石鼓 吴昌硕书", [(COPIED, "", None, "石鼓"), (WRITER, "吴昌硕", "吴昌硕", None)]),
    ("临东坡先生寒食帖", [(COPIED, "东坡", "苏轼", "寒食帖")]),
    # several namings, the modern copyist as written
    ("临颜鲁公多宝塔 某某书", [(COPIED, "颜鲁公", "颜真卿", "多宝塔"), (WRITER, "某某", None, None)]),
    ("某某临颜鲁公多宝塔", [(WRITER, "某某", None, None), (COPIED, "颜鲁公", "颜真卿", "多宝塔")]),
    ("岁在甲子冬月王小平临兰亭序", [(WRITER, "王小平", None, None), (COPIED, "", "王羲之", "兰亭序")]),
    ("节临九成宫 后学李明敬书", [(COPIED, "", "欧阳询", "九成宫"), (WRITER, "李明", None, None)]),
    ("临米南宫蜀素帖　壬寅秋日张三并识", [(COPIED, "米南宫", "米芾", "蜀素帖"), (WRITER, "张三", None, None)]),
    ("某某临", [(WRITER, "某某", None, None)]),
    ("书谱节临", [(COPIED, "", "孙过庭", "书谱")]),
    # a name standing last after a copy, a text written out or a date signs the work
    ("临颜鲁公多宝塔 某某", [(COPIED, "颜鲁公", "颜真卿", "多宝塔"), (WRITER, "某某", None, None)]),
    ("临多宝塔李明", [(COPIED, "", "颜真卿", "多宝塔"), (WRITER, "李明", None, None)]),
    ("庚子秋日書杜工部詩一首 某某", [(WRITER, "某某", None, None)]),
    ("癸卯春 后学李明", [(WRITER, "李明", None, None)]),
    ("临多宝塔 东坡", [(COPIED, "", "颜真卿", "多宝塔"), (WRITER, "东坡", "苏轼", None)]),
    # ...but not words that only stand there
    ("临多宝塔 一过", [(COPIED, "", "颜真卿", "多宝塔")]),
    ("癸卯夏月写于京华", []),
    ("李明 癸卯春", []),
    ("书李明", []),
    ("临多宝塔 李明先生", [(COPIED, "", "颜真卿", "多宝塔")]),
    # a column of the inscription may end inside a name or a title
    ("临颜鲁\n公多宝塔\n李明", [(COPIED, "颜鲁公", "颜真卿", "多宝塔"), (WRITER, "李明", None, None)]),
    ("颜真\n卿书", [(WRITER, "颜真卿", "颜真卿", None)]),
    ("某某行书", [(WRITER, "某某", None, None)]),
    # 意 and 笔意
    ("仿松雪道人笔意", [(COPIED, "松雪道人", "赵孟頫", None)]),
    ("以鲁公笔意书之", [(COPIED, "鲁公", "颜真卿", None)]),
    ("拟某某笔意", [(COPIED, "某某", None, None)]),
    ("临某某书", [(COPIED, "某某", None, None)]),
    # an unknown name or title alone after 临: which of the two it is is not said
    ("临张黑女", []),
    ("临李铭", []),
    ("临礼器碑", [(COPIED, "", None, "礼器碑")]),
    ("临西狭颂", [(COPIED, "", None, "西狭颂")]),
    # dates and seasons are no names
    ("癸丑春月某某录杜甫诗", [(WRITER, "某某", None, None)]),
    ("乾隆五十年乙巳秋月 邓完白篆", [(WRITER, "邓完白", "邓石如", None)]),
    ("中秋李明书", [(WRITER, "李明", None, None)]),
    ("癸卯寒食临寒食帖", [(COPIED, "", "苏轼", "寒食帖")]),
    ("癸丑冬心先生书", [(WRITER, "冬心先生", "金农", None)]),
    # the author of the text written out is no naming
    ("某某录东坡诗", [(WRITER, "某某", None, None)]),
    ("录杜甫诗一首李明书", [(WRITER, "李明", None, None)]),
    ("东坡句 李明书", [(WRITER, "李明", None, None)]),
    ("右军书法妙天下", []),
    # only an exact appellation is a master: a longer name holding one is someone else
    ("陈子昂书", [(WRITER, "陈子昂", None, None)]),
    ("于右任书", [(WRITER, "于右任", None, None)]),
    # ...but a native place before a master's own name is not part of it
    ("安吉吴昌硕书", [(WRITER, "吴昌硕", "吴昌硕", None)]),
    # a bare 字 two well-known men bore names neither
    ("仿元章笔意", [(COPIED, "元章", None, None)]),
    # the one the work is for is not its writer
    ("某某先生雅正 张三书", [(WRITER, "张三", None, None)]),
    ("为李明书", []),
    # an unread character breaks the name it falls in, not the others
    ("颜□卿书", []),
    ("□鲁公书", []),
    ("临颜鲁□多宝塔 李明书", [(WRITER, "李明", None, None)]),
    ("临颜鲁公多宝塔 □明书", [(COPIED, "颜鲁公", "颜真卿", "多宝塔")]),
    ("临多宝塔 李明□", [(COPIED, "", "颜真卿", "多宝塔")]),
    # no inscription, or words that only look like one
    ("", []),
    ("  \n", []),
    ("临池偶得", []),
    ("□□□", []),
]


@pytest.mark.parametrize("text, expected", CASES, ids=[c[0] or "empty" for c in CASES])
def test_namings(text, expected):
    got = [(n.role, n.name, n.master, n.work) for n in namings(text)]
    assert got == [(role, name, None if master is None else m(master), work)
                   for role, name, master, work in expected]
    for n in namings(text):
        assert n.phrase in text.replace("\n", "") and n.name in n.phrase


def test_phrases_are_the_inscription_s_own_words():
    first, second = namings("临顏魯公《多寶塔》 某某書于京華")
    assert first.phrase == "临顏魯公《多寶塔》" and first.work == "多寶塔"
    assert second.phrase == "某某書"


@pytest.mark.parametrize("text, expected", [
    ("癸丑春月某某录杜甫诗", ["癸丑春月"]),
    ("岁在甲子冬月王小平临", ["岁在甲子冬月"]),
    ("乾隆五十年乙巳秋月 邓完白篆", ["乾隆五十年乙巳秋月"]),
    ("光緒二十年甲午春三月上浣 某某書", ["光緒二十年甲午春三月上浣"]),
    ("二〇二三年初夏 李明临", ["二〇二三年初夏"]),
    ("癸丑冬心先生书", ["癸丑"]),
    ("歲在癸卯仲春之月 臨王右軍蘭亭序", ["歲在癸卯仲春之月"]),
    ("中秋李明书", []),      # a season without a year
    ("甲丑春月李明书", []),  # no such 干支
    ("", []),
])
def test_dates(text, expected):
    assert dates(text) == expected


@pytest.mark.parametrize("text, expected", [
    ("临颜鲁公多宝塔 某某书", "款识：临颜鲁公多宝塔"),
    # the master who wrote it comes before the one copied
    ("临颜鲁公多宝塔 东坡书", "款识：东坡书"),
    ("临九成宫", "款识：临九成宫"),
    ("临曹全碑 某某书", None),
    ("", None),
])
def test_legend_reason(text, expected):
    assert legend_reason(namings(text)) == expected


def test_every_name_and_title_of_the_table_leads_to_its_one_master():
    fold = _naming._fold_text
    owners: dict = {}
    for master, items in enumerate(MASTER_APPELLATIONS + MASTER_WORKS):
        for item in items:
            owners.setdefault(fold(item), set()).add(master % len(MASTER_NAMES))
    shared = {item: sorted(ids) for item, ids in owners.items() if len(ids) > 1}
    assert not shared
    names = {fold(a) for items in MASTER_APPELLATIONS for a in items}
    works = {fold(w) for items in MASTER_WORKS for w in items}
    assert not names & works
    assert not works & {fold(w) for w in _naming._UNSIGNED}
    assert [items[0] for items in MASTER_APPELLATIONS] == list(MASTER_NAMES)
    # each is read as itself where an inscription uses it, not cut by the
    # date, verb or dedication words
    for master, items in enumerate(MASTER_APPELLATIONS):
        for name in items:
            assert [(n.role, n.name, n.master) for n in namings(f"{name}书")] == [(WRITER, name, master)]
            assert [(n.name, n.master) for n in namings(f"临{name}笔意")] == [(name, master)]
    for master, items in enumerate(MASTER_WORKS):
        for work in items:
            assert [(n.role, n.master, n.work) for n in namings(f"临{work}")] == [(COPIED, master, work)]
