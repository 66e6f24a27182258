"""The words an inscription's naming is read with: the fold of its forms,
its dates (干支, era and number years, month words), the verbs of writing
and copying, and the masters' names and works in folded form."""

from __future__ import annotations

import functools
import re
import unicodedata
from dataclasses import dataclass
from types import SimpleNamespace

from ._masters import MASTER_APPELLATIONS, MASTER_NAMES, MASTER_WORKS
from ._reading import fold as _fold_char

UNREAD = "□"

# Forms the reader's fold leaves apart.
_VARIANTS = {"姪": "侄", "倣": "仿", "瑯": "琅", "隷": "隶", "敍": "叙", "橅": "摹"}
# Dropped: they mark a title or a quotation and never stand between words.
OPENING, CLOSING = "《〈“‘「『", "》〉”’」』"
_TRANSPARENT = set(OPENING + CLOSING + "\"'")
LINE_BREAKS = "\n\r"
GAP = " "


def _fold(ch: str) -> str:
    return _fold_char(_VARIANTS.get(ch, ch))


def _fold_text(s: str) -> str:
    return "".join(_fold(c) for c in s)


# --- dates ---------------------------------------------------------------

_STEMS, _BRANCHES = "甲乙丙丁戊己庚辛壬癸", "子丑寅卯辰巳午未申酉戌亥"
_GANZHI = "|".join(_STEMS[i % 10] + _BRANCHES[i % 12] for i in range(60))
_NUM_CHARS = "〇零一二三四五六七八九十廿卅百两"
_NUM = f"[{_NUM_CHARS}0-9０-９]"
_ERAS = ("贞观|开元|天宝|大历|贞元|元和|熙宁|元丰|元祐|绍圣|崇宁|大观|政和|宣和|绍兴|淳熙|至元|大德|"
         "延祐|至正|洪武|永乐|宣德|正统|成化|弘治|正德|嘉靖|隆庆|万历|天启|崇祯|顺治|康熙|雍正|"
         "乾隆|嘉庆|道光|咸丰|同治|光绪|宣统|民国|公元|永和|太和|太元|义熙|熹平|光和")
_YEAR = f"(?:(?:{_ERAS})(?:元|{_NUM}+)年|{_NUM}{{4}}年)"
_CORE = f"(?:岁在|岁次|岁值|时在|时维|时惟|时值)?(?:{_YEAR}(?:(?:{_GANZHI})(?:年|岁)?)?|(?:{_GANZHI})(?:年|岁)?)"
# Month and day words that stand alone; single seasons only after a year.
# 年冬 ...: a date whose year stands at the foot of the column before
_MONTH_WORDS = (f"[孟仲季初早暮晚深盛新年][春夏秋冬]|[春夏秋冬][月日]|中秋|端午|端阳|重阳|重九|清明|上巳|七夕|"
                f"除夕|元旦|元宵|人日|寒食|立[春夏秋冬]|[小大]寒|[小大]暑|[冬夏]至|[春秋]分|谷雨|芒种|白露|"
                f"霜降|寒露|小满|惊蛰|处暑|[小大]雪|腊月|冬月|正月|端月|元月|杏月|桃月|槐月|榴月|荷月|"
                f"巧月|桂月|菊月|阳月|葭月|嘉平|闰?{_NUM}+月|[上中下][浣旬澣]|既望|初{_NUM}+日?|{_NUM}+日")
_MONTH_TAIL = f"(?:(?:{_MONTH_WORDS})节?|[春夏秋冬月日朔望]|之[初际月日春夏秋冬]|时节)"
_DATE = f"({_CORE})((?:{_MONTH_TAIL})*)"
_MONTH = f"(?:{_MONTH_WORDS})节?(?:{_MONTH_TAIL})*"

