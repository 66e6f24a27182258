#include "calligraphyprocessor.h"
#include "calligraphyprocessor_p.h"
#include "embeddedpython.h"

#define NPY_NO_DEPRECATED_API NPY_1_20_API_VERSION
#define NPY_TARGET_VERSION NPY_1_20_API_VERSION
#include <numpy/arrayobject.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#if NPY_ABI_VERSION < 0x02000000
// NumPy 1.x headers lack this helper; same behaviour as the 2.x one: print the
// import error, leave an ImportError set, and report failure.
static int PyArray_ImportNumPyAPI()
{
    if (PyArray_API == nullptr) {
        import_array1(-1);
    }
    return 0;
}
#endif

namespace {

const char initFailedMessage[] = "failed to initialize python environment";
const char numpyFailedMessage[] = "failed to import numpy from python";
const char moduleFailedMessage[] = "failed to load calligraphy_process module";
const char functionMissingMessage[] =
    "calligraphy_process module has no find_calligraphers function";
const char functionNotCallableMessage[] =
    "find_calligraphers in calligraphy_process module is not callable";
const char moduleName[] = "calligraphy_process";

// Process-wide: the interpreter is started once and, after it has been finalized,
// never again (extension modules such as NumPy cannot be loaded twice).
struct Runtime
{
    bool startedHere = false;
    bool startFailed = false;
    bool finalized = false;
    int liveProcessors = 0;
};
Runtime runtime;

[[noreturn]] void fail(const std::string &message)
{
    throw std::runtime_error(message);
}

// Cleans the interpreter's error indicator on every way out of a call into Python.
struct ErrorIndicatorGuard
{
    ErrorIndicatorGuard() = default;
    ErrorIndicatorGuard(const ErrorIndicatorGuard &) = delete;
    ErrorIndicatorGuard &operator=(const ErrorIndicatorGuard &) = delete;
    ~ErrorIndicatorGuard() { PyErr_Clear(); }
};

std::string utf8Text(PyObject *object)
{
    if (!object)
        return {};
    PyRef text = PyRef::steal(PyObject_Str(object));
    PyRef bytes;
    if (text)
        bytes = PyRef::steal(PyUnicode_AsEncodedString(text.get(), "utf-8", "backslashreplace"));
    if (!bytes) {
        PyErr_Clear();
        return {};
    }
    std::string result(PyBytes_AS_STRING(bytes.get()), size_t(PyBytes_GET_SIZE(bytes.get())));
    // A message box is no place for a whole repr of a large object.
    const size_t limit = 400;
    if (result.size() > limit) {
        size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(result[cut]) & 0xC0) == 0x80)
            --cut;
        result.resize(cut);
        result += "...";
    }
    return result;
}

// Takes the pending Python exception and turns it into "Type: text", clearing it.
std::string takePythonError()
{
#if PY_VERSION_HEX >= 0x030C0000
    PyRef value = PyRef::steal(PyErr_GetRaisedException());
#else
    PyObject *rawType = nullptr;
    PyObject *rawValue = nullptr;
    PyObject *rawTraceback = nullptr;
    PyErr_Fetch(&rawType, &rawValue, &rawTraceback);
    PyErr_NormalizeException(&rawType, &rawValue, &rawTraceback);
    PyRef type = PyRef::steal(rawType);
    PyRef value = PyRef::steal(rawValue);
    PyRef traceback = PyRef::steal(rawTraceback);
#endif
    PyErr_Clear();
    if (!value)
        return "unknown error";
    std::string name = Py_TYPE(value.get())->tp_name;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(0, dot + 1);
    const std::string text = utf8Text(value.get());
    return text.empty() ? name : name + ": " + text;
}

std::string typeName(PyObject *object)
{
    return Py_TYPE(object)->tp_name;
}

[[noreturn]] void failUnusable(const std::string &what)
{
    fail("the recognition module returned an unusable result: " + what);
}

