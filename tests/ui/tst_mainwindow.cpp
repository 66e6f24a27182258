/*
 * Drives a MainWindow through its buttons, handlers and dialogs, then checks its picture area,
 * page text, page counter and actions. TestMainWindow gives access to the window's state, so
 * fakeRecognition can put ids and a result picture in place without a recognition run, and paging
 * then reads those ids. Two orders matter: the ids must be set before showCalligrapher is called,
 * and answerNextModal must be given its callback before the click or trigger that opens a dialog.
 * One group of tests feeds raw bytes to isTruncatedPicture without a window. The last two tests
 * depend on which resource bundle lies in the working folder.
 */
#include "mainwindow.h"
#include "mainwindowform.h"
#include "modalhelper.h"
#include "picturefile.h"
#include "testaccess.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

namespace {

// The title in the page's metadata tells the tests which page is loaded, without comparing its
// whole text.
QString title(MainWindow &window)
{
    return TestMainWindow::document(window)->metaInformation(QTextDocument::DocumentTitle);
}

QString counter(MainWindow &window)
{
    return TestMainWindow::form(window)->viewCurrentTotal->text();
}

// Runs a sequence like "show:0 front back" on the window's paging handlers.
void runSteps(MainWindow &window, const QString &steps)
{
    MainWindowForm *ui = TestMainWindow::form(window);
    // Empty parts are skipped so that a doubled space does not become an empty step, which would
    // end in the QFAIL below.
    for (const QString &step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // mid(5) drops the five characters of "show:", so "show:-7" passes -7. Text that is not a
        // number would pass 0, because toInt() returns 0 on failure.
        if (step.startsWith(QLatin1String("show:")))
            window.showCalligrapher(step.mid(5).toInt());
        else if (step == QLatin1String("front"))
            QTest::mouseClick(ui->btnFront, Qt::LeftButton);
        else if (step == QLatin1String("back"))
            QTest::mouseClick(ui->btnBack, Qt::LeftButton);
        else
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

// Chooses path through the window's own file dialog; an empty path cancels it.
void chooseThroughDialog(MainWindow &window, const QString &path)
{
    bool sawDialog = false;
    QString filter;
    // The callback has to be in place before the click below, because the click returns only once
    // the dialog has been answered. That also keeps the captured locals alive while the callback
    // runs.
    answerNextModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog)
            return;
        sawDialog = true;
        filter = dialog->nameFilters().join(QLatin1Char(';'));
        if (path.isEmpty()) {
            dialog->reject();
        } else {
            // Typed as a user would: selectFile() races the dialog's own folder loading.
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            // fileNameEdit is the object name Qt's own widget dialog gives its name field; a
            // native platform dialog has no such child.
            edit->setText(path);
            QTest::keyClick(edit, Qt::Key_Return);
        }
    });
    QTest::mouseClick(TestMainWindow::form(window)->btnSelectInput, Qt::LeftButton);
    // Checked first, because without a file dialog the filter would still be empty and its
    // comparison would point at the wrong cause.
    QVERIFY(sawDialog);
    // All filters were joined into one string, so a second filter added to the dialog fails here
    // as well as a changed pattern.
    QCOMPARE(filter,
             QStringLiteral("Images (*.bmp *.gif *.jpg *.jpeg *.png *.pbm *.pgm *.ppm *.xbm *.xpm)"));
}

