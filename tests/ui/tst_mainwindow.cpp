/*
 * Drives a real MainWindow through button clicks, its file dialog and direct handler calls, then
 * checks the picture, counter, page and index it is left with. The helpers put a window into a
 * known state: fakeRecognition writes a result and ids straight into private members, so paging
 * can be tested without starting the interpreter. Page content comes from a resource bundle found
 * at run time, so realPages and bundleFallback skip themselves according to the folder they run
 * in.
 */
#include "mainwindow.h"
#include "mainwindowform.h"
#include "modalhelper.h"
#include "testaccess.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

namespace {

// Identifies the page on show by the title Qt takes from its HTML; the string is empty when no
// titled page is loaded.
QString title(MainWindow &window)
{
    return TestMainWindow::document(window)->metaInformation(QTextDocument::DocumentTitle);
}

// The text has the form position/total, counted from 1, and is empty while no page is open.
QString counter(MainWindow &window)
{
    return TestMainWindow::form(window)->viewCurrentTotal->text();
}

// Runs a sequence like "show:0 front back" on the window's paging handlers.
void runSteps(MainWindow &window, const QString &steps)
{
    MainWindowForm *ui = TestMainWindow::form(window);
    // Steps run strictly from left to right on the same window, so each starts from the index the
    // previous one left.
    for (const QString &step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // mid(5) drops the five characters of "show:", so "show:-7" passes -7 on and out-of-range
        // positions can be tested.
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
    // Stays false if nothing opened or if the modal was not a QFileDialog, so the check after the
    // click covers both.
    bool sawDialog = false;
    QString filter;
    // Has to be queued before the click, because the click handler does not return while the
    // dialog is open.
    answerNextModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog)
            return;
        sawDialog = true;
        // Joining the filters makes an additional one show up as a difference in the comparison
        // below.
        filter = dialog->nameFilters().join(QLatin1Char(';'));
        if (path.isEmpty()) {
            dialog->reject();
        } else {
            // Typed as a user would: selectFile() races the dialog's own folder loading.
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            // fileNameEdit is the line edit of Qt's own dialog. A native system dialog has no such
            // child, so this relies on the window using the Qt one.
            edit->setText(path);
            QTest::keyClick(edit, Qt::Key_Return);
        }
    });
    QTest::mouseClick(TestMainWindow::form(window)->btnSelectInput, Qt::LeftButton);
    QVERIFY(sawDialog);
    // Compared after a cancelled dialog as well, since the filter is read before the callback
    // decides how to close it.
    QCOMPARE(filter,
             QStringLiteral("Images (*.bmp *.gif *.jpg *.jpeg *.png *.pbm *.pgm *.ppm *.xbm *.xpm)"));
}

// The window as a recognition left it: a result picture, ids and the first page.
void fakeRecognition(MainWindow &window, const QList<int> &ids)
{
    QImage result(64, 48, QImage::Format_RGB32);
    result.fill(Qt::darkRed);
    TestMainWindow::resultImage(window) = result;
    // The ids must be in place before showCalligrapher(0), which takes its position from this
    // list; with an empty list it would open no page.
    TestMainWindow::ids(window) = ids;
    window.showImage(result);
    window.showCalligrapher(0);
}

} // namespace

// Each test function, and each data row, builds its own MainWindow, so the private state written
// into one cannot leak into another.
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
    void imageFillsArea();
    void realPages_data();
    void realPages();
    void bundleFallback();
};

