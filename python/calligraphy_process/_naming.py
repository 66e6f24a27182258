"""Who an inscription (款识) says wrote a work, and whose work it copies:
"颜真卿书", "临九成宫醴泉铭", "癸丑春月某某录杜甫诗", read from the text of
the inscription's lines as the reader gave it ("□" for a character it could
not read). The lines may come joined by line breaks: an inscription's
column ends anywhere, so a name or title runs on across a break, while
spaces and punctuation part words.

A name is tied to a master's page only when it is, after folding traditional
forms, exactly one of the names _masters lists for that master; any other
name is returned as written, with no master. What is not sure to be a name
(a date, a season, a dedicatee, the author of a poem written out) is not
returned as one.
"""

from __future__ import annotations

import functools
import re
import unicodedata
from dataclasses import dataclass
from types import SimpleNamespace

from ._masters import MASTER_APPELLATIONS, MASTER_NAMES, MASTER_WORKS
from ._reading import fold as _fold_char

WRITER = "writer"
COPIED = "copied"
UNREAD = "□"


@dataclass(frozen=True)
class Naming:
    """One name an inscription gives. `name` is as written; it is "" when
    only the copied work is named (临九成宫醴泉铭: the master comes from the
    work, 临曹全碑: an unsigned work, no master). `phrase` is the
    inscription's words that say it."""
    role: str            # WRITER: who wrote this work; COPIED: whose work it copies
    name: str
    master: int | None   # the page id when the name or work is a master's
    phrase: str
    work: str | None = None  # the copied work as written, when named


# Forms the reader's fold leaves apart.
_VARIANTS = {"姪": "侄", "倣": "仿", "瑯": "琅", "隷": "隶", "敍": "叙", "橅": "摹"}
# Dropped: they mark a title or a quotation and never stand between words.
_OPENING, _CLOSING = "《〈“‘「『", "》〉”’」』"
_TRANSPARENT = set(_OPENING + _CLOSING + "\"'")
_LINE_BREAKS = "\n\r"
_GAP = " "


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
_MONTH_WORDS = (f"[孟仲季初早暮晚深盛新][春夏秋冬]|[春夏秋冬][月日]|中秋|端午|端阳|重阳|重九|清明|上巳|七夕|"
                f"除夕|元旦|元宵|人日|寒食|立[春夏秋冬]|[小大]寒|[小大]暑|[冬夏]至|[春秋]分|谷雨|芒种|白露|"
                f"霜降|寒露|小满|惊蛰|处暑|[小大]雪|腊月|冬月|正月|端月|元月|杏月|桃月|槐月|榴月|荷月|"
                f"巧月|桂月|菊月|阳月|葭月|嘉平|闰?{_NUM}+月|[上中下][浣旬澣]|既望|初{_NUM}+日?|{_NUM}+日")
_MONTH_TAIL = f"(?:(?:{_MONTH_WORDS})节?|[春夏秋冬月日朔望]|之[初际月日])"
_DATE = f"({_CORE})((?:{_MONTH_TAIL})*)"
_MONTH = f"(?:{_MONTH_WORDS})节?(?:{_MONTH_TAIL})*"

# 临池 (practising), 临安, 临沂 ... and 仿佛 are no copying.
_COPY = ("(?:背临|节临|意临|敬临|试临|偶临|漫临|对临|临写|临摹|临(?![池安川沂江海清汾潼洮淄窗风行别终]))"
         "|摹写|仿写|仿(?!佛)|拟|摹")
# 书法, 写意, 作品 and the like are nouns, not the verb.
_WRITE = ("(?:敬|谨|并|拜|手)?(?:"
          "[篆隶楷行草真正]书|书(?![法圣家画斋房院生信籍香坛艺店桌架本面签])|"
          "写(?![生意真照实])|录(?![音像取用])|题(?![目材签])|作(?![品者家业用为])|"
          "篆(?![刻额])|隶(?![属变])|识(?![别字]))")
# Words after which the next name is the one the work is for, not its writer.
_FOR = "为应赠奉呈寄与给"
_TITLES = ["后学", "晚学", "晚生", "弟子", "门人", "学生"]
_STOP = _TITLES + [
    "先生", "女士", "仁兄", "吾兄", "道兄", "学兄", "老师", "同志", "雅正", "雅属", "雅嘱", "清赏", "清鉴",
    "惠存", "补壁", "指正", "教正", "哂正", "法正", "斧正", "雅玩", "清玩", "大雅", "方家", "正之", "留念",
    "之属", "之嘱", "嘱", "属"]
