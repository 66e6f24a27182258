"""Whole synthetic works of each script, drawn from sources the classifier
never saw in training, must be recognised as that script: a secondary check.
Real writing decides (test_real.py); running script is judged there on real
characters only, since its fonts sit anywhere between regular and cursive.
Cursive has no real writing here, so these pages are its only check.

The held-out sources are named in python/training/sources.py: a Debian font
for regular, running and cursive (read with python3-fonttools), the
held-out fifth of ../shared/glyphs for seal and clerical (rendered with
python3-cairosvg).  A test whose source is missing on the machine is
skipped and says what to install.
"""

from __future__ import annotations

import numpy as np
import pytest

from calligraphy_process import SCRIPTS, find_calligraphers, recognise

pages = pytest.importorskip("training.pages", reason="python/training is not on the path")
sources = pytest.importorskip("training.sources", reason="python/training is not on the path")

PAGE_SCRIPTS = ("seal", "clerical", "regular", "cursive")


def needs(script: str) -> str:
    font = sources.HELD_OUT_FONTS.get(script)
    if font is None:
        return "../shared/glyphs beside the repository and python3-cairosvg"
    package = sources.FONTS[font][1]
    how = "npm install --prefix ~/.cache/quorvane-fonts" if package.startswith("@") else "apt-get install"
    return f"{how} {package}, and python3-fonttools"


@pytest.fixture(scope="module")
def cache():
    return {}


def held_out(script: str, cache: dict):
    if script not in cache:
        cache[script] = pages.held_out_source(script)
    src = cache[script]
    if src is None:
        pytest.skip(f"held-out {script} source not installed: {needs(script)}")
    return src


@pytest.mark.parametrize("script", PAGE_SCRIPTS)
@pytest.mark.parametrize("layout", [
    dict(count=24, per_column=6, rubbing=False, offset=0),
    dict(count=24, per_column=6, rubbing=True, offset=1),   # stone rubbing
    dict(count=40, per_column=8, rubbing=False, offset=2),  # a denser page
])
def test_held_out_page_is_recognised(script, layout, cache):
    src = held_out(script, cache)
    items = src.items()
    # Spread over the whole held-out set, a different slice per layout.
    pick = np.linspace(0, len(items) - 1, min(layout["count"], len(items))).astype(int)
    pick = [(int(i) + layout["offset"]) % len(items) for i in pick]
    page = pages.render_page(src, [items[i] for i in pick], per_column=layout["per_column"],
                             rubbing=layout["rubbing"])
    r = recognise(page)
    s = SCRIPTS.index(script)
    assert r.found >= 0.7 * len(pick)
    shares = ", ".join(f"{n} {v:.2f}" for n, v in zip(SCRIPTS, r.shares))
    assert r.script == s, f"read as {SCRIPTS[r.script] if r.script is not None else None}: {shares}"
    _, ids = find_calligraphers(page)
    # the masters of the script; a regular work's likest hand first
    assert sorted(ids[:4]) == [4 * s + k for k in range(4)]
    if script != "regular":
        assert ids[:4] == [4 * s + k for k in range(4)]
