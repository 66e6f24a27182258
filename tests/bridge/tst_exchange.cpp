/*
 * Checks how pictures and id lists cross between C++ and Python: each test hands
 * CalligraphyProcessor::process a picture, usually one that carries a command for a fake module,
 * and examines what comes back. One class covers good results, one malformed results, and one
 * arrays that the module keeps after a call. Output pictures and id lists often start with
 * sentinel contents, so that replaced, cleared and untouched values can be told apart. Each class
 * keeps one processor across its slots and drops it at the end, and createExchangeTest picks the
 * class for a scenario.
 */
#include "bridgetest.h"

#include <QTest>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The fake module's "info" answer: ndim, shape (3), is uint8, C-contiguous,
// writeable, the first pixel's four bytes, the data address in 16-bit pieces.
struct Received
{
    explicit Received(const QList<int> &ids) : ids(ids) {}
    // The first id is the number of dimensions n, so the shape fills ids 1 to n. An empty answer
    // gives n = 0 and an empty shape, which fails the comparison instead of reading out of range.
    QList<int> shape() const { return ids.mid(1, ids.value(0)); }
    // Counts from the end of the shape, so an index keeps its meaning whatever the number of
    // dimensions: with three, at(0) reads id 4. A missing entry yields -1, which no flag check
    // takes for true.
    int at(int index) const { return ids.value(1 + ids.value(0) + index, -1); }
    bool isUint8() const { return at(0) == 1; }
    bool contiguous() const { return at(1) == 1; }
    bool writeable() const { return at(2) == 1; }
    // Skips the three flags as well; with three dimensions the bytes are ids 7 to 10 and the
    // address pieces follow.
    QList<int> firstPixel() const { return ids.mid(1 + ids.value(0) + 3, 4); }
    quint64 address() const
    {
        quint64 value = 0;
        // Piece 0 holds the lowest 16 bits. Narrowing to quint16 first stops a negative value from
        // setting all the higher bits: -1 becomes 0xFFFF, not 64 set bits.
        for (int piece = 0; piece < 4; ++piece)
            value |= quint64(quint16(at(7 + piece))) << (16 * piece);
        return value;
    }
    QList<int> ids;
};

// Gives the bytes in the order a 0xAARRGGBB word has in little-endian memory, so qRgb(10, 20, 30)
// becomes 30, 20, 10, 255. Callers check the byte order before they compare.
QList<int> bytesOf(QRgb argb)
{
    return {qBlue(argb), qGreen(argb), qRed(argb), qAlpha(argb)};
}

// Builds a new image on each call, so its cache key is its own. No expected result is 3 x 3, so a
// leftover sentinel cannot pass for one.
QImage sentinelPicture()
{
    QImage picture(3, 3, QImage::Format_RGB32);
    picture.fill(qRgb(255, 0, 0));
    return picture;
}

const QList<int> sentinelIds{42, 43};

} // namespace

class ExchangeTest : public QObject
{
    Q_OBJECT
private slots:
    // One processor serves the whole class: once the last one in a process is gone, a new one
    // cannot be constructed, as the setup tests check.
    void initTestCase() { processor = std::make_unique<CalligraphyProcessor>(); }
    void cleanupTestCase() { processor.reset(); }

    void receivesAViewOfThePicture_data()
    {
        QTest::addColumn<QImage::Format>("format");
        QTest::addColumn<QRgb>("topLeft");
        QTest::newRow("RGB32") << QImage::Format_RGB32 << qRgb(10, 20, 30);
        QTest::newRow("ARGB32") << QImage::Format_ARGB32 << qRgba(10, 20, 30, 128);
        // Opaque on purpose: storing a pixel in this format multiplies its colours by alpha, so
        // with alpha 128 the bytes in memory would no longer equal those of topLeft.
        QTest::newRow("ARGB32 premultiplied")
            << QImage::Format_ARGB32_Premultiplied << qRgba(10, 20, 30, 255);
    }

