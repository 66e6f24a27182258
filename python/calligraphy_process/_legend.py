"""What the panel says: the 释文, its source, the key to the marks and the
legend, as runs of text (Seg) with the colour swatch or mark each carries;
and the colours, one meaning each."""

from __future__ import annotations

from dataclasses import dataclass, field

import numpy as np

from ._masters import MASTER_NAMES
from ._records import COPIED, WRITER
from ._scripts import SCRIPT_NAMES_ZH, SCRIPTS as SCRIPT_NAMES_EN

# B, G, R: strong mid-bright colours that read on white paper and on black
# rubbings alike, far apart in hue; no red (the stamps), no orange (the
# window's frame around the picture), no cyan (the stamps' outlines).
SCRIPT_COLOURS = (
    (225, 60, 125),   # seal: violet
    (230, 95, 40),    # clerical: blue
    (40, 150, 20),    # regular: green
    (0, 150, 185),    # running: ochre
    (150, 30, 230),   # cursive: magenta
)
SEAL_COLOUR = (230, 200, 0)  # cyan-ish, set off against the red of a stamp

INK = (20, 20, 20)
NOTE_COLOUR = (90, 90, 90)
LABEL_GROUND = (255, 255, 250)    # RGB
LABEL_EDGE = (120, 120, 120)      # RGB
# Marks of a reading, in the picture and in the panel alike.
UNSURE = "unsure"        # read without confidence: dashed
CORRECTED = "corrected"  # the known text corrects it: a dot


@dataclass(frozen=True)
class Seg:
    """A run of panel text, after a colour swatch of a script when
    `swatch` is its index; `mark` (UNSURE, CORRECTED) marks its text, and
    `sample` draws that mark alone, for the legend."""
    text: str
    swatch: int | None = None
    colour: tuple = INK     # RGB
    mark: str | None = None
    sample: str | None = None


def mark_of(c) -> str | None:
    return CORRECTED if c.corrected else UNSURE if c.uncertain else None


@dataclass
class LegendLine:
    """One line of the legend as pieces: a narrow panel beside a tall work
    puts a line's pieces one to a line when `stack` is set."""
    pieces: list = field(default_factory=list)   # lists of Seg
    stack: bool = False

    def segs(self) -> list:
        return [seg for piece in self.pieces for seg in piece]


def legend(result, chinese: bool) -> list[LegendLine]:
    names = SCRIPT_NAMES_ZH if chinese else SCRIPT_NAMES_EN
    lines: list[LegendLine] = []
    if result.script is None:
        lines.append(LegendLine([[Seg("未发现书法文字" if chinese else "No calligraphy found")]]))
    else:
        s = result.script
        pct = int(round(100 * result.confidence))
        style = result.style if s == SCRIPT_NAMES_EN.index("regular") else None
        hand = (style.name if chinese else style.name_en) if style is not None and style.name else None
        if chinese:
            lines.append(LegendLine([[Seg("书体："), Seg(names[s], s), Seg(f"  置信度 {pct}%")]
                                     + ([Seg(f"  {hand}")] if hand else [])]))
        else:
            lines.append(LegendLine([[Seg("Script: "), Seg(names[s], s), Seg(f"  confidence {pct}%")]
                                     + ([Seg(f"  hand like {hand}")] if hand else [])]))
        r = result.runner_up
        if r is not None:
            rp = int(round(100 * result.shares[r]))
            # its share of the vote, not a calibrated confidence: say so
            lines.append(LegendLine([[Seg("次选：" if chinese else "Runner-up: "), Seg(names[r], r),
                                      Seg(f"  得票 {rp}%" if chinese else f"  {rp}% of the vote")]]))
        n = result.characters
        found = max(result.found, n)
        if chinese:
            head = f"识别 {n} 字：" if found == n else f"识别 {found} 字，取 {n} 字判书体："
        else:
            head = f"{n} characters read: " if found == n else f"{found} characters, {n} judged: "
        counts_line = LegendLine([[Seg(head)]])
        # How many characters looked like each script: the key to the box
        # colours.
        counts = np.bincount(np.asarray(result.box_scripts, np.int64), minlength=len(names))
        for k in np.argsort(-counts, kind="stable"):
            if counts[k]:
                counts_line.pieces.append([Seg(names[k], int(k)), Seg(f" {counts[k]}  ")])
        counts_line.stack = len(counts_line.pieces) > 2
        lines.append(counts_line)
    if result.seals:
        lines[-1].pieces.append([Seg(f"  印章 {result.seals} 方" if chinese else f"  {result.seals} seal(s)")])
    return lines


def legend_lines(result, chinese: bool) -> list[list[tuple[str, int | None]]]:
    """Legend text as lines of (text, script index for a colour swatch)."""
    return [[(seg.text, seg.swatch) for seg in line.segs()] for line in legend(result, chinese)]


def panel_items(result, chinese: bool) -> list[tuple[str, list]]:
    """The panel's paragraphs, as (kind, segments): the 释文, its source and
    the legend lines."""
    items: list[tuple[str, list]] = []
    t = result.transcript
    if result.script is not None and chinese:
        if not t.offered:
            items.append(("note", [Seg(f"释文：{SCRIPT_NAMES_ZH[result.script]}暂不提供释文", colour=NOTE_COLOUR)]))
        elif t.chars:
            head = f"释文（{SCRIPT_NAMES_ZH[result.script]}，仅供参考）：" if t.less_sure else "释文："
            segs = [Seg(head)]
            for c in t.chars:
                segs.append(Seg(c.char or "□", mark=mark_of(c)))
            items.append(("text", segs))
            if t.source is not None:
                author = f"  {t.source.author}" if t.source.author else ""
                fixed = sum(c.corrected for c in t.chars)
                items.append(("source", [Seg(f"出处：《{t.source.title}》{author}"),
                                         Seg(f"（据原文校正 {fixed} 字）" if fixed else "", colour=NOTE_COLOUR)]))
        if t.inscription:
            items.append(("inscription", [Seg("款识：")] + [Seg(c.char or "□", mark=mark_of(c)) for c in t.inscription]))
        if t.chars or t.inscription:
            key = []
            if any(c.uncertain for c in t.chars + t.inscription):
                key.append(Seg("虚线：未能确认  ", sample=UNSURE))
            if any(c.corrected for c in t.chars):
                key.append(Seg("圆点：据原文校正", sample=CORRECTED))
            if key:
                items.append(("key", key))
    if chinese and t.named_why and t.named is not None:
        items.append(("source", [Seg(f"首列{MASTER_NAMES[t.named]}（{t.named_why}）")]))
    # a name no page has is shown as written, never matched to a page by likeness
    said = ([f"署名：{n.name}" for n in t.namings if n.role == WRITER and n.master is None and n.name]
            + [f"所临：{n.work or n.name}" for n in t.namings if n.role == COPIED and n.master is None])
    if chinese and said:
        items.append(("source", [Seg("  ".join(said))]))
    for line in legend(result, chinese):
        items.append(("legend", line.segs()))
    return items
