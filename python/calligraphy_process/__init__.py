"""Recognition of the script of a Chinese calligraphy work.

``find_calligraphers(image)`` takes a picture as a uint8 (height, width, 4)
B, G, R, A array and returns the picture annotated with the characters it
read, the seal stamps it found and a legend, together with the ids of the
masters of the script it recognised.

The application needs only that function; the other names are for the
project's tools (training, evaluation, benchmarks): the whole result as a
`Recognition`, the ids it names, the scripts, and the classifier with a
model of one's choice.
"""

from ._classifier import classify_glyphs, load_model
from ._pipeline import Recognition, find_calligraphers, master_ids, recognise
from ._scripts import SCRIPT_NAMES_ZH, SCRIPTS

__all__ = ["find_calligraphers"]
