#!/usr/bin/python3
"""Quorvane end to end, driven like a user on a virtual X display.

    /usr/bin/python3 tests/e2e/run_e2e.py [build/quorvane] [--screenshots DIR | --gallery DIR]

Starts Xvfb and the application, then uses only the mouse and the keyboard
(xdotool): About and its OK, a picture chosen through the file dialog,
Confirm, the 释文 copied and the annotated picture saved, Front, Back, Reset,
an unreadable file, a cut download, a tall scroll and a wide banner, and the
window closed as a window manager would close it. Every step is checked on a screenshot of the screen, so what a user
would see going wrong fails the run. The picture is a work rendered here by
the project's own page renderer. With --screenshots the README pictures are
written on the way.

No window manager is needed: without one, Qt hands the focus to its dialogs
itself. Needs xvfb, xdotool, xclip, python3-pil, python3-numpy, and for the
project's page renderer fonts-arphic-ukai and python3-opencv.
"""

from __future__ import annotations

import argparse
import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

import numpy as np
from PIL import Image

# Nothing of the source tree's packages is cached beside them.
sys.dont_write_bytecode = True

REPO = Path(__file__).resolve().parents[2]
TITLE = "Quorvane V1.0"
ABOUT_TITLE = "关于"
ERROR_TITLE = "ERROR"

# The work: the opening of the Orchid Pavilion preface in regular script, a
# smaller colophon ("copied the Orchid Pavilion preface") and a red seal.
TEXT = "永和九年歲在癸丑暮春之初會于會稽山陰之蘭亭脩禊事"
COLOPHON = "臨蘭亭序"
SEAL = "翰墨因緣"
PAPER_BGR = (196, 222, 236)
INK_BGR = (30, 28, 34)
SEAL_BGR = (40, 38, 180)


class CheckFailed(Exception):
    pass


# Failures that leave the window usable are collected, so the run goes on to
# the end and one run shows them all.
FAILURES: list[str] = []


def check(condition: bool, what: str, detail: str = "", fatal: bool = True) -> None:
    if condition:
        print(f"ok - {what}", flush=True)
        return
    message = what + (f" ({detail})" if detail else "")
    if fatal:
        raise CheckFailed(message)
    print(f"FAIL - {message}", flush=True)
    FAILURES.append(message)


# ---------------------------------------------------------------- the work

