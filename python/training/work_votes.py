"""What the recognizer sees of each real work before its vote, kept so that
vote rules (the regular lift, the calibration of the confidence) can be
measured without reading the pictures again.

    cd python && /usr/bin/python3 -m training.work_votes [--model DIR] --out FILE.pkl

For every work of shared/calligraphy-dev, every page of real running
validation characters that evaluate_real reads, and pages of the held-out
real regular works (shared/real-regular: 多宝塔碑, 演连珠, never trained on):
the classifier's and the second judge's probabilities of the crops the
pipeline classifies, their boxes and the character size, and for regular
pages and works the crops themselves (for the style model).  Nothing here
learns; the output is a measurement cache outside the repository.
"""

from __future__ import annotations

import argparse
import pickle
import sys
from pathlib import Path

import cv2
import numpy as np

import calligraphy_process as cp
from calligraphy_process import SCRIPTS, _pipeline, _script
from training.evaluate_real import load_bgra, looks_like_series, series_names, shared_dir


def seen(bgra: np.ndarray) -> dict:
    """The pipeline up to the vote, with both judges' answers for every
    crop sampled (_script.decide takes the vote on them)."""
    found = _pipeline.characters(bgra)
    glyphs = found.glyphs
    pick = _script.sample(glyphs.boxes, glyphs.size, _script.MAX_GLYPHS)
    n = len(SCRIPTS)
    probs = _script.first_answers(glyphs, pick) if len(pick) else np.zeros((0, n), np.float32)
    second = _script.second_answers(glyphs, pick)[0] if len(pick) else np.zeros((0, n), np.float32)
    return {"probs": probs, "second": second, "boxes": glyphs.boxes[pick], "size": glyphs.size,
            "crops": glyphs.crops(pick)}


class _RegularSource:
    """real-regular files as a page source for training.pages.render_page."""

    @staticmethod
    def render(path):
        from training.real_regular import render
        return render(path)


def regular_pages(per_page=(24, 8), pages_per_work: int = 30, seed: int = 5) -> list[dict]:
    """Pages of consecutive characters (a passage of the text, as a work
    shows it) of the held-out real regular works and the style tails; every
    third a rubbing."""
    from training import real_regular
    from training.pages import render_page
    rows = real_regular.split(real_regular.labels(), "style-val")
    by_work: dict[str, list] = {}
    for r in rows:
        by_work.setdefault(r["work"], []).append(r)
    rng = np.random.default_rng(seed)
    out = []
    for work, rs in by_work.items():
        src = _RegularSource()
        for k in range(pages_per_work):
            n = int(per_page[k % len(per_page)])
            start = int(rng.integers(0, max(1, len(rs) - n)))
            items = [r["path"] for r in rs[start:start + n]]
            page = render_page(src, items, rubbing=(k % 3 == 2))
            d = seen(page)
            d.update(kind="regular-page", truth=SCRIPTS.index("regular"), work=work,
                     master=real_regular.WORKS[work], n=n, rubbing=(k % 3 == 2))
            out.append(d)
    return out


def running_pages() -> list[dict]:
    """The pages evaluate_real reads: 24 of 24 characters, 240 of 4-12."""
    from training.pages import render_page
    from training.sources import RealSource
    src = RealSource("validation")
    items = src.items()
    out = []
    for sizes, seed in (([24] * 24, 7), (np.repeat([4, 6, 8, 12], 60).tolist(), 11)):
        rng = np.random.default_rng(seed)
        for k, n in enumerate(sizes):
            pick = rng.choice(len(items), min(n, len(items)), replace=False)
            d = seen(render_page(src, [items[i] for i in pick], rubbing=(k % 3 == 2)))
            d.pop("crops")
            d.update(kind="running-page", truth=SCRIPTS.index("running"), n=n)
            out.append(d)
    return out


def dev_works(folder: Path) -> list[dict]:
    labelled = series_names()
    out = []
    for truth, name in enumerate(SCRIPTS):
        for path in sorted((folder / name).glob("*.jpg")) if (folder / name).is_dir() else []:
            bgra = load_bgra(path)
            if bgra is None:
                continue
            d = seen(bgra)
            if name != "regular":
                d.pop("crops")
            series = path.stem in labelled if labelled is not None else looks_like_series(name, bgra[..., :3])
            d.update(kind="work", truth=truth, name=path.stem, series=bool(series))
            out.append(d)
    return out


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--model", type=Path)
    ap.add_argument("--out", type=Path, required=True)
    ap.add_argument("--what", default="works,running,regular")
    args = ap.parse_args(argv)
    cv2.setNumThreads(3)
    if args.model:
        cp.load_model("script_cnn", args.model)
        cp.load_model("script_cnn_meta", args.model)
        if (args.model / "second_head.npz").is_file():
            # the judge trained beside that classifier
            cp.load_model("second_head", args.model / "second_head.npz")
    what = args.what.split(",")
    data = []
    if "works" in what:
        data += dev_works(shared_dir() / "calligraphy-dev")
        print(f"{len(data)} works", flush=True)
    if "running" in what:
        data += running_pages()
        print(f"{len(data)} with running pages", flush=True)
    if "regular" in what:
        data += regular_pages()
        print(f"{len(data)} with regular pages", flush=True)
    args.out.write_bytes(pickle.dumps(data, protocol=4))
    return 0


if __name__ == "__main__":
    sys.exit(main())
