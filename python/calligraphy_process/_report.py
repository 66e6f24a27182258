"""A recognition as a plain record: dictionaries, lists, strings, numbers and
None only, so that it crosses into the window and out as a JSON line
without a class of the recognizer's on the other side."""

from __future__ import annotations

import numpy as np

from ._masters import MASTER_NAMES
from ._records import Recognition
from ._scripts import SCRIPT_NAMES_ZH, SCRIPTS

# Said in `reason` when the record has no 释文.
NO_WRITING = "no writing was found"
NOT_READ = "{} script is not read"
NOTHING_READ = "no character could be read"


def _box(box) -> list[int]:
    return [int(v) for v in box]


def _script(index) -> str | None:
    return SCRIPTS[int(index)] if index is not None else None


def _char(c) -> dict:
    return {
        "char": c.char,
        "read": c.read,
        "prob": round(float(c.prob), 3),
        "alternatives": [[str(a), round(float(p), 3)] for a, p in c.alternatives],
        "box": _box(c.box),
        "line": int(c.line),
        "uncertain": bool(c.uncertain),
        "corrected": bool(c.corrected),
    }


def inscription(t) -> dict | None:
    """The 款识 read apart from the 释文, and whom it names, or None when
    none was read."""
    if not t.inscription:
        return None
    return {
        "text": t.inscription_text,
        "characters": [_char(c) for c in t.inscription],
        "namings": [{"role": n.role, "name": n.name, "master": n.master,
                     "master_name": MASTER_NAMES[n.master] if n.master is not None else None,
                     "phrase": n.phrase, "work": n.work} for n in t.namings],
        "named": ({"id": int(t.named), "name": MASTER_NAMES[int(t.named)], "why": t.named_why}
                  if t.named is not None else None),
    }


def reason(result: Recognition) -> str | None:
    """Why the record offers no 释文, or None when it offers one."""
    if result.script is None:
        return NO_WRITING
    if not result.transcript.offered:
        return NOT_READ.format(SCRIPTS[int(result.script)])
    if not result.transcript.chars:
        return NOTHING_READ
    return None


def record(result: Recognition) -> dict:
    """Everything the annotated picture shows, as plain data.

    Boxes are [x0, y0, x1, y1] in the pixels of the picture that was read,
    end exclusive.  `inscription` is the 款识 (signature, date, the model
    copied) read apart from the 释文, or None.  `confidence` is calibrated (how often a work read so is
    right); the runner-up's `share` is its share of the vote, not a
    confidence.
    """
    s = result.script
    runner = None
    if result.runner_up is not None:
        r = int(result.runner_up)
        runner = {"script": SCRIPTS[r], "script_zh": SCRIPT_NAMES_ZH[r],
                  "share": round(float(result.shares[r]), 3)}
    style = None
    if result.style is not None:
        v = result.style
        style = {"name": v.name, "name_en": v.name_en, "sure": bool(v.sure),
                 "order": [MASTER_NAMES[int(i)] for i in v.order]}
    t = result.transcript
    chars = [_char(c) for c in t.chars]
    seals = []
    for contour in result.seal_contours:
        pts = np.asarray(contour).reshape(-1, 2)
        if len(pts):
            seals.append(_box((pts[:, 0].min(), pts[:, 1].min(), pts[:, 0].max() + 1, pts[:, 1].max() + 1)))
    return {
        "script": _script(s),
        "script_zh": SCRIPT_NAMES_ZH[int(s)] if s is not None else None,
        "confidence": round(float(result.confidence), 3),
        "runner_up": runner,
        "style": style,
        "masters": [{"id": i, "name": MASTER_NAMES[i]} for i in result.master_ids()],
        "found": int(result.found),
        "seals": seals,
        "text": t.text if t.offered else "",
        "source": ({"title": t.source.title, "author": t.source.author, "score": round(float(t.source.score), 3)}
                   if t.source is not None else None),
        "characters": chars,
        "inscription": inscription(t),
        "reason": reason(result),
    }
