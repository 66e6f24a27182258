#include "mainwindow.h"
#include "mainwindowform.h"
#include "modalhelper.h"
#include "testaccess.h"

// Python names a struct member "slots", which Qt defines as a macro.
#pragma push_macro("slots")
#undef slots
#include <Python.h>
#pragma pop_macro("slots")

#include <QAction>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Each scenario runs in its own process: the interpreter lives once per process.
// CTest picks the scenario by test function name and sets PYTHONPATH for it.
class TestConfirm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void recognition();
    void failingCall();
    void setupFailure();

private:
    static QImage picture(int width, int height);
    static QStringList confirmCollectingErrors(MainWindow &window, int times);
};

QImage TestConfirm::picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(10, 20, 30));
    return image;
}

QStringList TestConfirm::confirmCollectingErrors(MainWindow &window, int times)
{
    QStringList errors;
    for (int i = 0; i < times; ++i) {
        QObject scope;
        answerNextModal(&scope, [&](QWidget *modal) {
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                errors << box->windowTitle() + QLatin1Char(':') + box->text();
                box->accept();
            }
        });
        QTest::mouseClick(TestMainWindow::form(window)->btnConfirm, Qt::LeftButton);
        // Let a box that was not expected show, so it is collected rather than left open.
        QTest::qWait(20);
    }
    return errors;
}

void TestConfirm::recognition()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("imports.log"));
    qputenv("QUORVANE_IMPORT_LOG", log.toUtf8());

    MainWindow window;
    window.show();
    MainWindowForm *ui = TestMainWindow::form(window);

    // Without a picture Confirm does nothing, and no interpreter starts.
    QTest::mouseClick(ui->btnConfirm, Qt::LeftButton);
    QVERIFY(!TestMainWindow::hasProcessor(window));
    QVERIFY(!Py_IsInitialized());

    // Chosen through the dialog, as a user would.
    const QString path = dir.filePath(QStringLiteral("work.png"));
    QVERIFY(picture(64, 48).save(path));
    answerNextModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        edit->setText(path);
        QTest::keyClick(edit, Qt::Key_Return);
    });
    QTest::mouseClick(ui->btnSelectInput, Qt::LeftButton);
    QCOMPARE(TestMainWindow::inputImage(window).size(), QSize(64, 48));

    QCOMPARE(confirmCollectingErrors(window, 1), QStringList());
    QVERIFY(TestMainWindow::hasProcessor(window));
    const QImage &result = TestMainWindow::resultImage(window);
    QCOMPARE(result.size(), QSize(32, 24));
    QCOMPARE(result.format(), QImage::Format_RGB32);
    QCOMPARE(result.pixel(0, 0), qRgb(245, 235, 225));
    QCOMPARE(TestMainWindow::ids(window), QList<int>({64 % 20, 1, 1, 12}));
    QCOMPARE(ui->viewCurrentTotal->text(), QStringLiteral("1/4"));
    QCOMPARE(TestMainWindow::currentIndex(window), 0);
    QVERIFY(!ui->viewlnputImage->pixmap().isNull());
    // Fitted into the area at its own proportions: the middle shows the result.
    const QImage shown = ui->viewlnputImage->pixmap().toImage();
    QCOMPARE(shown.pixel(shown.width() / 2, shown.height() / 2), qRgb(245, 235, 225));
    // The module's record of what it read goes to the clipboard.
    QAction *copy = ui->viewlnputImage->actions().value(0);
    QVERIFY(copy && copy->isEnabled());
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("第1次\n出处：《千字文》  周兴嗣"));
    // The input stays the chosen picture.
    QCOMPARE(TestMainWindow::inputImage(window).pixel(0, 0), qRgb(10, 20, 30));

    // Paging through the result.
    QTest::mouseClick(ui->btnFront, Qt::LeftButton);
    QCOMPARE(ui->viewCurrentTotal->text(), QStringLiteral("2/4"));

    // A second Confirm recognizes the chosen picture again, on the same runtime.
    QCOMPARE(confirmCollectingErrors(window, 1), QStringList());
    QCOMPARE(TestMainWindow::ids(window), QList<int>({64 % 20, 1, 2, 12}));
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("第2次\n出处：《千字文》  周兴嗣"));
    QCOMPARE(ui->viewCurrentTotal->text(), QStringLiteral("1/4"));

    // Reset and a new picture keep the runtime too.
    QTest::mouseClick(ui->btnReset, Qt::LeftButton);
    QVERIFY(TestMainWindow::hasProcessor(window));
    TestMainWindow::inputImage(window) = picture(45, 30);
    QCOMPARE(confirmCollectingErrors(window, 1), QStringList());
    QCOMPARE(TestMainWindow::ids(window), QList<int>({45 % 20, 1, 3, 12}));
    QCOMPARE(TestMainWindow::resultImage(window).size(), QSize(23, 15));

    QFile imports(log);
    QVERIFY(imports.open(QIODevice::ReadOnly));
    QCOMPARE(imports.readAll().count('\n'), 1);
}

