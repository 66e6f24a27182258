"""The reader network as a torch module, for retraining it whole.

The unmodified source graph (training/reader_model.py's FILE) is run node
by node with torch ops, its weights (the float Constant nodes) as
parameters, so gradients reach the backbone; the shape arithmetic stays
NumPy, read from the actual tensors, so a batch of lines goes through at
once.  `export` writes trained weights back into the same Constant nodes;
the graph is then rewritten for cv2.dnn by reader_model.make_reader like
the shipped one.  BatchNormalization runs with its stored statistics: the
brush data is too small and too uniform to re-estimate them.
"""

from __future__ import annotations

import numpy as np
import onnx
import torch
import torch.nn.functional as F
from onnx import helper, numpy_helper


def _attrs(node) -> dict:
    return {a.name: helper.get_attribute_value(a) for a in node.attribute}


def _key(name: str) -> str:
    return name.replace(".", "_")


class ReaderGraph(torch.nn.Module):
    """`forward(x)` with x (B, 3, 48, W), values in [-1, 1], returns the
    logits (B, frames, classes): the input of the graph's final Softmax."""

    def __init__(self, model: onnx.ModelProto):
        super().__init__()
        self.nodes = [n for n in model.graph.node if n.op_type != "Constant"]
        self.consts: dict[str, np.ndarray] = {}
        self.names: dict[str, str] = {}  # constant name -> parameter key
        frozen = set()
        for n in model.graph.node:
            if n.op_type == "BatchNormalization":
                frozen.update(n.input[3:5])  # running mean and variance
        params = {}
        for n in model.graph.node:
            if n.op_type != "Constant":
                continue
            arr = numpy_helper.to_array(_attrs(n)["value"])
            name = n.output[0]
            if arr.dtype == np.float32 and arr.size > 1 and name not in frozen:
                params[_key(name)] = torch.nn.Parameter(torch.from_numpy(arr.copy()))
                self.names[name] = _key(name)
            else:
                self.consts[name] = arr
        self.params = torch.nn.ParameterDict(params)
        self.output = model.graph.output[0].name
        final = [n for n in self.nodes if n.output[0] == self.output]
        assert final and final[0].op_type == "Softmax"
        self.logits = final[0].input[0]

    def _value(self, env, name):
        if not name:
            return None
        if name in env:
            return env[name]
        if name in self.names:
            return self.params[self.names[name]]
        return self.consts[name]

    def forward(self, x: torch.Tensor) -> torch.Tensor:
        env = {"x": x}
        for node in self.nodes:
            if node.output[0] == self.output:
                break
            a = _attrs(node)
            v = [self._value(env, i) for i in node.input]
            env[node.output[0]] = _run(node.op_type, a, v)
        return env[self.logits]


def _t(v):
    return v if isinstance(v, torch.Tensor) else torch.from_numpy(np.array(v, np.float32))


def _run(op: str, a: dict, v: list):
    numeric = all(not isinstance(t, torch.Tensor) for t in v if t is not None)
    if op == "Conv":
        t, l, b, r = a.get("pads", [0, 0, 0, 0])
        x = v[0] if (t, l) == (b, r) else F.pad(v[0], (l, r, t, b))
        pad = (t, l) if (t, l) == (b, r) else 0
        return F.conv2d(x, v[1], v[2] if len(v) > 2 else None, stride=a.get("strides", [1, 1]),
                        padding=pad, dilation=a.get("dilations", [1, 1]), groups=a.get("group", 1))
    if op == "BatchNormalization":
        return F.batch_norm(v[0], _t(v[3]), _t(v[4]), v[1], v[2], training=False, eps=a.get("epsilon", 1e-5))
    if numeric:
        # shape arithmetic: plain NumPy, as the interpreter of reader_model does
        from training.reader_model import run_reference
        fake = onnx.ModelProto()
        node = helper.make_node(op, [f"i{k}" for k in range(len(v))], ["o"], **a)
        fake.graph.node.append(node)
        return run_reference(fake, {f"i{k}": val for k, val in enumerate(v)})["o"]
    if op in ("Add", "Sub", "Mul", "Div", "Pow"):
        x, y = _t(v[0]), _t(v[1])
        return {"Add": torch.add, "Sub": torch.sub, "Mul": torch.mul, "Div": torch.div,
                "Pow": torch.pow}[op](x, y)
    if op == "Sqrt":
        return torch.sqrt(v[0])
    if op == "Sigmoid":
        return torch.sigmoid(v[0])
    if op == "Relu":
        return F.relu(v[0])
    if op == "HardSigmoid":
        return torch.clamp(a.get("alpha", 0.2) * v[0] + a.get("beta", 0.5), 0, 1)
    if op == "Clip":
        lo = a.get("min", float(v[1]) if len(v) > 1 and v[1] is not None else None)
        hi = a.get("max", float(v[2]) if len(v) > 2 and v[2] is not None else None)
        return torch.clamp(v[0], lo, hi)
    if op == "Shape":
        return np.array(v[0].shape, np.int64)
    if op == "Slice":
        sl = [slice(None)] * v[0].dim()
        for ax, s, e in zip(a.get("axes", range(len(a["starts"]))), a["starts"], a["ends"]):
            sl[ax] = slice(s, min(e, v[0].shape[ax]))
        return v[0][tuple(sl)]
    if op == "Squeeze":
        out = v[0]
        for ax in sorted(a["axes"], reverse=True):
            out = out.squeeze(ax)
        return out
    if op == "Concat":
        return torch.cat([_t(t) for t in v], dim=a["axis"])
    if op == "Reshape":
        shape = [v[0].shape[i] if d == 0 else int(d) for i, d in enumerate(np.asarray(v[1]).tolist())]
        return v[0].reshape(shape)
    if op == "Transpose":
        return v[0].permute(*a["perm"])
    if op == "MatMul":
        return torch.matmul(_t(v[0]), _t(v[1]))
    if op == "ReduceMean":
        return v[0].mean(dim=tuple(a["axes"]), keepdim=bool(a.get("keepdims", 1)))
    if op == "Softmax":
        axis = a.get("axis", 1) % v[0].dim()
        # opset < 13: the input is seen as 2-D, split at `axis`
        shape = v[0].shape
        flat = v[0].reshape(int(np.prod(shape[:axis])), -1)
        return F.softmax(flat, dim=1).reshape(shape)
    if op == "GlobalAveragePool":
        return v[0].mean(dim=(2, 3), keepdim=True)
    if op == "AveragePool":
        assert not any(a.get("pads", [0])), "padded average pool"
        return F.avg_pool2d(v[0], a["kernel_shape"], a["strides"])
    raise NotImplementedError(op)


def export(model: onnx.ModelProto, net: ReaderGraph) -> onnx.ModelProto:
    """A copy of the source graph `model` with `net`'s weights in its
    Constant nodes; nothing else changes."""
    out = onnx.ModelProto.FromString(model.SerializeToString())
    for n in out.graph.node:
        if n.op_type == "Constant" and n.output[0] in net.names:
            w = net.params[net.names[n.output[0]]].detach().cpu().numpy().astype(np.float32)
            attr = next(x for x in n.attribute if x.name == "value")
            attr.t.CopyFrom(numpy_helper.from_array(w, n.output[0]))
    return out
