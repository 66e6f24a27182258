"""Measure where the recognizer finds writing, against hand-labelled works.

    cd python && /usr/bin/python3 -m training.evaluate_detection [--labels F] [--data DIR] [-v]

Labels: tests/python/data/dev_regions.json (boxes of the columns or rows of
writing, of single characters where easy, and of other text such as
captions), for works in ../shared/calligraphy-dev.  Prints, for all
labelled works and for the photographs with a background:

- box precision: share of the character boxes drawn whose centre lies in a
  labelled writing region;
- region hit rate: share of labelled columns/rows holding at least one box;
- character recall and precision where characters are labelled (a box
  matches a labelled character when its centre lies inside it, one to one);
- boxes on other text: share of drawn boxes whose centre lies on labelled
  printed text (captions, modern forms, watermarks).
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

import cv2
import numpy as np

import calligraphy_process as cp

REPO = Path(__file__).resolve().parents[2]
LABELS = REPO / "tests" / "python" / "data" / "dev_regions.json"
DATA = REPO.parent / "shared" / "calligraphy-dev"


def _inside(points: np.ndarray, boxes) -> np.ndarray:
    """(n, k) bool: point i inside box j."""
    b = np.asarray(boxes, np.float64).reshape(-1, 4)
    if len(points) == 0 or len(b) == 0:
        return np.zeros((len(points), len(b)), bool)
    x, y = points[:, :1], points[:, 1:2]
    return (x >= b[None, :, 0]) & (x < b[None, :, 2]) & (y >= b[None, :, 1]) & (y < b[None, :, 3])


def score_work(found: np.ndarray, label: dict) -> dict:
    found = np.asarray(found, np.float64).reshape(-1, 4)
    centres = np.stack([(found[:, 0] + found[:, 2]) / 2, (found[:, 1] + found[:, 3]) / 2], axis=1) \
        if len(found) else np.zeros((0, 2))
    in_regions = _inside(centres, label["regions"])
    out = {"boxes": len(found),
           "on_writing": int(in_regions.any(axis=1).sum()),
           "regions": len(label["regions"]),
           "regions_hit": int(in_regions.any(axis=0).sum()),
           "on_other": int(_inside(centres, label.get("other_text", [])).any(axis=1).sum())}
    chars = label.get("chars") or []
    if chars:
        hits = _inside(centres, chars)
        used = np.zeros(len(chars), bool)
        matched = 0
        for i in range(len(found)):
            free = np.flatnonzero(hits[i] & ~used)
            if len(free):
                used[free[0]] = True
                matched += 1
        out.update(chars=len(chars), chars_found=int(used.sum()), char_boxes=len(found),
                   char_matched=matched)
    return out


def summarise(rows: list[dict]) -> str:
    def share(a, b):
        return f"{a / b:.1%} ({a}/{b})" if b else "n/a"
    t = {k: sum(r.get(k, 0) for r in rows) for k in
         ("boxes", "on_writing", "regions", "regions_hit", "on_other", "chars", "chars_found",
          "char_boxes", "char_matched")}
    return (f"works {len(rows)}: box precision {share(t['on_writing'], t['boxes'])}, "
            f"region hit rate {share(t['regions_hit'], t['regions'])}, "
            f"character recall {share(t['chars_found'], t['chars'])}, "
            f"character precision {share(t['char_matched'], t['char_boxes'])}, "
            f"boxes on other text {share(t['on_other'], t['boxes'])}")


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--labels", type=Path, default=LABELS)
    ap.add_argument("--data", type=Path, default=DATA)
    ap.add_argument("-v", "--verbose", action="store_true")
    args = ap.parse_args(argv)
    labels = json.loads(args.labels.read_text(encoding="utf-8"))
    rows, photo_rows = [], []
    for name, label in sorted(labels["works"].items()):
        bgr = cv2.imdecode(np.fromfile(str(args.data / name), np.uint8), cv2.IMREAD_COLOR)
        if bgr is None:
            print(f"cannot read {args.data / name}", file=sys.stderr)
            return 2
        r = cp.recognise(cv2.cvtColor(bgr, cv2.COLOR_BGR2BGRA))
        row = score_work(r.found_boxes, label)
        rows.append(row)
        if label.get("background"):
            photo_rows.append(row)
        if args.verbose:
            print(f"{name:28s} boxes {row['boxes']:4d} on writing {row['on_writing']:4d} "
                  f"regions hit {row['regions_hit']}/{row['regions']} on other {row['on_other']}"
                  + (f" chars {row['chars_found']}/{row['chars']}" if "chars" in row else ""))
    print("all labelled:", summarise(rows))
    print("photographs with a background:", summarise(photo_rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
