#pragma once

#include <Python.h>

// Starts the embedded interpreter as the application runs it: the build's
// own interpreter (prefix and site folders pinned, whatever PATH or a
// virtualenv says), no signal handlers, no argv parsing.
PyStatus initializeEmbeddedPython();
