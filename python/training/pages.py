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
                rubbing: bool = False, inscription=(), seal=(),
                inscription_size: float = 0.4) -> np.ndarray:
    """A page of the given characters (or exemplar paths) as uint8 B, G, R, A
    (alpha 255): columns of `per_column` cells read top to bottom, the first
    column on the right. Glyphs keep their proportions inside their cell.
    With `rubbing`, light strokes on dark stone.

    With `inscription`, its characters are written `inscription_size` of the
    text's size in a column of their own after the text's last column, as a
    signature is, and the characters of `seal` carved white in a red square
    stamp below them."""
    glyphs = [g for g in (source.render(it) for it in items) if g is not None]
    small_glyphs = [g for g in (source.render(it) for it in inscription) if g is not None]
    n_cols = max(1, -(-len(glyphs) // per_column))
    step = int(round(cell * (1 + gap)))
    small = max(8, int(round(cell * inscription_size)))
    # an inscription's characters stand closer than the text's
    small_step = int(round(small * 1.15))
    side = int(round(small * 1.4))
    # begun a little below the text's first character, as signatures often are
    top = margin + (step - cell) // 2 + cell // 2
    extra = int(round(0.8 * step)) if small_glyphs else 0
    width = 2 * margin + n_cols * step + extra
    height = 2 * margin + per_column * step
    if small_glyphs:
        height = max(height, top + len(small_glyphs) * small_step + (side + small if seal else 0) + margin)
    cover = np.zeros((height, width), np.float32)

    def put(g, x0, y0, size, into):
        h, w = g.shape
        f = size / max(h, w)
        nh, nw = max(1, int(round(h * f))), max(1, int(round(w * f)))
        ink_cov = 1.0 - cv2.resize(g, (nw, nh), interpolation=cv2.INTER_AREA).astype(np.float32) / 255.0
        oy, ox = y0 + (size - nh) // 2, x0 + (size - nw) // 2
        into[oy:oy + nh, ox:ox + nw] = np.maximum(into[oy:oy + nh, ox:ox + nw], ink_cov)

    for k, g in enumerate(glyphs):
        col, row = divmod(k, per_column)
        put(g, width - margin - (col + 1) * step + (step - cell) // 2,
            margin + row * step + (step - cell) // 2, cell, cover)
    # the inscription's column: a little apart from the text, as written later
    sx = width - margin - n_cols * step - extra // 2 - small // 2
    for k, g in enumerate(small_glyphs):
        put(g, sx, top + k * small_step, small, cover)
    ink_c = np.array(ink, np.float32)
    paper_c = np.array(paper, np.float32)
    if rubbing:
        ink_c, paper_c = np.array((235, 235, 230), np.float32), np.array((30, 32, 35), np.float32)
    bgr = paper_c[None, None, :] * (1 - cover[..., None]) + ink_c[None, None, :] * cover[..., None]
    if small_glyphs and seal:
        carved = [g for g in (source.render(it) for it in seal) if g is not None]
        # carved characters in columns right to left, two to a column
        stamp = np.zeros((side, side), np.float32)
        cols = max(1, -(-len(carved) // 2))
        rows = min(2, len(carved)) or 1
        pad = max(2, side // 12)
        cw, chh = (side - 2 * pad) // cols, (side - 2 * pad) // rows
        for k, g in enumerate(carved):
            col, row = divmod(k, 2)
            size = max(4, min(cw, chh) - pad)
            put(g, side - pad - (col + 1) * cw + (cw - size) // 2, pad + row * chh + (chh - size) // 2, size, stamp)
        x0, y0 = sx + small // 2 - side // 2, top + len(small_glyphs) * small_step + small // 2
        region = bgr[y0:y0 + side, x0:x0 + side]
        red = np.array((40, 38, 180), np.float32)[None, None, :]
        bgr[y0:y0 + side, x0:x0 + side] = red * (1 - stamp[..., None]) + region * stamp[..., None]
    out = np.empty((height, width, 4), np.uint8)
    out[..., :3] = np.clip(bgr, 0, 255).astype(np.uint8)
    out[..., 3] = 255
    return out
