"""The fit of the shown probability's mapping (training.evaluate_text
--calibrate): it must converge where most readings are near certain, and
leave out works read out of order, whose right characters the alignment
calls wrong."""

from __future__ import annotations

import numpy as np
import pytest

evaluate_text = pytest.importorskip("training.evaluate_text", reason="python/training is not on the path")


@pytest.mark.parametrize("scale, shift, centre, spread", [
    # near-certain readings, right nine times in ten: an undamped Newton step swings away
    (0.5, -0.5, 7.0, 2.0),
    (0.9, -0.6, 5.0, 3.0),
    (1.2, 0.3, 0.0, 2.0),
])
def test_the_mapping_is_recovered(scale, shift, centre, spread):
    rng = np.random.default_rng(3)
    z = rng.normal(centre, spread, 4000)
    ok = rng.random(len(z)) < 1 / (1 + np.exp(-(scale * z + shift)))
    a, b = evaluate_text.fit_mapping(1 / (1 + np.exp(-z)), ok)
    assert a == pytest.approx(scale, abs=0.15) and b == pytest.approx(shift, abs=0.3)


def test_a_work_read_as_columns_instead_of_rows_is_out_of_order():
    rows = ["天地玄黃", "宇宙洪荒", "日月盈昃"]
    want = [{c} for c in "".join(rows)]
    columns = [r[i] for i in range(4) for r in rows]
    _, right = evaluate_text.align(columns, want)
    assert evaluate_text.out_of_order(columns, want, sum(bool(x) for x in right) / len(want))
    # a reading with a few characters wrong, in order, is not
    misread = list("天地玄黄宇宙洪荒日月盈昃".replace("宙", "宇"))
    _, right = evaluate_text.align(misread, want)
    assert not evaluate_text.out_of_order(misread, want, sum(bool(x) for x in right) / len(want))
