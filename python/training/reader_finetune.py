"""Retrain the reader network through its backbone (train_reader --backbone).

Lines of ten 48 x 48 slots are made the way calligraphy_process/_reading.py
makes them (a column shorter than the line repeated to fill it, so a lone
character is ten copies of itself) from:

- real running characters: the shuffled train split of shared/real-running
  without the stretch the probability mapping is fitted on
  (evaluate_reading.RETRAIN_RUNNING .. + CALIBRATION_RUNNING);
- real regular characters of evaluate_reading.FIT_WORKS, in the order of
  their text; the other works of shared/real-regular and the running
  validation split are never seen;
- synthetic lines of the training fonts (brush regular and running, and a
  printed sans so printed captions and copybook type keep being read), each
  character given the looks of a real work by training/augment.py plus
  grid lines and worn strokes.

Real characters also go through augment.py half the time, so a clean
binarised crop is not the only look they come in.  The loss is the one the
last-layer retraining uses, CTC per slot (the slot's 6 frames must spell its
one character), plus a pull of every weight towards the shipped one.  The
stem and the first stages (full-resolution convolutions, most of the cost)
stay frozen; from the 12 x 120 stage on everything is trained.
"""

from __future__ import annotations

import time
from dataclasses import dataclass

import cv2
import numpy as np
import onnx
import onnx.numpy_helper
import torch
import torch.nn.functional as F

import calligraphy_process._reading as R
from calligraphy_process import _models
from training import augment as A
from training import evaluate_reading as E
from training.graph_speed import joined_depthwise
from training.reader_torch import ReaderGraph
from training.sources import COMMON_CHARS, FONTS, HELD_OUT_FONTS, FontSource

# first trained convolution: the 12 x 120 stage (see the module note)
FIRST_TRAINED = "conv2d_167.w_0"
# with Settings.front_lr, the stages from here to FIRST_TRAINED learn too,
# slowly; the stem before it (edges and ink) stays as it is
FIRST_FRONT = "conv2d_158.w_0"
PRINTED_TRAIN = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
# kept out of training: the check that printed reading holds
PRINTED_HELD = "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc"
GLYPH_SIZE = 96
HEAD_BIAS = "linear_85.b_0"


@dataclass(frozen=True)
class Settings:
    steps: int = 480
    batch: int = 12          # lines of SLOTS slots
    # backbone and neck: 1e-4 read the held-out works as well, moved the
    # weights further
    lr: float = 5e-5
    head_lr: float = 1e-4    # the last Linear layer's weights (its bias stays)
    l2: float = 1e-4         # pull towards the shipped weights, per weight
    # the running split holds only 100 characters: a larger share taught
    # the network to expect them (running alone 84 -> 92 %, dev regular
    # works 65.9 -> 60.5 %)
    real_running: float = 0.15
    real_regular: float = 0.3  # the rest synthetic
    threads: int = 10
    workers: int = 2         # each draws its own lines: part of the recipe
    seed: int = 0
    front_lr: float = 0.0    # the 24 x 240 stages (0: frozen)
    # share of the real regular lines drawn one character class at a time
    # rather than in text order, so a character a work writes once is seen
    # as often as 之
    balanced: float = 0.0
    # share of the synthetic lines in the clerical brush (flat, thick
    # verticals, flared tails): there are no labelled clerical characters
    clerical: float = 0.0


