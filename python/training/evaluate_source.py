"""Measures the source finder on simulated readings and on the hand readings.

Run from python/:  /usr/bin/python3 -m training.evaluate_source [--n 1500] [--index PATH]

No reader network yet, so readings are simulated from known texts at the error rates
measured for the reader per script (right / right answer among the alternatives /
inserted / missing characters, some works in traditional forms), plus negatives that are
not in the corpus.  Prints found right / found wrong / missed per length and script, the
false-source rate, the margin a chosen threshold leaves, time per query, index load time
and size.
"""
import argparse
import collections
import json
import os
import random
import subprocess
import time

import numpy as np

from calligraphy_process import _corpus, _models, _source as S
from training import corpus

Reading = collections.namedtuple('Reading', 'char prob alternatives')

# (share read right, share of misread ones whose right answer is among the alternatives)
PROFILES = {'regular': (0.85, 0.5), 'running': (0.68, 0.5), 'clerical': (0.63, 0.5)}
LENGTHS = (4, 6, 8, 12, 20, 40, 80, 200)
INSERT, DROP = 0.03, 0.03
MODERN = ['书山有路勤为径学海无涯苦作舟', '好好学习天天向上', '为人民服务', '我们的祖国是花园',
          '宁静致远', '厚德载物', '天道酬勤', '自强不息', '海纳百川有容乃大', '上善若水',
          '家和万事兴', '福如东海寿比南山', '马到成功', '龙马精神', '难得糊涂', '室雅兰香',
          '欢迎光临', '科学技术是第一生产力', '人民代表大会', '祝你生日快乐身体健康',
          '知人者智自知者明', '鹏程万里', '紫气东来']


def to_trad(texts):
    r = subprocess.run(['opencc', '-c', 's2t.json'], input='\n'.join(texts).encode('utf-8'),
                       stdout=subprocess.PIPE, check=True)
    out = r.stdout.decode('utf-8').split('\n')
    return out[:len(texts)]


class Sim:
    def __init__(self, ix, rng):
        self.ix, self.rng = ix, rng
        f = ix.freq.astype(np.float64)
        order = np.argsort(-f)
        self.common = order[:3000]
        self.common_p = f[self.common] / f[self.common].sum()

    def random_chars(self, n):
        ids = self.rng.choice(self.common, size=n, p=self.common_p)
        return ''.join(self.ix.vocab[int(i)] for i in ids)

    def read(self, text, profile):
        """Simulated readings of text; returns readings and, per reading, its index in text or None."""
        acc, alt_rate = PROFILES[profile]
        rng, out, where = self.rng, [], []
        for t, ch in enumerate(text):
            if rng.random() < DROP:
                continue
            out.append(self.one(ch, acc, alt_rate))
            where.append(t)
            if rng.random() < INSERT:
                out.append(self.one(self.random_chars(1), acc, alt_rate))
                where.append(None)
        return out, where

    def one(self, ch, acc, alt_rate):
        rng = self.rng
        others = list(self.random_chars(4))
        if rng.random() < acc:
            p = float(rng.uniform(0.45, 0.99))
            alts = [(c, (1 - p) * w) for c, w in zip(others[:3], (0.5, 0.25, 0.1))]
            return Reading(ch, p, tuple(alts))
        p = float(rng.uniform(0.2, 0.7))
        alts = [(c, (1 - p) * w) for c, w in zip(others[1:4], (0.4, 0.2, 0.1))]
        if rng.random() < alt_rate:
            alts[int(rng.integers(0, 3))] = (ch, (1 - p) * float(rng.uniform(0.15, 0.6)))
        return Reading(others[0], p, tuple(sorted(alts, key=lambda a: -a[1])))


def agree(found, text, where, fold):
    """Share of read characters taken from the text that the found source aligns right."""
    ok = tot = 0
    for k, t in zip(found.known, where):
        if t is None:
            continue
        tot += 1
        ok += k is not None and fold(k) == fold(text[t])
    return ok / max(tot, 1)


