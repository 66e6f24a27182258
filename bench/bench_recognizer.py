"""Time find_calligraphers on 1, 12 and 48 megapixel pictures beside the time
it takes merely to decode the same picture from JPEG.

    PYTHONPATH=python /usr/bin/python3 bench/bench_recognizer.py [--image FILE] [--repeat N]

Without --image the pictures are drawn here: a photographed page of brush
strokes in columns, with shading, paper grain and a red stamp.  With --image
the given picture is resized to each size.
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import time

import cv2
import numpy as np

from calligraphy_process import find_calligraphers

SIZES = ((1, 1152, 864), (12, 4000, 3000), (48, 8000, 6000))


def drawn_page(width: int, height: int) -> np.ndarray:
    """A BGR page: columns of stroke clusters, a shadow and a stamp."""
    rng = np.random.default_rng(2024)
    small_w, small_h = 1600, int(1600 * height / width)
    page = np.full((small_h, small_w), 225, np.uint8)
    cols, rows = 8, 10
    cw, ch = small_w // (cols + 1), small_h // (rows + 1)
    cell = min(cw, ch)
    for c in range(cols):
        for r in range(rows):
            x0 = cw // 2 + c * cw + (cw - cell) // 2
            y0 = ch // 2 + r * ch + (ch - cell) // 2
            for _ in range(int(rng.integers(4, 8))):
                p = rng.integers(int(cell * 0.15), int(cell * 0.85), 4)
                cv2.line(page, (x0 + int(p[0]), y0 + int(p[1])), (x0 + int(p[2]), y0 + int(p[3])),
                         20, max(2, cell // 12), cv2.LINE_AA)
    page = cv2.resize(page, (width, height), interpolation=cv2.INTER_CUBIC)
    shade = np.linspace(0.75, 1.05, width, dtype=np.float32)[None, :]
    grain = cv2.resize(rng.normal(0, 6, (height // 8 + 1, width // 8 + 1)).astype(np.float32),
                       (width, height), interpolation=cv2.INTER_LINEAR)
    grey = np.clip(page.astype(np.float32) * shade + grain, 0, 255).astype(np.uint8)
    bgr = cv2.merge([(grey * 0.92).astype(np.uint8), (grey * 0.97).astype(np.uint8), grey])
    s = max(8, width // 25)
    cv2.rectangle(bgr, (width - 2 * s, height - 2 * s), (width - s, height - s), (40, 30, 190), -1)
    return bgr


def timed(fn, repeat: int) -> tuple[float, float]:
    """(first run, median of the following runs) in seconds."""
    t = time.perf_counter()
    fn()
    first = time.perf_counter() - t
    runs = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        runs.append(time.perf_counter() - t)
    return first, statistics.median(runs) if runs else first


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--image", help="resize this picture instead of drawing one")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args(argv)
    source = cv2.imread(args.image, cv2.IMREAD_COLOR) if args.image else None
    if args.image and source is None:
        print(f"cannot read {args.image}", file=sys.stderr)
        return 2
    print(f"OpenCV {cv2.__version__}, {cv2.getNumThreads()} threads, {os.cpu_count()} CPUs")
    print(f"{'picture':>18} | {'JPEG decode':>11} | {'recognise':>9} | {'first call':>10} | ratio | result")
    # The first call of the process also loads the model: shown apart.
    for mp, w, h in SIZES:
        bgr = drawn_page(w, h) if source is None else cv2.resize(source, (w, h), interpolation=cv2.INTER_CUBIC)
        ok, jpeg = cv2.imencode(".jpg", bgr, [cv2.IMWRITE_JPEG_QUALITY, 90])
        assert ok
        _, t_decode = timed(lambda: cv2.imdecode(jpeg, cv2.IMREAD_COLOR), args.repeat)
        bgra = cv2.cvtColor(cv2.imdecode(jpeg, cv2.IMREAD_COLOR), cv2.COLOR_BGR2BGRA)
        del bgr
        out = {}

        def call():
            out["r"] = find_calligraphers(bgra)

        first, t_rec = timed(call, args.repeat)
        picture, ids = out["r"]
        print(f"{mp:3d} MP {w:5d} x {h:5d} | {1000 * t_decode:8.0f} ms | {1000 * t_rec:6.0f} ms |"
              f" {1000 * first:7.0f} ms | {t_rec / t_decode:5.2f} | ids {ids}, out {picture.shape[1]}x{picture.shape[0]}")
        del bgra, picture, out
    return 0


if __name__ == "__main__":
    sys.exit(main())
