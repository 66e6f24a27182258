"""Measure the style stage (_style.py) on writing it never learnt from.

    cd python && /usr/bin/python3 -m training.work_votes --out /tmp/votes.pkl
    cd python && /usr/bin/python3 -m training.evaluate_style /tmp/votes.pkl

1. Pages of held-out real regular characters (work_votes: passages of 8 and
   24 consecutive characters set in columns, every third a rubbing, cut by
   the whole pipeline): 多宝塔碑 (颜真卿, a work never trained on), the last
   30 % of 九成宫醴泉铭 (欧阳询) and of 玄妙观重修三门记 (赵孟頫) (those two
   masters have one work each: same work, a weaker check), and 演连珠
   (虞世南, taught as neither): first master right, and how often named.
2. The dev regular works whose hand is labelled (--labels, else
   tests/python/data/styles.json when it exists, else
   dev_styles_handful.json): first master right and how often the style is
   named, and named right.
"""

from __future__ import annotations

import argparse
import json
import pickle
import sys
from pathlib import Path

import numpy as np

from calligraphy_process import _style

REPO = Path(__file__).resolve().parents[2]
DATA = REPO / "tests" / "python" / "data"
MASTER = {"颜真卿": _style.YAN, "欧阳询": _style.OU, "赵孟頫": _style.ZHAO}


SHORT = {"欧": _style.OU, "颜": _style.YAN, "柳": _style.LIU, "赵": _style.ZHAO}


def style_labels(path: Path | None = None) -> tuple[dict, str]:
    """Work stem -> master id, from the team's styles.json (keys
    "regular/<file>", values {"style": "欧" ...}) or our handful."""
    for p in ([path] if path else [DATA / "styles.json", DATA / "dev_styles_handful.json"]):
        if p.is_file():
            data = json.loads(p.read_text(encoding="utf-8"))
            works = data.get("works", data)
            out = {}
            for key, v in works.items():
                if not isinstance(v, dict):
                    continue
                m = v.get("master", SHORT.get(str(v.get("style", ""))[:1]))
                if isinstance(m, int) and 8 <= m <= 11:
                    out[Path(key).stem] = m
            return out, str(p)
    return {}, "none"


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("votes", type=Path)
    ap.add_argument("--labels", type=Path, help="a styles.json (default: tests/python/data's)")
    args = ap.parse_args(argv)
    data = pickle.loads(args.votes.read_bytes())
    print("Pages of held-out real regular characters (whole pipeline crops):")
    print("| work | master | characters | pages | first right | named | named right |\n|---|---|---|---|---|---|---|")
    total = [0, 0]
    for work in ("多宝塔碑", "九成宫醴泉铭", "玄妙观重修三门记", "演连珠"):
        for n in (8, 24):
            ds = [d for d in data if d["kind"] == "regular-page" and d["work"] == work and d["n"] == n]
            if not ds:
                continue
            votes = [_style.style_order(d["crops"]) for d in ds]
            want = MASTER.get(ds[0]["master"])
            first = [v.order[0] == want for v in votes]
            named = [v.sure for v in votes]
            right = [v.sure and v.order[0] == want for v in votes]
            if want is not None:
                total[0] += sum(first)
                total[1] += len(first)
            print(f"| {work} | {ds[0]['master']} | {n} | {len(ds)} | "
                  + (f"{np.mean(first):.0%}" if want else "—") + f" | {np.mean(named):.0%} | "
                  + (f"{sum(right)}/{sum(named)}" if want else f"named {sum(named)}") + " |")
    print(f"\nfirst master right on the pages of the three masters: {total[0]}/{total[1]} "
          f"({total[0] / max(total[1], 1):.1%})")

    labels, source = style_labels(args.labels)
    print(f"\nDev regular works with a labelled hand ({source}):")
    print("| work | labelled | order | sure | name | shares 欧 颜 赵 other |\n|---|---|---|---|---|---|")
    hits, named, named_right, n = 0, 0, 0, 0
    for d in data:
        if d["kind"] != "work" or d.get("name") not in labels or "crops" not in d:
            continue
        v = _style.style_order(d["crops"])
        want = labels[d["name"]]
        n += 1
        hits += v.order[0] == want
        named += v.sure
        named_right += v.sure and v.order[0] == want
        print(f"| {d['name']} | {want} | {v.order} | {v.sure} | {v.name} | "
              f"{v.probs[_style.OU]:.2f} {v.probs[_style.YAN]:.2f} {v.probs[_style.ZHAO]:.2f} {v.other:.2f} |")
    print(f"\nfirst master right {hits}/{n}; named {named}, named right {named_right}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
