"""Measure what the recognizer reads on real works: characters and sources.

    cd python && /usr/bin/python3 -m training.evaluate_text [-v] [--json OUT] [--network FILE]

Ground truth: tests/python/data/readings.json (our own readings of works in
../shared/calligraphy-dev; an entry of several characters lists the
readings accepted for one character).  For each work the recognizer's main
text is compared with the hand reading, forms folded (traditional and
simplified, variants), by edit distance: character accuracy is 1 - CER.
Without the source is the network's own reading; with the source is the
text shown (the known text where a source was found).  Also: sources found
right, found wrong and missed (a work's text counts as in the corpus when
its hand reading, read perfectly, finds a source); accuracy by probability
band; the time a work takes.  Nothing here learns from these works.
"""

from __future__ import annotations

import argparse
import json
import sys
import time
from pathlib import Path

import numpy as np

import calligraphy_process as cp
from calligraphy_process import SCRIPTS, _models, _source, _transcribe
from training.evaluate_real import load_bgra, shared_dir

REPO = Path(__file__).resolve().parents[2]
READINGS = REPO / "tests" / "python" / "data" / "readings.json"
BANDS = (0.0, 0.3, 0.5, 0.7, 0.9, 1.01)
# A work whose characters are found this much more often as a bag than in
# order is read out of order.
OUT_OF_ORDER = 0.2


def fold(c: str) -> str:
    return _source.fold(c) if c else c


def align(pred: list[str], truth: list[set[str]], part: bool = False) -> tuple[int, list[bool | None]]:
    """Edit distance between a reading and the truth (a set of accepted
    folded forms per character), and per predicted character whether it
    was aligned to a truth character it matches (None: an extra one).
    With `part` the truth is only a part of the work: what the reading
    holds before and after it costs nothing."""
    n, m = len(pred), len(truth)
    d = np.zeros((n + 1, m + 1), np.int64)
    d[:, 0] = 0 if part else np.arange(n + 1)
    d[0, :] = np.arange(m + 1)
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            sub = 0 if pred[i - 1] in truth[j - 1] else 1
            d[i, j] = min(d[i - 1, j - 1] + sub, d[i - 1, j] + 1, d[i, j - 1] + 1)
    cost = int(d[:, m].min()) if part else int(d[n, m])
    right: list[bool | None] = [None] * n
    i, j = (int(np.argmin(d[:, m])) if part else n), m
    while i > 0 and j > 0:
        sub = 0 if pred[i - 1] in truth[j - 1] else 1
        if d[i, j] == d[i - 1, j - 1] + sub:
            right[i - 1] = sub == 0
            i, j = i - 1, j - 1
        elif d[i, j] == d[i - 1, j] + 1:
            i -= 1
        else:
            j -= 1
    return cost, right


class Reading:
    """A stand-in reading for asking whether a text is in the corpus."""
    def __init__(self, char):
        self.char, self.prob, self.alternatives = char, 0.99, ()


def in_corpus(truth_chars: list[str]) -> bool:
    return _source.find_source([Reading(c[0]) for c in truth_chars]) is not None


def same_title(a: str, b: str) -> bool:
    a, b = fold(a).replace("·", ""), fold(b).replace("·", "")
    return bool(a) and bool(b) and (a in b or b in a)


def _logit(p: np.ndarray, eps: float = 1e-4) -> np.ndarray:
    p = np.clip(p, eps, 1 - eps)
    return np.log(p / (1 - p))


def ece(p: np.ndarray, ok: np.ndarray) -> float:
    out = 0.0
    for lo, hi in zip(BANDS[:-1], BANDS[1:]):
        sel = (p >= lo) & (p < hi)
        if sel.any():
            out += sel.sum() / len(p) * abs(ok[sel].mean() - p[sel].mean())
    return out


def fit_mapping(p: np.ndarray, ok: np.ndarray, l2: float = 1e-3, steps: int = 100) -> tuple[float, float]:
    """logit' = a logit(p) + b fitted on the log loss, pulled a little
    towards the identity.  Newton steps, each halved until the loss falls:
    undamped, a step from near-certain readings (where the curvature
    vanishes) overshoots and the fit swings further each time."""
    x = np.stack([_logit(p), np.ones_like(p)], 1)
    w0 = np.array([1.0, 0.0])
    ok = np.asarray(ok, np.float64)

    def loss(w):
        z = x @ w
        return float(np.mean(np.logaddexp(0.0, z) - ok * z) + 0.5 * l2 * np.sum((w - w0) ** 2))
    w = w0.copy()
    for _ in range(steps):
        q = 1 / (1 + np.exp(-(x @ w)))
        g = x.T @ (q - ok) / len(p) + l2 * (w - w0)
        h = (x * (q * (1 - q))[:, None]).T @ x / len(p) + l2 * np.eye(2)
        step, t, before = np.linalg.solve(h, g), 1.0, loss(w)
        while t > 1e-8 and loss(w - t * step) > before:
            t /= 2
        w = w - t * step
        if np.abs(t * step).max() < 1e-9:
            break
    return float(w[0]), float(w[1])