// Each row gives the ids a recognition returned, the steps to play, and then the expected index,
// counter text and page title. Index -1 means that no page is open.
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
    // With no ids, showing position 0 already ends at -1, and neither button moves away from
    // there.
    QTest::newRow("empty list, front") << QList<int>{} << "show:0 front back" << -1 << "" << "";
    QTest::newRow("one id") << QList<int>{0} << "show:0" << 0 << "1/1" << "ls page";
    QTest::newRow("one id, front stays") << QList<int>{0} << "show:0 front" << 0 << "1/1"
                                         << "ls page";
    // Back on the first page does not stop at 0: it closes the page, so the index drops to -1 and
    // counter and document are cleared.
    QTest::newRow("first page, back leaves") << QList<int>{0} << "show:0 back" << -1 << "" << "";
    // Once the pages have been left, Front does not reopen them; only a new call to
    // showCalligrapher would.
    QTest::newRow("after leaving, front does nothing")
        << QList<int>{0, 1} << "show:0 back front front" << -1 << "" << "";
    // Front moves from index 0 to 1, which the counter shows as 1 + 1 of 3 entries, "2/3".
    QTest::newRow("next page") << QList<int>{0, 1, 0} << "show:0 front" << 1 << "2/3"
                               << "lyb page";
    QTest::newRow("next then back") << QList<int>{0, 1, 0} << "show:0 front back" << 0 << "1/3"
                                    << "ls page";
    // Three Front clicks from 0 would reach 3, but the last valid index is 2, so the third changes
    // nothing.
    QTest::newRow("last page, front keeps it")
        << QList<int>{0, 1, 2} << "show:0 front front front" << 2 << "3/3" << "dsr page";
    // Paging goes by position and not by id: id 0 stands at positions 0 and 2, and the second
    // occurrence counts as "3/3".
    QTest::newRow("same id twice") << QList<int>{0, 1, 0} << "show:2" << 2 << "3/3" << "ls page";
    // 1000 is clamped to the last index, 3 - 1 = 2.
    QTest::newRow("far behind the end") << QList<int>{0, 1, 0} << "show:1000" << 2 << "3/3"
                                        << "ls page";
    // Anything below -1 is treated as -1, so the page opened by the first step is closed again.
    QTest::newRow("below -1") << QList<int>{0, 1, 0} << "show:0 show:-7" << -1 << "" << "";
    // Keys exist for ids 0 to 19 only. On id 20 the index still advances to 1, but counter and
    // page keep what index 0 had put there.
    QTest::newRow("id 20 keeps the previous page")
        << QList<int>{0, 20, 1} << "show:0 front" << 1 << "1/3" << "ls page";
    // The index did move onto the unknown id, so one more Front reaches 2 and both counter and
    // page catch up.
    QTest::newRow("moves on past id 20") << QList<int>{0, 20, 1} << "show:0 front front" << 2
                                         << "3/3" << "lyb page";
    // The same rule with nothing shown before: the index becomes 0 while counter and page remain
    // empty.
    QTest::newRow("negative id first") << QList<int>{-4, 0} << "show:0" << 0 << "" << "";
    // Back goes from the unknown id at 1 to 0 and draws that page again, so index and counter
    // agree once more.
    QTest::newRow("negative id, then back")
        << QList<int>{0, -1} << "show:0 front back" << 0 << "1/2" << "ls page";
    // Unlike an unknown id, a known key without a page does update the counter, and it replaces
    // the document with an empty one.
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
    // An empty title could also belong to an untitled page, so the body has to be empty as well.
    if (pageTitle.isEmpty())
        QVERIFY(TestMainWindow::document(window)->toPlainText().trimmed().isEmpty());
    // Paging only reads the list; skipping or clamping must not alter the ids.
    QCOMPARE(TestMainWindow::ids(window), ids);
}

void TestWindowBehaviour::zeroByteEndsPage()
{
    MainWindow window;
    TestMainWindow::ids(window) = {2};
    window.showCalligrapher(0);
    const QString text = TestMainWindow::document(window)->toPlainText();
    // Needed beside the next check: an empty document would also lack "after zero", so this one
    // proves that the page was loaded.
    QVERIFY(text.contains(QLatin1String("before zero")));
    QVERIFY(!text.contains(QLatin1String("after zero")));
}

