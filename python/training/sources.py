"""Glyph sources for training and for synthetic pages.

A source renders one character (or one exemplar) as dark ink on white,
cropped to its ink with a small margin, keeping its proportions.
Fonts come from Debian packages and from npm packages installed into a
cache outside the repository; seal and clerical exemplars come from the
shared glyph folder beside the repository.
"""

from __future__ import annotations

import functools
import hashlib
import io
import os
import shutil
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np
from PIL import Image, ImageDraw, ImageFont

from calligraphy_process import SCRIPTS

REPO = Path(__file__).resolve().parents[2]
FONT_CACHE = Path(os.environ.get("QUORVANE_FONT_CACHE",
                                  Path.home() / ".cache" / "quorvane-fonts"))
NPM_PACKAGES = ("@fontsource/ma-shan-zheng", "@fontsource/zhi-mang-xing",
                "@fontsource/liu-jian-mao-cao", "@fontsource/long-cang",
                "@fontsource/yuji-syuku", "@fontsource/yuji-boku", "@fontsource/yuji-mai",
                "hanzi-writer-data")

# name -> (script, debian package or npm package, file path or npm family).
# Each font is labelled by what its characters look like, not by the name it
# is sold under: brush kaishu is regular. Aoyagi Soseki sits between running
# and cursive; as cursive it measured better on the real works.
FONTS = {
    "ukai":         ("regular", "fonts-arphic-ukai", "/usr/share/fonts/truetype/arphic/ukai.ttc"),
    "cwkai":        ("regular", "fonts-cwtex-kai", "/usr/share/fonts/truetype/cwtex/cwkai.ttf"),
    "twkai":        ("regular", "fonts-cns11643-kai", "/usr/share/fonts/truetype/cns11643/TW-Kai-98_1.ttf"),
    "wenkai":       ("regular", "fonts-lxgw-wenkai", "/usr/share/fonts/truetype/lxgw-wenkai/LXGWWenKai-Regular.ttf"),
    "gkai":         ("regular", "fonts-arphic-gkai00mp", "/usr/share/fonts/truetype/arphic-gkai00mp/gkai00mp.ttf"),
    "mashanzheng":  ("regular", "@fontsource/ma-shan-zheng", "ma-shan-zheng"),
    "kouzan":       ("regular", "fonts-kouzan-mouhitsu", "/usr/share/fonts/truetype/kouzan-mouhitsu/kouzan-mouhitsu.ttf"),
    "aoyagikouzan": ("regular", "fonts-aoyagi-kouzan-t", "/usr/share/fonts/truetype/aoyagi-kouzan-t/AoyagiKouzanT.ttf"),
    "yujisyuku":    ("regular", "@fontsource/yuji-syuku", "yuji-syuku"),
    "yujiboku":     ("regular", "@fontsource/yuji-boku", "yuji-boku"),
    "yujimai":      ("regular", "@fontsource/yuji-mai", "yuji-mai"),
    "kouzangyosho": ("running", "fonts-kouzan-mouhitsu", "/usr/share/fonts/truetype/kouzan-mouhitsu/kouzan-mouhitsu-gyosho.ttf"),
    "zhimangxing":  ("running", "@fontsource/zhi-mang-xing", "zhi-mang-xing"),
    "longcang":     ("running", "@fontsource/long-cang", "long-cang"),
    "soseki":       ("cursive", "fonts-aoyagi-soseki", "/usr/share/fonts/truetype/aoyagi-soseki/aoyagi-soseki.ttf"),
    "kouzansousyo": ("cursive", "fonts-kouzan-mouhitsu", "/usr/share/fonts/truetype/kouzan-mouhitsu/KouzanBrushFontSousyo.ttf"),
    "liujianmaocao": ("cursive", "@fontsource/liu-jian-mao-cao", "liu-jian-mao-cao"),
}

# Sources kept out of training: the validation fold, and what the synthetic
# page tests render. Debian-packaged fonts so a test machine can have them.
HELD_OUT_FONTS = {"regular": "twkai", "running": "kouzangyosho", "cursive": "kouzansousyo"}

