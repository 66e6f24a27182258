"""Every answer the recognizer gives on the real works, to diff two trees.

    cd python && /usr/bin/python3 -m training.dump_answers OUT.json [--jobs N]
    cd python && /usr/bin/python3 -m training.dump_answers --compare A.json B.json

For each work of ../shared/calligraphy-dev, and for the pages of real running
characters that training.evaluate_real draws: the script, its confidence
and shares, the ids, every found box, every character read with its
probability and alternatives, the source, and a hash of the returned
picture.  --compare prints what differs: texts, ids, boxes and pictures
exactly, probabilities beyond a tolerance.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import sys
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

import numpy as np

from training.evaluate_real import load_bgra, shared_dir

TOLERANCE = 1e-4


def _answers(bgra: np.ndarray) -> dict:
    import calligraphy_process as cp
    from calligraphy_process._pipeline import _recognise
    from calligraphy_process._annotate import draw_result
    r = _recognise(np.ascontiguousarray(bgra))
    picture = draw_result(bgra, r)
    t = r.transcript
    return {
        "script": r.script, "confidence": float(r.confidence), "runner_up": r.runner_up,
        "shares": [float(s) for s in np.asarray(r.shares).ravel()] if r.shares is not None else None,
        "ids": cp.master_ids(r),
        "boxes": np.asarray(r.found_boxes).astype(int).tolist(),
        "style": None if r.style is None else [list(r.style.order), {str(k): float(v) for k, v in r.style.probs.items()},
                                               float(r.style.other), r.style.sure, r.style.name],
        "text": r.text,
        "chars": [[c.char, float(c.prob), [[a, float(p)] for a, p in c.alternatives]]
                  for c in (t.chars if t is not None else ())],
        "source": None if r.source is None else [r.source.title, r.source.author],
        "picture": hashlib.sha256(np.ascontiguousarray(picture).tobytes()).hexdigest(),
    }


def _work(item: tuple[str, str]) -> tuple[str, dict]:
    name, path = item
    bgra = load_bgra(Path(path))
    return name, {} if bgra is None else _answers(bgra)


def _page(k: int) -> tuple[str, dict]:
    from training.pages import render_page
    from training.sources import RealSource
    src = RealSource("validation")
    items = src.items()
    rng = np.random.default_rng(7)
    for j in range(k + 1):
        pick = rng.choice(len(items), min(24, len(items)), replace=False)
    bgra = render_page(src, [items[i] for i in pick], rubbing=(k % 3 == 2))
    return f"running-page-{k:02d}", _answers(bgra)


def dump(out: Path, jobs: int, pages: int) -> None:
    works = shared_dir() / "calligraphy-dev"
    items = [(str(p.relative_to(works)), str(p)) for p in sorted(works.glob("*/*"))
             if p.suffix.lower() in (".jpg", ".jpeg", ".png", ".webp", ".bmp")]
    result = {}
    with ProcessPoolExecutor(jobs) as pool:
        for name, ans in pool.map(_work, items):
            result[name] = ans
        for name, ans in pool.map(_page, range(pages)):
            result[name] = ans
    out.write_text(json.dumps(result, ensure_ascii=False, indent=0), encoding="utf-8")
    print(f"{len(result)} works written to {out}")


def _differs(a, b, path: str, out: list) -> None:
    if isinstance(a, float) or isinstance(b, float):
        if a is None or b is None or abs(float(a) - float(b)) > TOLERANCE:
            out.append(f"{path}: {a} -> {b}")
    elif isinstance(a, list) and isinstance(b, list) and len(a) == len(b):
        for i, (x, y) in enumerate(zip(a, b)):
            _differs(x, y, f"{path}[{i}]", out)
    elif isinstance(a, dict) and isinstance(b, dict) and a.keys() == b.keys():
        for k in a:
            _differs(a[k], b[k], f"{path}.{k}", out)
    elif a != b:
        out.append(f"{path}: {str(a)[:120]} -> {str(b)[:120]}")


def _largest(a, b) -> float:
    if isinstance(a, float) and isinstance(b, float):
        return abs(a - b)
    if isinstance(a, list) and isinstance(b, list) and len(a) == len(b):
        return max((_largest(x, y) for x, y in zip(a, b)), default=0.0)
    if isinstance(a, dict) and isinstance(b, dict) and a.keys() == b.keys():
        return max((_largest(a[k], b[k]) for k in a), default=0.0)
    return 0.0


def compare(a_path: Path, b_path: Path) -> int:
    a = json.loads(a_path.read_text(encoding="utf-8"))
    b = json.loads(b_path.read_text(encoding="utf-8"))
    changed = 0
    for name in sorted(set(a) | set(b)):
        diffs: list[str] = []
        _differs(a.get(name), b.get(name), name, diffs)
        if diffs:
            changed += 1
            print("\n".join(diffs[:12]) + (f"\n  ... {len(diffs) - 12} more" if len(diffs) > 12 else ""))
    print(f"{changed} of {len(set(a) | set(b))} works differ; largest change of a probability "
          f"where the answers agree: {_largest(a, b):.1e}")
    return 1 if changed else 0


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out", nargs="?", type=Path)
    ap.add_argument("--compare", nargs=2, type=Path, metavar=("A", "B"))
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--pages", type=int, default=24, help="pages of real running characters")
    args = ap.parse_args(argv)
    if args.compare:
        return compare(*args.compare)
    if args.out is None:
        ap.error("an output file or --compare A B")
    dump(args.out, args.jobs, args.pages)
    return 0


if __name__ == "__main__":
    sys.exit(main())
