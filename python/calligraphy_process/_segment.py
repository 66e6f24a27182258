"""Characters: the strokes of the cleaned ink grouped into characters."""

from __future__ import annotations

import cv2
import numpy as np

from ._clean import remove_dark_masses, remove_lines, remove_slanted_lines
from ._records import Characters
from ._stats import weighted_median


def _components(ink: np.ndarray):
    n, labels, stats, _ = cv2.connectedComponentsWithStats(ink, connectivity=8)
    return n, labels, stats[1:].astype(np.int64)


# Pieces up to 1.4 times taller than wide are usual (left and right halves
# of a character); the limit narrows only beyond that.
ASPECT_SLACK = 1.4
# Characters are rarely narrower than this; pages of narrow parts (日, 月)
# must not cut their characters in two.
ASPECT_FLOOR = 0.6


def estimate_char_size(stats: np.ndarray, shape) -> float:
    """Typical character size from the ink-weighted median component size.

    A character's largest part spans most of it, and large parts carry most
    of the ink, so the weighted median lands near one character."""
    if len(stats) == 0:
        return 0.0
    side = np.maximum(stats[:, 2], stats[:, 3]).astype(np.float64)
    area = stats[:, 4].astype(np.float64)
    keep = side < 0.9 * max(shape)
    if keep.any():
        side, area = side[keep], area[keep]
    return weighted_median(side, area) * 1.15


def _typical_aspect(stats: np.ndarray, stroke: float, shape) -> float:
    """Ink-weighted median width over median height of the parts larger
    than paper grain, kept within what characters can be."""
    parts = _above_grain(stats, stroke)
    parts = parts[np.maximum(parts[:, 2], parts[:, 3]) < 0.9 * max(shape)]
    if len(parts) == 0:
        return 1.0
    area = parts[:, 4].astype(np.float64)
    ratio = weighted_median(parts[:, 2], area) / max(1.0, weighted_median(parts[:, 3], area))
    return float(np.clip(ratio, ASPECT_FLOOR, 1.0 / ASPECT_FLOOR))


def _above_grain(stats: np.ndarray, stroke: float) -> np.ndarray:
    """The components larger than paper grain."""
    return stats[stats[:, 4] >= max(4.0, 0.15 * stroke * stroke)]


def _size_without_specks(stats: np.ndarray, stroke: float, shape) -> float:
    """estimate_char_size over the components larger than paper grain."""
    parts = _above_grain(stats, stroke)
    return estimate_char_size(parts, shape) if len(parts) else 0.0


class _UnionFind:
    def __init__(self, boxes: np.ndarray):
        self.parent = list(range(len(boxes)))
        self.box = boxes.astype(np.int64).copy()

    def find(self, i: int) -> int:
        while self.parent[i] != i:
            self.parent[i] = self.parent[self.parent[i]]
            i = self.parent[i]
        return i


def _close_pairs(boxes: np.ndarray, gap: float, limit: float) -> np.ndarray:
    """Pairs (i, j) of boxes at most `gap` apart whose union fits in `limit`,
    closest first (ties: smaller union first)."""
    x0, y0, x1, y1 = (boxes[:, k].astype(np.float64) for k in range(4))
    order = np.argsort(x0, kind="stable")
    sx0 = x0[order]
    # Sweep along x: each box meets the boxes that start before it ends.
    ends = np.searchsorted(sx0, x1[order] + gap, side="right")
    counts = np.maximum(0, ends - np.arange(len(order)) - 1)
    total = int(counts.sum())
    if total == 0:
        return np.zeros((0, 2), np.int64)
    p = np.repeat(np.arange(len(order)), counts)
    step = np.arange(total) - np.repeat(np.cumsum(counts) - counts, counts) + 1
    i, j = order[p], order[p + step]
    gx = np.maximum(0.0, np.maximum(x0[j] - x1[i], x0[i] - x1[j]))
    gy = np.maximum(0.0, np.maximum(y0[j] - y1[i], y0[i] - y1[j]))
    uw = np.maximum(x1[i], x1[j]) - np.minimum(x0[i], x0[j])
    uh = np.maximum(y1[i], y1[j]) - np.minimum(y0[i], y0[j])
    ok = (gx <= gap) & (gy <= gap) & (uw <= limit) & (uh <= limit)
    i, j = i[ok], j[ok]
    d, u = np.maximum(gx, gy)[ok], np.maximum(uw, uh)[ok]
    # Index order breaks the remaining ties, so the result never depends on
    # the sort's behaviour.
    rank = np.lexsort((np.maximum(i, j), np.minimum(i, j), u, d))
    return np.stack([i[rank], j[rank]], axis=1)


