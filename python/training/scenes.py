"""Cluttered photographs made from a work: the work laid on a wooden table
with a dark desk edge, flowers, a hand and a printed caption card, at a
chosen size and place.  Used to measure whether the recognizer boxes the
writing and only the writing."""

from __future__ import annotations

import functools

import cv2
import numpy as np
from PIL import Image, ImageDraw, ImageFont

CAPTION = "书法作品欣赏 第三十二页 版权所有"


def wood(h: int, w: int, rng: np.random.Generator) -> np.ndarray:
    """BGR wood grain: warm brown with wavy darker streaks."""
    y = np.arange(h, dtype=np.float32)[:, None]
    x = np.arange(w, dtype=np.float32)[None, :]
    freq = rng.uniform(0.02, 0.05)
    wave = np.sin(freq * (y + 25 * np.sin(x / rng.uniform(80, 200))) + rng.uniform(0, 6))
    noise = cv2.GaussianBlur(rng.normal(0, 1, (h, w)).astype(np.float32), (0, 0), 3)
    t = 0.5 + 0.3 * wave + 0.15 * noise
    base = np.array(rng.choice([(60, 105, 160), (40, 80, 130), (90, 140, 190)]), np.float32)
    img = base[None, None, :] * (0.75 + 0.35 * t[:, :, None])
    return np.clip(img, 0, 255).astype(np.uint8)


