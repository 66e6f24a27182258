"""The inscription (款识) read apart from the main text: the lines the roles
(_roles) gave to it, read by the same reader in their own order, and what
they say of who wrote the work or whose work it copies."""

from __future__ import annotations

import dataclasses

import numpy as np

from . import _bigram, _candidates, _naming, _roles, _transcribe
from ._image import union_box
from ._regroup import regroup
from ._naming_words import UNREAD
from ._records import CAPTION, COPIED, INSCRIPTION, SEAL, WRITER, Layout, RoleLine, Transcript

# The inscription's hand is mostly running: its probabilities are the
# reader's own, which were fitted on running characters.
HAND = "running"
# A line read this surely throughout (mean and median probability), with
# no stamp by it, is print: a caption, a publisher's line or a printed
# transcription (with the retrained reader, on the dev works, their lines
# read 0.75-0.95 mean with a median of 0.98-1.00, the inscriptions a median
# of 0.55-0.97).  A line read this unsurely is no writing the reader knows
# (grain, a border, a half-cut line): shown, it is only noise.  Both chosen
# on the hand-read dev works: a debt until more are read.
PRINTED_MEAN = 0.7
PRINTED_MEDIAN = 0.975
NOISE = 0.25
# Characters whose boxes are smaller than this in the picture's pixels
# (median over a line) are specks, too small to be read; and a line that
# reads as one character over and over (一一一) is a rule, a crack or a
# border, not writing.
MIN_PIXELS = 8
SAME = 0.5
# An inscription is at least this many characters: one alone is a stray
# mark far more often than a signature.
MIN_CHARACTERS = 2
# A line longer than this (the reader's pass) is judged print on its first
# characters before the rest is read.
SCREEN = 10
# Two lines read whose boxes share this much of the smaller are one.
SAME_LINE = 0.5


def inscription_lines(transcript: Transcript) -> list[np.ndarray]:
    return [np.asarray(r.members, np.int64) for r in transcript.roles if r.role == INSCRIPTION and r.members]


