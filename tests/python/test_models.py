"""The model door: every model file is listed with its size and checksum,
read when first needed, and a damaged one is named, never silently
replaced."""

from __future__ import annotations

import shutil

import numpy as np
import pytest

from calligraphy_process import _models, _script


def test_the_manifest_lists_every_model_file_as_it_is():
    listed = {e["file"] for e in _models.FILES.values()}
    present = {p.name for p in _models.MODEL_DIR.iterdir()
               if p.is_file() and p.name not in ("NOTICE.md", "manifest.json") and not p.name.startswith(".")
               and p.suffix not in (".idx", ".bin")}
    assert present <= listed, f"model files missing from the manifest: {present - listed}"
    for name, entry in _models.FILES.items():
        path = _models.MODEL_DIR / entry["file"]
        assert path.stat().st_size == entry["bytes"], f"{name}: run python -m training.manifest"
        assert _models.sha256(path) == entry["sha256"], f"{name}: run python -m training.manifest"


@pytest.fixture
def model_copy(tmp_path, monkeypatch):
    """The packaged model folder copied, the door pointed at the copy."""
    folder = tmp_path / "model"
    shutil.copytree(_models.MODEL_DIR, folder)
    monkeypatch.setattr(_models, "MODEL_DIR", folder)
    monkeypatch.setattr(_models, "_opened", {})
    return folder


def test_a_damaged_file_of_the_right_size_fails_the_check_by_name(model_copy):
    path = model_copy / _models.FILES["text_reader"]["file"]
    data = bytearray(path.read_bytes())
    data[len(data) // 2] ^= 0xFF
    path.write_bytes(bytes(data))
    with pytest.raises(ImportError, match="reading network damaged") as info:
        _models.check_files()
    assert str(path) in str(info.value)


def test_a_file_gone_after_import_is_named_when_first_read(model_copy):
    path = model_copy / _models.FILES["second_head"]["file"]
    path.unlink()
    with pytest.raises(RuntimeError, match="second judge head missing") as info:
        _script.head_probs(np.zeros((1, 10), np.float32))
    assert str(path) in str(info.value)


def test_a_missing_file_fails_the_check_by_name(model_copy):
    path = model_copy / _models.FILES["script_cnn"]["file"]
    path.unlink()
    with pytest.raises(ImportError, match="script classifier model missing") as info:
        _models.check_files()
    assert str(path) in str(info.value)


def test_load_model_replaces_a_file_and_none_restores_it(tmp_path):
    crops = [np.full((40, 40), 255, np.uint8)]
    crops[0][8:32, 18:22] = 0
    packaged = _script.classify_glyphs(crops)
    with pytest.raises(KeyError):
        _models.load_model("no such model", tmp_path)
    _models.load_model("script_cnn", tmp_path / "missing.onnx")
    try:
        with pytest.raises(RuntimeError, match="script classifier model missing"):
            _script.classify_glyphs(crops)
    finally:
        _models.load_model("script_cnn", None)
    np.testing.assert_array_equal(_script.classify_glyphs(crops), packaged)
