"""Measure the character reader on real brush-written characters.

    cd python && /usr/bin/python3 -m training.evaluate_reading [--calibrate] [--quick]

- real running script (/work/shared/real-running/validation): accuracy of
  each character read alone, read in random columns of 4-12, and top-5;
- real regular script (/work/shared/real-regular): each held-out work read
  in columns of its text order, accuracy per work;
- a reliability table of the calibrated probability, with the expected
  calibration error, on both;
- time per character and per column, one and two threads.

Readings are compared with traditional and simplified forms folded.  With
--calibrate the probability mapping is first fitted (on real running train
characters and a regular work that the retraining did not see, never a
held-out work) and written to
calligraphy_process/model/text_reader_calibration.json.
"""

from __future__ import annotations

import argparse
import csv
import json
import sys
import time
from pathlib import Path

import cv2
import numpy as np

import calligraphy_process._reading as R
from calligraphy_process import _models
from calligraphy_process._crops import glyph_crop
from training import manifest
from training.sources import RealSource, shared_root

SHARED = shared_root() or Path("shared")
REGULAR = SHARED / "real-regular"
# works the retraining (training/train_reader.py) sees, the works the
# probability mapping is fitted on (none: with 真草千字文 taken from the
# retraining for it, the held-out works read worse), and the works held out
# for measuring
FIT_WORKS = ("颜勤礼碑", "九成宫醴泉铭", "真草千字文")
CALIBRATION_WORKS = ()
HELD_WORKS = ("多宝塔碑", "玄妙观重修三门记", "演连珠")
# the retraining sees the first RETRAIN_RUNNING of the shuffled running
# train split, the calibration the next CALIBRATION_RUNNING
RETRAIN_RUNNING = 4000
CALIBRATION_RUNNING = 6000
SPLIT_SEED = 2
REGULAR_COLUMN = 10
THREADS = 4


def pipeline_crop(dark: np.ndarray) -> np.ndarray:
    """A dark-ink-on-white picture cut as the pipeline cuts a character:
    the ink's box with margin round(0.06 * side) + 2, paper set to 255."""
    t, _ = cv2.threshold(dark, 0, 255, cv2.THRESH_BINARY + cv2.THRESH_OTSU)
    ink = (dark <= t).astype(np.uint8)
    ys, xs = np.nonzero(ink)
    if len(ys) == 0:
        return dark
    return glyph_crop(dark, ink, (xs.min(), ys.min(), xs.max() + 1, ys.max() + 1))


def load_running(split: str, limit: int | None = None, seed: int = 0) -> list:
    """(crop, character) of the real running-script split, shuffled; each
    folder is named by its character's code point."""
    files = RealSource(split).files
    files = [files[i] for i in np.random.default_rng(seed).permutation(len(files))]
    files = files[:limit] if limit else files
    # white ink on black: invert
    return [(pipeline_crop(255 - cv2.imread(str(p), cv2.IMREAD_GRAYSCALE)), chr(int(p.parent.name, 16)))
            for p in files]


def load_regular(works, limit: int | None = None) -> dict:
    """work -> [(crop, character)] in the order of its text."""
    out = {w: [] for w in works}
    with open(REGULAR / "labels.csv", encoding="utf-8") as f:
        for row in csv.DictReader(f):
            if row["work"] in out and (not limit or len(out[row["work"]]) < limit):
                img = cv2.imread(str(REGULAR / row["file"]), cv2.IMREAD_GRAYSCALE)
                out[row["work"]].append((pipeline_crop(img), row["character"]))
    return out


def random_columns(items: list, seed: int, lo: int = 4, hi: int = 12) -> list:
    """The items in order as columns of lo to hi."""
    rng = np.random.default_rng(seed)
    cols, i = [], 0
    while i < len(items):
        n = int(rng.integers(lo, hi + 1))
        cols.append(items[i:i + n])
        i += n
    return cols


def text_columns(items: list, n: int = REGULAR_COLUMN) -> list:
    return [items[i:i + n] for i in range(0, len(items), n)]


def raw_readings(columns: list) -> list:
    """For each character of the columns: (label, folded top-5 names,
    top, second, emitted, copies, whether the dictionary holds the label)
    straight from the network and the decoder."""
    reader = R._open()
    names = {}
    for idx, g in zip(reader.chinese, reader.group):
        names.setdefault(int(g), R.fold(reader.keys[int(idx)]))
    known = set(names.values())
    out = []
    for col in columns:
        slots = [R.slot_image(c) for c, _ in col]
        for (_, label), frames in zip(col, R.column_probs(slots, reader.net)):
            groups, _, emitted = R.slot_scores(frames, reader)
            order = np.argsort(-groups)[:5]
            out.append((R.fold(label), [names[int(o)] for o in order],
                        float(groups[order[0]]), float(groups[order[1]]), emitted, len(frames),
                        R.fold(label) in known))
    return out


def fit_calibration(raw: list, l2: float = 1e-2) -> dict:
    """Logistic regression of 'the best reading is right' on the reading's
    features (Newton steps, a little L2 so it stays tame)."""
    x = np.stack([R.features(*r[2:6]) for r in raw])
    y = np.array([lab == top[0] for lab, top, *_ in raw], np.float64)
    w = np.zeros(x.shape[1])
    w[0] = 1.0
    for _ in range(50):
        p = 1.0 / (1.0 + np.exp(-(x @ w)))
        grad = x.T @ (p - y) + l2 * w
        hess = (x * (p * (1 - p))[:, None]).T @ x + l2 * np.eye(len(w))
        step = np.linalg.solve(hess, grad)
        w -= step
        if np.abs(step).max() < 1e-8:
            break
    return {"weights": [float(v) for v in w], "features": "logit(top), log(top/second), logit(emitted), log(copies), 1",
            "fitted_on": len(raw)}


