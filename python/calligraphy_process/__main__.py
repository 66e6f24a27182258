"""Read a folder of scans from the shell.

    /usr/bin/python3 -m calligraphy_process PICTURE...

One JSON line per picture: file, script, confidence, masters (id and
name), text (the 释文 in reading order; the known text where a source was
found) and source (title and author, or null).  A file that cannot be read
is reported on standard error and skipped; the exit status is then 1.
"""

from __future__ import annotations

import json
import sys

import numpy as np


def load_bgra(path: str) -> np.ndarray:
    """The picture as (h, w, 4) B, G, R, A; ValueError saying why not."""
    import cv2
    try:
        data = np.fromfile(path, np.uint8)
    except OSError as exc:
        raise ValueError(exc.strerror or str(exc)) from None
    img = cv2.imdecode(data, cv2.IMREAD_UNCHANGED) if data.size else None
    if img is None:
        # formats OpenCV does not decode (GIF, XBM, XPM ...)
        try:
            from PIL import Image
            with Image.open(path) as im:
                rgba = np.asarray(im.convert("RGBA"))
        except Exception:
            raise ValueError("not a picture this program can read") from None
        return np.ascontiguousarray(rgba[:, :, [2, 1, 0, 3]])
    if img.dtype != np.uint8:
        img = (img / 257).astype(np.uint8) if img.dtype == np.uint16 else img.astype(np.uint8)
    if img.ndim == 2:
        return cv2.cvtColor(img, cv2.COLOR_GRAY2BGRA)
    return img if img.shape[2] == 4 else cv2.cvtColor(img, cv2.COLOR_BGR2BGRA)


def describe(path: str, result) -> dict:
    from ._masters import MASTER_NAMES
    from ._scripts import SCRIPTS
    ids = result.master_ids()
    return {
        "file": path,
        "script": SCRIPTS[result.script] if result.script is not None else None,
        "confidence": round(float(result.confidence), 3),
        "masters": [{"id": i, "name": MASTER_NAMES[i]} for i in ids],
        "text": result.text,
        "source": {"title": result.source.title, "author": result.source.author} if result.source else None,
    }


def main(argv: list[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if not argv or argv[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if argv else 2
    from . import recognise
    failed = 0
    for path in argv:
        try:
            bgra = load_bgra(path)
        except ValueError as exc:
            print(f"calligraphy_process: cannot read {path}: {exc}", file=sys.stderr)
            failed += 1
            continue
        print(json.dumps(describe(path, recognise(bgra)), ensure_ascii=False), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