    void receivesAViewOfThePicture()
    {
        QFETCH(QImage::Format, format);
        QFETCH(QRgb, topLeft);
        QImage picture = commandPicture("info", 640, 480).convertToFormat(format);
        // Writing a pixel may detach the picture and move its memory, so this has to come before
        // the call whose reported address is compared below.
        picture.setPixel(0, 0, topLeft);
        const QImage &input = picture;

        QImage output;
        QList<int> ids;
        processor->process(input, output, ids);
        const Received received(ids);
        // Arrays count rows first, so a picture 640 wide and 480 high arrives as 480, 640, 4.
        QCOMPARE(received.shape(), QList<int>({480, 640, 4}));
        QVERIFY(received.isUint8());
        QVERIFY(received.contiguous());
        QVERIFY(received.writeable());
        if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
            QCOMPARE(received.firstPixel(), bytesOf(topLeft));
        // No copy: the module saw the picture's own memory.
        QCOMPARE(received.address(), quint64(quintptr(input.constBits())));
        // The bytes come back as they were, alpha included.
        QCOMPARE(output.size(), input.size());
        // Compares raw memory, because QImage equality also demands equal formats. Rows of 4-byte
        // pixels have no padding (640 * 4 = 2560 bytes), so the whole buffer can be compared in
        // one go.
        QVERIFY(std::memcmp(output.constBits(), input.constBits(), size_t(input.sizeInBytes())) ==
                0);
    }

    void convertsOtherFormats_data()
    {
        QTest::addColumn<QImage>("input");

        // With an odd width, rows of the narrower formats end off a 4-byte boundary: 23 RGB888
        // pixels take 69 bytes and QImage pads the row to 72. A conversion that ignored the
        // padding would shift later rows.
        QImage colours(23, 11, QImage::Format_ARGB32);
        for (int y = 0; y < colours.height(); ++y) {
            // The factors keep each component within a byte: the last pixel, x = 22 and y = 10,
            // has the colour 242, 230, 224 and alpha 145.
            for (int x = 0; x < colours.width(); ++x)
                colours.setPixel(x, y, qRgba(x * 11, y * 23, (x + y) * 7, 255 - x * 5));
        }
        QImage blackAndWhite = colours.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
        QTest::newRow("Mono") << blackAndWhite;
        QTest::newRow("MonoLSB") << blackAndWhite.convertToFormat(QImage::Format_MonoLSB);
        QTest::newRow("Indexed8") << colours.convertToFormat(QImage::Format_Indexed8);
        QTest::newRow("Grayscale8") << colours.convertToFormat(QImage::Format_Grayscale8);
        QTest::newRow("Grayscale16") << colours.convertToFormat(QImage::Format_Grayscale16);
        QTest::newRow("RGB888") << colours.convertToFormat(QImage::Format_RGB888);
        QTest::newRow("BGR888") << colours.convertToFormat(QImage::Format_BGR888);
        QTest::newRow("RGB16") << colours.convertToFormat(QImage::Format_RGB16);
        QTest::newRow("RGB666") << colours.convertToFormat(QImage::Format_RGB666);
        QTest::newRow("ARGB4444") << colours.convertToFormat(QImage::Format_ARGB4444_Premultiplied);
        QTest::newRow("RGBA8888") << colours.convertToFormat(QImage::Format_RGBA8888);
        QTest::newRow("RGBX8888") << colours.convertToFormat(QImage::Format_RGBX8888);
        QTest::newRow("A2BGR30") << colours.convertToFormat(QImage::Format_A2BGR30_Premultiplied);
        QTest::newRow("RGBA64") << colours.convertToFormat(QImage::Format_RGBA64);

        // 32 bits per pixel, but rows longer than the pixels: a plain view would
        // slant the picture and run past its last row.
        static std::vector<uchar> padded(size_t(colours.height()) * (colours.width() * 4 + 12),
                                         0xEE);
        // The image only borrows the buffer and the test rows outlive this function, which is why
        // the vector is static. A row takes 23 * 4 + 12 = 104 bytes, of which the last 12 keep the
        // filler 0xEE.
        QImage paddedRows(padded.data(), colours.width(), colours.height(),
                          colours.width() * 4 + 12, QImage::Format_ARGB32);
        // Copied row by row because the strides differ: 92 bytes in the source, 104 in the target.
        for (int y = 0; y < colours.height(); ++y)
            std::memcpy(paddedRows.scanLine(y), colours.constScanLine(y),
                        size_t(colours.width()) * 4);
        QTest::newRow("ARGB32 padded rows") << paddedRows;
    }