# 临池 (practising), 临安, 临沂, 临之 (faces it) ... and 仿佛 are no copying.
_COPY = ("(?:背临|节临|选临|意临|敬临|试临|偶临|漫临|对临|临写|临摹|临(?![池安川沂江海清汾潼洮淄窗风行别终之]))"
         "|摹写|仿写|仿(?!佛)|拟|摹")
# 书法, 写意, 作品 and the like are nouns, not the verb.
_WRITE = ("(?:敬|谨|并|拜|手)?(?:"
          "[篆隶楷行草真正]书|书(?![法圣家画斋房院生信籍香坛艺店桌架本面签])|"
          "写(?![生意真照实])|录(?![音像取用])|题(?![目材签])|作(?![品者家业用为])|"
          "篆(?![刻额])|隶(?![属变])|识(?![别字]))"
          # a letter's close, and the writer's age after his name (某某八十五岁)
          f"|顿首|再拜|拜上|(?:时年)?{_NUM}+岁")
# Words after which the next name is the one the work is for, not its writer.
_FOR = "为应赠奉呈寄与给赐"
_TITLES = ["后学", "晚学", "晚生", "弟子", "门人", "学生"]
_STOP = _TITLES + [
    "先生", "女士", "仁兄", "吾兄", "道兄", "学兄", "老师", "同志", "雅正", "雅属", "雅嘱", "清赏", "清鉴",
    "惠存", "补壁", "指正", "教正", "哂正", "法正", "斧正", "雅玩", "清玩", "大雅", "方家", "正之", "留念",
    "前辈", "世兄", "大兄", "尊兄", "仁弟", "贤弟", "贤契", "词伯", "道长", "正篆", "正腕", "请正", "请教",
    "之属", "之嘱", "嘱", "属"]
# What ends the text a writer writes out: its author is no naming.
_TEXT_KIND = f"[^ □]{{0,6}}?[诗词句文赋联语歌曲篇](?:{_NUM}+[首则段章阕])?"
# An unknown title after a copying verb (临张迁碑); names end in these too
# (李铭), so only three characters and more are taken for a title.
_WORK_END = "...*(?:碑|帖|铭|经|赋|序|颂|碣|刻石|墓志|诗卷)$"
_STYLE = ("笔意", "意")
# A part of the work copied, after its title (临某某数字).
_PART = "数字|数行|数则|数段|一段|一节|一则"
_CONNECT = ("先生", "所书", "之", "的", "书")
# Unsigned works often copied: their titles name a work but no master, and
# are no modern copyist's name (临石鼓).
_UNSIGNED = ("石鼓文", "石鼓", "曹全碑", "曹全", "张迁碑", "张迁", "礼器碑", "礼器", "乙瑛碑", "乙瑛",
             "史晨碑", "史晨", "张猛龙碑", "张猛龙", "散氏盘", "毛公鼎")
_HAO_END = ("山人", "居士", "道人", "老人", "外史", "散人", "主人")


# --- the tables ----------------------------------------------------------

def _alternation(words) -> re.Pattern:
    return re.compile("|".join(re.escape(w) for w in sorted(set(words), key=len, reverse=True)))


def _owners(table) -> dict:
    owner = {}
    for master, items in enumerate(table):
        for item in items:
            owner.setdefault(_fold_text(item), master)
    return owner


