"""Time the reading stage (the 释文: candidates read, path chosen, source
matched) per character on the hand-read dev works.

    PYTHONPATH=python taskset -c 0,1 /usr/bin/python3 bench/bench_reading.py [--repeat N]

Each work goes through recognise(); only the time spent in the reading
stage is counted, over the characters it returns.  Run it pinned to two
cores, and run another tree the same way for a paired comparison.
"""

from __future__ import annotations

import argparse
import json
import statistics
import sys
import time
from pathlib import Path

import cv2
import numpy as np

import calligraphy_process as cp
from calligraphy_process import _pipeline

REPO = Path(__file__).resolve().parents[1]
SHARED = REPO.parent / "shared" / "calligraphy-dev"


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args(argv)
    names = [k for k, v in json.loads((REPO / "tests/python/data/readings.json").read_text(encoding="utf-8")).items()
             if not k.startswith("_") and "chars" in v]
    pictures = []
    for n in sorted(names):
        img = cv2.imdecode(np.fromfile(str(SHARED / n), np.uint8), cv2.IMREAD_COLOR)
        if img is not None:
            pictures.append(cv2.cvtColor(img, cv2.COLOR_BGR2BGRA))
    if not pictures:
        print(f"no dev works under {SHARED}", file=sys.stderr)
        return 2
    stage = _pipeline._transcribe.transcribe
    spent = [0.0]

    def timed(*a, **k):
        t = time.perf_counter()
        try:
            return stage(*a, **k)
        finally:
            spent[0] += time.perf_counter() - t

    _pipeline._transcribe.transcribe = timed
    cp.recognise(pictures[0])  # the networks and the index read once
    per_char = []
    for _ in range(args.repeat):
        spent[0], chars = 0.0, 0
        for p in pictures:
            chars += len(cp.recognise(p).reading)
        per_char.append(1000 * spent[0] / max(chars, 1))
    print(f"reading stage: {statistics.median(per_char):.2f} ms a character (median of {args.repeat}; "
          f"{chars} characters in {len(pictures)} works)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
