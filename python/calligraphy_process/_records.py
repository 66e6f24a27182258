"""The records the stages pass to one another.  Boxes are (x0, y0, x1, y1),
end exclusive, in picture pixels, unless a field says otherwise.  The
working frame (Analysis, Characters) goes no further than the stages that
find the characters (_pipeline.characters); past them it is the glyphs'
own (_crops.Glyphs)."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import TYPE_CHECKING

import numpy as np

from ._masters import MASTER_IDS
from ._scripts import N_SCRIPTS

if TYPE_CHECKING:
    from ._crops import Glyphs


# A character read with less than this probability is shown as uncertain.
UNSURE = 0.5


def no_boxes() -> np.ndarray:
    return np.zeros((0, 4), np.int64)


# --- where the writing is, and its ink ---------------------------------------

@dataclass
class Preview:
    """The picture, opaque, small enough for the detector."""
    bgr: np.ndarray     # preview pixels
    scale: float        # preview pixels per picture pixel


@dataclass
class Writing:
    """Where the work's own writing is, in picture pixels."""
    regions: np.ndarray     # (n, 5) text regions x0, y0, x1, y1 (float) and score
    size: float             # writing size (0: no writing)
    # the regions of much smaller writing beside it (an inscription, a
    # caption), kept apart: they are not the work's own text
    minor: np.ndarray = field(default_factory=lambda: np.zeros((0, 5)))


@dataclass
class Stamps:
    """Red seal stamps: their boxes and outlines in picture pixels, and
    their mask in the frame they were found in (`mask_scale` of its pixels
    per picture pixel: the preview's), for the stages that paint them out
    there."""
    mask: np.ndarray
    mask_scale: float = 1.0
    boxes: list = field(default_factory=list)      # (x0, y0, x1, y1)
    contours: list = field(default_factory=list)


@dataclass
class Analysis:
    """The work at its working resolution: the one frame of pictures that
    is not the picture's own."""
    scale: float            # working pixels per picture pixel
    grey: np.ndarray        # ink dark on light inside text regions, white elsewhere
    ink: np.ndarray         # uint8 mask, 255 where ink
    inverted: bool          # True for light writing on dark ground
    stroke_width: float     # typical stroke width, working pixels


@dataclass
class Characters:
    """Characters found in an ink mask, in the mask's own frame (the
    working resolution): boxes (x0, y0, x1, y1), end exclusive, in no
    particular order."""
    boxes: np.ndarray       # (n, 4) int32
    char_size: float        # typical character size
    ink: np.ndarray         # the cleaned ink mask the boxes were found in


@dataclass
class Layout:
    """The characters of a work in reading order."""
    boxes: np.ndarray = field(default_factory=no_boxes)   # (n, 4), reading order
    lines: list = field(default_factory=list)             # per column or row: indices into boxes, in order
    vertical: bool = True                                 # columns rather than rows
    char_size: float = 0.0                                # typical character size
    # On an even grid, the lines in the other order (rows for columns or
    # columns for rows), indices into boxes: the reading decides between them.
    other_lines: list = field(default_factory=list)


@dataclass
class ScriptVote:
    """Script shares over a work; the defaults are a work without writing."""
    script: int | None = None       # the winner, an index into SCRIPTS
    confidence: float = 0.0         # how often a work read so is right (_confidence)
    runner_up: int | None = None    # named too when the vote is close
    shares: np.ndarray = field(default_factory=lambda: np.zeros(N_SCRIPTS))
    sampled: np.ndarray = field(default_factory=lambda: np.zeros(0, np.int64))  # indices into the layout
    probs: np.ndarray = field(default_factory=lambda: np.zeros((0, N_SCRIPTS), np.float32))  # per sampled glyph
    # per sampled glyph, the text features the second judge saw (None when it was not asked)
    text_features: np.ndarray | None = None

    def master_ids(self) -> list[int]:
        ids: list[int] = []
        for s in (self.script, self.runner_up):
            if s is not None:
                ids.extend(MASTER_IDS[int(s)])
        return ids


@dataclass(frozen=True)
class StyleVote:
    """Whose regular hand a work is like."""
    order: tuple = ()                     # the four regular masters' ids, likest first
    probs: dict = field(default_factory=dict)  # id -> share
    other: float = 0.0                    # share of hands like none of them
    sure: bool = False
    name: str | None = None               # e.g. 近颜体, only when sure
    name_en: str | None = None            # e.g. Yan Zhenqing, only when sure


@dataclass(frozen=True)
class CharReading:
    char: str                 # best reading ('' if nothing Chinese was read)
    prob: float               # calibrated probability that `char` is right (simplified/traditional forms folded)
    alternatives: tuple       # ((char, prob), ...) the next 2-3, best first
    forms: tuple = ()         # the forms of `char` (traditional, simplified) the network knows, its preferred first


@dataclass(frozen=True)
class CharInfo:
    """One character of the main text, in reading order."""
    char: str            # as shown: the known text's character where a source was found
    read: str            # the network's best reading ('' when nothing was read)
    prob: float          # calibrated probability that `read` is right
    alternatives: tuple  # ((char, prob), ...) after `read`
    box: tuple           # (x0, y0, x1, y1), picture pixels
    index: int           # into the found boxes (the first of those it was joined from)
    line: int            # the column or row it stands in
    corrected: bool      # the known text differs from what was read
    known: bool = False  # `char` is the known text's, which a source confirms or corrects

    @property
    def uncertain(self) -> bool:
        """Shown as not sure: read without confidence, and no source says."""
        return not self.known and self.prob < UNSURE


