"""Train the head of the recognizer's second judge.

    cd python && /usr/bin/python3 -m training.train_second --scanned 0.5 --nearly-regular 0.08 \
        --leave-out zhimangxing --leave-out longcang

Takes the options of training.train, and with them the same training crops
(from its --cache folder when one is given, otherwise rendered again), runs
them through the text features network (calligraphy_process/model/
text_features.onnx, made by training.text_features), and trains a small
head on those features: one hidden layer of 256, dropout, the labels of the
classifier.  The head is exported as NumPy arrays, with the features'
standardisation (model/second_head.npz), a temperature fitted on the held-out fonts and exemplars, and the confusion
matrices of the held-out crops and of the real running validation
characters printed, for the head alone and averaged with the classifier.
"""

from __future__ import annotations

import sys
import time

import cv2
import numpy as np

from calligraphy_process import SCRIPTS
from calligraphy_process import _models, _script
from calligraphy_process._crops import prepare
from calligraphy_process._script import classify_glyphs
from training import manifest
from training.train import (RANDOM_STATE, cached_data, confusion, data_key, fit_temperature, parse, parser,
                            print_confusion, training_torch)


def fit_head(torch, net, x: np.ndarray, y: np.ndarray, lossf, epochs: int, rng) -> None:
    """Trains a head (dropout, linear, ReLU, dropout, linear) in minibatches
    of 256, a fresh order from `rng` each epoch; left in eval mode."""
    opt = torch.optim.AdamW(net.parameters(), lr=1e-3, weight_decay=1e-3)
    xt, yt = torch.from_numpy(x), torch.from_numpy(y)
    for _ in range(epochs):
        net.train()
        perm = torch.from_numpy(rng.permutation(len(x)))
        for k in range(0, len(x), 256):
            idx = perm[k:k + 256]
            opt.zero_grad()
            lossf(net(xt[idx]), yt[idx]).backward()
            opt.step()
    net.eval()


def head_arrays(net) -> dict:
    """The head's two layers as the recognizer runs them (x @ w + b)."""
    lin1, lin2 = net[1], net[4]
    return {"w1": lin1.weight.detach().numpy().T.copy(), "b1": lin1.bias.detach().numpy().copy(),
            "w2": lin2.weight.detach().numpy().T.copy(), "b2": lin2.bias.detach().numpy().copy()}


def main() -> int:
    ap = parser(__doc__)
    ap.add_argument("--hidden", type=int, default=256, help="units of the head's hidden layer")
    ap.add_argument("--head-epochs", type=int, default=15)
    args = parse(ap)
    torch = training_torch()
    if torch is None:
        return 1
    cv2.setNumThreads(2)
    t0 = time.time()
    raw, y, raw_v, yv, raw_real, _ = cached_data(args, data_key(args))
    f, fv, fr = (_script.features(np.stack([prepare(c) for c in crops])) for crops in (raw, raw_v, raw_real))
    print(f"features of {len(f) + len(fv) + len(fr)} crops in {time.time() - t0:.0f} s", flush=True)

    mu, sd = f.mean(0), f.std(0) + 1e-6
    nn = torch.nn
    head = nn.Sequential(nn.Dropout(0.2), nn.Linear(f.shape[1], args.hidden), nn.ReLU(), nn.Dropout(0.3),
                         nn.Linear(args.hidden, len(SCRIPTS)))
    fit_head(torch, head, (f - mu) / sd, y, nn.CrossEntropyLoss(label_smoothing=0.05), args.head_epochs,
             np.random.default_rng(RANDOM_STATE + 2))
    arrays = {"mean": mu, "scale": sd, **head_arrays(head), "temperature": np.float32(1.0)}
    with torch.no_grad():
        ref = head(torch.from_numpy((fv - mu) / sd)).numpy()
    logits = _script.head_logits(fv, arrays)
    diff = float(np.abs(logits - ref).max())
    print(f"NumPy head vs torch max |logit difference|: {diff:.2e}")
    if diff > 1e-3:
        print("the exported head disagrees with torch", file=sys.stderr)
        return 1
    arrays["temperature"] = np.float32(fit_temperature(logits, yv))
    print(f"temperature {float(arrays['temperature']):.2f}")
    out = args.out / _models.FILES["second_head"]["file"]
    out.parent.mkdir(parents=True, exist_ok=True)
    np.savez(out, **arrays)
    manifest.refresh(out)
    print(f"wrote {out}")

    running = SCRIPTS.index("running")
    pv, pr = _script.head_probs(fv, arrays), _script.head_probs(fr, arrays)
    print_confusion("held-out sources, single crops, second judge:", confusion(yv, pv.argmax(1)))
    print_confusion("real running validation characters, second judge:",
                    confusion(np.full(len(pr), running), pr.argmax(1)))
    both_v = 0.5 * (pv + classify_glyphs(raw_v))
    both_r = 0.5 * (pr + classify_glyphs(raw_real))
    print_confusion("held-out sources, single crops, averaged with the classifier:", confusion(yv, both_v.argmax(1)))
    print_confusion("real running validation characters, averaged with the classifier:",
                    confusion(np.full(len(pr), running), both_r.argmax(1)))
    print(f"total {time.time() - t0:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
