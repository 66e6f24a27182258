"""The style stage: whose regular hand a work is like, and the confidence
shown for the script.  The rule tests need no data; the real-writing test
pins tuned values on pages of real regular works (skipped without
../shared/real-regular)."""

from __future__ import annotations

import numpy as np
import pytest

from conftest import shared_dir

from calligraphy_process import _confidence, _script, _style, recognise
from calligraphy_process._masters import MASTER_IDS, MASTER_NAMES
from calligraphy_process._records import ScriptVote
from calligraphy_process._scripts import SCRIPTS

OU, YAN, LIU, ZHAO = (MASTER_NAMES.index(n) for n in ("欧阳询", "颜真卿", "柳公权", "赵孟頫"))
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


def test_the_fitted_confidence_rises_with_the_share_and_caps_cursive():
    # the mapping model/model.json holds: a refit that turned it around, or
    # a cap that no longer holds, shows here
    regular, cursive = SCRIPTS.index("regular"), SCRIPTS.index("cursive")
    for n in (4, 24, 96):
        c = [_confidence.calibrated(s, regular, n) for s in (0.3, 0.5, 0.7, 0.9)]
        assert all(0.0 < a < b < 1.0 for a, b in zip(c, c[1:])), (n, c)
    assert _confidence.calibrated(0.99, regular, 24) > _confidence.CURSIVE_CAP
    assert _confidence.calibrated(0.99, cursive, 24) == _confidence.CURSIVE_CAP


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
def test_regression_pin_yan_pages_read_regular_with_yan_zhenqing_first():
    """A regression pin of tuned values, not evidence of accuracy: no model
    learnt 多宝塔碑, but its pages are among those that chose REGULAR_LIFT
    (training.calibrate) and the style's naming threshold
    (training.train_style's validation split), so passing here is partly
    by construction.  Its figures for works nothing was chosen on are the
    dev works' in docs/recognizer.md."""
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


@pytest.mark.parametrize("script", SCRIPTS)
def test_the_masters_named_follow_the_hand_of_a_regular_work_only(monkeypatch, page_bgra, script):
    p = np.full(len(SCRIPTS), 0.02, np.float32)
    p[SCRIPTS.index(script)] = 0.92
    monkeypatch.setattr(_script, "classify_glyphs", lambda crops, prepared=None: np.tile(p, (len(crops), 1)))
    r = recognise(page_bgra[0])
    assert SCRIPTS[r.script] == script and r.runner_up is None
    ids = r.master_ids()
    assert sorted(ids) == list(MASTER_IDS[r.script])
    if script == "regular":
        # likest hand first, and 柳公权 never
        assert ids == list(r.style.order) and ids[0] != LIU
    else:
        # a hand is a regular work's only: the others keep their fixed order
        assert r.style is None and ids == list(MASTER_IDS[r.script])


@pytest.mark.parametrize("script, sure, shown", [
    ("regular", True, True),
    ("regular", False, False),
    ("running", True, False),     # a style is a regular work's only
])
def test_the_legend_names_the_hand_only_when_sure(script, sure, shown):
    from calligraphy_process import _annotate, _pipeline
    # as the style stage names a hand: both names when sure, neither when not
    style = _style.vote_of(np.tile([0.05, 0.9, 0.03, 0.02], (12, 1)), threshold=0.5 if sure else 0.95)
    assert style.order[0] == YAN
    r = _pipeline.Recognition(vote=ScriptVote(script=SCRIPTS.index(script), confidence=0.9,
                                                    shares=np.eye(5)[SCRIPTS.index(script)]),
                              characters=12, style=style)
    zh = "".join(t for line in _annotate.legend_lines(r, True) for t, _ in line)
    en = "".join(t for line in _annotate.legend_lines(r, False) for t, _ in line)
    assert ("近颜体" in zh) is shown
    assert ("Yan Zhenqing" in en) is shown
