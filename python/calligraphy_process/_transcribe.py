"""What the work says: its main text read character by character, column
by column, and the known text it copies when one matches with confidence.

Each line of the main text offers candidate characters (_candidates),
read by the reading network (_reading) with their neighbours as context;
the path through them is chosen with a bigram model of the corpus
(_bigram).  The source stage (_source) matches the reading against an
index of the texts that calligraphers copy.  Seal script is not read."""

from __future__ import annotations

import dataclasses
import math

import numpy as np

from . import _bigram, _candidates, _order, _reading, _roles, _source
from ._records import INSCRIPTION, MAIN, OTHER, CharInfo, Layout, RoleLine, ScriptVote, SourceText, Transcript
from ._scripts import SCRIPTS

# Scripts read, and those whose reading is marked as less sure (the
# network learnt no cursive and little clerical).  Seal is not read: the
# network never saw it, and a guess shown as a reading would mislead.
READ = frozenset({"regular", "running", "clerical", "cursive"})
LESS_SURE = frozenset({"clerical", "cursive"})
# Signatures, colophons and inscriptions are written smaller than the main
# text: a line whose characters are under this share of the work's typical
# size, or a run of such characters closing a line, is left out.
MINOR = 0.6
# ... and so is a line narrower than this share of the typical line width
# (a caption or a column of notes beside the text, whose characters may be
# as long as the text's but are narrower).
NARROW = 0.6
# The path weighs the corpus's bigram model (off: the reader and the sizes alone).
USE_BIGRAMS = True
# Where a known text is found, the lines beyond it whose width or character
# length differ from its lines' by more than this factor are an
# inscription (set on two clerical dev works with an inscription column:
# a debt until more such works are at hand).
UNLIKE = 1.25
# On regular and clerical works the probability shown is the path's,
# mapped once more: logit' = SCALE x logit + SHIFT.  The reader's mapping
# was fitted on running characters read singly and in columns, and on those
# it holds, but on regular and clerical works it is too sure.  Fitted on the
# hand-read dev works read in order (training.evaluate_text --calibrate):
# calibration error 0.035 unmapped, 0.011 on the half of the works not
# fitted on.  A debt until other hand-read works are at hand.
# The source is matched on the path's own.
PROB_SCALE = 0.87
PROB_SHIFT = -0.46
MAPPED = frozenset({"regular", "clerical"})


def shown(p: float, script: str = "regular", scale: float = PROB_SCALE, shift: float = PROB_SHIFT) -> float:
    """The probability shown for a reading of probability `p` in a work of
    `script` (`scale` and `shift`: the mapping, for the tool that fits it)."""
    if p <= 0.0 or p >= 1.0 or script not in MAPPED:
        return float(p)
    z = scale * math.log(p / (1.0 - p)) + shift
    return float(1.0 / (1.0 + math.exp(-z)))


def main_text(layout: Layout, lines=None, vertical=None) -> list[np.ndarray]:
    """Per line (of `lines`, by default the layout's; columns when
    `vertical`, by default the layout's), the indices of its characters
    that belong to the main text, in order; lines of only minor characters
    are dropped."""
    if not len(layout.boxes):
        return []
    b = layout.boxes
    side = np.maximum(b[:, 2] - b[:, 0], b[:, 3] - b[:, 1]).astype(np.float64)
    typical = float(np.median(side))
    lines = [np.asarray(line, np.int64) for line in (layout.lines if lines is None else lines)]
    a0, a1 = (0, 2) if (layout.vertical if vertical is None else vertical) else (1, 3)
    width = [float(b[line, a1].max() - b[line, a0].min()) if len(line) else 0.0 for line in lines]
    # the typical width of a line, weighed by the characters it holds
    counts = [len(line) for line in lines]
    typical_width = float(np.median(np.repeat(width, counts))) if sum(counts) else 0.0
    out = []
    for line, wide in zip(lines, width):
        if not len(line) or np.median(side[line]) < MINOR * typical or wide < NARROW * typical_width:
            continue
        # a closing run of small characters is a signature
        end = len(line)
        while end > 1 and side[line[end - 1]] < MINOR * typical:
            end -= 1
        out.append(line[:end])
    return out


def _text(flat) -> str:
    return "".join(r.char for r, _, _ in flat)