def out_of_order(read: list[str], want: list[set[str]], aligned_right: float) -> bool:
    """Whether a work's characters are far more often right as a bag than
    in the order read (rows read as columns): then the alignment calls
    characters read right wrong, a fault of the order, not of the reading."""
    pool: dict = {}
    for alts in want:
        for c in alts:
            pool[c] = pool.get(c, 0) + 1
    found = 0
    for c in read:
        if c and pool.get(c, 0) > 0:
            pool[c] -= 1
            found += 1
    return found / max(len(want), 1) - aligned_right > OUT_OF_ORDER


def calibrate(per_work: list, scale: float = _transcribe.PROB_SCALE, shift: float = _transcribe.PROB_SHIFT) -> None:
    """Fit the shown probability's mapping (_transcribe.PROB_SCALE, PROB_SHIFT)
    on the path's own probabilities (the shown ones mapped back by `scale`
    and `shift`), and measure it by halves of the works: fitted on one
    half, measured on the other.  Works read out of order are measured
    but not fitted on."""
    raw = []
    for p, ok, script, misordered in per_work:
        if len(p) and script in _transcribe.MAPPED:
            z = (_logit(np.array(p), 1e-12) - shift) / scale
            raw.append((1 / (1 + np.exp(-z)), np.array(ok, np.float64), script, misordered))
    fit_on = [r for r in raw if not r[3]]
    a, b = fit_mapping(np.concatenate([r[0] for r in fit_on]), np.concatenate([r[1] for r in fit_on]))

    def mapped(rp, script, fa, fb):
        return np.array([_transcribe.shown(float(q), script, fa, fb) for q in rp])
    held = []
    for half in range(2):
        rest = [r for i, r in enumerate(raw) if i % 2 != half and not r[3]]
        fa, fb = fit_mapping(np.concatenate([r[0] for r in rest]), np.concatenate([r[1] for r in rest]))
        held += [(mapped(rp, script, fa, fb), rok, bad) for i, (rp, rok, script, bad) in enumerate(raw) if i % 2 == half]

    def errors(rows):
        def one(sel):
            return ece(np.concatenate([r[0] for r in sel]), np.concatenate([r[1] for r in sel]))
        return f"{one([r for r in rows if not r[-1]]):.3f} ({one(rows):.3f} with the works out of order)"
    print(f"\nmapping fitted on {sum(len(r[0]) for r in fit_on)} characters of {len(fit_on)} works "
          f"({len(raw) - len(fit_on)} read out of order left out): PROB_SCALE = {a:.2f}, PROB_SHIFT = {b:.2f}\n"
          f"calibration error of the regular and clerical works: unmapped {errors([(r[0], r[1], r[3]) for r in raw])}, "
          f"mapped as now {errors([(mapped(r[0], r[2], scale, shift), r[1], r[3]) for r in raw])}, "
          f"mapped by the fit {errors([(mapped(r[0], r[2], a, b), r[1], r[3]) for r in raw])}, "
          f"by halves of the works {errors(held)}")


def reader_options(ap: argparse.ArgumentParser) -> None:
    """--network and --calibration: another reader to measure, instead of the shipped one."""
    ap.add_argument("--network", type=Path, help="another reading network to measure")
    ap.add_argument("--calibration", type=Path, help="the probability mapping to go with it")


