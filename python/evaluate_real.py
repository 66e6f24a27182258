"""Measure the whole recognizer on the real validation works.

    /usr/bin/python3 python/evaluate_real.py [--data DIR] [--dump DIR]

The works are read from ../shared/calligraphy-dev beside the repository
(one folder per script).  They are for measuring only: nothing here learns
from them.  Prints per-script accuracy, the confusion matrix over the five
scripts and how often the true script is among the returned ids.
"""

from __future__ import annotations

import argparse
import os
import sys
import time

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.append(HERE)

from calligraphy_process import _pipeline  # noqa: E402
from calligraphy_process import SCRIPTS as SCRIPT_NAMES_EN  # noqa: E402
from calligraphy_process._masters import MASTER_IDS  # noqa: E402


def default_data_dir() -> str:
    return os.path.normpath(os.path.join(HERE, "..", "..", "shared", "calligraphy-dev"))


def load_bgra(path: str) -> np.ndarray | None:
    data = np.fromfile(path, np.uint8)
    img = cv2.imdecode(data, cv2.IMREAD_COLOR)
    if img is None:
        return None
    return cv2.cvtColor(img, cv2.COLOR_BGR2BGRA)


def confusion_table(matrix: np.ndarray, rows: list[str]) -> str:
    head = "| true \\ predicted | " + " | ".join(SCRIPT_NAMES_EN) + " | none | accuracy |"
    lines = [head, "|" + "---|" * (len(SCRIPT_NAMES_EN) + 3)]
    for name in rows:
        i = SCRIPT_NAMES_EN.index(name)
        row = matrix[i]
        total = row.sum()
        acc = row[i] / total if total else float("nan")
        lines.append(f"| {name} | " + " | ".join(str(int(v)) for v in row) + f" | {acc:.0%} |")
    return "\n".join(lines)


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--data", default=default_data_dir())
    ap.add_argument("--dump", help="write annotated pictures into this folder")
    ap.add_argument("-v", "--verbose", action="store_true", help="one line per work")
    args = ap.parse_args(argv)
    if not os.path.isdir(args.data):
        print(f"no validation works at {args.data}", file=sys.stderr)
        return 2
    if args.dump:
        os.makedirs(args.dump, exist_ok=True)
    # rows: true script; columns: predicted script, then "nothing found"
    matrix = np.zeros((len(SCRIPT_NAMES_EN), len(SCRIPT_NAMES_EN) + 1), np.int64)
    in_ids = 0
    n = 0
    rows = []
    times = []
    for name in SCRIPT_NAMES_EN:
        folder = os.path.join(args.data, name)
        if not os.path.isdir(folder):
            continue
        rows.append(name)
        truth = SCRIPT_NAMES_EN.index(name)
        for fn in sorted(os.listdir(folder)):
            bgra = load_bgra(os.path.join(folder, fn))
            if bgra is None:
                continue
            t = time.perf_counter()
            if args.dump:
                picture, ids = _pipeline.find_calligraphers(bgra)
                cv2.imwrite(os.path.join(args.dump, f"{name}_{os.path.splitext(fn)[0]}.jpg"),
                            picture[:, :, :3], [cv2.IMWRITE_JPEG_QUALITY, 85])
                result = _pipeline.recognise(bgra)
            else:
                result = _pipeline.recognise(bgra)
                ids = _pipeline.master_ids(result)
            times.append(time.perf_counter() - t)
            pred = result.script
            matrix[truth, len(SCRIPT_NAMES_EN) if pred is None else pred] += 1
            in_ids += any(i in MASTER_IDS[truth] for i in ids)
            n += 1
            if args.verbose:
                shares = " ".join(f"{s:.2f}" for s in result.shares)
                print(f"{name:9s} {fn:20s} -> {SCRIPT_NAMES_EN[pred] if pred is not None else 'none':9s}"
                      f" conf {result.confidence:.2f} chars {result.found:4d} read {result.characters:3d}"
                      f" seals {result.seals} shares [{shares}]")
    if n == 0:
        print("no pictures found", file=sys.stderr)
        return 2
    correct = sum(matrix[SCRIPT_NAMES_EN.index(r), SCRIPT_NAMES_EN.index(r)] for r in rows)
    print(confusion_table(matrix, rows))
    print()
    print(f"works: {n}  top-1 accuracy: {correct / n:.1%}  true script among returned ids: {in_ids / n:.1%}")
    print(f"mean time per work (analysis only at most 1600 px): {1000 * np.mean(times):.0f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