def read_path(glyphs, layout: Layout, lines, lm=None, whole: bool = True) -> list[list[tuple]]:
    """Per line of `lines` (piece indices), the characters read along the
    best path through its candidates: (CharReading, Unit); with `whole`,
    the lines together are offered as one character too."""
    vertical = layout.vertical
    # an even grid's cells are characters already (one row's other order is only its reverse)
    joins = not layout.other_lines or len(layout.lines) == len(layout.other_lines) == 1
    defaults = [_candidates.default_units(layout, glyphs, line, k) if joins else
                [_candidates.Unit(k, float(p), float(p + 1), (int(i),)) for p, i in enumerate(line)]
                for k, line in enumerate(lines)]
    units = [dict.fromkeys(d + (_candidates.line_units(layout, glyphs, line, k) if joins else [])).keys()
             for k, (d, line) in enumerate(zip(defaults, lines))]
    whole = _candidates.alone(glyphs, lines) if whole else None
    default_set = set(u for d in defaults for u in d)
    extras = [u for us in units for u in us if u not in default_set] + ([whole] if whole else [])

    def crops(us):
        return glyphs.cut([_candidates.unit_box(glyphs.boxes, u, vertical) for u in us])
    # the greedy characters are read as their lines, with their neighbours; the other candidates after them
    read = _reading.read_lines([crops(d) for d in defaults] + ([crops(extras)] if extras else []),
                               alone=[len(defaults)] if extras else [])
    readings = {u: r for d, rs in zip(defaults, read) for u, r in zip(d, rs)}
    if extras:
        readings.update(zip(extras, read[-1]))
    # a candidate's length is weighed against its line's width, a lone character against the writing's size
    wide = [_candidates.across(layout, glyphs, line) for line in lines]
    size = _candidates.size_of(glyphs)
    costs = {u: _candidates.size_cost(_candidates.unit_box(glyphs.boxes, u, vertical),
                                      *((wide[u.line], size, vertical) if u.line >= 0 else (size, 0.0, None)))
             for u in readings}
    out, total, prev = [], 0.0, None
    for us in units:
        path, score = _candidates.best_path(list(us), readings, costs, lm, prev)
        total += score
        out.append(path)
        if path and lm is not None:
            prev = [(int(lm.ids([path[-1][1]])[0]), 0.0)]
    if whole is not None:
        r = readings[whole]
        if r.char and (math.log(max(r.prob, _candidates.P_FLOOR)) - costs[whole] + _candidates.UNIT_BONUS
                       + _candidates.ALONE_PRIOR > total):
            out = [[(whole, r.char)]] + [[] for _ in lines[1:]]
    # each character's probability given the characters chosen beside it
    chosen = [(u, c) for path in out for u, c in path]
    ids = lm.ids([c for _, c in chosen]) if lm is not None else np.full(len(chosen), -1)
    result, n = [], 0
    for path in out:
        line = []
        for u, c in path:
            left = int(ids[n - 1]) if n > 0 else -1
            right = int(ids[n + 1]) if n + 1 < len(chosen) else -1
            post = _candidates.posterior(readings[u], left, right, lm)
            line.append((_reading.choose(readings[u], c, post), u))
            n += 1
        result.append(line)
    return result


def form_system(chars) -> str | None:
    """"traditional" or "simplified": the forms most of `chars` are in
    (None: none of them tells)."""
    trad = sum(1 for c in chars if c and _reading.fold(c) != c)
    simp = sum(1 for c in chars if c and _reading.traditional(c) and _reading.fold(c) == c)
    if trad == simp == 0:
        return None
    return "traditional" if trad > simp else "simplified"


def in_system(reading, system: str | None) -> str:
    """The character of `reading` in the forms of `system`: the simplified
    form by the fold table; the traditional form the network preferred,
    else the table's only one (one simplified form standing for several
    traditional ones, 后 for 後 and 后, stays as read without the network's
    word)."""
    c = reading.char
    if not c or system is None:
        return c
    if system == "simplified":
        return _reading.fold(c)
    if _reading.fold(c) != c:
        return c
    options = _reading.traditional(c)
    if not options:
        return c
    preferred = [f for f in reading.forms if f in options]
    if preferred:
        return preferred[0]
    return options[0] if len(options) == 1 else c


def _line_shapes(flat, layout: Layout, glyphs) -> dict:
    """Per line of `flat`: its width across and its characters' median
    length along it, in the working frame."""
    a0, a1, b0, b1 = (0, 2, 1, 3) if layout.vertical else (1, 3, 0, 2)
    boxes: dict = {}
    for _, u, k in flat:
        boxes.setdefault(k, []).append(_candidates.unit_box(glyphs.boxes, u, layout.vertical))
    out = {}
    for k, bs in boxes.items():
        b = np.array(bs, np.float64)
        out[k] = (float(b[:, a1].max() - b[:, a0].min()), float(np.median(b[:, b1] - b[:, b0])))
    return out


