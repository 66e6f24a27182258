"""Rewrites that make a network run faster in cv2.dnn without changing what
it computes (beyond float rounding).

    cd python && /usr/bin/python3 -m training.graph_speed FILE.onnx [--shape 1,3,48,480]

The reader's tools apply them (training.reader_model's `make_reader`, which
training.train_reader builds on), so a retrained reader gets them too; the
command applies them to a file in place.  Both are idempotent.  The
detector and the second judge's text features are left as they are: on
them neither rewrite measured faster (the split one was 1.7 x slower on
the batched text features), and cv2.dnn fuses a convolution's scale and
shift itself there.

- (With --fold only, not on the shipped reader:) a convolution's
  per-channel or scalar multiply and add after it folded into its weights
  and bias.  (Batch normalisation cv2.dnn fuses itself; folded here, its
  graph simplifier loses the swish after it.)
- A 5 x 5 depthwise convolution as four 3 x 3 ones on shifted windows,
  summed: this OpenCV has a fast path for 3 x 3 depthwise kernels only, and
  runs a 5 x 5 one about nine times slower.

`check` runs the graph before and after through cv2.dnn on the same input
and gives the largest difference of the outputs.
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
from collections import defaultdict
from pathlib import Path

import numpy as np
import onnx
from onnx import helper, numpy_helper


def _attr(node, name, default=None):
    for a in node.attribute:
        if a.name == name:
            return helper.get_attribute_value(a)
    return default


class _Graph:
    def __init__(self, model: onnx.ModelProto):
        self.g = model.graph
        self.inits = {t.name: t for t in self.g.initializer}
        self.outputs = {o.name for o in self.g.output}
        self.fresh = 0

    def array(self, name: str) -> np.ndarray | None:
        t = self.inits.get(name)
        return None if t is None else numpy_helper.to_array(t)

    def add_init(self, arr: np.ndarray, hint: str, exact: bool = False) -> str:
        self.fresh += 1
        name = hint if exact and hint not in self.inits else f"{hint}.speed{self.fresh}"
        t = numpy_helper.from_array(np.ascontiguousarray(arr), name)
        self.g.initializer.append(t)
        self.inits[name] = t
        return name

    def drop_unused(self) -> None:
        used = {i for n in self.g.node for i in n.input} | self.outputs
        keep = [t for t in self.g.initializer if t.name in used]
        del self.g.initializer[:]
        self.g.initializer.extend(keep)
        self.inits = {t.name: t for t in keep}


def _per_channel(arr: np.ndarray, channels: int) -> np.ndarray | None:
    """`arr` as one value per output channel, if it broadcasts so over an
    (n, channels, h, w) tensor."""
    a = np.asarray(arr, np.float32)
    if a.size == 1:
        return np.full(channels, float(a.reshape(-1)[0]), np.float32)
    shape = tuple(a.shape)
    while shape and shape[0] == 1 and len(shape) > 3:
        shape = shape[1:]
    if shape in ((channels, 1, 1),):
        return a.reshape(channels)
    return None


def fold_affine(model: onnx.ModelProto) -> int:
    """Fold scalar / per-channel Mul and Add after a Conv into it; the
    number of nodes folded."""
    gr = _Graph(model)
    # by position: protobuf hands out fresh wrappers, so id() is no identity
    nodes = list(gr.g.node)
    users = defaultdict(list)
    for k, n in enumerate(nodes):
        for i in n.input:
            users[i].append(k)
    folded, removed = 0, set()
    for conv in nodes:
        if conv.op_type != "Conv":
            continue
        w = gr.array(conv.input[1])
        if w is None or (len(conv.input) > 2 and gr.array(conv.input[2]) is None):
            continue
        channels = w.shape[0]
        b = gr.array(conv.input[2]) if len(conv.input) > 2 else np.zeros(channels, np.float32)
        w, b = w.astype(np.float32).copy(), b.astype(np.float32).copy()
        changed = False
        while conv.output[0] not in gr.outputs and len(users[conv.output[0]]) == 1:
            k = users[conv.output[0]][0]
            nxt = nodes[k]
            if nxt.op_type not in ("Mul", "Add") or len(nxt.input) != 2:
                break
            other = nxt.input[1] if nxt.input[0] == conv.output[0] else nxt.input[0]
            arr = gr.array(other)
            v = None if arr is None else _per_channel(arr, channels)
            if v is None:
                break
            if nxt.op_type == "Mul":
                w *= v.reshape(-1, *([1] * (w.ndim - 1)))
                b *= v
            else:
                b += v
            conv.output[0] = nxt.output[0]
            removed.add(k)
            folded += 1
            changed = True
        if changed:
            conv.input[1] = gr.add_init(w, conv.input[1])
            bias = gr.add_init(b, conv.input[1] + ".bias")
            if len(conv.input) > 2:
                conv.input[2] = bias
            else:
                conv.input.append(bias)
    keep = [n for k, n in enumerate(nodes) if k not in removed]
    del gr.g.node[:]
    gr.g.node.extend(keep)
    gr.drop_unused()
    return folded


# the name of a window's kernel: the 5 x 5 kernel's, this and the window's place
PART = ".window"
# Each 3 x 3 window of a 5 x 5 kernel owns these of its rows (and columns):
# the window at 0 rows 0-2, the window at 2 rows 3-4.
_WINDOWS = ((0, (0, 1, 2)), (2, (3, 4)))


def split_depthwise(model: onnx.ModelProto) -> int:
    """Each 5 x 5 depthwise Conv with padding 2 as four 3 x 3 ones whose
    windows cover its kernel once, on asymmetric padding so each reads the
    same shifted window, and their sum; the number split."""
    gr = _Graph(model)
    nodes, split = [], 0
    for conv in gr.g.node:
        w = gr.array(conv.input[1]) if conv.op_type == "Conv" else None
        group = int(_attr(conv, "group", 1)) if w is not None else 0
        if (w is None or w.shape[2:] != (5, 5) or w.shape[1] != 1 or group != w.shape[0]
                or list(_attr(conv, "pads", [0] * 4)) != [2, 2, 2, 2]
                or list(_attr(conv, "dilations", [1, 1])) != [1, 1]
                or _attr(conv, "auto_pad", b"NOTSET") not in (b"NOTSET", "NOTSET")):
            nodes.append(conv)
            continue
        strides = list(_attr(conv, "strides", [1, 1]))
        bias = gr.array(conv.input[2]) if len(conv.input) > 2 else None
        parts = []
        for a, rows in _WINDOWS:
            for c, cols in _WINDOWS:
                k = np.zeros((w.shape[0], 1, 3, 3), np.float32)
                for r in rows:
                    for q in cols:
                        k[:, :, r - a, q - c] = w[:, :, r, q]
                inputs = [conv.input[0], gr.add_init(k, f"{conv.input[1]}{PART}{a}{c}", exact=True)]
                if bias is not None and not parts:
                    # the bias once, under its own name
                    inputs.append(conv.input[2])
                out = f"{conv.output[0]}.part{a}{c}"
                nodes.append(helper.make_node(
                    "Conv", inputs, [out], name=f"{conv.name}.part{a}{c}", group=group,
                    kernel_shape=[3, 3], strides=strides, pads=[2 - a, 2 - c, a, c]))
                parts.append(out)
        total = parts[0]
        for i, p in enumerate(parts[1:]):
            out = conv.output[0] if i == len(parts) - 2 else f"{conv.output[0]}.sum{i}"
            nodes.append(helper.make_node("Add", [total, p], [out], name=f"{conv.name}.sum{i}"))
            total = out
        split += 1
    del gr.g.node[:]
    gr.g.node.extend(nodes)
    gr.drop_unused()
    return split


def speed_up(model: onnx.ModelProto, fold: bool = False) -> tuple[onnx.ModelProto, dict]:
    """The graph with the split (and with `fold`, the folding first, so the
    split kernels carry the folded scale), and how many of each were made.
    The reader is not folded: folded, its convolutions' trained weights
    could not be taken back out of the shipped file to train on (and the
    folding saved only 4 % of a pass)."""
    folded = fold_affine(model) if fold else 0
    split = split_depthwise(model)
    return model, {"folded": folded, "split": split}


def joined_depthwise(initializers: dict) -> dict:
    """The 5 x 5 kernels split_depthwise cut into windows, put back
    together from the windows' initializers (name -> array), by the name
    of the kernel they came from."""
    out: dict = {}
    for name, arr in initializers.items():
        base, sep, where = name.rpartition(PART)
        if not sep or len(where) != 2 or not set(where) <= {"0", "2"}:
            continue
        a, c = int(where[0]), int(where[1])
        k = out.setdefault(base, np.zeros((arr.shape[0], 1, 5, 5), np.float32))
        rows = dict(_WINDOWS)[a]
        cols = dict(_WINDOWS)[c]
        for r in rows:
            for q in cols:
                k[:, :, r, q] = arr[:, :, r - a, q - c]
    return out


def _saved(model: onnx.ModelProto) -> str:
    fd, path = tempfile.mkstemp(suffix=".onnx")
    os.close(fd)
    onnx.save(model, path)
    return path


def check(before: onnx.ModelProto, after: onnx.ModelProto, shape: tuple, seed: int = 0) -> float:
    """Largest absolute difference of the two graphs' outputs, run by
    cv2.dnn on the same smooth random input of `shape`."""
    import cv2
    rng = np.random.default_rng(seed)
    n, c, h, w = shape
    # smooth, so the convolutions see structure rather than noise
    small = rng.uniform(-1, 1, (n * c, max(2, h // 4), max(2, w // 4))).astype(np.float32)
    x = np.stack([cv2.resize(s, (w, h), interpolation=cv2.INTER_LINEAR) for s in small]).reshape(shape)
    outs = []
    for m in (before, after):
        path = _saved(m)
        try:
            net = cv2.dnn.readNetFromONNX(path)
        finally:
            Path(path).unlink()
        net.setInput(np.ascontiguousarray(x))
        outs.append(np.asarray(net.forward(), np.float32))
    return float(np.max(np.abs(outs[0] - outs[1])))


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("file", type=Path)
    ap.add_argument("--shape", default=None, help="input shape for the check, e.g. 1,3,48,480")
    ap.add_argument("--fold", action="store_true", help="fold scale and shift into the convolutions too")
    args = ap.parse_args(argv)
    before = onnx.load(str(args.file))
    after, counts = speed_up(onnx.load(str(args.file)), fold=args.fold)
    print(f"{args.file.name}: {counts['folded']} nodes folded, {counts['split']} convolutions split")
    if args.shape:
        print(f"largest output difference: {check(before, after, tuple(int(v) for v in args.shape.split(','))):.2e}")
    if counts["folded"] or counts["split"]:
        from training.detector_model import save
        save(after, args.file)
    return 0


if __name__ == "__main__":
    sys.exit(main())
