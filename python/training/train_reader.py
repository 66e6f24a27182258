"""Retrain the reader network on real brush-written characters.

    cd python && /usr/bin/python3 -m training.train_reader [--epochs N] [--out FILE]
    cd python && /usr/bin/python3 -m training.train_reader --backbone --start FILE [--steps N] [--out FILE]

With --backbone the network, starting from the weights of FILE (the
last-layer retraining below, written with --out), is retrained through its
backbone on real and synthetic brush lines (training/reader_finetune.py),
its weights written back into the source graph, rewritten by
reader_model.make_reader and compared, run by cv2.dnn, with the source
graph run by the reference interpreter.  Without it, only the last layer is
retrained, as follows.

The network (remade from the npm package as training/reader_model.py does)
is read in columns of real characters exactly as calligraphy_process/
_reading.py reads them; the 120 features of each CTC frame before the last
Linear layer are kept, and that layer (120 x 6625) is retrained with a CTC
loss per slot (the slot's frames must spell its one character), its
weights held near the original ones so the other 6,000-odd characters are
not forgotten; its bias (how common each character is) is kept.  Data:
real running script (the first evaluate_reading.RETRAIN_RUNNING of its
shuffled train split, in random columns of 4-12; collected by
kahxuan/chinese-calligraphy-recognition, MIT) and the regular works of
evaluate_reading.FIT_WORKS in columns of their text (collected by
Doreen1113/Digital-Calligraphy-FFT-Analysis); the calibration's data, the
other works and the running validation split stay unseen.  The new weights
are written into calligraphy_process/model/text_reader.onnx; refit the
probability mapping after it with `-m training.evaluate_reading --calibrate`.
"""

from __future__ import annotations

import argparse
import sys
import tempfile
import time
from pathlib import Path

import cv2
import numpy as np
import onnx
from onnx import numpy_helper

import calligraphy_process._reading as R
from calligraphy_process import _models
from training import evaluate_reading as E
from training import reader_finetune
from training.detector_model import default_cache, package_file, save
from training.reader_model import FILE, OUT, check, make_reader

FEATURES = "transpose_51.tmp_0"  # [1, frames, 120], the last Linear's input
WEIGHT, BIAS = "linear_85.w_0", "linear_85.b_0"
THREADS = 4


def _feature_forward(net, slots):
    net.setInput(R.line_input(slots))
    out = np.asarray(net.forward(), np.float32).reshape(R.SLOTS * R.FRAMES, -1)
    return out[:len(slots) * R.FRAMES].reshape(len(slots), R.FRAMES, -1)


def collect(net, columns: list, class_of: dict) -> tuple[np.ndarray, np.ndarray]:
    """Frame features (slots, FRAMES, 120) and target class of every
    labelled character of the columns (copies of a lone character each
    count as a slot)."""
    feats, targets = [], []
    for col in columns:
        slots = [R.slot_image(c) for c, _ in col]
        for (_, label), f in zip(col, R.column_probs(slots, net, _feature_forward)):
            k = class_of.get(label, class_of.get(R.fold(label)))
            if k is None:
                continue
            f = f[:3]  # a lone character's copies are much alike
            feats.append(f)
            targets.extend([k] * len(f))
    return np.concatenate(feats).astype(np.float32), np.array(targets, np.int64)


def train(x: np.ndarray, y: np.ndarray, w0: np.ndarray, b0: np.ndarray, epochs: int,
          l2: float, lr: float, train_bias: bool = False, seed: int = 0) -> tuple[np.ndarray, np.ndarray]:
    """The last layer retrained; the bias, which would learn how common the
    training characters are rather than how they look, stays as it was
    unless `train_bias`."""
    import torch
    import torch.nn.functional as F

    torch.manual_seed(seed)
    torch.set_num_threads(THREADS)
    xt, yt = torch.from_numpy(x), torch.from_numpy(y)
    w0t, b0t = torch.from_numpy(w0.copy()), torch.from_numpy(b0.copy())
    w = w0t.clone().requires_grad_(True)
    b = b0t.clone().requires_grad_(train_bias)
    opt = torch.optim.Adam([w, b] if train_bias else [w], lr=lr)
    n = len(xt)
    for ep in range(epochs):
        perm = torch.randperm(n)
        total = 0.0
        for i in range(0, n, 256):
            idx = perm[i:i + 256]
            logp = F.log_softmax(xt[idx] @ w + b, dim=-1)      # (B, T, C)
            loss = F.ctc_loss(logp.transpose(0, 1), yt[idx][:, None],
                              torch.full((len(idx),), logp.shape[1], dtype=torch.long),
                              torch.ones(len(idx), dtype=torch.long), blank=0, zero_infinity=True)
            loss = loss + l2 * (((w - w0t) ** 2).sum() + ((b - b0t) ** 2).sum())
            opt.zero_grad()
            loss.backward()
            opt.step()
            total += float(loss) * len(idx)
        print(f"  epoch {ep + 1}: loss {total / n:.4f}", flush=True)
    return w.detach().numpy(), b.detach().numpy()