bool startInterpreter()
{
    if (runtime.finalized || runtime.startFailed)
        return false;
    if (Py_IsInitialized())
        return true;

    const PyStatus status = initializeEmbeddedPython();
    if (PyStatus_Exception(status) || !Py_IsInitialized()) {
        // A half-started runtime cannot be started again safely.
        runtime.startFailed = true;
        return false;
    }
    runtime.startedHere = true;
    return true;
}

QString applicationDirectory()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).path();
}

// The build tree keeps the recognizer package in "python" beside the executable; an
// install into a prefix whose site folder the interpreter does not search keeps it
// in that prefix's site folder. Appended, so PYTHONPATH and the site directory win.
void appendApplicationModuleDirectories()
{
    PyObject *path = PySys_GetObject("path");
    if (!path || !PyList_Check(path))
        return;
    const QDir applicationDir(applicationDirectory());
    for (const char *relative : {"python", QUORVANE_PYTHONDIR_FROM_BINDIR}) {
        const QString directory = applicationDir.filePath(QString::fromUtf8(relative));
        if (!QFileInfo(directory).isDir())
            continue;
        const QByteArray encoded = QFile::encodeName(QDir::cleanPath(directory));
        PyRef entry =
            PyRef::steal(PyUnicode_DecodeFSDefaultAndSize(encoded.constData(), encoded.size()));
        if (entry && PySequence_Contains(path, entry.get()) == 0)
            PyList_Append(path, entry.get());
        PyErr_Clear();
    }
}

// A module installed after the previous attempt is only seen once the finders'
// directory caches are dropped.
void invalidateImportCaches()
{
    PyRef importlib = PyRef::steal(PyImport_ImportModule("importlib"));
    if (importlib)
        PyRef::steal(PyObject_CallMethod(importlib.get(), "invalidate_caches", nullptr));
    PyErr_Clear();
}

// A module that imported but is unusable must be imported afresh on the next try.
void forgetModule()
{
    PyObject *modules = PyImport_GetModuleDict();
    if (modules && PyDict_GetItemString(modules, moduleName))
        PyDict_DelItemString(modules, moduleName);
    PyErr_Clear();
}

// Pictures go to Python as 4 bytes per pixel in Qt's 32-bit memory order, rows
// without padding. Anything else is converted; the usual 32-bit formats are not.
QImage exchangePicture(const QImage &input)
{
    const QImage::Format format = input.format();
    const bool native = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
                        format == QImage::Format_ARGB32_Premultiplied;
    if (!native)
        return input.convertToFormat(input.hasAlphaChannel() ? QImage::Format_ARGB32
                                                             : QImage::Format_RGB32);
    const qsizetype rowBytes = qsizetype(input.width()) * 4;
    if (input.bytesPerLine() == rowBytes)
        return input;
    QImage packed(input.size(), format);
    if (packed.isNull())
        return packed;
    for (int y = 0; y < input.height(); ++y)
        std::memcpy(packed.scanLine(y), input.constScanLine(y), size_t(rowBytes));
    return packed;
}

const char pixelsCapsuleName[] = "quorvane.pixels";

void releasePixels(PyObject *capsule)
{
    delete static_cast<QImage *>(PyCapsule_GetPointer(capsule, pixelsCapsuleName));
}

// The array is a view of the picture's memory. Its base holds a shallow copy of
// the picture, so the memory lives as long as the array does, even when the
// module keeps the array or a view of it after the call.
PyRef arrayOverPicture(const QImage &picture)
{
    npy_intp dimensions[3] = {picture.height(), picture.width(), 4};
    // The read-only accessor: it does not detach the caller's image.
    void *data = const_cast<uchar *>(picture.constBits());
    PyRef array = PyRef::steal(PyArray_SimpleNewFromData(3, dimensions, NPY_UBYTE, data));
    if (!array)
        fail("could not hand the picture to python: " + takePythonError());

    auto *owner = new QImage(picture);
    PyObject *capsule = PyCapsule_New(owner, pixelsCapsuleName, releasePixels);
    if (!capsule) {
        delete owner;
        fail("could not hand the picture to python: " + takePythonError());
    }
    // Steals the capsule, on failure too.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject *>(array.get()), capsule) < 0)
        fail("could not hand the picture to python: " + takePythonError());
    return array;
}

