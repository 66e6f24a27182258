"""The model door: every model file is listed, read when first needed
through one place that a tool can point elsewhere, and a missing, damaged
or mismatched one is named, never silently replaced."""

from __future__ import annotations

import json
import os
import shutil
import subprocess

import numpy as np
import pytest

from conftest import REPO

from calligraphy_process import SCRIPTS, _confidence, _corpus, _models, _script, _source, _style, find_calligraphers

PACKAGE = REPO / "python" / "calligraphy_process"
REGULAR, RUNNING = SCRIPTS.index("regular"), SCRIPTS.index("running")


def test_every_model_file_is_listed():
    listed = {e["file"] for e in _models.FILES.values()}
    present = {p.name for p in _models.MODEL_DIR.iterdir()
               if p.is_file() and p.name not in ("NOTICE.md", "manifest.json") and not p.name.startswith(".")
               and p.suffix != ".bin"}
    assert present <= listed, f"model files missing from the manifest: {present - listed}"


@pytest.fixture
def door(monkeypatch):
    """Nothing opened yet and nothing replaced; both as they were after."""
    monkeypatch.setattr(_models, "_opened", {})
    monkeypatch.setattr(_models, "_paths", {})


@pytest.fixture
def model_copy(tmp_path, monkeypatch, door):
    """The packaged model folder copied, the door pointed at the copy."""
    folder = tmp_path / "model"
    _copy(_models.MODEL_DIR, folder, folder)
    monkeypatch.setattr(_models, "MODEL_DIR", folder)
    return folder


def _copy(src, dst, model) -> None:
    """A copy of the package or its model folder (`model`: the copy's); the
    known-text index, too large to copy for every case, linked (_damage
    copies it before changing it)."""
    index = _models.FILES[_corpus.NAME]["file"]
    shutil.copytree(src, dst, ignore=shutil.ignore_patterns("__pycache__", index + "*"))
    (model / index).symlink_to(_models.MODEL_DIR / index)


def _ink_crop() -> np.ndarray:
    crop = np.full((60, 50), 255, np.uint8)
    crop[10:50, 22:28] = 20
    crop[25:30, 8:44] = 20
    return crop


def _close_answers(crops, prepared=None):
    p = np.full((len(crops), len(SCRIPTS)), 0.2 / 3, np.float32)
    p[:, REGULAR], p[:, RUNNING] = 0.35, 0.45
    return p


# What first needs each kind of file, after import.
def _classify(monkeypatch, page):
    _script.classify_glyphs([_ink_crop()])


def _confidence_of_a_vote(monkeypatch, page):
    _confidence.calibrated(0.8, REGULAR, 12)


def _close_vote(monkeypatch, page):
    # the second judge: not replaced by the classifier's answer alone
    monkeypatch.setattr(_script, "classify_glyphs", _close_answers)
    find_calligraphers(page)


def _style_of(monkeypatch, page):
    _style.style_order([_ink_crop()] * 3)


def _find_a_source(monkeypatch, page):
    _source.fold("蘭")