# Common characters, simplified and traditional forms, rendered for every
# font class (fonts lacking a glyph just skip it).
COMMON_CHARS = "".join(dict.fromkeys(
    "的一是不了人我在有他这中大来上国个到说们为子和你地出道也时年得就那要下以生会自着去之过家学对可她里后小么心多天而能好都然没日于起还发成事只作当想看文无开手十用主行方又如前所本见经头面公同三已老从动两长知民样现分将外但身些与高意进把法此实回二理美点月明其种声全工己话儿者向情部正名定女问力机给等几很业最间新什打便位因重被走电四第门相次东政海口使教西再平真听世气信北少关并内加化由却代军产入先山五太水万市眼体别处总才场师书比住员九笑性通目华报立马命张活难神数件安表原车白应路期叫死常提感金何更反合放做系计或司利受光王果亲界及今京务制解各任至清物台象记边共风战干接它许八特觉望直服毛林题建南度统色字请交爱让认算论百吃义科怎元社术结六功指思非流每青管夫连远资队跟带花快条院变联言权往展该领传近留红治决周保达办运武半候七必城父强步完革深区即求品士转量空甚众技轻程告江语英基派满式李息写呢识极令黄德收脸钱党倒未持取设始版双历越史商千片容研像找友孩站广改议形委早房音火际则首单据导影失拿网香似斯专石若兵弟谁校读志飞观争究包组造落视济喜离虽坏兴切府支护谈注团食"
    "永暮春初山阴兰亭修禊群贤毕至少长咸集此地崇岭茂竹又清流激湍映带左右引以为觞曲水列坐其次虽无丝竹管弦盛一咏亦足畅叙幽情是日也天朗气惠风和仰观宇宙之大俯察品类所游目骋怀极视听娱信可乐夫"
    "為個來們說國過時會後對學發動實現經無開進長問關與麼見當種從義點頭話兩樣應體氣機間業將書東電員還聽萬門張樂幾題處總難讓論爭語軍號歷務運親聖風專權條師傳變達許識廣館鄉陽陰雲龍鳥馬魚齊聲聞蘭靈寶壽興舉歲筆畫劉趙錢孫陳遠靜雙歸蕭鐘鏡顏飛鶴鳳貴賢盡邊離難觀覺寫燈壽"
    "春夏秋冬江河湖海松柏梅菊酒詩琴棋月花雪霜露雨泉石峰谷林溪橋舟帆烟霞紅綠青白黑金玉壁宮殿廟寺塔碑銘頌賦序記傳論表志書法墨硯紙"))


def script_index(name: str) -> int:
    return SCRIPTS.index(name)


def _npm_root() -> Path:
    return FONT_CACHE / "node_modules"


def missing_requirements() -> list[str]:
    """Human-readable list of what must be installed first (never installs)."""
    missing = []
    for name, (script, pkg, path) in FONTS.items():
        if path.startswith("/"):
            if not Path(path).exists():
                missing.append(f"apt-get install {pkg}   # font {name} ({script})")
        elif not (_npm_root() / pkg / "files").is_dir():
            missing.append(f"npm install --prefix {FONT_CACHE} {pkg}   # font {name} ({script})")
    if not (_npm_root() / "hanzi-writer-data").is_dir():
        missing.append(f"npm install --prefix {FONT_CACHE} hanzi-writer-data   # stroke medians")
    if glyph_root() is None:
        missing.append("../shared/glyphs beside the repository (seal and clerical exemplars)")
    if not RealSource("train").files:
        missing.append("../shared/real-running beside the repository (real running characters)")
    try:
        import cairosvg  # noqa: F401
    except ImportError:
        missing.append("apt-get install python3-cairosvg")
    try:
        import fontTools  # noqa: F401
    except ImportError:
        missing.append("apt-get install python3-fonttools")
    return sorted(set(missing))


def glyph_root() -> Path | None:
    for cand in (os.environ.get("QUORVANE_GLYPHS"), REPO.parent / "shared" / "glyphs"):
        if cand and Path(cand, "seal").is_dir():
            return Path(cand)
    return None


def _crop_ink(grey: np.ndarray, thr: int = 128) -> np.ndarray | None:
    ys, xs = np.nonzero(grey < thr)
    if len(xs) == 0:
        return None
    return grey[ys.min():ys.max() + 1, xs.min():xs.max() + 1]


