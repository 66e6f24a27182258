"""The forms of a character: the one table of traditional -> simplified
forms (model/text_reader_fold.txt, made from OpenCC's dictionaries), read
through _models.  The reader folds by it alone; the known-text index puts
its own layer of variant forms on top of it (Japanese new forms, Hong Kong
variants, chains followed), so that both fold a character the same way
wherever the table says how."""

from __future__ import annotations

from pathlib import Path

from . import _models

NAME = "text_reader_fold"


def read_table(path: Path) -> dict:
    """{traditional: simplified} of a table file, in its order."""
    table = {}
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        t, _, s = line.partition("\t")
        if t and s:
            table[t] = s
    return table


def table() -> dict:
    return _models.get(NAME, read_table)


def fold(ch: str) -> str:
    """The simplified form of a single traditional character (itself if
    it has none), so the two forms compare equal."""
    return table().get(ch, ch)


def _read_unfold(path: Path) -> dict:
    out: dict = {}
    for t, s in read_table(path).items():
        out.setdefault(s, []).append(t)
    return {s: tuple(ts) for s, ts in out.items()}


def traditional(ch: str) -> tuple:
    """The traditional forms whose simplified form is `ch` (none: `ch` is
    no simplified form), in the table's order."""
    return _models.get(NAME, _read_unfold, variant="unfold").get(ch, ())


def with_variants(layer: dict) -> dict:
    """The table with a layer of variant forms on top: `layer` says, for
    each character it folds otherwise than the table, its one form."""
    out = dict(table())
    out.update(layer)
    return out


def table_checksum() -> str:
    """The checksum of the table file read now, which an index built on it records."""
    return _models.sha256(_models.path(NAME))