def group(boxes: np.ndarray, size: float, aspect: float = 1.0) -> list[list[int]]:
    """Merge nearby parts into characters, never beyond about one character.

    Pairs are merged closest first; a merge that would make a group larger
    than a character in either direction is refused, which keeps columns of
    tightly set characters apart."""
    n = len(boxes)
    if n == 0:
        return []
    gap = 0.22 * size
    limit = 1.3 * size
    # Tall characters set close side by side (seal in a grid) fit two to a
    # square of the size: where the parts are markedly tall (or wide), so
    # is the limit.
    limit_x = limit * min(1.0, ASPECT_SLACK * aspect)
    limit_y = limit * min(1.0, ASPECT_SLACK / aspect)
    uf = _UnionFind(boxes)
    box = boxes.astype(np.int64).tolist()
    parent = uf.parent
    for a, b in _close_pairs(boxes, gap, limit).tolist():
        ra, rb = uf.find(a), uf.find(b)
        if ra == rb:
            continue
        ba, bb = box[ra], box[rb]
        u = [min(ba[0], bb[0]), min(ba[1], bb[1]), max(ba[2], bb[2]), max(ba[3], bb[3])]
        if u[2] - u[0] > limit_x or u[3] - u[1] > limit_y:
            continue
        parent[rb] = ra
        box[ra] = u
    uf.box = np.array(box, np.int64).reshape(-1, 4)
    # Characters such as 二 or 三 leave wide gaps between their strokes: a
    # group much smaller than a character joins its nearest neighbour when
    # the two together still fit in one character.
    roots = np.array(sorted({uf.find(i) for i in range(n)}), np.int64)
    rb = uf.box[roots].astype(np.float64)
    alive = np.ones(len(roots), bool)
    for k in range(len(roots)):
        b = rb[k]
        if not alive[k] or max(b[2] - b[0], b[3] - b[1]) >= 0.6 * size:
            continue
        gx = np.maximum(0, np.maximum(rb[:, 0] - b[2], b[0] - rb[:, 2]))
        gy = np.maximum(0, np.maximum(rb[:, 1] - b[3], b[1] - rb[:, 3]))
        uw = np.maximum(rb[:, 2], b[2]) - np.minimum(rb[:, 0], b[0])
        uh = np.maximum(rb[:, 3], b[3]) - np.minimum(rb[:, 1], b[1])
        d = np.maximum(gx, gy)
        ok = alive & (uw <= limit) & (uh <= limit) & (d < 0.6 * size)
        ok[k] = False
        if not ok.any():
            continue
        j = int(np.flatnonzero(ok)[np.argmin(d[ok])])
        uf.parent[int(roots[k])] = int(roots[j])
        rb[j] = (min(b[0], rb[j, 0]), min(b[1], rb[j, 1]), max(b[2], rb[j, 2]), max(b[3], rb[j, 3]))
        uf.box[int(roots[j])] = rb[j].astype(np.int64)
        alive[k] = False
    groups: dict[int, list[int]] = {}
    for i in range(n):
        groups.setdefault(uf.find(i), []).append(i)
    return list(groups.values())


def _group_size(boxes: np.ndarray, area: np.ndarray, groups: list[list[int]], size: float) -> float:
    """Ink-weighted median size of the groups that are character-sized."""
    sides, weights = [], []
    for g in groups:
        b = boxes[g]
        side = max(b[:, 2].max() - b[:, 0].min(), b[:, 3].max() - b[:, 1].min())
        if side >= 0.4 * size:
            sides.append(side)
            weights.append(area[g].sum())
    if not sides:
        return size
    return weighted_median(np.array(sides, np.float64), np.array(weights, np.float64)) * 1.05


