"""Train the glyph script classifier and export it for OpenCV's dnn.

    cd python && /usr/bin/python3 -m training.train

Renders the training glyphs from the fonts, exemplars and real characters
of sources.py, augments them (augment.py), trains a small CNN with PyTorch
on two threads, exports calligraphy_process/model/script_cnn.onnx plus
model.json, checks that cv2.dnn gives the same outputs as PyTorch, fits a
temperature for calibrated probabilities and prints the accuracy on the
held-out sources and on the real running validation characters. Installs
nothing: it says what is missing.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import pickle
import sys
import time
from pathlib import Path

import numpy as np
import cv2

from training import manifest, real_regular, sources
from training.augment import augment
# the network's input is defined by the classifier itself
from calligraphy_process._crops import INPUT_SIZE, prepare, with_margin
from calligraphy_process._models import MODEL_DIR
from calligraphy_process import SCRIPTS

RANDOM_STATE = 20260415


class GlyphBank:
    """Renders each (source, item) once and hands out augmented crops."""

    def __init__(self, srcs, real_weight: float = 3.0, scanned: float = 0.0, equalise: bool = False,
                 wobble: float = 0.0, hand_weight: float = 1.0, regular_weight: float | None = None,
                 bold_regular: bool = False, cursive_weight: float = 1.0):
        self.by_script: dict[int, list] = {i: [] for i in range(len(SCRIPTS))}
        self.scanned, self.equalise, self.wobble, self.bold_regular = scanned, equalise, wobble, bold_regular
        for s in srcs:
            glyphs = [g for it in s.items() if (g := s.render(it)) is not None]
            real = isinstance(s, (sources.RealSource, real_regular.RealRegularSource))
            if isinstance(s, real_regular.RealRegularSource):
                weight = s.weight
            elif real:
                weight = (regular_weight if s.script == "regular" and regular_weight is not None
                          else cursive_weight if s.script == "cursive" else real_weight)
            else:
                weight = hand_weight if isinstance(s, sources.HandSource) else 1.0
            if glyphs:
                kind = 2 if isinstance(s, real_regular.RealRegularSource) else int(real)
                self.by_script[SCRIPTS.index(s.script)].append((weight, kind, glyphs))
            print(f"  {s.name:20s} {s.script:9s} {len(glyphs):5d} glyphs", flush=True)

    def sample(self, script: int, n: int, rng: np.random.Generator) -> tuple[list[np.ndarray], np.ndarray]:
        """n augmented uint8 crops (dark on white) of one script, and which
        of them are real writing (1: the real running hands, 2: the
        masters' regular characters); sources are drawn in proportion to
        their weight."""
        groups = self.by_script[script]
        p = np.array([w for w, _, _ in groups], np.float64)
        p /= p.sum()
        out, is_real = [], []
        while len(out) < n:
            _, real, glyphs = groups[int(rng.choice(len(groups), p=p))]
            g = glyphs[int(rng.integers(len(glyphs)))]
            o = glyphs[int(rng.integers(len(glyphs)))]
            crop = augment(g, rng, o, scanned=0.0 if real else self.scanned, equalise=self.equalise,
                           wobble=0.0 if real else self.wobble,
                           bold=self.bold_regular and not real and SCRIPTS[script] == "regular")
            if prepare(crop).sum() < 20.0:  # augmentation wiped the glyph out
                continue
            out.append(crop)
            is_real.append(real)
        return out, np.array(is_real, np.int8)


def make_set(bank: GlyphBank, per_class: int, rng) -> tuple[list[np.ndarray], np.ndarray, np.ndarray]:
    xs, ys, real = [], [], []
    for c in range(len(SCRIPTS)):
        t = time.time()
        crops, r = bank.sample(c, per_class, rng)
        xs += crops
        real.append(r)
        ys.append(np.full(per_class, c, np.int64))
        print(f"  {SCRIPTS[c]:9s} {per_class} crops in {time.time() - t:.0f} s", flush=True)
    return xs, np.concatenate(ys), np.concatenate(real)


def real_validation_crops(split: str = "validation") -> list[np.ndarray]:
    """The real running characters of a split as the pipeline would cut
    them: dark ink on white, the ink box with a margin of 6 % + 2 px."""
    src = sources.RealSource(split)
    out = []
    for it in src.items():
        g = src.render(it)
        if g is None:
            continue
        out.append(with_margin(g))
    return out


def build_net(torch, width: int = 16):
    """Four conv blocks (width, 2, 4, 8 x width channels), global average
    pool, one linear layer; ops that OpenCV 4.6's ONNX importer reads."""
    nn = torch.nn

    def conv(cin, cout):
        return [nn.Conv2d(cin, cout, 3, padding=1, bias=False), nn.BatchNorm2d(cout), nn.ReLU(inplace=True)]

    w = width
    return nn.Sequential(
        *conv(1, w), nn.MaxPool2d(2),
        *conv(w, 2 * w), nn.MaxPool2d(2),
        *conv(2 * w, 4 * w), nn.MaxPool2d(2),
        *conv(4 * w, 8 * w), nn.MaxPool2d(2),
        nn.AdaptiveAvgPool2d(1), nn.Flatten(), nn.Dropout(0.3), nn.Linear(8 * w, len(SCRIPTS)))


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
        if n:
            print(f"  {s:17s} " + " ".join(f"{v:9d}" for v in m[i]) + f"   {m[i, i] / n:8.1%}")
    print(f"  overall {np.trace(m) / max(m.sum(), 1):.1%}")


def fit_temperature(logits: np.ndarray, y: np.ndarray) -> float:
    """The temperature that minimises the negative log-likelihood of the
    labels (a one-parameter search on a log grid)."""
    best, best_t = np.inf, 1.0
    for t in np.exp(np.linspace(np.log(0.5), np.log(5.0), 60)):
        z = logits / t
        z = z - z.max(axis=1, keepdims=True)
        nll = -(z[np.arange(len(y)), y] - np.log(np.exp(z).sum(axis=1))).mean()
        if nll < best:
            best, best_t = nll, float(t)
    return best_t


def dnn_logits(dnn, x: np.ndarray) -> np.ndarray:
    outs = []
    for i in range(0, len(x), 256):
        dnn.setInput(np.ascontiguousarray(x[i:i + 256, None]))
        outs.append(np.array(dnn.forward()).reshape(-1, len(SCRIPTS)))
    return np.concatenate(outs)


def cached_data(args, key_parts) -> tuple:
    """Rendering and augmenting is half the run time; keep the raw crops of
    a configuration in a cache folder when one is given."""
    key = hashlib.sha1(json.dumps(key_parts, sort_keys=True).encode()).hexdigest()[:16]
    path = args.cache / f"crops-{key}.pkl" if args.cache else None
    if path and path.exists():
        print(f"crops from {path}")
        data = pickle.loads(path.read_bytes())
        if len(data) == 6:
            return data
        print("  (made before crops were marked real or rendered: made again)")
    rng = np.random.default_rng(RANDOM_STATE)
    print("training sources:")
    train_srcs = [s for s in sources.all_sources(nearly_regular=args.nearly_regular,
                                                 nearly_cursive=args.nearly_cursive)
                  if (args.brush or not isinstance(s, sources.BrushSource))
                  and (not isinstance(s, sources.HandSource)
                       or args.hand_weight > 0 and (s.script == "regular" or args.hand_running))]
    if args.real_regular > 0:
        train_srcs.append(real_regular.RealRegularSource(args.real_regular))
    bank = GlyphBank(train_srcs, args.real_weight, args.scanned, args.equalise, args.wobble, args.hand_weight,
                     args.regular_weight, args.bold_regular, args.cursive_weight)
    print("held-out sources:")
    held = GlyphBank(sources.held_out_sources(), scanned=args.scanned, equalise=args.equalise,
                     wobble=args.wobble)
    print("rendering crops:")
    x, y, is_real = make_set(bank, args.per_class, rng)
    xv, yv, _ = make_set(held, 400, rng)
    real = real_validation_crops()
    data = (x, y, xv, yv, real, is_real)
    if path:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(pickle.dumps(data, protocol=4))
    return data


def parser(description: str = __doc__) -> argparse.ArgumentParser:
    ap = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--per-class", type=int, default=4000, help="training crops per script")
    ap.add_argument("--epochs", type=int, default=8)
    ap.add_argument("--width", type=int, default=16, help="channels of the first conv block")
    ap.add_argument("--real-weight", type=float, default=3.0,
                    help="weight of the real running characters against one running font (3 fonts: half)")
    ap.add_argument("--scanned", type=float, default=0.0,
                    help="share of font and exemplar glyphs given the binarised look of the real characters")
    ap.add_argument("--equalise", action="store_true",
                    help="stroke width drawn from one range for every source")
    ap.add_argument("--hand-weight", type=float, default=0.0,
                    help="weight of the characters written stroke by stroke from medians (0: left out)")
    ap.add_argument("--nearly-regular", type=float, default=0.0,
                    help="share of the real running characters, closest to the kai skeleton, taught as regular")
    ap.add_argument("--nearly-cursive", type=float, default=0.0,
                    help="share of the real running characters, leaning furthest towards cursive, taught as cursive")
    ap.add_argument("--cursive-weight", type=float, default=1.0,
                    help="weight of the real characters taught as cursive against one cursive font")
    ap.add_argument("--soft-cursive", type=float, default=1.0,
                    help="how much of the nearly cursive real characters' target is cursive (the rest running)")
    ap.add_argument("--regular-weight", type=float,
                    help="weight of the real characters taught as regular (default: --real-weight)")
    ap.add_argument("--real-regular", type=float, default=0.0,
                    help="weight of the masters' real regular characters (shared/real-regular) against one "
                         "regular font (0: left out)")
    ap.add_argument("--threads", type=int, default=2,
                    help="PyTorch threads (another count sums in another order: another model)")
    ap.add_argument("--hand-running", action="store_true",
                    help="also the running hand (strokes joined by thin traces)")
    ap.add_argument("--wobble", type=float, default=0.0,
                    help="share of font and exemplar glyphs bent as a hand would bend them")
    ap.add_argument("--adversary", type=float, default=0.0,
                    help="weight of a per-script real-or-rendered judge the features are trained to fool")
    ap.add_argument("--adversary-scripts", default="regular,running",
                    help="the scripts within which the judge tells real from rendered crops")
    ap.add_argument("--ema", type=float, default=0.0,
                    help="export the running average of the weights with this decay per step (0: the last weights)")
    ap.add_argument("--soft-regular", type=float, default=1.0,
                    help="how much of the nearly regular real characters' target is regular (the rest running)")
    ap.add_argument("--mixup", type=float, default=0.0,
                    help="blend pairs of crops and their labels (Beta(a, a) weights; 0: off)")
    ap.add_argument("--bold-regular", action="store_true",
                    help="regular typeface glyphs thickened as often as real brush writing is bold")
    ap.add_argument("--start", type=int, default=0,
                    help="another start for the weights and the order of the crops (the crops stay the same)")
    ap.add_argument("--binarise", action="store_true", help="the network sees Otsu-binarised crops")
    ap.add_argument("--no-temperature", action="store_true", help="keep the raw softmax (temperature 1)")
    ap.add_argument("--brush", action="store_true",
                    help="add seal/clerical glyphs redrawn from stroke medians (off: they hurt, see docs)")
    ap.add_argument("--out", type=Path, default=MODEL_DIR)
    ap.add_argument("--cache", type=Path, help="folder for rendered crops, reused by later runs")
    ap.add_argument("--hold-out", action="append", default=[], metavar="SCRIPT=FONT",
                    help="hold out another font for a script (a different validation fold)")
    ap.add_argument("--leave-out", action="append", default=[], metavar="FONT",
                    help="train without a font (to measure what it teaches)")
    ap.add_argument("--relabel", action="append", default=[], metavar="FONT=SCRIPT",
                    help="train a font as another script (to measure a doubtful label)")
    return ap


def parse(ap: argparse.ArgumentParser, argv=None):
    """The options, with the font choices applied to the sources."""
    args = ap.parse_args(argv)
    if args.mixup > 0 and (args.soft_regular < 1.0 or args.soft_cursive < 1.0 or args.adversary > 0):
        ap.error("--mixup goes with neither --soft-regular, --soft-cursive nor --adversary")
    for font in args.leave_out:
        if font not in sources.FONTS or font in sources.HELD_OUT_FONTS.values():
            ap.error(f"{font} is no training font")
        del sources.FONTS[font]
    for pair in args.relabel:
        font, script = pair.split("=", 1)
        if font not in sources.FONTS or script not in SCRIPTS:
            ap.error(f"unknown font or script in {pair}")
        sources.FONTS[font] = (script,) + sources.FONTS[font][1:]
    for pair in args.hold_out:
        script, font = pair.split("=", 1)
        if sources.FONTS.get(font, ("",))[0] != script:
            ap.error(f"{font} is no {script} font")
        sources.HELD_OUT_FONTS[script] = font
    return args


def data_key(args) -> dict:
    """What the rendered crops depend on: the key of their cache."""
    return {"fonts": sources.FONTS, "held_out": sources.HELD_OUT_FONTS, "per_class": args.per_class,
            "brush": args.brush, "state": RANDOM_STATE, "augment": 2,
            "real_weight": args.real_weight, "scanned": args.scanned,
            "equalise": args.equalise, **({"wobble": args.wobble} if args.wobble else {}),
            **({"nearly_regular": args.nearly_regular} if args.nearly_regular else {}),
            **({"nearly_cursive": args.nearly_cursive, "cursive_weight": args.cursive_weight}
               if args.nearly_cursive else {}),
            **({"bold_regular": True} if args.bold_regular else {}),
            **({"real_regular": args.real_regular} if args.real_regular else {}),
            **({"regular_weight": args.regular_weight} if args.regular_weight is not None else {}),
            **({"hand_weight": args.hand_weight, "hand_running": args.hand_running} if args.hand_weight else {})}


def training_torch(threads: int = 2):
    """PyTorch on two threads from a fixed start, or None once what is
    missing has been said."""
    missing = sources.missing_requirements()
    try:
        import torch
    except ImportError:
        missing.append("apt-get install python3-torch   # training only")
    if missing:
        print("Missing, install first:\n  " + "\n  ".join(missing), file=sys.stderr)
        return None
    torch.set_num_threads(threads)
    # a fresh generator's state is fixed, which makes weight init repeatable
    torch.set_rng_state(torch.Generator().get_state())
    return torch


def main() -> int:
    ap = parser()
    args = parse(ap)

    torch = training_torch(args.threads)
    if torch is None:
        return 1
    cv2.setNumThreads(1)
    if args.start:
        # another start: the generator moved on by a fixed number of draws
        torch.rand(997 * args.start)
    t0 = time.time()
    key = data_key(args)
    raw, y, raw_v, yv, raw_real, kind = cached_data(args, key)
    kind = np.asarray(kind).astype(np.int8)
    # only the nearly regular running hands get the soft target
    is_real, soft_real = kind > 0, kind == 1
    x = np.stack([prepare(c, args.binarise) for c in raw])
    xv = np.stack([prepare(c, args.binarise) for c in raw_v])
    xr = np.stack([prepare(c, args.binarise) for c in raw_real])
    print(f"data ready in {time.time() - t0:.0f} s", flush=True)
    rng = np.random.default_rng(RANDOM_STATE + 1 + args.start)

    net = build_net(torch, args.width)
    print(f"{sum(p.numel() for p in net.parameters())} weights")
    opt = torch.optim.AdamW(net.parameters(), lr=2e-3, weight_decay=1e-4)
    if args.adversary > 0:
        judge = torch.nn.Sequential(torch.nn.Linear(8 * args.width, 64), torch.nn.ReLU(),
                                    torch.nn.Linear(64, len(SCRIPTS)))
        opt.add_param_group({"params": judge.parameters()})
    batch = 128
    per_epoch = len(x) // batch
    steps = args.epochs * per_epoch
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=3e-3, total_steps=steps, pct_start=0.15)
    xt, yt = torch.from_numpy(x).unsqueeze(1), torch.from_numpy(y)
    xvt, xrt = torch.from_numpy(xv).unsqueeze(1), torch.from_numpy(xr).unsqueeze(1)
    lossf = torch.nn.CrossEntropyLoss(label_smoothing=0.05)
    # Real brush writing is nearly all running: a feature that only says
    # "written, not rendered" then reads as running. A judge told the
    # script tries to tell real from rendered crops; the features are
    # pushed against it (reversed gradient), so within each script they
    # carry no more than the script. (Measured: more regular works read
    # right, fewer real running characters.)
    features, head = net[:-2], net[-2:]
    realt = torch.from_numpy(is_real.astype(np.float32))
    judged = args.adversary_scripts.split(",")
    mixed = torch.tensor([SCRIPTS[c] in judged and bool(is_real[y == c].any() and not is_real[y == c].all())
                          for c in range(len(SCRIPTS))])

    class Reverse(torch.autograd.Function):
        @staticmethod
        def forward(ctx, f, lam):
            ctx.lam = lam
            return f.view_as(f)

        @staticmethod
        def backward(ctx, g):
            return -ctx.lam * g, None

    running = SCRIPTS.index("running")
    # Hands near either end of the running range can be taught as partly
    # regular (or cursive) and partly running.
    share_of = np.ones(len(y), np.float32)
    share_of[soft_real & (y == SCRIPTS.index("regular"))] = args.soft_regular
    share_of[soft_real & (y == SCRIPTS.index("cursive"))] = args.soft_cursive
    share_of = torch.from_numpy(share_of)
    soft = bool((share_of < 1.0).any())
    sample_loss = torch.nn.CrossEntropyLoss(label_smoothing=0.05, reduction="none")
    # The last weights swing from epoch to epoch between regular, running
    # and cursive; an average over the last few hundred steps swings less
    # (on real writing it measured the same as the last weights).
    ema = None
    if args.ema > 0:
        ema = torch.optim.swa_utils.AveragedModel(
            net, avg_fn=lambda avg, new, n: args.ema * avg + (1.0 - args.ema) * new)

    def predict(t, m=net):
        with torch.no_grad():
            return torch.cat([m(t[i:i + 512]) for i in range(0, len(t), 512)]).argmax(1).numpy()

    for ep in range(args.epochs):
        net.train()
        perm = torch.from_numpy(rng.permutation(len(x)))
        tl, tj, te = 0.0, 0.0, time.time()
        for k in range(per_epoch):
            idx = perm[k * batch:(k + 1) * batch]
            opt.zero_grad()
            xb = xt[idx]
            if args.mixup > 0:
                mix = float(rng.beta(args.mixup, args.mixup))
                other = torch.from_numpy(rng.permutation(len(idx)))
                xb = mix * xb + (1.0 - mix) * xb[other]
            f = features(xb)
            out = head(f)
            if args.mixup > 0:
                loss = mix * lossf(out, yt[idx]) + (1.0 - mix) * lossf(out, yt[idx][other])
            elif soft:
                per = sample_loss(out, yt[idx])
                alt = sample_loss(out, torch.full_like(yt[idx], running))
                share = share_of[idx]
                loss = (share * per + (1.0 - share) * alt).mean()
            else:
                loss = lossf(out, yt[idx])
            if args.adversary > 0:
                keep = mixed[yt[idx]]
                if keep.any():
                    progress = (ep * per_epoch + k) / steps
                    lam = args.adversary * (2.0 / (1.0 + np.exp(-10.0 * progress)) - 1.0)
                    d = judge(Reverse.apply(f[keep], lam)).gather(1, yt[idx][keep, None])[:, 0]
                    dl = torch.nn.functional.binary_cross_entropy_with_logits(d, realt[idx][keep])
                    loss = loss + dl
                    tj += dl.item()
            loss.backward()
            opt.step()
            sched.step()
            if ema is not None:
                ema.update_parameters(net)
            tl += loss.item()
        net.eval()
        print(f"epoch {ep + 1}/{args.epochs} loss {tl / per_epoch:.3f} "
              + (f"judge {tj / per_epoch:.3f} " if args.adversary > 0 else "") +
              f"held-out acc {np.mean(predict(xvt) == yv):.3f} "
              f"real running {np.mean(predict(xrt) == running):.3f} ({time.time() - te:.0f} s)", flush=True)

    if ema is not None:
        # averaged weights need batch statistics of their own
        net = ema.module
        with torch.no_grad():
            for mod in net.modules():
                if isinstance(mod, torch.nn.BatchNorm2d):
                    mod.reset_running_stats()
                    mod.momentum = None
            net.train()
            for i in range(0, len(xt), 512):
                net(xt[i:i + 512])
        net.eval()
        print(f"averaged weights: held-out acc {np.mean(predict(xvt, net) == yv):.3f} "
              f"real running {np.mean(predict(xrt, net) == running):.3f}", flush=True)
    net.eval()
    args.out.mkdir(parents=True, exist_ok=True)
    onnx_path = args.out / "script_cnn.onnx"
    torch.onnx.export(net, torch.zeros(1, 1, INPUT_SIZE, INPUT_SIZE), str(onnx_path),
                      input_names=["glyphs"], output_names=["logits"], opset_version=11,
                      dynamic_axes={"glyphs": {0: "n"}, "logits": {0: "n"}}, do_constant_folding=True)
    with torch.no_grad():
        ref = net(xvt[:256]).numpy()
    dnn = cv2.dnn.readNetFromONNX(str(onnx_path))
    got = dnn_logits(dnn, xv[:256])
    diff = float(np.abs(got - ref).max())
    print(f"cv2.dnn vs torch max |logit difference| on 256 crops: {diff:.2e}")
    if diff > 1e-3:
        print("cv2.dnn disagrees with torch", file=sys.stderr)
        return 1
    lv = dnn_logits(dnn, xv)
    # calibrated on the held-out fonts and exemplars: unseen hands, not the
    # real validation characters
    temperature = 1.0 if args.no_temperature else fit_temperature(lv, yv)
    print(f"temperature {temperature:.2f}")
    meta = {"classes": list(SCRIPTS), "input_size": INPUT_SIZE,
            "input": "ink 1 on paper 0, square, see prepare()", "binarise": bool(args.binarise),
            "output": "logits", "temperature": round(temperature, 4),
            "held_out": {**sources.HELD_OUT_FONTS, "seal": "svg 1 in 5", "clerical": "svg 1 in 5"},
            "real_running": "shared/real-running/train (kahxuan/chinese-calligraphy-recognition, MIT)",
            "brush": bool(args.brush), "per_class": args.per_class, "epochs": args.epochs,
            "width": args.width, "real_weight": args.real_weight, "scanned": args.scanned,
            "equalise": args.equalise, "wobble": args.wobble,
            "hand_weight": args.hand_weight, "nearly_regular": args.nearly_regular,
            "regular_weight": args.regular_weight, "adversary": args.adversary,
            "adversary_scripts": args.adversary_scripts, "ema": args.ema, "start": args.start,
            "bold_regular": args.bold_regular, "mixup": args.mixup, "soft_regular": args.soft_regular, "left_out": args.leave_out,
            **({"real_regular": args.real_regular,
                "real_regular_source": "shared/real-regular, works " + ", ".join(
                    w for w in real_regular.WORKS if w not in real_regular.HELD_OUT_WORKS)
                + " (Doreen1113/Digital-Calligraphy-FFT-Analysis, Fonts/my_fonts; for study and research)"}
               if args.real_regular else {}),
            **({"threads": args.threads} if args.threads != 2 else {}),
            **({"nearly_cursive": args.nearly_cursive, "cursive_weight": args.cursive_weight,
                "soft_cursive": args.soft_cursive} if args.nearly_cursive else {})}
    (args.out / "model.json").write_text(json.dumps(meta, indent=1) + "\n")
    manifest.refresh(args.out)
    print_confusion("held-out sources, single crops:", confusion(yv, lv.argmax(1)))
    pr = dnn_logits(dnn, xr).argmax(1)
    print_confusion("real running validation characters:", confusion(np.full(len(pr), running), pr))
    print(f"total {time.time() - t0:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