# What ends the text a writer writes out: its author is no naming.
_TEXT_KIND = f"[^ □]{{0,6}}?[诗词句文赋联语歌曲篇](?:{_NUM}+[首则段章阕])?"
# An unknown title after a copying verb (临张迁碑); names end in these too
# (李铭), so only three characters and more are taken for a title.
_WORK_END = "...*(?:碑|帖|铭|经|赋|序|颂|碣|刻石|墓志|诗卷)$"
_STYLE = ("笔意", "意")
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
def _tables() -> SimpleNamespace:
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
        text_kind=re.compile(f(_TEXT_KIND)), work_end=re.compile(f(_WORK_END)),
        titles=set(map(f, _TITLES)),
        not_a_name_start=set(f("于在时数" + _NUM_CHARS)), not_a_name=set(f("过遍通")),
        style=tuple(map(f, _STYLE)), connect=tuple(map(f, _CONNECT)), hao_end=tuple(map(f, _HAO_END)),
    )


@dataclass
class _Tok:
    kind: str        # gap, unread, copy, write, stop, known, text
    start: int       # in the folded text
    end: int
    master: int | None = None
    work: bool = False


def _prepare(text: str):
    """The folded text with gaps for spacing and punctuation, where each of
    its characters is in `text`, and which of them begin a line."""
    folded, where, line_starts = [], [], set()
    for i, ch in enumerate(text):
        if ch in _LINE_BREAKS:
            line_starts.add(len(folded))
            continue
        if ch in _TRANSPARENT:
            continue
        if ch == UNREAD:
            folded.append(UNREAD)
        elif ch.isspace() or unicodedata.category(ch)[0] in "PZS":
            folded.append(_GAP)
        else:
            folded.append(_fold(ch))
        where.append(i)
    return "".join(folded), where, line_starts


def _date_spans(s: str) -> list:
    """(start, end, has a year) of every date and month word in `s`."""
    T = _tables()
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


def _dated(s: str) -> list:
    dated = [False] * len(s)
    for a, b, _ in _date_spans(s):
        for j in range(a, b):
            dated[j] = True
    return dated


def _tokens(s: str, dated: list) -> list:
    T = _tables()
    toks, i = [], 0
    while i < len(s):
        if dated[i] or s[i] == _GAP:
            toks.append(_Tok("gap", i, i + 1))
            i += 1
            continue
        if s[i] == UNREAD:
            toks.append(_Tok("unread", i, i + 1))
            i += 1
            continue
        m = T.known.match(s, i)
        if m and not any(dated[i:m.end()]):
            word = m.group()
            is_work = word in T.work_of and word not in T.name_of
            toks.append(_Tok("known", i, m.end(), T.work_of[word] if is_work else T.name_of[word], is_work))
            i = m.end()
            continue
        for kind, pattern in (("copy", T.copy), ("write", T.write), ("stop", T.stop)):
            m = pattern.match(s, i)
            # 为, 应 ... say "for" where a clause begins; inside a name they are its characters
            if m and m.group() in T.for_ and toks and toks[-1].kind not in ("gap", "write", "copy"):
                m = None
            if m and not any(dated[i:m.end()]):
                toks.append(_Tok(kind, i, m.end()))
                i = m.end()
                break
        else:
            toks.append(_Tok("text", i, i + 1))
            i += 1
    return toks


