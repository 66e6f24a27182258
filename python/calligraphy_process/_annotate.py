"""The annotated picture: character boxes, stamp outlines and a legend band
drawn in Chinese."""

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

MIN_FONT_PX = 12
# Legend text height as a share of the work's long side: readable once the
# window fits a scroll or a banner, legend included, into its square area.
BESIDE_TEXT = 0.028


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
    """A run of legend text, after a colour swatch of a script when
    `swatch` is its index."""
    text: str
    swatch: int | None = None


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
        if chinese:
            lines.append(LegendLine([[Seg("书体："), Seg(names[s], s), Seg(f"  置信度 {pct}%")]]))
        else:
            lines.append(LegendLine([[Seg("Script: "), Seg(names[s], s), Seg(f"  confidence {pct}%")]]))
        r = result.runner_up
        if r is not None:
            rp = int(round(100 * result.shares[r]))
            lines.append(LegendLine([[Seg("次选：" if chinese else "Runner-up: "), Seg(names[r], r), Seg(f"  {rp}%")]]))
        n = result.characters
        counts_line = LegendLine([[Seg(f"识别 {n} 字：" if chinese else f"{n} characters read: ")]])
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


def _line_width(font, px: int, line) -> int:
    w = 0
    for text, swatch in line:
        if swatch is not None:
            w += int(px * 0.9)
        w += _measure(font, text)
    return w


def _layout(lines, width: int, area: float, text_px: float = 0.0):
    """Font size and line arrangement for the band."""
    px = int(np.clip(max(0.03 * np.sqrt(area), text_px), MIN_FONT_PX, 400))
    sep = [("    ", None)]
    joined = [seg for i, line in enumerate(lines) for seg in (sep if i else []) + line]
    while True:
        font = _font(px)
        if font is None:
            return None, px, lines
        margin = px // 2
        if _line_width(font, px, joined) + 2 * margin <= width:
            return font, px, [joined]
        if max(_line_width(font, px, l) for l in lines) + 2 * margin <= width:
            return font, px, lines
        if px <= MIN_FONT_PX:
            return font, px, lines
        px = max(MIN_FONT_PX, int(px * 0.85))


def legend_band(result, width: int, area: float, text_px: float = 0.0) -> tuple[np.ndarray, int]:
    """A white band (BGR) holding the legend, `width` pixels wide at least,
    and its text height."""
    lines = legend_lines(result, chinese=_cjk_face() is not None)
    font, px, lines = _layout(lines, width, area, text_px)
    if font is None:
        return _fallback_band(legend_lines(result, chinese=False), width, px), px
    return _draw_lines(font, px, lines, width, rule="top"), px


def legend_column(result, px: int) -> tuple[np.ndarray, int]:
    """The legend as a panel (BGR) to stand beside a tall work, text `px`
    high, the per-script counts one to a line so the panel stays narrow."""
    chinese = _cjk_face() is not None
    font = _font(px) if chinese else None
    if font is None:
        return _fallback_band(legend_lines(result, chinese=False), 1, px), px
    lines = []
    for line in legend(result, chinese):
        if not line.stack:
            lines.append([(seg.text, seg.swatch) for seg in line.segs()])
            continue
        lines.append([(seg.text, seg.swatch) for seg in line.pieces[0]])
        for piece in line.pieces[1:]:
            lines.append([("  ", None)] + [(seg.text.strip() if seg.swatch is None else seg.text, seg.swatch)
                                           for seg in piece])
    return _draw_lines(font, px, lines, 1, rule="left"), px


def _draw_lines(font, px: int, lines, width: int, rule: str) -> np.ndarray:
    margin = px // 2
    line_h = int(round(px * 1.45))
    band_w = max(width, max(_line_width(font, px, l) for l in lines) + 2 * margin)
    band_h = line_h * len(lines) + margin
    img = Image.new("RGB", (band_w, band_h), (252, 250, 245))
    draw = ImageDraw.Draw(img)
    if rule == "top":
        draw.rectangle([0, 0, band_w - 1, max(0, px // 12)], fill=(120, 120, 120))
    else:
        draw.rectangle([0, 0, max(0, px // 12), band_h - 1], fill=(120, 120, 120))
    y = margin // 2 + (line_h - px) // 2
    for line in lines:
        x = margin
        for text, swatch in line:
            if swatch is not None:
                b, g, r = SCRIPT_COLOURS[swatch]
                s = int(px * 0.6)
                top = y + int(px * 0.3)
                draw.rectangle([x, top, x + s, top + s], outline=(r, g, b), width=max(1, px // 8))
                x += int(px * 0.9)
            draw.text((x, y), text, font=font, fill=(20, 20, 20))
            x += _measure(font, text)
        y += line_h
    rgb = np.asarray(img)
    return np.ascontiguousarray(rgb[:, :, ::-1])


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
    """The picture, opaque, with boxes and stamps drawn and the legend below
    it, or beside it when the work is so tall that a band below would be
    unreadable once the window fits the whole into its square area."""
    h, w = bgra.shape[:2]
    # A wide banner's band grows with its width, so the text stays readable
    # once the whole is fitted into the window's square area.
    band, px = legend_band(result, max(w, 1), float(max(1, h) * max(1, w)), BESIDE_TEXT * w)
    legend, beside = band, False
    if h > w:
        column, px_col = legend_column(result, int(np.clip(BESIDE_TEXT * h, MIN_FONT_PX, 400)))
        # Text size once the whole is fitted into a square.
        below_px = px / max(h + band.shape[0], w, band.shape[1])
        beside_px = px_col / max(h, column.shape[0], w + column.shape[1])
        if beside_px > 1.25 * below_px:
            legend, beside = column, True
    lh, lw = legend.shape[:2]
    if beside:
        out = np.empty((max(h, lh), w + lw, 4), np.uint8)
        out[:, :w] = (235, 235, 235, 255)
    else:
        out = np.empty((h + lh, max(w, lw), 4), np.uint8)
        out[:h, w:] = (235, 235, 235, 255)
    copy_opaque(bgra, out[:h, :w])
    canvas = out[:h, :w]
    # The window shrinks the picture to about 560 px without smoothing, which
    # drops lines thinner than the shrink factor; but a line never gets heavy
    # next to the character it frames (long scrolls).
    t = max(1, int(round(max(out.shape[:2]) / 450)))
    for (x0, y0, x1, y1), s in zip(result.boxes, result.box_scripts):
        colour = SCRIPT_COLOURS[int(s)] + (255,)
        tb = max(1, min(t, int(max(x1 - x0, y1 - y0) / 16)))
        cv2.rectangle(canvas, (int(x0), int(y0)), (int(x1) - 1, int(y1) - 1), colour, tb, cv2.LINE_8)
    for c in result.seal_contours:
        c = c.astype(np.int32).reshape(-1, 1, 2)
        side = max(int(np.ptp(c[:, 0, 0])), int(np.ptp(c[:, 0, 1])))
        ts = max(2, min(2 * t, side // 15))
        cv2.polylines(canvas, [c], True, SEAL_COLOUR + (255,), ts, cv2.LINE_AA)
    if beside:
        out[:lh, w:, :3] = legend
        out[lh:, w:, :3] = 250
        out[:, w:, 3] = 255
    else:
        out[h:, :lw, :3] = legend
        out[h:, lw:, :3] = 250
        out[h:, :, 3] = 255
    return out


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
