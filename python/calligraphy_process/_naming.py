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

from ._naming_copied import Copies
from ._naming_names import begins_with_surname, own_name
from ._naming_words import (CLOSING, LINE_BREAKS, OPENING, dated, dates, prepare, tables,
                            tokens)
from ._records import COPIED, WRITER, Naming

__all__ = ["Naming", "WRITER", "COPIED", "namings", "dates", "legend_reason"]

class _Reader(Copies):
    def __init__(self, text: str):
        self.text = text
        self.T = tables()
        self.s, self.where, self.line_starts = prepare(text)
        self.dated = dated(self.s)
        self.toks = tokens(self.s, self.dated)
        self.used = [False] * len(self.toks)
        self.out: list[tuple[int, Naming]] = []

    def orig(self, a: int, b: int) -> str:
        """The inscription's own words for the folded characters a..b, with
        the closing mark of a title opened in them."""
        if b <= a:
            return ""
        start, end = self.where[a], self.where[b - 1] + 1
        while end < len(self.text) and self.text[end] in CLOSING and \
                sum(self.text.count(c, start, end) for c in OPENING) > \
                sum(self.text.count(c, start, end) for c in CLOSING):
            end += 1
        return "".join(c for c in self.text[start:end] if c not in LINE_BREAKS)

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
        if trust_prefix:
            delimited = j == 0 or a in self.line_starts or self.toks[j - 1].kind in ("gap", "stop")
            cut = own_name(self.s[a:b], self.T.hao_end, delimited)
            if cut is not None:
                return (a + cut, b), self.T.name_of.get(self.s[a + cut:b])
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

    def signature(self):
        """A name standing last, after a verb, a date or a dedication, or a
        full name on a column of its own, with nothing to say what it is:
        the signature of the one who wrote (临多宝塔 某某)."""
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
        if j == e:
            return
        alone = j == 0 or toks[j].start in self.line_starts
        said = any(t.kind in ("copy", "write") for t in toks[:j]) or any(self.dated[:toks[j].start])
        dedicated = False
        if j > 0:
            before, word = toks[j - 1], self.s[toks[j - 1].start:toks[j - 1].end]
            if before.kind in ("unread", "copy", "write"):
                return   # the name may go on into it, or be what the verb writes
            if not alone and before.kind != "gap" and not self.used[j - 1] and word not in T.titles:
                return
            # after 某某仁兄雅正 the next column is the one who wrote it
            dedicated = alone and before.kind == "stop" and word not in T.for_ and word not in T.titles
        if not said and not dedicated and not alone:
            return
        run = self.s[toks[j].start:toks[e - 1].end]
        if run[0] in T.not_a_name_start or any(c in T.not_a_name for c in run):
            return   # 于京华, 一过
        found = self.resolve(j, e, trust_prefix=True)
        if found and not said and not dedicated:
            # a column of its own with nothing to say it signs: a full name
            # only; two characters alone are as often the poet or an office
            # (seen on the dev works' inscriptions: a debt until more are read)
            name, prefix = self.s[found[0][0]:found[0][1]], self.s[toks[j].start:found[0][0]]
            if not (name in T.full_names or (begins_with_surname(name) and len(name) == 3)) or \
                    not (len(prefix) in (0, 2) or prefix.endswith(T.hao_end)):
                return   # nor after an office or a text: more often a title or a caption
            if len(prefix) == 2 and begins_with_surname(prefix):
                return   # a poet and a title read the same (岳飞满江红)
        if found:
            self.add(WRITER, found[0], found[1], found[0])
            self.mark(j, e)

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
    a date (临多宝塔 某某), a full name on a column of its own, or a name on
    the column after a dedication; a native place, office or 号 before a
    name is not part of it (北平某某某). The master or work after 临, 仿,
    拟, 摹 (背临, 节临 ...) or before 笔意 is the one copied."""
    if not text or not text.strip():
        return []
    return _Reader(text).read()


def legend_reason(found: list[Naming]) -> str | None:
    """Why a master's page comes first, as the window shows it: the first
    naming of a master as the writer, else as the one copied."""
    for role in (WRITER, COPIED):
        for n in found:
            if n.role == role and n.master is not None:
                return f"款识：{n.phrase}"
    return None
