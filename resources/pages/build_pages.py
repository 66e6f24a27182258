#!/usr/bin/env python3
"""Write the calligrapher pages into resources/static/ from calligraphers.py.

The pages are rendered by QTextDocument, so the markup keeps to the subset it
understands: headings, paragraphs, lists, tables with cell attributes and a
small style sheet of element and class selectors. No links and no pictures:
either would leave the window's own document.

Run after editing the content:  /usr/bin/python3 resources/pages/build_pages.py
With --check it only reports pages that differ from what it would write.
"""

import html
import pathlib
import sys

sys.dont_write_bytecode = True

from calligraphers import CALLIGRAPHERS, SCRIPTS

STATIC = pathlib.Path(__file__).resolve().parent.parent / "static"

ACCENT = "#7a2e1f"
RULE = "#c8b89c"
SHADE = "#f3ece0"
MUTED = "#6b6357"

# The window's default font comes first; the others stand in where it is not
# installed, so Latin digits and punctuation do not fall back to a face other
# than that of the Chinese around them.
FONTS = '"Microsoft Yahei", "Noto Sans CJK SC", "Source Han Sans SC", sans-serif'

# List items lead with a bold label, so they go without bullets: Qt draws the
# bullet right against the first character. Only the notes keep theirs.
STYLE = f"""
body {{ font-family: {FONTS}; }}
h1 {{ font-size: 19pt; color: {ACCENT}; margin-top: 0px; margin-bottom: 2px; }}
h2 {{ font-size: 13pt; color: {ACCENT}; margin-top: 16px; margin-bottom: 6px; }}
p {{ margin-top: 3px; margin-bottom: 6px; line-height: 140%; }}
ul.plain {{ list-style-type: none; -qt-list-indent: 1; }}
li {{ margin-bottom: 4px; line-height: 140%; }}
table {{ border-collapse: collapse; border-style: solid; border-color: {RULE}; margin-top: 8px; }}
td {{ border: 1px solid {RULE}; }}
th {{ border: 1px solid {RULE}; }}
th {{ background-color: {SHADE}; color: {ACCENT}; font-weight: bold; }}
.tagline {{ color: {MUTED}; margin-top: 0px; }}
.quote {{ color: #4a3b2a; margin-left: 18px; }}
.note {{ font-size: 10pt; color: {MUTED}; }}
.here {{ background-color: {SHADE}; }}
""".strip()


def esc(text):
    return html.escape(text, quote=False)


def paragraphs(items):
    return "\n".join(f"<p>{esc(p)}</p>" for p in items)


def fact_table(c):
    rows = [
        ("名", c["name_full"]),
        ("字", c["zi"]),
        ("号", c["hao"]),
        ("朝代", c["dynasty"]),
        ("生卒", c["years"]),
        ("书体", c["scripts"]),
        ("代表作", c["works_short"]),
    ]
    body = "\n".join(
        f'<tr><th width="18%" align="left">{esc(k)}</th><td>{esc(v)}</td></tr>'
        for k, v in rows
    )
    return (
        f'<table border="1" cellspacing="0" cellpadding="5" width="100%">\n'
        f"{body}\n</table>"
    )


def hand_list(c):
    labels = [("用笔", "brush"), ("结构", "structure"), ("节奏与章法", "rhythm"), ("辨认要点", "look")]
    items = "\n".join(f"<li><b>{esc(label)}</b>：{esc(c[field])}</li>" for label, field in labels)
    return f'<ul class="plain">\n{items}\n</ul>'


def works_list(c):
    items = "\n".join(f"<li><b>{esc(title)}</b>：{esc(text)}</li>" for title, text in c["works"])
    return f'<ul class="plain">\n{items}\n</ul>'


def quotes(c):
    out = []
    for text, source in c.get("quotes", []):
        out.append(f'<p class="quote">“{esc(text)}”<br />——{esc(source)}</p>')
    return "\n".join(out)


