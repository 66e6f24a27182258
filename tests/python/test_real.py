"""Real writing beside the repository (../shared), never used in training
here: the works of calligraphy-dev through the whole recognizer, and the
real running characters of real-running/validation through the classifier.

Every work must get a well-formed answer with writing found.  The floors
here are regression pins of tuned values, not evidence of accuracy: the
dev works are the validation works that chose the ink contrast 45, the
panel and dark-mass rules, ONE_CHARACTER and ORDER_MARGIN and the
confidence mapping, and the running validation characters (and pages of
them) chose REGULAR_LIFT and compared the classifier's training runs.  A
change that keeps them passing may still be worse on other works; a
change that breaks them undoes a choice made on them.  They sit some way
below the figures of python -m training.evaluate_real (docs/recognizer.md,
Accuracy)."""

from __future__ import annotations

import cv2
import numpy as np
import pytest

from conftest import shared_dir

from calligraphy_process import SCRIPTS, _annotate, classify_glyphs, find_calligraphers, recognise
from calligraphy_process._crops import with_margin

SHARED = shared_dir()
WORKS = SHARED / "calligraphy-dev" if SHARED else None
RUNNING = SHARED / "real-running" / "validation" if SHARED else None

# share of works read as their script (pins on the tuning works: see the
# module docstring)
WORK_FLOORS = {"seal": 0.85, "clerical": 0.85, "regular": 0.80}
RUNNING_FLOOR = 0.83
# share of works whose script is named at all, first or as the runner-up
NAMED_FLOORS = {"seal": 0.9, "clerical": 0.9, "regular": 0.8}

needs_works = pytest.mark.skipif(WORKS is None or not WORKS.is_dir(),
                                 reason="../shared/calligraphy-dev is not beside the repository")


def works(script: str):
    if WORKS is None or not (WORKS / script).is_dir():
        return []
    return sorted((WORKS / script).glob("*.jpg"))


@pytest.fixture(scope="module")
def readings():
    """Script read for each work, filled by the first test that reads it."""
    return {}


def read_all(script: str, readings: dict) -> list:
    if script not in readings:
        out = []
        for path in works(script):
            bgr = cv2.imdecode(np.fromfile(str(path), np.uint8), cv2.IMREAD_COLOR)
            bgra = cv2.cvtColor(bgr, cv2.COLOR_BGR2BGRA)
            out.append((path.name, bgra.shape[:2], find_calligraphers(bgra), bgra))
        readings[script] = out
    return readings[script]


@needs_works
@pytest.mark.parametrize("script", ["seal", "clerical", "regular"])
def test_regression_pin_writing_is_found_in_every_dev_work(script, readings):
    results = read_all(script, readings)
    assert results, f"no works for {script}"
    empty = []
    for name, (h, w), (picture, ids), bgra in results:
        assert picture.dtype == np.uint8 and picture.flags.c_contiguous
        # composed at the window's proportions, legend and all
        assert (picture.shape[1], picture.shape[0]) == _annotate.VIEW
        assert (picture[:, :, 3] == 255).all()
        assert len(ids) in (4, 8) or (ids == [] and recognise(bgra).found == 0)
        if not ids:
            empty.append(name)
    # Every one of these works holds writing.
    assert empty == [], f"no writing found in {empty}"


@needs_works
@pytest.mark.parametrize("script", sorted(WORK_FLOORS))
def test_regression_pin_dev_works_are_read_as_their_script(script, readings):
    results = read_all(script, readings)
    s = SCRIPTS.index(script)
    read = [SCRIPTS[ids[0] // 4] if ids else "none" for _, _, (_, ids), _ in results]
    share = read.count(script) / len(read)
    wrong = {k: read.count(k) for k in set(read) if k != script}
    assert share >= WORK_FLOORS[script], f"{share:.0%} read as {script}; others: {wrong}"
    # The true script is named first or, when the vote is close, second.
    named = np.mean([any(i // 4 == s for i in ids) for _, _, (_, ids), _ in results])
    assert named >= NAMED_FLOORS[script], f"{named:.0%} name {script} at all"


@pytest.mark.skipif(RUNNING is None or not RUNNING.is_dir(),
                    reason="../shared/real-running is not beside the repository")
def test_regression_pin_real_running_characters_are_read_as_running():
    crops = []
    for path in sorted(RUNNING.glob("*/*.png")):
        ink = 255 - cv2.imread(str(path), cv2.IMREAD_GRAYSCALE)
        ys, xs = np.nonzero(ink < 128)
        if len(xs):
            g = ink[ys.min():ys.max() + 1, xs.min():xs.max() + 1]
            crops.append(with_margin(g))
    assert len(crops) > 1000
    read = classify_glyphs(crops).argmax(axis=1)
    counts = dict(zip(SCRIPTS, np.bincount(read, minlength=len(SCRIPTS)).tolist()))
    assert np.mean(read == SCRIPTS.index("running")) >= RUNNING_FLOOR, counts


@pytest.mark.skipif(RUNNING is None or not RUNNING.is_dir(),
                    reason="../shared/real-running is not beside the repository")
def test_regression_pin_pages_of_real_running_characters_name_running_masters_first():
    # No real running works are at hand: real characters set in columns
    # stand in for a letter, mixed hands and all.
    pages = pytest.importorskip("training.pages", reason="python/training is not on the path")
    sources = pytest.importorskip("training.sources", reason="python/training is not on the path")
    src = sources.RealSource("validation")
    items = src.items()
    rng = np.random.default_rng(11)
    running = SCRIPTS.index("running")
    firsts = []
    for k in range(6):
        pick = rng.choice(len(items), 24, replace=False)
        page = pages.render_page(src, [items[i] for i in pick], rubbing=(k % 3 == 2))
        _, ids = find_calligraphers(page)
        firsts.append(SCRIPTS[ids[0] // 4] if ids else "none")
    assert firsts == ["running"] * 6, firsts


# share of the characters of the hand-read works read right (1 - CER, forms
# folded; measured with python -m training.evaluate_text); they are dev
# works, so these pin tuned values too
READING_FLOORS = {"regular": 0.60, "clerical": 0.55}


@needs_works
def test_regression_pin_hand_read_dev_works_are_read_and_no_wrong_source_is_named():
    et = pytest.importorskip("training.evaluate_text", reason="python/training is not on the path")
    import json
    truth = {k: v for k, v in json.loads(et.READINGS.read_text(encoding="utf-8")).items()
             if not k.startswith("_") and "chars" in v}
    errors, total, wrong_sources = {}, {}, []
    for name, entry in truth.items():
        script = name.split("/")[0]
        bgr = cv2.imdecode(np.fromfile(str(WORKS / name), np.uint8), cv2.IMREAD_COLOR)
        r = recognise(cv2.cvtColor(bgr, cv2.COLOR_BGR2BGRA))
        want = [{et.fold(c) for c in alts} for alts in entry["chars"]]
        e, _ = et.align([et.fold(c.read) for c in r.reading], want, "part read" in entry.get("note", ""))
        errors[script] = errors.get(script, 0) + min(e, len(want))
        total[script] = total.get(script, 0) + len(want)
        known = entry.get("source")
        if r.source is not None and not (known and et.same_title(r.source.title, known["title"])):
            wrong_sources.append((name, r.source.title))
    for script, floor in READING_FLOORS.items():
        assert 1 - errors[script] / total[script] >= floor, (script, errors[script], total[script])
    # a wrong source is worse than none
    assert wrong_sources == []