[[noreturn]] void failAllocation(npy_intp width, npy_intp height)
{
    fail("not enough memory for the recognized picture of " + std::to_string(width) + " x " +
         std::to_string(height) + " pixels");
}

// Replaces output with the picture in item, or throws and leaves output as it was.
void copyPicture(PyObject *item, QImage &output)
{
    if (!PyArray_Check(item))
        failUnusable("the picture is " + typeName(item) + ", not a NumPy array");
    auto *array = reinterpret_cast<PyArrayObject *>(item);
    if (PyArray_NDIM(array) < 2)
        failUnusable("the picture array has " + std::to_string(PyArray_NDIM(array)) +
                     " dimension(s), at least 2 are needed");
    if (PyDataType_REFCHK(PyArray_DESCR(array)))
        failUnusable("the picture array holds Python objects, not pixel bytes");

    const npy_intp height = PyArray_DIM(array, 0);
    const npy_intp width = PyArray_DIM(array, 1);
    if (height > INT_MAX || width > INT_MAX)
        failUnusable("the picture size " + std::to_string(width) + " x " + std::to_string(height) +
                     " is too large");
    if (height == 0 || width == 0) {
        output = QImage();
        return;
    }

    // Both factors are below 2^31, so the product fits in 64 unsigned bits.
    const std::uint64_t needed = std::uint64_t(height) * std::uint64_t(width) * 4u;
    const npy_intp available = PyArray_NBYTES(array);
    if (std::uint64_t(available) < needed)
        failUnusable("the picture array has " + std::to_string(available) + " bytes, a " +
                     std::to_string(width) + " x " + std::to_string(height) + " picture needs " +
                     std::to_string(needed));
    if (needed > std::uint64_t(std::numeric_limits<qsizetype>::max()))
        failAllocation(width, height);

    const void *source = PyArray_DATA(array);
    PyRef leading;
    if (!PyArray_IS_C_CONTIGUOUS(array)) {
        // Only the leading bytes in C order are needed; a contiguous copy of the
        // whole array could be far larger than the picture (broadcast views).
        const std::uint64_t itemSize = std::uint64_t(PyArray_ITEMSIZE(array));
        PyRef flat = PyRef::steal(PyObject_GetAttrString(item, "flat"));
        PyRef stop = PyRef::steal(PyLong_FromUnsignedLongLong((needed + itemSize - 1) / itemSize));
        PyRef range = stop ? PyRef::steal(PySlice_New(nullptr, stop.get(), nullptr)) : PyRef();
        if (flat && range)
            leading = PyRef::steal(PyObject_GetItem(flat.get(), range.get()));
        if (!leading) {
            const std::string error = takePythonError();
            if (error.rfind("MemoryError", 0) == 0)
                failAllocation(width, height);
            fail("could not read the recognized picture: " + error);
        }
        auto *contiguous = reinterpret_cast<PyArrayObject *>(leading.get());
        if (!PyArray_Check(leading.get()) || !PyArray_IS_C_CONTIGUOUS(contiguous) ||
            std::uint64_t(PyArray_NBYTES(contiguous)) < needed)
            fail("could not read the recognized picture");
        source = PyArray_DATA(contiguous);
    }

    // A picture of the same size that nobody else shares is filled in place: fresh
    // pages for every recognition of a large picture cost more than the copy.
    if (output.format() == QImage::Format_RGB32 && output.width() == width &&
        output.height() == height && output.isDetached() &&
        std::uint64_t(output.sizeInBytes()) == needed) {
        if (uchar *target = output.bits()) {
            std::memcpy(target, source, size_t(needed));
            return;
        }
    }
    QImage picture(int(width), int(height), QImage::Format_RGB32);
    if (picture.isNull() || std::uint64_t(picture.sizeInBytes()) != needed)
        failAllocation(width, height);
    std::memcpy(picture.bits(), source, size_t(needed));
    output = std::move(picture);
}

