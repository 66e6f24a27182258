#!/usr/bin/python3
"""Train the glyph script classifier and export it for OpenCV's dnn.

    /usr/bin/python3 python/training/train.py

Renders the training glyphs from the fonts and exemplars of sources.py,
augments them (augment.py), trains a small CNN with PyTorch on two threads,
exports python/calligraphy_process/model/script_cnn.onnx plus model.json,
checks that cv2.dnn gives the same outputs as PyTorch, and prints the
accuracy on the held-out sources. Installs nothing: it says what is missing.
"""

from __future__ import annotations

import argparse
import json
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))

import numpy as np  # noqa: E402
import cv2  # noqa: E402

from training import sources  # noqa: E402
from training.augment import augment  # noqa: E402
from calligraphy_process._classifier import INPUT_SIZE, SCRIPTS, prepare  # noqa: E402

MODEL_DIR = HERE.parent / "calligraphy_process" / "model"
RANDOM_STATE = 20260415


class GlyphBank:
    """Renders each (source, item) once and hands out augmented crops."""

    def __init__(self, srcs):
        self.by_script: dict[int, list] = {i: [] for i in range(len(SCRIPTS))}
        self._cache: dict[tuple[str, str], np.ndarray | None] = {}
        for s in srcs:
            items = s.items()
            glyphs = [(it, g) for it in items if (g := self._render(s, it)) is not None]
            if glyphs:
                self.by_script[SCRIPTS.index(s.script)].append((s.name, glyphs))
            print(f"  {s.name:16s} {s.script:9s} {len(glyphs):4d} glyphs", flush=True)

    def _render(self, s, it):
        return s.render(it)

    def sample(self, script: int, n: int, rng: np.random.Generator) -> np.ndarray:
        out = np.zeros((n, INPUT_SIZE, INPUT_SIZE), np.float32)
        groups = self.by_script[script]
        i = 0
        while i < n:
            _, glyphs = groups[int(rng.integers(len(groups)))]
            _, g = glyphs[int(rng.integers(len(glyphs)))]
            _, o = glyphs[int(rng.integers(len(glyphs)))]
            x = prepare(augment(g, rng, o))
            if x.sum() < 20.0:  # augmentation wiped the glyph out
                continue
            out[i] = x
            i += 1
        return out


def make_set(bank: GlyphBank, per_class: int, rng) -> tuple[np.ndarray, np.ndarray]:
    xs, ys = [], []
    for c in range(len(SCRIPTS)):
        t = time.time()
        xs.append(bank.sample(c, per_class, rng))
        ys.append(np.full(per_class, c, np.int64))
        print(f"  {SCRIPTS[c]:9s} {per_class} crops in {time.time() - t:.0f} s", flush=True)
    return np.concatenate(xs), np.concatenate(ys)


def build_net(torch):
    """About 100k weights; ops that OpenCV 4.6's ONNX importer reads."""
    nn = torch.nn

    def conv(cin, cout):
        return [nn.Conv2d(cin, cout, 3, padding=1, bias=False), nn.BatchNorm2d(cout), nn.ReLU(inplace=True)]

    return nn.Sequential(
        *conv(1, 16), nn.MaxPool2d(2),
        *conv(16, 32), nn.MaxPool2d(2),
        *conv(32, 64), nn.MaxPool2d(2),
        *conv(64, 128), nn.MaxPool2d(2),
        nn.AdaptiveAvgPool2d(1), nn.Flatten(), nn.Dropout(0.3), nn.Linear(128, len(SCRIPTS)))


def confusion(y_true, y_pred) -> np.ndarray:
    m = np.zeros((len(SCRIPTS), len(SCRIPTS)), np.int64)
    for t, p in zip(y_true, y_pred):
        m[t, p] += 1
    return m


