"""Measure what the recognizer reads of the inscription (款识) on real works,
and whom it names.

    cd python && /usr/bin/python3 -m training.evaluate_inscription [-v] [--jobs N] [--json OUT]

Ground truth: the works of tests/python/data/readings.json that carry
`extras` (their inscription and caption lines, read by hand), `writer` and
`copied`.  On the works with an inscription: the share of its characters
read (1 - CER, forms folded, scored as training.evaluate_text scores the
main text; the lines in the order the hand reading gives; a character the
hand reading marks "?" counts as read by any reading, and their number is
shown).  On those
without: the characters read as an inscription all the same (want none).
Naming: of the works whose writer or copied model is one of the masters,
named right; and any master named wrongly (want none), on any work.
Nothing here learns from these works.
"""

from __future__ import annotations

import argparse
import json
import sys
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

from calligraphy_process._masters import MASTER_NAMES
from training.evaluate_real import load_bgra, shared_dir
from training.evaluate_text import READINGS, align, fold

SCRIPTS = ("regular", "clerical", "seal")


def truth() -> dict:
    data = json.loads(READINGS.read_text(encoding="utf-8"))
    return {k: v for k, v in data.items() if not k.startswith("_") and "extras" in v}


class Unread(frozenset):
    """A character the hand reading could not make out ("?"): any reading
    of it counts as right."""

    def __contains__(self, item) -> bool:
        return True


def wanted(chars) -> list:
    return [Unread() if a == "?" else {fold(c) for c in ([a] if isinstance(a, str) else a)} for a in chars]


def master_of(name: str | None) -> int | None:
    """The master a hand reading names, by his name (forms folded)."""
    if not name:
        return None
    folded = "".join(fold(c) for c in name)
    for i, m in enumerate(MASTER_NAMES):
        if "".join(fold(c) for c in m) == folded:
            return i
    return None


def _one(job) -> dict:
    import calligraphy_process as cp
    shared, name, entry = job
    bgra = load_bgra(shared / "calligraphy-dev" / name)
    if bgra is None:
        return {"name": name, "missing": True}
    r = cp.recognise(bgra)
    t = r.transcript
    # an inscription line too worn to read is counted by its length, any reading of it right
    want = wanted([a for e in entry["extras"] if e["role"] == "inscription"
                   for a in e.get("chars", ["?"] * e.get("n", 0))])
    got = [fold(c.char) for c in t.inscription]
    cost, _ = align(got, want) if want else (len(got), [])
    should = [m for m in (master_of(entry.get("copied")), master_of(entry.get("writer"))) if m is not None]
    return {"name": name, "script": name.split("/")[0], "read_as": r.script, "n": len(want), "cost": cost,
            "unread": sum(isinstance(w, Unread) for w in want),
            "read": "".join(c.char or "□" for c in t.inscription),
            "truth": "".join(sorted(w)[0] if w else "?" for w in want), "named": t.named, "should": should,
            "namings": [f"{n.role}:{n.name}" for n in t.namings], "why": t.named_why,
            "writer": entry.get("writer"), "copied": entry.get("copied"), "ids": r.master_ids()}


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--shared", type=Path, default=shared_dir())
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--json", type=Path, help="write per-work results here")
    ap.add_argument("-v", "--verbose", action="store_true")
    args = ap.parse_args(argv)
    jobs = [(args.shared, k, v) for k, v in sorted(truth().items())]
    with ProcessPoolExecutor(args.jobs) as ex:
        rows = [x for x in ex.map(_one, jobs) if not x.get("missing")]
    if args.verbose:
        for x in rows:
            print(f"{x['name']} n {x['n']} cost {x['cost']} named {x['named']} should {x['should']} "
                  f"{x['namings']} {x['why'] or ''}\n  read : {x['read']}\n  truth: {x['truth']}")
    print("\n| works | with inscription | its characters (unreadable by hand) | read (1 - CER) | without: works | "
          "characters read as one |\n|---|---|---|---|---|---|")
    for label, sel in [("all", lambda x: True)] + [(s, lambda x, s=s: x["script"] == s) for s in SCRIPTS]:
        rs = [x for x in rows if sel(x)]
        if not rs:
            continue
        ins = [x for x in rs if x["n"]]
        none = [x for x in rs if not x["n"]]
        n = sum(x["n"] for x in ins)
        acc = 1 - sum(min(x["cost"], x["n"]) for x in ins) / n if n else float("nan")
        print(f"| {label} | {len(ins)} | {n} ({sum(x['unread'] for x in ins)}) | {acc:.1%} | {len(none)} | "
              f"{sum(x['cost'] for x in none)} |")
    should = [x for x in rows if x["should"]]
    right = sum(x["named"] in x["should"] for x in should)
    wrong = [x for x in rows if x["named"] is not None and x["named"] not in x["should"]]
    quiet = [x for x in rows if not x["n"] and x["named"] is None and not x["namings"]]
    print(f"\nNamed: {len(should)} works whose writer or model is a master: named right {right}; "
          f"named wrongly {len(wrong)} ({', '.join(x['name'] + ' -> ' + MASTER_NAMES[x['named']] for x in wrong)}); "
          f"works without an inscription that name nothing {len(quiet)} of {sum(not x['n'] for x in rows)}")
    modern = [x for x in rows if x["writer"] and master_of(x["writer"]) is None]
    same = lambda a, b: "".join(fold(c) for c in a) == "".join(fold(c) for c in b)  # noqa: E731
    shown = sum(any(same(n.split(":", 1)[1], x["writer"]) for n in x["namings"]) for x in modern)
    print(f"Writers who are no master: {len(modern)}, their name read as written {shown}")
    if args.json:
        args.json.write_text(json.dumps(rows, ensure_ascii=False, indent=1), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
