"""The annotated picture: the work with its character boxes, readings and
stamp outlines, and a panel with the 释文 (the text read, in reading
order), its source and the legend, all composed at the proportions of the
window's image area so that the window shows the work undistorted."""

from __future__ import annotations

import functools
import glob
import os
from dataclasses import dataclass, field

import cv2
import numpy as np
from PIL import Image, ImageDraw, ImageFont

from ._scripts import SCRIPT_NAMES_ZH, SCRIPTS as SCRIPT_NAMES_EN

# B, G, R: strong mid-bright colours that read on white paper and on black
# rubbings alike; no red, the colour of the stamps.
SCRIPT_COLOURS = (
    (170, 40, 150),   # seal: purple
    (200, 110, 0),    # clerical: blue
    (30, 150, 20),    # regular: green
    (0, 130, 240),    # running: orange
    (150, 0, 220),    # cursive: crimson-magenta
)
SEAL_COLOUR = (230, 200, 0)  # cyan-ish, set off against the red of a stamp

_FONT_CANDIDATES = (
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Medium.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
    "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
    "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
    "/usr/share/fonts/truetype/arphic/uming.ttc",
    "/usr/share/fonts/truetype/arphic/ukai.ttc",
)

# The window's image area inside its border at the window's default size
# (width, height): the window stretches whatever it shows to this shape.
VIEW = (553, 554)
# Text height in the window, in its pixels: readable at the default size.
TEXT_PX = 13
MIN_FONT_PX = 12
# A character's reading is written beside its box only where the box is at
# least this many times the text height in the window.
LABEL_ROOM = 2.6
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

INK = (20, 20, 20)
UNSURE_COLOUR = (214, 96, 0)      # RGB: orange, for characters read without confidence
CORRECTED_COLOUR = (0, 90, 200)   # RGB: blue, for characters the known text corrects
NOTE_COLOUR = (90, 90, 90)


@functools.lru_cache(maxsize=1)
def _cjk_face() -> tuple[str, int] | None:
    """Path and face index of a font that draws simplified Chinese."""
    paths = list(_FONT_CANDIDATES) + sorted(glob.glob("/usr/share/fonts/**/*CJK*.tt[cf]", recursive=True))
    for path in paths:
        if not os.path.isfile(path):
            continue
        best = None
        for index in range(16):
            try:
                f = ImageFont.truetype(path, 16, index=index)
            except Exception:
                break
            family = " ".join(f.getname()).upper()
            if best is None:
                best = index
            if " SC" in family or "CN" in family or "GB" in family:
                best = index
                break
        if best is not None:
            return path, best
    return None


@functools.lru_cache(maxsize=16)
def _font(px: int):
    face = _cjk_face()
    if face is None:
        return None
    try:
        return ImageFont.truetype(face[0], px, index=face[1])
    except Exception:
        return None


@dataclass(frozen=True)
class Seg:
    """A run of panel text, after a colour swatch of a script when
    `swatch` is its index."""
    text: str
    swatch: int | None = None
    colour: tuple = INK     # RGB


@dataclass
class LegendLine:
    """One line of the legend as pieces: a narrow panel beside a tall work
    puts a line's pieces one to a line when `stack` is set."""
    pieces: list = field(default_factory=list)   # lists of Seg
    stack: bool = False

    def segs(self) -> list:
        return [seg for piece in self.pieces for seg in piece]


def legend(result, chinese: bool) -> list[LegendLine]:
    names = SCRIPT_NAMES_ZH if chinese else SCRIPT_NAMES_EN
    lines: list[LegendLine] = []
    if result.script is None:
        lines.append(LegendLine([[Seg("未发现书法文字" if chinese else "No calligraphy found")]]))
    else:
        s = result.script
        pct = int(round(100 * result.confidence))
        style = result.style if s == SCRIPT_NAMES_EN.index("regular") else None
        hand = (style.name if chinese else style.name_en) if style is not None and style.name else None
        if chinese:
            lines.append(LegendLine([[Seg("书体："), Seg(names[s], s), Seg(f"  置信度 {pct}%")]
                                     + ([Seg(f"  {hand}")] if hand else [])]))
        else:
            lines.append(LegendLine([[Seg("Script: "), Seg(names[s], s), Seg(f"  confidence {pct}%")]
                                     + ([Seg(f"  hand like {hand}")] if hand else [])]))
        r = result.runner_up
        if r is not None:
            rp = int(round(100 * result.shares[r]))
            # its share of the vote, not a calibrated confidence: say so
            lines.append(LegendLine([[Seg("次选：" if chinese else "Runner-up: "), Seg(names[r], r),
                                      Seg(f"  得票 {rp}%" if chinese else f"  {rp}% of the vote")]]))
        n = result.characters
        found = max(result.found, n)
        if chinese:
            head = f"识别 {n} 字：" if found == n else f"识别 {found} 字，取 {n} 字判书体："
        else:
            head = f"{n} characters read: " if found == n else f"{found} characters, {n} judged: "
        counts_line = LegendLine([[Seg(head)]])
        # How many characters looked like each script: the key to the box
        # colours.
        counts = np.bincount(np.asarray(result.box_scripts, np.int64), minlength=len(names))
        for k in np.argsort(-counts, kind="stable"):
            if counts[k]:
                counts_line.pieces.append([Seg(names[k], int(k)), Seg(f" {counts[k]}  ")])
        counts_line.stack = len(counts_line.pieces) > 2
        lines.append(counts_line)
    if result.seals:
        lines[-1].pieces.append([Seg(f"  印章 {result.seals} 方" if chinese else f"  {result.seals} seal(s)")])
    return lines


