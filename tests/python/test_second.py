"""The second judge: asked only when the classifier's vote is close, it then
decides the vote; broken model files fail loudly."""

from __future__ import annotations

import numpy as np
import pytest

from calligraphy_process import SCRIPTS, _models, _pipeline, _script, find_calligraphers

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
    # Same form of answer: probabilities over the five scripts, uniform for
    # a crop without contrast.
    rng = np.random.default_rng(3)
    ink = np.full((60, 50), 255, np.uint8)
    ink[10:50, 22:28] = 20
    ink[25:30, 8:44] = 20
    crops = [ink, np.full((40, 40), 200, np.uint8), (rng.random((30, 70)) * 255).astype(np.uint8)]
    p = _script.second_opinion(crops)
    assert p.shape == (3, len(SCRIPTS)) and p.dtype == np.float32
    np.testing.assert_allclose(p.sum(axis=1), 1.0, atol=1e-5)
    np.testing.assert_allclose(p[1], 0.2)
    assert _script.second_opinion([]).shape == (0, len(SCRIPTS))


@pytest.mark.parametrize("which, words", [("features", "text features model"),
                                          ("head", "second judge head")])
@pytest.mark.parametrize("damage", ["missing", "garbage"])
def test_broken_second_judge_fails_a_close_vote_loudly(monkeypatch, tmp_path, page_bgra, which, words, damage):
    path = tmp_path / ("text_features.onnx" if which == "features" else "second_head.npz")
    if damage == "garbage":
        path.write_bytes(b"not a model" * 100)
    name = "text_features" if which == "features" else "second_head"
    _models.load_model(name, path)
    monkeypatch.setattr(_script, "classify_glyphs", lambda crops, prepared=None: answers(len(crops), 0.35, 0.45))
    # not replaced by the classifier's answer alone: the failure is reported
    try:
        with pytest.raises(RuntimeError, match=words) as info:
            find_calligraphers(page_bgra[0])
    finally:
        _models.load_model(name, None)
    assert str(path) in str(info.value)