void TestConfirm::failingCall()
{
    MainWindow window;
    window.show();
    MainWindowForm *ui = TestMainWindow::form(window);
    TestMainWindow::inputImage(window) = picture(40, 30);

    QCOMPARE(confirmCollectingErrors(window, 1), QStringList());
    QCOMPARE(TestMainWindow::ids(window), QList<int>({1}));
    const qint64 shown = ui->viewlnputImage->pixmap().cacheKey();
    // A module without last_recognition: no text to copy, the picture can be saved.
    const QList<QAction *> actions = ui->viewlnputImage->actions();
    QCOMPARE(actions.size(), 3);
    QVERIFY(!actions[0]->isEnabled() && actions[1]->isEnabled() && !actions[2]->isEnabled());

    // A raising call and a malformed result each show a message; what was on
    // screen stays, and the runtime serves the next Confirm.
    const QStringList errors = confirmCollectingErrors(window, 2);
    QVERIFY2(errors.size() == 2, qPrintable(errors.join(QLatin1String(" | "))));
    QVERIFY2(errors[0].startsWith(QLatin1String("ERROR:")), qPrintable(errors[0]));
    QVERIFY2(errors[0].contains(QLatin1String("ValueError")), qPrintable(errors[0]));
    QVERIFY2(errors[0].contains(QLatin1String("the brush slipped")), qPrintable(errors[0]));
    QVERIFY2(errors[1].startsWith(QLatin1String("ERROR:")), qPrintable(errors[1]));
    QCOMPARE(TestMainWindow::ids(window), QList<int>({1}));
    QCOMPARE(TestMainWindow::resultImage(window).size(), QSize(20, 10));
    QCOMPARE(ui->viewlnputImage->pixmap().cacheKey(), shown);
    QCOMPARE(ui->viewCurrentTotal->text(), QStringLiteral("1/1"));

    QCOMPARE(confirmCollectingErrors(window, 1), QStringList());
    QCOMPARE(TestMainWindow::ids(window), QList<int>({4}));
}

void TestConfirm::setupFailure()
{
    const QString expected = qEnvironmentVariable("QUORVANE_EXPECTED_ERROR");
    QVERIFY(!expected.isEmpty());
    MainWindow window;
    window.show();
    // Laid out first: a new size of the area composes its picture again.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    MainWindowForm *ui = TestMainWindow::form(window);
    TestMainWindow::inputImage(window) = picture(40, 30);
    window.showImage(TestMainWindow::inputImage(window));
    const qint64 shown = ui->viewlnputImage->pixmap().cacheKey();

    // Each Confirm tries again and shows the same message; the window stays as it was.
    const QStringList errors = confirmCollectingErrors(window, 2);
    QCOMPARE(errors, QStringList({QStringLiteral("ERROR:") + expected,
                                  QStringLiteral("ERROR:") + expected}));
    QVERIFY(!TestMainWindow::hasProcessor(window));
    QCOMPARE(ui->viewlnputImage->pixmap().cacheKey(), shown);
    QVERIFY(TestMainWindow::resultImage(window).isNull());
    QVERIFY(ui->viewCurrentTotal->text().isEmpty());
}

QTEST_MAIN(TestConfirm)
#include "tst_confirm.moc"