def legend_lines(result, chinese: bool) -> list[list[tuple[str, int | None]]]:
    """Legend text as lines of (text, script index for a colour swatch)."""
    return [[(seg.text, seg.swatch) for seg in line.segs()] for line in legend(result, chinese)]


def _measure(font, text: str) -> int:
    return int(np.ceil(font.getlength(text)))


def _seg_width(font, px: int, seg: Seg) -> int:
    return (int(px * 0.9) if seg.swatch is not None else 0) + _measure(font, seg.text)


def _wrap(font, px: int, segs: list, width: int, indent: str = "") -> list[list[Seg]]:
    """Rows of at most `width` pixels; a row is broken between segments,
    and a segment longer than a row between its characters."""
    rows: list[list[Seg]] = [[]]
    used = 0
    lead = _measure(font, indent) if indent else 0
    for seg in segs:
        wd = _seg_width(font, px, seg)
        if used + wd > width and rows[-1]:
            if len(seg.text) > 1 and seg.swatch is None and wd > width - lead:
                # split a long run of text character by character
                for ch in seg.text:
                    piece = Seg(ch, None, seg.colour)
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


def panel_items(result, chinese: bool) -> list[tuple[str, list]]:
    """The panel's paragraphs, as (kind, segments): the 释文, its source and
    the legend lines."""
    items: list[tuple[str, list]] = []
    t = result.transcript
    if result.script is not None and chinese:
        if not t.offered:
            items.append(("note", [Seg(f"释文：{SCRIPT_NAMES_ZH[result.script]}暂不提供释文", colour=NOTE_COLOUR)]))
        elif t.chars:
            head = f"释文（{SCRIPT_NAMES_ZH[result.script]}，仅供参考）：" if t.less_sure else "释文："
            segs = [Seg(head)]
            for c in t.chars:
                colour = CORRECTED_COLOUR if c.corrected else UNSURE_COLOUR if c.uncertain else INK
                segs.append(Seg(c.char or "□", colour=colour))
            items.append(("text", segs))
            if t.source is not None:
                author = f"  {t.source.author}" if t.source.author else ""
                fixed = sum(c.corrected for c in t.chars)
                items.append(("source", [Seg(f"出处：《{t.source.title}》{author}"),
                                         Seg(f"（据原文校正 {fixed} 字）" if fixed else "", colour=CORRECTED_COLOUR)]))
            key = []
            if any(c.uncertain for c in t.chars):
                key.append(Seg("橙字：未能确认  ", colour=UNSURE_COLOUR))
            if any(c.corrected for c in t.chars):
                key.append(Seg("蓝字：据原文校正", colour=CORRECTED_COLOUR))
            if key:
                items.append(("key", key))
    for line in legend(result, chinese):
        items.append(("legend", line.segs()))
    return items


def _rows(font, px: int, items, width: int, height: int | None = None) -> list[list[Seg]]:
    """The panel's rows at `width`; with `height` (in rows), a 释文 too long
    for it is cut short, saying how long it is, so the rest still shows."""
    wrapped = [(kind, segs, _wrap(font, px, [s for s in segs if s.text or s.swatch is not None], width,
                                  indent="　" if kind == "text" else "")) for kind, segs in items]
    if height is not None:
        spare = height - sum(len(r) for kind, _, r in wrapped if kind != "text")
        for i, (kind, segs, r) in enumerate(wrapped):
            if kind == "text" and len(r) > max(spare, 2):
                keep = max(spare, 2)
                note = Seg(f"……（共 {len(segs) - 1} 字）", colour=NOTE_COLOUR)
                last, used = [], _seg_width(font, px, note)
                for seg in r[keep - 1]:
                    used += _seg_width(font, px, seg)
                    if used > width:
                        break
                    last.append(seg)
                wrapped[i] = (kind, segs, r[:keep - 1] + [last + [note]])
    return [row for _, _, r in wrapped for row in r]