@functools.cache
def tables() -> SimpleNamespace:
    """Names, titles and words in folded form, as the text is compared
    after folding (乾隆 folds to 干隆). Built at the first call: the fold is
    a model file."""
    f = _fold_text
    name_of = _owners(MASTER_APPELLATIONS)   # folded appellation -> id
    work_of = {f(w): None for w in _UNSIGNED}
    work_of.update(_owners(MASTER_WORKS))
    return SimpleNamespace(
        name_of=name_of, work_of=work_of,
        full_names={f(n) for n in MASTER_NAMES},
        known=_alternation(list(name_of) + list(work_of)),
        date=re.compile(f(_DATE)), month=re.compile(f(_MONTH)),
        copy=re.compile(f(_COPY)), write=re.compile(f(_WRITE)),
        stop=_alternation(list(map(f, _STOP)) + list(f(_FOR))), for_=set(f(_FOR)),
        text_kind=re.compile(f(_TEXT_KIND)), work_end=re.compile(f(_WORK_END)), part=re.compile(f(_PART)),
        titles=set(map(f, _TITLES)),
        not_a_name_start=set(f("于在时数" + _NUM_CHARS)), not_a_name=set(f("过遍通")),
        style=tuple(map(f, _STYLE)), connect=tuple(map(f, _CONNECT)), hao_end=tuple(map(f, _HAO_END)),
    )


def prepare(text: str):
    """The folded text with gaps for spacing and punctuation, where each of
    its characters is in `text`, and which of them begin a line."""
    folded, where, line_starts = [], [], set()
    for i, ch in enumerate(text):
        if ch in LINE_BREAKS:
            line_starts.add(len(folded))
            continue
        if ch in _TRANSPARENT:
            continue
        if ch == UNREAD:
            folded.append(UNREAD)
        elif ch.isspace() or unicodedata.category(ch)[0] in "PZS":
            folded.append(GAP)
        else:
            folded.append(_fold(ch))
        where.append(i)
    return "".join(folded), where, line_starts


def date_spans(s: str) -> list:
    """(start, end, has a year) of every date and month word in `s`."""
    T = tables()
    spans, i = [], 0
    while i < len(s):
        m = T.date.match(s, i)
        if m:
            end = m.end()
            # a season letter must not take the first character of a name (癸丑冬心先生书)
            for j in range(m.end(1), m.end()):
                if T.known.match(s, j):
                    end = j
                    break
            spans.append((i, end, True))
            i = end
            continue
        m = T.month.match(s, i)
        if m and not T.known.match(s, i):
            spans.append((i, m.end(), False))
            i = m.end()
            continue
        i += 1
    return spans


def dated(s: str) -> list:
    dated = [False] * len(s)
    for a, b, _ in date_spans(s):
        for j in range(a, b):
            dated[j] = True
    return dated


def dates(text: str) -> list[str]:
    """The dates of an inscription's text as written: those with a year,
    whether a 干支 (癸丑春月, 岁在甲子) or an era or number year (乾隆五十年)."""
    if not text:
        return []
    s, where, _ = prepare(text)
    return [text[where[a]:where[b - 1] + 1] for a, b, year in date_spans(s) if year]


@dataclass
class Tok:
    kind: str        # gap, unread, copy, write, stop, known, text
    start: int       # in the folded text
    end: int
    master: int | None = None
    work: bool = False


def tokens(s: str, dated: list) -> list:
    T = tables()
    toks, i = [], 0
    while i < len(s):
        if dated[i] or s[i] == GAP:
            toks.append(Tok("gap", i, i + 1))
            i += 1
            continue
        if s[i] == UNREAD:
            toks.append(Tok("unread", i, i + 1))
            i += 1
            continue
        m = T.known.match(s, i)
        if m and not any(dated[i:m.end()]):
            word = m.group()
            is_work = word in T.work_of and word not in T.name_of
            toks.append(Tok("known", i, m.end(), T.work_of[word] if is_work else T.name_of[word], is_work))
            i = m.end()
            continue
        for kind, pattern in (("copy", T.copy), ("write", T.write), ("stop", T.stop)):
            m = pattern.match(s, i)
            # 为, 应 ... say "for" where a clause begins; inside a name they are its characters
            if m and m.group() in T.for_ and toks and toks[-1].kind not in ("gap", "write", "copy"):
                m = None
            if m and not any(dated[i:m.end()]):
                toks.append(Tok(kind, i, m.end()))
                i = m.end()
                break
        else:
            toks.append(Tok("text", i, i + 1))
            i += 1
    return toks
