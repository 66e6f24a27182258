"""Builds the known-text index that the recognizer's source finder reads.

Run from python/:  /usr/bin/python3 -m training.corpus [--out PATH] [--song-poems famous|all|none]
                   /usr/bin/python3 -m training.corpus --steles-from labels.csv   (rewrites steles.txt)

Inputs: the npm package chinese-poetry (in the model cache), training/steles.txt, the
package's table of forms (model/text_reader_fold.txt) and Debian opencc (its CLI adds the
variant forms on top of that table).  The index is one file of numpy arrays behind a JSON
header; calligraphy_process/_corpus.py reads it.  This module does not import the package:
the package refuses to import without the index.
"""
import argparse
import collections
import csv
import glob
import hashlib
import json
import os
import re
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
STELES = os.path.join(HERE, 'steles.txt')
MODEL = os.path.join(HERE, '..', 'calligraphy_process', 'model')
DEFAULT_OUT = os.path.join(MODEL, 'corpus.idx')
FORMS = os.path.join(MODEL, 'text_reader_fold.txt')
# the format's version, as calligraphy_process/_corpus.py reads it
MAGIC = b'QVCORPUS3\n'
BLOCK = 96          # characters per posting block; candidates are windows around blocks

# Song poets whose own poems calligraphers copy; the whole of 宋诗 would triple the index.
FAMOUS_SONG = {
    '蘇軾', '黃庭堅', '米芾', '蔡襄', '陸游', '王安石', '歐陽修', '楊萬里', '范成大', '朱熹',
    '蘇轍', '秦觀', '林逋', '梅堯臣', '趙佶', '宋徽宗', '文天祥', '岳飛', '李清照', '辛棄疾',
    '范仲淹', '司馬光', '晏殊', '程顥', '邵雍', '蘇舜欽', '陳與義', '張耒', '晁補之', '陳師道',
    '周敦頤', '曾鞏', '王禹偁', '寇準', '姜夔', '劉克莊', '趙孟堅', '張即之', '黃公望',
}

WORK_NAMES = {'lunyu': '論語', 'daxue': '大學', 'zhongyong': '中庸', 'mengzi': '孟子', 'shijing': '詩經'}


def poetry_dir():
    cache = os.environ.get('QUORVANE_MODEL_CACHE') or os.path.expanduser('~/.cache/quorvane-models')
    return os.path.join(cache, 'node_modules', 'chinese-poetry', 'dist')


# ---------------------------------------------------------------- text cleaning

_NOTE = re.compile(r'[（(〔［\[【][^）)〕］\]】]*[）)〕］\]】]')


def is_han(ch):
    o = ord(ch)
    return (0x4E00 <= o <= 0x9FFF or 0x3400 <= o <= 0x4DBF or 0x20000 <= o <= 0x3134F
            or 0xF900 <= o <= 0xFAFF or o == 0x3007)


def clean(text):
    """Drops editors' notes in brackets and everything that is not a Han character."""
    return ''.join(ch for ch in _NOTE.sub('', text) if is_han(ch))


def clean_author(a):
    a = (a or '').strip()
    a = re.sub(r'^[（(][^）)]*[）)]', '', a)     # '（唐）孟浩然'
    if '：' in a:
        a = a.split('：', 1)[1]                  # '魏晉：王羲之'
    a = _NOTE.sub('', a).strip()
    return '' if a in ('佚名', '無名氏', '无名氏', '不詳') else a


# ---------------------------------------------------------------- sources

def read_steles(path=STELES):
    """steles.txt: '== title<TAB>author' then the text on the following lines; '#' comments."""
    out, cur = [], None
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if line.startswith('#'):
                continue
            if line.startswith('== '):
                title, _, author = line[3:].partition('\t')
                cur = [title.strip(), author.strip(), []]
                out.append(cur)
            elif cur is not None and line.strip():
                cur[2].append(line.strip())
    return [(t, a, ''.join(x), 0) for t, a, x in out]


# Works whose text the corpus holds from an edited source: the collector's
# labels carry misreadings (智永's 律召調陽 for 律呂調陽), which a match would
# then "correct" the reading to.
IN_CORPUS = {'真草千字文'}