class FontSource:
    """One font; for npm packages the font is split in unicode-range files."""

    def __init__(self, name: str, size: int = 128):
        from fontTools.ttLib import TTFont
        self.name = name
        self.script, self.package, path = FONTS[name]
        self.size = size
        if path.startswith("/"):
            files = [path]
        else:
            files = sorted((_npm_root() / self.package / "files").glob(f"{path}-*-400-normal.woff"))
        self._file_of: dict[str, str] = {}
        for f in files:
            t = TTFont(str(f), fontNumber=0, lazy=True)
            for cp in t.getBestCmap():
                self._file_of.setdefault(chr(cp), str(f))
            t.close()
        self._fonts: dict[str, ImageFont.FreeTypeFont] = {}
        self._notdef: dict[str, bytes] = {}

    def _font(self, f: str) -> ImageFont.FreeTypeFont:
        if f not in self._fonts:
            self._fonts[f] = ImageFont.truetype(f, self.size)
            self._notdef[f] = self._raw("\U0010fffd", f).tobytes()
        return self._fonts[f]

    def _raw(self, ch: str, f: str) -> np.ndarray:
        font = self._fonts[f]
        canvas = Image.new("L", (self.size * 2, self.size * 2), 255)
        ImageDraw.Draw(canvas).text((self.size // 2, self.size // 2), ch, font=font, fill=0)
        return np.asarray(canvas)

    def has(self, ch: str) -> bool:
        return ch in self._file_of

    def render(self, ch: str) -> np.ndarray | None:
        f = self._file_of.get(ch)
        if f is None:
            return None
        self._font(f)
        raw = self._raw(ch, f)
        if raw.tobytes() == self._notdef[f]:
            return None
        ink = _crop_ink(raw)
        # a box or a dot is no glyph
        if ink is None or max(ink.shape) < self.size // 5:
            return None
        return ink

    def items(self, chars: str = COMMON_CHARS) -> list[str]:
        return [c for c in chars if self.has(c)]


class SvgSource:
    """Seal or clerical exemplars from the shared glyph folder."""

    def __init__(self, script: str, held_out: bool | None, size: int = 160):
        import cairosvg
        self._cairosvg = cairosvg
        self.script = script
        self.name = f"svg-{script}" + ("" if held_out is None else ("-heldout" if held_out else ""))
        root = glyph_root()
        files = sorted((root / script).glob("*.svg")) if root else []
        if held_out is not None:
            files = [f for f in files if is_held_out_glyph(f.name) == held_out]
        self.files = files
        self.size = size

    def items(self) -> list[str]:
        return [str(f) for f in self.files]

    def render(self, path: str) -> np.ndarray | None:
        png = self._cairosvg.svg2png(url=path, output_width=self.size, output_height=self.size,
                                     background_color="white")
        grey = np.asarray(Image.open(io.BytesIO(png)).convert("L"))
        return _crop_ink(grey)


def shared_root() -> Path | None:
    """The shared data folder beside the repository (or QUORVANE_SHARED)."""
    for cand in (os.environ.get("QUORVANE_SHARED"), REPO.parent / "shared"):
        if cand and Path(cand).is_dir():
            return Path(cand)
    return None


class RealSource:
    """Real running-script characters written with a brush (shared/real-running,
    the collector's train or validation split), binarised white on black
    there; rendered here as dark ink on white, cropped to the ink.

    `part` splits the split by how each character's skeleton lies against
    typeface skeletons of the same character (its folder names it):
    "regular" keeps the `regular_share` closest to kai, "cursive" the
    `cursive_share` that lean furthest from kai towards cursive, "running"
    the rest, None all. The hands run from nearly regular to nearly
    cursive, and a calligrapher would call the ends regular and cursive
    more than running."""

    def __init__(self, split: str = "train", part: str | None = None,
                 regular_share: float = 0.08, cursive_share: float = 0.0):
        root = shared_root()
        folder = root / "real-running" / split if root else None
        files = sorted(folder.glob("*/*.png")) if folder and folder.is_dir() else []
        if part is not None and files:
            cursive = nearest_to_cursive(tuple(files), cursive_share) if cursive_share > 0 else []
            regular = nearest_to_kai(tuple(files), regular_share) if regular_share > 0 else []
            # a hand chosen both ways stays regular
            label = {f: "cursive" for f in cursive} | {f: "regular" for f in regular}
            files = [f for f in files if label.get(f, "running") == part]
        self.files = files
        self.script = part or "running"
        self.name = f"real-{'nearly-' + part if part in ('regular', 'cursive') else 'running'}-{split}"

    def items(self) -> list[str]:
        return [str(f) for f in self.files]

    def render(self, path: str) -> np.ndarray | None:
        white_ink = np.asarray(Image.open(path).convert("L"))
        return _crop_ink(255 - white_ink)


def _skeleton(dark_on_white: np.ndarray, side: int = 48) -> np.ndarray:
    import cv2
    ink = _crop_ink(dark_on_white)
    h, w = ink.shape
    n = max(h, w)
    square = np.full((n, n), 255, np.uint8)
    square[(n - h) // 2:(n - h) // 2 + h, (n - w) // 2:(n - w) // 2 + w] = ink
    small = cv2.resize(square, (side, side), interpolation=cv2.INTER_AREA) < 195
    return cv2.ximgproc.thinning(small.astype(np.uint8) * 255) > 0


def _chamfer(a: np.ndarray, b: np.ndarray) -> float:
    """Mean distance from each skeleton's pixels to the other skeleton."""
    import cv2
    to_b = cv2.distanceTransform((~b).astype(np.uint8), cv2.DIST_L2, 3)
    to_a = cv2.distanceTransform((~a).astype(np.uint8), cv2.DIST_L2, 3)
    return 0.5 * float(to_b[a].mean() + to_a[b].mean())


# training faces only: the held-out ones stay unseen in every form
KAI_REFERENCES = ("ukai", "gkai", "wenkai")
CURSIVE_REFERENCES = ("soseki", "liujianmaocao")


@functools.lru_cache(maxsize=8)
def _distances(files: tuple[Path, ...], faces: tuple[str, ...]) -> dict[Path, float]:
    """Each real character's skeleton distance to the nearest of `faces`'
    skeletons of the same character (absent where no face has it)."""
    fonts = [FontSource(n) for n in faces]
    refs: dict[str, list] = {}
    out = {}
    for f in files:
        ch = chr(int(f.parent.name, 16))
        if ch not in refs:
            refs[ch] = [_skeleton(g) for font in fonts if (g := font.render(ch)) is not None]
        g = 255 - np.asarray(Image.open(f).convert("L"))
        if not refs[ch] or _crop_ink(g) is None:
            continue
        sk = _skeleton(g)
        out[f] = min(_chamfer(sk, r) for r in refs[ch])
    return out


def _first(ranked: list[tuple[float, Path]], share: float, total: int) -> list[Path]:
    ranked.sort(key=lambda d: d[0])
    return [f for _, f in ranked[:int(round(share * total))]]


def nearest_to_kai(files: tuple[Path, ...], share: float) -> list[Path]:
    """The `share` of real characters whose skeletons lie closest to a kai
    typeface's skeleton of the same character."""
    kai = _distances(files, KAI_REFERENCES)
    return _first([(d, f) for f, d in kai.items()], share, len(files))


def nearest_to_cursive(files: tuple[Path, ...], share: float) -> list[Path]:
    """The `share` of real characters whose skeletons lie nearer a cursive
    typeface's skeleton than a kai one's by the widest margin: a bare
    distance from kai would also pick merely untidy hands."""
    kai = _distances(files, KAI_REFERENCES)
    cursive = _distances(files, CURSIVE_REFERENCES)
    return _first([(d - kai[f], f) for f, d in cursive.items() if f in kai], share, len(files))


def is_held_out_glyph(file_name: str) -> bool:
    """About one exemplar in five, chosen by a stable hash of its file name."""
    return hashlib.sha1(file_name.encode()).digest()[0] % 5 == 0


class BrushSource:
    """Modern characters redrawn from stroke medians with a brush model
    particular to a script: seal gets even, rounded, tall strokes;
    clerical gets flat, wide characters with thick verticals and a flared
    tail on long horizontals. A stand-in for missing exemplars, not a copy of
    either script's real structure."""

    def __init__(self, script: str, size: int = 128):
        import json
        assert script in ("seal", "clerical")
        self.script = script
        self.name = f"brush-{script}"
        self.size = size
        self._json = json
        self._dir = _npm_root() / "hanzi-writer-data"

    def items(self, chars: str = COMMON_CHARS) -> list[str]:
        return [c for c in chars if (self._dir / f"{c}.json").exists()]

    def render(self, ch: str, rng: np.random.Generator | None = None) -> np.ndarray | None:
        import cv2
        rng = rng or np.random.default_rng(ord(ch))
        data = self._json.loads((self._dir / f"{ch}.json").read_text())
        s = self.size
        if self.script == "seal":
            sx, sy = 1.0, rng.uniform(1.2, 1.5)
        else:
            sx, sy = rng.uniform(1.25, 1.5), rng.uniform(0.85, 1.0)
        W, H = int(s * sx * 1.3), int(s * sy * 1.3)
        img = np.zeros((H, W), np.uint8)
        base = s * (rng.uniform(0.016, 0.028) if self.script == "seal" else rng.uniform(0.024, 0.04))
        for med in data["medians"]:
            pts = np.array(med, np.float64)
            pts[:, 1] = 900 - pts[:, 1]
            pts = pts / 1024.0 * s
            pts[:, 0] = pts[:, 0] * sx + s * 0.15 * sx
            pts[:, 1] = pts[:, 1] * sy + s * 0.15 * sy
            pts = _resample(pts, step=1.0)
            if len(pts) < 2:
                continue
            d = pts[-1] - pts[0]
            horizontal = abs(d[0]) > 2.0 * abs(d[1]) and np.hypot(*d) > 0.3 * s
            n = len(pts)
            for i, (x, y) in enumerate(pts):
                if self.script == "seal":
                    r = base
                else:
                    j = min(i + 1, n - 1)
                    seg = pts[j] - pts[max(i - 1, 0)]
                    ang = abs(np.arctan2(seg[1], seg[0] + 1e-9))
                    vert = abs(np.sin(ang))
                    r = base * (0.65 + 0.6 * vert)
                    t = i / max(n - 1, 1)
                    if horizontal and t > 0.7:
                        r *= 1.0 + 2.2 * (t - 0.7)
                    if t < 0.08:
                        r *= 1.25
                cv2.circle(img, (int(round(x * 4)), int(round(y * 4))), max(1, int(round(r * 4))),
                           255, -1, lineType=cv2.LINE_AA, shift=2)
        grey = 255 - img
        return _crop_ink(grey)


class HandSource:
    """Characters written stroke by stroke from the stroke medians, each
    of `hands` times by another imagined hand: the brush presses in at the
    start of a stroke, a left-falling stroke tapers, a right-falling one
    swells before it lifts, and every stroke drifts a little from its
    place. Regular lifts the brush between strokes; running keeps it on the
    paper, leaving a thin trace from one stroke into the next, and rounds
    its turns. The two differ only in that, so the network cannot tell them
    apart by the look of a hand rather than of a typeface."""

    def __init__(self, script: str, hands: int = 3, size: int = 128):
        import json
        assert script in ("regular", "running")
        self.script = script
        self.name = f"hand-{script}"
        self.size = size
        self.hands = hands
        self._json = json
        self._dir = _npm_root() / "hanzi-writer-data"

    def items(self, chars: str = COMMON_CHARS) -> list[tuple[str, int]]:
        return [(c, k) for c in chars if (self._dir / f"{c}.json").exists() for k in range(self.hands)]

    def render(self, item: tuple[str, int]) -> np.ndarray | None:
        import cv2
        ch, k = item
        rng = np.random.default_rng([ord(ch), k, 0 if self.script == "regular" else 1])
        medians = self._json.loads((self._dir / f"{ch}.json").read_text())["medians"]
        s = self.size
        running = self.script == "running"
        pad = int(0.3 * s)
        img = np.zeros((s + 2 * pad, s + 2 * pad), np.uint8)
        # many strokes are written thinner, or the character closes up
        base = s * rng.uniform(0.02, 0.045) * min(1.0, np.sqrt(6.0 / len(medians)))
        shear = rng.normal(0, 0.08) + (rng.uniform(0.0, 0.15) if running else 0.0)
        strokes = []
        for med in medians:
            pts = np.array(med, np.float64)
            pts[:, 1] = 900 - pts[:, 1]
            pts = pts / 1024.0 * s
            pts += rng.normal(0, 0.012 * s, 2)          # the stroke's own place
            pts[:, 0] += shear * (pts[:, 1] - s / 2)
            pts = _resample(pts, step=1.0, rounds=4 if running else 2)
            if len(pts) >= 2:
                strokes.append(pts + pad)
        if not strokes:
            return None

        def dab(x, y, r):
            cv2.circle(img, (int(round(x * 4)), int(round(y * 4))), max(1, int(round(r * 4))),
                       255, -1, lineType=cv2.LINE_AA, shift=2)

        for i, pts in enumerate(strokes):
            n = len(pts)
            d = pts[-1] - pts[0]
            left_fall = d[0] < -0.3 * abs(d[1]) and d[1] > 0.2 * s
            right_fall = d[0] > 0.3 * abs(d[1]) and d[1] > 0.2 * s
            wid = base * rng.uniform(0.8, 1.2)
            wave = rng.normal(0, 0.08, 4)
            for j, (x, y) in enumerate(pts):
                t = j / max(n - 1, 1)
                r = wid * (1.0 + 0.35 * max(0.0, 1.0 - t / 0.12))
                if left_fall:
                    r *= 1.0 - 0.75 * max(0.0, (t - 0.4) / 0.6)
                elif right_fall:
                    r *= 1.0 + 0.6 * np.sin(np.pi * min(t / 0.9, 1.0) / 2) - (2.5 * (t - 0.9) if t > 0.9 else 0)
                else:
                    r *= 1.0 + (0.2 if t > 0.9 else 0.0)
                r *= 1.0 + sum(a * np.sin((q + 1) * np.pi * t) for q, a in enumerate(wave))
                dab(x, y, max(r, 0.6))
            if running and i + 1 < len(strokes) and rng.random() < 0.75:
                a, b = pts[-1], strokes[i + 1][0]
                if np.hypot(*(b - a)) < 0.7 * s:
                    # the brush's way to the next stroke, bowed, thin
                    c = (a + b) / 2 + rng.normal(0, 0.08 * s, 2)
                    tt = np.linspace(0, 1, max(2, int(np.hypot(*(b - a)))))[:, None]
                    trace = (1 - tt) ** 2 * a + 2 * (1 - tt) * tt * c + tt ** 2 * b
                    rt = wid * rng.uniform(0.25, 0.55)
                    for x, y in trace:
                        dab(x, y, rt)
        return _crop_ink(255 - img)


def _resample(pts: np.ndarray, step: float, rounds: int = 2) -> np.ndarray:
    """Chaikin-smoothed polyline sampled every `step` pixels."""
    for _ in range(rounds):
        if len(pts) < 3:
            break
        q = 0.75 * pts[:-1] + 0.25 * pts[1:]
        r = 0.25 * pts[:-1] + 0.75 * pts[1:]
        mid = np.empty((2 * len(q), 2))
        mid[0::2], mid[1::2] = q, r
        pts = np.vstack([pts[:1], mid, pts[-1:]])
    seg = np.hypot(*np.diff(pts, axis=0).T)
    dist = np.concatenate([[0], np.cumsum(seg)])
    if dist[-1] < step:
        return pts[:1]
    t = np.arange(0, dist[-1], step)
    return np.stack([np.interp(t, dist, pts[:, 0]), np.interp(t, dist, pts[:, 1])], axis=1)


def all_sources(include_held_out: bool = False, nearly_regular: float = 0.0,
                nearly_cursive: float = 0.0) -> list:
    """Every training source (held-out ones only when asked); with
    `nearly_regular` (`nearly_cursive`), that share of the real running
    characters is taught as regular (cursive)."""
    out = []
    for name, (script, _, _) in FONTS.items():
        if not include_held_out and HELD_OUT_FONTS.get(script) == name:
            continue
        out.append(FontSource(name))
    out.append(SvgSource("seal", held_out=None if include_held_out else False))
    out.append(SvgSource("clerical", held_out=None if include_held_out else False))
    if nearly_regular > 0 or nearly_cursive > 0:
        for part in ("running", "regular", "cursive"):
            src = RealSource("train", part, regular_share=nearly_regular, cursive_share=nearly_cursive)
            if src.files:
                out.append(src)
    else:
        out.append(RealSource("train"))
    out.append(BrushSource("seal"))
    out.append(BrushSource("clerical"))
    out.append(HandSource("regular"))
    out.append(HandSource("running"))
    return out


def held_out_sources() -> list:
    out = [FontSource(HELD_OUT_FONTS[s]) for s in ("regular", "running", "cursive")]
    out.append(SvgSource("seal", held_out=True))
    out.append(SvgSource("clerical", held_out=True))
    return out
