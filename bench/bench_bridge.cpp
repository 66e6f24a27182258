// Prints what a recognition costs the application around the module itself:
// the exchange against a plain copy of the same bytes, the first set-up, and
// resident memory over many calls.

#include "calligraphyprocessor.h"
#include "calligraphyprocessor_p.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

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

int main()
{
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
    const qint64 setupTotal = clock.nsecsElapsed();
    const SetupTimings &setup = setupTimings();
    std::printf("first set-up: %.1f ms (interpreter %.1f ms, numpy %.1f ms, module %.1f ms)\n\n",
                milliseconds(setupTotal), milliseconds(setup.interpreter),
                milliseconds(setup.numpy), milliseconds(setup.module));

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
