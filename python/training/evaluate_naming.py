"""Measure who the inscriptions are read to name: writers, masters, copied works.

    cd python && /usr/bin/python3 -m training.evaluate_naming [-v] [--unsure-unread] [--read FILE]

Truth: tests/python/data/readings.json (writer, copied; the inscription
lines in extras).  By default the inscriptions are the hand-typed ones,
"?" given as "□" the way the reader gives an unread character; with
--unsure-unread a character with several accepted readings is unread too.
--read FILE takes a JSON {work: inscription text} instead, e.g. what the
recognizer read.  A truth of only "?" (a name written, none of it legible)
is left out of the writers to find; any name read there counts as wrong,
since it cannot be checked and a wrong name costs more than a missing one.
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

from calligraphy_process._masters import MASTER_NAMES
from calligraphy_process._naming import COPIED, WRITER, namings
from calligraphy_process._naming_words import UNREAD, _fold_text, tables

REPO = Path(__file__).resolve().parents[2]
READINGS = REPO / "tests" / "python" / "data" / "readings.json"


def inscription(entry: dict, unsure_unread: bool = False) -> str:
    """An entry's inscription lines as the reader would give them."""
    lines = []
    for e in entry.get("extras", []):
        if e.get("role") != "inscription" or "chars" not in e:
            continue
        lines.append("".join(UNREAD if c == "?" or (unsure_unread and len(c) > 1) else c[0]
                             for c in e["chars"]))
    return "\n".join(lines)


def same_name(read: str, truth: str | None) -> bool:
    """A name read is the truth's: forms folded, a "?" of the truth any one
    character, but not all of it unknown."""
    if not read or not truth or set(truth) == {"?"} or UNREAD in read:
        return False
    a, b = _fold_text(read), _fold_text(truth)
    return len(a) == len(b) and all(t == "?" or r == t for r, t in zip(a, b))


def master_of(name: str | None) -> int | None:
    if not name or "?" in name:
        return None
    T = tables()
    f = _fold_text(name)
    return T.name_of[f] if f in T.name_of else T.work_of.get(f)


def score(rows) -> dict:
    """rows: (truth entry, namings read, whether the work has an
    inscription).  The counts of what was named right and wrong."""
    c = dict.fromkeys(("works", "inscribed", "writers", "writer_right", "writer_wrong", "masters",
                       "master_right", "master_wrong", "copied", "copied_right", "copied_wrong",
                       "named_without_inscription"), 0)
    for truth, found, inscribed in rows:
        c["works"] += 1
        writer, copied = truth.get("writer"), truth.get("copied")
        if not inscribed and not writer and not copied:
            c["named_without_inscription"] += bool(found)
            continue
        c["inscribed"] += 1
        if writer and set(writer) != {"?"}:
            c["writers"] += 1
        written = [n for n in found if n.role == WRITER]
        c["writer_right"] += any(same_name(n.name, writer) for n in written)
        c["writer_wrong"] += any(not same_name(n.name, writer) for n in written)
        wanted = {m for m in (master_of(writer), master_of(copied)) if m is not None}
        c["masters"] += len(wanted)
        named = {n.master for n in found if n.master is not None}
        c["master_right"] += len(named & wanted)
        c["master_wrong"] += len(named - wanted)
        c["copied"] += bool(copied)
        got = [n for n in found if n.role == COPIED]
        right = [n for n in got if same_name(n.work or "", copied) or same_name(n.name, copied)]
        c["copied_right"] += bool(right)
        c["copied_wrong"] += len(got) - len(right)
    return c


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("-v", "--verbose", action="store_true")
    ap.add_argument("--unsure-unread", action="store_true")
    ap.add_argument("--read", type=Path, help="JSON {work: inscription text as read}")
    args = ap.parse_args(argv)
    truth = {k: v for k, v in json.loads(READINGS.read_text(encoding="utf-8")).items() if not k.startswith("_")}
    read = json.loads(args.read.read_text(encoding="utf-8")) if args.read else None
    rows = []
    for key, entry in truth.items():
        typed = inscription(entry, args.unsure_unread)
        text = read.get(key, "") if read is not None else typed
        found = namings(text)
        rows.append((entry, found, bool(typed.strip())))
        if args.verbose and (typed or entry.get("writer") or entry.get("copied")):
            got = [(n.role, n.name, n.work, MASTER_NAMES[n.master] if n.master is not None else None)
                   for n in found]
            print(f"{key} | {text.replace(chr(10), '/')} | writer={entry.get('writer')} "
                  f"copied={entry.get('copied')} | {got}")
    c = score(rows)
    print(f"works {c['works']}, with an inscription or a named writer {c['inscribed']}")
    print(f"writers named right {c['writer_right']}/{c['writers']}, works with a wrong writer {c['writer_wrong']}")
    print(f"masters named right {c['master_right']}/{c['masters']}, wrong {c['master_wrong']}")
    print(f"copied named right {c['copied_right']}/{c['copied']}, wrong {c['copied_wrong']}")
    print(f"works without an inscription where something is named {c['named_without_inscription']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