def steles_from_labels(csv_path, out_path=STELES):
    """Writes each stele's text, in the order of its characters in labels.csv."""
    works = collections.OrderedDict()
    with open(csv_path, encoding='utf-8') as f:
        for row in csv.DictReader(f):
            key = (row['work'], row['master'], row['file'].split('/')[0])
            works.setdefault(key, []).append((row['file'], row['character']))
    written = 0
    with open(out_path, 'w', encoding='utf-8') as f:
        f.write('# Texts of the steles the regular-script masters are known by (public domain).\n'
                '# Format: "== title<TAB>author" and the text below it.\n')
        for (work, master, _), rows in works.items():
            if work in IN_CORPUS:
                continue
            written += 1
            text = ''.join(c for _, c in sorted(rows))
            f.write(f'== {work}\t{master}\n')
            for i in range(0, len(text), 50):
                f.write(text[i:i + 50] + '\n')
    return written


def _paras(node):
    for k in ('paragraphs', 'para', 'content'):
        v = node.get(k)
        if isinstance(v, list) and v and all(isinstance(x, str) for x in v):
            return ''.join(v)
    return None


def _walk(node, book, author, out):
    """Every dict carrying a list of strings is one passage; titles nest under a book."""
    if isinstance(node, list):
        for x in node:
            _walk(x, book, author, out)
        return
    if not isinstance(node, dict):
        return
    author = clean_author(node.get('author')) or author
    text = _paras(node)
    name = node.get('title') or node.get('chapter') or node.get('rhythmic') or ''
    if text is not None:
        if book and name and name != book:
            title = f'{book}·{name}'
        else:
            title = name or book or ''
        out.append((title, author, text))
        return
    for k in ('content', 'paragraphs'):
        if isinstance(node.get(k), list):
            _walk(node[k], book, author, out)


def load_json(path):
    with open(path, encoding='utf-8') as f:
        return json.load(f)


def poetry_passages(root, song_poems='famous'):
    """(title, author, raw text, tier) in priority order: classics first, then the big
    collections.  Tier 0 holds the texts calligraphers copy most (steles, primers, the
    anthologies); a match there needs less evidence."""
    out = []
    tier = [0]

    def add(rel, book=None, author='', chapters_of=None):
        start = len(out)
        _add(rel, book, author, chapters_of)
        out[start:] = [(t, a, x, tier[0]) for t, a, x in out[start:]]

    def _add(rel, book=None, author='', chapters_of=None):
        for p in sorted(glob.glob(os.path.join(root, rel))):
            d = load_json(p)
            if chapters_of:     # 論語, 孟子 ...: chapters of one book
                d = d if isinstance(d, list) else [d]
                for x in d:
                    name = x.get('chapter', '')
                    t = chapters_of if name in ('', chapters_of) else f'{chapters_of}·{name}'
                    out.append((t, author, ''.join(x.get('paragraphs', []))))
            elif isinstance(d, dict) and 'content' in d and not _paras(d):
                _walk(d['content'], book, clean_author(d.get('author')) or author, out)
            else:
                _walk(d, book, author, out)

    for name in ('qianziwen', 'baijiaxing', 'sanzijing-traditional', 'dizigui', 'zhuzijiaxun',
                 'zengguangxianwen'):
        add(f'mengxue/{name}.json')
    add('mengxue/guwenguanzhi.json')
    add('lunyu/lunyu.json', chapters_of='論語', author='')
    add('sishuwujing/daxue.json', chapters_of='大學')
    add('sishuwujing/zhongyong.json', chapters_of='中庸')
    add('quantangshi/唐诗三百首.json')
    add('mengxue/qianjiashi.json')
    add('mengxue/tangshisanbaishou.json')
    tier[0] = 1
    add('sishuwujing/mengzi.json', chapters_of='孟子', author='孟子')
    for x in load_json(os.path.join(root, 'shijing/shijing.json')):
        out.append((f"詩經·{x.get('section', '')}·{x['title']}", '', ''.join(x['content']), 1))
    add('chuci/chuci.json')
    add('caocaoshiji/caocao.json', author='曹操')
    add('quantangshi/poet.tang.*.json')
    add('quantangshi/唐诗补录.json')
    add('wudaishici/huajianji/huajianji-[0-9x]-juan.json')
    add('wudaishici/nantang/poetrys.json')
    add('songci/ci.song.*.json')
    add('nalanxingde/*.json', author='納蘭性德')
    add('mengxue/shenglvqimeng.json')
    add('mengxue/youxueqionglin.json')
    if song_poems != 'none':
        for p in sorted(glob.glob(os.path.join(root, 'quantangshi/poet.song.*.json'))):
            for x in load_json(p):
                if song_poems == 'all' or x.get('author') in FAMOUS_SONG:
                    out.append((x.get('title', ''), clean_author(x.get('author')),
                                ''.join(x.get('paragraphs', [])), 1))
    return out


# ---------------------------------------------------------------- folding