// Finds an action by its exact text, including the single ellipsis character some of them end
// with; returns nullptr when none matches.
QAction *action(MainWindow &window, const QString &text)
{
    for (QAction *a : TestMainWindow::form(window)->viewlnputImage->actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

// A JPEG of size, its bytes.
QByteArray jpegBytes(const QSize &size)
{
    // The varied pattern compresses less than a flat fill and so leaves more picture data to cut
    // into. The remainder keeps each channel within 0 to 255: at x = 100, y = 80 the blue value is
    // 8000 % 256 = 64.
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            picture.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 90);
    return bytes;
}

QByteArray pngBytes(const QSize &size)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(qRgb(30, 60, 90));
    // Draws a diagonal that starts again at the top when the picture is wider than high: with a
    // height of 40, x = 45 lands on row 5. The height must not be zero.
    for (int x = 0; x < size.width(); ++x)
        picture.setPixel(x, x % size.height(), qRgb(x % 256, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// The window as a recognition left it: a result picture, ids and the first page.
void fakeRecognition(MainWindow &window, const QList<int> &ids)
{
    // Leaves the input image alone, so a test that needs one sets it itself. The ids go in before
    // showCalligrapher(0), which looks up the first page through them.
    QImage result(64, 48, QImage::Format_RGB32);
    result.fill(Qt::darkRed);
    TestMainWindow::resultImage(window) = result;
    TestMainWindow::ids(window) = ids;
    window.showImage(result);
    window.showCalligrapher(0);
}

} // namespace

// Qt Test runs each private slot as a test, and one with a _data companion runs once per row of
// its table. The class has no fields, so tests pass nothing to each other through it.
class TestWindowBehaviour : public QObject
{
    Q_OBJECT

private slots:
    void paging_data();
    void paging();
    void zeroByteEndsPage();
    void chooseFile_data();
    void chooseFile();
    void unreadableFile_data();
    void unreadableFile();
    void cancelKeepsResult();
    void newChoiceClearsPages();
    void largeScanOpens();
    void reset();
    void imageKeepsItsProportions_data();
    void imageKeepsItsProportions();
    void truncation_data();
    void truncation();
    void damagedFile_data();
    void damagedFile();
    void chooserOpensInTheLastFolder();
    void takingTheResultAway();
    void realPages_data();
    void realPages();
    void bundleFallback();
};

// index counts from 0, with -1 for no page, while count is the visible text and starts at 1. They
// are separate columns because they can disagree: an id that cannot be shown moves the index but
// not the text.
void TestWindowBehaviour::paging_data()
{
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("pageTitle");

    // The test bundle holds pages for ids 0 (ls), 1 (lyb, stored compressed) and 2 (dsr);
    // id 3 (wcs) has a key but no page.
    QTest::newRow("empty list") << QList<int>{} << "show:0" << -1 << "" << "";
    QTest::newRow("empty list, front") << QList<int>{} << "show:0 front back" << -1 << "" << "";
    QTest::newRow("one id") << QList<int>{0} << "show:0" << 0 << "1/1" << "ls page";
    QTest::newRow("one id, front stays") << QList<int>{0} << "show:0 front" << 0 << "1/1"
                                         << "ls page";
    // Going back from index 0 leaves the pages altogether: the index becomes -1, and counter and
    // page are emptied.
    QTest::newRow("first page, back leaves") << QList<int>{0} << "show:0 back" << -1 << "" << "";
    QTest::newRow("after leaving, front does nothing")
        << QList<int>{0, 1} << "show:0 back front front" << -1 << "" << "";
    QTest::newRow("next page") << QList<int>{0, 1, 0} << "show:0 front" << 1 << "2/3"
                               << "lyb page";
    QTest::newRow("next then back") << QList<int>{0, 1, 0} << "show:0 front back" << 0 << "1/3"
                                    << "ls page";
    QTest::newRow("last page, front keeps it")
        << QList<int>{0, 1, 2} << "show:0 front front front" << 2 << "3/3" << "dsr page";
    QTest::newRow("same id twice") << QList<int>{0, 1, 0} << "show:2" << 2 << "3/3" << "ls page";
    // An index past the end is brought down to the last one: 1000 with three ids gives 2, shown as
    // "3/3".
    QTest::newRow("far behind the end") << QList<int>{0, 1, 0} << "show:1000" << 2 << "3/3"
                                        << "ls page";
    // Anything below -1 counts as -1, so -7 clears the page that show:0 had put up.
    QTest::newRow("below -1") << QList<int>{0, 1, 0} << "show:0 show:-7" << -1 << "" << "";
    // The index advances to 1, yet counter and title still belong to index 0. Another step forward
    // therefore reaches index 2, as the next row checks.
    QTest::newRow("id 20 keeps the previous page")
        << QList<int>{0, 20, 1} << "show:0 front" << 1 << "1/3" << "ls page";
    QTest::newRow("moves on past id 20") << QList<int>{0, 20, 1} << "show:0 front front" << 2
                                         << "3/3" << "lyb page";
    // With no earlier page to keep, an id that cannot be shown leaves both counter and page empty,
    // although the index is 0.
    QTest::newRow("negative id first") << QList<int>{-4, 0} << "show:0" << 0 << "" << "";
    QTest::newRow("negative id, then back")
        << QList<int>{0, -1} << "show:0 front back" << 0 << "1/2" << "ls page";
    // Differs from id 20: a known key without a page is counted as "1/2" and shows an empty page
    // instead of keeping the one before.
    QTest::newRow("key without page") << QList<int>{3, 0} << "show:0" << 0 << "1/2" << "";
}

void TestWindowBehaviour::paging()
{
    QFETCH(QList<int>, ids);
    QFETCH(QString, steps);
    QFETCH(int, index);
    QFETCH(QString, count);
    QFETCH(QString, pageTitle);

    MainWindow window;
    TestMainWindow::ids(window) = ids;
    runSteps(window, steps);
    QCOMPARE(TestMainWindow::currentIndex(window), index);
    QCOMPARE(counter(window), count);
    QCOMPARE(title(window), pageTitle);
    // An empty title alone would not prove that no text is left from an earlier page, so the body
    // is checked too.
    if (pageTitle.isEmpty())
        QVERIFY(TestMainWindow::document(window)->toPlainText().trimmed().isEmpty());
    // Paging must leave the list as it was, including ids it cannot show; dropping them would
    // shift the totals.
    QCOMPARE(TestMainWindow::ids(window), ids);
}

void TestWindowBehaviour::zeroByteEndsPage()
{
    MainWindow window;
    TestMainWindow::ids(window) = {2};
    window.showCalligrapher(0);
    const QString text = TestMainWindow::document(window)->toPlainText();
    // Proves that the page was loaded at all; on an empty page the check after it would pass for
    // the wrong reason.
    QVERIFY(text.contains(QLatin1String("before zero")));
    QVERIFY(!text.contains(QLatin1String("after zero")));
}

void TestWindowBehaviour::chooseFile_data()
{
    // suffix picks the encoder through the file name and format is the QImage layout saved. A
    // format of -1 selects the GIF fixture instead.
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("format");
    // Palette, grey and one-bit files are what the decoders hand back for these types.
    QTest::newRow("bmp palette") << "bmp" << int(QImage::Format_Indexed8);
    QTest::newRow("bmp 24-bit") << "bmp" << int(QImage::Format_RGB888);
    QTest::newRow("jpg") << "jpg" << int(QImage::Format_RGB32);
    QTest::newRow("jpeg grey") << "jpeg" << int(QImage::Format_Grayscale8);
    QTest::newRow("png 16-bit grey") << "png" << int(QImage::Format_Grayscale16);
    QTest::newRow("png palette") << "png" << int(QImage::Format_Indexed8);
    QTest::newRow("png 64-bit") << "png" << int(QImage::Format_RGBA64);
    QTest::newRow("png with alpha") << "png" << int(QImage::Format_ARGB32);
    QTest::newRow("pbm") << "pbm" << int(QImage::Format_Mono);
    QTest::newRow("pgm") << "pgm" << int(QImage::Format_Grayscale8);
    QTest::newRow("ppm") << "ppm" << int(QImage::Format_RGB888);
    QTest::newRow("xbm") << "xbm" << int(QImage::Format_Mono);
    QTest::newRow("xpm") << "xpm" << int(QImage::Format_Indexed8);
    QTest::newRow("gif palette") << "gif" << -1;
}

void TestWindowBehaviour::chooseFile()
{
    QFETCH(QString, suffix);
    QFETCH(int, format);

    QTemporaryDir dir;
    QString path;
    // The GIF fixture must have this size too, since the same comparison is used for it. The width
    // is not a multiple of 8, so a one-bit row fills 37 bits of 5 bytes and a reader that counts
    // the spare bits gets the wrong width.
    QSize size(37, 23);
    if (format < 0) {
        // Qt writes no GIF; a small palette file made beforehand stands in.
        path = QFINDTESTDATA("fixtures/palette.gif");
    } else {
        QImage source(size, QImage::Format_RGB32);
        // Red reaches 36 * 6 = 216 and green 22 * 10 = 220, so neither leaves the range of a byte.
        // Blue alternates like a chessboard.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                source.setPixel(x, y, qRgb(x * 6, y * 10, (x + y) % 2 ? 255 : 0));
        const QImage converted = source.convertToFormat(QImage::Format(format));
        path = dir.filePath(QStringLiteral("picture.") + suffix);
        QVERIFY(converted.save(path));
    }

    MainWindow window;
    window.show();
    // Puts up a page and a result first, so the checks below can tell what a new choice clears
    // from what it keeps.
    fakeRecognition(window, {0, 1});
    chooseThroughDialog(window, path);

    const QImage &input = TestMainWindow::inputImage(window);
    QVERIFY(!input.isNull());
    QCOMPARE(input.size(), size);
    QVERIFY(!TestMainWindow::form(window)->viewlnputImage->pixmap().isNull());
    QCOMPARE(TestMainWindow::currentIndex(window), -1);
    QVERIFY(counter(window).isEmpty());
    QVERIFY(TestMainWindow::document(window)->isEmpty());
    // A choice does not touch the last recognition's result.
    QCOMPARE(TestMainWindow::ids(window), QList<int>({0, 1}));
    QVERIFY(!TestMainWindow::resultImage(window).isNull());
}

void TestWindowBehaviour::unreadableFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::newRow("not an image") << QByteArray("just some text\n") << "notes.png";
    QTest::newRow("empty file") << QByteArray() << "empty.jpg";
    // The length is given because the literal holds zero bytes and would otherwise end at the
    // first one. The 16 bytes are the 8-byte PNG signature, the 4-byte chunk length and the name
    // IHDR; the chunk's content is absent.
    QTest::newRow("truncated png") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << "cut.png";
    // The texts in angle brackets are markers that unreadableFile compares against, not file
    // contents: one means that no file is written, the other that the fixture is used.
    QTest::newRow("missing file") << QByteArray("<missing>") << "gone.bmp";
    QTest::newRow("decompression bomb") << QByteArray("<bomb>") << "bomb.png";
}

void TestWindowBehaviour::unreadableFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QTemporaryDir dir;
    QString path = dir.filePath(name);
    if (bytes == "<bomb>") {
        path = QFINDTESTDATA("fixtures/bomb.png");
    } else if (bytes != "<missing>") {
        // The file closes at the end of this block, which puts the bytes on disk before the window
        // reads them.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    MainWindow window;
    window.show();
    QImage picture(20, 20, QImage::Format_RGB32);
    picture.fill(Qt::white);
    // An earlier input has to be there, or the null check after the failed choice would pass even
    // if the window kept its old picture.
    TestMainWindow::inputImage(window) = picture;
    window.showImage(picture);
    fakeRecognition(window, {0});

    // From here a Qt warning that mentions QPixmap, such as the one for scaling a null pixmap,
    // fails the test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QPixmap")));
    chooseThroughDialog(window, path);
    QVERIFY(TestMainWindow::inputImage(window).isNull());
    QVERIFY(TestMainWindow::form(window)->viewlnputImage->pixmap().isNull());
    // The area says in one line which file could not be read.
    const QString said = TestMainWindow::form(window)->viewlnputImage->text();
    QVERIFY2(said.contains(QFileInfo(path).fileName()) && said.contains(QStringLiteral("无法读取")),
             qPrintable(said));
    QVERIFY(!said.contains(QLatin1Char('\n')) && !said.contains(QStringLiteral("<br")));
    QVERIFY(!action(window, QStringLiteral("保存标注图片…"))->isEnabled());
    QVERIFY(counter(window).isEmpty());
    QCOMPARE(TestMainWindow::currentIndex(window), -1);
    // No message box: Confirm now does nothing either.
    QVERIFY(!QApplication::activeModalWidget());
    // With no input image, confirming must return without creating a processor.
    window.onConfirm();
    QVERIFY(!TestMainWindow::hasProcessor(window));
}

void TestWindowBehaviour::cancelKeepsResult()
{
    MainWindow window;
    window.show();
    fakeRecognition(window, {0, 1, 2});
    // Moves to the second page, so a cancel that jumped back to the first page or cleared the
    // pages would be noticed.
    window.onFront();
    // The cache key identifies a pixmap's content, so an equal key afterwards shows that the
    // picture was not replaced, without comparing pixels.
    const qint64 pixmapKey = TestMainWindow::form(window)->viewlnputImage->pixmap().cacheKey();
    chooseThroughDialog(window, QString());
    QCOMPARE(TestMainWindow::form(window)->viewlnputImage->pixmap().cacheKey(), pixmapKey);
    QCOMPARE(TestMainWindow::currentIndex(window), 1);
    QCOMPARE(counter(window), QStringLiteral("2/3"));
    QCOMPARE(title(window), QStringLiteral("lyb page"));
}

void TestWindowBehaviour::newChoiceClearsPages()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new.png"));
    QImage picture(30, 40, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QVERIFY(picture.save(path));

    MainWindow window;
    window.show();
    fakeRecognition(window, {0, 1, 2});
    chooseThroughDialog(window, path);
    // PNG keeps colours exactly, so this one pixel proves that the input is the new file.
    QCOMPARE(TestMainWindow::inputImage(window).pixel(0, 0), qRgb(0, 0, 255));
    QVERIFY(counter(window).isEmpty());
    // Back and Front stay idle until the next recognition.
    window.onFront();
    window.onBack();
    QCOMPARE(TestMainWindow::currentIndex(window), -1);
    QVERIFY(counter(window).isEmpty());
    QVERIFY(TestMainWindow::document(window)->isEmpty());
}

void TestWindowBehaviour::largeScanOpens()
{
    // 70 megapixels: beyond Qt's default allocation limit, well within ours.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scan.jpg"));
    {
        // At one byte a pixel the scan takes 70 million bytes, where a 32-bit image would take 280
        // million. The block releases it before the window decodes the file.
        QImage scan(10000, 7000, QImage::Format_Grayscale8);
        scan.fill(230);
        QVERIFY(scan.save(path, "JPEG", 50));
    }
    MainWindow window;
    window.show();
    chooseThroughDialog(window, path);
    QCOMPARE(TestMainWindow::inputImage(window).size(), QSize(10000, 7000));
    QVERIFY(!TestMainWindow::form(window)->viewlnputImage->pixmap().isNull());
}

void TestWindowBehaviour::reset()
{
    MainWindow window;
    window.show();
    // On an empty window Reset changes nothing visible.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QPixmap")));
    QTest::mouseClick(TestMainWindow::form(window)->btnReset, Qt::LeftButton);
    QVERIFY(TestMainWindow::form(window)->viewlnputImage->pixmap().isNull());
    QVERIFY(counter(window).isEmpty());

    QImage picture(20, 20, QImage::Format_RGB32);
    picture.fill(Qt::white);
    TestMainWindow::inputImage(window) = picture;
    fakeRecognition(window, {0, 1});
    // Confirms that there is a page to clear, so the empty counter after Reset means something.
    QCOMPARE(counter(window), QStringLiteral("1/2"));

    QTest::mouseClick(TestMainWindow::form(window)->btnReset, Qt::LeftButton);
    QVERIFY(TestMainWindow::inputImage(window).isNull());
    QVERIFY(TestMainWindow::resultImage(window).isNull());
    // Reset drops the ids and the result picture as well, whereas choosing a new file keeps both.
    QVERIFY(TestMainWindow::ids(window).isEmpty());
    QCOMPARE(TestMainWindow::currentIndex(window), -1);
    QVERIFY(TestMainWindow::form(window)->viewlnputImage->pixmap().isNull());
    QVERIFY(counter(window).isEmpty());
    QVERIFY(TestMainWindow::document(window)->isEmpty());

    window.onFront();
    window.onBack();
    window.onConfirm();
    QCOMPARE(TestMainWindow::currentIndex(window), -1);
    QVERIFY(!TestMainWindow::hasProcessor(window));
}

void TestWindowBehaviour::imageKeepsItsProportions_data()
{
    // The ratios are 10, 0.25 and 1. The 12 by 12 picture also has to be enlarged, because the
    // check wants one side to fill the area.
    QTest::addColumn<QSize>("size");
    QTest::newRow("a banner") << QSize(1000, 100);
    QTest::newRow("a scroll") << QSize(100, 400);
    QTest::newRow("small and square") << QSize(12, 12);
}

void TestWindowBehaviour::imageKeepsItsProportions()
{
    QFETCH(QSize, size);
    MainWindow window;
    window.show();
    // The area's geometry is recorded below as the reference, so the window has to be on screen
    // and laid out first.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QLabel *area = TestMainWindow::form(window)->viewlnputImage;
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::green);
    const QSize windowSize = window.size();
    const QRect areaGeometry = area->geometry();
    // Showing pictures again and again must not make the area ask for more room:
    // it once grew the window by the border's width with every picture.
    for (int i = 0; i < 4; ++i) {
        window.showImage(picture);
        // Lets pending layout requests run after each picture; otherwise growth could go unnoticed
        // until after the comparison.
        QCoreApplication::processEvents();
    }
    QCOMPARE(window.size(), windowSize);
    QCOMPARE(area->geometry(), areaGeometry);
    const double own = double(size.width()) / double(size.height());
    // Composed at the area's own size, so the label's stretching changes nothing,
    // with the picture fitted inside, undistorted, on the area's ground.
    auto check = [&]() {
        const QSize inside = area->contentsRect().size();
        QCOMPARE(area->pixmap().size(), inside);
        // Grabs what the label really paints and cuts off its border, so the measurements below
        // refer to the contents alone.
        const QImage shot = area->grab().toImage().copy(area->contentsRect());
        // The box starts inside out, so the first green pixel sets all four edges. If x1 is still
        // -1 after the loops, no green was found.
        int x0 = shot.width(), y0 = shot.height(), x1 = -1, y1 = -1;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                if (QColor(shot.pixel(x, y)) != QColor(Qt::green))
                    continue;
                x0 = qMin(x0, x), y0 = qMin(y0, y), x1 = qMax(x1, x), y1 = qMax(y1, y);
            }
        }
        QVERIFY(x1 >= 0);
        const double shown = double(x1 - x0 + 1) / double(y1 - y0 + 1);
        // The tolerance allows for rounding to whole pixels. A banner shown 600 wide should be 60
        // high; at 61 the ratio is 9.84, which is 1.6 percent off and still passes.
        QVERIFY2(qAbs(shown / own - 1.0) < 0.02, qPrintable(QString::number(shown)));
        // The picture must touch the area in at least one direction, so a correct shape drawn too
        // small fails.
        QVERIFY(x1 - x0 + 1 == inside.width() || y1 - y0 + 1 == inside.height());
    };
    check();
    // A failed check inside the lambda returns from the lambda alone, so the test has to ask for
    // the failure and stop here itself.
    if (QTest::currentTestFailed())
        return;
    // A larger window composes it again for the larger area; and the window can
    // be made as small as it was again.
    window.resize(windowSize + QSize(300, 160));
    // Retries because the new size and the recomposed pixmap arrive through the event loop, not
    // with the resize call.
    QTRY_COMPARE(area->pixmap().size(), area->contentsRect().size());
    QVERIFY(area->width() > areaGeometry.width());
    check();
    if (QTest::currentTestFailed())
        return;
    window.resize(windowSize);
    // The larger pixmap must not act as a minimum size, or the window could not shrink back.
    QTRY_COMPARE(window.size(), windowSize);
    QTRY_COMPARE(area->pixmap().size(), area->contentsRect().size());
    QCOMPARE(area->geometry(), areaGeometry);
    check();
}

