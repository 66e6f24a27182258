"""Names the known text a work copies and aligns that text to the characters read.

The index (_corpus) holds the corpus as 16-bit character ids, a fold table and a bigram ->
block inverted index.  A query gathers candidate blocks through the bigrams of
each reading's best character and alternatives, then runs a local alignment against a
window around each candidate in which a match scores the log-odds of the reading's
probability for that character against its corpus frequency.  The best alignment is kept
only when it beats what the whole corpus would give by chance for a query of that length.
"""
import math

import numpy as np

# the index and its loading live in _corpus; these names stay for the tools
from ._corpus import F_FLOOR, MAGIC, TIER_SHARE, check_files, fold, load as _load  # noqa: E402,F401
from ._records import Source

# Scoring, in bits (log-likelihood ratios against text drawn at random from the corpus).
P_FLOOR = 0.02          # an alternative listed at all is some evidence
MATCH_CAP = 14.0
MISS_FLOOR = -5.0       # a sure reader is sometimes wrong: bound what one misreading costs
GAP = -5.0              # a character extra in, or missing from, the reading (a few in a hundred)
MAX_ALTS = 4
CANDIDATES = 16         # windows aligned per query
COMMON_DF = 20000       # bigrams in more blocks than this say little; skip them
# Accept when the alignment beats chance (log2 of corpus size x query length) by MARGIN
# bits, more for short works: four or six characters are often a saying that many texts
# share, and the random-text model behind the chance level does not know that.  Set
# from the synthetic works and negatives of training/evaluate_source.py.
MARGIN = 6.0
SHORT = 10              # below this many characters ...
SHORT_BITS = 1.5        # ... ask for this much more per missing character
MIN_COVER = 0.7         # the aligned stretch must hold most of the reading ...
LONG_STRETCH = 16       # ... unless it is this long: a scroll may hold several poems
MIN_MATCH = 0.5         # half of the aligned stretch must match the text
EXTEND = 4              # misread characters at the ends of the work still take the text


def needed(n):
    """Bits above chance a work of n read characters must reach."""
    return MARGIN + SHORT_BITS * max(0, SHORT - n)


def _reading_sets(readings, ix):
    """Per reading: [(folded char id, prob)], best first, and the best char's prob."""
    out = []
    for r in readings:
        d = {}
        c = getattr(r, 'char', '') or ''
        p = float(getattr(r, 'prob', 0.0) or 0.0)
        pairs = ([(c, p)] if len(c) == 1 else []) + [
            (a, float(q)) for a, q in (getattr(r, 'alternatives', ()) or ()) if a and len(a) == 1]
        for a, q in pairs:
            i = ix.cid.get(ix.table.get(a, a))
            if i is not None and q > 0:
                i = int(ix.fold_id[i])
                d[i] = max(d.get(i, 0.0), q)
        items = sorted(d.items(), key=lambda kv: -kv[1])[:MAX_ALTS]
        out.append((items, p if c else 0.0))
    return out


def _candidate_windows(sets, ix, n):
    keys, weights = {}, {}
    for i in range(len(sets) - 1):
        for a, pa in sets[i][0]:
            for b, pb in sets[i + 1][0]:
                k = a * 65536 + b
                w = math.sqrt(max(pa, P_FLOOR) * max(pb, P_FLOOR))
                if w > weights.get(k, 0.0):
                    weights[k] = w
    if not weights:
        return []
    ks = np.fromiter(weights.keys(), np.int64, len(weights))
    ws = np.fromiter(weights.values(), np.float64, len(weights))
    at = np.searchsorted(ix.keys, ks)
    at_c = np.minimum(at, len(ix.keys) - 1)
    found = ix.keys[at_c].astype(np.int64) == ks
    posts, pw = [], []
    for j in np.nonzero(found)[0]:
        lo, hi = int(ix.post_off[at_c[j]]), int(ix.post_off[at_c[j] + 1])
        df = hi - lo
        if df > COMMON_DF:
            continue
        posts.append(ix.post[lo:hi])
        pw.append(np.full(df, ws[j] * math.log(ix.n_blocks / df)))
    if not posts:
        return []
    score = np.bincount(np.concatenate(posts), np.concatenate(pw), minlength=ix.n_blocks)
    # a work may run across a block boundary
    same = ix.block_pass[1:] == ix.block_pass[:-1]
    score[:-1] += np.where(same, score[1:], 0.0)
    k = min(CANDIDATES, int(np.count_nonzero(score)))
    if k == 0:
        return []
    top = np.argpartition(-score, k - 1)[:k]
    top = top[np.argsort(-score[top])]
    wins = []
    for b in top:
        p = int(ix.block_pass[b])
        ps, pe = int(ix.pass_start[p]), int(ix.pass_start[p + 1])
        s = max(ps, int(ix.block_start[b]) - n - 8)
        e = min(pe, int(ix.block_start[b]) + 2 * ix.block + n + 8)
        wins.append((p, s, e))
    return wins


def _row_scores(sets, ix, ids):
    """Score of each reading against each window character: n arrays of (K, W) floats.

    With calibrated probabilities p(c) and the corpus frequency f(c) as prior, the
    evidence that the reading shows text character c is log2(p(c) / f(c)); a character
    the reader did not list shares the probability the list leaves over."""
    log_f = ix.log_f[np.maximum(ids, 0)]
    rows = []
    for items, _ in sets:
        rest = 1.0 - sum(p for _, p in items)
        s = np.full(ids.shape, max(MISS_FLOOR, math.log2(max(rest, 1e-6))), np.float32)
        for c, p in items:
            v = np.minimum(MATCH_CAP, math.log2(max(p, P_FLOOR)) - log_f)
            s = np.where(ids == c, np.maximum(v, s), s)
        s[ids < 0] = MISS_FLOOR
        rows.append(s)
    return rows