def script_table(current):
    head = (
        '<tr><th width="11%" align="left">书体</th><th width="25%" align="left">形成与鼎盛</th>'
        '<th width="36%" align="left">一眼可辨的特征</th><th width="28%" align="left">四位书家</th></tr>'
    )
    rows = []
    for s in SCRIPTS:
        cls = ' class="here"' if s["id"] == current else ""
        name = f"<b>{esc(s['name'])}</b>" if s["id"] == current else esc(s["name"])
        # Two names a line: a name broken across lines reads as two people.
        m = [esc(n) for n in s["masters"]]
        masters = f"{m[0]}　{m[1]}<br />{m[2]}　{m[3]}"
        rows.append(
            f"<tr{cls}><td>{name}</td><td>{esc(s['period']).replace('；', '<br />')}</td>"
            f"<td>{esc(s['marks'])}</td><td>{masters}</td></tr>"
        )
    return (
        f'<table border="1" cellspacing="0" cellpadding="4" width="100%">\n{head}\n'
        + "\n".join(rows)
        + "\n</table>"
    )


def page(c):
    script = next(s for s in SCRIPTS if s["id"] == c["script"])
    others = "、".join(n for n in script["masters"] if n != c["name"])
    parts = [
        "<!DOCTYPE html>",
        '<html lang="zh-CN">',
        "<head>",
        '<meta http-equiv="Content-Type" content="text/html; charset=utf-8" />',
        f"<title>{esc(c['name'])}</title>",
        f"<style>\n{STYLE}\n</style>",
        "</head>",
        "<body>",
        f"<h1>{esc(c['name'])}</h1>",
        f'<p class="tagline">{esc(c["dynasty"])} · {esc(script["name"])} · {esc(c["tagline"])}</p>',
        fact_table(c),
        "<h2>生平</h2>",
        paragraphs(c["life"]),
        "<h2>笔下特征</h2>",
        paragraphs([c["hand_intro"]]),
        hand_list(c),
        "<h2>代表作品</h2>",
        works_list(c),
        "<h2>地位与影响</h2>",
        paragraphs(c["influence"]),
        quotes(c),
        f"<h2>为何与{esc(others)}同列{esc(script['name'])}</h2>",
        paragraphs(script["group"]),
        paragraphs([c["place"]]),
        "<h2>五体之间</h2>",
        paragraphs([SCRIPTS_INTRO]),
        script_table(c["script"]),
        "<h2>史料说明</h2>",
        "<ul>\n"
        + "\n".join(f'<li class="note">{esc(n)}</li>' for n in c["notes"])
        + "\n</ul>",
        "</body>",
        "</html>",
        "",
    ]
    return "\n".join(p for p in parts if p)


SCRIPTS_INTRO = (
    "书法史上通常把汉字书体归为篆、隶、楷、行、草五种。由篆书到隶书，是汉字形体最大的一次变化；"
    "此后草书、楷书、行书都在隶书的基础上发展出来，到东晋时五种书体都已基本定型。"
    "下表是五体的大致区别，底色标出的是本页书家所属的一体。"
)


def main():
    # --check compares instead of writing: the build bundles the written pages,
    # so pages left behind an edit of the content would ship stale.
    check = sys.argv[1:] == ["--check"]
    keys = [c["key"] for c in CALLIGRAPHERS]
    if len(keys) != 20 or len(set(keys)) != 20:
        sys.exit("expected 20 distinct keys")
    stale = []
    STATIC.mkdir(exist_ok=True)
    for c in CALLIGRAPHERS:
        text = page(c)
        if "\0" in text or "href" in text.lower():
            sys.exit(f"{c['key']}: zero byte or link in page")
        path = STATIC / f"{c['key']}.html"
        data = text.encode("utf-8")
        if check:
            if not path.is_file() or path.read_bytes() != data:
                stale.append(path.name)
        else:
            path.write_bytes(data)
    if stale:
        sys.exit("pages differ from calligraphers.py, run build_pages.py: " + " ".join(stale))
    print(f"{'checked' if check else 'wrote'} {len(keys)} pages in {STATIC}")


if __name__ == "__main__":
    main()