    void convertsOtherFormats()
    {
        QFETCH(QImage, input);
        // Qt's own conversion is the reference, so the test asks for the same colours that any Qt
        // code would see.
        const QImage expected = input.convertToFormat(QImage::Format_ARGB32);

        QImage output;
        QList<int> ids;
        processor->process(input, output, ids);
        const Received received(ids);
        QCOMPARE(received.shape(), QList<int>({input.height(), input.width(), 4}));
        QVERIFY(received.contiguous());
        if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
            QCOMPARE(received.firstPixel(), bytesOf(expected.pixel(0, 0)));
        QCOMPARE(output.size(), input.size());
        for (int y = 0; y < input.height(); ++y) {
            for (int x = 0; x < input.width(); ++x) {
                // Rebuilding both sides with qRgb sets alpha to 255, so only the colours count.
                // Several inputs are translucent, and their alpha is not part of this check.
                QCOMPARE(qRgb(qRed(output.pixel(x, y)), qGreen(output.pixel(x, y)),
                              qBlue(output.pixel(x, y))),
                         qRgb(qRed(expected.pixel(x, y)), qGreen(expected.pixel(x, y)),
                              qBlue(expected.pixel(x, y))));
            }
        }
    }

    void returnsPicturesInAnyLayout_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QList<int>>("expectedIds");

