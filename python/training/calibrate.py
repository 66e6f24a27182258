"""Fit the mapping from a work's vote share to the confidence shown, and
measure how well the confidence says how often the script shown is right.

    cd python && /usr/bin/python3 -m training.work_votes --out /tmp/votes.pkl
    cd python && /usr/bin/python3 -m training.calibrate /tmp/votes.pkl [--write]

The readings are those of the whole recognizer (the regular lift and the
second judge as _pipeline has them) on the dev works of
shared/calligraphy-dev, the pages of real running validation characters
and the pages of the held-out real regular works (work_votes.py).  The
dev works are validation data, so fitting on them is validation tuning:
the figures printed are five-fold cross-validated (each fold's works,
pages, read by a mapping fitted without them), and --write stores the
mapping fitted on all of them as "confidence" in model/model.json.

Also prints the regular lift study: the works and pages read right with
each lift, so the factor can be chosen on pages that are not dev works.
"""

from __future__ import annotations

import argparse
import json
import pickle
import sys
from pathlib import Path

import numpy as np

from calligraphy_process import SCRIPTS, _models, _script
from calligraphy_process._confidence import CURSIVE_CAP, calibrated, features
from training import manifest
from training.real_regular import HELD_OUT_WORKS

BANDS = (0.0, 0.5, 0.6, 0.7, 0.8, 0.9, 0.95, 1.0001)


def reading(d: dict, lift: float = _script.REGULAR_LIFT):
    """The recognizer's vote on a kept reading, with the regular lift `lift`."""
    return _script.decide(d["probs"], d["boxes"], d["size"], d["second"], lift)[0]


def fit_logistic(x: np.ndarray, y: np.ndarray, w: np.ndarray, l2: float = 1e-2) -> np.ndarray:
    """Weighted logistic regression by Newton's method: coefficients of x's
    columns and a bias."""
    X = np.hstack([x, np.ones((len(x), 1))])
    beta = np.zeros(X.shape[1])
    for _ in range(50):
        p = 1.0 / (1.0 + np.exp(-X @ beta))
        g = X.T @ (w * (p - y)) + l2 * np.r_[beta[:-1], 0.0]
        H = (X * (w * p * (1 - p))[:, None]).T @ X + l2 * np.diag(np.r_[np.ones(len(beta) - 1), 0.0])
        step = np.linalg.solve(H, g)
        beta -= step
        if np.abs(step).max() < 1e-8:
            break
    return beta


def as_fit(beta) -> dict:
    return {"share": round(float(beta[0]), 5), "characters": round(float(beta[1]), 5), "bias": round(float(beta[2]), 5)}


