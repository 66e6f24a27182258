"""The panel's text laid out in rows of a given width, and drawn with its
swatches and marks."""

from __future__ import annotations

import cv2
import numpy as np
from PIL import Image, ImageDraw, ImageFont

from ._fonts import ink_rows as _ink_rows, measure as _measure
from ._legend import CORRECTED, INK, NOTE_COLOUR, SCRIPT_COLOURS, UNSURE, Seg


def _seg_width(font, px: int, seg: Seg) -> int:
    lead = int(px * 0.9) if seg.swatch is not None or seg.sample is not None else 0
    return lead + _measure(font, seg.text)


def _wrap(font, px: int, segs: list, width: int, indent: str = "") -> list[list[Seg]]:
    """Rows of at most `width` pixels; a row is broken between segments,
    and a segment longer than a row between its characters."""
    rows: list[list[Seg]] = [[]]
    used = 0
    lead = _measure(font, indent) if indent else 0
    for seg in segs:
        wd = _seg_width(font, px, seg)
        if used + wd > width and rows[-1]:
            if len(seg.text) > 1 and seg.swatch is None and seg.sample is None and wd > width - lead:
                # split a long run of text character by character
                for ch in seg.text:
                    piece = Seg(ch, None, seg.colour, seg.mark)
                    cw = _seg_width(font, px, piece)
                    if used + cw > width and rows[-1]:
                        rows.append([Seg(indent)] if indent else [])
                        used = lead
                    rows[-1].append(piece)
                    used += cw
                continue
            rows.append([Seg(indent)] if indent else [])
            used = lead
        rows[-1].append(seg)
        used += wd
    return rows


def _rows(font, px: int, items, width: int, height: int | None = None) -> list[list[Seg]]:
    """The panel's rows at `width`; with `height` (in rows), a 释文 too long
    for it is cut short, saying how long it is, so the rest still shows."""
    wrapped = [(kind, segs, _wrap(font, px, [s for s in segs if s.text or s.swatch is not None], width,
                                  indent="　" if kind in ("text", "inscription") else "")) for kind, segs in items]
    if height is not None:
        # a long inscription keeps to two rows, so that the 释文 keeps its room
        rows_of = {"inscription": 2}
        spare = height - sum(min(len(r), rows_of.get(kind, len(r))) for kind, _, r in wrapped if kind != "text")
        for i, (kind, segs, r) in enumerate(wrapped):
            room = max(spare, 2) if kind == "text" else rows_of.get(kind)
            if room is not None and len(r) > room:
                keep = room
                note = Seg(f"……（共 {len(segs) - 1} 字）", colour=NOTE_COLOUR)
                last, used = [], _seg_width(font, px, note)
                for seg in r[keep - 1]:
                    used += _seg_width(font, px, seg)
                    if used > width:
                        break
                    last.append(seg)
                wrapped[i] = (kind, segs, r[:keep - 1] + [last + [note]])
    return [row for _, _, r in wrapped for row in r]


def _dashed_line(draw, x0: int, x1: int, y: int, fill, width: int, dash: int) -> None:
    for a in range(x0, x1, 2 * dash):
        draw.line([(a, y), (min(a + dash, x1) - 1, y)], fill=fill, width=width)


def _draw_mark(draw, font, mark: str | None, x: int, y: int, w: int, px: int, fill=INK) -> None:
    """The mark under a run of text `w` wide drawn at (x, y)."""
    bottom = y + _ink_rows(font)[1]
    if mark == UNSURE:
        _dashed_line(draw, x, x + w, bottom + 1, fill, max(1, px // 10), max(2, px // 5))
    elif mark == CORRECTED:
        # one dot under each character, as an emphasis dot sits
        r = max(1, px // 8)
        cy = bottom + r + 1
        step = max(1, w // max(1, round(w / px)))
        for cx in range(x + step // 2, x + w, step):
            draw.ellipse([cx - r, cy - r, cx + r, cy + r], fill=fill)


def _draw_sample(draw, sample: str, x: int, y: int, px: int) -> None:
    """The legend's picture of a mark: a dashed box, or a box with its dot."""
    side = int(px * 0.6)
    top = y + int(px * 0.3)
    if sample == UNSURE:
        dash = max(2, px // 6)
        for a, b in ((top, top), (top + side, top + side)):
            _dashed_line(draw, x, x + side + 1, a, NOTE_COLOUR, 1, dash)
        for a in range(top, top + side, 2 * dash):
            draw.line([(x, a), (x, min(a + dash, top + side) - 1)], fill=NOTE_COLOUR)
            draw.line([(x + side, a), (x + side, min(a + dash, top + side) - 1)], fill=NOTE_COLOUR)
    else:
        r = max(2, px // 6)
        cx, cy = x + side // 2, top + side // 2
        draw.ellipse([cx - r, cy - r, cx + r, cy + r], fill=INK)


def _draw_rows(draw, font, px: int, rows, x0: int, y0: int, line_h: int) -> None:
    y = y0 + (line_h - px) // 2
    for row in rows:
        x = x0
        for seg in row:
            if seg.swatch is not None:
                b, g, r = SCRIPT_COLOURS[seg.swatch]
                s = int(px * 0.6)
                top = y + sum(_ink_rows(font)) // 2 - s // 2
                draw.rectangle([x, top, x + s, top + s], outline=(r, g, b), width=max(1, px // 8))
                x += int(px * 0.9)
            elif seg.sample is not None:
                _draw_sample(draw, seg.sample, x, y + sum(_ink_rows(font)) // 2 - int(px * 0.3), px)
                x += int(px * 0.9)
            draw.text((x, y), seg.text, font=font, fill=seg.colour)
            w = _measure(font, seg.text)
            _draw_mark(draw, font, seg.mark, x, y, w, px)
            x += w
        y += line_h


def _fallback_band(lines, width: int, px: int) -> np.ndarray:
    """Latin legend with Pillow's built-in bitmap font, scaled to size."""
    font = ImageFont.load_default()
    texts = ["".join(t for t, _ in line) for line in lines]
    tw = max(int(np.ceil(font.getlength(t))) for t in texts) + 8
    th = 14 * len(texts) + 6
    img = Image.new("RGB", (tw, th), (252, 250, 245))
    draw = ImageDraw.Draw(img)
    for i, t in enumerate(texts):
        draw.text((4, 3 + 14 * i), t, font=font, fill=(20, 20, 20))
    zoom = max(1.0, px / 11.0)
    if tw * zoom > width:
        zoom = max(1.0, width / tw)
    small = np.asarray(img)[:, :, ::-1]
    big = cv2.resize(small, (int(tw * zoom), int(th * zoom)), interpolation=cv2.INTER_NEAREST)
    band = np.full((big.shape[0], max(width, big.shape[1]), 3), 250, np.uint8)
    band[:, :big.shape[1]] = big
    return band
