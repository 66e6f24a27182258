#!/usr/bin/env python3
"""Write what calligraphers.py determines: the calligrapher pages in
resources/static/ and the recognizer's masters of each script, with the
names and works an inscription calls them by, in
python/calligraphy_process/_masters.py, both committed.

The pages are rendered by QTextDocument, so the markup keeps to the subset it
understands: headings, paragraphs, lists, tables with cell attributes and a
small style sheet of element and class selectors. No links and no pictures:
either would leave the window's own document.

Run after editing the content:  /usr/bin/python3 resources/pages/build_pages.py
With --check it only reports files that differ from what it would write.
With --header FILE it writes only the window's table of page keys, a C++
header; the build does that, so the header is not committed.
"""

import argparse
import html
import pathlib
import re
import runpy
import sys

sys.dont_write_bytecode = True

from calligraphers import CALLIGRAPHERS, SCRIPTS as SCRIPT_TEXTS

ROOT = pathlib.Path(__file__).resolve().parents[2]
STATIC = ROOT / "resources" / "static"
PACKAGE = ROOT / "python" / "calligraphy_process"
MASTERS_MODULE = PACKAGE / "_masters.py"

# Run as a file: importing the package would load the whole recognizer, and
# its libraries, for five names.
_scripts = runpy.run_path(str(PACKAGE / "_scripts.py"))
SCRIPTS = _scripts["SCRIPTS"]
SCRIPT_NAMES_ZH = dict(zip(SCRIPTS, _scripts["SCRIPT_NAMES_ZH"]))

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


def masters(script):
    return [c for c in CALLIGRAPHERS if c["script"] == script]


def script_table(current):
    heading = "四位书家" if {len(masters(s)) for s in SCRIPTS} == {4} else "书家"
    head = (
        '<tr><th width="11%" align="left">书体</th><th width="25%" align="left">形成与鼎盛</th>'
        f'<th width="36%" align="left">一眼可辨的特征</th><th width="28%" align="left">{heading}</th></tr>'
    )
    rows = []
    for s in SCRIPTS:
        text = SCRIPT_TEXTS[s]
        cls = ' class="here"' if s == current else ""
        name = f"<b>{esc(SCRIPT_NAMES_ZH[s])}</b>" if s == current else esc(SCRIPT_NAMES_ZH[s])
        # Two names a line: a name broken across lines reads as two people.
        m = [esc(c["name"]) for c in masters(s)]
        names = "<br />".join("　".join(m[i : i + 2]) for i in range(0, len(m), 2))
        rows.append(
            f"<tr{cls}><td>{name}</td><td>{esc(text['period']).replace('；', '<br />')}</td>"
            f"<td>{esc(text['marks'])}</td><td>{names}</td></tr>"
        )
    return (
        f'<table border="1" cellspacing="0" cellpadding="4" width="100%">\n{head}\n'
        + "\n".join(rows)
        + "\n</table>"
    )


def page(c):
    script = SCRIPT_NAMES_ZH[c["script"]]
    others = "、".join(m["name"] for m in masters(c["script"]) if m is not c)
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
        f'<p class="tagline">{esc(c["dynasty"])} · {esc(script)} · {esc(c["tagline"])}</p>',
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
        f"<h2>为何与{esc(others)}同列{esc(script)}</h2>",
        paragraphs(SCRIPT_TEXTS[c["script"]]["group"]),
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


def masters_module():
    rows = []
    for s in SCRIPTS:
        ids = tuple(i for i, c in enumerate(CALLIGRAPHERS) if c["script"] == s)
        rows.append(f"    {ids!r},  # {s}")
    names = "\n".join(f"    {c['name']!r},  # {i} {c['key']}" for i, c in enumerate(CALLIGRAPHERS))
    return (
        '"""The masters of each script, as ids of the window\'s calligrapher pages.\n'
        "\n"
        "Written by resources/pages/build_pages.py from resources/pages/calligraphers.py:\n"
        "edit the content there and rerun the script; do not edit this file.\n"
        '"""\n'
        "\n"
        "# One tuple per script, in the order of _scripts.SCRIPTS.\n"
        "MASTER_IDS = (\n" + "\n".join(rows) + "\n)\n"
        "\n"
        "# The name of each id.\n"
        "MASTER_NAMES = (\n" + names + "\n)\n"
        "\n"
        "# Per id, the names an inscription calls the master by, the name first.\n"
        "MASTER_APPELLATIONS = (\n" + per_master(appellations) + "\n)\n"
        "\n"
        "# Per id, the titles an inscription names a copied work of the master by.\n"
        "MASTER_WORKS = (\n" + per_master(lambda c: c["copied_works"]) + "\n)\n"
    )


