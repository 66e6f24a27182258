"""The inscription (款识) read apart from the main text: the lines the roles
(_roles) gave to it, read by the same reader in their own order, and what
they say of who wrote the work or whose work it copies."""

from __future__ import annotations

import dataclasses

import numpy as np

import cv2

from . import _bigram, _candidates, _segment, _transcribe
from ._records import INSCRIPTION, Layout, Transcript

# The inscription's hand is mostly running: its probabilities are the
# reader's own, which were fitted on running characters.
HAND = "running"
# Parts smaller than this share of the inscription's line width are specks.
SPECK = 0.25


def regroup(ink: np.ndarray, layout: Layout, lines: list, wide: float) -> Layout:
    """The inscription's lines grouped into characters again, at its own
    size: grouped at the main text's, its characters were boxed two or three
    at a time.  In the layout's frames; one line per line given."""
    a0 = 1 if layout.vertical else 0
    h, w = ink.shape[:2]
    cut, out_lines = [], []
    for line in lines:
        b = layout.cut_boxes[np.asarray(line, np.int64)]
        x0, y0 = max(0, int(b[:, 0].min())), max(0, int(b[:, 1].min()))
        x1, y1 = min(w, int(b[:, 2].max())), min(h, int(b[:, 3].max()))
        n, _, stats, _ = cv2.connectedComponentsWithStats((ink[y0:y1, x0:x1] > 0).astype(np.uint8), connectivity=8)
        st = stats[1:].astype(np.int64)
        st = st[st[:, 4] >= max(3.0, 0.002 * wide * wide)]
        parts = np.stack([st[:, 0] + x0, st[:, 1] + y0, st[:, 0] + st[:, 2] + x0, st[:, 1] + st[:, 3] + y0],
                         axis=1) if len(st) else np.zeros((0, 4), np.int64)
        boxes = []
        for g in _segment.group(parts, wide):
            gb = parts[g]
            box = [gb[:, 0].min(), gb[:, 1].min(), gb[:, 2].max(), gb[:, 3].max()]
            if max(box[2] - box[0], box[3] - box[1]) >= SPECK * wide:
                boxes.append(box)
        boxes.sort(key=lambda q: q[a0] + q[a0 + 2])
        out_lines.append(np.arange(len(cut), len(cut) + len(boxes)))
        cut.extend(boxes)
    cut_boxes = np.array(cut, np.int64).reshape(-1, 4)
    scale = layout.cut_size / layout.char_size if layout.char_size > 0 else 1.0
    picture = np.round(cut_boxes / scale).astype(np.int64)
    return Layout(boxes=picture, lines=out_lines, vertical=layout.vertical, char_size=wide / scale,
                  cut_boxes=cut_boxes, cut_size=wide, writing_size=wide)


def inscription_lines(transcript: Transcript) -> list[np.ndarray]:
    return [np.asarray(r.members, np.int64) for r in transcript.roles if r.role == INSCRIPTION and r.members]


def read(glyphs, layout: Layout, transcript: Transcript, ink: np.ndarray | None = None) -> Transcript:
    """`transcript` with its inscription read; `ink` is the mask the
    layout's cut boxes were found in."""
    lines = inscription_lines(transcript)
    if not lines or not transcript.offered:
        return transcript
    # its characters are weighed against its own size, not the main text's
    wide = float(np.median([_candidates.across(layout, line) for line in lines]))
    own = (regroup(ink, layout, lines, wide) if ink is not None
           else dataclasses.replace(layout, writing_size=wide, other_lines=[], members=None))
    if not len(own.boxes):
        return transcript
    lm = _bigram.bigrams() if _transcribe.USE_BIGRAMS else None
    paths = _transcribe.read_path(glyphs, own, own.lines if ink is not None else lines, lm, whole=False)
    system = _transcribe.form_system([c.char for c in transcript.chars])
    chars = [_transcribe.char_info(r, u, k, own, HAND, system)
             for k, path in enumerate(paths) for r, u in path if r.char]
    return dataclasses.replace(transcript, inscription=chars)