void TestWindowBehaviour::truncation_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("truncated");
    const QByteArray jpeg = jpegBytes(QSize(120, 90));
    const QByteArray png = pngBytes(QSize(300, 40));
    QTest::newRow("whole jpeg") << jpeg << false;
    QTest::newRow("jpeg cut in its data") << jpeg.left(jpeg.size() / 2) << true;
    // Removes the two bytes of the end marker and nothing else, so all the picture data is still
    // there.
    QTest::newRow("jpeg without its end marker") << jpeg.chopped(2) << true;
    QTest::newRow("jpeg cut in its header") << jpeg.left(40) << true;
    // Cameras append data after the end marker: still the whole picture.
    QTest::newRow("jpeg with a trailer") << jpeg + QByteArray(300, '\xff') << false;
    QTest::newRow("whole png") << png << false;
    // The closing IEND chunk is 12 bytes long: length, name and checksum at 4 bytes each. Removing
    // 20 takes it and the last 8 bytes of the chunk before; removing 12, as in the next row, takes
    // IEND alone.
    QTest::newRow("png cut in its data") << png.left(png.size() - 20) << true;
    QTest::newRow("png without its end chunk") << png.chopped(12) << true;
    // A format the function does not judge, like empty input, is reported as not truncated.
    QTest::newRow("not judged: bmp") << QByteArray("BM\0\0\0\0", 6) << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestWindowBehaviour::truncation()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, truncated);
    QCOMPARE(isTruncatedPicture(bytes), truncated);
}