def find_characters(ink: np.ndarray, stroke: float) -> Characters:
    h, w = ink.shape
    empty = Characters(np.zeros((0, 4), np.int32), 0.0, ink)
    if not ink.any():
        return empty
    # Long rules, frames and grid lines first, so they do not glue
    # characters together or inflate the size estimate.
    # A line must span a good part of the page along its own direction:
    # on a long scroll the strokes of a character are never that long.
    long_side = 0.15 * max(h, w)
    clean = remove_lines(ink, stroke, max(20, int(max(0.3 * w, long_side))),
                         max(20, int(max(0.3 * h, long_side))))
    if stroke >= 6:
        # Hairlines far thinner than the brush: dotted and diagonal guide
        # lines of copybook grids, paper fibres, scratches.
        clean = cv2.morphologyEx(clean, cv2.MORPH_OPEN, np.ones((3, 3), np.uint8))
    n, labels, stats = _components(clean)
    if len(stats) == 0:
        return empty
    size = _size_without_specks(stats, stroke, (h, w))
    if size < 6:
        return empty
    unmassed = remove_dark_masses(clean, labels, stats, stroke, size)
    if not np.array_equal(unmassed, clean):
        # the mass made its component look like one huge character
        n, labels, stats = _components(unmassed)
        size = _size_without_specks(stats, stroke, (h, w)) or size
        if size < 6:
            return empty
    # Second pass with the character size known: grid lines inside cells.
    clean2 = remove_lines(unmassed, stroke, max(12, int(1.2 * size)), max(12, int(1.2 * size)))
    clean2 = remove_slanted_lines(clean2, stroke, size)
    if not np.array_equal(clean2, clean):
        clean = clean2
        n, labels, stats = _components(clean)
        if len(stats) == 0:
            return empty
    area = stats[:, 4].astype(np.float64)
    side = np.maximum(stats[:, 2], stats[:, 3]).astype(np.float64)
    keep = (area >= max(4.0, 0.0015 * size * size)) & (side >= 0.04 * size)
    # Dark blobs much bigger than a character (hands, book edges, shadows)
    # are not writing.
    fill = area / np.maximum(1.0, stats[:, 2].astype(np.float64) * stats[:, 3])
    keep &= ~((side > 2.5 * size) & (fill > 0.5))
    # Hollow frames and long rules that survived line removal.
    keep &= ~((side > 2.0 * size) & (fill < 0.06))
    idx = np.flatnonzero(keep)
    if len(idx) > 3000:
        idx = idx[np.argsort(-area[idx], kind="stable")[:3000]]
        idx.sort()
    comp_boxes = np.stack([stats[idx, 0], stats[idx, 1], stats[idx, 0] + stats[idx, 2],
                           stats[idx, 1] + stats[idx, 3]], axis=1) if len(idx) else np.zeros((0, 4), np.int64)
    aspect = _typical_aspect(stats, stroke, (h, w))
    groups = group(comp_boxes, size, aspect)
    # Characters built of many small strokes (seal, clerical) make the
    # estimate from single parts too small: re-estimate from the groups
    # until it settles.
    for _ in range(3):
        new_size = _group_size(comp_boxes, area[idx], groups, size)
        if new_size <= 1.1 * size:
            break
        size = new_size
        groups = group(comp_boxes, size, aspect)
    boxes = []
    for g in groups:
        b = comp_boxes[g]
        x0, y0 = b[:, 0].min(), b[:, 1].min()
        x1, y1 = b[:, 2].max(), b[:, 3].max()
        ink_area = area[idx[g]].sum()
        bw, bh = x1 - x0, y1 - y0
        # Small groups are captions, page numbers, watermarks or stray marks.
        if max(bw, bh) < 0.4 * size:
            continue
        if ink_area < 0.02 * size * size:
            continue
        if ink_area > 0.85 * bw * bh and max(bw, bh) > 0.5 * size:
            continue
        # Dark ground spread over most of a photograph (a desk, a black page
        # in perspective) is no character, however large the estimate.
        if bw > 0.6 * w and bh > 0.6 * h and ink_area > 0.45 * bw * bh:
            continue
        # A character has at least one real stroke; a cloud of specks is
        # paper grain, a worn edge or a torn border.
        if area[idx[g]].max() < 0.012 * size * size:
            continue
        boxes.append((x0, y0, x1, y1))
    return Characters(np.array(boxes, np.int32).reshape(-1, 4), size, clean)
