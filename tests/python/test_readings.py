"""The hand readings file (data/readings.json) keeps one shape, so the
tools that measure against it can trust it."""

from __future__ import annotations

import json
from pathlib import Path

from conftest import shared_dir

READINGS = Path(__file__).parent / "data" / "readings.json"
ROLES = {"inscription", "caption"}


def _chars_ok(chars) -> bool:
    # one entry per character, a non-empty string: that character, or the
    # accepted readings of one uncertain character ("?" = unreadable)
    return isinstance(chars, list) and bool(chars) and all(isinstance(c, str) and c for c in chars)


def test_hand_readings_have_a_valid_shape():
    data = json.loads(READINGS.read_text(encoding="utf-8"))
    assert isinstance(data.pop("_about"), str)
    shared = shared_dir()
    dev = shared / "calligraphy-dev" if shared else None
    for key, entry in data.items():
        assert key.split("/")[0] in {"regular", "clerical", "seal"} and key.endswith(".jpg"), key
        if dev is not None and dev.is_dir():
            assert (dev / key).is_file(), key
        if entry.get("main_read", True):
            assert _chars_ok(entry["chars"]), key
        else:
            assert "chars" not in entry, key
        for line in entry["extras"]:
            assert line["role"] in ROLES, (key, line)
            # a count instead of chars: many printed characters, or writing too small to read
            assert "chars" in line or ("n" in line and (line["role"] == "caption" or line.get("unread"))), (key, line)
            if "chars" in line:
                assert _chars_ok(line["chars"]), (key, line)
            else:
                assert isinstance(line["n"], int) and line["n"] > 0, (key, line)
        assert isinstance(entry["seals"], int) and entry["seals"] >= 0, key
        assert "writer" in entry and "copied" in entry, key
        for field in ("writer", "copied", "caption_writer", "caption_copied"):
            assert entry.get(field) is None or (isinstance(entry[field], str) and entry[field]), (key, field)
