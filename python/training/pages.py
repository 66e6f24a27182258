"""Synthetic whole pages: characters of one source in columns, right to left.

For the recognizer's tests and for page-level accuracy:

    from training.pages import held_out_source, render_page
    src = held_out_source("clerical")       # None when not installed here
    page = render_page(src, src.items()[:24])

A source is any object of training.sources (a font or the shared glyph
exemplars); the held-out ones were never shown to the network.
"""

from __future__ import annotations

import numpy as np
import cv2

from training import sources


def held_out_source(script: str):
    """The held-out source of a script, or None when its font or glyph
    folder is not on this machine."""
    try:
        if script in sources.HELD_OUT_FONTS:
            name = sources.HELD_OUT_FONTS[script]
            path = sources.FONTS[name][2]
            if path.startswith("/") and not __import__("os").path.exists(path):
                return None
            src = sources.FontSource(name)
        else:
            if sources.glyph_root() is None:
                return None
            src = sources.SvgSource(script, held_out=True)
        return src if src.items() else None
    except (ImportError, OSError):
        return None


def render_page(source, items, per_column: int = 6, cell: int = 96, gap: float = 0.3,
                margin: int = 60, ink=(20, 20, 25), paper=(232, 240, 245),
                rubbing: bool = False) -> np.ndarray:
    """A page of the given characters (or exemplar paths) as uint8 B, G, R, A
    (alpha 255): columns of `per_column` cells read top to bottom, the first
    column on the right. Glyphs keep their proportions inside their cell.
    With `rubbing`, light strokes on dark stone."""
    glyphs = [g for g in (source.render(it) for it in items) if g is not None]
    n_cols = max(1, -(-len(glyphs) // per_column))
    step = int(round(cell * (1 + gap)))
    width = 2 * margin + n_cols * step
    height = 2 * margin + per_column * step
    cover = np.zeros((height, width), np.float32)
    for k, g in enumerate(glyphs):
        col, row = divmod(k, per_column)
        x0 = width - margin - (col + 1) * step + (step - cell) // 2
        y0 = margin + row * step + (step - cell) // 2
        h, w = g.shape
        f = cell / max(h, w)
        nh, nw = max(1, int(round(h * f))), max(1, int(round(w * f)))
        ink_cov = 1.0 - cv2.resize(g, (nw, nh), interpolation=cv2.INTER_AREA).astype(np.float32) / 255.0
        oy, ox = y0 + (cell - nh) // 2, x0 + (cell - nw) // 2
        cover[oy:oy + nh, ox:ox + nw] = np.maximum(cover[oy:oy + nh, ox:ox + nw], ink_cov)
    ink_c = np.array(ink, np.float32)
    paper_c = np.array(paper, np.float32)
    if rubbing:
        ink_c, paper_c = np.array((235, 235, 230), np.float32), np.array((30, 32, 35), np.float32)
    bgr = paper_c[None, None, :] * (1 - cover[..., None]) + ink_c[None, None, :] * cover[..., None]
    out = np.empty((height, width, 4), np.uint8)
    out[..., :3] = np.clip(bgr, 0, 255).astype(np.uint8)
    out[..., 3] = 255
    return out
