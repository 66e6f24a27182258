"""find_calligraphers: from a picture to an annotated picture and the ids of
the masters of its script, as a line of stages: where the writing is, its
ink, its characters in reading order, their script, what they say."""

from __future__ import annotations

import numpy as np

from . import _annotate, _crops, _detector, _inscription, _ink, _minor, _order, _report, _script, _seals, _segment, _style, _transcribe
from ._image import as_bgra
from ._records import MAIN, Found, Layout, Recognition, ScriptVote

MAX_GLYPHS = _script.MAX_GLYPHS

# The result of the last find_calligraphers that succeeded: what it read, never
# the picture it read it from.
_last: Recognition | None = None


def vote(probs: np.ndarray, boxes: np.ndarray, size: float) -> Recognition:
    """The script stage's vote as a whole result, for tools and tests."""
    v = _script.vote(probs, boxes, size)
    return Recognition(vote=v)


def master_ids(result: Recognition | ScriptVote) -> list[int]:
    return result.master_ids()


def recognise(image) -> Recognition:
    """Everything find_calligraphers computes except the picture, for tools
    and tests."""
    return _recognise(as_bgra(image))


def _recognise(bgra: np.ndarray) -> Recognition:
    h, w = bgra.shape[:2]
    if h == 0 or w == 0:
        return Recognition()
    found = characters(bgra)
    layout, glyphs = found.layout, found.glyphs
    script = _script.find_script(glyphs)
    transcript = _transcribe.transcribe(found.reading, layout, script, found.stamps.boxes)
    main = [r.box for r in transcript.roles if r.role == MAIN]
    minor = (_minor.minor_lines(bgra, found.view, found.stamps, found.writing, layout, found.reading, main)
             if transcript.roles else None)
    transcript = _inscription.read(found.reading, layout, transcript, glyphs.ink, minor)
    # whose hand it is like, asked of regular works only
    style = _style_of(glyphs, script, transcript) if script.script == _style.REGULAR else None
    return _recognition(layout, script, style, transcript, found.stamps, found.inverted)


def _style_of(glyphs, script: ScriptVote, transcript):
    """The main text's hand: a signature or caption in another hand must
    not move whose hand the text is like."""
    other = {i for r in transcript.roles if r.role != MAIN for i in r.members}
    keep = [j for j, i in enumerate(script.sampled.tolist()) if i not in other] or slice(None)
    idx = script.sampled[keep]
    feats = script.text_features[keep] if script.text_features is not None else None
    return _style.style_order(glyphs.crops(idx), glyphs.canvases(idx), feats)


def characters(bgra: np.ndarray) -> Found:
    """The stages up to the characters: their layout in reading order and
    their glyphs, with the stamps.  The working picture goes no further
    than the glyphs."""
    view = _detector.preview(bgra)
    stamps = _seals.find_stamps(view.bgr, view.scale)
    writing = _detector.find_writing(view, stamps)
    ana = _ink.analyse(bgra, view, stamps, writing)
    chars = _segment.find_characters(ana.ink, ana.stroke_width)
    layout, cut = _order.layout(chars.boxes, chars.char_size, ana.scale, bgra.shape)
    glyphs = _crops.Glyphs(ana.grey, chars.ink, cut, chars.char_size, writing.size * ana.scale)
    # The reader weighs whole characters, joins and parts of the pieces the
    # vote bore, cut from the ink before the grouping cleaned it: the
    # cleaning takes hairlines and dots that a reading needs (real running
    # characters alone 72 -> 81 %, regular dev works 69.9 -> 71.9 %).
    return Found(layout, glyphs, glyphs.on(ana.ink), stamps, ana.inverted, view, writing)


def _recognition(layout: Layout, script: ScriptVote, style, transcript, stamps, inverted: bool) -> Recognition:
    probs = script.probs
    return Recognition(
        vote=script, characters=len(script.sampled), found=len(layout.boxes),
        seals=len(stamps.boxes), boxes=layout.boxes[script.sampled], found_boxes=layout.boxes,
        lines=layout.lines,
        box_scripts=probs.argmax(axis=1) if len(probs) else np.zeros(0, np.int64),
        seal_contours=stamps.contours, vertical=layout.vertical,
        char_size=layout.char_size, inverted=inverted, transcript=transcript, style=style)


def find_calligraphers(image):
    """Recognise the script of a calligraphy work.

    Parameters
    ----------
    image : numpy.ndarray
        uint8 array of shape (height, width, 4), bytes B, G, R, A.  It is only
        read, and neither it nor any view of it is kept.

    Returns
    -------
    tuple
        (annotated picture: uint8 (h, w, 4) B, G, R, 255, C-contiguous;
        list of int ids of the masters of the detected script, followed by
        those of the runner-up script when the vote is close, and first of
        all the master whom the work's inscription names as its writer or
        its model; empty when no writing was found).

    Raises
    ------
    ValueError
        When `image` is not a uint8 picture array.
    RuntimeError
        When recognition fails unexpectedly.  Neither error refers to the
        input: a kept traceback must not keep the caller's pixel memory.
    """
    global _last
    _last = None
    failure = None
    try:
        bgra = as_bgra(image)
        result = _recognise(bgra)
        picture = _annotate.draw_result(bgra, result)
        ids = result.master_ids()
        _last = result
        return picture, ids
    except Exception as exc:
        failure = (ValueError if isinstance(exc, ValueError) else RuntimeError,
                   str(exc) if isinstance(exc, ValueError) else f"recognition failed: {type(exc).__name__}: {exc}")
    # Raised outside the handler and after dropping the locals, so that
    # neither the exception's context nor its traceback reaches the input.
    image = bgra = None
    raise failure[0](failure[1])


def last_recognition() -> dict | None:
    """The last recognition as a plain record, for the window.

    Optional for a module that the window loads: the window calls it only
    after a `find_calligraphers` call that succeeded, and works without it.

    Returns
    -------
    dict or None
        What that call read (`_report.record`): the 释文 `text`, its `source`
        (title, author) or None, and per character its reading, probability,
        alternatives and box in the picture's pixels, with the script, the
        style and the seals; the `inscription` (款识) read apart from the
        释文 and the master it names, or None.  None before any call succeeded, and after one
        that failed.
    """
    return None if _last is None else _report.record(_last)