void TestWindowBehaviour::chooseFile_data()
{
    // format is the QImage format the test file is converted to before saving, as an int; -1 marks
    // the row that uses a ready-made file.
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
    // Applies to the ready-made GIF too, because the size check below runs for each row. The width
    // of 37 is no multiple of 8, so one-bit rows end in a partly used byte.
    QSize size(37, 23);
    if (format < 0) {
        // Qt writes no GIF; a small palette file made beforehand stands in.
        path = QFINDTESTDATA("fixtures/palette.gif");
    } else {
        // The factors keep the channels in range: 36 * 6 = 216 and 22 * 10 = 220. Blue alternates
        // like a chessboard, so neighbouring pixels differ.
        QImage source(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                source.setPixel(x, y, qRgb(x * 6, y * 10, (x + y) % 2 ? 255 : 0));
        const QImage converted = source.convertToFormat(QImage::Format(format));
        path = dir.filePath(QStringLiteral("picture.") + suffix);
        // save() picks the writer from the file suffix, so the suffix column decides the file
        // type. A failure here means that the test file could not be made, not that the window is
        // wrong.
        QVERIFY(converted.save(path));
    }

    MainWindow window;
    window.show();
    // Gives the window open pages and a result first; otherwise the checks for cleared paging and
    // a kept result would prove nothing.
    fakeRecognition(window, {0, 1});
    chooseThroughDialog(window, path);

    const QImage &input = TestMainWindow::inputImage(window);
    QVERIFY(!input.isNull());
    QCOMPARE(input.size(), size);
    QVERIFY(!TestMainWindow::form(window)->viewlnputImage->pixmap().isNull());
    // Choosing a file closes the pages at once, before any new recognition.
    QCOMPARE(TestMainWindow::currentIndex(window), -1);
    QVERIFY(counter(window).isEmpty());
    QVERIFY(TestMainWindow::document(window)->isEmpty());
    // A choice does not touch the last recognition's result.
    QCOMPARE(TestMainWindow::ids(window), QList<int>({0, 1}));
    QVERIFY(!TestMainWindow::resultImage(window).isNull());
}

void TestWindowBehaviour::unreadableFile_data()
{
    // "<missing>" and "<bomb>" are markers for the test, not file content: the first leaves the
    // file out, the second selects a fixture.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::newRow("not an image") << QByteArray("just some text\n") << "notes.png";
    QTest::newRow("empty file") << QByteArray() << "empty.jpg";
    // The length is passed because the data contains zero bytes, at which the plain constructor
    // would stop. The 16 bytes are the 8-byte PNG signature, a 4-byte chunk length and the 4-byte
    // name IHDR, so the file ends just before the header's values.
    QTest::newRow("truncated png") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << "cut.png";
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
        // The file object lives only in this block, so its data is flushed and the file closed
        // before the dialog opens it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    MainWindow window;
    window.show();
    QImage picture(20, 20, QImage::Format_RGB32);
    picture.fill(Qt::white);
    // A valid input and a shown picture are set first, so the null checks below prove that a
    // failed load clears the old picture instead of keeping it.
    TestMainWindow::inputImage(window) = picture;
    window.showImage(picture);
    fakeRecognition(window, {0});

    // Turning an empty image into a pixmap makes Qt print a warning that names QPixmap; from here
    // on such a message fails the test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QPixmap")));
    chooseThroughDialog(window, path);
    QVERIFY(TestMainWindow::inputImage(window).isNull());
    QVERIFY(TestMainWindow::form(window)->viewlnputImage->pixmap().isNull());
    QVERIFY(counter(window).isEmpty());
    QCOMPARE(TestMainWindow::currentIndex(window), -1);
    // No message box: Confirm now does nothing either.
    QVERIFY(!QApplication::activeModalWidget());
    // With a null input, onConfirm must return before it creates the processor, which the next
    // check reads.
    window.onConfirm();
    QVERIFY(!TestMainWindow::hasProcessor(window));
}

void TestWindowBehaviour::cancelKeepsResult()
{
    MainWindow window;
    window.show();
    fakeRecognition(window, {0, 1, 2});
    // Moves to index 1, so that a fall back to the first page or to -1 after cancelling would be
    // noticed.
    window.onFront();
    // The cache key changes when the label gets a different pixmap, so an equal key afterwards
    // shows that the picture was not even redrawn from the same image.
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
    // PNG is lossless, which allows the exact colour comparison after loading.
    QVERIFY(picture.save(path));

    MainWindow window;
    window.show();
    fakeRecognition(window, {0, 1, 2});
    chooseThroughDialog(window, path);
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
        // 10000 * 7000 is 70 million pixels, about 280 million bytes at four bytes each. The
        // surrounding block frees this image before the window loads its own copy.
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
    // Reset has to cope with an empty window: clearing a picture that was never set must not
    // trigger the warning armed above.
    QTest::mouseClick(TestMainWindow::form(window)->btnReset, Qt::LeftButton);
    QVERIFY(TestMainWindow::form(window)->viewlnputImage->pixmap().isNull());
    QVERIFY(counter(window).isEmpty());

    QImage picture(20, 20, QImage::Format_RGB32);
    picture.fill(Qt::white);
    TestMainWindow::inputImage(window) = picture;
    // Called after inputImage is set, so input, result, ids and an open page all exist and the
    // reset below has something to clear in each.
    fakeRecognition(window, {0, 1});
    QCOMPARE(counter(window), QStringLiteral("1/2"));

    QTest::mouseClick(TestMainWindow::form(window)->btnReset, Qt::LeftButton);
    QVERIFY(TestMainWindow::inputImage(window).isNull());
    // Reset drops the result and the ids as well, whereas choosing a new file keeps both.
    QVERIFY(TestMainWindow::resultImage(window).isNull());
    QVERIFY(TestMainWindow::ids(window).isEmpty());
    QCOMPARE(TestMainWindow::currentIndex(window), -1);
    QVERIFY(TestMainWindow::form(window)->viewlnputImage->pixmap().isNull());
    QVERIFY(counter(window).isEmpty());
    QVERIFY(TestMainWindow::document(window)->isEmpty());

    // With ids and input gone, the three handlers must do nothing: the index stays at -1 and no
    // processor is created.
    window.onFront();
    window.onBack();
    window.onConfirm();
    QCOMPARE(TestMainWindow::currentIndex(window), -1);
    QVERIFY(!TestMainWindow::hasProcessor(window));
}

void TestWindowBehaviour::imageFillsArea()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QLabel *area = TestMainWindow::form(window)->viewlnputImage;
    // A 10 to 1 picture does not match the area's shape, so scaling with kept proportions leaves
    // part of the height unused.
    QImage wide(1000, 100, QImage::Format_RGB32);
    wide.fill(Qt::green);
    const QSize windowSize = window.size();
    const QRect areaGeometry = area->geometry();
    // Showing pictures again and again must not make the area ask for more room:
    // it once grew the window by the border's width with every picture.
    for (int i = 0; i < 4; ++i) {
        window.showImage(wide);
        // Lets pending layout requests run after each picture; without it, a growing area would
        // not yet show in the geometry compared below.
        QCoreApplication::processEvents();
    }
    QCOMPARE(window.size(), windowSize);
    QCOMPARE(area->geometry(), areaGeometry);
    const QPixmap stored = area->pixmap();
    const QSize inside = area->contentsRect().size();
    // Stored at the largest size inside the area that keeps the proportions...
    QVERIFY(stored.width() <= inside.width() && stored.height() <= inside.height());
    // At least one side must touch the area's edge, otherwise the picture could have been stored
    // larger.
    QVERIFY(stored.width() == inside.width() || stored.height() == inside.height());
    // Exact proportions would give width * 100 = height * 1000. Rounding the height by up to one
    // pixel shifts this by up to 1000: a width of 505 with height 50 gives 50500 - 50000 = 500.
    QVERIFY(qAbs(stored.width() * 100 - stored.height() * 1000) <= 1000);
    // ...and stretched by the label over its whole contents area when painted.
    const QImage shot = area->grab().toImage();
    // Two pixels inside the bottom right corner. The stored pixmap is too low to reach that far by
    // itself, so green there proves that the label stretched it.
    const QPoint corner = area->contentsRect().bottomRight() - QPoint(2, 2);
    QCOMPARE(QColor(shot.pixel(corner)), QColor(Qt::green));
}