def _draw_rows(draw, font, px: int, rows, x0: int, y0: int, line_h: int) -> None:
    y = y0 + (line_h - px) // 2
    for row in rows:
        x = x0
        for seg in row:
            if seg.swatch is not None:
                b, g, r = SCRIPT_COLOURS[seg.swatch]
                s = int(px * 0.6)
                top = y + int(px * 0.3)
                draw.rectangle([x, top, x + s, top + s], outline=(r, g, b), width=max(1, px // 8))
                x += int(px * 0.9)
            draw.text((x, y), seg.text, font=font, fill=seg.colour)
            x += _measure(font, seg.text)
        y += line_h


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


def _draw_boxes(canvas: np.ndarray, result, s: float, zoom: float) -> None:
    # The window shrinks the picture without smoothing, which drops lines
    # thinner than its shrink factor; but a line never gets heavy next to
    # the character it frames.
    t = max(1, int(round(zoom * 1.2)))
    # the characters not sampled for the script, in a quiet grey
    judged = {tuple(int(v) for v in b) for b in result.boxes}
    for box in result.found_boxes:
        if tuple(int(v) for v in box) not in judged:
            a0, b0, a1, b1 = (int(round(v * s)) for v in box)
            cv2.rectangle(canvas, (a0, b0), (a1 - 1, b1 - 1), (150, 150, 150, 255), 1, cv2.LINE_8)
    for (x0, y0, x1, y1), sc in zip(result.boxes, result.box_scripts):
        colour = SCRIPT_COLOURS[int(sc)] + (255,)
        a0, b0, a1, b1 = (int(round(v * s)) for v in (x0, y0, x1, y1))
        tb = max(1, min(t, int(max(a1 - a0, b1 - b0) / 16)))
        cv2.rectangle(canvas, (a0, b0), (a1 - 1, b1 - 1), colour, tb, cv2.LINE_8)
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


def _draw_labels(out: np.ndarray, result, where: Placement, s: float) -> None:
    """Each character's reading at the top right of its box, where the box
    is large enough in the window for it to be read without hiding the
    character."""
    chars = result.reading
    if not chars:
        return
    px = where.text_px
    need = LABEL_ROOM * px
    ox, oy = where.work[:2]
    sides = [max(c.box[2] - c.box[0], c.box[3] - c.box[1]) * s for c in chars]
    if np.median(sides) < need:
        return
    font = _font(px)
    boxes = []
    for c, side in zip(chars, sides):
        if side < need or not c.char:
            continue
        x1, y0 = int(round(c.box[2] * s)) + ox, int(round(c.box[1] * s)) + oy
        boxes.append((x1, y0, c))
    if not boxes:
        return
    # drawn on a copy of the work's region only
    wx0, wy0, wx1, wy1 = where.work
    img = Image.fromarray(np.ascontiguousarray(out[wy0:wy1, wx0:wx1, 2::-1]))
    draw = ImageDraw.Draw(img)
    for x1, y0, c in boxes:
        colour = CORRECTED_COLOUR if c.corrected else UNSURE_COLOUR if c.uncertain else INK
        tw = _measure(font, c.char)
        bx, by = x1 - wx0 - tw - px // 4, y0 - wy0 + 1
        draw.rectangle([bx - 2, by, bx + tw + 2, by + int(px * 1.25)], fill=(255, 255, 250))
        draw.text((bx, by), c.char, font=font, fill=colour)
    out[wy0:wy1, wx0:wx1, :3] = np.asarray(img)[:, :, ::-1]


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


def draw_result(bgra: np.ndarray, result) -> np.ndarray:
    """The annotated picture, opaque, at the window's proportions."""
    return compose(bgra, result)[0]


def copy_opaque(src: np.ndarray, dst: np.ndarray) -> None:
    """Copy a (h, w, 4) picture with alpha forced to 255; transparent parts
    become white paper."""
    if src.size == 0:
        return
    try:
        s32 = src.view("<u4")[:, :, 0]
        d32 = dst.view("<u4")[:, :, 0] if dst.flags.c_contiguous else None
    except ValueError:
        s32 = d32 = None
    alpha = src[:, :, 3]
    opaque = bool(alpha.min() == 255)
    if opaque and s32 is not None and d32 is not None:
        np.bitwise_or(s32, np.uint32(0xFF000000), out=d32)
        return
    if opaque:
        dst[:, :, :3] = src[:, :, :3]
    else:
        # Row bands bound the size of the wide temporaries.
        step = max(1, 4_000_000 // max(1, src.shape[1]))
        for y in range(0, src.shape[0], step):
            a = alpha[y:y + step].astype(np.uint16)[:, :, None]
            c = src[y:y + step, :, :3].astype(np.uint16)
            dst[y:y + step, :, :3] = ((c * a + 255 * (255 - a) + 127) // 255).astype(np.uint8)
    dst[:, :, 3] = 255
