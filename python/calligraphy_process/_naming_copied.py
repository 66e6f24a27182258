"""The copies an inscription names: the master or title after 临, 仿, 拟,
摹 (临颜鲁公多宝塔, 临某某书, 临曹全碑), and a title just before the verb
(书谱节临)."""

from __future__ import annotations

from ._naming_names import DYNASTIES
from ._records import COPIED



class Copies:
    """The copying half of the inscription's reader: it reads the tokens
    (toks, s, used, T) the reader holds and adds through its add()."""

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
                part = self.T.part.search(span_text)
                if part and 2 <= part.start() <= 6:
                    # 临某某数字: a few characters of a work, whose title the
                    # tables need not hold; no master is named by it
                    a = toks[i].start
                    self.add(COPIED, None, None, (toks[k].start, a + part.end()), (a, a + part.start()))
                    self.mark(k + 1, self.past(k + 1, a + part.end()))
                    return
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
            w, a = toks[k - 1], k - 1
            # the dynasty a stele is named with (汉礼器碑)
            if a > 0 and toks[a - 1].kind == "text" and self.s[toks[a - 1].start] in DYNASTIES and \
                    (a == 1 or toks[a - 1].start in self.line_starts or toks[a - 2].kind == "gap"):
                a -= 1
            self.add(COPIED, None, w.master, (toks[a].start, toks[k].end), (toks[a].start, w.end))
            self.mark(a, k + 1)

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
