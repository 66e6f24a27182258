"""A character-bigram model of the texts calligraphers copy, from the
known-text index (model/corpus.idx).

The index lists, for every folded bigram, the blocks of 96 characters it
occurs in; that number stands in for its count (a pair repeated within one
block counts once), so the table costs one pass over arrays already in
memory at first use.  Smoothing is Witten-Bell: a character followed by
many different ones leaves more to pairs never seen.  Scores are
pointwise: log P(b | a) - log P(b), zero for a pair that says nothing
beyond how common b is, so a path of more characters gains nothing for
its length."""

from __future__ import annotations

import numpy as np

from . import _corpus, _models


class Bigrams:
    def __init__(self, ix):
        self._ix = ix
        keys = ix.keys.astype(np.int64)
        df = np.diff(ix.post_off.astype(np.int64)).astype(np.float64)
        first = keys >> 16
        V = len(ix.vocab)
        self.keys = keys
        self.count = df
        self.after = np.bincount(first, weights=df, minlength=V)     # c(a), as a first character
        self.types = np.bincount(first, minlength=V).astype(np.float64)  # T(a)
        self.p = np.maximum(ix.freq.astype(np.float64), _corpus.F_FLOOR)

    def ids(self, chars) -> np.ndarray:
        """Folded corpus ids of characters (-1 where the corpus lacks one)."""
        ix = self._ix
        out = np.full(len(chars), -1, np.int64)
        for k, c in enumerate(chars):
            i = ix.cid.get(ix.table.get(c, c)) if c else None
            if i is not None:
                out[k] = int(ix.fold_id[i])
        return out

    def pmi(self, a: np.ndarray, b: np.ndarray) -> np.ndarray:
        """log P(b | a) - log P(b) for every pair of ids in a (m,) and b
        (n,): (m, n); 0 where either is unknown."""
        a = np.asarray(a, np.int64)
        b = np.asarray(b, np.int64)
        out = np.zeros((len(a), len(b)))
        ka, kb = np.maximum(a, 0), np.maximum(b, 0)
        k = ka[:, None] * 65536 + kb[None, :]
        at = np.minimum(np.searchsorted(self.keys, k), len(self.keys) - 1)
        c = np.where(self.keys[at] == k, self.count[at], 0.0)
        t = self.types[ka][:, None]
        n = self.after[ka][:, None]
        pb = self.p[kb][None, :]
        # a character never seen first in a pair: nothing is known after it
        cond = np.where(n + t > 0, (c + t * pb) / np.maximum(n + t, 1e-12), pb)
        out = np.log(np.maximum(cond, 1e-12)) - np.log(pb)
        out[(a < 0)[:, None] | (b < 0)[None, :]] = 0.0
        return out

    def log_p(self, b: np.ndarray) -> np.ndarray:
        b = np.asarray(b, np.int64)
        return np.where(b >= 0, np.log(self.p[np.maximum(b, 0)]), np.log(_corpus.F_FLOOR))


def bigrams() -> Bigrams:
    """The model of the index, made once (again when the index is replaced)."""
    return _models.get(_corpus.NAME, lambda path: Bigrams(_corpus.load()), variant="bigrams")
