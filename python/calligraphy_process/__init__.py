"""Recognition of the script of a Chinese calligraphy work.

``find_calligraphers(image)`` takes a picture as a uint8 (height, width, 4)
B, G, R, A array and returns the picture annotated with the characters it
read, the seal stamps it found and a legend, together with the ids of the
masters of the script it recognised.

The application needs only that function.  After a call that succeeded it
also asks ``last_recognition()`` for what was read, as a plain record (the
释文, its source, each character with its box and probability), to copy and
save; a module without it serves the window all the same.  The other names are for the
project's tools (training, evaluation, benchmarks): the whole result as a
`Recognition`, the ids it names, the scripts, the classifier, and any model
file replaced by one of one's choice (`load_model(name, path)`).
"""

from . import _models, _source

# A broken install is reported now, by file name, not at the first picture.
_models.check_files()
# the index of known texts is built at set-up time, not shipped in the tree
_source.check_files()

from ._models import load_model  # noqa: E402
from ._pipeline import Recognition, find_calligraphers, last_recognition, master_ids, recognise  # noqa: E402
from ._script import classify_glyphs  # noqa: E402
from ._scripts import SCRIPT_NAMES_ZH, SCRIPTS  # noqa: E402

__all__ = ["find_calligraphers", "last_recognition"]