def calibrated(raw: list, cal: dict) -> tuple[np.ndarray, np.ndarray]:
    p = np.array([R.calibrate(*r[2:6], cal) for r in raw])
    ok = np.array([lab == top[0] for lab, top, *_ in raw])
    return p, ok


def accuracy(raw: list, k: int = 1) -> float:
    return float(np.mean([lab in top[:k] for lab, top, *_ in raw])) if raw else float("nan")


def reliability(name: str, p: np.ndarray, ok: np.ndarray) -> float:
    bands = np.linspace(0, 1, 11)
    print(f"  reliability ({name}, {len(p)} characters): band  n  mean prob  accuracy")
    ece = 0.0
    for lo, hi in zip(bands[:-1], bands[1:]):
        m = (p >= lo) & ((p < hi) | (hi == 1.0))
        if m.any():
            ece += m.sum() / len(p) * abs(p[m].mean() - ok[m].mean())
            print(f"    {lo:.1f}-{hi:.1f} {m.sum():5d}   {p[m].mean():.3f}    {ok[m].mean():.3f}")
    print(f"  expected calibration error: {ece:.3f}")
    return ece


def timing() -> None:
    crops = [c for c, _ in load_running("validation", 40, seed=1)]
    R.read_lines([[crops[0]]])  # first use opens the network
    for threads in (1, 2):
        cv2.setNumThreads(threads)
        t = time.perf_counter()
        for c in crops[:20]:
            R.read_lines([[c]])
        alone = (time.perf_counter() - t) / 20
        t = time.perf_counter()
        cols = [crops[i:i + R.SLOTS] for i in range(0, 40, R.SLOTS)]
        for _ in range(3):
            R.read_lines(cols)
        col = (time.perf_counter() - t) / (3 * len(cols))
        print(f"  {threads} thread(s): {1000 * alone:.1f} ms per character read alone, "
              f"{1000 * col:.1f} ms per column of {R.SLOTS} ({1000 * col / R.SLOTS:.1f} ms per character)")
    cv2.setNumThreads(THREADS)


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--calibrate", action="store_true", help="fit and write the probability mapping first")
    ap.add_argument("--quick", action="store_true", help="a subset, for a fast look")
    ap.add_argument("--network", type=Path, help="another reading network to measure")
    ap.add_argument("--calibration", type=Path, default=_models.path("text_reader_calibration"),
                    help="the probability mapping to use (and write with --calibrate)")
    args = ap.parse_args(argv)
    if args.network:
        _models.load_model("text_reader", args.network)
    _models.load_model("text_reader_calibration", args.calibration)
    calibration_file = args.calibration
    cv2.setNumThreads(THREADS)
    limit = 400 if args.quick else None

    if args.calibrate:
        if not calibration_file.is_file():
            # the reader wants a mapping to open; the fitted one replaces it
            calibration_file.write_text(json.dumps({"weights": [1.0, 0, 0, 0, 0]}), encoding="utf-8")
        t = time.perf_counter()
        train = load_running("train", RETRAIN_RUNNING + CALIBRATION_RUNNING, seed=SPLIT_SEED)[RETRAIN_RUNNING:]
        train = train[:1500] if args.quick else train
        fit = load_regular(CALIBRATION_WORKS, 200 if args.quick else None)
        raw = raw_readings(random_columns(train[:len(train) // 3], 3, 1, 1)
                           + random_columns(train[len(train) // 3:], 4)
                           + [c for w in CALIBRATION_WORKS for c in text_columns(fit[w])])
        cal = fit_calibration(raw)
        calibration_file.write_text(json.dumps(cal, indent=1) + "\n", encoding="utf-8")
        manifest.refresh(calibration_file)
        # read again with the new mapping
        _models.load_model("text_reader_calibration", calibration_file)
        _models.load_model("text_reader", args.network)
        print(f"calibration fitted on {len(raw)} characters ({time.perf_counter() - t:.0f} s): {cal['weights']}")
    cal = R._open().calibration

    print("real running script, validation:")
    val = load_running("validation", limit)
    alone = raw_readings([[it] for it in val])
    cols = raw_readings(random_columns(val, 5))
    print(f"  read alone: {accuracy(alone):.3f} (top-5 {accuracy(alone, 5):.3f}), {len(alone)} characters")
    print(f"  in columns of 4-12: {accuracy(cols):.3f} (top-5 {accuracy(cols, 5):.3f})")

    print("real regular script, held-out works read in columns of their text order:")
    works = load_regular(HELD_WORKS, limit)
    held = []
    for w in HELD_WORKS:
        raw = raw_readings(text_columns(works[w]))
        held += raw
        outside = sum(not r[6] for r in raw)
        print(f"  {w}: {accuracy(raw):.3f} (top-5 {accuracy(raw, 5):.3f}), {len(raw)} characters, "
              f"{outside} of them not in the network's dictionary")
    readable = [r for r in held if r[6]]
    print(f"  all held-out works: {accuracy(held):.3f}; on characters the dictionary holds: {accuracy(readable):.3f}")
    p, ok = calibrated(held, cal)
    reliability("regular, held-out works", p, ok)
    p, ok = calibrated(cols, cal)
    reliability("running validation, columns", p, ok)
    p, ok = calibrated(alone, cal)
    reliability("running validation, alone", p, ok)

    print(f"time (line width {R.WIDTH}, {R.SLOTS} slots):")
    timing()
    return 0


if __name__ == "__main__":
    sys.exit(main())