void TestWindowBehaviour::realPages_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    // The position in this array is the id, so the order must match the application's own
    // numbering from 0 to 19.
    const char *names[] = {"李斯", "李阳冰", "邓石如", "吴昌硕", "蔡邕",   "郑簠",   "金农",
                           "伊秉绶", "欧阳询", "颜真卿", "柳公权", "赵孟頫", "王羲之", "苏轼",
                           "黄庭坚", "米芾",   "张旭",   "怀素",   "孙过庭", "王铎"};
    for (int id = 0; id < 20; ++id)
        QTest::newRow(names[id]) << id << QString::fromUtf8(names[id]);
}

void TestWindowBehaviour::realPages()
{
    // Either condition skips the test: no resource.rcc in the working folder, or a fixture-bundle
    // entry beside it.
    if (!QFile::exists(QStringLiteral("resource.rcc")) ||
        QFile::exists(QStringLiteral("fixture-bundle")))
        QSKIP("runs only from the build folder that holds the application's bundle");
    QFETCH(int, id);
    QFETCH(QString, name);
    MainWindow window;
    // The id is listed twice and position 1 is opened, so the page must be chosen by the id stored
    // there and not by the position itself; the counter then reads "2/2".
    TestMainWindow::ids(window) = {id, id};
    window.showCalligrapher(1);
    // The title only has to contain the name, and the body is checked for it as well, so a page
    // with the right title but another person's text fails.
    QVERIFY2(title(window).contains(name), qPrintable(title(window)));
    QVERIFY(TestMainWindow::document(window)->toPlainText().contains(name));
    QCOMPARE(counter(window), QStringLiteral("2/2"));
}

void TestWindowBehaviour::bundleFallback()
{
    // A bundle in the working folder would be found first and hide the fallback, so the test runs
    // only where there is none.
    if (QFile::exists(QStringLiteral("resource.rcc")))
        QSKIP("runs only from a folder without a bundle");
    // Started elsewhere, the window reads the bundle that sits with the executable.
    MainWindow window;
    TestMainWindow::ids(window) = {0};
    window.showCalligrapher(0);
    // "ls page" is the title in the test bundle, so a match shows that a bundle was found and its
    // page for id 0 was read.
    QCOMPARE(title(window), QStringLiteral("ls page"));
}

QTEST_MAIN(TestWindowBehaviour)
#include "tst_mainwindow.moc"
