"""Time find_calligraphers on 1, 12 and 48 megapixel pictures beside the time
it takes merely to decode the same picture from JPEG.

    PYTHONPATH=python /usr/bin/python3 bench/bench_recognizer.py [--image FILE] [--repeat N]

Without --image the pictures are drawn here: a photographed page of brush
strokes in columns, with shading, paper grain and a red stamp.  With --image
the given picture is resized to each size.  With --stages, where a 12 MP
call's time goes, stage by stage (from a profiled call, so a little slower
than the timed ones), and a first set-up beside a bare `import numpy, cv2`,
each in a fresh process.
"""

from __future__ import annotations

import argparse
import cProfile
import os
import pstats
import statistics
import subprocess
import sys
import time

import cv2
import numpy as np

from calligraphy_process import find_calligraphers

SIZES = ((1, 1152, 864), (12, 4000, 3000), (48, 8000, 6000))


def drawn_page(width: int, height: int) -> np.ndarray:
    """A BGR page: columns of stroke clusters, a shadow and a stamp."""
    rng = np.random.default_rng(2024)
    small_w, small_h = 1600, int(1600 * height / width)
    page = np.full((small_h, small_w), 225, np.uint8)
    cols, rows = 8, 10
    cw, ch = small_w // (cols + 1), small_h // (rows + 1)
    cell = min(cw, ch)
    for c in range(cols):
        for r in range(rows):
            x0 = cw // 2 + c * cw + (cw - cell) // 2
            y0 = ch // 2 + r * ch + (ch - cell) // 2
            for _ in range(int(rng.integers(4, 8))):
                p = rng.integers(int(cell * 0.15), int(cell * 0.85), 4)
                cv2.line(page, (x0 + int(p[0]), y0 + int(p[1])), (x0 + int(p[2]), y0 + int(p[3])),
                         20, max(2, cell // 12), cv2.LINE_AA)
    page = cv2.resize(page, (width, height), interpolation=cv2.INTER_CUBIC)
    shade = np.linspace(0.75, 1.05, width, dtype=np.float32)[None, :]
    grain = cv2.resize(rng.normal(0, 6, (height // 8 + 1, width // 8 + 1)).astype(np.float32),
                       (width, height), interpolation=cv2.INTER_LINEAR)
    grey = np.clip(page.astype(np.float32) * shade + grain, 0, 255).astype(np.uint8)
    bgr = cv2.merge([(grey * 0.92).astype(np.uint8), (grey * 0.97).astype(np.uint8), grey])
    s = max(8, width // 25)
    cv2.rectangle(bgr, (width - 2 * s, height - 2 * s), (width - s, height - s), (40, 30, 190), -1)
    return bgr


def timed(fn, repeat: int) -> tuple[float, float]:
    """(first run, median of the following runs) in seconds."""
    t = time.perf_counter()
    fn()
    first = time.perf_counter() - t
    runs = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        runs.append(time.perf_counter() - t)
    return first, statistics.median(runs) if runs else first


# (label, module, function): each stage's own time includes what it calls;
# the profile sees the calling thread only, so a row is a function that
# thread runs (its time includes waiting for the other worker)
STAGES = (
    ("image check and scaling", "_image", "scaled"),
    ("seals", "_seals", "find_stamps"),
    ("detector", "_detector", "find_writing"),
    ("ink", "_ink", "analyse"),
    ("segment", "_segment", "find_characters"),
    ("order", "_order", "layout"),
    ("script vote", "_script", "find_script"),
    ("  second judge's text features", "_script", "features"),
    ("style", "_style", "style_order"),
    ("reading", "_transcribe", "transcribe"),
    ("  reader forward passes", ("_passes", "_reading"), ("lines_probs", "column_probs")),
    ("  source match", "_source", "find_source"),
    ("inscription: small writing found", "_minor", "minor_lines"),
    ("inscription: read", "_inscription", "read"),
    ("annotate", "_annotate", "draw_result"),
)


def stage_times(bgra: np.ndarray) -> list[tuple[str, float]]:
    """Cumulative seconds in each stage of one profiled call."""
    prof = cProfile.Profile()
    prof.runcall(find_calligraphers, bgra)
    stats = pstats.Stats(prof).stats
    out = []
    for label, module, fn in STAGES:
        names = fn if isinstance(fn, tuple) else (fn,)
        modules = module if isinstance(module, tuple) else (module,)
        # the first name the package has (an older tree keeps its passes elsewhere)
        found = []
        for mod in modules:
            for name_ in names:
                found = [v[3] for (file, _, name), v in stats.items()
                         if name == name_ and os.path.basename(file) == mod + ".py"]
                if found:
                    break
            if found:
                break
        out.append((label, sum(found)))
    whole = sum(v[3] for (file, _, name), v in stats.items() if name == "find_calligraphers")
    return out + [("whole call", whole)]


SETUP = "import numpy, cv2"
# the package's import and its first call on the drawn 1 MP page, which needs
# the detector, the classifier and the reader
FIRST_CALL = (f"import sys; sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r}); "
              "import bench_recognizer as b, cv2; "
              "b.find_calligraphers(cv2.cvtColor(b.drawn_page(1152, 864), cv2.COLOR_BGR2BGRA))")


def fresh_process(code: str) -> tuple[float, float]:
    """(seconds, peak resident MB) of a new interpreter running `code`."""
    t = time.perf_counter()
    # VmHWM, not ru_maxrss: the latter keeps the forking parent's peak across exec
    out = subprocess.run([sys.executable, "-c", code + "; print([l.split()[1] for l in "
                          "open('/proc/self/status') if l.startswith('VmHWM')][0])"],
                         capture_output=True, text=True, check=True, env=dict(os.environ))
    return time.perf_counter() - t, int(out.stdout.split()[-1]) / 1024


def print_stages(bgra: np.ndarray, decode: float) -> None:
    find_calligraphers(bgra)  # warm
    rows = stage_times(bgra)
    print("\nWhere a 12 MP call goes (profiled):")
    for label, t in rows:
        print(f"  {label:32s} {1000 * t:7.0f} ms")
    print(f"  whole call / JPEG decode: {rows[-1][1] / decode:.1f} x")
    bare = [fresh_process(SETUP) for _ in range(3)]
    first = [fresh_process(FIRST_CALL) for _ in range(3)]
    b, f = min(bare), min(first)
    print(f"\nFirst set-up (import and a first call at 1 MP, best of 3): {1000 * f[0]:.0f} ms, {f[1]:.0f} MB;"
          f" bare `{SETUP}`: {1000 * b[0]:.0f} ms, {b[1]:.0f} MB; ratio {f[0] / b[0]:.2f} x")


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--image", help="resize this picture instead of drawing one")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--stages", action="store_true", help="also the per-stage times of a 12 MP call")
    ap.add_argument("--first-call", action="store_true",
                    help="only import and call once at 1 MP, for timing a first set-up from outside")
    args = ap.parse_args(argv)
    if args.first_call:
        find_calligraphers(cv2.cvtColor(drawn_page(1152, 864), cv2.COLOR_BGR2BGRA))
        return 0
    source = cv2.imread(args.image, cv2.IMREAD_COLOR) if args.image else None
    if args.image and source is None:
        print(f"cannot read {args.image}", file=sys.stderr)
        return 2
    print(f"OpenCV {cv2.__version__}, {cv2.getNumThreads()} threads, {os.cpu_count()} CPUs")
    print(f"{'picture':>18} | {'JPEG decode':>11} | {'recognise':>9} | {'first call':>10} | ratio | result")
    # The first call of the process also loads the model: shown apart.
    for mp, w, h in SIZES:
        bgr = drawn_page(w, h) if source is None else cv2.resize(source, (w, h), interpolation=cv2.INTER_CUBIC)
        ok, jpeg = cv2.imencode(".jpg", bgr, [cv2.IMWRITE_JPEG_QUALITY, 90])
        assert ok
        _, t_decode = timed(lambda: cv2.imdecode(jpeg, cv2.IMREAD_COLOR), args.repeat)
        bgra = cv2.cvtColor(cv2.imdecode(jpeg, cv2.IMREAD_COLOR), cv2.COLOR_BGR2BGRA)
        del bgr
        out = {}

        def call():
            out["r"] = find_calligraphers(bgra)

        first, t_rec = timed(call, args.repeat)
        picture, ids = out["r"]
        print(f"{mp:3d} MP {w:5d} x {h:5d} | {1000 * t_decode:8.0f} ms | {1000 * t_rec:6.0f} ms |"
              f" {1000 * first:7.0f} ms | {t_rec / t_decode:5.2f} | ids {ids}, out {picture.shape[1]}x{picture.shape[0]}")
        if args.stages and mp == 12:
            print_stages(bgra, t_decode)
        del bgra, picture, out
    return 0


if __name__ == "__main__":
    sys.exit(main())
