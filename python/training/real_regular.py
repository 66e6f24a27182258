"""Real regular-script characters of named masters (shared/real-regular).

6,590 brush-written kaishu characters of six hands, 128 x 128 black ink on
white, one folder per work in the order of its text (labels.csv: file,
character, master, work).  Source: the public repository
Doreen1113/Digital-Calligraphy-FFT-Analysis (`Fonts/my_fonts`); the pictures
belong to the steles and their compilers and are used here for study and
research only.  They stay in the shared folder: never copied into the repo.

Two uses: the script classifier learns regular from them (beside the
typefaces), and the style model (_style.py) learns whose hand a regular
character is like.  Whole works are held out for validation: 多宝塔碑 (颜真卿)
and 演连珠 (虞世南) are never trained on.  欧阳询 and 赵孟頫 have one work each,
so the style model's check of them holds out the last part of the text
(`TAIL`): characters of the same work, a weaker check, said so in the docs.
"""

from __future__ import annotations

import csv
from pathlib import Path

import numpy as np
from PIL import Image

from training.sources import _crop_ink, shared_root

WORKS = {  # work -> master
    "颜勤礼碑": "颜真卿", "多宝塔碑": "颜真卿", "九成宫醴泉铭": "欧阳询",
    "真草千字文": "智永", "玄妙观重修三门记": "赵孟頫", "演连珠": "虞世南",
}
# never trained on, by the classifier or the style model
HELD_OUT_WORKS = ("多宝塔碑", "演连珠")
# the share of a single-work master's text (its end) the style check holds out
TAIL = 0.3

# the style model's classes: the three masters with data, and the rest
STYLE_CLASSES = ("欧阳询", "颜真卿", "赵孟頫", "other")


def root() -> Path | None:
    r = shared_root()
    d = r / "real-regular" if r else None
    return d if d and (d / "labels.csv").is_file() else None


def labels() -> list[dict]:
    """The rows of labels.csv, in file order (each work in its text order)."""
    d = root()
    if d is None:
        return []
    with open(d / "labels.csv", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    for r in rows:
        r["path"] = str(d / r["file"])
    return rows


def split(rows: list[dict], part: str) -> list[dict]:
    """"train": every work but the held-out ones, less the tail of a
    single-work master's text when `part` is "style-train"; "style-val":
    the held-out works and those tails; "held-out": the held-out works."""
    by_work: dict[str, list[dict]] = {}
    for r in rows:
        by_work.setdefault(r["work"], []).append(r)
    out = []
    for work, rs in by_work.items():
        master = WORKS.get(work)
        single = master in STYLE_CLASSES and list(WORKS.values()).count(master) == 1
        cut = int(round(len(rs) * (1.0 - TAIL)))
        if work in HELD_OUT_WORKS:
            if part in ("style-val", "held-out"):
                out += rs
        elif part == "train":
            out += rs
        elif part == "style-train":
            out += rs[:cut] if single else rs
        elif part == "style-val" and single:
            out += rs[cut:]
    return out


def style_class(master: str) -> int:
    return STYLE_CLASSES.index(master) if master in STYLE_CLASSES else STYLE_CLASSES.index("other")


def render(path: str) -> np.ndarray | None:
    """Dark ink on white, cropped to the ink."""
    return _crop_ink(np.asarray(Image.open(path).convert("L")))


class RealRegularSource:
    """The training works' characters, taught as regular."""

    script = "regular"
    name = "real-regular-masters"

    def __init__(self, weight: float = 8.0):
        self.weight = weight
        self.rows = split(labels(), "train")

    def items(self) -> list[str]:
        return [r["path"] for r in self.rows]

    def render(self, path: str) -> np.ndarray | None:
        return render(path)
