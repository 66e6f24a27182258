"""The index of known texts (model/corpus.idx, built by training/corpus.py at
set-up time, not shipped): the corpus as 16-bit character ids, a fold table
(traditional and variant forms -> one form), a bigram -> block inverted
index, and the passages' titles and authors; mapped, not read, and opened
once per path."""
import json
import os
import threading

import numpy as np

INDEX = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'model', 'corpus.idx')
MAGIC = b'QVCORPUS2\n'

F_FLOOR = 1e-5          # rare characters: cap the evidence of one character
TIER_SHARE = (0.5, 0.5)  # steles, primers, anthologies vs the rest of the corpus


class Index:
    def __init__(self, path):
        head_len, total = _header(path)
        with open(path, 'rb') as f:
            f.seek(len(MAGIC) + 16)
            h = json.loads(f.read(head_len - len(MAGIC) - 16).rstrip(b'\0').decode('utf-8'))
        mm = np.memmap(path, np.uint8, 'r')
        for name, (off, dt, shape) in h['arrays'].items():
            dt = np.dtype(dt)
            n = int(np.prod(shape))
            setattr(self, name, np.frombuffer(mm, dt, n, head_len + off).reshape(shape))
        self.path = path
        self.vocab = h['vocab']
        self.cid = {c: i for i, c in enumerate(self.vocab)}
        self.table = dict(zip(h['fold_from'], h['fold_to']))
        self.titles = _Strings(self.title_text, self.title_off)
        self.authors = _Strings(self.author_text, self.author_off)
        self.block = h['block']
        self.n_blocks = len(self.block_pass)
        self.n_chars = len(self.raw)
        f = np.maximum(self.freq.astype(np.float64), F_FLOOR)
        self.log_f = np.log2(f)
        # chance level per tier: log2 of the characters a work might be taken from, over
        # the share of copied works the tier is thought to hold
        lens = np.diff(self.pass_start)
        size = np.bincount(self.pass_tier, weights=lens, minlength=2)
        self.chance = np.log2(np.maximum(size, 2) / np.array(TIER_SHARE[:len(size)]))


class _Strings:
    """The i-th of a table of UTF-8 strings, decoded when asked for."""

    def __init__(self, text, off):
        self.text, self.off = text, off

    def __len__(self):
        return len(self.off) - 1

    def __getitem__(self, i):
        if not 0 <= i < len(self):
            raise IndexError(i)
        return bytes(self.text[self.off[i]:self.off[i + 1]]).decode('utf-8')


def _header(path):
    try:
        size = os.path.getsize(path)
        with open(path, 'rb') as f:
            magic = f.read(len(MAGIC))
            head_len = int.from_bytes(f.read(8), 'little')
            total = int.from_bytes(f.read(8), 'little')
    except OSError as e:
        raise ImportError(f'corpus index {path} is missing ({e.strerror}): run scripts/install-corpus')
    if magic != MAGIC or size != total or not 0 < head_len < total:
        raise ImportError(f'corpus index {path} is broken: run scripts/install-corpus')
    return head_len, total


def check_files(path=INDEX):
    """Raises ImportError naming the index when it is missing or cut short."""
    _header(path)


_lock = threading.Lock()
_cache = {}


def load(path=None):
    path = os.path.abspath(path or INDEX)
    ix = _cache.get(path)
    if ix is None:
        with _lock:
            ix = _cache.get(path)
            if ix is None:
                ix = _cache[path] = Index(path)
    return ix


def fold(text: str, index=None) -> str:
    """Every form of a character to one (simplified, standard variant)."""
    t = load(index).table
    return ''.join(t.get(c, c) for c in text)
