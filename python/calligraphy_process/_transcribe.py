"""What the work says: its main text read character by character, column
by column, and the known text it copies when one matches with confidence.

The reading network (_reading) reads each line of the main text as one
line, so neighbours give context; the source stage (_source) matches the
reading against an index of the texts that calligraphers copy.  Seal script
is not read: the network never learned it, and a guess shown as a reading
would mislead."""

from __future__ import annotations

import numpy as np

from . import _reading, _source
from ._records import CharInfo, Layout, ScriptVote, SourceText, Transcript
from ._scripts import SCRIPTS

# On an even grid without a known text, the other order is taken when this
# much larger a share of its neighbouring characters make pairs the corpus
# knows, over at least this many characters (a margin checked on the
# validation works, where it turns one modern horizontal text and no other:
# a debt until there are more such works).
ORDER_MARGIN = 0.2
ORDER_MIN_CHARACTERS = 8
# Scripts read, and those whose reading is marked as less sure.
READ = frozenset({"regular", "running", "clerical"})
LESS_SURE = frozenset({"clerical"})
# Signatures, colophons and inscriptions are written smaller than the main
# text: a line whose characters are under this share of the work's typical
# size, or a run of such characters closing a line, is left out.
MINOR = 0.6


def main_text(layout: Layout, lines=None) -> list[np.ndarray]:
    """Per line (of `lines`, by default the layout's), the indices of its
    characters that belong to the main text, in order; lines of only minor
    characters are dropped."""
    if not len(layout.boxes):
        return []
    b = layout.boxes
    side = np.maximum(b[:, 2] - b[:, 0], b[:, 3] - b[:, 1]).astype(np.float64)
    typical = float(np.median(side))
    out = []
    for line in layout.lines if lines is None else lines:
        line = np.asarray(line, np.int64)
        if not len(line) or np.median(side[line]) < MINOR * typical:
            continue
        # a closing run of small characters is a signature
        end = len(line)
        while end > 1 and side[line[end - 1]] < MINOR * typical:
            end -= 1
        out.append(line[:end])
    return out


def _text(flat) -> str:
    return "".join(r.char for r, _, _ in flat)


def _flat(lines, readings) -> list:
    """(reading, index into the layout, line) in reading order."""
    return [(r, int(i), k) for k, (line, rs) in enumerate(zip(lines, readings)) for r, i in zip(rs, line)]


def transcribe(glyphs, layout: Layout, script: ScriptVote) -> Transcript:
    if script.script is None or SCRIPTS[script.script] not in READ:
        return Transcript()
    lines = main_text(layout)
    if not lines:
        return Transcript(offered=True)
    readings = _reading.read_lines([glyphs.crops(line) for line in lines])
    flat = _flat(lines, readings)
    source = _source.find_source([r for r, _, _ in flat])
    if source is None and layout.other_lines:
        # An even grid, read as columns: if the rows are a known text, the
        # writer wrote rows.  Each character reads the same in either order
        # (the network's context hardly moves a character's probability),
        # so only a source tells the orders apart.
        other = main_text(layout, layout.other_lines)
        by_place = {i: r for r, i, _ in flat}
        other_flat = [(by_place[int(i)], int(i), k) for k, line in enumerate(other) for i in line
                      if int(i) in by_place]
        if len(other_flat) == len(flat):
            other_source = _source.find_source([r for r, _, _ in other_flat])
            if other_source is not None:
                flat, source = other_flat, other_source
            elif len(flat) >= ORDER_MIN_CHARACTERS and (
                    _source.bigram_share(_text(other_flat)) >= _source.bigram_share(_text(flat)) + ORDER_MARGIN):
                # no known text, but the other order makes words and this one does not
                flat = other_flat
    chars = []
    for n, (r, i, k) in enumerate(flat):
        known = source.known[n] if source is not None else None
        corrected = known is not None and bool(source.differs[n])
        chars.append(CharInfo(char=known if known is not None else r.char, read=r.char, prob=float(r.prob),
                              alternatives=tuple(r.alternatives), box=tuple(int(v) for v in layout.boxes[i]),
                              index=i if layout.members is None else layout.members[i][0], line=k,
                              corrected=corrected, known=known is not None))
    found = SourceText(source.title, source.author, float(source.score)) if source is not None else None
    return Transcript(offered=True, chars=chars, source=found, less_sure=SCRIPTS[script.script] in LESS_SURE)
