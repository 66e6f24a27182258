#include "embeddedpython.h"

PyStatus initializeEmbeddedPython()
{
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    // Ctrl-C in the terminal belongs to the application, not to a later recognition.
    config.install_signal_handlers = 0;
    config.parse_argv = 0;
    // Fixing the program name pins prefix and site-packages to the interpreter the
    // application was built against, whatever python3 PATH or a virtualenv offers.
    PyStatus status =
        PyConfig_SetBytesString(&config, &config.program_name, QUORVANE_PYTHON_EXECUTABLE);
    if (!PyStatus_Exception(status))
        status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    return status;
}