def appellations(c):
    """The master's name, then the appellations without their sources."""
    return [c["name"]] + [a if isinstance(a, str) else a[0] for a in c["appellations"]]


def per_master(items):
    return "\n".join(f"    {tuple(items(c))!r},  # {i} {c['name']}" for i, c in enumerate(CALLIGRAPHERS))


def key_header():
    rows = "\n".join(
        f'    "{c["key"]}", // {i} {c["name"]}, {c["script"]}' for i, c in enumerate(CALLIGRAPHERS)
    )
    return (
        "// Written by resources/pages/build_pages.py from resources/pages/calligraphers.py.\n"
        "#ifndef CALLIGRAPHERKEYS_H\n"
        "#define CALLIGRAPHERKEYS_H\n"
        "\n"
        "// Page keys of the calligraphers, indexed by the ids the recognizer returns.\n"
        f"inline constexpr int calligrapherCount = {len(CALLIGRAPHERS)};\n"
        "inline constexpr const char *calligrapherKeys[calligrapherCount] = {\n"
        f"{rows}\n"
        "};\n"
        "\n"
        "#endif\n"
    )


def check_content():
    """Stops on content that the window or the recognizer could not use."""
    if sorted(SCRIPT_TEXTS) != sorted(SCRIPTS):
        sys.exit("calligraphers.py must describe exactly the scripts " + ", ".join(SCRIPTS))
    keys = [c["key"] for c in CALLIGRAPHERS]
    if len(set(keys)) != len(keys):
        sys.exit("calligraphers.py has a key twice")
    for c in CALLIGRAPHERS:
        # The keys name the page files and the window's table entries.
        if not re.fullmatch("[a-z]{2,4}", c["key"]):
            sys.exit(f"{c['key']!r}: a key is two to four lowercase letters")
        if c["script"] not in SCRIPTS:
            sys.exit(f"{c['key']}: unknown script {c['script']!r}")
    for s in SCRIPTS:
        if not masters(s):
            sys.exit(f"no master of {s} script: recognizing it would show no page")
    # An inscription's name or title must lead to one page, never two.
    for field, items in (("appellation", appellations), ("copied work", lambda c: c["copied_works"])):
        owner = {}
        for c in CALLIGRAPHERS:
            for item in items(c):
                if not item or item in owner:
                    sys.exit(f"{c['key']}: {field} {item!r} empty or already listed"
                             f" for {owner.get(item, c)['key']}")
                owner[item] = c
    for c in CALLIGRAPHERS:
        for a in c["appellations"]:
            if not isinstance(a, str) and not (len(a) == 2 and a[1]):
                sys.exit(f"{c['key']}: appellation {a!r} is neither a plain name nor (name, source)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare instead of writing")
    parser.add_argument("--header", type=pathlib.Path, metavar="FILE",
                        help="write only the C++ table of page keys to FILE")
    args = parser.parse_args()
    check_content()
    if args.header:
        args.header.parent.mkdir(parents=True, exist_ok=True)
        args.header.write_text(key_header(), encoding="utf-8")
        return

    # --check compares instead of writing: the build bundles the written pages
    # and the recognizer reads the written table, so files left behind an edit
    # of the content would ship stale.
    outputs = {}
    for c in CALLIGRAPHERS:
        text = page(c)
        if "\0" in text or "href" in text.lower():
            sys.exit(f"{c['key']}: zero byte or link in page")
        outputs[STATIC / f"{c['key']}.html"] = text
    outputs[MASTERS_MODULE] = masters_module()
    # The bundle takes every page in the folder, so one whose key went would stay.
    orphans = sorted(set(STATIC.glob("*.html")) - set(outputs))

    if args.check:
        stale = [path.name for path, text in outputs.items()
                 if not path.is_file() or path.read_bytes() != text.encode("utf-8")]
        stale += [f"{path.name} (no such key)" for path in orphans]
        if stale:
            sys.exit("files differ from calligraphers.py, run build_pages.py: " + " ".join(stale))
    else:
        STATIC.mkdir(exist_ok=True)
        for path, text in outputs.items():
            path.write_bytes(text.encode("utf-8"))
        for path in orphans:
            path.unlink()
    print(f"{'checked' if args.check else 'wrote'} {len(CALLIGRAPHERS)} pages in {STATIC}"
          f" and {MASTERS_MODULE.relative_to(ROOT)}")


if __name__ == "__main__":
    main()