def run_case(readings):
    t = time.perf_counter()
    # every score seen; the thresholds are applied afterwards
    r = S.find_source(readings, bar=lambda n: -1e9)
    return r, time.perf_counter() - t


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument('--n', type=int, default=1500, help='positive works simulated')
    ap.add_argument('--neg', type=int, default=1500, help='negative works simulated')
    ap.add_argument('--index', default=None)
    ap.add_argument('--seed', type=int, default=7)
    ap.add_argument('--pipeline', action='store_true',
                    help='also read every regular and clerical dev work with the recognizer')
    ap.add_argument('--sweep', action='store_true', help='tabulate other threshold rules')
    ap.add_argument('--thresholds', type=float, nargs='*', help='margins to tabulate')
    ap.add_argument('--dev', default='/work/shared/calligraphy-dev/readings.json')
    ARGS = a = ap.parse_args()
    if a.index:
        _models.load_model(_corpus.NAME, a.index)
    path = str(_models.path(_corpus.NAME))
    t = time.perf_counter()
    S.check_files()
    ix = S._load()
    print(f'index {path}: {os.path.getsize(path) / 1e6:.1f} MB, {ix.n_chars} chars, '
          f'{len(ix.titles)} passages, load {1000 * (time.perf_counter() - t):.0f} ms')
    rng = np.random.default_rng(a.seed)
    sim = Sim(ix, rng)
    fold = S.fold
    needed = S.needed

    # positives: stretches of corpus passages (a fifth from the steles)
    lens = np.diff(ix.pass_start)
    names = {t for t, *_ in corpus.read_steles()}
    stele = [i for i, t in enumerate(ix.titles) if t in names]
    pos = []
    for _ in range(a.n):
        L = int(rng.choice(LENGTHS))
        u = rng.random()
        # copied works lean to the famous texts: a fifth steles, three tenths the other
        # texts of the first tier, half the rest of the corpus
        tier = 0 if u < 0.5 else 1
        big = np.nonzero((lens >= L) & (ix.pass_tier == tier))[0]
        if len(big) == 0:
            big = np.nonzero(lens >= L)[0]
        p = int(rng.choice(stele)) if u < 0.2 else int(rng.choice(big))
        L = min(L, int(lens[p]))
        s0 = int(ix.pass_start[p]) + int(rng.integers(0, lens[p] - L + 1))
        pos.append((''.join(ix.vocab[int(c)] for c in ix.raw[s0:s0 + L]), p))
    trad = to_trad([t for t, _ in pos])
    cases = []
    for (text, p), tt in zip(pos, trad):
        if rng.random() < 0.5 and len(tt) == len(text):
            text = tt
        prof = str(rng.choice(list(PROFILES)))
        readings, where = sim.read(text, prof)
        cases.append(('pos', prof, len(text), text, where, readings))
    # negatives
    for j in range(a.neg):
        kind = ['random', 'shuffled', 'series', 'modern'][j % 4]
        if kind == 'random':
            text = sim.random_chars(int(rng.choice(LENGTHS)))
        elif kind == 'series':
            text = sim.random_chars(6)
        elif kind == 'modern':
            text = MODERN[(j // 4) % len(MODERN)]
        else:
            L = int(rng.choice(LENGTHS))
            p = int(rng.choice(np.nonzero(lens >= L)[0]))
            s0 = int(ix.pass_start[p]) + int(rng.integers(0, lens[p] - L + 1))
            text = list(ix.vocab[int(c)] for c in ix.raw[s0:s0 + L])
            rng.shuffle(text)
            text = ''.join(text)
        prof = str(rng.choice(list(PROFILES)))
        readings, where = sim.read(text, prof)
        cases.append(('neg:' + kind, prof, len(text), text, where, readings))

    results, times = [], []
    for kind, prof, L, text, where, readings in cases:
        r, dt = run_case(readings)
        times.append(dt)
        score = r.score if r else -1e9
        right = kind == 'pos' and r is not None and agree(r, text, where, fold) >= 0.6
        results.append((kind, prof, L, score, right, text, r))

    def table(thr):
        name = 'the rule of _source.needed(n)' if callable(thr) else f'{thr:.1f} bits above chance'
        print(f'\n== threshold: {name}')
        at = thr if callable(thr) else (lambda n, t=thr: t)
        by = collections.defaultdict(lambda: [0, 0, 0])
        for kind, prof, L, score, right, _, _ in results:
            if kind != 'pos':
                continue
            k = 0 if score >= at(L) and right else 1 if score >= at(L) else 2
            by[(prof, L)][k] += 1
            by[('all', L)][k] += 1
            by[(prof, 'all')][k] += 1
            by[('all', 'all')][k] += 1
        print('script    length  right  wrong  missed   (n)')
        for prof in list(PROFILES) + ['all']:
            for L in list(LENGTHS) + ['all']:
                r_, w_, m_ = by[(prof, L)]
                n = r_ + w_ + m_
                if n:
                    print(f'{prof:9s} {str(L):>6s} {100 * r_ / n:5.1f}% {100 * w_ / n:5.1f}% '
                          f'{100 * m_ / n:5.1f}%  ({n})')
        neg = collections.defaultdict(lambda: [0, 0])
        for kind, prof, L, score, right, text, r in results:
            if kind.startswith('neg'):
                neg[kind][0] += score >= at(L)
                neg[kind][1] += 1
                neg['neg:all'][0] += score >= at(L)
                neg['neg:all'][1] += 1
        for k, (fp, n) in sorted(neg.items()):
            print(f'false source {k:14s} {100 * fp / n:5.1f}%  ({fp}/{n})')

    print('\nscores (bits above chance) by length: right positives 10/50 pct | negatives 98 pct / max')
    for L in LENGTHS:
        ps = [x[3] for x in results if x[0] == 'pos' and x[2] == L and x[4]]
        ns = [x[3] for x in results if x[0] != 'pos' and abs(x[2] - L) <= L // 4] or [-99]
        ps = ps or [-99]
        print(f'  {L:4d}: {np.percentile(ps, 10):7.1f} {np.percentile(ps, 50):7.1f} | '
              f'{np.percentile(ns, 98):7.1f} {max(ns):7.1f}  ({len(ns)} negatives)')
    if ARGS.sweep:
        print('\nMARGIN SHORT SHORT_BITS  found-right all / n>=8 / n=6 / n=4   false-source')
        for m in (4, 6, 8, 10):
            for sh in (8, 10, 12):
                for sb in (1.5, 2.0, 2.5, 3.0):
                    at = lambda n: m + sb * max(0, sh - n)
                    P = [x for x in results if x[0] == 'pos']
                    f = lambda xs: 100 * sum(x[3] >= at(x[2]) and x[4] for x in xs) / max(len(xs), 1)
                    N = [x for x in results if x[0] != 'pos']
                    fp = 100 * sum(x[3] >= at(x[2]) for x in N) / len(N)
                    print(f'{m:6.1f} {sh:5d} {sb:6.1f}      {f(P):5.1f} {f([x for x in P if x[2] >= 8]):5.1f} '
                          f'{f([x for x in P if x[2] == 6]):5.1f} {f([x for x in P if x[2] == 4]):5.1f}   {fp:5.2f}')
    for thr in (ARGS.thresholds or [0.0, 8.0]) + [needed]:
        table(thr)
    # what the negatives that pass look like
    passing = [(s, k, t, r.title) for k, _, L, s, _, t, r in results if k.startswith('neg') and s >= needed(L)]
    for s, k, t, title in sorted(passing, reverse=True)[:12]:
        print(f'  negative over threshold: {k} {t[:30]} -> {title} ({s:.1f})')
    for m in MODERN:
        r = S.find_source([Reading(c, 0.95, ()) for c in m])
        print(f'  modern phrase read exactly: {m} -> {r.title + " / " + r.author if r else None}')
    times = np.array(times) * 1000
    print(f'\ntime per query: median {np.median(times):.1f} ms, 95th pct {np.percentile(times, 95):.1f} ms, '
          f'max {times.max():.1f} ms')

    if os.path.exists(a.dev):
        print(f'\n== hand readings {a.dev} (exact readings; several accepted forms as alternatives)')
        dev = json.load(open(a.dev, encoding='utf-8'))
        for f, v in dev.items():
            rd = []
            for e in v['chars']:
                rd.append(Reading(e[0], 0.95, tuple((c, 0.9 / len(e)) for c in e[1:])))
            r = S.find_source(rd)
            what = f'{r.title} / {r.author or "?"} ({r.score:.1f}), {sum(r.differs)} differ' if r else 'none'
            print(f'  {f:28s} {"series" if v["series"] else "work  "} {v["text"][:20]:22s} -> {what}')
    if a.pipeline:
        pipeline_check(a.dev)



def pipeline_check(dev_json):
    """Reads the dev works with the whole recognizer and lists the sources it names."""
    import glob
    import cv2
    try:
        from calligraphy_process import _pipeline
    except Exception as e:         # the package is being reworked; say so rather than fail
        print(f'recognizer not importable: {e!r}')
        return
    root = os.path.dirname(dev_json)
    hand = json.load(open(dev_json, encoding='utf-8')) if os.path.exists(dev_json) else {}
    print(f'\n== dev works read by the recognizer (its reader feeding the source finder)')
    found = total = 0
    times = []
    for script in ('regular', 'clerical'):
        for f in sorted(glob.glob(os.path.join(root, script, '*.jpg'))):
            rel = os.path.relpath(f, root)
            img = cv2.imread(f, cv2.IMREAD_UNCHANGED)
            try:
                tr = _pipeline.recognise(img).transcript
            except Exception as e:
                print(f'  {rel}: error {e!r}'[:160])
                continue
            reads = [c.read for c in tr.chars]
            if not reads:
                continue
            total += 1
            t = time.perf_counter()
            src = S.find_source([Reading(c.read, c.prob, c.alternatives) for c in tr.chars])
            times.append(time.perf_counter() - t)
            found += src is not None
            what = f'{src.title} / {src.author or "?"} ({src.score:.1f})' if src else 'none'
            known = ''.join(k or '_' for k in src.known)[:24] if src else ''
            print(f'  {rel:28s} read {"".join(reads)[:24]:26s} -> {what} {known}'
                  + (f'   [hand: {hand[rel]["text"][:16]}]' if rel in hand else ''))
    print(f'  sources named for {found} of {total} works read; '
          f'source time median {1000 * np.median(times):.1f} ms')


if __name__ == '__main__':
    main()