void TestWindowBehaviour::damagedFile_data()
{
    QTest::addColumn<QByteArray>("whole");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("jpeg") << jpegBytes(QSize(200, 300)) << "jpg";
    // Qt's PNG decoder gives nothing of a cut file: named as cut, it cannot be shown.
    QTest::newRow("png") << pngBytes(QSize(200, 300)) << "png";
}

void TestWindowBehaviour::damagedFile()
{
    QFETCH(QByteArray, whole);
    QFETCH(QString, suffix);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cut.") + suffix);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Half the file keeps the JPEG's header, so the decoder still knows the full 200 by 300
        // size although the lower data is gone.
        file.write(whole.left(whole.size() / 2));
    }
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    chooseThroughDialog(window, path);
    if (suffix == QLatin1String("png")) {
        QVERIFY(TestMainWindow::inputImage(window).isNull());
        const QString said = TestMainWindow::form(window)->viewlnputImage->text();
        QVERIFY2(said.contains(QStringLiteral("cut.png")) && said.contains(QStringLiteral("不完整")),
                 qPrintable(said));
    } else {
        // What the decoder could read is the picture; the area says it is damaged.
        QCOMPARE(TestMainWindow::inputImage(window).size(), QSize(200, 300));
        const QImage shown = TestMainWindow::form(window)->viewlnputImage->pixmap().toImage();
        // This is the colour expected near the area's top left corner while the damage notice is
        // shown. The end of the test samples the same pixel to show that the notice has gone.
        QCOMPARE(QColor(shown.pixel(2, 2)), QColor(255, 241, 196));
    }
    // The warning stays with the picture after Reset only if chosen again.
    QTest::mouseClick(TestMainWindow::form(window)->btnReset, Qt::LeftButton);
    const QString intact = dir.filePath(QStringLiteral("whole.") + suffix);
    {
        QFile file(intact);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(whole);
    }
    // The intact file has the same pixels as the damaged one, so a difference at the sampled
    // corner comes from the notice and not from the picture.
    chooseThroughDialog(window, intact);
    const QImage clean = TestMainWindow::form(window)->viewlnputImage->pixmap().toImage();
    QVERIFY(QColor(clean.pixel(2, 2)) != QColor(255, 241, 196));
}