def reliability(conf: np.ndarray, right: np.ndarray) -> tuple[str, float]:
    lines = ["| confidence | works | right | mean confidence |", "|---|---|---|---|"]
    ece = 0.0
    for lo, hi in zip(BANDS[:-1], BANDS[1:]):
        m = (conf >= lo) & (conf < hi)
        if m.any():
            ece += m.sum() / len(conf) * abs(right[m].mean() - conf[m].mean())
            lines.append(f"| {lo:.2f}–{min(hi, 1.0):.2f} | {m.sum()} | {right[m].mean():.1%} | {conf[m].mean():.3f} |")
    return "\n".join(lines), float(ece)


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("votes", type=Path)
    ap.add_argument("--model", type=Path, help="a folder holding the classifier's model.json, read and "
                    "written instead of the packaged one")
    ap.add_argument("--write", action="store_true", help="store the mapping in model.json")
    ap.add_argument("--lifts", default="1.0,1.25,1.5,1.75,2.0,2.25,2.5")
    args = ap.parse_args(argv)
    data = pickle.loads(args.votes.read_bytes())
    if args.model:
        _models.load_model("script_cnn_meta", args.model)

    # The lift is chosen on pages that are no dev works: the pages of real
    # regular characters the classifier never learnt from (all of them for
    # the committed classifier, which learnt none of the masters'
    # characters; only 多宝塔碑 and 演连珠 for one trained with
    # --real-regular) and the small pages of real running characters (the
    # ones a lift can turn), each page one vote; the largest lift that
    # reads as many of them right as the best does wins.
    meta = json.loads(_models.path("script_cnn_meta").read_text(encoding="utf-8"))
    trained_on_masters = bool(meta.get("real_regular"))
    print("Regular lift: share read right")
    best = (-1.0, None)
    for lift in sorted(float(v) for v in args.lifts.split(",")):
        rows = {}
        for d in data:
            key = f"dev {SCRIPTS[d['truth']]}" if d["kind"] == "work" else d["kind"]
            ok = reading(d, lift).script == d["truth"]
            rows.setdefault(key, []).append(ok)
            if d["kind"] == "running-page" and d["n"] <= 12:
                rows.setdefault("running pages of 4-12", []).append(ok)
            if d["kind"] == "regular-page" and d["work"] in HELD_OUT_WORKS:
                rows.setdefault("pages of 多宝塔碑 and 演连珠", []).append(ok)
        unseen = rows.get("regular-page" if not trained_on_masters else "pages of 多宝塔碑 and 演连珠", [])
        pages = rows.get("running pages of 4-12", []) + unseen
        score = float(np.mean(pages)) if pages else 0.0
        if score > best[0] - 1e-9:
            best = (max(score, best[0]), lift)
        print(f"  lift {lift:.2f}: " + ", ".join(f"{k} {np.mean(v):.1%} ({len(v)})" for k, v in sorted(rows.items()))
              + f"; pages that choose {score:.2%}")
    print(f"lift chosen on the pages: {best[1]} (REGULAR_LIFT is {_script.REGULAR_LIFT})")

    reads = [reading(d) for d in data]
    share = np.array([0.0 if r.script is None else r.shares[r.script] for r in reads])
    script = np.array([-1 if r.script is None else r.script for r in reads])
    n = np.array([len(d["probs"]) for d in data])
    right = np.array([r.script == d["truth"] for r, d in zip(reads, data)], np.float64)
    kind = np.array([d["kind"] for d in data])
    keep = script >= 0
    x = np.array([features(s, k) for s, k in zip(share, n)])
    # each of the three kinds of reading weighs as much as the others
    w = np.zeros(len(data))
    for k in np.unique(kind):
        w[kind == k] = 1.0 / (kind == k).sum()
    w *= len(data) / w.sum()
    # five folds; dev works dealt out in file order, pages likewise
    fold = np.zeros(len(data), np.int64)
    for k in np.unique(kind):
        ix = np.flatnonzero(kind == k)
        fold[ix] = np.arange(len(ix)) % 5
    cv = np.zeros(len(data))
    for f in range(5):
        tr = keep & (fold != f)
        fit = as_fit(fit_logistic(x[tr], right[tr], w[tr]))
        for i in np.flatnonzero(keep & (fold == f)):
            cv[i] = calibrated(share[i], script[i], n[i], fit)
    raw = np.where(script == SCRIPTS.index("cursive"), np.minimum(share, CURSIVE_CAP), share)
    for title, mask in (("dev works", kind == "work"), ("pages of real running characters", kind == "running-page"),
                        ("pages of real regular characters", kind == "regular-page"), ("all", kind != "")):
        m = mask & keep
        t0, e0 = reliability(raw[m], right[m])
        t1, e1 = reliability(cv[m], right[m])
        print(f"\n{title} ({m.sum()}): vote share as confidence, ECE {e0:.3f}\n{t0}")
        print(f"\n{title}: calibrated (five-fold cross-validated), ECE {e1:.3f}\n{t1}")
    fit = as_fit(fit_logistic(x[keep], right[keep], w[keep]))
    print(f"\nfitted on all: {fit}")
    if args.write:
        path = _models.path("script_cnn_meta")
        meta = json.loads(path.read_text(encoding="utf-8"))
        meta["confidence"] = {**fit, "fitted_on": "calligraphy-dev works (validation tuning, five-fold "
                              "cross-validated figures in docs), real running pages, held-out real regular pages"}
        path.write_text(json.dumps(meta, indent=1, ensure_ascii=False) + "\n", encoding="utf-8")
        manifest.refresh(path)
        print(f"wrote {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