QList<int> idsFromList(PyObject *list)
{
    // A snapshot: converting an element may run Python code that changes the list.
    PyRef items = PyRef::steal(PyList_AsTuple(list));
    if (!items)
        fail("could not read the calligrapher list: " + takePythonError());
    const Py_ssize_t count = PyTuple_GET_SIZE(items.get());
    QList<int> ids(count, 0);
    for (Py_ssize_t i = 0; i < count; ++i) {
        int value = 0;
        // Elements that are not ints in the C int range stay 0.
        if (PyArg_Parse(PyTuple_GET_ITEM(items.get(), i), "i", &value))
            ids[i] = value;
        else
            PyErr_Clear();
    }
    return ids;
}

// A strong reference to d[key], or null; never raises.
PyRef dictItem(PyObject *dict, const char *key)
{
    PyRef item = PyRef::borrow(PyDict_GetItemString(dict, key));
    PyErr_Clear();
    return item;
}

// The text of a str, or an empty string for anything else.
QString stringItem(PyObject *dict, const char *key)
{
    PyRef item = dictItem(dict, key);
    if (!item || !PyUnicode_Check(item.get()))
        return {};
    Py_ssize_t size = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(item.get(), &size);
    if (!utf8) {
        PyErr_Clear();
        return {};
    }
    return QString::fromUtf8(utf8, qsizetype(size));
}

bool flagItem(PyObject *dict, const char *key)
{
    PyRef item = dictItem(dict, key);
    const int truth = item ? PyObject_IsTrue(item.get()) : 0;
    PyErr_Clear();
    return truth == 1;
}

QRect boxItem(PyObject *dict, const char *key)
{
    PyRef item = dictItem(dict, key);
    if (!item || !(PyList_Check(item.get()) || PyTuple_Check(item.get())))
        return {};
    PyRef values = PyRef::steal(PySequence_Tuple(item.get()));
    if (!values || PyTuple_GET_SIZE(values.get()) != 4) {
        PyErr_Clear();
        return {};
    }
    int v[4] = {};
    for (Py_ssize_t i = 0; i < 4; ++i) {
        if (!PyArg_Parse(PyTuple_GET_ITEM(values.get(), i), "i", &v[i])) {
            PyErr_Clear();
            return {};
        }
    }
    // [x0, y0, x1, y1], end exclusive
    return QRect(QPoint(v[0], v[1]), QPoint(v[2] - 1, v[3] - 1));
}

// The module's plain record of the last recognition. Anything not as documented
// gives an empty record: the text is a convenience, never a reason to fail.
RecognitionRecord readRecord(PyObject *lastRecognition)
{
    RecognitionRecord record;
    PyRef value = PyRef::steal(PyObject_CallNoArgs(lastRecognition));
    if (!value || !PyDict_Check(value.get())) {
        PyErr_Clear();
        return record;
    }
    record.text = stringItem(value.get(), "text");
    PyRef source = dictItem(value.get(), "source");
    if (source && PyDict_Check(source.get())) {
        record.sourceTitle = stringItem(source.get(), "title");
        record.sourceAuthor = stringItem(source.get(), "author");
    }
    PyRef characters = dictItem(value.get(), "characters");
    if (characters && PyList_Check(characters.get())) {
        // A snapshot, as for the ids: reading an element may run Python code.
        PyRef items = PyRef::steal(PyList_AsTuple(characters.get()));
        const Py_ssize_t count = items ? PyTuple_GET_SIZE(items.get()) : 0;
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyObject *item = PyTuple_GET_ITEM(items.get(), i);
            if (!PyDict_Check(item))
                continue;
            RecognizedCharacter character;
            character.text = stringItem(item, "char");
            PyRef prob = dictItem(item, "prob");
            if (prob && PyNumber_Check(prob.get())) {
                const double p = PyFloat_AsDouble(prob.get());
                character.probability = p == -1.0 && PyErr_Occurred() ? 0.0 : p;
            }
            character.box = boxItem(item, "box");
            character.uncertain = flagItem(item, "uncertain");
            character.corrected = flagItem(item, "corrected");
            record.characters.append(character);
        }
    }
    PyErr_Clear();
    return record;
}

} // namespace