def read_forms(path=FORMS):
    """The package's table of forms, {traditional: simplified}, as
    calligraphy_process._forms reads it."""
    table = {}
    with open(path, encoding='utf-8') as f:
        for line in f.read().splitlines():
            t, _, s = line.partition('\t')
            if t and s:
                table[t] = s
    return table


def fold_table(chars, forms=None):
    """{form: folded form} for the given characters and all of CJK: the package's table
    of forms (`forms`, by default read from its file), and on top of it, for the
    characters it leaves alone, opencc's: traditional -> simplified (t2s), Japanese new
    forms and Hong Kong variants through jp2t and hk2s."""
    forms = read_forms() if forms is None else forms
    base = set(chr(c) for c in list(range(0x3400, 0x4DC0)) + list(range(0x4E00, 0xA000))
               + list(range(0xF900, 0xFB00)))
    todo = sorted(base | set(chars) | set(forms))
    src = '\n'.join(todo) + '\n'

    def run(config, text):
        r = subprocess.run(['opencc', '-c', config], input=text.encode('utf-8'),
                           stdout=subprocess.PIPE, check=True)
        lines = r.stdout.decode('utf-8').split('\n')
        return lines[:len(todo)]

    t2s = run('t2s.json', src)
    jp = run('jp2t.json', src)
    jps = run('t2s.json', '\n'.join(jp) + '\n')
    hks = run('hk2s.json', src)
    table = {}
    for c, a, b, h in zip(todo, t2s, jps, hks):
        for cand in ((forms[c],) if c in forms else (a, b, h)):
            if len(cand) == 1 and cand != c:
                table[c] = cand
                break
    # folding twice must change nothing: follow chains to their end
    for c in list(table):
        seen, f = {c}, table[c]
        while f in table and f not in seen:
            seen.add(f)
            f = table[f]
        if f == c:
            del table[c]
        else:
            table[c] = f
    return table


# ---------------------------------------------------------------- index

