"""Every model file of the recognizer through one door.

The files and their checksums are listed in model/manifest.json.  At import
each listed file must be there with its listed size and checksum (hashing
them all takes about 15 ms), so that a missing or broken install is
reported when the package is imported, by name; a file is read only when a
stage first needs it (clear votes never pay for the second judge).  A file
built at set-up (the manifest names the command that builds it) has no
listed size or checksum: its reader checks its own header.
A packaged file is checked against its checksum again when first read, so
one damaged after import is named too.  load_model(name, path) puts another
file in a listed file's place for every later call, for the project's
tools; a folder given as the path means the file of that name in it.
The stages read a listed file only through get(), so that replacing it
reaches every reader."""

from __future__ import annotations

import hashlib
import json
import threading
from pathlib import Path
from typing import Callable

import cv2

MODEL_DIR = Path(__file__).resolve().parent / "model"
MANIFEST = MODEL_DIR / "manifest.json"

_lock = threading.RLock()
_paths: dict[str, Path] = {}       # overrides
_opened: dict[tuple, object] = {}


def _manifest() -> dict:
    try:
        return json.loads(MANIFEST.read_text(encoding="utf-8"))["files"]
    except Exception as exc:
        raise ImportError(f"model manifest missing or unreadable: {MANIFEST}: {exc}") from None


FILES = _manifest()


def check_files() -> None:
    """ImportError naming the first listed file that is missing, or not of
    its listed size and checksum."""
    for name, entry in FILES.items():
        path = MODEL_DIR / entry["file"]
        if not path.is_file():
            raise ImportError(missing(name, path))
        if "built" in entry:
            continue
        if path.stat().st_size != int(entry["bytes"]):
            raise ImportError(f"{entry['what']} damaged (size {path.stat().st_size}, expected "
                              f"{entry['bytes']}): {path}")
        if sha256(path) != entry["sha256"]:
            raise ImportError(f"{entry['what']} damaged (checksum differs from the manifest): {path}")


def missing(name: str, where: Path) -> str:
    """What is said of model `name` missing at `where`."""
    entry = FILES[name]
    built = f" (built by {entry['built']})" if "built" in entry else ""
    return f"{entry['what']} missing: {where}{built}"


def sha256(path: Path) -> str:
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def path(name: str) -> Path:
    """Where model `name` is read from now."""
    with _lock:
        return _paths.get(name, MODEL_DIR / FILES[name]["file"])


def load_model(name: str, path: str | Path | None = None) -> None:
    """Read model `name` from `path` (a file, or a folder holding the file
    of the packaged name) from now on; None restores the packaged file.
    The file is read when next needed."""
    if name not in FILES:
        raise KeyError(f"no model called {name!r}; known: {', '.join(FILES)}")
    with _lock:
        if path is None:
            _paths.pop(name, None)
        else:
            path = Path(path)
            _paths[name] = path / FILES[name]["file"] if path.is_dir() else path
        for key in [k for k in _opened if k[0] == name]:
            del _opened[key]


def get(name: str, open_file: Callable[[Path], object], variant=None):
    """What `open_file` makes of model `name`, made once (per variant).
    RuntimeError naming the file when it is missing, damaged or unreadable,
    or when `open_file` refuses it (a field missing, another layout)."""
    key = (name, variant)
    with _lock:
        if key in _opened:
            return _opened[key]
        entry = FILES[name]
        packaged = name not in _paths
        where = MODEL_DIR / entry["file"] if packaged else _paths[name]
        if not where.is_file():
            raise RuntimeError(missing(name, where))
        # checked at import, but it may have changed since; a replacement
        # is the caller's own and has no listed checksum
        if packaged and "built" not in entry and sha256(where) != entry["sha256"]:
            raise RuntimeError(f"{entry['what']} damaged (checksum differs from the manifest): {where}")
        try:
            made = open_file(where)
        except Exception as exc:
            raise RuntimeError(f"{entry['what']} unreadable: {where}: {exc}") from None
        _opened[key] = made
        return made


def json_file(path: Path) -> dict:
    return json.loads(path.read_text(encoding="utf-8"))


def onnx_network(path: Path):
    """An ONNX file as a cv2.dnn network."""
    return cv2.dnn.readNetFromONNX(str(path))
