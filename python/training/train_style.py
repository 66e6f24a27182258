"""Train the style model: whose regular hand a character is like.

    cd python && /usr/bin/python3 -m training.train_style [--kind cnn|features]

From the real regular characters of shared/real-regular (see real_regular.py;
source: Doreen1113/Digital-Calligraphy-FFT-Analysis), four classes:
欧阳询, 颜真卿, 赵孟頫 and "other" (智永 and 虞世南: regular hands of other
builds, so that a hand like none of the three does not have to pick one).
There is no 柳公权 data; _style.py places him by a rule.

Each character is given the looks of the pipeline's crops (augment.py:
paper tone, rubbing polarity, blur, small size) several times.  Trained on
the style-train split (颜勤礼碑, 真草千字文, the first 70 % of 九成宫醴泉铭 and
玄妙观重修三门记), measured on style-val (多宝塔碑 and 演连珠, whole works
never trained on, and the last 30 % of the two single-work masters' texts:
same work, so a weaker check) by single characters and by pages of
consecutive characters; unless --no-final, that model is written to
calligraphy_process/model/ (style_cnn.onnx or style_head.npz, and
style.json with the recipe and the page threshold for naming the style).

  kind "cnn": a small CNN on the classifier's 64 x 64 canvases;
  kind "features": a head on the text network's pooled features (_script.features).
"""

from __future__ import annotations

import argparse
import json
import sys
import time
from pathlib import Path

import cv2
import numpy as np

from training import manifest
from training.train_second import fit_head, head_arrays
from calligraphy_process._crops import prepare
from calligraphy_process._models import MODEL_DIR
from training import real_regular
from training.augment import augment

RANDOM_STATE = 20270102


def stone(glyph: np.ndarray, rng) -> np.ndarray:
    """A clean ink character made to look taken from worn stone: ragged
    edges, pitted strokes, thickened or thinned as a rubbing fills or eats
    the carving."""
    ink = (255.0 - glyph.astype(np.float32)) / 255.0
    h, w = ink.shape
    k = int(rng.integers(1, 4))
    ker = cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (k, k))
    ink = cv2.dilate(ink, ker) if rng.random() < 0.5 else cv2.erode(ink, ker)
    # ragged edges: noise only where the blurred stroke is neither ink nor paper
    soft = cv2.GaussianBlur(ink, (0, 0), rng.uniform(0.8, 1.6))
    noise = cv2.GaussianBlur(rng.random((h, w)).astype(np.float32), (0, 0), rng.uniform(0.8, 2.0))
    noise = (noise - noise.mean()) / (noise.std() + 1e-6)
    ink = np.clip(soft + 0.12 * noise * (4.0 * soft * (1.0 - soft)), 0, 1)
    pits = rng.random((h, w)) < rng.uniform(0.002, 0.015)
    pits = cv2.dilate(pits.astype(np.uint8), np.ones((2, 2), np.uint8)) > 0
    ink[pits] = 0.0
    return (255.0 - 255.0 * (ink > 0.5)).astype(np.uint8)


def crops_of(rows, copies: int, rng, clean: bool = False,
             stone_share: float = 0.0) -> tuple[list[np.ndarray], np.ndarray, np.ndarray]:
    """`copies` augmented crops of each row (or the clean crop with the
    pipeline's margin), their classes and row indices."""
    glyphs = [real_regular.render(r["path"]) for r in rows]
    xs, ys, idx = [], [], []
    for i, (r, g) in enumerate(zip(rows, glyphs)):
        if g is None:
            continue
        c = real_regular.style_class(r["master"])
        for _ in range(1 if clean else copies):
            if clean:
                m = int(round(0.06 * max(g.shape))) + 2
                crop = cv2.copyMakeBorder(g, m, m, m, m, cv2.BORDER_CONSTANT, value=255)
            else:
                # neighbours from the same work, as on a page
                o = glyphs[min(len(glyphs) - 1, i + 1)]
                crop = augment(stone(g, rng) if stone_share and rng.random() < stone_share else g, rng, o)
            xs.append(crop)
            ys.append(c)
            idx.append(i)
    return xs, np.array(ys, np.int64), np.array(idx, np.int64)