void TestWindowBehaviour::chooserOpensInTheLastFolder()
{
    QTemporaryDir dir;
    // A subfolder, so the remembered folder cannot be confused with the temporary folder itself.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("works")));
    const QString path = dir.filePath(QStringLiteral("works/a.png"));
    QVERIFY(QImage::fromData(pngBytes(QSize(20, 10))).save(path));
    MainWindow window;
    window.show();
    chooseThroughDialog(window, path);
    // The next choice opens where the last file was chosen.
    QString opened;
    // chooseThroughDialog does not report the folder, so this callback reads it and then cancels,
    // which ends the click below without choosing anything.
    answerNextModal([&](QWidget *modal) {
        if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            opened = dialog->directory().absolutePath();
            dialog->reject();
        }
    });
    QTest::mouseClick(TestMainWindow::form(window)->btnSelectInput, Qt::LeftButton);
    QCOMPARE(opened, QFileInfo(path).absolutePath());
}

void TestWindowBehaviour::takingTheResultAway()
{
    QTemporaryDir dir;
    MainWindow window;
    window.show();
    // The three pointers are kept for the whole test, so the later checks show the same actions
    // being switched on and off as results come and go.
    QAction *copy = action(window, QStringLiteral("复制释文"));
    QAction *save = action(window, QStringLiteral("保存标注图片…"));
    QAction *whole = action(window, QStringLiteral("查看完整释文…"));
    QVERIFY(copy && save && whole);
    QCOMPARE(copy->shortcut(), QKeySequence(QKeySequence::Copy));
    QCOMPARE(save->shortcut(), QKeySequence(QKeySequence::Save));
    QCOMPARE(TestMainWindow::form(window)->viewlnputImage->contextMenuPolicy(),
             Qt::CustomContextMenu);
    QVERIFY(!copy->isEnabled() && !save->isEnabled() && !whole->isEnabled());

    QImage result(64, 48, QImage::Format_RGB32);
    result.fill(qRgb(120, 30, 40));
    // A module without last_recognition: the picture can be saved, there is no text.
    TestMainWindow::showResult(window, result, {0}, RecognitionRecord());
    QVERIFY(save->isEnabled() && !copy->isEnabled() && !whole->isEnabled());

    RecognitionRecord record;
    record.text = QStringLiteral("永和九年歲在癸丑");
    record.sourceTitle = QStringLiteral("蘭亭集序");
    record.sourceAuthor = QStringLiteral("王羲之");
    TestMainWindow::showResult(window, result, {0}, record);
    QVERIFY(copy->isEnabled() && save->isEnabled() && whole->isEnabled());
    // The source goes on a second line, with two spaces between the title in its brackets and the
    // author.
    const QString expected = QStringLiteral("永和九年歲在癸丑\n出处：《蘭亭集序》  王羲之");

    // Emptied first, so text left from before cannot satisfy the comparison.
    QGuiApplication::clipboard()->clear();
    // Shortcuts go to the active window, so the key sequence would be lost without this wait.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keySequence(&window, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);

    QString shownText;
    answerNextModal([&](QWidget *modal) {
        if (auto *view = modal->findChild<QPlainTextEdit *>()) {
            shownText = view->toPlainText();
            QVERIFY(view->isReadOnly());
        }
        // Closes whichever modal appeared, so that trigger() returns. If it held no text view,
        // shownText stays empty and the comparison fails.
        modal->close();
    });
    whole->trigger();
    QCOMPARE(shownText, expected);

    const QString path = dir.filePath(QStringLiteral("saved.png"));
    answerNextModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog)
            return;
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        edit->setText(path);
        QTest::keyClick(edit, Qt::Key_Return);
    });
    save->trigger();
    QImage saved;
    QVERIFY(saved.load(path, "PNG"));
    // The PNG may load in another pixel format, so it is converted to that of the result before
    // comparing. PNG is lossless, which makes exact equality a fair demand.
    QCOMPARE(saved.convertToFormat(QImage::Format_RGB32), result);

    // A new choice takes the result off the area, and the actions with it.
    const QString next = dir.filePath(QStringLiteral("next.png"));
    QVERIFY(result.save(next));
    chooseThroughDialog(window, next);
    QVERIFY(!copy->isEnabled() && !save->isEnabled() && !whole->isEnabled());
    QGuiApplication::clipboard()->clear();
    // Calls the handler directly, past the disabled action: it must itself leave the clipboard
    // alone when no result is on show.
    window.onCopyText();
    QVERIFY(QGuiApplication::clipboard()->text().isEmpty());
}

