"""Bring the model manifest up to date after a model file was remade.

    cd python && /usr/bin/python3 -m training.manifest

Rewrites the size and checksum of every file listed in
calligraphy_process/model/manifest.json but those built at set-up; what
each file is and its licence are kept.  The package refuses, at import, a file whose size differs from
the manifest's and, when reading it, one whose checksum does.
"""

from __future__ import annotations

import json
import sys
from pathlib import Path

MODEL_DIR = Path(__file__).resolve().parents[1] / "calligraphy_process" / "model"
MANIFEST = MODEL_DIR / "manifest.json"


def sha256(path: Path) -> str:
    import hashlib
    return hashlib.sha256(path.read_bytes()).hexdigest()


def update(manifest: Path = MANIFEST) -> dict:
    data = json.loads(manifest.read_text(encoding="utf-8"))
    for entry in data["files"].values():
        if "built" in entry:
            continue    # made at set-up: its reader checks its header
        path = manifest.parent / entry["file"]
        entry["bytes"] = path.stat().st_size
        entry["sha256"] = sha256(path)
    manifest.write_text(json.dumps(data, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")
    return data


def refresh(written) -> None:
    """After a tool wrote `written` (a file or folder): the manifest follows
    when that is the packaged model folder."""
    where = Path(written).resolve()
    if where == MODEL_DIR.resolve() or where.parent == MODEL_DIR.resolve():
        update()


def main() -> int:
    for name, entry in update()["files"].items():
        if "built" in entry:
            continue
        print(f"{name}: {entry['file']} {entry['bytes']} bytes sha256 {entry['sha256']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