CalligraphyProcessorPrivate::CalligraphyProcessorPrivate()
{
    if (!startInterpreter())
        fail(initFailedMessage);
    ErrorIndicatorGuard clearOnExit;
    // Runs on every attempt: a retry may come after the build placed the package.
    appendApplicationModuleDirectories();
    invalidateImportCaches();

    // From here on a failure keeps the interpreter: NumPy cannot be imported again
    // into a restarted one, and the next attempt simply retries the import.
    if (PyArray_ImportNumPyAPI() != 0) {
        PyErr_Clear();
        fail(numpyFailedMessage);
    }

    module = PyRef::steal(PyImport_ImportModule(moduleName));
    if (!module) {
        // Not printed: the user gets the message, the traceback means nothing there.
        PyErr_Clear();
        fail(moduleFailedMessage);
    }
    findCalligraphers = PyRef::steal(PyObject_GetAttrString(module.get(), "find_calligraphers"));
    if (!findCalligraphers || !PyCallable_Check(findCalligraphers.get())) {
        const bool missing = !findCalligraphers;
        PyErr_Clear();
        findCalligraphers.reset();
        module.reset();
        forgetModule();
        fail(missing ? functionMissingMessage : functionNotCallableMessage);
    }
    lastRecognition = PyRef::steal(PyObject_GetAttrString(module.get(), "last_recognition"));
    if (!lastRecognition || !PyCallable_Check(lastRecognition.get()))
        lastRecognition.reset();
    PyErr_Clear();
    ++runtime.liveProcessors;
}

CalligraphyProcessorPrivate::~CalligraphyProcessorPrivate()
{
    lastRecognition.reset();
    module.reset();
    findCalligraphers.reset();
    // Finalized with the last processor, and only if this code started it.
    if (--runtime.liveProcessors == 0 && runtime.startedHere) {
        Py_FinalizeEx();
        runtime.finalized = true;
    }
}

void CalligraphyProcessorPrivate::process(const QImage &input, QImage &output, QList<int> &ids)
{
    if (input.isNull())
        fail("there is no picture to recognize");
    if (!Py_IsInitialized())
        fail(initFailedMessage);

    // Declared first, so it runs last: after the result and the array are gone.
    ErrorIndicatorGuard clearOnExit;
    try {
        const QImage picture = exchangePicture(input);
        if (picture.isNull())
            fail("not enough memory to prepare the picture for recognition");

        PyRef array = arrayOverPicture(picture);
        PyRef result = PyRef::steal(PyObject_CallOneArg(findCalligraphers.get(), array.get()));
        array.reset();
        if (!result)
            fail("recognition failed: " + takePythonError());

        if (!PyTuple_Check(result.get()))
            failUnusable(typeName(result.get()) + " instead of a tuple");
        if (PyTuple_GET_SIZE(result.get()) < 2)
            failUnusable("a tuple of " + std::to_string(PyTuple_GET_SIZE(result.get())) +
                         " item(s), two are needed");
        PyObject *idList = PyTuple_GET_ITEM(result.get(), 1);
        if (!PyList_Check(idList))
            failUnusable("the calligrapher ids are " + typeName(idList) + ", not a list");

        // The list is converted first and the picture replaced last, when nothing
        // can fail any more: a failure leaves the previous picture beside its list.
        QList<int> newIds = idsFromList(idList);
        copyPicture(PyTuple_GET_ITEM(result.get(), 0), output);
        ids = std::move(newIds);
        // Asked only now that the call succeeded, and never fatal.
        result.reset();
        try {
            record = lastRecognition ? readRecord(lastRecognition.get()) : RecognitionRecord();
        } catch (const std::bad_alloc &) {
            record = RecognitionRecord();
        }
    } catch (const std::bad_alloc &) {
        fail("not enough memory for the recognition");
    }
}

CalligraphyProcessor::CalligraphyProcessor() : d(std::make_unique<CalligraphyProcessorPrivate>()) {}

CalligraphyProcessor::~CalligraphyProcessor() = default;

void CalligraphyProcessor::process(const QImage &input, QImage &output, QList<int> &ids)
{
    d->process(input, output, ids);
}

const RecognitionRecord &CalligraphyProcessor::lastRecognition() const
{
    return d->record;
}