def beyond_the_text(flat, source, layout: Layout, glyphs):
    """`flat` and `source` without the lines before or after the known
    text that it does not reach and that are unlike its own lines (width
    or character length off by more than UNLIKE): a title, an inscription
    or a signature, its small characters boxed in twos and threes.  Lines
    like the text's stay: a scroll may hold a second poem."""
    known = {}
    for n, (_, _, k) in enumerate(flat):
        known.setdefault(k, []).append(source.known[n] is not None)
    covered = [k for k, v in known.items() if np.mean(v) >= 0.5]
    if not covered:
        return flat, source
    shape = _line_shapes(flat, layout, glyphs)
    width = float(np.median([shape[k][0] for k in covered]))
    length = float(np.median([shape[k][1] for k in covered]))

    def unlike(k):
        w, l = shape[k]
        return not (1 / UNLIKE <= w / max(width, 1.0) <= UNLIKE and 1 / UNLIKE <= l / max(length, 1.0) <= UNLIKE)
    order = list(known)
    drop = set()
    for run in (order, order[::-1]):
        for k in run:
            if any(known[k]) or not unlike(k):
                break
            drop.add(k)
    if not drop:
        return flat, source
    keep = [n for n, (_, _, k) in enumerate(flat) if k not in drop]
    return ([flat[n] for n in keep],
            dataclasses.replace(source, known=tuple(source.known[n] for n in keep),
                                differs=tuple(source.differs[n] for n in keep)))


def _flat(lines) -> list:
    """(reading, unit, line) in reading order."""
    return [(r, u, k) for k, line in enumerate(lines) for r, u in line]


def transcribe(glyphs, layout: Layout, script: ScriptVote, stamps=()) -> Transcript:
    """The main text, and the roles of the layout's lines (the inscription
    is read apart from it, _inscription); `stamps` are the seal stamps'
    boxes in picture pixels."""
    if script.script is None:
        return Transcript()
    # a character photographed alone: its small or narrow parts are its own, not notes
    alone = _candidates.alone(glyphs, layout.lines) is not None
    if SCRIPTS[script.script] not in READ:
        # the text is not read, but its inscription, in another hand, may be
        return Transcript(roles=[] if alone else _roles.assign(layout, glyphs.boxes, glyphs.ink, main_text(layout),
                                                               stamps, unread=True))
    roles = _roles.assign(layout, glyphs.boxes, None if alone else glyphs.ink,
                          layout.lines if alone else main_text(layout), stamps)
    lines = [np.asarray(r.members, np.int64) for r in roles if r.role == MAIN]
    if not lines:
        return Transcript(offered=True, roles=roles)
    lm = _bigram.bigrams() if USE_BIGRAMS else None
    flat = _flat(read_path(glyphs, layout, lines, lm))
    source = _source.find_source([r for r, _, _ in flat])
    cells = all(len(u.members) == 1 and u.part == (0, 1) for _, u, _ in flat)
    rows = False
    if source is None and layout.other_lines and cells:
        # An even grid: the same characters in the other order are a
        # candidate too (each reads the same in either order, the network's
        # context hardly moving a character's probability); what the text
        # of each order says decides (_order.writer_order).
        other = main_text(layout, layout.other_lines, not layout.vertical)
        by_place = {u.members[0]: r for r, u, _ in flat}
        other_flat = [(by_place[int(i)], _candidates.Unit(k, 0.0, 1.0, (int(i),)), k)
                      for k, line in enumerate(other) for i in line if int(i) in by_place]
        if len(other_flat) == len(flat):
            orders = [flat, other_flat]
            sources = [source, _source.find_source([r for r, _, _ in other_flat])]
            k = _order.writer_order([s is not None for s in sources],
                                    [_source.bigram_share(_text(f)) for f in orders], len(flat))
            flat, source, rows = orders[k], sources[k], k == 1
    if source is not None:
        before = {k for _, _, k in flat}
        flat, source = beyond_the_text(flat, source, layout, glyphs)
        # the lines after the known text that are unlike it are its
        # inscription; those before it, a title or a heading
        beyond = before - {k for _, _, k in flat}
        if beyond and flat and not rows:
            first = min(k for _, _, k in flat)
            role = {tuple(int(i) for i in lines[k]): OTHER if k < first else INSCRIPTION for k in beyond}
            roles = [RoleLine(role[r.members], r.members, r.box) if r.role == MAIN and r.members in role else r
                     for r in roles]
    name = SCRIPTS[script.script]
    # one form system: the source's where one is found, else the reading's own majority
    system = form_system([c for c in source.known if c] if source is not None else [r.char for r, _, _ in flat])
    chars = []
    for n, (r, u, k) in enumerate(flat):
        known = source.known[n] if source is not None else None
        corrected = known is not None and bool(source.differs[n])
        chars.append(char_info(r, u, k, layout, name, system, known, corrected))
    found = SourceText(source.title, source.author, float(source.score)) if source is not None else None
    return Transcript(offered=True, chars=chars, source=found, less_sure=SCRIPTS[script.script] in LESS_SURE,
                      roles=roles)


def char_info(r, u, k, layout: Layout, name: str, system, known=None, corrected=False) -> CharInfo:
    """One character read at unit `u` of line `k`, as shown in a work of script `name`."""
    i = u.members[0]
    return CharInfo(char=known if known is not None else in_system(r, system), read=r.char,
                    prob=shown(r.prob, name), alternatives=tuple((c, shown(q, name)) for c, q in r.alternatives),
                    box=_candidates.unit_box(layout.boxes, u, layout.vertical),
                    index=i, line=k,
                    corrected=corrected, known=known is not None)