def print_confusion(title: str, m: np.ndarray) -> None:
    print(title)
    print("  true \\ predicted " + " ".join(f"{s:>9s}" for s in SCRIPTS) + "   accuracy")
    for i, s in enumerate(SCRIPTS):
        n = m[i].sum()
        acc = f"{m[i, i] / n:8.1%}" if n else "       -"
        print(f"  {s:17s} " + " ".join(f"{v:9d}" for v in m[i]) + f"   {acc}")
    print(f"  overall {np.trace(m) / max(m.sum(), 1):.1%}")


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--per-class", type=int, default=3000, help="training crops per script")
    ap.add_argument("--epochs", type=int, default=7)
    ap.add_argument("--brush", action="store_true",
                    help="add seal/clerical glyphs redrawn from stroke medians (off: they hurt, see docs)")
    ap.add_argument("--out", type=Path, default=MODEL_DIR)
    ap.add_argument("--hold-out", action="append", default=[], metavar="SCRIPT=FONT",
                    help="hold out another font for a script (a different validation fold)")
    args = ap.parse_args()
    for pair in args.hold_out:
        script, font = pair.split("=", 1)
        if sources.FONTS.get(font, ("",))[0] != script:
            ap.error(f"{font} is no {script} font")
        sources.HELD_OUT_FONTS[script] = font

    missing = sources.missing_requirements()
    try:
        import torch
    except ImportError:
        missing.append("apt-get install python3-torch   # training only")
    if missing:
        print("Missing, install first:\n  " + "\n  ".join(missing), file=sys.stderr)
        return 1

    torch.set_num_threads(2)
    cv2.setNumThreads(1)
    # a fresh generator's state is fixed, which makes weight init repeatable
    torch.set_rng_state(torch.Generator().get_state())
    rng = np.random.default_rng(RANDOM_STATE)
    t0 = time.time()

    print("training sources:")
    train_srcs = [s for s in sources.all_sources() if args.brush or not isinstance(s, sources.BrushSource)]
    bank = GlyphBank(train_srcs)
    print("held-out sources:")
    held = GlyphBank(sources.held_out_sources())
    print("rendering crops:")
    x, y = make_set(bank, args.per_class, rng)
    xv, yv = make_set(held, 400, rng)
    print(f"data ready in {time.time() - t0:.0f} s", flush=True)

    net = build_net(torch)
    opt = torch.optim.AdamW(net.parameters(), lr=2e-3, weight_decay=1e-4)
    batch = 128
    steps = args.epochs * (len(x) // batch)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=3e-3, total_steps=steps, pct_start=0.15)
    xt, yt = torch.from_numpy(x).unsqueeze(1), torch.from_numpy(y)
    xvt = torch.from_numpy(xv).unsqueeze(1)
    lossf = torch.nn.CrossEntropyLoss(label_smoothing=0.05)
    for ep in range(args.epochs):
        net.train()
        perm = torch.from_numpy(rng.permutation(len(x)))
        tl, te = 0.0, time.time()
        for k in range(len(x) // batch):
            idx = perm[k * batch:(k + 1) * batch]
            xb = xt[idx]
            opt.zero_grad()
            loss = lossf(net(xb), yt[idx])
            loss.backward()
            opt.step()
            sched.step()
            tl += loss.item()
        net.eval()
        with torch.no_grad():
            pv = torch.cat([net(xvt[i:i + 512]) for i in range(0, len(xvt), 512)]).argmax(1).numpy()
        print(f"epoch {ep + 1}/{args.epochs} loss {tl / (len(x) // batch):.3f} "
              f"held-out acc {np.mean(pv == yv):.3f} ({time.time() - te:.0f} s)", flush=True)

    net.eval()
    args.out.mkdir(parents=True, exist_ok=True)
    onnx_path = args.out / "script_cnn.onnx"
    torch.onnx.export(net, torch.zeros(1, 1, INPUT_SIZE, INPUT_SIZE), str(onnx_path),
                      input_names=["glyphs"], output_names=["logits"], opset_version=11,
                      dynamic_axes={"glyphs": {0: "n"}, "logits": {0: "n"}}, do_constant_folding=True)
    with torch.no_grad():
        ref = net(xvt[:256]).numpy()
    dnn = cv2.dnn.readNetFromONNX(str(onnx_path))
    dnn.setInput(xv[:256, None])
    got = dnn.forward()
    diff = float(np.abs(got - ref).max())
    print(f"cv2.dnn vs torch max |logit difference| on 256 crops: {diff:.2e}")
    if diff > 1e-3:
        print("cv2.dnn disagrees with torch", file=sys.stderr)
        return 1
    meta = {"classes": list(SCRIPTS), "input_size": INPUT_SIZE, "input": "ink 1 on paper 0, square, see prepare()",
            "output": "logits", "held_out": {**sources.HELD_OUT_FONTS, "seal": "svg 1 in 5", "clerical": "svg 1 in 5"},
            "brush": bool(args.brush), "per_class": args.per_class, "epochs": args.epochs}
    (args.out / "model.json").write_text(json.dumps(meta, indent=1) + "\n")
    print_confusion("held-out sources, single crops:", confusion(yv, got_all(dnn, xv).argmax(1)))
    print(f"total {time.time() - t0:.0f} s")
    return 0


def got_all(dnn, xv):
    outs = []
    for i in range(0, len(xv), 256):
        dnn.setInput(xv[i:i + 256, None])
        outs.append(dnn.forward())
    return np.concatenate(outs)


if __name__ == "__main__":
    sys.exit(main())