class KaiGlyphs:
    """Glyphs of the regular-script font as the page renderer takes them:
    dark ink on white, cropped to the ink. Drawn with Pillow alone, so the
    run needs no font tools."""

    def __init__(self, path: str, size: int = 128):
        from PIL import ImageFont
        self.font = ImageFont.truetype(path, size)
        self.size = size
        self.missing = self._raw("\U0010fffd").tobytes()

    def _raw(self, ch: str) -> np.ndarray:
        from PIL import ImageDraw
        canvas = Image.new("L", (self.size * 2, self.size * 2), 255)
        ImageDraw.Draw(canvas).text((self.size // 2, self.size // 2), ch, font=self.font, fill=0)
        return np.asarray(canvas)

    def render(self, ch: str) -> np.ndarray | None:
        raw = self._raw(ch)
        if raw.tobytes() == self.missing:
            return None
        ys, xs = np.nonzero(raw < 128)
        return raw[ys.min():ys.max() + 1, xs.min():xs.max() + 1] if len(xs) else None


def render_work(path: Path) -> np.ndarray:
    """Writes the synthetic work to `path` (PNG) and returns it as B, G, R, A."""
    sys.path.insert(0, str(REPO / "python"))
    try:
        from training import pages, sources
        font = KaiGlyphs(sources.FONTS["ukai"][2])
    except (ImportError, OSError) as e:
        raise CheckFailed(f"cannot render the work ({e}): install fonts-arphic-ukai and python3-opencv")
    missing = [c for c in TEXT + COLOPHON + SEAL if font.render(c) is None]
    if missing:
        raise CheckFailed(f"the font lacks {''.join(missing)}")

    def coverage(chars: str, per_column: int, cell: int, margin: int) -> np.ndarray:
        # Rendered black on white so the paper and the ink can be laid on here.
        page = pages.render_page(font, list(chars), per_column=per_column, cell=cell,
                                 margin=margin, ink=(0, 0, 0), paper=(255, 255, 255))
        return 1.0 - page[..., 0].astype(np.float32) / 255.0

    rng = np.random.default_rng(1353)
    body = coverage(TEXT, 6, 96, 60)
    colophon = coverage(COLOPHON, 4, 44, 0)
    # The colophon gets a strip of its own left of the text, the seal below it.
    h, w = body.shape
    extra = 110
    cover = np.zeros((h, w + extra), np.float32)
    cover[:, extra:] = body
    cx, cy = 70, 90
    ch, cw = colophon.shape
    cover[cy:cy + ch, cx:cx + cw] = np.maximum(cover[cy:cy + ch, cx:cx + cw], colophon)

    # Xuan paper: a slow unevenness of tone, fine grain, a few fibres.
    H, W = cover.shape
    low = rng.normal(0, 1, (H // 60 + 2, W // 60 + 2)).astype(np.float32)
    tone = np.asarray(Image.fromarray(low).resize((W, H), Image.BICUBIC)) * 4.0
    grain = rng.normal(0, 2.2, (H, W)).astype(np.float32)
    paper = np.array(PAPER_BGR, np.float32)[None, None, :] + (tone + grain)[..., None]
    for _ in range(40):
        x, y = rng.integers(0, W), rng.integers(0, H)
        length, angle = rng.integers(15, 60), rng.uniform(0, np.pi)
        t = np.linspace(0, 1, length)
        xs = np.clip((x + t * length * np.cos(angle)).astype(int), 0, W - 1)
        ys = np.clip((y + t * length * np.sin(angle)).astype(int), 0, H - 1)
        paper[ys, xs] -= 9

    # Ink a little uneven, as a brush leaves it.
    ink = np.array(INK_BGR, np.float32)[None, None, :] + rng.normal(0, 3, (H, W, 1)).astype(np.float32)
    cover = np.clip(cover * rng.uniform(0.92, 1.0, (H, W)).astype(np.float32) * 1.05, 0, 1)
    img = paper * (1 - cover[..., None]) + ink * cover[..., None]

    # A square seal under the colophon, its four characters carved out in white.
    size = 84
    sx, sy = cx + cw // 2 - size // 2, cy + ch + 24
    carved = np.zeros((size, size), np.float32)
    for k, c in enumerate(SEAL):
        col, row = divmod(k, 2)
        g = font.render(c)
        cell = size // 2 - 8
        f = cell / max(g.shape)
        glyph = 1.0 - np.asarray(Image.fromarray(g).resize(
            (max(1, round(g.shape[1] * f)), max(1, round(g.shape[0] * f))), Image.LANCZOS),
            np.float32) / 255.0
        gh, gw = glyph.shape
        x0 = size // 2 + 2 - col * (size // 2) + (cell - gw) // 2 + 1
        y0 = 6 + row * (size // 2) + (cell - gh) // 2
        carved[y0:y0 + gh, x0:x0 + gw] = np.maximum(carved[y0:y0 + gh, x0:x0 + gw], glyph)
    red = np.array(SEAL_BGR, np.float32)[None, None, :] + rng.normal(0, 6, (size, size, 1)).astype(np.float32)
    # Uneven seal paste: some specks where the paper shows through.
    specks = (rng.random((size, size)) < 0.03).astype(np.float32)[..., None]
    region = img[sy:sy + size, sx:sx + size]
    stamp = red * (1 - specks) + region * specks
    img[sy:sy + size, sx:sx + size] = stamp * (1 - carved[..., None]) + region * carved[..., None]

    out = np.empty((H, W, 4), np.uint8)
    out[..., :3] = np.clip(img, 0, 255).astype(np.uint8)
    out[..., 3] = 255
    Image.fromarray(out[..., [2, 1, 0]]).save(path)
    return out


def expected_result(app: Path, work_bgra: np.ndarray) -> tuple[np.ndarray, list[int]]:
    """What the recognizer gives for the work, as R, G, B, with its ids; the
    copy of the package that goes with the application when there is one."""
    beside = [app.parent / "python", *sorted(app.parent.parent.glob("lib/python3*/dist-packages"))]
    for folder in beside:
        if (folder / "calligraphy_process" / "__init__.py").is_file():
            sys.path.insert(0, str(folder))
            break
    from calligraphy_process import find_calligraphers
    picture, ids = find_calligraphers(work_bgra)
    return np.ascontiguousarray(np.asarray(picture)[..., [2, 1, 0]]), [int(i) for i in ids]


def expected_text() -> str:
    """What copying the last expected result should put on the clipboard."""
    from calligraphy_process import last_recognition
    record = last_recognition()
    text = record["text"]
    if record["source"]:
        text += f"\n出处：《{record['source']['title']}》"
        if record["source"]["author"]:
            text += "  " + record["source"]["author"]
    return text


# ---------------------------------------------------------------- X display

def run(*args: str, timeout: float = 30, check_rc: bool = True, env=None) -> str:
    r = subprocess.run(args, capture_output=True, text=True, timeout=timeout, env=env)
    if check_rc and r.returncode != 0:
        raise CheckFailed(f"{' '.join(args)} exited with {r.returncode}: {r.stderr.strip()}")
    return r.stdout


class Xvfb:
    """A virtual screen on a display number the server picks itself."""

    def __init__(self, width: int = 1400, height: int = 900):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        if not number.strip():
            self.stop()
            raise CheckFailed("Xvfb did not start")
        self.name = f":{int(number)}"
        self.env = dict(os.environ, DISPLAY=self.name)

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()

    def xdotool(self, *args: str, timeout: float = 30, check_rc: bool = True) -> str:
        return run("xdotool", *args, timeout=timeout, check_rc=check_rc, env=self.env)

    def visible(self, title: str) -> list[int]:
        out = self.xdotool("search", "--onlyvisible", "--name", f"^{title}$", check_rc=False)
        return [int(w) for w in out.split()]

    def all_visible(self) -> list[int]:
        out = self.xdotool("search", "--onlyvisible", "--name", ".", check_rc=False)
        return [int(w) for w in out.split()]

    def geometry(self, window: int) -> "Rect":
        values = {}
        for line in self.xdotool("getwindowgeometry", "--shell", str(window)).split():
            key, _, value = line.partition("=")
            values[key] = int(value)
        return Rect(values["X"], values["Y"], values["X"] + values["WIDTH"], values["Y"] + values["HEIGHT"])

    def grab(self) -> np.ndarray:
        """The whole screen as R, G, B."""
        from PIL import ImageGrab
        return np.asarray(ImageGrab.grab(xdisplay=self.name).convert("RGB"))

    def click(self, x: int, y: int) -> None:
        self.xdotool("mousemove", str(x), str(y), "click", "1")

    def key(self, *keys: str) -> None:
        self.xdotool("key", "--clearmodifiers", *keys)

    def type(self, text: str) -> None:
        self.xdotool("type", "--delay", "15", "--", text)

    def close_window(self, window: int) -> None:
        """What a window manager's close button does: WM_DELETE_WINDOW sent to
        the window, which the application answers by closing."""
        x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                        ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                        ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 24)]

        dpy = x11.XOpenDisplay(self.name.encode())
        if not dpy:
            raise CheckFailed(f"cannot open display {self.name}")
        try:
            ev = ClientMessage()
            ev.type = 33  # ClientMessage
            ev.window = window
            ev.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
            ev.format = 32
            ev.l[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
            ev.l[1] = 0  # CurrentTime
            if not x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(ev)):
                raise CheckFailed("XSendEvent failed")
            x11.XFlush(dpy)
        finally:
            x11.XCloseDisplay(dpy)


# ---------------------------------------------------------------- screen reading

@dataclass(frozen=True)
class Rect:
    x0: int
    y0: int
    x1: int
    y1: int

    @property
    def centre(self) -> tuple[int, int]:
        return (self.x0 + self.x1) // 2, (self.y0 + self.y1) // 2

    @property
    def width(self) -> int:
        return self.x1 - self.x0

    @property
    def height(self) -> int:
        return self.y1 - self.y0

    def inset(self, d: int) -> "Rect":
        return Rect(self.x0 + d, self.y0 + d, self.x1 - d, self.y1 - d)

    def crop(self, shot: np.ndarray) -> np.ndarray:
        return shot[self.y0:self.y1, self.x0:self.x1]


def bbox(mask: np.ndarray, dx: int = 0, dy: int = 0) -> Rect | None:
    ys, xs = np.nonzero(mask)
    if len(xs) == 0:
        return None
    return Rect(int(xs.min()) + dx, int(ys.min()) + dy, int(xs.max()) + 1 + dx, int(ys.max()) + 1 + dy)


def near(shot: np.ndarray, rgb: tuple[int, int, int], tol: int = 12) -> np.ndarray:
    return (np.abs(shot.astype(np.int16) - np.array(rgb, np.int16)) <= tol).all(axis=2)


def segments(strip: np.ndarray, min_width: int = 12) -> list[tuple[int, int]]:
    """Column ranges of a strip that hold anything but its background colour:
    the buttons of a row (their frames run from side to side) and any text."""
    flat = strip.reshape(-1, 3)
    colours, counts = np.unique(flat, axis=0, return_counts=True)
    background = colours[counts.argmax()].astype(np.int16)
    busy = (np.abs(strip.astype(np.int16) - background).max(axis=2) > 24).any(axis=0)
    out, start = [], None
    for x, b in enumerate(list(busy) + [False]):
        if b and start is None:
            start = x
        elif not b and start is not None:
            if x - start >= min_width:
                out.append((start, x))
            start = None
    return out


def lowest_shape(area: np.ndarray, where: Rect) -> Rect | None:
    """The bottom-most thing drawn in an area (a dialog's button row), as
    the rows below the last empty row."""
    busy = (np.abs(area.astype(np.int16) - area[-1, 0]).max(axis=2) > 24)
    rows = np.nonzero(busy.any(axis=1))[0]
    if len(rows) == 0:
        return None
    top = rows[-1]
    while top > 0 and busy[top - 1].any():
        top -= 1
    return bbox(busy[top:rows[-1] + 1], where.x0, where.y0 + int(top))


def blank(area: np.ndarray) -> bool:
    """Nothing drawn: one flat colour."""
    return float(area.astype(np.float32).std(axis=(0, 1)).max()) < 1.0


def ink_share(area: np.ndarray) -> float:
    """Share of pixels clearly darker than the area's background (text)."""
    grey = area.astype(np.float32).mean(axis=2)
    return float((grey < np.median(grey) - 60).mean())


GROUND = (235, 235, 235)          # the image area around a picture of other proportions
WARNING_GROUND = (255, 241, 196)  # the strip that says a file is damaged


def fitted(picture: np.ndarray, w: int, h: int, top: int = 0) -> np.ndarray:
    """`picture` as the window shows it in an area of w x h: fitted inside,
    undistorted, on the area's ground, below a strip of `top` rows."""
    out = np.empty((h, w, 3), np.uint8)
    out[:] = GROUND
    ph, pw = picture.shape[:2]
    room = h - top
    f = min(w / pw, room / ph)
    fw, fh = max(1, round(pw * f)), max(1, round(ph * f))
    x0, y0 = (w - fw) // 2, top + (room - fh) // 2
    out[y0:y0 + fh, x0:x0 + fw] = np.asarray(Image.fromarray(picture).resize((fw, fh), Image.BILINEAR))
    return out


def drawn(area: np.ndarray) -> Rect | None:
    """Where the area shows anything but its ground."""
    return bbox(~near(area, GROUND, 10))


def likeness(area: np.ndarray, picture: np.ndarray) -> tuple[float, float]:
    """How well the screen area shows `picture` stretched over it: the grey
    correlation and the mean colour difference."""
    h, w = area.shape[:2]
    scaled = np.asarray(Image.fromarray(picture).resize((w, h), Image.BILINEAR), np.float32)
    a = area.astype(np.float32)
    ga, gs = a.mean(axis=2).ravel(), scaled.mean(axis=2).ravel()
    corr = float(np.corrcoef(ga, gs)[0, 1]) if ga.std() > 0 and gs.std() > 0 else 0.0
    return corr, float(np.abs(a - scaled).mean())


def text_of(area: np.ndarray) -> np.ndarray:
    """The area cut down to what is drawn on it, so that the same text
    compares equal wherever the layout has put it."""
    ground = np.median(area.reshape(-1, 3), axis=0)
    r = bbox(np.abs(area.astype(np.float32) - ground).max(axis=2) > 24)
    return area[:0, :0] if r is None else r.crop(area)


def same(a: np.ndarray, b: np.ndarray) -> bool:
    return a.shape == b.shape and float(np.abs(a.astype(np.int16) - b.astype(np.int16)).mean()) < 0.5


@dataclass
class Layout:
    window: Rect
    image: Rect      # the image area inside its orange border
    page: Rect       # the page area inside its frame
    counter: Rect    # between Front and About
    back: Rect
    front: Rect
    about: Rect
    select: Rect
    confirm: Rect
    reset: Rect


def find_layout(shot: np.ndarray, window: Rect) -> Layout | str:
    """Widgets located on the screen from what they look like: the image area
    by its orange border, the heading by its colour, the buttons as the framed
    shapes in the rows beside them. The rows move when a picture is shown, so
    this is read again from every screenshot. A text says what is missing."""
    win = window.crop(shot)
    ox, oy = window.x0, window.y0
    border = bbox(near(win, (255, 85, 0), 40), ox, oy)
    heading = bbox(near(win, (85, 85, 127), 6), ox, oy)
    if border is None or border.width < 100 or border.height < 100:
        return f"no orange border around the image area ({border})"
    if heading is None or heading.width < window.width // 2:
        return f"no heading across the window ({heading})"
    right = Rect(border.x1 + 1, border.y0, heading.x1, window.y1)
    white = bbox(near(right.crop(shot), (255, 255, 255), 2), right.x0, right.y0)
    if white is None or white.width < 200 or white.height < border.height * 0.9:
        return f"no page area beside the image area ({white})"

    top = Rect(white.x0, heading.y1 + 2, white.x1, white.y0 - 2)
    row1 = [Rect(top.x0 + a, top.y0, top.x0 + b, top.y1) for a, b in segments(top.crop(shot))]
    bottom = Rect(border.x0, border.y1 + 2, border.x1, window.y1 - 2)
    row3 = [Rect(bottom.x0 + a, bottom.y0, bottom.x0 + b, bottom.y1) for a, b in segments(bottom.crop(shot))]
    # Back, Front, the counter when it shows something, About.
    if len(row1) not in (3, 4):
        return f"not Back, Front and About above the page area ({row1})"
    if len(row3) != 3:
        return f"not three buttons below the image area ({row3})"
    back, front, about = row1[0], row1[1], row1[-1]
    counter = Rect(front.x1 + 2, top.y0, about.x0 - 2, top.y1)
    if counter.width < 20:
        return f"no room for the counter between Front and About ({counter})"
    return Layout(window, border.inset(3), white.inset(1), counter, back, front, about, *row3)


# ---------------------------------------------------------------- the scenario

class Session:
    def __init__(self, x: Xvfb):
        self.x = x
        self.last: np.ndarray | None = None
        self.window = Rect(0, 0, 0, 0)

    def shot(self) -> np.ndarray:
        self.last = self.x.grab()
        return self.last

    def wait(self, what: str, condition, timeout: float = 20.0, step: float = 0.1):
        """Polls screenshots until `condition(shot, layout)` holds, then
        returns the settled screen and its layout."""
        deadline = time.monotonic() + timeout
        found = ""
        while True:
            shot = self.shot()
            ui = find_layout(shot, self.window)
            if isinstance(ui, str):
                found = ui
            elif condition(shot, ui):
                return self.settled()
            if time.monotonic() > deadline:
                raise CheckFailed(f"timed out after {timeout:.0f} s waiting for {what}"
                                  + (f": {found}" if found else ""))
            time.sleep(step)

    def settled(self) -> tuple[np.ndarray, Layout]:
        shot = self.settle()
        ui = find_layout(shot, self.window)
        if isinstance(ui, str):
            raise CheckFailed(ui)
        return shot, ui

    def settle(self, timeout: float = 10.0) -> np.ndarray:
        """The screen once two grabs in a row agree."""
        previous = self.shot()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            time.sleep(0.15)
            current = self.shot()
            if np.array_equal(previous, current):
                return current
            previous = current
        return previous

    def wait_window(self, title: str, timeout: float = 20.0) -> int:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ids = self.x.visible(title)
            if ids:
                return ids[0]
            time.sleep(0.1)
        raise CheckFailed(f"no window titled {title!r} within {timeout:.0f} s")

    def wait_gone(self, window: int, title: str, timeout: float = 10.0) -> None:
        deadline = time.monotonic() + timeout
        while window in self.x.visible(title):
            if time.monotonic() > deadline:
                raise CheckFailed(f"the window {title!r} is still open after {timeout:.0f} s")
            time.sleep(0.1)


def choose(x: Xvfb, button: Rect, path: Path, screenshot: Path | None = None) -> None:
    """Choose file, the path typed into the file name field, Enter; with
    `screenshot`, the dialog is saved there first."""
    before = set(x.all_visible())
    x.click(*button.centre)
    deadline = time.monotonic() + 20
    dialogs: set[int] = set()
    while not dialogs and time.monotonic() < deadline:
        dialogs = set(x.all_visible()) - before
        time.sleep(0.1)
    check(bool(dialogs), "Choose file opens a file dialog")
    # The name field has the focus once the dialog is up; give it a moment to paint.
    time.sleep(0.3)
    if screenshot:
        time.sleep(0.7)
        save_png(x.geometry(max(dialogs)).crop(x.grab()), screenshot)
    x.type(str(path))
    x.key("Return")
    deadline = time.monotonic() + 10
    while dialogs & set(x.all_visible()):
        if time.monotonic() > deadline:
            raise CheckFailed("the file dialog stays open after the path and Enter")
        time.sleep(0.1)


def save_png(picture: np.ndarray, path: Path) -> None:
    """A small README picture: 256 colours are plenty for a window."""
    img = Image.fromarray(picture).quantize(colors=256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    path.parent.mkdir(parents=True, exist_ok=True)
    img.save(path, optimize=True)
    print(f"   wrote {path} ({path.stat().st_size // 1024} KB)", flush=True)


def start_app(x: Xvfb, app: Path, cwd: Path, artifacts: Path, log_name: str):
    """The application on the virtual display, with a home of its own and
    its output in `log_name`."""
    home = Path(tempfile.mkdtemp(prefix="home-", dir=artifacts))
    runtime = home / "runtime"
    runtime.mkdir(mode=0o700)
    env = {k: v for k, v in x.env.items() if not k.startswith("QT_") and k != "PYTHONPATH"}
    env.update(QT_QPA_PLATFORM="xcb", HOME=str(home), XDG_CONFIG_HOME=str(home / "config"),
               XDG_RUNTIME_DIR=str(runtime), LANG="C.UTF-8")
    log = open(artifacts / log_name, "wb")
    return subprocess.Popen([str(app)], cwd=cwd, env=env, stdout=log, stderr=subprocess.STDOUT), log


def stop_app(x: Xvfb, proc, log) -> None:
    if proc.poll() is None:
        proc.kill()
        proc.wait()
    log.close()
    x.stop()


def scenario(app: Path, cwd: Path, work: Path, work_bgra: np.ndarray, screenshots: Path | None,
             artifacts: Path) -> None:
    expected_rgb, ids = expected_result(app, work_bgra)
    check(len(ids) >= 2, "the recognizer names at least two calligraphers for the work", f"{ids}")
    work_rgb = np.ascontiguousarray(work_bgra[..., [2, 1, 0]])

    x = Xvfb()
    s = Session(x)
    started = time.monotonic()
    proc, log = start_app(x, app, cwd, artifacts, "app.log")
    try:
        run("xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{TITLE}$", timeout=60, env=x.env)
        main = s.wait_window(TITLE)
        window = s.window = x.geometry(main)
        check((window.width, window.height) == (1142, 724), "the window opens at 1142 x 724",
              f"{window.width} x {window.height}")
        empty, ui0 = s.settled()
        check(True, "the image area, the page area and the buttons are where they belong")
        check(blank(ui0.image.crop(empty)), "the image area starts empty")
        check(blank(ui0.page.crop(empty)), "the page area starts empty")
        check(blank(ui0.counter.crop(empty)), "the counter starts empty")

        # About: opens over the window, closes with OK, leaves nothing behind;
        # a second opening shows the same and closes with Escape.
        x.click(*ui0.about.centre)
        about = s.wait_window(ABOUT_TITLE)
        box = x.geometry(about)
        check((box.width, box.height) == (400, 300), "About opens at 400 x 300",
              f"{box.width} x {box.height}")
        dialog = box.crop(s.settle())
        check(ink_share(dialog) > 0.01, "About shows its texts", f"ink {ink_share(dialog):.4f}")
        if screenshots:
            save_png(dialog, screenshots / "about.png")
        ok = lowest_shape(dialog, box)
        check(ok is not None and ok.width < 200, "About has its OK button at the bottom", f"{ok}")
        x.click(*ok.centre)
        s.wait_gone(about, ABOUT_TITLE)
        check(same(box.crop(s.settle()), box.crop(empty)), "OK closes About and the window shows again")
        x.click(*ui0.about.centre)
        about = s.wait_window(ABOUT_TITLE)
        again = box.crop(s.settle())
        x.key("Escape")
        s.wait_gone(about, ABOUT_TITLE)
        check(same(again, dialog), "About opens again the same and Escape closes it")

        # The picture, chosen through the file dialog by typing its path.
        choose(x, ui0.select, work)
        def shows(picture):
            def condition(shot, ui):
                corr, diff = likeness(ui.image.crop(shot), picture)
                return corr > 0.9 and diff < 12
            return condition

        def shows_fitted(picture):
            def condition(shot, ui):
                area = ui.image.crop(shot)
                return shows(fitted(picture, area.shape[1], area.shape[0]))(shot, ui)
            return condition

        chosen, ui1 = s.wait("the chosen picture in the image area", shows_fitted(work_rgb))
        area1 = ui1.image.crop(chosen)
        corr, diff = likeness(area1, fitted(work_rgb, area1.shape[1], area1.shape[0]))
        check(True, f"the image area shows the chosen picture at its own proportions (correlation "
                    f"{corr:.3f}, mean difference {diff:.1f})")
        check(blank(ui1.page.crop(chosen)) and blank(ui1.counter.crop(chosen)),
              "choosing leaves the page and the counter empty")

        # Confirm: the first one starts the interpreter and loads the recognizer.
        t0 = time.monotonic()
        x.click(*ui1.confirm.centre)

        def result(shot, ui):
            if x.visible(ERROR_TITLE):
                raise CheckFailed("Confirm shows an error box")
            # Anything that moves on from the chosen picture; what it shows is checked next.
            area = ui.image.crop(shot)
            return not blank(ui.counter.crop(shot)) or \
                likeness(area, fitted(work_rgb, area.shape[1], area.shape[0]))[0] < 0.8

        first, ui2 = s.wait("the recognition result", result, timeout=180, step=0.25)
        confirm_time = time.monotonic() - t0
        area = ui2.image.crop(first)
        corr, diff = likeness(area, expected_rgb)
        check(corr > 0.9 and diff < 12,
              f"the image area shows the recognizer's annotated picture after {confirm_time:.1f} s",
              f"correlation {corr:.3f}, mean difference {diff:.1f}")
        corr_in, _ = likeness(area, fitted(work_rgb, area.shape[1], area.shape[0]))
        check(corr_in < 0.8, "the annotated picture is not the chosen one",
              f"correlation with the input {corr_in:.3f}, with the result {corr:.3f}")
        check(ink_share(ui2.page.crop(first)) > 0.005, "the page area shows a page",
              f"text share {ink_share(ui2.page.crop(first)):.4f}")
        check(not blank(ui2.counter.crop(first)), "the counter shows the position")
        if screenshots:
            save_png(window.crop(first), screenshots / "main.png")

        take_away(x, s, ui2, expected_rgb, expected_text(), artifacts, screenshots)

        # Front and Back: another calligrapher's page and counter, then the first again.
        x.click(*ui2.front.centre)
        count1 = text_of(ui2.counter.crop(first))
        second, ui3 = s.wait("the next page", lambda sh, ui: not same(text_of(ui.counter.crop(sh)), count1))
        check(not blank(ui3.counter.crop(second)), f"Front moves the counter on ({len(ids)} calligraphers)")
        check(not same(ui3.page.crop(second), ui2.page.crop(first)) and ink_share(ui3.page.crop(second)) > 0.005,
              "Front shows another page")
        check(same(ui3.image.crop(second), area), "Front keeps the result picture")
        if screenshots:
            column = Rect(ui3.back.x0 - 6, ui3.back.y0, window.x1, window.y1)
            save_png(column.crop(second), screenshots / "page.png")
        x.click(*ui3.back.centre)
        back, ui4 = s.wait("the first page again", lambda sh, ui: same(text_of(ui.counter.crop(sh)), count1))
        check(same(ui4.page.crop(back), ui2.page.crop(first)), "Back returns to the first page and its counter")

        # Reset: back to the empty window.
        x.click(*ui4.reset.centre)
        reset, ui5 = s.wait("the empty window", lambda sh, ui: blank(ui.image.crop(sh)))
        check(ui5.image == ui0.image, "the image area is back at its first place and size",
              f"{ui5.image} against {ui0.image}")
        for name in ("image", "page", "counter"):
            r0, r5 = getattr(ui0, name), getattr(ui5, name)
            check(same(r5.crop(reset), r0.crop(empty)), f"Reset empties the {name} area")

        # Again after Reset: the recognizer started before serves at once, and
        # pressing Confirm twice must not move or grow anything.
        choose(x, ui5.select, work)
        chosen2, ui6 = s.wait("the chosen picture again", shows_fitted(work_rgb))
        t0 = time.monotonic()
        x.click(*ui6.confirm.centre)
        again, ui7 = s.wait("the second recognition", result, timeout=60, step=0.1)
        check(shows(expected_rgb)(again, ui7) and same(ui7.page.crop(again), ui2.page.crop(first)),
              f"after Reset and a new choice Confirm shows the result again ({time.monotonic() - t0:.1f} s)")
        # Moved on first, so the second Confirm shows by bringing back page 1.
        x.click(*ui7.front.centre)
        s.wait("the next page", lambda sh, ui: not same(text_of(ui.counter.crop(sh)), count1))
        x.click(*ui7.confirm.centre)
        third, ui8 = s.wait("the result of a second Confirm",
                            lambda sh, ui: same(text_of(ui.counter.crop(sh)), count1), timeout=60)
        # The chosen picture goes to the recognizer again, not the annotated one.
        check(shows(expected_rgb)(third, ui8), "a second Confirm recognizes the chosen picture again")
        size = x.geometry(main)
        check((size.width, size.height) == (window.width, window.height),
              "showing pictures keeps the window at its size",
              f"{size.width} x {size.height} after a second Confirm", fatal=False)
        check(ui8.image == ui7.image, "a second Confirm leaves the image area where it was",
              f"{ui8.image} against {ui7.image}", fatal=False)

        broken_and_shaped(x, s, ui8, work_bgra, artifacts, screenshots)

        # Closed as a window manager closes it; the application must end cleanly.
        x.close_window(main)
        try:
            rc = proc.wait(30)
        except subprocess.TimeoutExpired:
            raise CheckFailed("the application is still running 30 s after its window was closed")
        check(rc == 0, "closing the window ends the application with exit code 0", f"exit code {rc}")
        print(f"   run took {time.monotonic() - started:.1f} s, first Confirm {confirm_time:.1f} s", flush=True)
    except BaseException:
        if s.last is not None:
            Image.fromarray(s.last).save(artifacts / "failure.png")
        raise
    else:
        if FAILURES and s.last is not None:
            Image.fromarray(s.last).save(artifacts / "failure.png")
    finally:
        stop_app(x, proc, log)


def take_away(x: Xvfb, s: Session, ui: Layout, expected_rgb: np.ndarray, text: str, artifacts: Path,
              screenshots: Path | None) -> None:
    """The result taken away: the image area's menu, the 释文 copied with
    Ctrl+C, the annotated picture saved with Ctrl+S."""
    before = set(x.all_visible())
    x.xdotool("mousemove", str(ui.image.centre[0]), str(ui.image.centre[1]), "click", "3")
    deadline = time.monotonic() + 10
    menus: set[int] = set()
    while not menus and time.monotonic() < deadline:
        menus = set(x.all_visible()) - before
        time.sleep(0.1)
    shot = s.settle()
    if screenshots:
        cx, cy = ui.image.centre
        save_png(Rect(cx - 40, cy - 40, min(shot.shape[1], cx + 320), min(shot.shape[0], cy + 160)).crop(shot),
                 screenshots / "menu.png")
    x.key("Escape")
    s.settle()

    # Nothing owns the clipboard on the new display before this.
    x.key("ctrl+c")
    copied = ""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        copied = run("xclip", "-selection", "clipboard", "-o", env=x.env, check_rc=False, timeout=10)
        if copied:
            break
        time.sleep(0.2)
    check(bool(text) and copied == text, "Ctrl+C puts the 释文 and its source on the clipboard",
          f"{copied!r} against {text!r}", fatal=False)

    path = artifacts / "saved.png"
    before = set(x.all_visible())
    x.key("ctrl+s")
    deadline = time.monotonic() + 20
    dialogs: set[int] = set()
    while not dialogs and time.monotonic() < deadline:
        dialogs = set(x.all_visible()) - before
        time.sleep(0.1)
    check(bool(dialogs), "Ctrl+S opens a dialog to save the annotated picture")
    time.sleep(0.3)
    # The name field holds a proposed name: replace it.
    x.key("ctrl+a")
    x.type(str(path))
    x.key("Return")
    deadline = time.monotonic() + 10
    while not path.exists() and time.monotonic() < deadline:
        time.sleep(0.1)
    s.settle()
    ok = path.exists()
    saved = np.asarray(Image.open(path).convert("RGB")) if ok else None
    check(ok and saved.shape == expected_rgb.shape and float(np.abs(saved.astype(np.int16) - expected_rgb).mean()) < 1,
          "the saved PNG is the annotated picture", f"{path} {'written' if ok else 'missing'}", fatal=False)


def broken_and_shaped(x: Xvfb, s: Session, ui: Layout, work_bgra: np.ndarray, artifacts: Path,
                      screenshots: Path | None) -> None:
    """An unreadable file, a cut download, a tall scroll and a wide banner."""
    # An unreadable file: one line in the image area, no box, Confirm does nothing.
    notes = artifacts / "notes.png"
    notes.write_text("not a picture at all\n")
    choose(x, ui.select, notes, screenshots / "chooser.png" if screenshots else None)
    shot, ui = s.wait("the unreadable file named", lambda sh, u: not blank(u.image.crop(sh)))
    area = ui.image.crop(shot)
    rows = np.flatnonzero((area.astype(np.float32).mean(axis=2) < 128).any(axis=1))
    check(len(rows) > 0 and rows[-1] - rows[0] < 40, "an unreadable file is named in one line of the image area",
          f"text rows {rows[:1]}..{rows[-1:]}")
    check(not x.visible(ERROR_TITLE), "no message box for an unreadable file")
    if screenshots:
        save_png(s.window.crop(shot), screenshots / "window-unreadable.png")
    x.click(*ui.confirm.centre)
    time.sleep(1.5)
    again, ui2 = s.settled()
    check(same(ui2.image.crop(again), area) and blank(ui2.counter.crop(again)),
          "Confirm does nothing after an unreadable file")

    # A cut download: the part that could be read, named as damaged above it.
    whole = artifacts / "whole.jpg"
    Image.fromarray(np.ascontiguousarray(work_bgra[..., [2, 1, 0]])).save(whole, quality=92)
    data = whole.read_bytes()
    cut = artifacts / "cut.jpg"
    cut.write_bytes(data[:len(data) // 2])

    def warned(sh, u):
        top = u.image.crop(sh)[:6]
        return near(top, WARNING_GROUND, 8).mean() > 0.7
    choose(x, ui.select, cut)
    shot, ui = s.wait("the damaged picture", warned)
    area = ui.image.crop(shot)
    strip = int(np.flatnonzero(near(area[:, :8], WARNING_GROUND, 8).all(axis=1)).max()) + 1
    check(strip < 40 and ink_share(area[:strip]) > 0.02, "a cut JPEG is named as damaged in a strip above it",
          f"strip of {strip} rows")
    picture = drawn(area[strip + 1:])
    check(picture is not None and picture.height > area.shape[0] * 0.5, "the part that was read is shown below it")
    x.click(*ui.confirm.centre)
    shot, ui = s.wait("the result of the damaged picture", lambda sh, u: not blank(u.counter.crop(sh)),
                      timeout=60, step=0.25)
    check(warned(shot, ui), "the recognizer's answer for it is shown with the warning")
    if screenshots:
        save_png(s.window.crop(shot), screenshots / "window-damaged.png")

    # A hanging scroll and a banner: shown at their own proportions before Confirm.
    rng = np.random.default_rng(7)
    for name, (h, w) in (("scroll", (1200, 300)), ("banner", (300, 1200))):
        picture = np.empty((h, w, 3), np.uint8)
        picture[:] = (200, 180, 140)
        picture[:] = np.clip(picture + rng.normal(0, 6, (h, w, 1)), 0, 255).astype(np.uint8)
        picture[(np.arange(h) // 60 % 2 == 0)[:, None] & (np.arange(w) // 60 % 2 == 0)[None, :]] = (40, 30, 30)
        path = artifacts / f"{name}.png"
        Image.fromarray(picture).save(path)
        choose(x, ui.select, path)
        shot, ui = s.wait(f"the {name}", lambda sh, u: (lambda r: r is not None and r.width > 20)(
            drawn(u.image.crop(sh))) and blank(u.counter.crop(sh)))
        r = drawn(ui.image.crop(shot))
        ratio = (r.width / r.height) / (w / h)
        check(abs(ratio - 1) < 0.02, f"the {name} ({w}:{h}) is shown at its own proportions before Confirm "
              f"({r.width} x {r.height} on screen, {100 * (ratio - 1):+.1f} %)",
              f"{ratio:.3f} of its own proportions", fatal=False)
        full = r.width >= ui.image.width - 2 or r.height >= ui.image.height - 2
        check(full, f"the {name} fills the area one way", f"{r} in {ui.image}", fatal=False)


# Works of the shapes the window must show undistorted and readable, for
# the gallery in docs/: (file name, text, characters per column, cell, kind,
# inscription). An inscription is written beside the text with the writer's
# seal below it.
QIANZIWEN = ("天地玄黃宇宙洪荒日月盈昃辰宿列張寒來暑往秋收冬藏閏餘成歲律呂調陽雲騰致雨露結爲霜金生麗水玉出崑岡"
             "劍號巨闕珠稱夜光果珍李柰菜重芥薑海鹹河淡鱗潛羽翔龍師火帝鳥官人皇始制文字乃服衣裳推位讓國有虞陶唐"
             "弔民伐罪周發殷湯坐朝問道垂拱平章愛育黎首臣伏戎羌遐邇一體率賓歸王鳴鳳在竹白駒食場化被草木賴及萬方"
             "蓋此身髮四大五常恭惟鞠養豈敢毀傷女慕貞絜男效才良知過必改得能莫忘罔談彼短靡恃己長信使可覆器欲難量")
POEM = "白日依山盡黃河入海流"
GALLERY = (
    ("scroll", "春風又綠江南", 6, 110, "page", ""),        # 1:6, one column
    ("banner", "天朗氣清惠風", 1, 110, "page", ""),        # 6:1, a plaque read right to left
    ("dense", QIANZIWEN[:200], 20, 44, "page", ""),        # about 200 characters
    ("four", "寧靜致遠", 2, 260, "page", ""),              # four large characters
    ("rubbing", QIANZIWEN[:24], 6, 120, "rubbing", ""),    # white on black stone
    ("photo", "學海無涯苦作舟書山有路勤為徑", 7, 110, "photo", ""),  # on a table, in colour
    # The style vote puts 欧阳询 first for this page; naming 颜真卿 as the model puts him first.
    ("signed", POEM, 5, 110, "page", "癸卯春日王明书"),    # a modern writer, no master named
    ("copy", POEM, 5, 110, "page", "临颜真卿多宝塔"),      # names the model copied
    ("unsigned", POEM, 5, 110, "page", ""),
)
SIGNER_SEAL = "王明"
# Half the text's size, as many inscriptions are; at 0.4 of it the small 颜
# (a cell of 44 pixels here) is often read as 頗 or 顛.
INSCRIPTION_SIZE = 0.5


def gallery(app: Path, cwd: Path, out: Path, artifacts: Path) -> None:
    """The window after Confirm on each gallery work, saved to `out`."""
    sys.path.insert(0, str(REPO / "python"))
    from training import pages, sources
    font = KaiGlyphs(sources.FONTS["ukai"][2])
    x = Xvfb()
    s = Session(x)
    proc, log = start_app(x, app, cwd, artifacts, "gallery.log")
    try:
        run("xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{TITLE}$", timeout=60, env=x.env)
        main = s.wait_window(TITLE)
        window = s.window = x.geometry(main)
        _, ui = s.settled()
        for name, text, per_column, cell, kind, inscription in GALLERY:
            work = artifacts / f"{name}.png"
            page = pages.render_page(font, list(text), per_column=per_column, cell=cell, margin=cell // 2,
                                     rubbing=kind == "rubbing", inscription=list(inscription),
                                     seal=list(SIGNER_SEAL), inscription_size=INSCRIPTION_SIZE)
            if kind == "photo":
                from training import scenes
                scene, _ = scenes.make_scene(np.ascontiguousarray(page[..., :3]), variant=3, work_share=0.7)
                page = np.dstack([scene, np.full(scene.shape[:2], 255, np.uint8)])
            Image.fromarray(page[..., [2, 1, 0]]).save(work)
            expected, _ = expected_result(app, page)
            choose(x, ui.select, work)
            time.sleep(0.5)
            x.click(*ui.confirm.centre)

            def shows(shot, layout):
                corr, diff = likeness(layout.image.crop(shot), expected)
                return corr > 0.9 and diff < 12
            time.sleep(0.5)
            shot, ui = s.wait(f"the result for the {name} work", shows, timeout=120, step=0.25)
            save_png(window.crop(shot), out / f"window-{name}.png")
        x.close_window(main)
        proc.wait(30)
    finally:
        stop_app(x, proc, log)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("app", nargs="?", default=str(REPO / "build" / "quorvane"),
                        help="the executable (default: build/quorvane)")
    parser.add_argument("--cwd", help="folder to start it in (default: a new empty folder)")
    parser.add_argument("--screenshots", type=Path, help="write the README screenshots here")
    parser.add_argument("--gallery", type=Path,
                        help="only write the window after Confirm on each work of the gallery (a scroll, "
                             "a banner, a dense page, four large characters, a rubbing, a photograph, a "
                             "signed work, a copy naming its model, the same unsigned) into this folder")
    args = parser.parse_args()

    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            print(f"e2e: {tool} is missing (apt-get install xvfb xdotool)", file=sys.stderr)
            print("e2e: 0 passed, 1 failed")
            return 1
    app = Path(args.app).resolve()
    artifacts = Path(tempfile.mkdtemp(prefix="quorvane-e2e-"))
    cwd = Path(args.cwd) if args.cwd else artifacts / "start"
    cwd.mkdir(exist_ok=True)
    print(f"e2e: {app} started in {cwd}", flush=True)
    if args.gallery:
        gallery(app, cwd, args.gallery, artifacts)
        shutil.rmtree(artifacts, ignore_errors=True)
        return 0
    try:
        work = artifacts / "work.png"
        bgra = render_work(work)
        scenario(app, cwd, work, bgra, args.screenshots, artifacts)
    except (CheckFailed, subprocess.TimeoutExpired, OSError) as e:
        print(f"FAIL - {e}", flush=True)
        log = artifacts / "app.log"
        if log.exists() and log.stat().st_size:
            print("   application output:\n" + log.read_text(errors="replace")[-3000:], flush=True)
        print(f"   screenshots and output kept in {artifacts}", flush=True)
        print("e2e: 0 passed, 1 failed")
        return 1
    if FAILURES:
        print(f"   {len(FAILURES)} check(s) failed; screenshots and output kept in {artifacts}", flush=True)
        print("e2e: 0 passed, 1 failed")
        return 1
    shutil.rmtree(artifacts, ignore_errors=True)
    print("e2e: 1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
