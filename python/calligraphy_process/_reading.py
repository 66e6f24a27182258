"""Reading of the characters of a work, column by column.

Each column's crops are laid left to right as square 48 x 48 slots of one
text line and read by a line reading network (model/text_reader.onnx, run
through cv2.dnn), so a character is read with its neighbours as context.
The network's CTC frames are decoded per slot: each slot gets the Chinese
character the frames over it favour.  Its probability is mapped, by
constants fitted on real brush-written characters (model/
text_reader_calibration.json), to how often such a reading is right with
traditional and simplified forms taken as the same.
"""

from __future__ import annotations

import threading
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from . import _models
# the one table of forms lives in _forms; its names stay here for the tools
from ._forms import fold, traditional  # noqa: F401
# the passes live in _passes; their names stay here for the tools
from ._passes import (FRAMES, INNER, SLOT, SLOTS, STRIDE, WIDTH, _chunks, _forward, _packed,  # noqa: F401
                      column_passes, column_probs, line_input, lines_probs, open_network, slot_image)
from ._records import CharReading

N_ALTERNATIVES = 3
# characters a reading offers the path through its line (the best first)
N_OPTIONS = N_ALTERNATIVES + 1

_lock = threading.Lock()


@dataclass
class _Reader:
    net: object
    keys: list            # class index -> character ('' for blank and non-Chinese)
    chinese: np.ndarray   # class indices of Chinese characters
    group: np.ndarray     # for each of them, the index of its folded form
    n_groups: int
    calibration: dict
    members: list = None  # per folded form, the indices (into chinese) of its forms


def _is_chinese(ch: str) -> bool:
    if len(ch) != 1:
        return False
    c = ord(ch)
    return 0x4E00 <= c <= 0x9FFF or 0x3400 <= c <= 0x4DBF or 0xF900 <= c <= 0xFAFF or 0x20000 <= c <= 0x2FA1F


def _read_keys(path: Path) -> list:
    # CTC classes: 0 blank, then the dictionary, then a space
    keys = [""] + path.read_text(encoding="utf-8").split("\n") + [""]
    return [k if _is_chinese(k) else "" for k in keys]


def _make_reader(path: Path) -> _Reader:
    net = open_network(path)
    keys = _models.get("text_reader_keys", _read_keys)
    chinese = np.array([i for i, k in enumerate(keys) if k], np.int64)
    folded = [fold(keys[i]) for i in chinese]
    names = {f: j for j, f in enumerate(dict.fromkeys(folded))}
    group = np.array([names[f] for f in folded], np.int64)
    calibration = _models.get("text_reader_calibration", _models.json_file)
    order = np.argsort(group, kind="stable")
    members = np.split(order, np.cumsum(np.bincount(group, minlength=len(names)))[:-1])
    return _Reader(net, keys, chinese, group, len(names), calibration, members)


def _open() -> _Reader:
    """The network and its tables, read on first use through the model door."""
    return _models.get("text_reader", _make_reader)


def slot_scores(copies: np.ndarray, reader: _Reader) -> tuple[np.ndarray, np.ndarray, float]:
    """A slot's distribution over folded Chinese characters (and over the
    network's classes), from the CTC frames of its copies: each frame's
    non-blank mass spread over the Chinese characters as that frame prefers
    them, frames weighted by how much they emit.  Also how strongly the
    most emitting frame emits."""
    frames = copies.reshape(-1, copies.shape[-1])
    ink = 1.0 - frames[:, 0]
    ch = frames[:, reader.chinese]
    ch = ch / np.maximum(ch.sum(axis=1, keepdims=True), 1e-12)
    w = ink / max(float(ink.sum()), 1e-12)
    per_class = (w[:, None] * ch).sum(axis=0)
    groups = np.bincount(reader.group, weights=per_class, minlength=reader.n_groups)
    return groups, per_class, float(ink.max())


def features(top: float, second: float, emitted: float, copies: int = 1) -> np.ndarray:
    """What the calibration sees of a reading (a lone character read as
    many copies agrees with itself more than its accuracy warrants)."""
    eps = 1e-4
    t = min(max(top, eps), 1 - eps)
    s = min(max(second, eps), 1 - eps)
    e = min(max(emitted, eps), 1 - eps)
    return np.array([np.log(t / (1 - t)), np.log(t / s), np.log(e / (1 - e)), np.log(copies), 1.0])


def calibrate(top: float, second: float, emitted: float, copies: int, calibration: dict) -> float:
    z = float(np.dot(np.asarray(calibration["weights"], np.float64), features(top, second, emitted, copies)))
    return float(1.0 / (1.0 + np.exp(-z)))


def _decode(frames: np.ndarray, reader: _Reader) -> CharReading:
    groups, per_class, emitted = slot_scores(frames, reader)
    k = min(max(N_OPTIONS, 2), len(groups))
    top_k = np.argpartition(-groups, k - 1)[:k]
    order = top_k[np.argsort(-groups[top_k], kind="stable")]
    # each folded group is named by its member the network preferred
    best_member = {}
    for o in order.tolist():
        m = reader.members[o]
        best_member[o] = reader.keys[int(reader.chinese[m[int(np.argmax(per_class[m]))]])]
    top = float(groups[order[0]])
    second = float(groups[order[1]]) if len(order) > 1 else 0.0
    p = calibrate(top, second, emitted, len(frames), reader.calibration)
    # the rest share what the best leaves, in the network's proportions
    rest = max(1.0 - top, 1e-12)
    alts = tuple((best_member[int(o)], float(min(groups[o] / rest, 1.0) * (1.0 - p)))
                 for o in order[1:])
    m = reader.members[int(order[0])]
    forms = tuple(reader.keys[int(reader.chinese[i])] for i in m[np.argsort(-per_class[m], kind="stable")])
    return CharReading(best_member[int(order[0])], p, alts, forms)


_BLANK = CharReading("", 0.0, ())


def choose(reading: CharReading, char: str, options=None) -> CharReading:
    """The reading with `char` taken as the character read (the path
    through a line may prefer an alternative), with the probabilities of
    `options` ((char, prob), ...) when given."""
    if not char:
        return reading
    if options is None:
        options = ((reading.char, reading.prob),) + tuple(reading.alternatives)
    options = tuple(options)
    p = dict(options).get(char, 0.0)
    rest = tuple((c, q) for c, q in options if c != char)[:N_ALTERNATIVES]
    forms = reading.forms if char == reading.char else ()
    return CharReading(char, float(p), rest, forms)


def read_lines(lines: list[list[np.ndarray]], alone=()) -> list[list[CharReading]]:
    """Readings of each crop (2-D uint8, dark ink on white) of each column
    (or row), the columns given in reading order: one CharReading per crop,
    in the same order; '' with probability 0 for a crop without ink.  The
    lines numbered in `alone` are no text, and read without neighbours of
    other lines."""
    if not any(len(line) for line in lines):
        return [[] for _ in lines]
    with _lock:
        reader = _open()
        slots = [[slot_image(c) for c in line] for line in lines]
        probs = lines_probs(slots, reader, alone)
        return [[_BLANK if slot.min() == 255 else _decode(frames, reader) for slot, frames in zip(ss, ps)]
                for ss, ps in zip(slots, probs)]