def build_cnn(torch, n_out: int, width: int = 16):
    from training.train import build_net
    net = build_net(torch, width)
    net[-1] = torch.nn.Linear(8 * width, n_out)
    return net


def train_cnn(torch, x, y, epochs: int, width: int, seed: int):
    torch.manual_seed(seed)
    net = build_cnn(torch, len(real_regular.STYLE_CLASSES), width)
    rng = np.random.default_rng(seed)
    counts = np.bincount(y, minlength=len(real_regular.STYLE_CLASSES)).astype(np.float64)
    cw = torch.tensor((counts.sum() / (len(counts) * np.maximum(counts, 1))).astype(np.float32))
    lossf = torch.nn.CrossEntropyLoss(weight=cw, label_smoothing=0.05)
    opt = torch.optim.AdamW(net.parameters(), lr=2e-3, weight_decay=1e-4)
    batch = 128
    per_epoch = max(1, len(x) // batch)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=3e-3, total_steps=epochs * per_epoch, pct_start=0.15)
    xt, yt = torch.from_numpy(x).unsqueeze(1), torch.from_numpy(y)
    for ep in range(epochs):
        net.train()
        perm = torch.from_numpy(rng.permutation(len(x)))
        tl = 0.0
        for k in range(per_epoch):
            i = perm[k * batch:(k + 1) * batch]
            opt.zero_grad()
            loss = lossf(net(xt[i]), yt[i])
            loss.backward()
            opt.step()
            sched.step()
            tl += loss.item()
        print(f"  epoch {ep + 1}/{epochs} loss {tl / per_epoch:.3f}", flush=True)
    net.eval()
    return net


def cnn_logits(torch, net, x):
    with torch.no_grad():
        t = torch.from_numpy(x).unsqueeze(1)
        return torch.cat([net(t[i:i + 512]) for i in range(0, len(t), 512)]).numpy()


def train_head(torch, f, y, epochs: int, seed: int, hidden: int = 256, balance: float = 1.0):
    torch.manual_seed(seed)
    mean, scale = f.mean(0), f.std(0) + 1e-4
    z = (f - mean) / scale
    n_out = len(real_regular.STYLE_CLASSES)
    net = torch.nn.Sequential(torch.nn.Dropout(0.2), torch.nn.Linear(f.shape[1], hidden), torch.nn.ReLU(),
                              torch.nn.Dropout(0.3), torch.nn.Linear(hidden, n_out))
    counts = np.bincount(y, minlength=n_out).astype(np.float64)
    # balance 1: every class weighs as much; 0.5: a small class weighs less
    # than that, so the smallest (赵孟頫) is not named for every odd hand
    cw = torch.tensor(((counts.sum() / (n_out * np.maximum(counts, 1))) ** balance).astype(np.float32))
    fit_head(torch, net, z.astype(np.float32), y, torch.nn.CrossEntropyLoss(weight=cw, label_smoothing=0.05),
             epochs, np.random.default_rng(seed))
    return {"mean": mean.astype(np.float32), "scale": scale.astype(np.float32), **head_arrays(net)}


def softmax(z, t=1.0):
    z = z / t
    z = z - z.max(1, keepdims=True)
    e = np.exp(z)
    return e / e.sum(1, keepdims=True)


def pages(idx_by_work: dict, n: int, count: int, rng) -> list[tuple[str, np.ndarray]]:
    """`count` runs of `n` consecutive characters of each work."""
    out = []
    for work, idx in idx_by_work.items():
        for _ in range(count):
            s = int(rng.integers(0, max(1, len(idx) - n)))
            out.append((work, idx[s:s + n]))
    return out


def page_report(probs: np.ndarray, rows, title: str) -> dict:
    """First master right on pages of 4, 8 and 24 consecutive characters of
    each style-val work (the three masters with data), and what 演连珠's
    pages get."""
    from calligraphy_process._style import aggregate
    rng = np.random.default_rng(3)
    by_work: dict[str, list] = {}
    for i, r in enumerate(rows):
        by_work.setdefault(r["work"], []).append(i)
    by_work = {w: np.array(v) for w, v in by_work.items()}
    out = {}
    for n in (4, 8, 24):
        right, tot, lines = 0, 0, []
        for work in by_work:
            got = [aggregate(probs[ix]) for _, ix in pages({work: by_work[work]}, n, 40, rng)]
            cls = real_regular.style_class(real_regular.WORKS[work])
            top = [int(np.argmax(g)) for g in got]
            share = np.mean([t == cls for t in top])
            if real_regular.STYLE_CLASSES[cls] != "other":
                right += sum(t == cls for t in top)
                tot += len(top)
            lines.append(f"{work} {share:.0%}")
        out[n] = right / max(tot, 1)
        print(f"  {title} pages of {n:2d}: first right {out[n]:.1%} ({', '.join(lines)})")
    return out


def sure_threshold(probs: np.ndarray, rows, precision: float = 0.95) -> dict:
    """The lowest top share at which pages of 8 and 24 consecutive
    characters of the style-val works named by it are right at least
    `precision` of the time (演连珠's pages, a hand of none of the three,
    are wrong whenever named)."""
    from calligraphy_process._style import aggregate
    rng = np.random.default_rng(4)
    by_work: dict[str, list] = {}
    for i, r in enumerate(rows):
        by_work.setdefault(r["work"], []).append(i)
    tops, rights, others = [], [], []
    for work, ix in by_work.items():
        cls = real_regular.style_class(real_regular.WORKS[work])
        for n in (8, 24):
            for _, page in pages({work: np.array(ix)}, n, 40, rng):
                a = aggregate(probs[page])
                top = int(np.argmax(a[:3]))
                if real_regular.STYLE_CLASSES[cls] == "other":
                    others.append(a[top] if a[top] > a[3] else 0.0)
                else:
                    tops.append(a[top] if a[top] > a[3] else 0.0)
                    rights.append(top == cls)
    tops, rights, others = np.array(tops), np.array(rights), np.array(others)
    # a 虞世南 page named as any of the three is named wrongly
    best = 1.0
    for t in np.arange(0.30, 0.95, 0.01):
        m, o = tops >= t, others >= t
        if m.any() and (rights[m].sum()) / (m.sum() + o.sum()) >= precision:
            best = float(t)
            break
    m = tops >= best
    out = {"threshold": round(best, 2), "pages_named": round(float(m.mean()), 4),
           "named_right": round(float(rights[m].mean()) if m.any() else 0.0, 4),
           "other_pages_named": round(float((others >= best).mean()) if len(others) else 0.0, 4)}
    print(f"  naming threshold {out}")
    return out


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--kind", choices=("cnn", "features"), default="features",
                    help="features: measured better on the held-out pages (docs)")
    ap.add_argument("--copies", type=int, default=4, help="augmented crops of each training character")
    ap.add_argument("--epochs", type=int, default=12)
    ap.add_argument("--width", type=int, default=16)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--stone", type=float, default=0.0,
                    help="share of training crops given a worn-stone look first (stone())")
    ap.add_argument("--balance", type=float, default=1.0,
                    help="class weights (share of a class)^-balance for the features head")
    ap.add_argument("--no-final", action="store_true", help="measure only")
    ap.add_argument("--out", type=Path, default=MODEL_DIR)
    args = ap.parse_args(argv)
    import torch
    torch.set_num_threads(args.threads)
    cv2.setNumThreads(args.threads)
    t0 = time.time()
    rows = real_regular.labels()
    if not rows:
        print("shared/real-regular is missing", file=sys.stderr)
        return 1
    tr_rows, va_rows = real_regular.split(rows, "style-train"), real_regular.split(rows, "style-val")
    rng = np.random.default_rng(RANDOM_STATE)
    xtr, ytr, _ = crops_of(tr_rows, args.copies, rng, stone_share=args.stone)
    xva, yva, iva = crops_of(va_rows, 1, rng)
    xtr = np.stack([prepare(c) for c in xtr])
    xva = np.stack([prepare(c) for c in xva])
    print(f"{len(xtr)} training crops, {len(xva)} validation crops in {time.time() - t0:.0f} s", flush=True)

    def fit(x, y):
        if args.kind == "cnn":
            return train_cnn(torch, x, y, args.epochs, args.width, RANDOM_STATE)
        from calligraphy_process._script import features
        return train_head(torch, features(x), y, 60, RANDOM_STATE, balance=args.balance)

    def logits(model, x):
        if args.kind == "cnn":
            return cnn_logits(torch, model, x)
        from calligraphy_process._script import features, head_logits
        return head_logits(features(x), model)

    model = fit(xtr, ytr)
    lv = logits(model, xva)
    from training.train import fit_temperature
    temperature = fit_temperature(lv, yva)
    pv = softmax(lv, temperature)
    m = np.zeros((4, 4), np.int64)
    for t, p in zip(yva, pv.argmax(1)):
        m[t, p] += 1
    print(f"single validation crops ({args.kind}, temperature {temperature:.2f}):")
    for i, c in enumerate(real_regular.STYLE_CLASSES):
        print(f"  {c:6s} " + " ".join(f"{v:5d}" for v in m[i]) + f"   {m[i, i] / max(m[i].sum(), 1):.1%}")
    page_scores = page_report(pv, [va_rows[i] for i in iva], args.kind)
    sure = sure_threshold(pv, [va_rows[i] for i in iva])
    print(f"measured in {time.time() - t0:.0f} s", flush=True)
    if args.no_final:
        return 0

    # the model measured is the model written: the held-out works and the
    # tails stay unseen, so the pipeline's pages of them measure it too
    final = model
    args.out.mkdir(parents=True, exist_ok=True)
    meta = {"classes": list(real_regular.STYLE_CLASSES), "kind": args.kind, "input_size": 64,
            "temperature": round(float(temperature), 4),
            "trained_on": f"shared/real-regular: 颜勤礼碑, 真草千字文, the first {1 - real_regular.TAIL:.0%} of "
            "九成宫醴泉铭 and 玄妙观重修三门记 (Doreen1113/Digital-Calligraphy-FFT-Analysis, Fonts/my_fonts; "
            "for study and research)",
            "copies": args.copies, "epochs": args.epochs, "balance": args.balance,
            **({"stone": args.stone} if args.stone else {}), "width": args.width, "threads": args.threads,
            "state": RANDOM_STATE,
            "validation_pages_first_right": {str(k): round(v, 4) for k, v in page_scores.items()}}
    if args.kind == "cnn":
        path = args.out / "style_cnn.onnx"
        torch.onnx.export(final, torch.zeros(1, 1, 64, 64), str(path), input_names=["glyphs"],
                          output_names=["logits"], opset_version=11,
                          dynamic_axes={"glyphs": {0: "n"}, "logits": {0: "n"}}, do_constant_folding=True)
        dnn = cv2.dnn.readNetFromONNX(str(path))
        dnn.setInput(np.ascontiguousarray(xva[:64, None]))
        diff = float(np.abs(np.array(dnn.forward()) - cnn_logits(torch, final, xva[:64])).max())
        print(f"cv2.dnn vs torch max |logit difference|: {diff:.2e}")
        if diff > 1e-3:
            return 1
    else:
        np.savez(args.out / "style_head.npz", **final)
    meta["sure"] = sure
    (args.out / "style.json").write_text(json.dumps(meta, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")
    manifest.refresh(args.out)
    print(f"wrote {args.out} in {time.time() - t0:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
