"""Measure the whole recognizer on real characters photographed alone and
set in columns: what a student gets back for one character.

    cd python && /usr/bin/python3 -m training.evaluate_alone [--limit N] [-v] [--network FILE --calibration FILE]

- real running script (../shared/real-running/validation): each character
  as a picture of its own (ink on paper, a margin round it), through
  recognise(); right when the 释文 is that one character, forms folded;
- the same characters in pages of columns (six to a column, 24 a page,
  every third a rubbing), scored by 1 - CER against the characters set;
- the held-out steles of ../shared/real-regular (多宝塔碑, 玄妙观重修三门记,
  演连珠), each character alone.

Also how many of the lone characters got no reading (script not read, or
nothing found) and how many were read as more than one character.  Nothing
here learns from these files.
"""

from __future__ import annotations

import argparse
import csv
import sys
import time

import numpy as np
from PIL import Image

import calligraphy_process as cp
from calligraphy_process import _source
from training.evaluate_text import align, ece as text_ece, reader_options, use_reader
from training.pages import render_page
from training.sources import RealSource, _crop_ink, shared_root

HELD_WORKS = ("多宝塔碑", "玄妙观重修三门记", "演连珠")
PER_PAGE = 24


class _Regular:
    """Held-out stele characters (black ink on white) as a page source."""

    def render(self, path: str):
        return _crop_ink(np.asarray(Image.open(path).convert("L")))


def fold(c: str) -> str:
    return _source.fold(c) if c else c


def ece(pairs: list) -> float:
    """Expected calibration error of (probability, right) pairs, over the
    bands evaluate_text uses."""
    if not pairs:
        return float("nan")
    return text_ece(np.array([a for a, _ in pairs]), np.array([b for _, b in pairs], np.float64))


def alone(source, items: list, labels: list, verbose: bool = False) -> dict:
    right = unread = several = 0
    pairs = []
    t0 = time.perf_counter()
    for it, want in zip(items, labels):
        r = cp.recognise(render_page(source, [it], per_column=1))
        text = [c.read for c in r.reading]
        if not any(text):
            unread += 1
        elif len(text) > 1:
            several += 1
        ok = len(text) == 1 and fold(text[0]) == fold(want)
        if len(text) == 1 and text[0]:
            pairs.append((r.reading[0].prob, ok))
        right += ok
        if verbose and not ok:
            print(f"  {want}: {''.join(t or '□' for t in text)} ({cp.SCRIPTS[r.script] if r.script is not None else '-'})")
    n = max(len(items), 1)
    return dict(n=len(items), right=right / n, unread=unread, several=several,
                ms=1000 * (time.perf_counter() - t0) / n, ece=ece(pairs))


def columns(source, items: list, labels: list, seed: int = 5) -> dict:
    rng = np.random.default_rng(seed)
    order = rng.permutation(len(items))
    errors = total = 0
    pairs = []
    for k in range(0, len(order) - PER_PAGE + 1, PER_PAGE):
        pick = order[k:k + PER_PAGE]
        r = cp.recognise(render_page(source, [items[i] for i in pick], rubbing=(k // PER_PAGE) % 3 == 2))
        want = [{fold(labels[i])} for i in pick]
        e, right = align([fold(c.read) for c in r.reading], want)
        pairs += [(c.prob, bool(ok)) for c, ok in zip(r.reading, right) if c.read and ok is not None]
        errors += min(e, len(want))
        total += len(want)
    return dict(n=total, right=1 - errors / max(total, 1), ece=ece(pairs))


def _regular_items(limit: int | None) -> tuple[list, list, list]:
    root = shared_root() / "real-regular"
    items, labels, works = [], [], []
    with open(root / "labels.csv", encoding="utf-8") as f:
        for row in csv.DictReader(f):
            if row["work"] in HELD_WORKS:
                items.append(str(root / row["file"]))
                labels.append(row["character"])
                works.append(row["work"])
    if limit:
        pick = np.random.default_rng(3).permutation(len(items))[:limit]
        pick.sort()
        items, labels, works = [items[i] for i in pick], [labels[i] for i in pick], [works[i] for i in pick]
    return items, labels, works


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--limit", type=int, help="at most this many characters of each set, drawn at random")
    ap.add_argument("--split", default="validation", help="the running split (train: for choosing constants)")
    ap.add_argument("--no-steles", action="store_true", help="the running characters only")
    ap.add_argument("--columns-only", action="store_true", help="of the running characters, only the columns")
    ap.add_argument("-v", "--verbose", action="store_true", help="name each lone character read wrong")
    reader_options(ap)
    args = ap.parse_args(argv)
    use_reader(args)
    if shared_root() is None:
        print("no shared data folder", file=sys.stderr)
        return 2
    src = RealSource(args.split)
    items = src.items()
    labels = [chr(int(p.split("/")[-2], 16)) for p in items]
    if args.limit:
        pick = np.random.default_rng(1).permutation(len(items))[:args.limit]
        items, labels = [items[i] for i in pick], [labels[i] for i in pick]
    if not args.columns_only:
        a = alone(src, items, labels, args.verbose)
        print(f"real running {args.split}, each alone: {a['right']:.1%} of {a['n']} "
              f"(no reading {a['unread']}, read as several {a['several']}; {a['ms']:.0f} ms each; "
              f"calibration error {a['ece']:.3f})")
    c = columns(src, items, labels)
    print(f"  in columns ({c['n']} characters in pages of {PER_PAGE}): {c['right']:.1%} "
          f"(calibration error {c['ece']:.3f})")
    if args.no_steles:
        return 0
    r_items, r_labels, r_works = _regular_items(args.limit)
    total = []
    for w in HELD_WORKS:
        sel = [i for i, x in enumerate(r_works) if x == w]
        a = alone(_Regular(), [r_items[i] for i in sel], [r_labels[i] for i in sel], args.verbose)
        total.append((a["right"], a["n"]))
        print(f"held-out stele {w}, each alone: {a['right']:.1%} of {a['n']} "
              f"(no reading {a['unread']}, read as several {a['several']}; calibration error {a['ece']:.3f})")
    n = sum(k for _, k in total)
    print(f"  all held-out steles: {sum(p * k for p, k in total) / max(n, 1):.1%} of {n}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
