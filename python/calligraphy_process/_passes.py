"""The reading network's passes: each crop as a square slot of one text
line, lines of slots through the network in passes of its fixed width,
short lines sharing one, the passes of a work on the two workers."""

from __future__ import annotations

from pathlib import Path

import cv2
import numpy as np

from . import _models, _workers
from ._crops import BLANK_CONTRAST, TEXT_SIDE

SLOT = TEXT_SIDE
# the network's fixed line width: 10 slots; longer columns go in chunks
WIDTH = 480
SLOTS = WIDTH // SLOT
# chunks of a long column overlap so each character keeps neighbours on both sides
STRIDE = SLOTS - 2
FRAMES = SLOT // 8  # CTC frames per slot
# the character fills this much of its slot (the rest is paper), as in
# printed lines the network learnt from
INNER = 40

def open_network(path: str | Path):
    """The line reading network of `path`; RuntimeError naming it if it
    cannot be read."""
    path = Path(path)
    if not path.is_file():
        raise RuntimeError(f"reading network {path} is missing")
    try:
        net = cv2.dnn.readNetFromONNX(str(path))
    except cv2.error as exc:
        raise RuntimeError(f"reading network {path} cannot be read: {exc}") from exc
    if net.empty():
        raise RuntimeError(f"reading network {path} cannot be read")
    return net


def slot_image(crop: np.ndarray) -> np.ndarray:
    """One crop as a 48 x 48 uint8 slot, dark ink on white, contrast
    stretched, centred with its proportions kept; a crop without contrast
    is a white slot."""
    out = np.full((SLOT, SLOT), 255, np.uint8)
    img = np.asarray(crop)
    if img.ndim != 2 or img.size == 0:
        return out
    img = img.astype(np.float32)
    lo, hi = float(img.min()), float(img.max())
    if hi - lo < BLANK_CONTRAST:
        return out
    ink = (hi - img) / (hi - lo)
    h, w = ink.shape
    scale = INNER / max(h, w)
    nh, nw = max(1, int(round(h * scale))), max(1, int(round(w * scale)))
    interp = cv2.INTER_AREA if scale < 1 else cv2.INTER_LINEAR
    small = cv2.resize(ink, (nw, nh), interpolation=interp)
    y0, x0 = (SLOT - nh) // 2, (SLOT - nw) // 2
    out[y0:y0 + nh, x0:x0 + nw] = np.clip(255.0 * (1.0 - small), 0, 255).astype(np.uint8)
    return out


def line_input(slots: list) -> np.ndarray:
    """The network input for up to SLOTS slots read as one line, white
    paper after them."""
    line = np.full((SLOT, WIDTH), 255, np.uint8)
    for i, s in enumerate(slots):
        line[:, i * SLOT:(i + 1) * SLOT] = s
    return np.ascontiguousarray((line.astype(np.float32) / 127.5 - 1.0)[None, None].repeat(3, axis=1))


def _forward(net, slots: list) -> np.ndarray:
    """Network output (len(slots), FRAMES, classes) of slots read as one line."""
    net.setInput(line_input(slots))
    out = np.asarray(net.forward(), np.float32).reshape(SLOTS * FRAMES, -1)
    return out[:len(slots) * FRAMES].reshape(len(slots), FRAMES, -1)


def _chunks(n: int, stride: int = STRIDE) -> list:
    """Start of the chunk each of n slots is read in, and the chunk starts
    (`stride` apart, the last ending with the line): each character goes
    to the chunk where it sits most centrally."""
    if n <= SLOTS:
        return [0] * n, [0]
    starts = list(range(0, n - SLOTS + 1, stride))
    if starts[-1] != n - SLOTS:
        starts.append(n - SLOTS)
    own = []
    for i in range(n):
        own.append(min(starts, key=lambda s: abs(i - (s + (SLOTS - 1) / 2))))
    return own, starts


def column_passes(slots: list, overlap: bool = True) -> tuple[list, object]:
    """The network passes that read one column: the slots fed to each pass,
    and a function turning the passes' outputs (in that order) into the CTC
    frames of each slot, a list of arrays (copies, FRAMES, classes).

    A column shorter than the line is repeated to fill it, so even a lone
    character is read among (copies of) its neighbours rather than beside
    blank paper, and each copy is a reading.  Without `overlap` a long
    column goes in chunks side by side (the last one ending with the
    column): for slots that are no text, whose neighbours say nothing."""
    n = len(slots)
    if n == 0:
        return [], lambda outputs: []
    if n < SLOTS:
        return [[slots[j % n] for j in range(SLOTS)]], lambda outputs: [outputs[0][i::n] for i in range(n)]
    own, starts = _chunks(n, STRIDE if overlap else SLOTS)
    used = [s for s in starts if s in own]

    def assemble(outputs: list) -> list:
        by_start = dict(zip(used, outputs))
        return [by_start[own[i]][i - own[i]][None] for i in range(n)]

    return [slots[s:s + SLOTS] for s in used], assemble


def column_probs(slots: list, net, forward=_forward) -> list:
    """CTC frames of each slot of one column (see column_passes), read by
    `forward` on `net`."""
    passes, assemble = column_passes(slots)
    return assemble([forward(net, p) for p in passes])


def _network(k: int, reader):
    """Worker k's copy of the network: a pass holds a network's buffers, so
    passes at the same time need a network each."""
    return reader.net if k == 0 else _models.get("text_reader", open_network, variant=("worker", k))


def _packed(lines: list, alone=()) -> list[list[int]]:
    """Consecutive short lines that fit in one network line together, as
    groups of line indices: the next column continues the text, a better
    neighbour than a copy of the line itself.  The lines of `alone` (not
    text: candidates read apart) share with none.  A line read alone is
    still repeated to fill the network line."""
    groups: list[list[int]] = []
    size = 0
    alone = set(alone)
    for i, line in enumerate(lines):
        n = len(line)
        if (groups and n < SLOTS and size + n <= SLOTS and len(lines[groups[-1][-1]]) < SLOTS
                and i not in alone and groups[-1][-1] not in alone):
            groups[-1].append(i)
            size += n
        else:
            groups.append([i])
            size = n
    return groups


def lines_probs(lines: list[list[np.ndarray]], reader, alone=()) -> list:
    """column_probs of every line of slots, short lines packed together
    (on the hand-read dev works this read 0.5 % more of the regular
    characters, calibrated better and cost a fifth less than each line
    repeated to fill a network line alone), the lines of `alone` in
    chunks without overlap, the passes of all of them shared out among
    the workers."""
    groups = _packed(lines, alone)
    alone = set(alone)
    plans = [column_passes([s for i in g for s in lines[i]], overlap=g[0] not in alone) for g in groups]
    passes = [p for ps, _ in plans for p in ps]
    outputs = _workers.run(passes, lambda k, p: _forward(_network(k, reader), p))
    out, at = [], 0
    for g, (ps, assemble) in zip(groups, plans):
        probs = assemble(outputs[at:at + len(ps)])
        at += len(ps)
        for i in g:
            out.append(probs[:len(lines[i])])
            probs = probs[len(lines[i]):]
    return out
