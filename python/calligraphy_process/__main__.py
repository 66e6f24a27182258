"""Read calligraphy works from the shell: pictures, or folders of them.

    quorvane-read [--output FILE] [--format jsonl|csv|txt] PICTURE|FOLDER ...
    /usr/bin/python3 -m calligraphy_process ...   (the same)

Folders are read with their subfolders, in sorted order, taking the files
whose names end as pictures do.  jsonl (the default): one JSON object per
work with the whole result (script with confidence and runner-up, style,
seals, the 释文 with each character's reading, probability, alternatives,
box, line and flags, its source, and a reason when no 释文 is offered).
csv: one row per work.  txt: the 释文 alone, one block per work.

A file that cannot be read is named on standard error and skipped; a file
read only in part (a cut download) is read, warned about and marked.
Either makes the exit status 1; a wrong option gives usage and status 2.
"""

from __future__ import annotations

import argparse
import csv
import json
import os
import re
import sys
import time

import numpy as np

# Taken from folders; a file named on the command line is tried whatever it is called.
PICTURE_SUFFIXES = (".bmp", ".gif", ".jpg", ".jpeg", ".png", ".pbm", ".pgm", ".ppm", ".xbm", ".xpm",
                    ".tif", ".tiff", ".webp")
# Progress is shown on a terminal, and elsewhere for more files than this.
FEW_FILES = 3
# Seconds between progress lines when standard error is not a terminal.
PROGRESS_EVERY = 5.0
TRUNCATED = "the file ends before the picture does; only part of it was read"

CSV_FIELDS = ("file", "script", "script_zh", "confidence", "runner_up", "runner_up_share", "style",
              "seals", "found", "characters", "uncertain", "corrected", "text", "source_title",
              "source_author", "reason", "warning")

# After the scan header, the next marker: an 0xFF not followed by a stuffed
# zero, a restart marker or another fill byte.
_JPEG_MARKER = re.compile(rb"\xff[^\x00\xd0-\xd7\xff]")


def damage(data) -> str | None:
    """Why a JPEG or PNG file holds only part of its picture, or None.

    Decoders fill what is missing with grey and carry on, so the file's own
    structure is walked: a JPEG must reach its end-of-image marker, a PNG
    its IEND chunk.  Other formats are not judged.
    """
    view = memoryview(data).cast("B")
    if view[:3] == b"\xff\xd8\xff":
        return _jpeg_damage(view)
    if view[:8] == b"\x89PNG\r\n\x1a\n":
        return _png_damage(view)
    return None


def _jpeg_damage(d) -> str | None:
    n, i = len(d), 2
    while True:
        # stray bytes before a marker are skipped, as decoders skip them
        while i < n and d[i] != 0xFF:
            i += 1
        while i < n and d[i] == 0xFF:
            i += 1
        if i >= n:
            return TRUNCATED
        marker = d[i]
        i += 1
        if marker == 0xD9:
            return None
        if marker == 0x01 or 0xD0 <= marker <= 0xD7:
            continue
        if i + 2 > n:
            return TRUNCATED
        length = (d[i] << 8) | d[i + 1]
        if length < 2 or i + length > n:
            return TRUNCATED
        i += length
        if marker == 0xDA:
            found = _JPEG_MARKER.search(d, i)
            if found is None:
                return TRUNCATED
            i = found.start()


def _png_damage(d) -> str | None:
    n, i = len(d), 8
    while i + 8 <= n:
        length = int.from_bytes(d[i:i + 4], "big")
        end = i + 12 + length
        if end > n:
            return TRUNCATED
        if d[i + 4:i + 8] == b"IEND":
            return None
        i = end
    return TRUNCATED


