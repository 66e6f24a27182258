"""The annotated picture: the work with its character boxes, readings and
stamp outlines, and a panel with the 释文 (the text read, in reading
order), its source and the legend, all composed at the proportions of the
window's image area so that the window shows the work undistorted.

Each colour says one thing: a box's colour is the script its character
looks like, and nothing else is drawn in those colours.  Whether a reading
is sure is said by the line: a dashed box and a dashed underline for a
character read without confidence, a dot for one the known text corrects;
the legend says so."""

from __future__ import annotations

from dataclasses import dataclass

import cv2
import numpy as np
from PIL import Image, ImageDraw

from ._fonts import cjk_face as _cjk_face, font as _font, ink_rows as _ink_rows, measure as _measure
from ._image import copy_opaque
from ._legend import (INK, LABEL_EDGE, LABEL_GROUND, SCRIPT_COLOURS, SEAL_COLOUR, UNSURE,
                      legend_lines, mark_of, panel_items)
from ._textrows import _draw_mark, _draw_rows, _fallback_band, _rows

# The window's image area inside its border at the window's default size
# (width, height): the window stretches whatever it shows to this shape.
VIEW = (553, 554)
# Text height in the window, in its pixels: readable at the default size.
TEXT_PX = 13
MIN_FONT_PX = 12
# A character's reading is written beside its box only where the box is at
# least this many times the text height in the window, and where there is
# room off the other characters.
LABEL_MIN_SIDE = 1.5
# A band below the work takes at most this share of the view.
MAX_BAND = 0.5
# A tiny picture is enlarged at most this much.
MAX_ENLARGE = 4.0
# The panel beside a tall work, as a share of the view's width.
SIDE_PANEL = 0.4
# Returned pixels per window pixel.  The window shrinks a larger picture
# without smoothing, which breaks text and thin lines; at one to one what
# is drawn here is what is seen, and huge scans cost no huge copies.
ZOOM = 1.0


@dataclass
class Placement:
    """Where compose put things, in the returned picture's pixels."""
    zoom: float          # returned pixels per window pixel
    work: tuple          # (x0, y0, x1, y1) of the work
    panel: tuple         # (x0, y0, x1, y1) of the text panel
    beside: bool         # the panel stands beside the work rather than below it
    text_px: int         # text height
    scale: float         # returned pixels per work pixel


