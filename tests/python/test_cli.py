"""The command line on a folder tree of real works: what each line carries,
the formats, damaged and unreadable files, usage errors."""

from __future__ import annotations

import csv
import io
import json
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import REPO, shared_dir

from calligraphy_process import SCRIPTS
from calligraphy_process._files import damage

# Two regular works (one with a source the reader finds), a seal work (not
# read: it must say why) and a clerical one.
WORKS = {
    "a/regular-1.jpg": "regular/0078d41dfeb3.jpg",
    "a/b/seal.jpg": "seal/06c3b714bf93.jpg",
    "a/b/regular-2.jpg": "regular/114e9ab2a270.jpg",
    "c/clerical.jpg": "clerical/00d42c6ccc30.jpg",
}
CHARACTER_FIELDS = {"char", "read", "prob", "alternatives", "box", "line", "uncertain", "corrected"}


def run(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "calligraphy_process", *args], cwd=REPO / "python",
                          capture_output=True, text=True, timeout=600)


@pytest.fixture(scope="module")
def tree(tmp_path_factory) -> Path:
    shared = shared_dir()
    dev = shared / "calligraphy-dev" if shared else None
    if dev is None or not all((dev / w).is_file() for w in WORKS.values()):
        pytest.skip("the shared dev works are not here")
    root = tmp_path_factory.mktemp("works")
    for name, work in WORKS.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).symlink_to(dev / work)
    # a cut download, and what a folder walk must pass over
    data = (dev / WORKS["a/regular-1.jpg"]).read_bytes()
    (root / "c" / "cut.jpg").write_bytes(data[:len(data) // 2])
    (root / "c" / "notes.txt").write_text("not a picture")
    (root / ".hidden").mkdir()
    (root / ".hidden" / "x.jpg").symlink_to(dev / WORKS["a/regular-1.jpg"])
    return root


@pytest.fixture(scope="module")
def jsonl(tree):
    return run(str(tree))


def test_every_line_carries_the_whole_result(tree, jsonl):
    # the damaged file is read, warned about, and makes the status 1
    assert jsonl.returncode == 1
    lines = [json.loads(line) for line in jsonl.stdout.splitlines()]
    # folders walked recursively, in sorted order, only pictures
    files = [Path(line["file"]).relative_to(tree).as_posix() for line in lines]
    assert files == ["a/b/regular-2.jpg", "a/b/seal.jpg", "a/regular-1.jpg", "c/clerical.jpg", "c/cut.jpg"]
    for line in lines:
        assert line["script"] in SCRIPTS and 0 < line["confidence"] <= 1
        assert set(line) >= {"script_zh", "runner_up", "style", "seals", "masters", "found", "text", "source",
                             "characters", "reason", "warning"}
        if line["runner_up"] is not None:
            assert line["runner_up"]["script"] in SCRIPTS and 0 < line["runner_up"]["share"] < 1
        for box in line["seals"]:
            assert len(box) == 4 and box[0] < box[2] and box[1] < box[3]
        # the 释文 is the characters read, each with what the window marks
        assert line["text"] == "".join(c["char"] or "□" for c in line["characters"])
        for c in line["characters"]:
            assert set(c) == CHARACTER_FIELDS
            assert 0 <= c["prob"] <= 1 and isinstance(c["uncertain"], bool) and isinstance(c["corrected"], bool)
            x0, y0, x1, y1 = c["box"]
            assert 0 <= x0 < x1 and 0 <= y0 < y1
            assert all(len(a) == 2 and isinstance(a[0], str) for a in c["alternatives"])
        # a work without 释文 says why
        assert (line["reason"] is None) == bool(line["text"])
    by_name = {Path(line["file"]).name: line for line in lines}
    assert by_name["seal.jpg"]["script"] == "seal" and by_name["seal.jpg"]["reason"] == "seal script is not read"
    assert by_name["regular-1.jpg"]["style"] is not None
    assert by_name["cut.jpg"]["warning"] and not by_name["regular-1.jpg"]["warning"]
    assert "cut.jpg is damaged" in jsonl.stderr and "notes.txt" not in jsonl.stderr
    # more than a few files: progress with count, rate and time left
    assert "5/5 files" in jsonl.stderr and "files/s" in jsonl.stderr


def test_csv_and_txt(tree, jsonl, tmp_path):
    lines = [json.loads(line) for line in jsonl.stdout.splitlines()]
    out = tmp_path / "works.csv"
    r = run("--quiet", "--output", str(out), str(tree))
    assert r.returncode == 1 and "files/s" not in r.stderr
    rows = list(csv.DictReader(io.StringIO(out.read_text(encoding="utf-8"))))
    assert [row["file"] for row in rows] == [line["file"] for line in lines]
    for row, line in zip(rows, lines):
        assert row["script"] == line["script"] and row["text"] == line["text"]
        assert int(row["characters"]) == len(line["characters"])
        assert int(row["uncertain"]) == sum(c["uncertain"] for c in line["characters"])

    r = run("-q", "--format", "txt", str(tree / "a"))
    assert r.returncode == 0
    blocks = r.stdout.strip().split("\n\n")
    assert len(blocks) == 3 and all(b.splitlines()[0].startswith(str(tree / "a")) for b in blocks)
    seal = next(b for b in blocks if "seal.jpg" in b)
    assert "seal script is not read" in seal


def test_an_unreadable_file_is_named_and_skipped(tree, tmp_path):
    empty = tmp_path / "empty.png"
    empty.write_bytes(b"")
    r = run("-q", str(empty), str(tmp_path / "gone.jpg"), str(tree / "c" / "notes.txt"))
    assert r.returncode == 1 and r.stdout == ""
    assert "empty.png: the file is empty" in r.stderr
    assert "gone.jpg" in r.stderr and "notes.txt" in r.stderr


@pytest.mark.parametrize("args", [["--bogus", "x.jpg"], [], ["--format", "xml", "x.jpg"]])
def test_usage_errors(args):
    r = run(*args)
    assert r.returncode == 2 and r.stdout == ""
    assert r.stderr.startswith("usage:")


def test_damage_is_read_from_the_file_itself(tree, tmp_path):
    import cv2
    import numpy as np
    jpeg = (tree / "a" / "regular-1.jpg").read_bytes()
    ok, png = cv2.imencode(".png", np.full((40, 60, 3), 200, np.uint8))
    png = png.tobytes()
    assert damage(jpeg) is None and damage(png) is None
    # cameras append data after the end of the picture
    assert damage(jpeg + b"\xff" * 100 + b"trailer") is None
    for cut in (jpeg[:len(jpeg) // 2], jpeg[:-2], jpeg[:100], png[:-12], png[:len(png) - 30]):
        assert damage(cut)
    assert damage(b"BM not judged") is None
