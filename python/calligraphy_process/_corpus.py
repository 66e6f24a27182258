"""The index of known texts (model/corpus.idx, built by training/corpus.py at
set-up time, not shipped): the corpus as 16-bit character ids, a fold table
(the variant forms it folds beyond the table of forms, _forms), a bigram -> block inverted
index, and the passages' titles and authors; mapped, not read, and opened
through _models like every model file, so that load_model("corpus", path)
replaces it for every reader.  Having no listed checksum, it is checked by
its header: the format's version and the size the header says."""
import json
import os

import numpy as np

from . import _forms, _models

NAME = 'corpus'
MAGIC = b'QVCORPUS3\n'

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
        # the one table of forms, with the index's variant forms on top
        if h['forms_sha256'] != _forms.table_checksum():
            raise ValueError(f'built on another table of forms than {_models.path(_forms.NAME)}: '
                             f'rebuild it with {_models.FILES[NAME]["built"]}')
        self.table = _forms.with_variants(dict(zip(h['variants_from'], h['variants_to'])))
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
    """(header length, whole size); ValueError when the file is of another
    format or version, or not of the size its header says."""
    size = os.path.getsize(path)
    with open(path, 'rb') as f:
        magic = f.read(len(MAGIC))
        head_len = int.from_bytes(f.read(8), 'little')
        total = int.from_bytes(f.read(8), 'little')
    how = f'rebuild it with {_models.FILES[NAME]["built"]}'
    if magic != MAGIC:
        raise ValueError(f'not an index of this version ({MAGIC!r}): {how}')
    if size != total or not 0 < head_len < total:
        raise ValueError(f'cut short or damaged ({size} bytes, its header says {total}): {how}')
    return head_len, total


def check_files():
    """ImportError naming the index when it is missing, of another version
    or cut short."""
    where = _models.path(NAME)
    if not where.is_file():
        raise ImportError(_models.missing(NAME, where))
    try:
        _header(where)
    except (OSError, ValueError) as exc:
        raise ImportError(f'{_models.FILES[NAME]["what"]} unreadable: {where}: {exc}') from None


def load():
    return _models.get(NAME, Index)


def fold(text: str) -> str:
    """Every form of a character to one (simplified, standard variant)."""
    t = load().table
    return ''.join(t.get(c, c) for c in text)