def _row_room(beside: bool, line_h: int, pad: int) -> int:
    """Rows the panel may take: a band below leaves the work at least half
    the view."""
    vh = VIEW[1]
    return int(((vh if beside else MAX_BAND * vh) - 2 * pad) // line_h)


def _plan(h: int, w: int, result, chinese: bool):
    """Panel below or beside, whichever leaves the work larger in the
    window; sizes in window pixels."""
    vw, vh = VIEW
    px = TEXT_PX
    font = _font(px) if chinese else None
    line_h = int(round(px * 1.45))
    pad = px // 2
    items = panel_items(result, chinese)
    plans = []
    for beside in (False, True):
        pw = int(vw * SIDE_PANEL) if beside else vw
        if font is not None:
            n_rows = len(_rows(font, px, items, pw - 2 * pad, _row_room(beside, line_h, pad)))
        else:
            n_rows = len(legend_lines(result, False))
        ph = n_rows * line_h + 2 * pad
        if beside:
            room = (vw - pw, vh)
        else:
            room = (vw, vh - ph)
        if room[0] < 16 or room[1] < 16 or ph > vh:
            continue
        fit = min(room[0] / max(w, 1), room[1] / max(h, 1), MAX_ENLARGE)
        plans.append((fit * w * fit * h, beside, fit, pw, ph))
    if not plans:
        return False, min(vw / max(w, 1), (vh * 0.5) / max(h, 1)), vw, int(vh * 0.5)
    _, beside, fit, pw, ph = max(plans, key=lambda p: (p[0], not p[1]))
    return beside, fit, pw, ph


def compose(bgra: np.ndarray, result) -> tuple[np.ndarray, Placement]:
    h, w = bgra.shape[:2]
    chinese = _cjk_face() is not None
    vw, vh = VIEW
    beside, fit, pw, ph = _plan(h, w, result, chinese)
    zoom = ZOOM
    out_w, out_h = int(round(vw * zoom)), int(round(vh * zoom))
    s = fit * zoom                       # returned pixels per work pixel
    ww, wh = max(1, int(round(w * s))), max(1, int(round(h * s)))
    if beside:
        area = (0, 0, out_w - int(round(pw * zoom)), out_h)
        panel = (area[2], 0, out_w, out_h)
    else:
        area = (0, 0, out_w, out_h - int(round(ph * zoom)))
        panel = (0, area[3], out_w, out_h)
    ox = area[0] + max(0, (area[2] - area[0] - ww) // 2)
    oy = area[1] + max(0, (area[3] - area[1] - wh) // 2)
    ww, wh = min(ww, area[2] - ox), min(wh, area[3] - oy)
    out = np.empty((out_h, out_w, 4), np.uint8)
    out[:] = (235, 235, 235, 255)
    work = out[oy:oy + wh, ox:ox + ww]
    _place_work(bgra, work, s)
    _draw_boxes(work, result, s, zoom)
    px = max(MIN_FONT_PX, int(round(TEXT_PX * zoom)))
    placement = Placement(zoom, (ox, oy, ox + ww, oy + wh), panel, beside, px, s)
    _draw_panel(out, result, placement, chinese)
    if chinese:
        _draw_labels(out, result, placement, s)
    return out, placement


def _place_work(bgra: np.ndarray, dst: np.ndarray, s: float) -> None:
    h, w = bgra.shape[:2]
    if h == 0 or w == 0:
        dst[:] = (250, 250, 250, 255)
        return
    if (h, w) == dst.shape[:2]:
        copy_opaque(bgra, dst)
        return
    src = bgra
    if s < 0.5:
        # a block average first: OpenCV's fast path on big scans
        k = max(1, min(int(1.0 / s), h, w))
        src = cv2.resize(bgra[:(h // k) * k, :(w // k) * k], (w // k, h // k), interpolation=cv2.INTER_AREA)
    interp = cv2.INTER_AREA if dst.shape[1] < src.shape[1] else cv2.INTER_LINEAR
    small = cv2.resize(np.ascontiguousarray(src), (dst.shape[1], dst.shape[0]), interpolation=interp)
    copy_opaque(small, dst)


def _dashed_rect(canvas: np.ndarray, p0, p1, colour, t: int, dash: int = 4, gap: int = 3) -> None:
    (a0, b0), (a1, b1) = p0, p1
    for (x0, y0), (x1, y1) in (((a0, b0), (a1, b0)), ((a1, b0), (a1, b1)),
                               ((a1, b1), (a0, b1)), ((a0, b1), (a0, b0))):
        length = max(abs(x1 - x0), abs(y1 - y0))
        for d in range(0, length + 1, dash + gap):
            e = min(d + dash - 1, length)
            f0, f1 = d / max(length, 1), e / max(length, 1)
            cv2.line(canvas, (int(round(x0 + (x1 - x0) * f0)), int(round(y0 + (y1 - y0) * f0))),
                     (int(round(x0 + (x1 - x0) * f1)), int(round(y0 + (y1 - y0) * f1))), colour, t, cv2.LINE_8)


def _draw_boxes(canvas: np.ndarray, result, s: float, zoom: float) -> None:
    # The window shrinks the picture without smoothing, which drops lines
    # thinner than its shrink factor; but a line never gets heavy next to
    # the character it frames.
    t = max(1, int(round(zoom * 1.2)))
    grey = (150, 150, 150, 255)
    # per found box: the colour of the script its character looks like; the
    # characters not sampled for the script in a quiet grey
    colours = {tuple(int(v) for v in b): SCRIPT_COLOURS[int(sc)] + (255,)
               for b, sc in zip(result.boxes, result.box_scripts)}
    marks = {}
    for c in result.reading:
        m = mark_of(c)
        if m is not None:
            marks[tuple(int(v) for v in c.box)] = (m, c)
    found = [tuple(int(v) for v in b) for b in result.found_boxes]

    def scaled(box):
        return tuple(int(round(v * s)) for v in box)

    def width(a0, b0, a1, b1, colour):
        return 1 if colour == grey else max(1, min(t, int(max(a1 - a0, b1 - b0) / 16)))

    # grey first, so that a coloured box shows where two touch
    for box in sorted(found, key=lambda b: b in colours):
        if box in marks and marks[box][0] == UNSURE:
            continue
        colour = colours.get(box, grey)
        a0, b0, a1, b1 = scaled(box)
        cv2.rectangle(canvas, (a0, b0), (a1 - 1, b1 - 1), colour, width(a0, b0, a1, b1, colour), cv2.LINE_8)
    for box, (mark, c) in marks.items():
        colour = colours.get(box)
        if colour is None and 0 <= c.index < len(found):
            colour = colours.get(found[c.index], grey)
        colour = colour or grey
        a0, b0, a1, b1 = scaled(box)
        if mark == UNSURE:
            _dashed_rect(canvas, (a0, b0), (a1 - 1, b1 - 1), colour, width(a0, b0, a1, b1, colour))
        else:
            # a dot on the box's corner, ringed in white to read on any ground
            r = max(2, min(4, (a1 - a0) // 8))
            cv2.circle(canvas, (a0, b0), r + 1, (255, 255, 255, 255), -1, cv2.LINE_AA)
            cv2.circle(canvas, (a0, b0), r, (20, 20, 20, 255), -1, cv2.LINE_AA)
    for c in result.seal_contours:
        c = np.round(c.astype(np.float64) * s).astype(np.int32).reshape(-1, 1, 2)
        side = max(int(np.ptp(c[:, 0, 0])), int(np.ptp(c[:, 0, 1])))
        ts = max(2, min(2 * t, side // 15))
        cv2.polylines(canvas, [c], True, SEAL_COLOUR + (255,), ts, cv2.LINE_AA)


def _draw_panel(out: np.ndarray, result, where: Placement, chinese: bool) -> None:
    x0, y0, x1, y1 = where.panel
    px = where.text_px
    pad = px // 2
    if not chinese or _font(px) is None:
        band = _fallback_band(legend_lines(result, chinese=False), x1 - x0, px)
        bh, bw = min(band.shape[0], y1 - y0), min(band.shape[1], x1 - x0)
        out[y0:y1, x0:x1, :3] = 250
        out[y0:y0 + bh, x0:x0 + bw, :3] = band[:bh, :bw]
        return
    font = _font(px)
    img = Image.new("RGB", (x1 - x0, y1 - y0), (252, 250, 245))
    draw = ImageDraw.Draw(img)
    rule = max(1, px // 12)
    if where.beside:
        draw.rectangle([0, 0, rule, y1 - y0 - 1], fill=(120, 120, 120))
    else:
        draw.rectangle([0, 0, x1 - x0 - 1, rule], fill=(120, 120, 120))
    line_h = int(round(px * 1.45))
    rows = _rows(font, px, panel_items(result, True), x1 - x0 - 2 * pad,
                 _row_room(where.beside, int(round(TEXT_PX * 1.45)), TEXT_PX // 2))
    _draw_rows(draw, font, px, rows, pad, pad, line_h)
    out[y0:y1, x0:x1, :3] = np.asarray(img)[:, :, ::-1]


def _free(rect, taken: np.ndarray) -> bool:
    if not len(taken):
        return True
    x0, y0, x1, y1 = rect
    return not bool(np.any((taken[:, 0] < x1) & (taken[:, 2] > x0) & (taken[:, 1] < y1) & (taken[:, 3] > y0)))


def _draw_labels(out: np.ndarray, result, where: Placement, s: float) -> None:
    """Each character's reading beside its box, where there is room for it
    off every character and stamp; never over the strokes it names."""
    chars = result.reading
    if not chars:
        return
    px = where.text_px
    ox, oy = where.work[:2]
    sides = [min(c.box[2] - c.box[0], c.box[3] - c.box[1]) * s for c in chars]
    # a reading next to a character much smaller than itself only clutters
    if np.median(sides) < LABEL_MIN_SIDE * px:
        return
    font = _font(px)
    # where labels may go: the work and the ground around it, not the panel
    if where.beside:
        area = (0, 0, where.panel[0], out.shape[0])
    else:
        area = (0, 0, out.shape[1], where.panel[1])

    def on_screen(b):
        return (int(round(b[0] * s)) + ox, int(round(b[1] * s)) + oy,
                int(round(b[2] * s)) + ox, int(round(b[3] * s)) + oy)

    taken = [on_screen(b) for b in result.found_boxes] + [on_screen(c.box) for c in chars]
    for contour in result.seal_contours:
        pts = np.asarray(contour).reshape(-1, 2)
        if len(pts):
            taken.append(on_screen((pts[:, 0].min(), pts[:, 1].min(), pts[:, 0].max() + 1, pts[:, 1].max() + 1)))
    # the dot on a corrected character's corner
    taken += [(x0 - 6, y0 - 6, x0 + 6, y0 + 6) for x0, y0, _, _ in (on_screen(c.box) for c in chars if c.corrected)]
    taken = np.array(taken, np.int64).reshape(-1, 4)
    # a little air around every character
    taken += np.array([-2, -2, 2, 2])
    placed = []
    top, bottom = _ink_rows(font)
    # the character, then room for its mark
    lh = bottom - top + 2 + max(3, px // 4)
    gap = 2
    for c, side in zip(chars, sides):
        if side < LABEL_MIN_SIDE * px or not c.char:
            continue
        x0, y0, x1, y1 = on_screen(c.box)
        lw = _measure(font, c.char) + 4
        beside = [(x1 + gap, y0), (x0 - gap - lw, y0)]
        over = [(x0, y0 - gap - lh), (x0, y1 + gap)]
        for lx, ly in (beside + over) if result.vertical else (over + beside):
            rect = (lx, ly, lx + lw, ly + lh)
            if rect[0] < area[0] or rect[1] < area[1] or rect[2] > area[2] or rect[3] > area[3]:
                continue
            if _free(rect, taken):
                placed.append((rect, c))
                taken = np.vstack([taken, np.array(rect)[None]])
                break
    if not placed:
        return
    img = Image.fromarray(np.ascontiguousarray(out[area[1]:area[3], area[0]:area[2], 2::-1]))
    draw = ImageDraw.Draw(img)
    for (lx, ly, rx, ry), c in placed:
        lx, ly, rx, ry = lx - area[0], ly - area[1], rx - area[0], ry - area[1]
        draw.rectangle([lx, ly, rx - 1, ry - 1], fill=LABEL_GROUND, outline=LABEL_EDGE)
        draw.text((lx + 2, ly + 1 - top), c.char, font=font, fill=INK)
        _draw_mark(draw, font, mark_of(c), lx + 2, ly + 1 - top, rx - lx - 4, px)
    out[area[1]:area[3], area[0]:area[2], :3] = np.asarray(img)[:, :, ::-1]


def draw_result(bgra: np.ndarray, result) -> np.ndarray:
    """The annotated picture, opaque, at the window's proportions."""
    return compose(bgra, result)[0]