        const QList<QByteArray> layouts{"contiguous", "transposed", "fortran",   "strided",
                                        "reversed",   "uint32",     "wide-dtype"};
        for (const QByteArray &layout : layouts) {
            // The command gives rows by columns and QSize takes the width first, so 5x7 becomes
            // QSize(7, 5), while the ids repeat the command's order.
            QTest::newRow(layout.constData())
                << "pattern:" + layout + ":5x7" << QSize(7, 5) << QList<int>({5, 7});
        }
        QTest::newRow("transposed, other size than the input")
            << QByteArray("pattern:transposed:300x411") << QSize(411, 300)
            << QList<int>({300, 411});
        QTest::newRow("items after the second")
            << QByteArray("extra") << QSize(3, 2) << QList<int>({4});
        QTest::newRow("tuple subclass") << QByteArray("named") << QSize(3, 2) << QList<int>({5});
    }

    void returnsPicturesInAnyLayout()
    {
        QFETCH(QByteArray, command);
        QFETCH(QSize, size);
        QFETCH(QList<int>, expectedIds);

        QImage output = sentinelPicture();
        QList<int> ids = sentinelIds;
        processor->process(commandPicture(command), output, ids);
        QCOMPARE(output.format(), QImage::Format_RGB32);
        // All the layouts are held against the same reference picture, so an array that is
        // strided, reversed or stored by columns must be read by its logical indexes, not in
        // memory order.
        QCOMPARE(output, patternPicture(size.width(), size.height()));
        QCOMPARE(ids, expectedIds);
    }

    void fillsTheCallersPictureOnlyWhenUnshared()
    {
        QImage stale(7, 5, QImage::Format_RGB32);
        stale.fill(qRgb(1, 1, 1));
        // This assignment shares the pixels with stale. The call must give output memory of its
        // own before writing, or the check of pixel (3, 3) below would find the pattern in stale.
        QImage output = stale;
        QList<int> ids;
        processor->process(commandPicture("pattern:contiguous:5x7"), output, ids);
        QCOMPARE(output, patternPicture(7, 5));
        QCOMPARE(stale.pixel(3, 3), qRgb(1, 1, 1));

        stale = QImage();
        // The first call has already separated output from stale, so this address belongs to
        // output alone. Reading it with constBits cannot cause a detach.
        const uchar *memory = output.constBits();
        processor->process(commandPicture("pattern:fortran:5x7"), output, ids);
        QCOMPARE(output, patternPicture(7, 5));
        // Same size, nobody else holds it: no fresh allocation per recognition.
        QCOMPARE(output.constBits(), memory);
    }

    void returnsTheInputArrayItself()
    {
        const QImage input = commandPicture("echo", 33, 17);
        QImage output;
        QList<int> ids = sentinelIds;
        processor->process(input, output, ids);
        QCOMPARE(output, input);
        // Equal pixels at a different address: the result must be a copy even when the module
        // returns its own input, or output would depend on memory the caller may free.
        QVERIFY(output.constBits() != input.constBits());
        QVERIFY(ids.isEmpty());
    }

    void emptyPicture_data()
    {
        QTest::addColumn<QByteArray>("command");
        // Rows come first here too, so this is a picture 5 wide with no rows. All three count as
        // success, not as malformed results.
        QTest::newRow("no rows") << QByteArray("empty:0x5");
        QTest::newRow("no columns") << QByteArray("empty:5x0");
        QTest::newRow("nothing") << QByteArray("empty:0x0");
    }

    void emptyPicture()
    {
        QFETCH(QByteArray, command);
        QImage output = sentinelPicture();
        QList<int> ids = sentinelIds;
        processor->process(commandPicture(command), output, ids);
        // A picture without pixels must replace the sentinel by a null image, and the ids still
        // have to arrive.
        QVERIFY(output.isNull());
        QCOMPARE(ids, QList<int>({9}));
    }

    void convertsIds_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("empty") << QByteArray("ids:none") << QList<int>();
        QTest::newRow("plain") << QByteArray("ids:3,1,2") << QList<int>({3, 1, 2});
        QTest::newRow("outside the pages")
            << QByteArray("ids:outside") << QList<int>({-5, 20, 1000, INT_MAX, INT_MIN});
        // Not ints, or beyond the int range: 0 in their place, the rest converted.
        QTest::newRow("not convertible")
            << QByteArray("ids:mixed") << QList<int>({1, 0, 0, 0, 3, 0, 0, 7, 1, -1});
        // Converting the first element empties the list it came from.
        QTest::newRow("list changed while read")
            << QByteArray("ids:mutating") << QList<int>({17, 5, 6});
    }

    void convertsIds()
    {
        QFETCH(QByteArray, command);
        QFETCH(QList<int>, expected);
        QImage output = sentinelPicture();
        // Twelve old entries, more than the longest expected list of ten, so any that survive the
        // call show up in the comparison.
        QList<int> ids{99, 98, 97, 96, 95, 94, 93, 92, 91, 90, 89, 88};
        processor->process(commandPicture(command), output, ids);
        QCOMPARE(ids, expected);
        QCOMPARE(output, patternPicture(2, 2));
    }

private:
    std::unique_ptr<CalligraphyProcessor> processor;
};

class MalformedTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { processor = std::make_unique<CalligraphyProcessor>(); }
    void cleanupTestCase() { processor.reset(); }

    void isReportedAndChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QString>("expected");

        // The expected text is a fragment searched for in the message. An exception is reported as
        // its type, a colon and its text; without text the colon goes too, as in the KeyError row.
        QTest::newRow("raises") << QByteArray("raise")
                                << "recognition failed: ValueError: bad shape";
        QTest::newRow("raises its own exception")
            << QByteArray("raise-own") << "recognition failed: BadPicture: the ink is too pale";
        QTest::newRow("raises without text")
            << QByteArray("raise-silent") << "recognition failed: KeyError";
        // SystemExit and KeyboardInterrupt do not derive from Python's Exception, and printing a
        // SystemExit with PyErr_Print would end the process. Both must come back as ordinary
        // errors.
        QTest::newRow("exits") << QByteArray("exit") << "recognition failed: SystemExit: 3";
        QTest::newRow("interrupted")
            << QByteArray("interrupt") << "recognition failed: KeyboardInterrupt";
        QTest::newRow("long exception text")
            << QByteArray("raise-long") << "recognition failed: RuntimeError: xxx";
        QTest::newRow("Chinese exception text")
            << QByteArray("raise-chinese")
            << QStringLiteral("recognition failed: ValueError: 墨迹太淡");
        // Shortened for the message box, never in the middle of a character.
        QTest::newRow("long Chinese exception text")
            << QByteArray("raise-long-chinese") << QStringLiteral("ValueError: 墨墨墨");
        QTest::newRow("None") << QByteArray("none") << "NoneType instead of a tuple";
        QTest::newRow("list") << QByteArray("list") << "list instead of a tuple";
        QTest::newRow("empty tuple") << QByteArray("empty-tuple") << "a tuple of 0 item(s)";
        QTest::newRow("one item") << QByteArray("short-tuple") << "a tuple of 1 item(s)";
        QTest::newRow("picture None") << QByteArray("picture-none") << "the picture is NoneType";
        QTest::newRow("picture nested list")
            << QByteArray("picture-nested-list") << "the picture is list";
        QTest::newRow("picture bytes") << QByteArray("picture-bytes") << "the picture is bytes";
        QTest::newRow("0-d array") << QByteArray("picture-0d") << "0 dimension(s)";
        QTest::newRow("1-d array") << QByteArray("picture-1d") << "1 dimension(s)";
        QTest::newRow("3 channels") << QByteArray("picture-3-channels") << "has 48 bytes";
        QTest::newRow("1-byte pixels") << QByteArray("picture-1-byte-pixels") << "has 16 bytes";
        QTest::newRow("objects") << QByteArray("picture-objects") << "holds Python objects";
        QTest::newRow("object fields")
            << QByteArray("picture-object-fields") << "holds Python objects";
        // 2147483648 is INT_MAX + 1, the first size that an int dimension of QImage cannot hold.
        // The message puts the width first, so a height of that size reads 1 x 2147483648.
        QTest::newRow("height beyond int")
            << QByteArray("height-beyond-int") << "1 x 2147483648 is too large";
        QTest::newRow("width beyond int")
            << QByteArray("width-beyond-int") << "2147483648 x 1 is too large";
        QTest::newRow("cannot be allocated") << QByteArray("unallocatable") << "not enough memory";
        QTest::newRow("ids tuple") << QByteArray("ids-tuple") << "ids are tuple, not a list";
        QTest::newRow("ids None") << QByteArray("ids-none") << "ids are NoneType, not a list";
        QTest::newRow("ids generator")
            << QByteArray("ids-generator") << "ids are generator, not a list";
        QTest::newRow("ids array")
            << QByteArray("ids-array") << "ids are numpy.ndarray, not a list";
    }

    void isReportedAndChangesNothing()
    {
        QFETCH(QByteArray, command);
        QFETCH(QString, expected);

        QImage output = sentinelPicture();
        // The key changes when an image is replaced or written to, so an equal key later proves
        // more than equal pixels would: nothing touched output, not even with the same colours.
        const qint64 outputKey = output.cacheKey();
        QList<int> ids = sentinelIds;
        const QString message =
            errorOf([&] { processor->process(commandPicture(command), output, ids); });
        QVERIFY2(message.contains(expected), qPrintable(message));
        QVERIFY(message.size() < 1000);
        // Cutting UTF-8 text inside a character would decode to the replacement character, so its
        // absence shows that the message was cut at a character boundary.
        QVERIFY(!message.contains(QChar::ReplacementCharacter));
        QCOMPARE(output.cacheKey(), outputKey);
        QCOMPARE(ids, sentinelIds);

        // The runtime is still usable and no Python error was left behind.
        processor->process(commandPicture("good"), output, ids);
        QCOMPARE(output, patternPicture(5, 3));
        QCOMPARE(ids, QList<int>({7, 8}));
    }

    void refusesANullPicture()
    {
        QImage output = sentinelPicture();
        QList<int> ids = sentinelIds;
        // A null image has no command, so only the fact of an error is checked, not its wording.
        QVERIFY(!errorOf([&] { processor->process(QImage(), output, ids); }).isEmpty());
        QCOMPARE(ids, sentinelIds);
    }