def decode(data: np.ndarray, path: str) -> np.ndarray:
    """The picture in `data` as (h, w, 4) B, G, R, A; ValueError saying why not."""
    import cv2
    img = cv2.imdecode(data, cv2.IMREAD_UNCHANGED) if data.size else None
    if img is None:
        if not data.size:
            raise ValueError("the file is empty")
        # formats OpenCV does not decode (GIF, XBM, XPM ...)
        try:
            from PIL import Image
            with Image.open(path) as im:
                rgba = np.asarray(im.convert("RGBA"))
        except Exception:
            raise ValueError("not a picture this program can read") from None
        return np.ascontiguousarray(rgba[:, :, [2, 1, 0, 3]])
    if img.dtype != np.uint8:
        img = (img / 257).astype(np.uint8) if img.dtype == np.uint16 else img.astype(np.uint8)
    if img.ndim == 2:
        return cv2.cvtColor(img, cv2.COLOR_GRAY2BGRA)
    return img if img.shape[2] == 4 else cv2.cvtColor(img, cv2.COLOR_BGR2BGRA)


def read_file(path: str) -> np.ndarray:
    try:
        return np.fromfile(path, np.uint8)
    except OSError as exc:
        raise ValueError(exc.strerror or str(exc)) from None


def load_bgra(path: str) -> np.ndarray:
    """The picture as (h, w, 4) B, G, R, A; ValueError saying why not."""
    return decode(read_file(path), path)


def pictures(paths: list[str], warn) -> list[str]:
    """The files to read: files as named, folders walked in sorted order."""
    files = []
    for path in paths:
        if not os.path.isdir(path):
            files.append(path)
            continue
        found = []
        for folder, subfolders, names in os.walk(path):
            subfolders[:] = sorted(d for d in subfolders if not d.startswith("."))
            found.extend(os.path.join(folder, name) for name in sorted(names)
                         if not name.startswith(".") and name.lower().endswith(PICTURE_SUFFIXES))
        if not found:
            warn(f"no pictures in {path}")
        # in the order of their paths, as a listing sorts them
        files.extend(sorted(found, key=lambda f: os.path.relpath(f, path).split(os.sep)))
    return files


def describe(path: str, result, warning: str | None = None) -> dict:
    """The JSON line of one work."""
    from ._report import record
    return {"file": path, **record(result), "warning": warning}


def read_one(path: str, warn) -> dict | None:
    """The line of one file, or None when it gives none; `warn` is told why
    not, and of damage."""
    from . import recognise
    try:
        data = read_file(path)
        bgra = decode(data, path)
    except ValueError as exc:
        warn(f"cannot read {path}: {exc}")
        return None
    warning = damage(data)
    if warning:
        warn(f"{path} is damaged: {warning}")
    try:
        result = recognise(bgra)
    except (ValueError, RuntimeError, MemoryError) as exc:
        # one work the recognizer fails on must not end the run
        warn(f"cannot recognise {path}: {type(exc).__name__}: {exc}")
        return None
    return describe(path, result, warning)


def csv_row(line: dict) -> dict:
    runner, style, source = line["runner_up"], line["style"], line["source"]
    chars = line["characters"]
    return {
        "file": line["file"], "script": line["script"] or "", "script_zh": line["script_zh"] or "",
        "confidence": line["confidence"],
        "runner_up": runner["script"] if runner else "", "runner_up_share": runner["share"] if runner else "",
        "style": (style["name"] or "") if style else "", "seals": len(line["seals"]), "found": line["found"],
        "characters": len(chars), "uncertain": sum(c["uncertain"] for c in chars),
        "corrected": sum(c["corrected"] for c in chars), "text": line["text"],
        "source_title": source["title"] if source else "", "source_author": source["author"] if source else "",
        "reason": line["reason"] or "", "warning": line["warning"] or "",
    }


def text_block(line: dict) -> str:
    rows = [line["file"], line["text"] if line["text"] else f"（{line['reason']}）"]
    if line["source"]:
        author = f"  {line['source']['author']}" if line["source"]["author"] else ""
        rows.append(f"出处：《{line['source']['title']}》{author}")
    if line["warning"]:
        rows.append(f"（{line['warning']}）")
    return "\n".join(rows) + "\n\n"


