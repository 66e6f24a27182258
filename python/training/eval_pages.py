"""Page-level accuracy on synthetic works, one row per source.

    cd python && /usr/bin/python3 -m training.eval_pages [--model DIR] [--real]

Renders pages (columns of 24 characters; every third one a rubbing) from
every font and exemplar source, runs the whole recognizer on them and prints
which script won, per source and as confusion matrices for the held-out and
the training sources. A secondary check: real writing (--real runs
training.evaluate_real with the same model) decides.
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

import numpy as np

import calligraphy_process as cp
from calligraphy_process import SCRIPTS
from calligraphy_process._models import MODEL_DIR
from training import evaluate_real, sources
from training.pages import render_page


def page_votes(src, pages: int, rng) -> list[int | None]:
    items = src.items()
    out = []
    for k in range(pages):
        pick = rng.choice(len(items), size=min(24, len(items)), replace=False)
        page = render_page(src, [items[i] for i in pick], rubbing=(k % 3 == 2))
        out.append(cp.recognise(page).script)
    return out


def table(title, rows):
    m = np.zeros((len(SCRIPTS), len(SCRIPTS) + 1), np.int64)
    for script, votes in rows:
        for v in votes:
            m[SCRIPTS.index(script), len(SCRIPTS) if v is None else v] += 1
    print(f"\n{title}\n| true \\ predicted | " + " | ".join(SCRIPTS) + " | none | accuracy |")
    print("|" + "---|" * (len(SCRIPTS) + 3))
    for i, s in enumerate(SCRIPTS):
        n = m[i].sum()
        if n:
            print(f"| {s} | " + " | ".join(str(v) for v in m[i]) + f" | {m[i, i] / n:.0%} |")


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--model", type=Path, help="model folder (default: the committed one)")
    ap.add_argument("--pages", type=int, default=6, help="pages per source")
    ap.add_argument("--held-out-only", action="store_true", help="only the sources the model never saw")
    ap.add_argument("--real", action="store_true")
    args = ap.parse_args()
    if args.model:
        cp.load_model("script_cnn", args.model)
        cp.load_model("script_cnn_meta", args.model)
    rng = np.random.default_rng(7)
    # the fold is the one the model was trained on
    meta = json.loads(((args.model or MODEL_DIR) / "model.json").read_text())
    held_names = {v for k, v in meta["held_out"].items() if k in sources.HELD_OUT_FONTS}
    held, train = [], []
    print("| source | script | held out | pages | " + " | ".join(SCRIPTS) + " | none |")
    print("|" + "---|" * (len(SCRIPTS) + 5))
    srcs = [sources.FontSource(n) for n in sources.FONTS]
    srcs += [sources.SvgSource(s, held_out=h) for s in ("seal", "clerical") for h in (False, True)]
    for src in srcs:
        is_held = src.name in held_names or src.name.endswith("-heldout")
        if args.held_out_only and not is_held:
            continue
        votes = page_votes(src, args.pages, rng)
        (held if is_held else train).append((src.script, votes))
        counts = [sum(v == i for v in votes) for i in range(len(SCRIPTS))] + [sum(v is None for v in votes)]
        print(f"| {src.name} | {src.script} | {'yes' if is_held else 'no'} | {len(votes)} | "
              + " | ".join(str(c) for c in counts) + " |", flush=True)
    table("Held-out sources (pages):", held)
    table("Training sources (pages, glyphs seen in training, new augmentation-free pages):", train)
    if args.real:
        print()
        return evaluate_real.main(["--model", str(args.model)] if args.model else [])
    return 0


if __name__ == "__main__":
    sys.exit(main())