def _align(rows, keep=False):
    """Local alignment of every window at once; returns the best score and end per window."""
    K, W = rows[0].shape
    idx = np.arange(W + 1, dtype=np.float32)
    prev = np.zeros((K, W + 1), np.float32)
    best = np.zeros(K, np.float32)
    best_at = np.zeros((K, 2), np.int64)
    kept = [prev] if keep else None
    for i, s in enumerate(rows):
        h = np.maximum(prev[:, :-1] + s, prev[:, 1:] + GAP)
        h = np.maximum(h, 0.0)
        cur = np.zeros_like(prev)
        cur[:, 1:] = h
        # the reading may skip characters of the text: run the gap along the row
        cur = np.maximum.accumulate(cur - GAP * idx, axis=1) + GAP * idx
        cur = np.maximum(cur, 0.0)
        m = cur.argmax(axis=1)
        v = cur[np.arange(K), m]
        better = v > best
        best = np.where(better, v, best)
        best_at[better] = np.stack([np.full(int(better.sum()), i + 1), m[better]], 1)
        prev = cur
        if keep:
            kept.append(cur)
    return best, best_at, kept


def _traceback(H, rows, k, i, j):
    """Pairs (read index, window index or None) of the local alignment ending at (i, j)."""
    pairs = []
    eps = 1e-3
    while i > 0 and H[i][k, j] > eps:
        h = H[i][k, j]
        if j > 0 and abs(h - (H[i - 1][k, j - 1] + rows[i - 1][k, j - 1])) < eps:
            pairs.append((i - 1, j - 1))
            i, j = i - 1, j - 1
        elif abs(h - (H[i - 1][k, j] + GAP)) < eps:
            pairs.append((i - 1, None))
            i -= 1
        else:
            j -= 1
    pairs.reverse()
    return pairs


def find_source(readings, bar=needed):
    """The known text the readings copy, aligned to them; None when unsure.
    `bar(n)`: the bits above chance a match of n readings must reach."""
    readings = list(readings)
    if len(readings) < 2:
        return None
    ix = _load()
    sets = _reading_sets(readings, ix)
    n = len(readings)
    wins = _candidate_windows(sets, ix, n)
    if not wins:
        return None
    W = max(e - s for _, s, e in wins)
    ids = np.full((len(wins), W), -1, np.int64)
    for r, (_, s, e) in enumerate(wins):
        ids[r, :e - s] = ix.fold_id[ix.raw[s:e]]
    rows = _row_scores(sets, ix, ids)
    best, best_at, _ = _align(rows)
    tiers = ix.pass_tier[[p for p, _, _ in wins]]
    excess = best - ix.chance[tiers] - math.log2(n)
    # the same words in several passages: the earlier one (classics come first) names them
    ties = np.nonzero(excess >= excess.max() - 1e-3)[0]
    k = int(min(ties, key=lambda t: wins[t][0]))
    margin = float(excess[k])
    if margin < bar(n):
        return None
    one = [r[k:k + 1] for r in rows]
    _, at, H = _align(one, keep=True)
    pairs = _traceback(H, one, 0, int(at[0, 0]), int(at[0, 1]))
    span = pairs[-1][0] - pairs[0][0] + 1 if pairs else 0
    if span < min(MIN_COVER * n, LONG_STRETCH):
        return None
    p, s, e = wins[k]
    cands = [set(c for c, _ in sets[q][0]) for q in range(n)]
    matched = sum(1 for q, j in pairs if j is not None and int(ids[k, j]) in cands[q])
    if matched < MIN_MATCH * span:
        return None
    ps, pe = int(ix.pass_start[p]), int(ix.pass_start[p + 1])
    where = [None] * n
    for qi, wj in pairs:
        where[qi] = None if wj is None else s + wj
    # a few misread characters between the stretch and the ends of the work: carry on
    # along the diagonal while the text lasts; a longer rest may be another text
    first_q, first_t = next((q, t) for q, t in pairs if t is not None)
    last_q, last_t = next((q, t) for q, t in reversed(pairs) if t is not None)
    if first_q <= EXTEND:
        for q in range(first_q):
            t = s + first_t - (first_q - q)
            where[q] = t if t >= ps else None
    if n - 1 - last_q <= EXTEND:
        for q in range(last_q + 1, n):
            t = s + last_t + (q - last_q)
            where[q] = t if t < pe else None
    known, differs = [], []
    for q, t in enumerate(where):
        if t is None:
            known.append(None)
            differs.append(True)
            continue
        ch = ix.vocab[int(ix.raw[t])]
        known.append(ch)
        read = readings[q].char or ''
        differs.append(fold(read) != fold(ch))
    return Source(title=ix.titles[p], author=ix.authors[p], known=tuple(known),
                  differs=tuple(differs), score=round(margin, 2))


def bigram_share(text: str) -> float:
    """Share of the neighbouring pairs of `text` (folded) that the corpus
    holds somewhere: text in its writer's order makes words, a wrong order
    mostly does not."""
    ix = _load()
    ids = [ix.cid.get(ix.table.get(c, c)) for c in text]
    pairs = [a * 65536 + b for a, b in zip(ids, ids[1:]) if a is not None and b is not None]
    if not pairs:
        return 0.0
    ks = np.array(pairs, np.int64)
    at = np.minimum(np.searchsorted(ix.keys, ks), len(ix.keys) - 1)
    return float(np.mean(ix.keys[at].astype(np.int64) == ks))
