"""Does the recognizer give one answer whatever the picture's size, and
does it keep to the writing when the work lies in a cluttered photograph?

    cd python && /usr/bin/python3 -m training.evaluate_robustness [--data DIR] [--per-script N]

For N works per script of ../shared/calligraphy-dev (spread over each
folder's sorted list):

- sizes: the work at 0.5x, 1x and 3x; the share of works whose script is
  the same at all three, and of works whose returned ids are the same;
- scenes: the work laid on a table (training/scenes.py) at two sizes and
  places; the share of drawn character boxes whose centre lies on the work,
  and the share of scenes read as the same script as the plain work.
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

import cv2
import numpy as np

from calligraphy_process import SCRIPTS, master_ids, recognise
from training.scenes import make_scene

DATA = Path(__file__).resolve().parents[2].parent / "shared" / "calligraphy-dev"


def _bgra(bgr: np.ndarray) -> np.ndarray:
    return cv2.cvtColor(bgr, cv2.COLOR_BGR2BGRA)


def _resize(bgr: np.ndarray, f: float) -> np.ndarray:
    h, w = bgr.shape[:2]
    size = (max(1, int(round(w * f))), max(1, int(round(h * f))))
    return cv2.resize(bgr, size, interpolation=cv2.INTER_AREA if f < 1 else cv2.INTER_CUBIC)


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--data", type=Path, default=DATA)
    ap.add_argument("--per-script", type=int, default=10)
    ap.add_argument("-v", "--verbose", action="store_true")
    args = ap.parse_args(argv)
    same_script = same_ids = n_sizes = 0
    on_work = drawn = scene_same = n_scenes = 0
    for script in SCRIPTS:
        folder = args.data / script
        if not folder.is_dir():
            continue
        files = sorted(folder.glob("*.jpg"))
        pick = [files[i] for i in np.linspace(0, len(files) - 1, min(args.per_script, len(files))).astype(int)]
        for path in pick:
            bgr = cv2.imdecode(np.fromfile(str(path), np.uint8), cv2.IMREAD_COLOR)
            results = [recognise(_bgra(_resize(bgr, f))) for f in (0.5, 1.0, 3.0)]
            scripts = [r.script for r in results]
            ids = [master_ids(r) for r in results]
            n_sizes += 1
            same_script += len(set(scripts)) == 1
            same_ids += ids[0] == ids[1] == ids[2]
            plain = scripts[1]
            line = f"{script}/{path.name}: sizes {scripts}"
            for variant, share in ((n_sizes, 0.45), (n_sizes + 1000, 0.7)):
                scene, quad = make_scene(bgr, variant, share)
                r = recognise(_bgra(scene))
                boxes = r.found_boxes.astype(np.float64)
                centres = np.stack([(boxes[:, 0] + boxes[:, 2]) / 2, (boxes[:, 1] + boxes[:, 3]) / 2], axis=1)
                inside = [cv2.pointPolygonTest(quad.reshape(-1, 1, 2).astype(np.float32),
                                               (float(x), float(y)), False) >= 0 for x, y in centres]
                on_work += int(sum(inside))
                drawn += len(inside)
                scene_same += r.script == plain
                n_scenes += 1
                line += f"; scene {share}: {sum(inside)}/{len(inside)} on the work, script {r.script}"
            if args.verbose:
                print(line, flush=True)
    if n_sizes == 0:
        print(f"no works at {args.data}", file=sys.stderr)
        return 2
    print(f"sizes 0.5x/1x/3x: same script {same_script}/{n_sizes} ({same_script / n_sizes:.0%}), "
          f"same ids {same_ids}/{n_sizes} ({same_ids / n_sizes:.0%})")
    print(f"scenes: boxes on the work {on_work}/{drawn} ({on_work / max(drawn, 1):.1%}), "
          f"same script as the plain work {scene_same}/{n_scenes} ({scene_same / n_scenes:.0%})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