def _damage(path, how: str) -> None:
    if path.is_symlink():
        target = path.resolve()
        path.unlink()
        shutil.copy(target, path)
    data = path.read_bytes() if path.exists() else b""
    if how == "missing":
        path.unlink(missing_ok=True)
    elif how == "garbage":
        path.write_bytes(b"not a model" * 100)
    elif how == "truncated":
        path.write_bytes(data[:len(data) // 3])
    elif how == "emptied":
        path.write_bytes(b"")
    elif how == "one byte flipped":
        flipped = bytearray(data)
        flipped[len(flipped) // 2] ^= 0xFF
        path.write_bytes(bytes(flipped))
    else:
        # a description edited: "without a.b" drops the field, "other a" changes it
        kind, field = how.split(" ", 1)
        meta = json.loads(data)
        *parents, last = field.split(".")
        node = meta
        for key in parents:
            node = node[key]
        if kind == "without":
            del node[last]
        else:
            node[last] = list(reversed(node[last]))
        path.write_text(json.dumps(meta), encoding="utf-8")


# when: "import" — the package fails to import; "check" — the import's
# check refuses the packaged file; "use" — the packaged file changed after
# import, found when first needed; "replaced" — a file given to load_model,
# found when first needed.
CASES = [
    ("text_detector", "missing", "import", None, "text detector model"),
    ("text_detector", "garbage", "import", None, "text detector model"),
    ("text_detector", "truncated", "import", None, "text detector model"),
    ("script_cnn", "missing", "check", None, "script classifier model missing"),
    ("text_reader", "one byte flipped", "check", None, "reading network damaged"),
    ("text_reader", "emptied", "check", None, "reading network damaged"),
    ("text_reader_keys", "emptied", "check", None, "reading network's characters damaged"),
    ("text_reader_fold", "emptied", "check", None, "form folding table damaged"),
    ("text_reader_calibration", "emptied", "check", None, "reading network's calibration damaged"),
    ("style_head", "missing", "check", None, "style model head missing"),
    ("style_head", "missing", "use", _style_of, "style model head missing"),
    ("second_head", "missing", "use", _close_vote, "second judge head missing"),
    ("second_head", "one byte flipped", "use", _close_vote, "second judge head damaged"),
    ("script_cnn_meta", "one byte flipped", "use", _classify, "script classifier description damaged"),
    ("text_features", "missing", "replaced", _close_vote, "text features model missing"),
    ("text_features", "garbage", "replaced", _close_vote, "text features model unreadable"),
    ("second_head", "missing", "replaced", _close_vote, "second judge head missing"),
    ("second_head", "garbage", "replaced", _close_vote, "second judge head unreadable"),
    ("script_cnn", "missing", "replaced", _classify, "script classifier model missing"),
    ("script_cnn_meta", "without confidence", "replaced", _confidence_of_a_vote, "script classifier description"),
    ("script_cnn_meta", "without confidence.bias", "replaced", _confidence_of_a_vote, "bias"),
    ("script_cnn_meta", "without temperature", "replaced", _classify, "script classifier description"),
    ("script_cnn_meta", "other classes", "replaced", _classify, "another classifier"),
    ("style_meta", "without sure", "replaced", _style_of, "style model description"),
    ("style_meta", "without temperature", "replaced", _style_of, "style model description"),
    ("style_meta", "other classes", "replaced", _style_of, "classes"),
    # the known-text index is built at set-up: no checksum, its header is checked
    ("corpus", "missing", "import", None, "known-text index missing"),
    ("corpus", "truncated", "import", None, "known-text index unreadable"),
    ("corpus", "missing", "check", None, "built by scripts/install-corpus"),
    ("corpus", "garbage", "check", None, "not an index of this version"),
    ("corpus", "truncated", "use", _find_a_source, "cut short"),
    ("corpus", "missing", "replaced", _find_a_source, "known-text index missing"),
    ("corpus", "garbage", "replaced", _find_a_source, "known-text index unreadable"),
    # the index keeps only its variant forms, on top of the table of forms it was built on
    ("text_reader_fold", "garbage", "replaced", _find_a_source, "built on another table of forms"),
]


@pytest.mark.parametrize("name, how, when, stage, words", CASES,
                         ids=[f"{c[0]}-{c[1]}-{c[2]}" for c in CASES])
def test_a_broken_model_file_is_an_error_naming_it(tmp_path, monkeypatch, model_copy, page_bgra,
                                                    name, how, when, stage, words):
    file = _models.FILES[name]["file"]
    if when == "import":
        copy = tmp_path / "package" / "calligraphy_process"
        _copy(PACKAGE, copy, copy / "model")
        path = copy / "model" / file
        _damage(path, how)
        env = dict(os.environ, PYTHONPATH=str(copy.parent), PYTHONDONTWRITEBYTECODE="1")
        run = subprocess.run(["/usr/bin/python3", "-c", "import calligraphy_process"], cwd=tmp_path,
                             env=env, capture_output=True, text=True, timeout=120)
        assert run.returncode != 0
        assert words in run.stderr and str(path) in run.stderr, run.stderr[-2000:]
        return
    if when == "replaced":
        path = tmp_path / "replacement" / file
        path.parent.mkdir()
        shutil.copy(model_copy / file, path)
        _damage(path, how)
        _models.load_model(name, path)
    else:
        path = model_copy / file
        _damage(path, how)
    if when == "check":
        with pytest.raises(ImportError, match=words) as info:
            # as the import checks
            _models.check_files()
            _source.check_files()
    else:
        with pytest.raises(RuntimeError, match=words) as info:
            stage(monkeypatch, page_bgra[0])
    assert str(path) in str(info.value)


def _edited(tmp_path, name: str, edit) -> object:
    """A copy of a listed JSON file with `edit` applied, in a folder of its own."""
    folder = tmp_path / name
    folder.mkdir()
    meta = _models.json_file(_models.path(name))
    edit(meta)
    (folder / _models.FILES[name]["file"]).write_text(json.dumps(meta), encoding="utf-8")
    return folder


def test_load_model_replaces_a_file_for_every_later_call_and_none_restores_it(tmp_path, door):
    crops = [_ink_crop()]
    packaged = _script.classify_glyphs(crops)
    confidence = _confidence.calibrated(0.8, REGULAR, 12)
    with pytest.raises(KeyError):
        _models.load_model("no such model", tmp_path)

    # the classifier's description holds both its temperature and the
    # confidence mapping: one replacement changes both readers
    def hotter(meta):
        meta["temperature"] *= 3
        meta["confidence"]["bias"] -= 2

    _models.load_model("script_cnn_meta", _edited(tmp_path, "script_cnn_meta", hotter))
    softer = _script.classify_glyphs(crops)
    assert softer.max() < packaged.max()
    assert _confidence.calibrated(0.8, REGULAR, 12) < confidence
    _models.load_model("script_cnn_meta", None)
    np.testing.assert_array_equal(_script.classify_glyphs(crops), packaged)
    assert _confidence.calibrated(0.8, REGULAR, 12) == confidence

    # the style's naming threshold is read from its description too
    clear = np.tile(np.array([0.05, 0.85, 0.05, 0.05], np.float32), (24, 1))
    assert _style.vote_of(clear).sure

    def never_sure(meta):
        meta["sure"]["threshold"] = 0.9

    _models.load_model("style_meta", _edited(tmp_path, "style_meta", never_sure))
    assert not _style.vote_of(clear).sure
    _models.load_model("style_meta", None)
    assert _style.vote_of(clear).sure