def _flower(img: np.ndarray, cx: int, cy: int, r: int, rng: np.random.Generator) -> None:
    for _ in range(3):
        ax = (int(r * 1.4), int(r * 0.5))
        cv2.ellipse(img, (cx + int(rng.integers(-r, r)), cy + int(r * 1.2)), ax,
                    float(rng.uniform(0, 180)), 0, 360, (40, 130, 50), -1, cv2.LINE_AA)
    colour = tuple(int(c) for c in rng.choice([(150, 80, 240), (40, 200, 250), (200, 200, 250), (90, 60, 200)]))
    for k in range(6):
        a = k * np.pi / 3 + rng.uniform(0, 0.3)
        px, py = int(cx + 0.7 * r * np.cos(a)), int(cy + 0.7 * r * np.sin(a))
        cv2.ellipse(img, (px, py), (int(0.6 * r), int(0.35 * r)), float(np.degrees(a)), 0, 360,
                    colour, -1, cv2.LINE_AA)
    cv2.circle(img, (cx, cy), max(2, r // 3), (30, 160, 220), -1, cv2.LINE_AA)


def _hand(img: np.ndarray, cx: int, cy: int, r: int, angle: float) -> None:
    skin = (120, 160, 215)
    ca, sa = np.cos(angle), np.sin(angle)

    def at(u, v):
        return int(cx + u * ca - v * sa), int(cy + u * sa + v * ca)

    cv2.ellipse(img, (cx, cy), (int(r), int(0.8 * r)), float(np.degrees(angle)), 0, 360, skin, -1, cv2.LINE_AA)
    for k, length in enumerate((1.5, 1.8, 1.7, 1.3)):
        v = (-0.6 + 0.4 * k) * r
        cv2.line(img, at(0.5 * r, v), at((0.5 + length) * r, v * 1.1), skin, max(3, int(0.32 * r)), cv2.LINE_AA)
    cv2.line(img, at(0.0, 0.7 * r), at(0.9 * r, 1.5 * r), skin, max(3, int(0.34 * r)), cv2.LINE_AA)


@functools.lru_cache(maxsize=4)
def _caption_font(px: int):
    for path in ("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                 "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc"):
        try:
            return ImageFont.truetype(path, px, index=2)
        except OSError:
            continue
    return None


def _caption(img: np.ndarray, x: int, y: int, px: int) -> tuple[int, int, int, int] | None:
    font = _caption_font(px)
    if font is None:
        return None
    tw = int(font.getlength(CAPTION)) + px
    th = int(px * 1.8)
    h, w = img.shape[:2]
    x, y = min(max(0, x), max(0, w - tw)), min(max(0, y), max(0, h - th))
    card = Image.new("RGB", (tw, th), (245, 245, 240))
    ImageDraw.Draw(card).text((px // 2, px // 3), CAPTION, font=font, fill=(40, 40, 40))
    patch = np.asarray(card)[:, :, ::-1]
    ph, pw = min(th, h - y), min(tw, w - x)
    img[y:y + ph, x:x + pw] = patch[:ph, :pw]
    return x, y, x + pw, y + ph


def make_scene(work_bgr: np.ndarray, variant: int, work_share: float = 0.45):
    """A table photograph holding the work.

    Returns (scene BGR, the work's corners in the scene as a (4, 2) float
    array).  `work_share` is about the share of the scene's long side that
    the work's long side takes."""
    rng = np.random.default_rng(variant)
    wh, ww = work_bgr.shape[:2]
    long_side = 1400
    s = work_share * long_side / max(wh, ww)
    work = cv2.resize(work_bgr, (max(1, int(ww * s)), max(1, int(wh * s))), interpolation=cv2.INTER_AREA)
    wh, ww = work.shape[:2]
    H = int(max(wh / work_share * 0.8, wh + 200))
    W = int(max(ww / work_share * 0.8, ww + 200))
    scene = wood(H, W, rng)
    # A dark desk edge along one side.
    edge = int(rng.uniform(0.06, 0.14) * min(H, W))
    side = int(rng.integers(0, 4))
    dark = (int(rng.integers(10, 30)),) * 3
    if side == 0:
        scene[:edge] = dark
    elif side == 1:
        scene[-edge:] = dark
    elif side == 2:
        scene[:, :edge] = dark
    else:
        scene[:, -edge:] = dark
    # The work, slightly turned, with a soft shadow.
    angle = float(rng.uniform(-4, 4))
    x0 = int(rng.uniform(0.1, 0.9) * (W - ww))
    y0 = int(rng.uniform(0.1, 0.9) * (H - wh))
    corners = np.array([[0, 0], [ww, 0], [ww, wh], [0, wh]], np.float32)
    m = cv2.getRotationMatrix2D((ww / 2, wh / 2), angle, 1.0)
    m[:, 2] += (x0, y0)
    placed = cv2.warpAffine(work, m, (W, H), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT)
    mask = cv2.warpAffine(np.full((wh, ww), 255, np.uint8), m, (W, H), flags=cv2.INTER_NEAREST)
    shadow = cv2.GaussianBlur(np.roll(np.roll(mask, 12, 0), 12, 1), (0, 0), 10).astype(np.float32) / 255
    scene = (scene * (1 - 0.45 * shadow[:, :, None])).astype(np.uint8)
    scene[mask > 0] = placed[mask > 0]
    quad = cv2.transform(corners[None], m)[0]
    # Flowers in a corner away from the work where possible, a hand on the
    # work's edge, a printed caption card.
    for _ in range(int(rng.integers(2, 5))):
        r = int(rng.uniform(0.03, 0.06) * max(H, W))
        cx = int(rng.choice([rng.uniform(0, 0.25), rng.uniform(0.75, 1.0)]) * W)
        cy = int(rng.uniform(0, 1) * H)
        _flower(scene, cx, cy, r, rng)
    hx = int(quad[:, 0].max() + rng.uniform(-0.05, 0.1) * ww)
    hy = int(rng.uniform(quad[:, 1].min(), quad[:, 1].max()))
    _hand(scene, min(hx, W - 10), hy, int(0.05 * max(H, W)), float(rng.uniform(2.5, 3.8)))
    cap_px = max(12, int(0.018 * max(H, W)))
    _caption(scene, int(rng.uniform(0, 0.6) * W), int(quad[:, 1].max() + 20), cap_px)
    # A phone photograph: slight blur and noise.
    scene = cv2.GaussianBlur(scene, (0, 0), 0.7)
    scene = np.clip(scene.astype(np.int16) + rng.integers(-5, 6, scene.shape), 0, 255).astype(np.uint8)
    return scene, quad
