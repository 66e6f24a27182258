// Prints what a recognition costs the application around the module itself:
// the exchange against a plain copy of the same bytes, the first set-up, and
// resident memory over many calls.

// Python's headers use "slots" as a member name, Qt defines it as a keyword.
#pragma push_macro("slots")
#undef slots
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#pragma pop_macro("slots")

#include "calligraphyprocessor.h"
#include "embeddedpython.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

const char bareStartArgument[] = "--bare-start";

double milliseconds(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e6;
}

long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = 0xFF000000u | quint32(x * 2654435761u ^ y);
    }
    return image;
}

// Starts an interpreter as the bridge starts it and imports
// NumPy, printing both durations in nanoseconds. Runs in a process of its own:
// an interpreter with NumPy cannot be started twice in one.
int bareStart()
{
    QElapsedTimer clock;
    clock.start();
    const PyStatus status = initializeEmbeddedPython();
    if (PyStatus_Exception(status))
        return 1;
    const qint64 interpreter = clock.nsecsElapsed();
    PyObject *numpy = PyImport_ImportModule("numpy");
    const qint64 numpyImport = clock.nsecsElapsed() - interpreter;
    if (!numpy) {
        PyErr_Print();
        return 1;
    }
    Py_DECREF(numpy);
    std::printf("%lld %lld\n", static_cast<long long>(interpreter),
                static_cast<long long>(numpyImport));
    return Py_FinalizeEx() == 0 ? 0 : 1;
}

struct BareStart
{
    qint64 interpreter;
    qint64 numpy;
};

std::optional<BareStart> measureBareStart()
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(bareStartArgument)});
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0)
        return std::nullopt;
    const QList<QByteArray> fields = child.readAllStandardOutput().simplified().split(' ');
    bool interpreterRead = false;
    bool numpyRead = false;
    const BareStart times{fields.value(0).toLongLong(&interpreterRead),
                          fields.value(1).toLongLong(&numpyRead)};
    if (!interpreterRead || !numpyRead)
        return std::nullopt;
    return times;
}

template <typename Work> double medianMilliseconds(int rounds, Work work)
{
    std::vector<qint64> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        times.push_back(clock.nsecsElapsed());
    }
    std::sort(times.begin(), times.end());
    return milliseconds(times[times.size() / 2]);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], bareStartArgument) == 0)
        return bareStart();
    QCoreApplication application(argc, argv);

    QTemporaryDir folder;
    QFile module(folder.filePath(QStringLiteral("calligraphy_process.py")));
    if (!folder.isValid() || !module.open(QIODevice::WriteOnly) ||
        module.write("def find_calligraphers(image):\n    return image, []\n") < 0) {
        std::fprintf(stderr, "cannot write the pass-through module\n");
        return 1;
    }
    module.close();
    qputenv("PYTHONPATH", QFile::encodeName(folder.path()));
    qputenv("PYTHONDONTWRITEBYTECODE", "1");

    QElapsedTimer clock;
    clock.start();
    CalligraphyProcessor processor;
    const qint64 setup = clock.nsecsElapsed();
    std::printf("first set-up: %.1f ms\n", milliseconds(setup));
    // The set-up's steps are not visible from here. The two large ones are repeated
    // bare in fresh processes, with warm caches and another load: not subtracted.
    std::vector<qint64> interpreter;
    std::vector<qint64> numpy;
    for (int round = 0; round < 5; ++round) {
        if (const std::optional<BareStart> bare = measureBareStart()) {
            interpreter.push_back(bare->interpreter);
            numpy.push_back(bare->numpy);
        }
    }
    if (interpreter.empty()) {
        std::printf("bare start in a fresh process: failed\n\n");
    } else {
        std::sort(interpreter.begin(), interpreter.end());
        std::sort(numpy.begin(), numpy.end());
        std::printf("bare start in a fresh process, median of %zu: interpreter %.1f ms, "
                    "import numpy %.1f ms\n\n",
                    interpreter.size(), milliseconds(interpreter[interpreter.size() / 2]),
                    milliseconds(numpy[numpy.size() / 2]));
    }

    // "memcpy" is the floor: the one copy of the pixels into memory that is already
    // there. "process" fills the caller's unshared result picture in place; with
    // the result still shared elsewhere it must allocate a fresh one, and so must
    // "alloc+memcpy".
    std::printf("%-6s %10s %12s %20s %14s %14s\n", "size", "memcpy ms", "process ms",
                "process, shared ms", "alloc+memcpy ms", "process/memcpy");
    const struct
    {
        const char *name;
        int width;
        int height;
        int rounds;
    } sizes[] = {{"1 MP", 1000, 1000, 41}, {"12 MP", 4000, 3000, 15}, {"48 MP", 8000, 6000, 7}};
    for (const auto &size : sizes) {
        const QImage input = picture(size.width, size.height);
        const size_t bytes = size_t(input.sizeInBytes());
        QImage output;
        QList<int> ids;
        processor.process(input, output, ids);

        std::vector<uchar> reused(bytes);
        std::memcpy(reused.data(), input.constBits(), bytes);
        const double copy = medianMilliseconds(
            size.rounds, [&] { std::memcpy(reused.data(), input.constBits(), bytes); });
        const double exchange =
            medianMilliseconds(size.rounds, [&] { processor.process(input, output, ids); });
        const double exchangeShared = medianMilliseconds(size.rounds, [&] {
            const QImage shown = output;
            processor.process(input, output, ids);
        });
        const double copyNew = medianMilliseconds(size.rounds, [&] {
            QImage target(input.size(), QImage::Format_RGB32);
            std::memcpy(target.bits(), input.constBits(), bytes);
            output = std::move(target);
        });
        std::printf("%-6s %10.2f %12.2f %20.2f %14.2f %14.2f\n", size.name, copy, exchange,
                    exchangeShared, copyNew, exchange / copy);
    }

    {
        const QImage input = picture(4000, 3000);
        QImage output;
        QList<int> ids;
        processor.process(input, output, ids);
        const long before = residentKilobytes();
        for (int i = 0; i < 200; ++i)
            processor.process(input, output, ids);
        const long after = residentKilobytes();
        std::printf("\nresident memory, 200 calls on a 12 MP picture: %ld kB before, %ld kB after "
                    "(%+ld kB)\n",
                    before, after, after - before);
        for (int i = 0; i < 200; ++i) {
            const QImage shown = output;
            processor.process(input, output, ids);
        }
        const long afterShared = residentKilobytes();
        std::printf("200 more with the result shared each time: %ld kB after (%+ld kB)\n",
                    afterShared, afterShared - after);
    }
    return 0;
}
