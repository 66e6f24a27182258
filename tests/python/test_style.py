"""The style stage: whose regular hand a work is like, and the confidence
shown for the script.  The rule tests need no data; the real-writing tests
use pages of works the style model never learnt from (skipped without
../shared/real-regular)."""

from __future__ import annotations

import numpy as np
import pytest

from conftest import shared_dir

from calligraphy_process import _confidence, _style, recognise
from calligraphy_process._scripts import SCRIPTS

OU, YAN, LIU, ZHAO = 8, 9, 10, 11
SHARED = shared_dir()
REAL_REGULAR = SHARED / "real-regular" if SHARED else None


@pytest.mark.parametrize("shares, order", [
    # 欧, 颜, 赵, other
    ((0.1, 0.7, 0.1, 0.1), (YAN, LIU, OU, ZHAO)),
    ((0.7, 0.1, 0.1, 0.1), (OU, LIU, YAN, ZHAO)),
    ((0.3, 0.1, 0.5, 0.1), (ZHAO, OU, LIU, YAN)),
    ((0.1, 0.3, 0.5, 0.1), (ZHAO, YAN, LIU, OU)),
    ((0.2, 0.3, 0.4, 0.1), (ZHAO, YAN, LIU, OU)),
])
def test_liu_is_never_first_and_follows_the_first_of_yan_and_ou(shares, order):
    assert _style.order_of(np.array(shares)) == order


def _probs(row, n):
    return np.tile(np.array(row, np.float32), (n, 1))


@pytest.mark.parametrize("row, n, sure", [
    ((0.05, 0.85, 0.05, 0.05), 24, True),     # a clear 颜 hand over a page
    ((0.05, 0.85, 0.05, 0.05), 3, False),     # too few characters
    ((0.30, 0.36, 0.30, 0.04), 24, False),    # no hand stands out
    ((0.10, 0.30, 0.10, 0.50), 24, False),    # like none of the three
])
def test_the_style_is_named_only_when_sure(row, n, sure):
    v = _style.vote_of(_probs(row, n), threshold=0.5)
    assert v.sure is sure
    assert (v.name == "近颜体") if sure else v.name is None
    assert v.order[0] == YAN and v.probs[LIU] == 0.0
    assert set(v.order) == {OU, YAN, LIU, ZHAO}


def test_a_missing_style_model_is_an_import_error_naming_it(monkeypatch, tmp_path):
    import shutil
    from calligraphy_process import _models
    folder = tmp_path / "model"
    shutil.copytree(_models.MODEL_DIR, folder)
    (folder / "style_head.npz").unlink()
    monkeypatch.setattr(_models, "MODEL_DIR", folder)
    monkeypatch.setattr(_models, "_opened", {})
    with pytest.raises(ImportError, match="style_head.npz"):
        _models.check_files()
    with pytest.raises(RuntimeError, match="style_head.npz"):
        _style.style_order([np.full((40, 40), 255, np.uint8)] * 2 + [np.pad(np.zeros((30, 30), np.uint8), 5,
                                                                             constant_values=255)])


def test_calibrated_confidence_rises_with_the_share_and_caps_cursive():
    fit = {"share": 2.9, "characters": -0.28, "bias": 2.06}
    regular, cursive = SCRIPTS.index("regular"), SCRIPTS.index("cursive")
    c = [_confidence.calibrated(s, regular, 24, fit) for s in (0.3, 0.5, 0.7, 0.9)]
    assert all(0.0 < a < b < 1.0 for a, b in zip(c, c[1:]))
    assert _confidence.calibrated(0.9, cursive, 24, fit) == _confidence.CURSIVE_CAP
    # no mapping fitted: the share itself
    assert _confidence.calibrated(0.42, regular, 24, {}) == pytest.approx(0.42)


needs_real_regular = pytest.mark.skipif(REAL_REGULAR is None or not (REAL_REGULAR / "labels.csv").is_file(),
                                        reason="../shared/real-regular is not beside the repository")


def _held_out_pages(work: str, n: int, count: int):
    pages = pytest.importorskip("training.pages", reason="python/training is not on the path")
    rr = pytest.importorskip("training.real_regular", reason="python/training is not on the path")
    rows = [r for r in rr.split(rr.labels(), "held-out") if r["work"] == work]

    class Source:
        render = staticmethod(rr.render)

    step = max(1, (len(rows) - n) // count)
    return [pages.render_page(Source, [r["path"] for r in rows[k * step:k * step + n]], rubbing=(k % 3 == 2))
            for k in range(count)]


@needs_real_regular
def test_pages_of_a_held_out_yan_work_are_read_regular_with_yan_zhenqing_first():
    # 多宝塔碑 was never trained on, by the classifier or the style model
    firsts, named = [], []
    for page in _held_out_pages("多宝塔碑", 24, 6):
        r = recognise(page)
        assert SCRIPTS[r.script] == "regular" and r.style is not None
        # the ids follow the hand
        assert r.master_ids()[:4] == list(r.style.order)
        firsts.append(r.style.order[0])
        named.append(r.style.name)
    assert firsts.count(YAN) >= 5, firsts
    assert all(n in (None, "近颜体") for n in named), named


def test_only_regular_works_ask_whose_hand(page_bgra):
    r = recognise(page_bgra[0])
    assert (r.style is not None) == (r.script == SCRIPTS.index("regular"))


@pytest.mark.parametrize("script, sure, shown", [
    ("regular", True, True),
    ("regular", False, False),
    ("running", True, False),     # a style is a regular work's only
])
def test_the_legend_names_the_hand_only_when_sure(script, sure, shown):
    from calligraphy_process import _annotate, _pipeline
    style = _style.StyleVote(order=(YAN, LIU, OU, ZHAO), sure=sure, name="近颜体" if sure else None)
    r = _pipeline.Recognition(script=SCRIPTS.index(script), confidence=0.9, shares=np.eye(5)[SCRIPTS.index(script)],
                              characters=12, style=style)
    zh = "".join(t for line in _annotate.legend_lines(r, True) for t, _ in line)
    en = "".join(t for line in _annotate.legend_lines(r, False) for t, _ in line)
    assert ("近颜体" in zh) is shown
    assert ("Yan Zhenqing" in en) is shown