def _train_backbone(src: onnx.ModelProto, args) -> int:
    from training.reader_torch import export
    settings = reader_finetune.Settings(steps=args.steps, batch=args.batch, lr=args.backbone_lr,
                                        workers=args.workers, real_running=args.running_share,
                                        l2=args.pull, front_lr=args.front_lr, balanced=args.balanced,
                                        clerical=args.clerical_share, threads=args.threads)
    print(settings, flush=True)
    if args.start is None or not args.start.is_file():
        print("--backbone needs --start: the last-layer retraining (train_reader --out FILE)", file=sys.stderr)
        return 2
    net = reader_finetune.train(src, settings, args.start, log=lambda m: print(m, flush=True))
    trained = export(src, net)
    save(make_reader(trained), args.out)
    worst = check(trained, args.out)
    if worst > 1e-3:
        print("the rewritten graph differs from the trained one", file=sys.stderr)
        return 1
    return 0


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--npm-cache", type=Path, default=default_cache())
    ap.add_argument("--epochs", type=int, default=4)
    ap.add_argument("--l2", type=float, default=1e-3)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--train-bias", action="store_true")
    ap.add_argument("--out", type=Path, default=OUT)
    ap.add_argument("--cache", type=Path, default=None, help="keep the collected features here (.npz)")
    ap.add_argument("--backbone", action="store_true", help="retrain through the backbone")
    ap.add_argument("--start", type=Path, help="with --backbone: the last-layer retraining to start from")
    ap.add_argument("--steps", type=int, default=reader_finetune.Settings.steps)
    ap.add_argument("--batch", type=int, default=reader_finetune.Settings.batch)
    ap.add_argument("--backbone-lr", type=float, default=reader_finetune.Settings.lr)
    ap.add_argument("--workers", type=int, default=reader_finetune.Settings.workers)
    ap.add_argument("--running-share", type=float, default=reader_finetune.Settings.real_running,
                    help="share of the lines made of real running characters")
    ap.add_argument("--pull", type=float, default=reader_finetune.Settings.l2,
                    help="with --backbone: the pull of each weight towards the start's")
    ap.add_argument("--front-lr", type=float, default=reader_finetune.Settings.front_lr,
                    help="with --backbone: learning rate of the 24 x 240 stages (0: frozen)")
    ap.add_argument("--balanced", type=float, default=reader_finetune.Settings.balanced,
                    help="share of the real regular lines drawn by character class")
    ap.add_argument("--clerical-share", type=float, default=reader_finetune.Settings.clerical,
                    help="share of the synthetic lines in the clerical brush")
    ap.add_argument("--threads", type=int, default=reader_finetune.Settings.threads)
    args = ap.parse_args(argv)
    cv2.setNumThreads(THREADS)
    src = package_file(args.npm_cache, FILE)
    if src is None:
        return 2
    if args.backbone:
        return _train_backbone(onnx.load(str(src)), args)
    model = make_reader(onnx.load(str(src)))
    inits = {t.name: t for t in model.graph.initializer}
    w0 = numpy_helper.to_array(inits[WEIGHT])
    b0 = numpy_helper.to_array(inits[BIAS])

    if args.cache is not None and args.cache.is_file():
        data = np.load(args.cache)
        x, y = data["x"], data["y"]
    else:
        t = time.perf_counter()
        cut = onnx.utils.Extractor(model).extract_model(["x"], [FEATURES])
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "features.onnx"
            onnx.save(cut, str(path))
            net = R.open_network(path)
        keys = R._read_keys(_models.path("text_reader_keys"))
        class_of = {k: i for i, k in enumerate(keys) if R._is_chinese(k)}
        running = E.load_running("train", E.RETRAIN_RUNNING, seed=E.SPLIT_SEED)
        fit = E.load_regular(E.FIT_WORKS)
        # the regular works count twice: they hold many more characters than
        # the running split's hundred, which must not crowd them out
        regular = [c for w in E.FIT_WORKS for c in E.text_columns(fit[w])]
        cols = E.random_columns(running, 12) + regular + regular
        x, y = collect(net, cols, class_of)
        print(f"collected {len(x)} slots ({time.perf_counter() - t:.0f} s)", flush=True)
        if args.cache is not None:
            np.savez(args.cache, x=x, y=y)
    w, b = train(x, y, w0, b0, args.epochs, args.l2, args.lr, args.train_bias)
    print(f"weights moved by {np.abs(w - w0).mean():.4f} on average (|w0| {np.abs(w0).mean():.4f})")
    inits[WEIGHT].CopyFrom(numpy_helper.from_array(w.astype(np.float32), WEIGHT))
    inits[BIAS].CopyFrom(numpy_helper.from_array(b.astype(np.float32), BIAS))
    save(model, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