private:
    std::unique_ptr<CalligraphyProcessor> processor;
};

// The module keeps the array, a view of it and a buffer over it after returning.
class KeepViewTest : public QObject
{
    Q_OBJECT
private slots:
    // The module answers one call late: each call returns the sums over what it kept from the call
    // before, so the first returns no ids. The processor is left alive at the end because the next
    // slot tests its teardown with arrays still held.
    void keptPicturesStayValid()
    {
        processor = std::make_unique<CalligraphyProcessor>();
        QImage output;
        QList<int> ids;

        // Large enough to be given back to the system when freed.
        auto first = std::make_unique<QImage>(1000, 800, QImage::Format_RGB32);
        for (int y = 0; y < first->height(); ++y) {
            // qRgb keeps the low 8 bits of each component, so the values wrap: x = 100 gives 300,
            // stored as 44.
            for (int x = 0; x < first->width(); ++x)
                first->setPixel(x, y, qRgb(x * 3, y * 5, x ^ y));
        }
        // Computed before the call because the module later changes what it kept, and because the
        // picture no longer exists when the sums are compared.
        const QList<int> firstSums = keptSums(*first);
        processor->process(*first, output, ids);
        QVERIFY(ids.isEmpty());

        // The caller's picture is gone and its memory would be reused.
        first.reset();
        std::vector<QByteArray> churn;
        // Each block has the size of the freed picture, 3,200,000 bytes, so a dangling view would
        // probably read 0xAB and give other sums.
        for (int i = 0; i < 4; ++i)
            churn.emplace_back(1000 * 800 * 4, char(0xAB));

        QImage second(40, 30, QImage::Format_RGB32);
        second.fill(qRgb(1, 2, 3));
        // Each pixel adds 1 + 2 + 3 + 255 = 261, so the 1200 pixels give 313200. The part covers
        // 29 rows of 38 pixels, which makes 287622.
        const QList<int> secondSums = keptSums(second);
        processor->process(second, output, ids);
        QCOMPARE(ids, firstSums);

        // The module wrote into what it kept of the first picture; the second one
        // is untouched by that.
        processor->process(commandPicture("any"), output, ids);
        QCOMPARE(ids, secondSums);
    }

    // Kept arrays are released while the interpreter shuts down.
    void teardownWithKeptPictures() { processor.reset(); }

private:
    // What the module computes over the array, over [1:, 2:], and over a buffer.
    static QList<int> keptSums(const QImage &picture)
    {
        quint64 whole = 0;
        quint64 part = 0;
        for (int y = 0; y < picture.height(); ++y) {
            const uchar *row = picture.constScanLine(y);
            for (int i = 0; i < picture.width() * 4; ++i) {
                whole += row[i];
                // Leaves out row 0 and the first 8 bytes of each row, which are two pixels of 4
                // bytes.
                if (y >= 1 && i >= 8)
                    part += row[i];
            }
        }
        // The remainder keeps the sum within a non-negative int, as ids are ints. The larger
        // picture cannot exceed 3,200,000 * 255 = 816,000,000, so nothing wraps here.
        const int wholeSum = int(whole % (1u << 31));
        return {wholeSum, int(part % (1u << 31)), wholeSum};
    }

    std::unique_ptr<CalligraphyProcessor> processor;
};

// The caller receives a new object without a parent and has to delete it. An unknown scenario
// gives null, which leaves it free for another factory.
QObject *createExchangeTest(const QByteArray &scenario)
{
    if (scenario == "exchange")
        return new ExchangeTest;
    if (scenario == "malformed")
        return new MalformedTest;
    if (scenario == "keepview")
        return new KeepViewTest;
    return nullptr;
}

#include "tst_exchange.moc"
