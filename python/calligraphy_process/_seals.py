"""Red seal stamps: found on the preview and painted out before the text
detector looks, since carved seal characters are text to it."""

from __future__ import annotations

import cv2
import numpy as np

from ._image import outline_to_picture
from ._records import Stamps


def find_stamps(bgr: np.ndarray, scale: float) -> Stamps:
    """The stamps of a picture seen at `scale` (`bgr`)."""
    mask, boxes, contours = find_seals(bgr)
    inv = 1.0 / scale
    boxes = [tuple(int(round(v * inv)) for v in (x, y, x + w, y + h)) for x, y, w, h in boxes]
    return Stamps(mask, scale, boxes, [outline_to_picture(c, scale) for c in contours])


def find_seals(bgr: np.ndarray) -> tuple[np.ndarray, list, list]:
    """Mask, boxes and outlines of red seal stamps.

    A stamp is a compact, well-filled patch of saturated red; red paper,
    red grid lines and red frames fail the size or shape tests.
    """
    h, w = bgr.shape[:2]
    bch, gch, rch = cv2.split(bgr)
    # Cheap test first: most works hold no strongly red pixel at all.
    if not (cv2.min(cv2.subtract(rch, gch), cv2.subtract(rch, bch)) >= 40).any():
        return np.zeros((h, w), np.uint8), [], []
    r, g, b = (c.astype(np.int16) for c in (rch, gch, bch))
    lead = r - np.maximum(g, b)
    # Redder than the paper itself (old paper is orange-brown), and red
    # rather than orange or yellow: green hardly above blue.
    lead_paper = int(np.median(lead[:: max(1, h // 200), :: max(1, w // 200)]))
    # Red rather than pink or purple: blue hardly above green either.
    red = ((lead >= max(60, lead_paper + 30)) & (2 * (g - b) <= r - g)
           & (10 * (b - g) <= 3 * (r - g))).astype(np.uint8) * 255
    mask = np.zeros((h, w), np.uint8)
    boxes: list = []
    contours_out: list = []
    if not red.any():
        return mask, boxes, contours_out
    short = min(h, w)
    k = max(3, int(short * 0.012) | 1)
    closed = cv2.morphologyEx(red, cv2.MORPH_CLOSE, cv2.getStructuringElement(cv2.MORPH_RECT, (k, k)))
    n, labels, stats, _ = cv2.connectedComponentsWithStats(closed, connectivity=8)
    area_min = max(30.0, 0.0004 * h * w)
    side_min = max(6, 0.02 * short)
    for i in range(1, n):
        x, y, bw, bh, area = stats[i]
        if area < area_min or area > 0.12 * h * w:
            continue
        if min(bw, bh) < side_min or max(bw, bh) > 3.0 * min(bw, bh):
            continue
        if area < 0.45 * bw * bh:
            continue
        # Stamps are dense in red; a closed ring of thin red lines is not.
        if np.count_nonzero(red[y:y + bh, x:x + bw]) < 0.2 * bw * bh:
            continue
        blob = (labels[y:y + bh, x:x + bw] == i).astype(np.uint8)
        cs, _ = cv2.findContours(blob, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
        if not cs:
            continue
        c = max(cs, key=cv2.contourArea) + np.array([x, y], np.int32)
        hull = cv2.convexHull(c)
        # Stamps are convex squares, rounds and ovals; skin and cloth are not.
        if cv2.contourArea(c) < 0.7 * max(1.0, cv2.contourArea(hull)):
            continue
        cv2.fillPoly(mask, [hull], 255)
        boxes.append((int(x), int(y), int(bw), int(bh)))
        contours_out.append(hull.reshape(-1, 2))
    if boxes:
        pad = max(1, k // 2)
        mask = cv2.dilate(mask, cv2.getStructuringElement(cv2.MORPH_RECT, (2 * pad + 1, 2 * pad + 1)))
    return mask, boxes, contours_out