class PrintedFont:
    """A system font file as a glyph source (FontSource reads only the
    fonts of training.sources.FONTS)."""

    def __init__(self, path: str, size: int = GLYPH_SIZE):
        from fontTools.ttLib import TTFont
        from PIL import ImageFont
        t = TTFont(path, fontNumber=0, lazy=True)
        self._chars = {chr(c) for c in t.getBestCmap()}
        t.close()
        self._font = ImageFont.truetype(path, size)
        self.size = size
        self.name = path.rsplit("/", 1)[-1]

    def has(self, ch: str) -> bool:
        return ch in self._chars

    def render(self, ch: str) -> np.ndarray | None:
        from PIL import Image, ImageDraw
        canvas = Image.new("L", (self.size * 2, self.size * 2), 255)
        ImageDraw.Draw(canvas).text((self.size // 2, self.size // 2), ch, font=self._font, fill=0)
        grey = np.asarray(canvas)
        ys, xs = np.nonzero(grey < 128)
        if len(xs) == 0:
            return None
        return grey[ys.min():ys.max() + 1, xs.min():xs.max() + 1]


class ClericalBrush:
    """Labelled characters in the clerical brush of training.sources (drawn
    from stroke medians), as a glyph source beside the fonts."""

    name = "brush-clerical"

    def __init__(self, size: int = GLYPH_SIZE):
        from training.sources import BrushSource
        self._src = BrushSource("clerical", size)
        self._dir = self._src._dir
        self._rng = np.random.default_rng(0)

    def has(self, ch: str) -> bool:
        return (self._dir / f"{ch}.json").exists()

    def render(self, ch: str) -> np.ndarray | None:
        return self._src.render(ch, self._rng)


def training_fonts() -> list:
    """Brush regular and running fonts (not the held-out ones, not cursive,
    which the recognizer does not read) and one printed sans."""
    out = []
    for name, (script, _, _) in FONTS.items():
        if script in ("regular", "running") and HELD_OUT_FONTS.get(script) != name:
            try:
                out.append(FontSource(name, GLYPH_SIZE))
            except Exception as exc:  # a font package not installed
                print(f"  font {name} skipped: {exc}")
    out.append(PrintedFont(PRINTED_TRAIN))
    return out


def class_table() -> dict:
    keys = R._read_keys(_models.path("text_reader_keys"))
    return {k: i for i, k in enumerate(keys) if k}


def label_of(ch: str, classes: dict) -> int:
    """The network's class for a character, its folded form if the
    dictionary lacks it; 0 (ignored) if neither is there."""
    return classes.get(ch, classes.get(R.fold(ch), 0))


# --- looks ------------------------------------------------------------------

def _worn(glyph: np.ndarray, rng) -> np.ndarray:
    """Worn stone: blotches of a stroke lost (paper where ink was)."""
    h, w = glyph.shape
    n = A._smooth_noise(rng, (h, w), int(rng.integers(4, 12)))
    lost = n > rng.uniform(0.72, 0.9)
    return np.where(lost, 255, glyph).astype(np.uint8)


def _grid(img: np.ndarray, rng) -> np.ndarray:
    """Grid lines of a copybook or a ruled work: cell borders at the crop's
    edges, sometimes the centre cross of a practice grid."""
    out = img.astype(np.float32)
    h, w = out.shape
    level = rng.uniform(60, 190)
    t = int(rng.integers(1, 3))
    lines = []
    if rng.random() < 0.7:
        lines += [("h", int(rng.integers(0, max(1, h // 8)))), ("h", h - 1 - int(rng.integers(0, max(1, h // 8))))]
    if rng.random() < 0.7:
        lines += [("v", int(rng.integers(0, max(1, w // 8)))), ("v", w - 1 - int(rng.integers(0, max(1, w // 8))))]
    if rng.random() < 0.3:
        lines += [("h", h // 2), ("v", w // 2)]
    for kind, pos in lines:
        if kind == "h":
            out[max(0, pos - t // 2):pos + t - t // 2] = np.minimum(out[max(0, pos - t // 2):pos + t - t // 2], level)
        else:
            out[:, max(0, pos - t // 2):pos + t - t // 2] = np.minimum(out[:, max(0, pos - t // 2):pos + t - t // 2], level)
    return out.astype(np.uint8)


def brush_look(glyph: np.ndarray, rng, other: np.ndarray | None = None) -> np.ndarray:
    """A clean dark-on-white glyph as a crop of a real work."""
    if rng.random() < 0.2:
        glyph = _worn(glyph, rng)
    img = A.augment(glyph, rng, other=other, scanned=0.3, wobble=0.4)
    if rng.random() < 0.15:
        img = _grid(img, rng)
        if rng.random() < 0.5:
            img = A._ink_only(img)
    return img


# --- lines ------------------------------------------------------------------

def fill_line(items: list) -> list:
    """A column as the reader lays it out: shorter than the line, repeated."""
    n = len(items)
    return [items[j % n] for j in range(R.SLOTS)] if n < R.SLOTS else items[:R.SLOTS]


def column_length(rng) -> int:
    # a lone character is what a student photographs most; columns of 2-12
    return 1 if rng.random() < 0.25 else int(rng.integers(2, 13))


class LineMaker:
    """Random training lines: (SLOTS, 48, 48) uint8 and (SLOTS,) classes."""

    def __init__(self, settings: Settings, classes: dict, running: list, regular: dict, fonts: list,
                 alphabet: list, clerical=None):
        self.s = settings
        self.clerical = clerical        # a glyph source for clerical lines, or None
        self.by_char: dict = {}
        for work in regular.values():
            for it in work:
                if label_of(it[1], classes):
                    self.by_char.setdefault(R.fold(it[1]), []).append(it)
        self.chars = list(self.by_char)
        self.classes = classes
        self.running = running          # [(crop, char)]
        self.regular = regular          # work -> [(crop, char)] in text order
        self.fonts = fonts
        self.alphabet = alphabet        # the dictionary's characters
        self.common = [c for c in dict.fromkeys(COMMON_CHARS) if c in classes]

    def _real(self, item, rng, other=None):
        crop, ch = item
        if rng.random() < 0.5:
            crop = brush_look(crop, rng, other)
        return R.slot_image(crop), label_of(ch, self.classes)

    def line(self, rng) -> tuple[np.ndarray, np.ndarray]:
        u = rng.random()
        n = column_length(rng)
        if u < self.s.real_running:
            idx = rng.integers(0, len(self.running), n)
            items = [self.running[i] for i in idx]
            slots = [self._real(it, rng) for it in items]
        elif u < self.s.real_running + self.s.real_regular:
            if self.chars and rng.random() < self.s.balanced:
                items = []
                for _ in range(n):
                    same = self.by_char[self.chars[int(rng.integers(len(self.chars)))]]
                    items.append(same[int(rng.integers(len(same)))])
            else:
                work = self.regular[list(self.regular)[int(rng.integers(len(self.regular)))]]
                start = int(rng.integers(0, max(1, len(work) - n)))
                items = work[start:start + n]
            slots = [self._real(it, rng) for it in items]
        else:
            if self.clerical is not None and rng.random() < self.s.clerical:
                font = self.clerical
            else:
                font = self.fonts[int(rng.integers(len(self.fonts)))]
            slots, prev = [], None
            while len(slots) < n:
                pool = self.common if rng.random() < 0.5 else self.alphabet
                ch = pool[int(rng.integers(len(pool)))]
                if not font.has(ch):
                    continue
                g = font.render(ch)
                if g is None:
                    continue
                slots.append((R.slot_image(brush_look(g, rng, prev)), self.classes[ch]))
                prev = g
        slots = fill_line(slots)
        return np.stack([s for s, _ in slots]), np.array([k for _, k in slots], np.int64)


class _Lines(torch.utils.data.IterableDataset):
    def __init__(self, maker: LineMaker, seed: int):
        self.maker, self.seed = maker, seed

    def __iter__(self):
        info = torch.utils.data.get_worker_info()
        rng = np.random.default_rng([self.seed, info.id if info else 0])
        cv2.setNumThreads(1)
        torch.set_num_threads(1)
        while True:
            yield self.maker.line(rng)


def to_input(slots: torch.Tensor) -> torch.Tensor:
    """(B, SLOTS, 48, 48) uint8 -> the network input (B, 3, 48, WIDTH), as
    _reading.line_input makes it."""
    b = slots.shape[0]
    line = slots.permute(0, 2, 1, 3).reshape(b, R.SLOT, R.WIDTH).float() / 127.5 - 1.0
    return line[:, None].expand(b, 3, R.SLOT, R.WIDTH).contiguous()


def slot_loss(logits: torch.Tensor, targets: torch.Tensor) -> torch.Tensor:
    """CTC per slot: each slot's FRAMES frames spell its one class; class 0
    (a character the dictionary lacks) is left out."""
    b = logits.shape[0]
    logp = F.log_softmax(logits, -1).reshape(b * R.SLOTS, R.FRAMES, -1)
    t = targets.reshape(-1)
    keep = t > 0
    logp, t = logp[keep], t[keep]
    n = len(t)
    loss = F.ctc_loss(logp.transpose(0, 1), t[:, None], torch.full((n,), R.FRAMES, dtype=torch.long),
                      torch.ones(n, dtype=torch.long), blank=0, reduction="none", zero_infinity=True)
    return loss.mean()


def freeze_front(net: ReaderGraph, train_front: bool = False) -> tuple[int, set]:
    """Leave the convolutions before FIRST_TRAINED as they are (with
    `train_front`, only those before FIRST_FRONT), and the last layer's
    bias (how common each character is: the training data would teach its
    own few characters); the number of the first node trained and the
    parameter keys of the front stages that are trained."""
    def first_of(name):
        return next(i for i, n in enumerate(net.nodes) if name in n.input)
    first = first_of(FIRST_TRAINED)
    cut = first_of(FIRST_FRONT) if train_front else first
    frozen = {i for n in net.nodes[:cut] for i in n.input}
    front = {i for n in net.nodes[cut:first] for i in n.input}
    keys = set()
    for name, key in net.names.items():
        if name in frozen or name == HEAD_BIAS:
            net.params[key].requires_grad_(False)
        elif name in front:
            keys.add(key)
    return cut, keys


def quick_accuracy(net: ReaderGraph, lines: list, reader) -> float:
    """Share of the characters of (slots, folded labels, count) lines read
    right, each slot decoded from its copies as _reading does."""
    right = total = 0
    with torch.no_grad():
        for i in range(0, len(lines), 16):
            chunk = lines[i:i + 16]
            x = to_input(torch.from_numpy(np.stack([c[0] for c in chunk])))
            p = torch.softmax(net(x), -1).numpy().reshape(len(chunk), R.SLOTS, R.FRAMES, -1)
            for (_, labels, n), probs in zip(chunk, p):
                for j in range(n):
                    groups, _, _ = R.slot_scores(probs[j::n], reader)
                    right += reader.names_of_groups[int(np.argmax(groups))] == labels[j]
                    total += 1
    return right / max(total, 1)


def check_lines(items: list, n: int = R.SLOTS) -> list:
    """(slots, folded labels, count) lines of consecutive items, for the
    quick checks during training."""
    out = []
    for i in range(0, len(items), n):
        chunk = items[i:i + n]
        slots = fill_line([R.slot_image(c) for c, _ in chunk])
        out.append((np.stack(slots), [R.fold(ch) for _, ch in chunk], len(chunk)))
    return out


def printed_items(rng, count: int = 400) -> list:
    font = PrintedFont(PRINTED_HELD)
    classes = class_table()
    chars = [c for c in dict.fromkeys(COMMON_CHARS) if c in classes and font.has(c)]
    out = []
    for k in rng.permutation(len(chars))[:count]:
        g = font.render(chars[k])
        if g is not None:
            out.append((E.pipeline_crop(g), chars[k]))
    return out


def shipped_into(net: ReaderGraph, path) -> int:
    """Copy the initializers of a rewritten reader (the last-layer
    retraining) into the parameters of the same name and shape; the number
    copied."""
    done = 0
    inits = {t.name: onnx.numpy_helper.to_array(t) for t in onnx.load(str(path)).graph.initializer}
    # the speed rewrite's 3 x 3 windows, as the 5 x 5 kernels they were cut from
    inits.update(joined_depthwise(inits))
    for name, arr in inits.items():
        if name.endswith(".full"):
            # make_reader broadcast these LayerNorm constants to [1, N, C]
            name, arr = name[:-len(".full")], arr.reshape(-1, arr.shape[-1])[0]
        key = net.names.get(name)
        if key is not None and tuple(arr.shape) == tuple(net.params[key].shape):
            with torch.no_grad():
                net.params[key].copy_(torch.from_numpy(np.array(arr)))
            done += 1
    return done


def train(src: onnx.ModelProto, s: Settings, start, log=print) -> ReaderGraph:
    """The network of `src` with the weights of the rewritten reader
    `start`, retrained through its backbone; with no steps, only those
    weights put back into the source graph, so a changed make_reader can
    rewrite the committed network again."""
    if s.steps == 0:
        net = ReaderGraph(src).eval()
        log(f"weights of {start}: {shipped_into(net, start)} tensors")
        return net
    torch.manual_seed(s.seed)
    torch.set_num_threads(s.threads)
    cv2.setNumThreads(2)
    t0 = time.perf_counter()
    classes = class_table()
    shuffled = E.load_running("train", None, seed=E.SPLIT_SEED)
    cal_end = E.RETRAIN_RUNNING + E.CALIBRATION_RUNNING
    running = shuffled[:E.RETRAIN_RUNNING] + shuffled[cal_end:]
    regular = E.load_regular(E.FIT_WORKS)
    fonts = training_fonts()
    alphabet = [k for k in classes if R._is_chinese(k)]
    clerical = ClericalBrush() if s.clerical > 0 else None
    maker = LineMaker(s, classes, running, regular, fonts, alphabet, clerical)
    log(f"data: {len(running)} running, {sum(map(len, regular.values()))} regular characters, "
        f"{len(fonts)} fonts ({time.perf_counter() - t0:.0f} s)")

    # quick checks on data never trained on: a held-out stele, the running
    # validation split, a printed serif
    reader = R._open()
    names = {}
    for idx, g in zip(reader.chinese, reader.group):
        names.setdefault(int(g), R.fold(reader.keys[int(idx)]))
    reader.names_of_groups = names
    rng = np.random.default_rng(1)
    checks = {"多宝塔碑": check_lines(E.load_regular(("多宝塔碑",), 400)["多宝塔碑"]),
              "running val": check_lines(E.load_running("validation", 400, seed=1), 6),
              "printed serif": check_lines(printed_items(rng))}

    net = ReaderGraph(src).eval()
    log(f"started from {start}: {shipped_into(net, start)} tensors")
    first, front = freeze_front(net, s.front_lr > 0)
    w0 = {k: p.detach().clone() for k, p in net.params.items() if p.requires_grad}
    head = {k for k in w0 if k.startswith("linear_85")}
    groups = [([k for k in w0 if k not in head and k not in front], s.lr), (sorted(head), s.head_lr)]
    if front:
        groups.append((sorted(front), s.front_lr))
    opt = torch.optim.Adam([{"params": [net.params[k] for k in keys], "lr": lr} for keys, lr in groups])
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=[lr for _, lr in groups], total_steps=s.steps,
                                                pct_start=0.1)
    log(f"training {sum(p.numel() for k, p in net.params.items() if k in w0)} weights "
        f"(from node {first} of {len(net.nodes)})")

    def report(step):
        acc = {k: quick_accuracy(net, v, reader) for k, v in checks.items()}
        log(f"  step {step}: " + ", ".join(f"{k} {a:.3f}" for k, a in acc.items()) +
            f" ({time.perf_counter() - t0:.0f} s)")

    report(0)
    loader = torch.utils.data.DataLoader(_Lines(maker, s.seed), batch_size=s.batch, num_workers=s.workers)
    seen, total = 0, 0.0
    for step, (slots, targets) in enumerate(loader, 1):
        loss = slot_loss(net(to_input(slots)), targets)
        pull = sum(((net.params[k] - w) ** 2).sum() for k, w in w0.items())
        opt.zero_grad()
        (loss + s.l2 * pull).backward()
        opt.step()
        sched.step()
        total += float(loss)
        seen += 1
        if step % 50 == 0:
            log(f"  step {step}: loss {total / seen:.4f}, pull {float(pull):.3f} "
                f"({time.perf_counter() - t0:.0f} s)")
            seen, total = 0, 0.0
        if step % 180 == 0 or step == s.steps:
            report(step)
        if step >= s.steps:
            break
    return net
