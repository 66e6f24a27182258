/*
 * Runs thousands of numbered cases through one CalligraphyProcessor and checks each outcome
 * against the fake module's own account of it. Every case takes two calls: the first sends the
 * number and collects a result or an error, the second sends "expect" and gets the verdict as a
 * list of ids. The second must directly follow the first, since it names no case.
 */
#include "bridgetest.h"

#include <QTest>

#include <memory>

namespace {

// Holds the handler that was active before this test, both for passing on other messages and for
// restoring it afterwards.
QtMessageHandler previousHandler = nullptr;

// Qt warns about each picture it cannot allocate; thousands of those say nothing.
void quietImageWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QImage")))
        return;
    previousHandler(type, context, message);
}

} // namespace

// A fake module builds a random result from each case number, good or bad, and
// then says what should have come of it. BRIDGE_FUZZ_FIRST and BRIDGE_FUZZ_CASES
// replay a range of cases.
class FuzzTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        previousHandler = qInstallMessageHandler(quietImageWarnings);
        processor = std::make_unique<CalligraphyProcessor>();
    }

    void cleanupTestCase()
    {
        processor.reset();
        // Restored after the processor is gone, so image warnings during its teardown are still
        // filtered.
        qInstallMessageHandler(previousHandler);
    }

    void randomResults()
    {
        // An unset variable reads as 0, so a plain run covers cases 0 to 3999. Setting the first
        // to 1234 and the count to 1 replays just case 1234.
        const int first = qEnvironmentVariableIntValue("BRIDGE_FUZZ_FIRST");
        bool given = false;
        const int cases = qEnvironmentVariableIntValue("BRIDGE_FUZZ_CASES", &given);
        const int count = given ? cases : 4000;
        int good = 0;
        int bad = 0;
        QImage sentinel(2, 2, QImage::Format_RGB32);
        sentinel.fill(Qt::green);

        for (int number = first; number < first + count; ++number) {
            const QByteArray label = "case " + QByteArray::number(number);
            // Shares the sentinel's pixels and therefore its cache key, which lets a failed case
            // prove that output was left alone.
            QImage output = sentinel;
            QList<int> ids{-7};
            const QString error = errorOf([&] {
                processor->process(commandPicture(QByteArray::number(number)), output, ids);
            });

            QImage unused;
            QList<int> expected;
            processor->process(commandPicture("expect"), unused, expected);
            QVERIFY2(!expected.isEmpty(), label.constData());

            // The verdict holds a flag (0 for bad), height, width, two checksum halves, the number
            // of ids and then the ids.
            if (expected.first() == 0) {
                ++bad;
                QVERIFY2(!error.isNull(), label.constData());
                QVERIFY2(!error.trimmed().isEmpty(), label.constData());
                QVERIFY2(output.cacheKey() == sentinel.cacheKey(), label.constData());
                QVERIFY2(ids == QList<int>{-7}, label.constData());
                continue;
            }
            ++good;
            QVERIFY2(error.isNull(), (label + ": " + error.toUtf8()).constData());
            const int height = expected.value(1);
            const int width = expected.value(2);
            if (height == 0 || width == 0) {
                QVERIFY2(output.isNull(), label.constData());
            } else {
                QVERIFY2(output.size() == QSize(width, height), label.constData());
                QVERIFY2(output.format() == QImage::Format_RGB32, label.constData());
                // The checksum travels in 16-bit halves because a full one may not fit an int. The
                // shift binds tighter than the bitwise or, so 0x5678 and 0x1234 give 0x12345678.
                const quint32 checksum = quint32(expected.value(3)) | quint32(expected.value(4))
                                                                          << 16;
                QVERIFY2(crc32(output.constBits(), output.sizeInBytes()) == checksum,
                         label.constData());
            }
            QVERIFY2(ids == expected.mid(6, expected.value(5)), label.constData());
        }
        qInfo("%d good and %d bad results", good, bad);
        // Both kinds must be well represented, or the generator has drifted.
        if (count >= 1000) {
            // Applies to long runs only, so replaying a few cases cannot fail here. With 4000
            // cases, each kind needs more than 400.
            QVERIFY(good > count / 10);
            QVERIFY(bad > count / 10);
        }
    }

private:
    std::unique_ptr<CalligraphyProcessor> processor;
};

QObject *createFuzzTest(const QByteArray &scenario)
{
    return scenario == "fuzz" ? new FuzzTest : nullptr;
}

#include "tst_fuzz.moc"