@dataclass
class Found:
    """The stages up to the characters: their layout in reading order, and
    their glyphs in the working picture, cut from the cleaned ink for the
    script vote and from the ink before the cleaning for the reader."""
    layout: Layout
    glyphs: Glyphs
    reading: Glyphs
    stamps: Stamps
    inverted: bool          # light writing on dark ground
    view: Preview | None = None        # the picture as the detector saw it
    writing: Writing | None = None     # where the detector found writing


@dataclass(frozen=True)
class Source:
    """The known text a work's readings copy, aligned to them."""
    title: str
    author: str               # '' when unknown
    known: tuple              # per read character: the known text's character as written in the
                              # corpus; None for a character extra in the reading, or outside the
                              # stretch the text covers (a work may hold a second text)
    differs: tuple            # per read character: folded best reading != folded known character
                              # (True where known is None)
    score: float              # bits above chance; higher is surer


# What an inscription says a name did (_naming).
WRITER, COPIED = "writer", "copied"


@dataclass(frozen=True)
class Naming:
    """One name an inscription gives. `name` is as written; it is "" when
    only the copied work is named (临九成宫醴泉铭: the master comes from the
    work, 临曹全碑: an unsigned work, no master). `phrase` is the
    inscription's words that say it."""
    role: str            # WRITER: who wrote this work; COPIED: whose work it copies
    name: str
    master: int | None   # the page id when the name or work is a master's
    phrase: str
    work: str | None = None  # the copied work as written, when named


# What a line of writing is (_roles).
MAIN, INSCRIPTION, CAPTION, SEAL, OTHER = "main", "inscription", "caption", "seal", "other"


@dataclass(frozen=True)
class RoleLine:
    """A line of writing, or part of one, with its role; a seal stamp has
    no characters."""
    role: str
    members: tuple      # indices into the layout's boxes, in order
    box: tuple          # (x0, y0, x1, y1), picture pixels


@dataclass(frozen=True)
class SourceText:
    title: str
    author: str
    score: float


@dataclass
class Transcript:
    offered: bool = False                       # False: the script is not read
    chars: list = field(default_factory=list)   # CharInfo, reading order, main text only
    source: SourceText | None = None
    less_sure: bool = False                     # a script the network reads less well
    inscription: list = field(default_factory=list)  # CharInfo of the 款识, its own reading order
    roles: list = field(default_factory=list)   # RoleLine, reading order, then the stamps
    namings: list = field(default_factory=list)  # what the 款识 says of who wrote it (_naming.Naming)
    named: int | None = None                    # the master it names as the writer or the model copied
    named_why: str | None = None                # the legend's reason for putting `named` first

    @property
    def inscription_text(self) -> str:
        return "".join(c.char or "□" for c in self.inscription)

    @property
    def text(self) -> str:
        return "".join(c.char or "□" for c in self.chars)


@dataclass
class Recognition:
    """What the recognizer makes of a work; the defaults are a work in
    which no writing was found."""
    vote: ScriptVote = field(default_factory=ScriptVote)   # the script, as the script stage gave it
    characters: int = 0             # characters classified
    found: int = 0                  # characters found
    seals: int = 0                  # red stamps
    boxes: np.ndarray = field(default_factory=no_boxes)        # the characters classified
    found_boxes: np.ndarray = field(default_factory=no_boxes)  # every character found, reading order
    lines: list = field(default_factory=list)                  # per column or row: indices into found_boxes
    box_scripts: np.ndarray = field(default_factory=lambda: np.zeros(0, np.int64))
    seal_contours: list = field(default_factory=list)
    vertical: bool = True           # columns rather than rows
    char_size: float = 0.0
    inverted: bool = False          # light writing on dark ground
    transcript: Transcript = field(default_factory=Transcript)
    style: StyleVote | None = None  # a regular work's: whose hand it is like

    # the vote's own fields, read through: one home for each
    @property
    def script(self) -> int | None:
        return self.vote.script

    @property
    def confidence(self) -> float:
        return self.vote.confidence

    @property
    def runner_up(self) -> int | None:
        return self.vote.runner_up

    @property
    def shares(self) -> np.ndarray:
        return self.vote.shares

    @property
    def probs(self) -> np.ndarray:
        """Per classified character, its script probabilities."""
        return self.vote.probs

    @property
    def text(self) -> str:
        """The main text in reading order, as shown; the known text where a
        source was found."""
        return self.transcript.text

    @property
    def reading(self) -> list:
        """Per character of the main text, in reading order: CharInfo."""
        return self.transcript.chars

    @property
    def source(self) -> SourceText | None:
        return self.transcript.source

    def master_ids(self) -> list[int]:
        """The masters of the script, likest hand first for a regular work
        whose style was judged, then those of the runner-up when close."""
        ids = self.vote.master_ids()
        if self.style is not None and ids and sorted(self.style.order) == ids[:4]:
            ids[:4] = list(self.style.order)
        # the work's own word on who wrote it, or whose work it copies, goes first
        named = self.transcript.named
        if named is not None:
            ids = [named] + [i for i in ids if i != named]
        return ids