void TestWindowBehaviour::realPages_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    // A name's position is the id of its page, so the order must match the bundle, and the array
    // must have as many entries as the loop below has turns.
    const char *names[] = {"李斯", "李阳冰", "邓石如", "吴昌硕", "蔡邕",   "郑簠",   "金农",
                           "伊秉绶", "欧阳询", "颜真卿", "柳公权", "赵孟頫", "王羲之", "苏轼",
                           "黄庭坚", "米芾",   "张旭",   "怀素",   "孙过庭", "王铎"};
    for (int id = 0; id < 20; ++id)
        QTest::newRow(names[id]) << id << QString::fromUtf8(names[id]);
}

void TestWindowBehaviour::realPages()
{
    // The paths are relative, so the working folder decides. The fixture-bundle file marks a
    // folder whose bundle holds the short test pages, which lack these names.
    if (!QFile::exists(QStringLiteral("resource.rcc")) ||
        QFile::exists(QStringLiteral("fixture-bundle")))
        QSKIP("runs only from the build folder that holds the application's bundle");
    QFETCH(int, id);
    QFETCH(QString, name);
    MainWindow window;
    // The same id twice allows opening index 1, which checks the counter's "2/2" along with the
    // page.
    TestMainWindow::ids(window) = {id, id};
    window.showCalligrapher(1);
    QVERIFY2(title(window).contains(name), qPrintable(title(window)));
    QVERIFY(TestMainWindow::document(window)->toPlainText().contains(name));
    QCOMPARE(counter(window), QStringLiteral("2/2"));
}

void TestWindowBehaviour::bundleFallback()
{
    // A bundle in the working folder would leave the fallback untried. As realPages needs that
    // file, at most one of the two tests runs in a given folder.
    if (QFile::exists(QStringLiteral("resource.rcc")))
        QSKIP("runs only from a folder without a bundle");
    // Started elsewhere, the window reads the bundle that sits with the executable.
    MainWindow window;
    TestMainWindow::ids(window) = {0};
    window.showCalligrapher(0);
    // This is the test bundle's page for id 0, so the bundle beside the executable has to be the
    // test one.
    QCOMPARE(title(window), QStringLiteral("ls page"));
}

// Supplies main() with a QApplication, which widgets need. The moc file is included below because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestWindowBehaviour)
#include "tst_mainwindow.moc"