class Progress:
    """Count, rate and time left on standard error: one line rewritten on a
    terminal, a line every few seconds elsewhere."""

    def __init__(self, total: int, stream):
        self.total, self.stream = total, stream
        self.tty = stream.isatty()
        self.shown = self.tty or total > FEW_FILES
        self.start = self.last = time.monotonic()
        self.pending = False

    def note(self, text: str) -> None:
        """A message of its own line, not mixed into the progress line."""
        if self.pending:
            self.stream.write("\r\033[K")
            self.pending = False
        print(text, file=self.stream, flush=True)

    def step(self, done: int) -> None:
        if not self.shown:
            return
        now = time.monotonic()
        final = done == self.total
        if not self.tty and not final and done > 1 and now - self.last < PROGRESS_EVERY:
            return
        self.last = now
        rate = done / max(now - self.start, 1e-6)
        left = (self.total - done) / rate if rate > 0 else 0.0
        text = f"{done}/{self.total} files, {rate:.2f} files/s, " + (
            f"{_duration(now - self.start)} in all" if final else f"about {_duration(left)} left")
        if self.tty:
            self.stream.write("\r\033[K" + text + ("\n" if final else ""))
            self.stream.flush()
            self.pending = not final
        else:
            print(text, file=self.stream, flush=True)


def _duration(seconds: float) -> str:
    seconds = int(round(seconds))
    if seconds < 60:
        return f"{seconds} s"
    minutes, seconds = divmod(seconds, 60)
    if minutes < 60:
        return f"{minutes} min {seconds:02d} s"
    return f"{minutes // 60} h {minutes % 60:02d} min"


def parser(prog: str) -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(prog=prog, description=__doc__.split("\n\n")[0],
                                epilog="Exit status: 0 all read, 1 a file unreadable or damaged, 2 usage.")
    p.add_argument("paths", nargs="+", metavar="PICTURE|FOLDER", help="pictures, or folders of them")
    p.add_argument("-o", "--output", metavar="FILE", help="write the results here (default: standard output)")
    p.add_argument("-f", "--format", choices=("jsonl", "csv", "txt"),
                   help="jsonl (default), csv or txt; taken from the output's name when not given")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress on standard error")
    return p


def main(argv: list[str] | None = None, prog: str | None = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if prog is None:
        prog = "quorvane-read" if os.path.basename(sys.argv[0]) == "quorvane-read" \
            else "python3 -m calligraphy_process"
    args = parser(prog).parse_args(argv)
    fmt = args.format
    if fmt is None:
        suffix = os.path.splitext(args.output or "")[1].lower().lstrip(".")
        fmt = {"csv": "csv", "txt": "txt"}.get(suffix, "jsonl")

    failed = 0

    def warn(text: str) -> None:
        nonlocal failed
        failed += 1
        if progress:
            progress.note(f"{prog}: {text}")
        else:
            print(f"{prog}: {text}", file=sys.stderr, flush=True)

    progress = None
    files = pictures(args.paths, warn)
    progress = Progress(len(files), sys.stderr) if not args.quiet else None
    try:
        out = open(args.output, "w", encoding="utf-8", newline="") if args.output else sys.stdout
    except OSError as exc:
        print(f"{prog}: cannot write {args.output}: {exc.strerror or exc}", file=sys.stderr)
        return 1
    try:
        table = None
        if fmt == "csv":
            table = csv.DictWriter(out, fieldnames=CSV_FIELDS)
            table.writeheader()
        for done, path in enumerate(files, 1):
            line = read_one(path, warn)
            if line is not None:
                if table is not None:
                    table.writerow(csv_row(line))
                elif fmt == "txt":
                    out.write(text_block(line))
                else:
                    out.write(json.dumps(line, ensure_ascii=False) + "\n")
                out.flush()
            if progress:
                progress.step(done)
    except BrokenPipeError:
        # whoever read the output went away (| head): stop quietly
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    finally:
        if out is not sys.stdout:
            out.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
