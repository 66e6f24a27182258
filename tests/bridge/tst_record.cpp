#include "bridgetest.h"

#pragma push_macro("slots")
#undef slots
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#pragma pop_macro("slots")

#include <QTest>

#include <memory>

// The module's optional last_recognition(): read after a successful call only,
// and nothing it does wrong fails the recognition.
class RecordTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { processor = std::make_unique<CalligraphyProcessor>(); }
    void cleanupTestCase() { processor.reset(); }

    void readsTheRecord()
    {
        QImage output;
        QList<int> ids;
        processor->process(commandPicture("good"), output, ids);
        const RecognitionRecord &record = processor->lastRecognition();
        QCOMPARE(record.text, QStringLiteral("永和九年"));
        QCOMPARE(record.sourceTitle, QStringLiteral("蘭亭集序"));
        QCOMPARE(record.sourceAuthor, QStringLiteral("王羲之"));
        QCOMPARE(record.characters.size(), 4);
        QCOMPARE(record.characters[1].text, QStringLiteral("和"));
        QCOMPARE(record.characters[1].probability, 0.31);
        // [x0, y0, x1, y1], end exclusive, from a list or a tuple
        QCOMPARE(record.characters[0].box, QRect(10, 20, 20, 24));
        QCOMPARE(record.characters[1].box, QRect(10, 50, 20, 24));
        QCOMPARE(record.characters[1].uncertain, true);
        QCOMPARE(record.characters[2].corrected, true);
        QCOMPARE(record.characters[3].corrected, true);
        QCOMPARE(record.characters[3].uncertain, false);
    }

    void askedOnlyAfterASuccessfulCall()
    {
        QImage output;
        QList<int> ids;
        processor->process(commandPicture("good"), output, ids);
        const int asked = ids.value(1);
        const QList<int> before = ids;
        QVERIFY(!errorOf([&] { processor->process(commandPicture("raise"), output, ids); })
                     .isEmpty());
        // The failed call left the last result and its record, and the record was not asked for.
        QCOMPARE(ids, before);
        QCOMPARE(processor->lastRecognition().text, QStringLiteral("永和九年"));
        processor->process(commandPicture("none"), output, ids);
        QCOMPARE(ids.value(1), asked + 1);
    }

    void aWrongRecordIsAnEmptyOne_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<int>("characters");
        QTest::newRow("raises") << QByteArray("raises") << 0;
        QTest::newRow("None") << QByteArray("none") << 0;
        QTest::newRow("a list") << QByteArray("list") << 0;
        QTest::newRow("an empty dict") << QByteArray("empty") << 0;
        // Elements that are not dicts are skipped; wrong fields read as empty.
        QTest::newRow("wrong types") << QByteArray("badtypes") << 2;
    }

    void aWrongRecordIsAnEmptyOne()
    {
        QFETCH(QByteArray, mode);
        QFETCH(int, characters);
        QImage output;
        QList<int> ids;
        processor->process(commandPicture("good"), output, ids);
        QCOMPARE(errorOf([&] { processor->process(commandPicture(mode), output, ids); }), QString());
        const RecognitionRecord &record = processor->lastRecognition();
        QVERIFY(record.isEmpty());
        QVERIFY(record.sourceTitle.isEmpty());
        QCOMPARE(record.characters.size(), characters);
        for (const RecognizedCharacter &c : record.characters) {
            QVERIFY(c.box.isNull());
            QCOMPARE(c.probability, 0.0);
        }
        // The recognition itself went through.
        QCOMPARE(output.size(), QSize(4, 4));
        QVERIFY(!PyErr_Occurred());
    }

    void aRecordThatChangesWhileReadIsSafe()
    {
        QImage output;
        QList<int> ids;
        processor->process(commandPicture("mutating"), output, ids);
        // Read from a snapshot of the list: all four are there.
        QCOMPARE(processor->lastRecognition().characters.size(), 4);
        QCOMPARE(processor->lastRecognition().text, QStringLiteral("永和九年"));
    }

private:
    std::unique_ptr<CalligraphyProcessor> processor;
};

// A module without last_recognition serves as before, with an empty record.
class NoRecordTest : public QObject
{
    Q_OBJECT
private slots:
    void worksWithout()
    {
        CalligraphyProcessor processor;
        QImage output;
        QList<int> ids;
        processor.process(commandPicture("pattern:contiguous:8x6"), output, ids);
        QCOMPARE(output.size(), QSize(6, 8));
        QVERIFY(processor.lastRecognition().isEmpty());
        QVERIFY(processor.lastRecognition().characters.isEmpty());
    }
};

QObject *createRecordTest(const QByteArray &scenario)
{
    if (scenario == "record")
        return new RecordTest;
    if (scenario == "norecord")
        return new NoRecordTest;
    return nullptr;
}

#include "tst_record.moc"