def build(passages, out_path, table=None, log=print, forms_path=FORMS):
    """passages: [(title, author, raw text, tier)].  Writes the index file; returns its stats.
    The index keeps of the fold table only what it says otherwise than the table of forms
    at `forms_path`, with that file's checksum: the reader puts the layer back on top of
    the table it reads, and refuses an index built on another."""
    t0 = time.time()
    cleaned, seen = [], set()
    for title, author, text, tier in passages:
        text = clean(text)
        if len(text) < 2:
            continue
        cleaned.append((title, author, text, tier))
    raw_chars = set(''.join(x[2] for x in cleaned))
    forms = read_forms(forms_path)
    if table is None:
        table = fold_table(raw_chars, forms)
    fold = lambda s: ''.join(table.get(c, c) for c in s)
    kept = []
    for title, author, text, tier in cleaned:
        key = fold(text)
        if key in seen:         # the same poem filed twice: keep the earlier (classic) one
            continue
        seen.add(key)
        kept.append((title, author, text, tier))
    vocab_chars = sorted(raw_chars | set(table.get(c, c) for c in raw_chars))
    if len(vocab_chars) >= 65535:
        raise ValueError('too many distinct characters for 16-bit ids')
    cid = {c: i for i, c in enumerate(vocab_chars)}
    V = len(vocab_chars)
    fold_id = np.array([cid[table.get(c, c)] for c in vocab_chars], np.uint16)

    raw = np.fromiter((cid[c] for x in kept for c in x[2]), np.uint16)
    lens = np.array([len(x[2]) for x in kept], np.int64)
    pass_tier = np.array([x[3] for x in kept], np.uint8)
    pass_start = np.concatenate([[0], np.cumsum(lens)]).astype(np.int64)
    folded = fold_id[raw].astype(np.int64)
    freq = np.bincount(folded, minlength=V).astype(np.float64)
    freq = (freq / freq.sum()).astype(np.float32)

    # blocks: fixed stretches inside each passage
    nblk = (lens + BLOCK - 1) // BLOCK
    block_pass = np.repeat(np.arange(len(kept), dtype=np.int32), nblk)
    first = np.repeat(pass_start[:-1], nblk)
    within = np.arange(len(block_pass)) - np.repeat(np.cumsum(nblk) - nblk, nblk)
    block_start = (first + within * BLOCK).astype(np.int64)

    # bigram -> blocks (a bigram belongs to the block of its first character)
    pos = np.arange(len(raw) - 1)
    pid = np.repeat(np.arange(len(kept)), lens)
    ok = pid[:-1] == pid[1:]
    pos = pos[ok]
    keys = folded[pos] * 65536 + folded[pos + 1]
    blk_of_pos = np.repeat(np.arange(len(block_pass)), np.minimum(BLOCK, np.maximum(
        0, np.repeat(pass_start[1:], nblk) - block_start)))
    blocks = blk_of_pos[pos]
    pair = np.unique(keys * (1 << 22) + blocks)        # unique (bigram, block)
    if len(block_pass) >= (1 << 22):
        raise ValueError('too many blocks')
    pk = pair >> 22
    pb = (pair & ((1 << 22) - 1)).astype(np.int32)
    ukeys, starts = np.unique(pk, return_index=True)
    post_off = np.concatenate([starts, [len(pk)]]).astype(np.int32)

    arrays = collections.OrderedDict([
        ('raw', raw), ('fold_id', fold_id), ('freq', freq), ('pass_start', pass_start),
        ('pass_tier', pass_tier),
        ('block_pass', block_pass), ('block_start', block_start),
        ('keys', ukeys.astype(np.uint32)), ('post_off', post_off), ('post', pb),
    ])
    # titles and authors as UTF-8 text with offsets: a JSON list of 120,000
    # of them took four times as long to read as the rest of the index
    for name, strings in (('title', [x[0] for x in kept]), ('author', [x[1] for x in kept])):
        arrays[name + '_text'], arrays[name + '_off'] = string_table(strings)
    layer = {c: table.get(c, c) for c in dict.fromkeys([*forms, *table]) if table.get(c, c) != forms.get(c, c)}
    header = {
        'vocab': ''.join(vocab_chars),
        'variants_from': ''.join(layer.keys()), 'variants_to': ''.join(layer.values()),
        'forms_sha256': hashlib.sha256(open(forms_path, 'rb').read()).hexdigest(),
        'block': BLOCK, 'arrays': {},
    }
    offset = 0
    for name, a in arrays.items():
        header['arrays'][name] = [offset, a.dtype.str, list(a.shape)]
        offset += (a.nbytes + 63) // 64 * 64
    hjson = json.dumps(header, ensure_ascii=False).encode('utf-8')
    head_len = (len(MAGIC) + 16 + len(hjson) + 63) // 64 * 64
    tmp = out_path + '.tmp'
    os.makedirs(os.path.dirname(os.path.abspath(out_path)), exist_ok=True)
    with open(tmp, 'wb') as f:
        f.write(MAGIC)
        f.write(head_len.to_bytes(8, 'little'))
        f.write((head_len + offset).to_bytes(8, 'little'))     # whole size: a cut file shows
        f.write(hjson)
        f.write(b'\0' * (head_len - len(MAGIC) - 16 - len(hjson)))
        for name, a in arrays.items():
            b = np.ascontiguousarray(a).tobytes()
            f.write(b)
            f.write(b'\0' * ((len(b) + 63) // 64 * 64 - len(b)))
    os.replace(tmp, out_path)
    stats = dict(passages=len(kept), dropped_duplicates=len(cleaned) - len(kept), chars=int(len(raw)),
                 vocab=V, bigrams=int(len(ukeys)), postings=int(len(pb)),
                 bytes=os.path.getsize(out_path), seconds=round(time.time() - t0, 1))
    log('index %s: %s' % (out_path, stats))
    return stats


def string_table(strings):
    """Strings as one UTF-8 byte array and the offsets of each (n + 1)."""
    encoded = [x.encode('utf-8') for x in strings]
    off = np.zeros(len(encoded) + 1, np.int64)
    off[1:] = np.cumsum([len(b) for b in encoded])
    return np.frombuffer(b''.join(encoded), np.uint8).copy(), off


def all_passages(song_poems='famous', root=None):
    # steles after the primers and anthologies: when a stele copies a primer,
    # the primer's own entry names the text
    poems = poetry_passages(root or poetry_dir(), song_poems)
    cut = next((i for i, x in enumerate(poems) if x[3] > 0), len(poems))
    return poems[:cut] + read_steles() + poems[cut:]


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--out', default=DEFAULT_OUT)
    ap.add_argument('--song-poems', choices=('famous', 'all', 'none'), default='famous',
                    help='which of the Song poems (宋诗) to index')
    ap.add_argument('--steles-from', metavar='CSV', help='rewrite steles.txt from a labels.csv')
    a = ap.parse_args(argv)
    if a.steles_from:
        n = steles_from_labels(a.steles_from)
        print(f'wrote {n} stele texts to {STELES}')
        return 0
    if not os.path.isdir(poetry_dir()):
        print(f'missing {poetry_dir()}: run scripts/install-corpus', file=sys.stderr)
        return 1
    build(all_passages(a.song_poems), os.path.abspath(a.out))
    return 0


if __name__ == '__main__':
    sys.exit(main())