def use_reader(args) -> None:
    if args.network:
        _models.load_model("text_reader", args.network)
    if args.calibration:
        _models.load_model("text_reader_calibration", args.calibration)


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--shared", type=Path, default=shared_dir())
    ap.add_argument("--json", type=Path, help="write per-work results here")
    ap.add_argument("-v", "--verbose", action="store_true")
    ap.add_argument("--calibrate", action="store_true",
                    help="fit the shown probability's mapping on these works (print it, by halves)")
    reader_options(ap)
    args = ap.parse_args(argv)
    use_reader(args)
    truth = {k: v for k, v in json.loads(READINGS.read_text(encoding="utf-8")).items()
             if not k.startswith("_") and "chars" in v}
    rows = []
    probs, rights = [], []
    per_work = []
    for name, entry in sorted(truth.items()):
        bgra = load_bgra(args.shared / "calligraphy-dev" / name)
        if bgra is None:
            continue
        t0 = time.perf_counter()
        r = cp.recognise(bgra)
        dt = time.perf_counter() - t0
        want = [{fold(c) for c in alts} for alts in entry["chars"]]
        read = [fold(c.read) for c in r.reading]
        shown = [fold(c.char) for c in r.reading]
        part = "part read" in entry.get("note", "")
        e_read, right = align(read, want, part)
        e_shown, _ = align(shown, want, part)
        mine = []
        for c, ok in zip(r.reading, right):
            # characters aligned to the hand reading (not the unlabelled rest)
            if c.read and ok is not None:
                probs.append(c.prob)
                rights.append(bool(ok))
                mine.append((float(c.prob), bool(ok)))
        per_work.append(([q for q, _ in mine], [k for _, k in mine],
                         SCRIPTS[r.script] if r.script is not None else None,
                         out_of_order(read, want, 1 - min(e_read, len(want)) / len(want))))
        src = entry.get("source") or None
        listed = in_corpus(entry["chars"]) if src else False
        found = r.source
        verdict = ("right" if src and same_title(found.title, src["title"]) else "wrong") if found else \
            ("missed" if listed else "none")
        rows.append(dict(name=name, script=name.split("/")[0], series=bool(entry.get("series")),
                         read_as=SCRIPTS[r.script] if r.script is not None else None, n=len(want),
                         e_read=e_read, e_shown=e_shown, offered=r.transcript.offered,
                         source=src["title"] if src else None, in_corpus=listed,
                         found=found.title if found else None, verdict=verdict, seconds=dt,
                         read=[c.read for c in r.reading], probs=[(round(q, 4), k) for q, k in mine],
                         out_of_order=per_work[-1][3]))
        if args.verbose:
            print(f"{name} {rows[-1]['read_as']} {1 - e_read / len(want):.0%} / {1 - e_shown / len(want):.0%} "
                  f"src {rows[-1]['source']} found {rows[-1]['found']} {verdict}\n  read : {''.join(c.read or '□' for c in r.reading)}"
                  f"\n  truth: {entry['text']}", flush=True)
    print("\n| works | n works | characters | read alone | with the source |")
    print("|---|---|---|---|---|")
    for script in ("regular", "clerical", "seal"):
        for label, sel in (("all", lambda x: True), ("without series", lambda x: not x["series"]),
                           ("read as " + script, lambda x, s=script: x["read_as"] == s)):
            rs = [x for x in rows if x["script"] == script and sel(x)]
            if not rs:
                continue
            n = sum(x["n"] for x in rs)
            a = 1 - sum(min(x["e_read"], x["n"]) for x in rs) / n
            b = 1 - sum(min(x["e_shown"], x["n"]) for x in rs) / n
            print(f"| {script} {label} | {len(rs)} | {n} | {a:.1%} | {b:.1%} |")
    with_src = [x for x in rows if x["in_corpus"]]
    print(f"\nSources: {len(with_src)} works whose text is in the corpus: "
          f"found right {sum(x['verdict'] == 'right' for x in with_src)}, "
          f"found wrong {sum(x['verdict'] == 'wrong' for x in with_src)}, missed {sum(x['verdict'] == 'missed' for x in with_src)}; "
          f"{len(rows) - len(with_src)} other works: a source named for {sum(x['found'] is not None for x in rows if not x['in_corpus'])}"
          f" ({', '.join(x['name'] + ' -> ' + str(x['found']) for x in rows if not x['in_corpus'] and x['found'])})")
    if probs:
        p, ok = np.array(probs), np.array(rights)
        print("\n| probability | characters | right | mean probability |\n|---|---|---|---|")
        for lo, hi in zip(BANDS[:-1], BANDS[1:]):
            sel = (p >= lo) & (p < hi)
            if sel.any():
                print(f"| {lo:.1f}-{min(hi, 1.0):.1f} | {sel.sum()} | {ok[sel].mean():.1%} | {p[sel].mean():.2f} |")
        print(f"expected calibration error {ece(p, ok):.3f} over {len(p)} characters read")
        kept = [w for w in per_work if not w[3] and len(w[0])]
        if kept:
            print(f"... {ece(np.concatenate([w[0] for w in kept]), np.concatenate([w[1] for w in kept])):.3f} over the "
                  f"{sum(len(w[0]) for w in kept)} characters of the {len(kept)} works not read out of order")
    if args.calibrate:
        calibrate(per_work)
    secs = [x["seconds"] for x in rows]
    print(f"\nTime per work: median {np.median(secs):.2f} s, max {max(secs):.2f} s")
    if args.json:
        args.json.write_text(json.dumps(rows, ensure_ascii=False, indent=1), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
