"""Measure the recognizer on real writing it never learnt from.

    cd python && /usr/bin/python3 -m training.evaluate_real [--model DIR] [-v] [--dump DIR]

1. The real works of ../shared/calligraphy-dev (one folder per script),
   through the whole recognizer: the confusion matrix over the five
   scripts, on all works and without the uniform copybook series of each
   script (much easier than the rest), and how often the true script is
   among the returned ids.
2. The real running characters of ../shared/real-running/validation, cut as
   the pipeline cuts a character, through the classifier alone: the share
   read as running.
3. Pages of 24 of those characters set in columns (every third a rubbing),
   through the whole recognizer: no real running works are at hand, so
   these stand in for a running-script letter.

Nothing here learns from these files; they are for measuring only.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time
from pathlib import Path

import cv2
import numpy as np

import calligraphy_process as cp
from calligraphy_process import SCRIPTS
from calligraphy_process._crops import with_margin
from calligraphy_process._records import ScriptVote

REPO = Path(__file__).resolve().parents[2]
# hand-labelled regions of the dev works; its "series" names the copybook series
REGIONS = REPO / "tests" / "python" / "data" / "dev_regions.json"


def shared_dir() -> Path:
    return Path(os.environ.get("QUORVANE_SHARED", REPO.parent / "shared"))


def load_bgra(path: Path) -> np.ndarray | None:
    img = cv2.imdecode(np.fromfile(str(path), np.uint8), cv2.IMREAD_COLOR)
    return None if img is None else cv2.cvtColor(img, cv2.COLOR_BGR2BGRA)


def _names(node) -> set[str]:
    if isinstance(node, str):
        return {Path(node).stem}
    if isinstance(node, dict):
        return set().union(*(_names(v) for v in node.values())) if node else set()
    if isinstance(node, (list, tuple)):
        return set().union(*(_names(v) for v in node)) if node else set()
    return set()


def series_names() -> set[str] | None:
    """File stems of the uniform copybook series, from the labelled file."""
    if REGIONS.is_file():
        data = json.loads(REGIONS.read_text(encoding="utf-8"))
        if "series" in data:
            return _names(data["series"])
    return None


def looks_like_series(script: str, bgr: np.ndarray) -> bool:
    """Until the labelled file exists: the A4 scans of the regular and seal
    series share one size, the clerical series one yellow paper."""
    if script in ("regular", "seal"):
        return bgr.shape[:2] == (1600, 1131)
    b, g, r = (float(np.median(bgr[..., i])) for i in range(3))
    return script == "clerical" and 185 <= b <= 200 and g >= 248 and r >= 248


def matrix_table(m: np.ndarray, extra_none: bool = True) -> str:
    cols = list(SCRIPTS) + (["none"] if extra_none else [])
    lines = ["| true \\ predicted | " + " | ".join(cols) + " | accuracy |",
             "|" + "---|" * (len(cols) + 2)]
    for i, name in enumerate(SCRIPTS):
        n = m[i].sum()
        if n:
            lines.append(f"| {name} | " + " | ".join(str(int(v)) for v in m[i]) + f" | {m[i, i] / n:.0%} ({n}) |")
    return "\n".join(lines)


def evaluate_works(folder: Path, verbose: bool = False, dump: Path | None = None) -> dict:
    labelled = series_names()
    n = len(SCRIPTS)
    whole = np.zeros((n, n + 1), np.int64)
    rest = np.zeros((n, n + 1), np.int64)
    among = {"all": [0, 0], "rest": [0, 0]}
    times = []
    for truth, name in enumerate(SCRIPTS):
        for path in sorted((folder / name).glob("*.jpg")) if (folder / name).is_dir() else []:
            bgra = load_bgra(path)
            if bgra is None:
                continue
            series = path.stem in labelled if labelled is not None else looks_like_series(name, bgra[..., :3])
            t = time.perf_counter()
            r = cp.recognise(bgra)
            times.append(time.perf_counter() - t)
            ids = cp.master_ids(r)
            pred = n if r.script is None else r.script
            hit = bool(set(ids) & set(cp.master_ids(cp.Recognition(vote=ScriptVote(script=truth)))))
            for m, key, use in ((whole, "all", True), (rest, "rest", not series)):
                if use:
                    m[truth, pred] += 1
                    among[key][0] += hit
                    among[key][1] += 1
            if dump:
                picture, _ = cp.find_calligraphers(bgra)
                cv2.imwrite(str(dump / f"{name}_{path.stem}.jpg"), picture[:, :, :3], [cv2.IMWRITE_JPEG_QUALITY, 85])
            if verbose:
                shares = " ".join(f"{s:.2f}" for s in r.shares)
                print(f"{name:9s} {path.name:18s} {'series' if series else '      '} -> "
                      f"{SCRIPTS[pred] if pred < n else 'none':9s} chars {r.characters:3d} [{shares}]")
    return {"whole": whole, "rest": rest, "among": among, "times": times,
            "series_source": "dev_regions.json" if labelled is not None else "size and paper colour"}


def evaluate_running(folder: Path) -> np.ndarray:
    """Counts of each script read for the real running characters."""
    crops = []
    for path in sorted(folder.glob("*/*.png")):
        ink = 255 - cv2.imread(str(path), cv2.IMREAD_GRAYSCALE)
        ys, xs = np.nonzero(ink < 128)
        if len(xs) == 0:
            continue
        g = ink[ys.min():ys.max() + 1, xs.min():xs.max() + 1]
        crops.append(with_margin(g))
    probs = np.concatenate([cp.classify_glyphs(crops[i:i + 256]) for i in range(0, len(crops), 256)])
    return np.bincount(probs.argmax(axis=1), minlength=len(SCRIPTS))


def _read_running_pages(sizes: list[int], rng: np.random.Generator) -> np.ndarray:
    """Counts of each script (and none) read for pages of real running
    validation characters drawn by `rng`, one page per entry of `sizes` (its
    number of characters), every third a rubbing."""
    from training.pages import render_page
    from training.sources import RealSource
    src = RealSource("validation")
    items = src.items()
    counts = np.zeros(len(SCRIPTS) + 1, np.int64)
    for k, n in enumerate(sizes):
        pick = rng.choice(len(items), min(n, len(items)), replace=False)
        r = cp.recognise(render_page(src, [items[i] for i in pick], rubbing=(k % 3 == 2)))
        counts[len(SCRIPTS) if r.script is None else r.script] += 1
    return counts


def evaluate_running_pages(pages: int = 24) -> np.ndarray:
    """Pages of 24 real running characters."""
    return _read_running_pages([24] * pages, np.random.default_rng(7))


def evaluate_small_running_pages() -> np.ndarray:
    """60 pages each of 4, 6, 8 and 12 real running characters: few
    characters average out little, so these show first what a work-level
    rule costs running writing."""
    return _read_running_pages(np.repeat([4, 6, 8, 12], 60).tolist(), np.random.default_rng(11))


def accuracy(m: np.ndarray) -> str:
    per = [f"{s} {m[i, i] / m[i].sum():.1%}" for i, s in enumerate(SCRIPTS) if m[i].sum()]
    total = sum(m[i, i] for i in range(len(SCRIPTS)))
    return f"{total / max(m.sum(), 1):.1%} of {m.sum()} ({', '.join(per)})"


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--model", type=Path, help="model folder (default: the packaged one)")
    ap.add_argument("--shared", type=Path, default=shared_dir(), help="the shared data folder")
    ap.add_argument("--dump", type=Path, help="write annotated pictures into this folder")
    ap.add_argument("-v", "--verbose", action="store_true", help="one line per work")
    args = ap.parse_args(argv)
    if args.model:
        cp.load_model("script_cnn", args.model)
        cp.load_model("script_cnn_meta", args.model)
    works, running = args.shared / "calligraphy-dev", args.shared / "real-running" / "validation"
    if not works.is_dir() and not running.is_dir():
        print(f"no real writing under {args.shared}", file=sys.stderr)
        return 2
    if args.dump:
        args.dump.mkdir(parents=True, exist_ok=True)
    if works.is_dir():
        r = evaluate_works(works, args.verbose, args.dump)
        print(f"Real works, all:\n{matrix_table(r['whole'])}\n")
        print(f"Real works without the copybook series (found by {r['series_source']}):\n{matrix_table(r['rest'])}\n")
        for key, m in (("all", r["whole"]), ("rest", r["rest"])):
            hit, tot = r["among"][key]
            print(f"works {key:4s}: top-1 {accuracy(m)}; true script among the ids {hit / max(tot, 1):.1%}")
        print(f"mean time per work: {1000 * np.mean(r['times']):.0f} ms")
    if running.is_dir():
        counts = evaluate_running(running)
        share = counts[SCRIPTS.index("running")] / max(counts.sum(), 1)
        print(f"\nReal running validation characters ({counts.sum()}): read as running {share:.1%}; "
              + ", ".join(f"{s} {c}" for s, c in zip(SCRIPTS, counts)))
        pages = evaluate_running_pages()
        print(f"Pages of 24 of them in columns ({pages.sum()}): read as running "
              f"{pages[SCRIPTS.index('running')]}; " + ", ".join(f"{s} {c}" for s, c in zip(SCRIPTS + ("none",), pages)))
        small = evaluate_small_running_pages()
        print(f"Pages of 4-12 of them ({small.sum()}): read as running "
              f"{small[SCRIPTS.index('running')]}; " + ", ".join(f"{s} {c}" for s, c in zip(SCRIPTS + ("none",), small)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