def read(glyphs, layout: Layout, transcript: Transcript, ink: np.ndarray | None = None,
         minor=None) -> Transcript:
    """`transcript` with its inscription read: the lines of the layout the
    roles gave to it (`glyphs` and `ink` of the layout's cut frame), and the
    small writing beside the text (`minor`, from _minor.minor_lines)."""
    if not transcript.roles:
        return transcript
    sources, roles = [], list(transcript.roles)
    lines = inscription_lines(transcript)
    if lines:
        # its characters are weighed against its own size, not the main text's
        wide = float(np.median([_candidates.across(layout, glyphs, line) for line in lines]))
        boxes = [r.box for r in transcript.roles if r.role == INSCRIPTION and r.members]
        if ink is not None:
            scale = glyphs.size / layout.char_size if layout.char_size > 0 else 1.0
            own, cut, size = regroup(ink, glyphs.boxes, scale, layout.vertical, lines, wide)
            sources.append((glyphs.at(cut, size, size), own, own.lines, boxes))
        else:
            sources.append((glyphs.at(glyphs.boxes, glyphs.size, wide), dataclasses.replace(layout, other_lines=[]),
                            lines, boxes))
    if minor is not None:
        g, own, captions = minor
        if own is not None:
            boxes = [union_box(own.boxes, line) if len(line) else None for line in own.lines]
            sources.append((g, own, own.lines, boxes))
            roles += [RoleLine(INSCRIPTION, (), box) for box in boxes if box is not None]
        roles += [RoleLine(CAPTION, (), box) for box in captions]
    lm = _bigram.bigrams() if _transcribe.USE_BIGRAMS else None
    system = _transcribe.form_system([c.char for c in transcript.chars])
    read_lines = []
    stamps = [r.box for r in roles if r.role == SEAL]

    def printed(chars, box) -> bool:
        p = np.array([c.prob for c in chars])
        return p.mean() >= PRINTED_MEAN and np.median(p) >= PRINTED_MEDIAN and not _roles.sealed(
            box, stamps, layout.vertical)

    def caption(roles, role_box):
        return [RoleLine(CAPTION, r.members, r.box) if r.box == role_box and r.role == INSCRIPTION else r
                for r in roles]

    for g, own, own_lines, role_boxes in sources:
        if not len(own.boxes):
            continue
        # a line longer than one pass is judged on its first pass first:
        # printed transcriptions run long, and are only told to be print
        long = [k for k, line in enumerate(own_lines) if len(line) > SCREEN]
        heads = _transcribe.read_path(g, own, [own_lines[k][:SCREEN] for k in long], lm, whole=False) if long else []
        skip = set()
        for k, path in zip(long, heads):
            chars = [_transcribe.char_info(r, u, 0, own, HAND, system) for r, u in path if r.char]
            box = union_box(own.boxes, own_lines[k])
            if chars and printed(chars, box):
                roles = caption(roles, _holder(box, role_boxes))
                skip.add(k)
        rest = [line for k, line in enumerate(own_lines) if k not in skip]
        paths = _transcribe.read_path(g, own, rest, lm, whole=False) if rest else []
        for line, path in zip(rest, paths):
            chars = [_transcribe.char_info(r, u, 0, own, HAND, system) for r, u in path if r.char]
            if chars:
                box = union_box(own.boxes, line)
                # regrouped, its lines are not the roles' lines: two narrow columns may have been one
                role_box = _holder(box, role_boxes)
                p = np.array([c.prob for c in chars])
                sides = [max(c.box[2] - c.box[0], c.box[3] - c.box[1]) for c in chars]
                most = max(sum(c.char == d.char for d in chars) for c in chars)
                if p.mean() < NOISE or np.median(sides) < MIN_PIXELS or (len(chars) >= 3 and most >= SAME * len(chars)):
                    continue
                if printed(chars, box):
                    roles = caption(roles, role_box)
                    continue
                # columns right to left, rows top to bottom
                read_lines.append(((-(box[0] + box[2]) if own.vertical else box[1] + box[3]), chars, box))
    read_lines = sorted(_apart(read_lines), key=lambda x: x[0])
    if sum(len(cs) for _, cs, _ in read_lines) < MIN_CHARACTERS:
        read_lines = []
    chars = [dataclasses.replace(c, line=k, index=-1) for k, (_, cs, _) in enumerate(read_lines) for c in cs]
    return named(dataclasses.replace(transcript, inscription=chars, roles=roles))


def named(transcript: Transcript) -> Transcript:
    """`transcript` with what its inscription says of who wrote the work,
    and the master it names as the writer, else as the one copied."""
    lines: dict = {}
    for c in transcript.inscription:
        lines.setdefault(c.line, []).append(c.char or UNREAD)
    found = _naming.namings("\n".join("".join(cs) for cs in lines.values())) if lines else []
    master = next((n.master for role in (WRITER, COPIED) for n in found
                   if n.role == role and n.master is not None), None)
    return dataclasses.replace(transcript, namings=found, named=master,
                               named_why=_naming.legend_reason(found) if master is not None else None)


def _apart(lines: list) -> list:
    """The lines read (key, chars, box), each once: the layout's lines and
    the detector's small writing may hold the same line, and the one read
    into more characters is kept."""
    kept: list = []
    for line in sorted(lines, key=lambda x: -len(x[1])):
        a = line[2]
        area = (a[2] - a[0]) * (a[3] - a[1])
        if all(_overlap(a, k[2]) < SAME_LINE * max(1, min(area, (k[2][2] - k[2][0]) * (k[2][3] - k[2][1])))
               for k in kept):
            kept.append(line)
    return kept


def _overlap(a: tuple, b: tuple) -> int:
    return max(0, min(a[2], b[2]) - max(a[0], b[0])) * max(0, min(a[3], b[3]) - max(a[1], b[1]))


def _holder(box: tuple, boxes: list):
    """Of `boxes` (None: none), the one overlapping `box` most."""
    return max(boxes, key=lambda b: -1 if b is None else _overlap(box, b), default=None)

