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

import functools
import glob
import os
from dataclasses import dataclass, field

import cv2
import numpy as np
from PIL import Image, ImageDraw, ImageFont

from ._scripts import SCRIPT_NAMES_ZH, SCRIPTS as SCRIPT_NAMES_EN

# B, G, R: strong mid-bright colours that read on white paper and on black
# rubbings alike, far apart in hue; no red (the stamps), no orange (the
# window's frame around the picture), no cyan (the stamps' outlines).
SCRIPT_COLOURS = (
    (225, 60, 125),   # seal: violet
    (230, 95, 40),    # clerical: blue
    (40, 150, 20),    # regular: green
    (0, 150, 185),    # running: ochre
    (150, 30, 230),   # cursive: magenta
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

INK = (20, 20, 20)
NOTE_COLOUR = (90, 90, 90)
LABEL_GROUND = (255, 255, 250)    # RGB
LABEL_EDGE = (120, 120, 120)      # RGB
# Marks of a reading, in the picture and in the panel alike.
UNSURE = "unsure"        # read without confidence: dashed
CORRECTED = "corrected"  # the known text corrects it: a dot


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
    `swatch` is its index; `mark` (UNSURE, CORRECTED) marks its text, and
    `sample` draws that mark alone, for the legend."""
    text: str
    swatch: int | None = None
    colour: tuple = INK     # RGB
    mark: str | None = None
    sample: str | None = None


def mark_of(c) -> str | None:
    return CORRECTED if c.corrected else UNSURE if c.uncertain else None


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


@functools.lru_cache(maxsize=8192)
def _measure(font, text: str) -> int:
    # Measured once per string and font size: laying out the panel asks for
    # the same runs and characters over and over.
    return int(np.ceil(font.getlength(text)))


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


def panel_items(result, chinese: bool) -> list[tuple[str, list]]:
    """The panel's paragraphs, as (kind, segments): the 释文, its source and
    the legend lines."""
    items: list[tuple[str, list]] = []
    t = result.transcript
    if result.script is not None and chinese:
        if not t.offered:
            items.append(("note", [Seg(f"释文：{SCRIPT_NAMES_ZH[result.script]}暂不提供释文", colour=NOTE_COLOUR)]))
        elif t.chars:
            head = "释文（隶书，仅供参考）：" if t.less_sure else "释文："
            segs = [Seg(head)]
            for c in t.chars:
                segs.append(Seg(c.char or "□", mark=mark_of(c)))
            items.append(("text", segs))
            if t.source is not None:
                author = f"  {t.source.author}" if t.source.author else ""
                fixed = sum(c.corrected for c in t.chars)
                items.append(("source", [Seg(f"出处：《{t.source.title}》{author}"),
                                         Seg(f"（据原文校正 {fixed} 字）" if fixed else "", colour=NOTE_COLOUR)]))
            key = []
            if any(c.uncertain for c in t.chars):
                key.append(Seg("虚线：未能确认  ", sample=UNSURE))
            if any(c.corrected for c in t.chars):
                key.append(Seg("圆点：据原文校正", sample=CORRECTED))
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


def _dashed_line(draw, x0: int, x1: int, y: int, fill, width: int, dash: int) -> None:
    for a in range(x0, x1, 2 * dash):
        draw.line([(a, y), (min(a + dash, x1) - 1, y)], fill=fill, width=width)


@functools.lru_cache(maxsize=64)
def _ink_rows(font) -> tuple[int, int]:
    """Top and bottom of a full character's ink below where text is drawn."""
    box = font.getbbox("永")
    return box[1], box[3]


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
