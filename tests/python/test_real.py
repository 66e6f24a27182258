"""The real validation works beside the repository (../shared): every one of
them gets a well-formed answer with writing found.  Accuracy on them is
measured by python/evaluate_real.py, not asserted here: they are too few to
tune against."""

from __future__ import annotations

import cv2
import numpy as np
import pytest

from conftest import shared_dir

from calligraphy_process import _pipeline, find_calligraphers

SHARED = shared_dir()
WORKS = SHARED / "calligraphy-dev" if SHARED else None

pytestmark = pytest.mark.skipif(WORKS is None or not WORKS.is_dir(),
                                reason="../shared/calligraphy-dev is not beside the repository")


def works(script: str):
    if WORKS is None or not (WORKS / script).is_dir():
        return []
    return sorted((WORKS / script).glob("*.jpg"))


@pytest.mark.parametrize("script", ["seal", "clerical", "regular"])
def test_every_real_work_is_read(script):
    paths = works(script)
    assert paths, f"no works for {script}"
    empty = []
    for path in paths:
        bgr = cv2.imdecode(np.fromfile(str(path), np.uint8), cv2.IMREAD_COLOR)
        bgra = cv2.cvtColor(bgr, cv2.COLOR_BGR2BGRA)
        picture, ids = find_calligraphers(bgra)
        h, w = bgra.shape[:2]
        assert picture.dtype == np.uint8 and picture.flags.c_contiguous
        # The legend below the work, or beside a tall one.
        assert picture.shape[0] >= h and picture.shape[1] >= w and picture.size > bgra.size
        assert (picture[:, :, 3] == 255).all()
        assert len(ids) in (4, 8) or (ids == [] and _pipeline.recognise(bgra).found == 0)
        if not ids:
            empty.append(path.name)
    # Every one of these works holds writing.
    assert empty == [], f"no writing found in {empty}"
