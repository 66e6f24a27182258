"""Does a work get the same answer at any size?

    cd python && /usr/bin/python3 -m training.evaluate_scale [--mp 12] [--jobs N] [-v]

Each real work of ../shared/calligraphy-dev is recognised at its own size
and enlarged to --mp megapixels (a scan of the same work at a higher
resolution holds no new writing, so it should be read the same): the share
of works whose script, found characters (within 10 %) and 释文 agree.
"""

from __future__ import annotations

import argparse
import sys
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

import cv2
import numpy as np

from training.evaluate_real import load_bgra, shared_dir


def _pair(item: tuple[str, float]) -> tuple[str, tuple, tuple]:
    import calligraphy_process as cp
    path, mp = item
    bgra = load_bgra(Path(path))
    h, w = bgra.shape[:2]
    s = (mp * 1e6 / (h * w)) ** 0.5
    big = cv2.resize(bgra, (int(round(w * s)), int(round(h * s))), interpolation=cv2.INTER_CUBIC)
    out = []
    for im in (bgra, big):
        r = cp.recognise(im)
        out.append((r.script, r.found, r.text))
    return path, out[0], out[1]


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--mp", type=float, default=12.0)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("-v", "--verbose", action="store_true")
    args = ap.parse_args(argv)
    works = sorted(p for p in (shared_dir() / "calligraphy-dev").glob("*/*.jpg"))
    same = {"script": 0, "found": 0, "text": 0}
    per: dict[str, list[int]] = {}
    with ProcessPoolExecutor(args.jobs) as pool:
        for path, a, b in pool.map(_pair, [(str(p), args.mp) for p in works]):
            script = Path(path).parent.name
            ok = [a[0] == b[0], abs(a[1] - b[1]) <= max(1, 0.1 * max(a[1], b[1])), a[2] == b[2]]
            for k, v in zip(same, ok):
                same[k] += v
            per.setdefault(script, []).append(all(ok[:2]))
            if args.verbose and not all(ok[:2]):
                print(f"{Path(path).parent.name}/{Path(path).name}: script {a[0]} -> {b[0]}, "
                      f"found {a[1]} -> {b[1]}")
    n = len(works)
    print(f"{n} works at their own size and at {args.mp:g} MP: same script {same['script'] / n:.1%}, "
          f"same count of characters (10 %) {same['found'] / n:.1%}, same 释文 {same['text'] / n:.1%}")
    print("script and count the same, per script: "
          + ", ".join(f"{s} {np.mean(v):.1%}" for s, v in sorted(per.items())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
