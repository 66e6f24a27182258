#ifndef CALLIGRAPHYPROCESSOR_P_H
#define CALLIGRAPHYPROCESSOR_P_H

// Python's headers use "slots" as a member name, Qt defines it as a keyword.
#pragma push_macro("slots")
#undef slots
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#pragma pop_macro("slots")

#include "calligraphyprocessor.h"

#include <QImage>
#include <QList>

#include <string>
#include <utility>

// Owns one strong reference to a Python object. Whether a pointer is adopted or
// shared is said where the holder is made: steal() for new references, borrow()
// for borrowed ones.
class PyRef
{
public:
    PyRef() = default;
    ~PyRef() { Py_XDECREF(object); }

    PyRef(const PyRef &other) : object(other.object) { Py_XINCREF(object); }
    PyRef(PyRef &&other) noexcept : object(std::exchange(other.object, nullptr)) {}
    PyRef &operator=(PyRef other) noexcept
    {
        std::swap(object, other.object);
        return *this;
    }

    static PyRef steal(PyObject *newReference) { return PyRef(newReference); }
    static PyRef borrow(PyObject *borrowedReference)
    {
        Py_XINCREF(borrowedReference);
        return PyRef(borrowedReference);
    }

    PyObject *get() const { return object; }
    explicit operator bool() const { return object != nullptr; }

    // Gives the reference back to the caller, who then owns it.
    PyObject *release() { return std::exchange(object, nullptr); }
    void reset() { Py_CLEAR(object); }

private:
    explicit PyRef(PyObject *newReference) : object(newReference) {}

    PyObject *object = nullptr;
};

class CalligraphyProcessorPrivate
{
public:
    CalligraphyProcessorPrivate();
    ~CalligraphyProcessorPrivate();

    CalligraphyProcessorPrivate(const CalligraphyProcessorPrivate &) = delete;
    CalligraphyProcessorPrivate &operator=(const CalligraphyProcessorPrivate &) = delete;

    void process(const QImage &input, QImage &output, QList<int> &ids);

    PyRef module;
    PyRef findCalligraphers;
    // Optional: null when the module has no callable last_recognition.
    PyRef lastRecognition;
    RecognitionRecord record;
};

#endif
