"""The one training step that decides labels on its own: which real running
characters are taught as regular (or cursive). It must pick writings by their structure
(close to the kai skeleton of the same character), not by their size, weight
or the character itself.

Writings are drawn from Debian fonts the selection does not use as its
reference (TW-Kai as the near-regular hand, Kouzan sousyo as the cursive
one) and stored as the real characters are: white on black, 128 px, in a
folder named by the character's code point."""

from __future__ import annotations

import numpy as np
import pytest
from PIL import Image

sources = pytest.importorskip("training.sources", reason="python/training is not on the path")

CHARS = "道能都然前家"


def font(name: str):
    path = sources.FONTS[name][2]
    try:
        return sources.FontSource(name)
    except (OSError, ImportError):
        pytest.skip(f"font {name} not installed ({path}); apt-get install {sources.FONTS[name][1]}")


def store(folder, ch: str, glyph: np.ndarray, tag: str, scale: float):
    """A writing as the collector stores it: white ink on black, 128 px."""
    side = int(128 * scale)
    h, w = glyph.shape
    f = side / max(h, w)
    g = Image.fromarray(glyph).resize((max(1, int(w * f)), max(1, int(h * f))))
    canvas = Image.new("L", (128, 128), 255)
    canvas.paste(g, ((128 - g.width) // 2, (128 - g.height) // 2))
    d = folder / f"{ord(ch):x}"
    d.mkdir(exist_ok=True)
    path = d / f"{tag}.png"
    Image.eval(canvas, lambda v: 255 - v).save(path)
    return path


def test_nearly_regular_writings_are_the_kai_like_ones(tmp_path):
    kai, cursive = font("twkai"), font("kouzansousyo")
    for name in ("ukai", "gkai", "wenkai"):
        font(name)
    near, far = [], []
    for i, ch in enumerate(CHARS):
        gk, gc = kai.render(ch), cursive.render(ch)
        assert gk is not None and gc is not None, ch
        # sizes swapped between the two halves: size must not decide
        near.append(store(tmp_path, ch, gk, "kai", 0.6 if i % 2 else 0.95))
        far.append(store(tmp_path, ch, gc, "cursive", 0.95 if i % 2 else 0.6))
    picked = sources.nearest_to_kai(tuple(sorted(near + far)), 0.5)
    assert len(picked) == len(CHARS)
    assert sorted(picked) == sorted(near)


def test_nearly_cursive_writings_lean_to_cursive_forms(tmp_path):
    kai, cursive = font("twkai"), font("kouzansousyo")
    for name in sources.KAI_REFERENCES + sources.CURSIVE_REFERENCES:
        font(name)
    near, far = [], []
    for i, ch in enumerate(CHARS):
        near.append(store(tmp_path, ch, cursive.render(ch), "cursive", 0.6 if i % 2 else 0.95))
        far.append(store(tmp_path, ch, kai.render(ch), "kai", 0.95 if i % 2 else 0.6))
    picked = sources.nearest_to_cursive(tuple(sorted(near + far)), 0.5)
    assert sorted(picked) == sorted(near)


def test_real_source_splits_without_overlap(tmp_path, monkeypatch):
    kai, cursive = font("twkai"), font("kouzansousyo")
    for name in sources.KAI_REFERENCES + sources.CURSIVE_REFERENCES:
        font(name)
    folder = tmp_path / "real-running" / "train"
    folder.mkdir(parents=True)
    for ch in CHARS[:4]:
        store(folder, ch, kai.render(ch), "kai", 0.9)
        store(folder, ch, cursive.render(ch), "cursive", 0.9)
    monkeypatch.setenv("QUORVANE_SHARED", str(tmp_path))
    whole = sources.RealSource("train")
    parts = {p: sources.RealSource("train", p, regular_share=0.25, cursive_share=0.25)
             for p in ("regular", "running", "cursive")}
    assert whole.script == "running"
    assert all(src.script == p for p, src in parts.items())
    assert [len(parts[p].files) for p in ("regular", "running", "cursive")] == [2, 4, 2]
    assert set().union(*(set(src.files) for src in parts.values())) == set(whole.files)
    assert all(f.name == "kai.png" for f in parts["regular"].files)
    assert all(f.name == "cursive.png" for f in parts["cursive"].files)
    # without a cursive share nothing is taken out of running for cursive
    assert not sources.RealSource("train", "cursive", regular_share=0.25).files
