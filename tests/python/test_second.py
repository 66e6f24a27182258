"""The second judge: asked only when the classifier's vote is close, it then
decides the vote (its broken model files: test_models)."""

from __future__ import annotations

import numpy as np
import pytest

from calligraphy_process import SCRIPTS, _pipeline, _script

REGULAR, RUNNING = SCRIPTS.index("regular"), SCRIPTS.index("running")


def answers(n: int, regular: float, running: float) -> np.ndarray:
    p = np.full((n, len(SCRIPTS)), (1.0 - regular - running) / 3, np.float32)
    p[:, REGULAR], p[:, RUNNING] = regular, running
    return p


@pytest.mark.parametrize("first, second, script, asked", [
    # clear: the classifier alone decides, and the second judge costs nothing
    ((0.8, 0.1), None, "regular", False),
    # close, and the second judge leans the other way: it decides
    ((0.35, 0.45), (0.1, 0.8), "running", True),
    # close, and the second judge agrees: the winner stays, surer
    ((0.35, 0.45), (0.7, 0.2), "regular", True),
])
def test_second_judge_decides_close_votes_only(monkeypatch, page_bgra, first, second, script, asked):
    calls = []
    monkeypatch.setattr(_script, "classify_glyphs", lambda crops, prepared=None: answers(len(crops), *first))

    def judge(crops, prepared=None, feats=None):
        calls.append(len(crops))
        return answers(len(crops), *second)

    monkeypatch.setattr(_script, "second_opinion", judge)
    image, cells = page_bgra
    r = _pipeline.recognise(image)
    assert SCRIPTS[r.script] == script
    assert bool(calls) == asked
    if asked:
        # every character read is judged, and its box shows the judge's answer
        assert calls == [r.characters]
        judged = answers(1, *second)[0]
        np.testing.assert_allclose(r.probs, np.tile(judged, (r.characters, 1)), atol=1e-6)
        assert (r.box_scripts == judged.argmax()).all()
        assert r.runner_up is None


def test_second_judge_reads_crops_as_the_classifier_does():
    # Same form of answer: probabilities over the five scripts, each crop's
    # its own whatever else is in the batch.
    rng = np.random.default_rng(3)
    ink = np.full((60, 50), 255, np.uint8)
    ink[10:50, 22:28] = 20
    ink[25:30, 8:44] = 20
    noise = (rng.random((30, 70)) * 255).astype(np.uint8)
    crops = [ink, np.full((40, 40), 200, np.uint8), noise]
    p = _script.second_opinion(crops)
    assert p.shape == (3, len(SCRIPTS)) and p.dtype == np.float32
    np.testing.assert_allclose(p.sum(axis=1), 1.0, atol=1e-5)
    np.testing.assert_allclose(p[[0, 2]], _script.second_opinion([ink, noise]), atol=1e-5)
    assert _script.second_opinion([]).shape == (0, len(SCRIPTS))


def test_a_crop_without_contrast_does_not_turn_the_vote():
    # a blank cut among the characters (a gap of the paper) weighs like any
    # other crop; it must not carry the vote to a script
    boxes = np.array([[0, 0, 10, 10]] * 7)
    close = answers(6, 0.36, 0.44)
    blank = np.full((40, 40), 230, np.uint8)
    for judge in (_script.classify_glyphs, _script.second_opinion):
        p = np.concatenate([close, judge([blank])])
        for script in range(len(SCRIPTS)):
            lean = p.copy()
            lean[:6] = 0.9 * lean[:6] + 0.1 * np.eye(len(SCRIPTS))[script]
            # the vote with the blank crop is the vote of the characters alone
            assert _script.vote(lean, boxes, 10.0).script == _script.vote(lean[:6], boxes[:6], 10.0).script
