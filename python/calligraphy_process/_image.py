"""The picture as it comes in: the input check, scaling, compositing over
paper, and the conversion of boxes between a scaled frame and the
picture's own pixels."""

from __future__ import annotations

import cv2
import numpy as np


def as_bgra(image) -> np.ndarray:
    """The picture as a uint8 (h, w, 4) array, without copying when it
    already is one.  Grey and BGR pictures are accepted for convenience."""
    if not isinstance(image, np.ndarray):
        try:
            image = np.asarray(image)
        except Exception as exc:
            raise ValueError(f"image must be a numpy array, not {type(image).__name__}") from exc
    if image.dtype != np.uint8:
        raise ValueError(f"image must have dtype uint8, got {image.dtype}")
    if image.ndim == 2:
        image = image[:, :, None]
    if image.ndim != 3:
        raise ValueError(f"image must have shape (height, width, 4), got {image.shape}")
    c = image.shape[2]
    if c == 4:
        return image
    if c not in (1, 3):
        raise ValueError(f"image must have 4 channels (B, G, R, A), got {c}")
    h, w = image.shape[:2]
    out = np.empty((h, w, 4), np.uint8)
    out[:, :, :3] = image if c == 3 else image[:, :, :1]
    out[:, :, 3] = 255
    return out


def over_white(bgr: np.ndarray, alpha: np.ndarray) -> np.ndarray:
    """Composite straight-alpha colour over white paper."""
    a = alpha.astype(np.uint16)[:, :, None]
    out = (bgr.astype(np.uint16) * a + 255 * (255 - a) + 127) // 255
    return out.astype(np.uint8)


def scaled(bgra: np.ndarray, scale: float) -> np.ndarray:
    """Opaque BGR copy of a (h, w, 4) picture at `scale`: an integer block
    average first (OpenCV's fast path on big pictures), then the rest."""
    h, w = bgra.shape[:2]
    k = max(1, min(int(1.0 / scale), h, w)) if scale < 1 else 1
    if k > 1:
        hh, ww = (h // k) * k, (w // k) * k
        small = cv2.resize(bgra[:hh, :ww], (ww // k, hh // k), interpolation=cv2.INTER_AREA)
    else:
        small = bgra
    th, tw = max(1, int(round(h * scale))), max(1, int(round(w * scale)))
    if small.shape[:2] != (th, tw):
        interp = cv2.INTER_AREA if tw < small.shape[1] else cv2.INTER_LINEAR
        small = cv2.resize(small, (tw, th), interpolation=interp)
    alpha = small[:, :, 3]
    # cvtColor drops the alpha channel several times faster than a strided copy
    bgr = cv2.cvtColor(small, cv2.COLOR_BGRA2BGR)
    if alpha.min() < 255:
        bgr = over_white(bgr, alpha)
    return bgr


def boxes_to_picture(boxes: np.ndarray, scale: float, shape) -> np.ndarray:
    """Boxes of a frame `scale` times the picture's size, in picture pixels,
    within the picture of `shape` (h, w)."""
    h, w = shape[:2]
    out = np.round(np.asarray(boxes, np.float64).reshape(-1, 4) * (1.0 / scale)).astype(np.int64)
    out[:, [0, 2]] = np.clip(out[:, [0, 2]], 0, w)
    out[:, [1, 3]] = np.clip(out[:, [1, 3]], 0, h)
    return out


def union_box(boxes: np.ndarray, members) -> tuple:
    """The box around `boxes[members]`, (x0, y0, x1, y1)."""
    b = boxes[np.asarray(list(members), np.int64)]
    return (int(b[:, 0].min()), int(b[:, 1].min()), int(b[:, 2].max()), int(b[:, 3].max()))


def outline_to_picture(points: np.ndarray, scale: float) -> np.ndarray:
    """An outline of pixel centres in a scaled frame, in picture pixels."""
    return np.round((np.asarray(points, np.float64) + 0.5) * (1.0 / scale) - 0.5).astype(np.int32)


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