class _Reader:
    def __init__(self, text: str):
        self.text = text
        self.T = _tables()
        self.s, self.where, self.line_starts = _prepare(text)
        self.dated = _dated(self.s)
        self.toks = _tokens(self.s, self.dated)
        self.used = [False] * len(self.toks)
        self.out: list[tuple[int, Naming]] = []

    def orig(self, a: int, b: int) -> str:
        """The inscription's own words for the folded characters a..b, with
        the closing mark of a title opened in them."""
        if b <= a:
            return ""
        start, end = self.where[a], self.where[b - 1] + 1
        while end < len(self.text) and self.text[end] in _CLOSING and \
                sum(self.text.count(c, start, end) for c in _OPENING) > \
                sum(self.text.count(c, start, end) for c in _CLOSING):
            end += 1
        return "".join(c for c in self.text[start:end] if c not in _LINE_BREAKS)

    def add(self, role, name_span, master, phrase_span, work_span=None):
        name = self.orig(*name_span) if name_span else ""
        work = self.orig(*work_span) if work_span else None
        self.out.append((phrase_span[0], Naming(role, name, master, self.orig(*phrase_span), work)))

    # The name before a verb: the characters back to a gap or another word.
    def name_before(self, k: int):
        j = k
        while j > 0 and self.toks[j - 1].kind in ("text", "known") and not self.used[j - 1] \
                and not self.toks[j - 1].work:
            j -= 1
        if j == k:
            return None
        if j > 0:
            before = self.toks[j - 1]
            if before.kind == "unread":
                return None   # the name may begin in the unread character
            if before.kind == "stop" and self.s[before.start:before.end] in self.T.for_:
                return None   # the one the work is for
        return self.resolve(j, k, trust_prefix=True)

    def resolve(self, j: int, k: int, trust_prefix: bool = False):
        """(name span, master) of tokens j..k-1 read as one name, or None."""
        toks = self.toks[j:k]
        a, b = toks[0].start, toks[-1].end
        last = toks[-1]
        if len(toks) == 1 and last.kind == "known":
            return (a, b), last.master
        # a native place or title before a master's own name (安吉吴昌硕)
        if trust_prefix and last.kind == "known" and self.s[last.start:last.end] in self.T.full_names \
                and 2 <= last.start - a <= 4:
            return (last.start, b), last.master
        n = b - a
        if 2 <= n <= 4 or (n <= 6 and self.s[a:b].endswith(self.T.hao_end)):
            return (a, b), None
        return None

    def writer(self, k: int, verb_end: int):
        found = self.name_before(k)
        if found:
            span, master = found
            self.add(WRITER, span, master, (span[0], verb_end))
            for j in range(k - 1, -1, -1):
                if self.toks[j].end <= span[0]:
                    break
                self.used[j] = True

    def object_of_write(self, k: int):
        """Marks the text a writer's verb writes out (杜甫诗一首), so that
        its author is taken for no one."""
        m = self.T.text_kind.match(self.s, self.toks[k].end)
        if not m:
            return
        for j in range(k + 1, len(self.toks)):
            if self.toks[j].start >= m.end():
                break
            if self.toks[j].kind in ("gap", "unread", "copy"):
                return
        for j in range(k + 1, len(self.toks)):
            if self.toks[j].start >= m.end():
                break
            self.used[j] = True

    def copied(self, k: int):
        toks, s = self.toks, self.s
        i = k + 1
        name = work = work_start = None
        master = None
        if i < len(toks) and toks[i].kind == "known" and not toks[i].work:
            name, master = (toks[i].start, toks[i].end), toks[i].master
            i += 1
            i = self.skip_connector(i)
        elif i < len(toks):
            j = i
            while j < len(toks) and toks[j].kind == "text":
                j += 1
            if j > i:
                span_text = s[toks[i].start:toks[j - 1].end]
                style = next((w for w in self.T.style if span_text.endswith(w) and len(span_text) > len(w)), None)
                if j < len(toks) and toks[j].kind == "unread":
                    return   # the name or title goes on in the unread character
                if style:
                    a, b = toks[i].start, toks[j - 1].end - len(style)
                    if 2 <= b - a <= 4:
                        self.add(COPIED, (a, b), None, (toks[k].start, toks[j - 1].end))
                    self.mark(k + 1, j)
                    return
                if self.T.work_end.search(span_text) and not (j < len(toks) and toks[j].kind == "known"):
                    a, b = toks[i].start, toks[j - 1].end
                    self.add(COPIED, None, None, (toks[k].start, b), (a, b))
                    self.mark(k + 1, j)
                    return
                if j < len(toks) and toks[j].kind == "known" and toks[j].work:
                    if s[toks[j - 1].start] in "之的":   # 临某某之多宝塔
                        found = self.resolve(i, j - 1) if j - 1 > i else None
                        if found:
                            name, i = found[0], j
                    elif j - i <= 3:   # an edition's name before the title: 定武兰亭
                        work_start, i = toks[i].start, j
                elif j < len(toks) and any(s.startswith(w, toks[j].start) for w in self.T.connect):
                    # 临某某书: a name, said by what follows it; alone it may
                    # as well be a title the tables do not hold (张黑女)
                    found = self.resolve(i, j)
                    if found:
                        name = found[0]
                        i = self.skip_connector(j)
        if i < len(toks) and toks[i].kind == "known" and toks[i].work:
            work = (work_start if work_start is not None else toks[i].start, toks[i].end)
            if master is None and name is None:
                master = toks[i].master
            i += 1
        if name is None and work is None:
            self.copied_before(k)
            return
        end = toks[i - 1].end
        style = next((w for w in self.T.style if s.startswith(w, end)), None)
        if style and work is None:
            end += len(style)
            i = self.past(i, end)
        self.add(COPIED, name, master, (toks[k].start, end), work)
        self.mark(k + 1, i)

    def copied_before(self, k: int):
        """A title just before a copying verb that has nothing after it:
        书谱节临."""
        toks = self.toks
        after = k + 1 < len(toks) and toks[k + 1].kind not in ("gap",)
        if k > 0 and not after and toks[k - 1].kind == "known" and toks[k - 1].work and not self.used[k - 1]:
            w = toks[k - 1]
            self.add(COPIED, None, w.master, (w.start, toks[k].end), (w.start, w.end))
            self.mark(k - 1, k + 1)

    def signature(self):
        """A name standing last, after a verb or a date, with nothing to say
        what it is: the signature of the one who wrote (临多宝塔 某某)."""
        toks, T = self.toks, self.T
        if any(n.role == WRITER for _, n in self.out):
            return
        e = len(toks)
        while e > 0 and toks[e - 1].kind == "gap":
            e -= 1
        j = e
        while j > 0 and toks[j - 1].kind in ("text", "known") and not self.used[j - 1] and not toks[j - 1].work:
            j -= 1
            if toks[j].start in self.line_starts:
                break
        if j in (0, e):
            return
        before = toks[j - 1]
        if before.kind in ("unread", "copy", "write"):
            return   # the name may go on into it, or be what the verb writes
        if toks[j].start not in self.line_starts and before.kind != "gap" and not self.used[j - 1] \
                and self.s[before.start:before.end] not in T.titles:
            return
        if not any(t.kind in ("copy", "write") for t in toks[:j]) and not any(self.dated[:toks[j].start]):
            return
        run = self.s[toks[j].start:toks[e - 1].end]
        if run[0] in T.not_a_name_start or any(c in T.not_a_name for c in run):
            return   # 于京华, 一过
        found = self.resolve(j, e, trust_prefix=True)
        if found:
            self.add(WRITER, found[0], found[1], found[0])
            self.mark(j, e)

    def skip_connector(self, i: int) -> int:
        """Past 之, 所书 ... between a copied master's name and the title."""
        if i < len(self.toks):
            for w in self.T.connect:
                if self.s.startswith(w, self.toks[i].start):
                    return self.past(i, self.toks[i].start + len(w))
        return i

    def past(self, i: int, end: int) -> int:
        """The first token from i on that does not end by `end`."""
        while i < len(self.toks) and self.toks[i].end <= end:
            i += 1
        return i

    def mark(self, a: int, b: int):
        for j in range(a, b):
            self.used[j] = True

    def read(self) -> list:
        toks = self.toks
        # copies first: their objects hold verbs (临颜真卿书多宝塔) that are not the
        # writer's; the copying verb itself still ends a writer's name (某某临)
        for k, t in enumerate(toks):
            if t.kind == "copy" and not self.used[k]:
                self.copied(k)
        # a master's name with 意 or 笔意 and no verb (鲁公笔意), before the
        # writers, so that the words are not taken for a writer's name
        for k, t in enumerate(toks):
            if t.kind == "known" and not t.work and not self.used[k]:
                style = next((w for w in self.T.style if self.s.startswith(w, t.end)), None)
                if style and not (k > 0 and toks[k - 1].kind == "unread"):
                    self.add(COPIED, (t.start, t.end), t.master, (t.start, t.end + len(style)))
                    self.mark(k, self.past(k, t.end + len(style)))
        for k, t in enumerate(toks):
            if self.used[k]:
                continue
            if t.kind in ("copy", "write"):
                self.writer(k, t.end)
                self.used[k] = True
                if t.kind == "write":
                    self.object_of_write(k)
        self.signature()
        self.out.sort(key=lambda p: p[0])
        return [n for _, n in self.out]


def namings(text: str) -> list[Naming]:
    """The namings of an inscription's text, in the order it gives them:
    a name before 书, 写, 录, 题, 作, 篆, 隶, 识 or a copying verb wrote the
    work, as does a name standing last after a copy, a text written out or
    a date (临多宝塔 某某); the master or work after 临, 仿, 拟, 摹 (背临,
    节临 ...) or before 笔意 is the one copied."""
    if not text or not text.strip():
        return []
    return _Reader(text).read()


def dates(text: str) -> list[str]:
    """The dates of an inscription's text as written: those with a year,
    whether a 干支 (癸丑春月, 岁在甲子) or an era or number year (乾隆五十年)."""
    if not text:
        return []
    s, where, _ = _prepare(text)
    return [text[where[a]:where[b - 1] + 1] for a, b, year in _date_spans(s) if year]


def legend_reason(found: list[Naming]) -> str | None:
    """Why a master's page comes first, as the window shows it: the first
    naming of a master as the writer, else as the one copied."""
    for role in (WRITER, COPIED):
        for n in found:
            if n.role == role and n.master is not None:
                return f"款识：{n.phrase}"
    return None
