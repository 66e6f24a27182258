"""Read calligraphy works from the shell: pictures, or folders of them.

    quorvane-read [--output FILE] [--format jsonl|csv|txt] PICTURE|FOLDER ...
    /usr/bin/python3 -m calligraphy_process ...   (the same)

Folders are read with their subfolders, in sorted order, taking the files
whose names end as pictures do.  jsonl (the default): one JSON object per
work with the whole result (script with confidence and runner-up, style,
seals, the 释文 with each character's reading, probability, alternatives,
box, line and flags, its source, the inscription (款识) read apart from it
with the master it names, and a reason when no 释文 is offered).
csv: one row per work.  txt: the 释文 and the 款识, one block per work.

A file that cannot be read is named on standard error and skipped; a file
read only in part (a cut download) is read, warned about and marked.
Either makes the exit status 1; a wrong option gives usage and status 2.
"""

from __future__ import annotations

import argparse
import csv
import json
import os
import sys
import time

from ._files import damage, decode, pictures, read_file

# Progress is shown on a terminal, and elsewhere for more files than this.
FEW_FILES = 3
# Seconds between progress lines when standard error is not a terminal.
PROGRESS_EVERY = 5.0

CSV_FIELDS = ("file", "script", "script_zh", "confidence", "runner_up", "runner_up_share", "style",
              "seals", "found", "characters", "uncertain", "corrected", "text", "source_title",
              "source_author", "inscription", "named", "reason", "warning")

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
        "inscription": line["inscription"]["text"] if line["inscription"] else "",
        "named": (line["inscription"]["named"] or {}).get("name", "") if line["inscription"] else "",
        "reason": line["reason"] or "", "warning": line["warning"] or "",
    }


def text_block(line: dict) -> str:
    rows = [line["file"], line["text"] if line["text"] else f"（{line['reason']}）"]
    if line["source"]:
        author = f"  {line['source']['author']}" if line["source"]["author"] else ""
        rows.append(f"出处：《{line['source']['title']}》{author}")
    if line["inscription"]:
        rows.append(f"款识：{line['inscription']['text']}")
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
