/*
 * Checks the widget trees of the main window and the about dialog against values written out here:
 * names, classes, placement, texts and styles, and then how the error box and the about dialog
 * open and close. Tests reach private widgets through TestMainWindow and TestAboutDialog and build
 * their own windows, so no state passes from one to the next. Where a dialog blocks its caller,
 * the answer is queued with answerNextModal() before the call that opens it.
 */
#include "aboutdialog.h"
#include "aboutdialogform.h"
#include "mainwindow.h"
#include "mainwindowform.h"
#include "modalhelper.h"
#include "testaccess.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QtTest>

// Qt Test runs the private slots in the order declared here, and runs a slot once per row when a
// slot of the same name with _data exists. The two names have to stay in step.
class TestForms : public QObject
{
    Q_OBJECT

private slots:
    void windowBasics();
    void formObjects_data();
    void formObjects();
    void gridPlacement_data();
    void gridPlacement();
    void gridStretch();
    void imageAreaIsTheRecognizerView();
    void rowsOfButtons();
    void texts_data();
    void texts();
    void styleSheets_data();
    void styleSheets();
    void keepsExistingObjectName();
    void documentAndFont();
    void errorBoxShowsEachMessage();
    void aboutDialogForm();
    void aboutOpensSameDialog();
    void aboutClosesEveryWay_data();
    void aboutClosesEveryWay();
};

// The state right after construction: the window is never shown here, so nothing depends on layout
// or on a screen.
void TestForms::windowBasics()
{
    MainWindow window;
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window.size(), QSize(1142, 724));
    QCOMPARE(window.windowTitle(), QStringLiteral("Quorvane V1.0"));
    // No meta-object of its own: the window reports itself as its base.
    QCOMPARE(window.metaObject()->className(), "QMainWindow");
    // These two are Qt's own defaults, so the window has no size limits and 1142 x 724 is only its
    // starting size.
    QCOMPARE(window.minimumSize(), QSize(0, 0));
    QCOMPARE(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    MainWindowForm *ui = TestMainWindow::form(window);
    QCOMPARE(window.centralWidget(), ui->centralwidget);
    QCOMPARE(ui->centralwidget->layout(), ui->gridLayout_2);
    // Scaled contents make the label stretch a pixmap to its own area;
    // imageAreaIsTheRecognizerView() checks that the sizes match, which leaves nothing to stretch.
    QVERIFY(ui->viewlnputImage->hasScaledContents());
    QVERIFY(ui->viewlnputImage->text().isEmpty());
    QVERIFY(ui->viewlnputImage->pixmap().isNull());
    QVERIFY(ui->viewCurrentTotal->text().isEmpty());
    QVERIFY(ui->viewCalligrapherInfo->toPlainText().isEmpty());
    for (QPushButton *button : window.findChildren<QPushButton *>())
        QVERIFY(button->isEnabled());
}

// The name in a row serves three times: as the row's label, as the key into the member table of
// formObjects(), and as the object name expected there.
void TestForms::formObjects_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    const std::pair<const char *, const char *> rows[] = {
        {"centralwidget", "QWidget"},        {"gridLayout_2", "QGridLayout"},
        {"gridLayout", "QGridLayout"},       {"viewlnputImage", "QLabel"},
        {"label2", "QLabel"},                {"label1", "QLabel"},
        {"horizontalLayout1", "QHBoxLayout"}, {"btnBack", "QPushButton"},
        {"btnFront", "QPushButton"},         {"viewCurrentTotal", "QLabel"},
        {"btnAbout", "QPushButton"},         {"horizontalLayout2", "QHBoxLayout"},
        {"btnSelectInput", "QPushButton"},   {"btnConfirm", "QPushButton"},
        {"btnReset", "QPushButton"},         {"viewCalligrapherInfo", "QTextBrowser"},
    };
    for (const auto &[name, className] : rows)
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(className);
}

void TestForms::formObjects()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    MainWindow window;
    MainWindowForm *ui = TestMainWindow::form(window);
    // Ties each name to the form's pointer by hand, so two pointers that were swapped are noticed:
    // if btnBack held the button named "btnFront", the name comparison below would fail.
    const QHash<QString, QObject *> members = {
        {"centralwidget", ui->centralwidget},
        {"gridLayout_2", ui->gridLayout_2},
        {"gridLayout", ui->gridLayout},
        {"viewlnputImage", ui->viewlnputImage},
        {"label2", ui->label2},
        {"label1", ui->label1},
        {"horizontalLayout1", ui->horizontalLayout1},
        {"btnBack", ui->btnBack},
        {"btnFront", ui->btnFront},
        {"viewCurrentTotal", ui->viewCurrentTotal},
        {"btnAbout", ui->btnAbout},
        {"horizontalLayout2", ui->horizontalLayout2},
        {"btnSelectInput", ui->btnSelectInput},
        {"btnConfirm", ui->btnConfirm},
        {"btnReset", ui->btnReset},
        {"viewCalligrapherInfo", ui->viewCalligrapherInfo},
    };
    // value() gives null for a name that is not in the table, so a row added to the data without
    // an entry here fails on the next line.
    QObject *object = members.value(name);
    QVERIFY(object);
    QCOMPARE(object->objectName(), name);
    // The meta-object names the object's actual class, so a subclass with its own Q_OBJECT would
    // not pass as QLabel or QPushButton.
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);
    // Layouts are not widgets, so the cast gives null and they skip this check. The central widget
    // is left out because it cannot be its own parent.
    if (auto *widget = qobject_cast<QWidget *>(object); widget && widget != ui->centralwidget)
        QCOMPARE(widget->parentWidget(), ui->centralwidget);
}

// Two columns and four rows. The heading spans both columns, and the page area starts at row 2 and
// spans two rows, so it stands beside both the image area and the row of action buttons.
void TestForms::gridPlacement_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("rowSpan");
    QTest::addColumn<int>("columnSpan");
    QTest::newRow("heading") << "label1" << 0 << 0 << 1 << 2;
    QTest::newRow("subtitle") << "label2" << 1 << 0 << 1 << 1;
    QTest::newRow("paging row") << "horizontalLayout1" << 1 << 1 << 1 << 1;
    QTest::newRow("image area") << "viewlnputImage" << 2 << 0 << 1 << 1;
    QTest::newRow("page area") << "viewCalligrapherInfo" << 2 << 1 << 2 << 1;
    QTest::newRow("action row") << "horizontalLayout2" << 3 << 0 << 1 << 1;
}

void TestForms::gridPlacement()
{
    QFETCH(QString, name);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, rowSpan);
    QFETCH(int, columnSpan);
    MainWindow window;
    QGridLayout *grid = TestMainWindow::form(window)->gridLayout;
    int found = -1;
    // The item is looked up by object name, so the order in which the form adds its items does not
    // matter.
    for (int i = 0; i < grid->count(); ++i) {
        QLayoutItem *item = grid->itemAt(i);
        // A grid item holds either a widget or a nested layout. The cast gives both branches a
        // common pointer type; a spacer would give null and be passed over.
        QObject *object = item->widget() ? static_cast<QObject *>(item->widget()) : item->layout();
        if (object && object->objectName() == name)
            found = i;
    }
    // Stops the test when the name was not found, so that the calls below never get the index -1
    // and the four integers are never read unset.
    QVERIFY(found >= 0);
    int r, c, rs, cs;
    grid->getItemPosition(found, &r, &c, &rs, &cs);
    QCOMPARE(r, row);
    QCOMPARE(c, column);
    QCOMPARE(rs, rowSpan);
    QCOMPARE(cs, columnSpan);
    // No alignment flag means that the item fills its cell instead of shrinking to its size hint.
    QCOMPARE(grid->itemAt(found)->alignment(), Qt::Alignment());
}

void TestForms::gridStretch()
{
    MainWindow window;
    MainWindowForm *ui = TestMainWindow::form(window);
    // The six items are those listed in gridPlacement_data(), so an item added to the grid fails
    // here until this count and those rows are brought up to date.
    QCOMPARE(ui->gridLayout->count(), 6);
    // The parts add up to 24, so the image row is given 20 of them and each of the two rows next
    // to it just one.
    const int rowStretch[] = {2, 1, 20, 1};
    for (int row = 0; row < 4; ++row)
        QCOMPARE(ui->gridLayout->rowStretch(row), rowStretch[row]);
    QCOMPARE(ui->gridLayout->columnStretch(0), 1);
    QCOMPARE(ui->gridLayout->columnStretch(1), 1);

    // The inner grid sits in column 1 of the outer one; column 0 holds nothing.
    QCOMPARE(ui->gridLayout_2->count(), 1);
    int r, c, rs, cs;
    ui->gridLayout_2->getItemPosition(0, &r, &c, &rs, &cs);
    // Row 0, column 1, spanning one cell each way.
    QCOMPARE(QList<int>({r, c, rs, cs}), QList<int>({0, 1, 1, 1}));
    QCOMPARE(ui->gridLayout_2->itemAt(0)->layout(), ui->gridLayout);

    // Shown at its initial size, rows share the height by their stretch.
    window.show();
    // The layout gives the widgets their real sizes only when the window is shown, so heights and
    // widths are not read before this.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The stretch factors stand at 20 to 1, but minimum heights and spacing also take part in the
    // division, so the test asks only for more than 8 to 1.
    QVERIFY(ui->viewlnputImage->height() > 8 * ui->label2->height());
    // Both columns have stretch 1; the tolerance of two pixels leaves room for rounding.
    QVERIFY(qAbs(ui->viewlnputImage->width() - ui->viewCalligrapherInfo->width()) <= 2);
}

// The recognizer composes its picture at the image area's size (VIEW in
// the Python package), so that the window stretches nothing.
void TestForms::imageAreaIsTheRecognizerView()
{
    // A default QSize is invalid, which serves as the mark for "not found yet" in the loop and
    // after it.
    QSize view;
    // With the multiline option ^ matches at the start of any line, so the assignment must stand
    // unindented. A line "VIEW = (640, 480)" would give the captures 640 and 480.
    const QRegularExpression line(QStringLiteral("^VIEW = \\((\\d+), (\\d+)\\)"),
                                  QRegularExpression::MultilineOption);
    const QDir package(QStringLiteral(QUORVANE_PACKAGE_DIR));
    // Looks at the Python files directly in the package folder; entryList() does not go down into
    // subfolders.
    for (const QString &name : package.entryList({QStringLiteral("*.py")}, QDir::Files)) {
        QFile file(package.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(file.readAll()));
        if (m.hasMatch()) {
            QVERIFY2(!view.isValid(), "VIEW is set in more than one module");
            view = QSize(m.captured(1).toInt(), m.captured(2).toInt());
        }
    }
    QVERIFY2(view.isValid(), "no module of the package sets VIEW");

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // contentsRect() is the room inside the label's border, where the picture is drawn; size()
    // would count the border too.
    QCOMPARE(TestMainWindow::form(window)->viewlnputImage->contentsRect().size(), view);
}

void TestForms::rowsOfButtons()
{
    MainWindow window;
    MainWindowForm *ui = TestMainWindow::form(window);
    const QList<QWidget *> paging = {ui->btnBack, ui->btnFront, ui->viewCurrentTotal,
                                     ui->btnAbout};
    // Comparing the count first keeps itemAt(i) from returning null in the loop, and also catches
    // an extra item such as a spacer.
    QCOMPARE(ui->horizontalLayout1->count(), paging.size());
    for (int i = 0; i < paging.size(); ++i)
        QCOMPARE(ui->horizontalLayout1->itemAt(i)->widget(), paging[i]);
    const QList<QWidget *> actions = {ui->btnSelectInput, ui->btnConfirm, ui->btnReset};
    QCOMPARE(ui->horizontalLayout2->count(), actions.size());
    for (int i = 0; i < actions.size(); ++i)
        QCOMPARE(ui->horizontalLayout2->itemAt(i)->widget(), actions[i]);
    QCOMPARE(ui->viewCurrentTotal->alignment(), Qt::AlignCenter);
    QCOMPARE(ui->label1->alignment(), Qt::AlignCenter);
    QCOMPARE(ui->viewCalligrapherInfo->font().pointSize(), 16);
    // The family is still the application's default, so the form changes the size of this font but
    // not its family.
    QCOMPARE(ui->viewCalligrapherInfo->font().family(), QFont().family());
}

void TestForms::texts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("subtitle") << "label2" << QStringLiteral("选择书法作品图片，探索相关的书法家");
    QTest::newRow("heading") << "label1" << QStringLiteral("Quorvane V1.0");
    QTest::newRow("back") << "btnBack" << QStringLiteral("后退");
    QTest::newRow("front") << "btnFront" << QStringLiteral("前进");
    QTest::newRow("about") << "btnAbout" << QStringLiteral("关于");
    QTest::newRow("choose") << "btnSelectInput" << QStringLiteral("选择文件");
    QTest::newRow("confirm") << "btnConfirm" << QStringLiteral("确定");
    QTest::newRow("reset") << "btnReset" << QStringLiteral("重置");
}

void TestForms::texts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    MainWindow window;
    // The search covers the descendants of the central widget but not that widget itself, so a row
    // here can name only something inside it.
    QObject *object = TestMainWindow::form(window)->centralwidget->findChild<QObject *>(name);
    QVERIFY(object);
    // Reading the text as a property works for labels and buttons alike, without a cast to either
    // class.
    QCOMPARE(object->property("text").toString(), text);
    // The full-width comma of the subtitle must survive as U+FF0C.
    if (name == QLatin1String("label2"))
        QVERIFY(text.contains(QChar(0xFF0C)));
}

void TestForms::styleSheets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("styleSheet");
    // Shared by the paging row and the action row, the page counter included, so the seven widgets
    // named in the loop below must keep the same style.
    const QString s4 = QStringLiteral("font: 700 14pt \"Microsoft YaHei UI\";");
    QTest::newRow("image area") << "viewlnputImage"
                                << QStringLiteral(
                                       "border: 3px solid;\nborder-color: rgb(255, 85, 0);");
    QTest::newRow("subtitle") << "label2" << QStringLiteral("font: 700 18pt \"Microsoft YaHei\";");
    QTest::newRow("heading") << "label1"
                             << QStringLiteral("font: 700 28pt \"Microsoft YaHei\";\n"
                                               "color: rgb(85, 170, 255);\n"
                                               "background-color: rgb(85, 85, 127);");
    for (const char *name : {"btnBack", "btnFront", "viewCurrentTotal", "btnAbout",
                             "btnSelectInput", "btnConfirm", "btnReset"})
        QTest::newRow(name) << QString::fromLatin1(name) << s4;
    QTest::newRow("page area") << "viewCalligrapherInfo" << QString();
}

void TestForms::styleSheets()
{
    QFETCH(QString, name);
    QFETCH(QString, styleSheet);
    MainWindow window;
    auto *widget = TestMainWindow::form(window)->centralwidget->findChild<QWidget *>(name);
    QVERIFY(widget);
    // Compared as plain strings, so a changed space or line break in the form's style sheet fails
    // even if it looks the same on screen.
    QCOMPARE(widget->styleSheet(), styleSheet);
    // A style sheet on the window would cascade to its children, so the styles have to stay on the
    // single widgets.
    QVERIFY(window.styleSheet().isEmpty());
}

// setupUi() may name only a window that has no name yet. Here the name is set first and must
// survive; windowBasics() and aboutDialogForm() cover windows that get their name from the form.
void TestForms::keepsExistingObjectName()
{
    QMainWindow window;
    window.setObjectName("named");
    MainWindowForm form;
    form.setupUi(&window);
    QCOMPARE(window.objectName(), QStringLiteral("named"));

    QDialog dialog;
    dialog.setObjectName("namedDialog");
    AboutDialogForm aboutForm;
    aboutForm.setupUi(&dialog);
    QCOMPARE(dialog.objectName(), QStringLiteral("namedDialog"));
}

void TestForms::documentAndFont()
{
    MainWindow window;
    QTextDocument *document = TestMainWindow::document(window);
    // Compares addresses: the browser must show the window's own document, not one it created for
    // itself, so that changes to that document appear on screen.
    QCOMPARE(TestMainWindow::form(window)->viewCalligrapherInfo->document(), document);
    const QFont font = document->defaultFont();
    QCOMPARE(font.family(), QStringLiteral("Microsoft Yahei"));
    // This is the default font of the document and is separate from the 16 point font of the
    // browser widget, which rowsOfButtons() checks.
    QCOMPARE(font.pointSize(), 11);
    QCOMPARE(font.weight(), QFont::Normal);
    QVERIFY(!font.italic());
    QVERIFY(document->isEmpty());
}

void TestForms::errorBoxShowsEachMessage()
{
    MainWindow window;
    QMessageBox *box = TestMainWindow::errorBox(window);
    QCOMPARE(box->windowTitle(), QStringLiteral("ERROR"));
    QVERIFY(box->isModal());
    for (const QString &message : {QStringLiteral("first message"), QStringLiteral("second")}) {
        QString seenText, seenTitle;
        QWidget *seen = nullptr;
        // Queued before showError(), because that call runs the box's event loop and returns only
        // when the box is closed. The locals captured by reference are therefore still alive when
        // the answer runs.
        answerNextModal([&](QWidget *modal) {
            seen = modal;
            seenText = static_cast<QMessageBox *>(modal)->text();
            seenTitle = modal->windowTitle();
            static_cast<QMessageBox *>(modal)->accept();
        });
        window.showError(message);
        // The same box serves both messages, so the second round also shows that the first text
        // was replaced. If no box had opened, seen would still be null.
        QCOMPARE(seen, static_cast<QWidget *>(box));
        QCOMPARE(seenText, message);
        QCOMPARE(seenTitle, QStringLiteral("ERROR"));
    }
}

void TestForms::aboutDialogForm()
{
    AboutDialog dialog;
    AboutDialogForm *ui = TestAboutDialog::form(dialog);
    QCOMPARE(dialog.objectName(), QStringLiteral("AboutDialog"));
    QCOMPARE(dialog.metaObject()->className(), "QDialog");
    QCOMPARE(dialog.size(), QSize(400, 300));
    // Equal minimum and maximum sizes keep the user from resizing the dialog.
    QCOMPARE(dialog.minimumSize(), QSize(400, 300));
    QCOMPARE(dialog.maximumSize(), QSize(400, 300));
    QCOMPARE(dialog.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(dialog.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QVERIFY(dialog.isModal());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("关于"));

    QCOMPARE(ui->layoutWidget->objectName(), QStringLiteral("layoutWidget"));
    QCOMPARE(ui->layoutWidget->geometry(), QRect(0, 10, 391, 281));
    QCOMPARE(ui->layoutWidget->parentWidget(), &dialog);
    // The vertical layout belongs to layoutWidget, which has a fixed geometry, and the dialog has
    // no layout of its own. The widget ends at 0 + 391 and 10 + 281, inside the 400 x 300 dialog,
    // and would not follow a change of that size.
    QCOMPARE(dialog.layout(), nullptr);
    QCOMPARE(ui->verticalLayout->objectName(), QStringLiteral("verticalLayout"));
    QCOMPARE(ui->verticalLayout->spacing(), 0);
    QCOMPARE(ui->verticalLayout->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(ui->verticalLayout->itemAt(0)->widget(), ui->label1);
    QCOMPARE(ui->verticalLayout->itemAt(1)->widget(), ui->label2);
    QCOMPARE(ui->verticalLayout->itemAt(2)->widget(), ui->buttonBox);
    // The stretch factors add up to 7, and the text in the middle gets 5 of those parts.
    QCOMPARE(ui->verticalLayout->stretch(0), 1);
    QCOMPARE(ui->verticalLayout->stretch(1), 5);
    QCOMPARE(ui->verticalLayout->stretch(2), 1);

    QCOMPARE(ui->label1->text(), QStringLiteral("Quorvane V1.0"));
    QCOMPARE(ui->label1->font().pointSize(), 20);
    QCOMPARE(ui->label1->font().weight(), QFont::Bold);
    QCOMPARE(ui->label1->alignment(), Qt::AlignCenter);

    QCOMPARE(ui->label2->font().pointSize(), 14);
    QCOMPARE(int(ui->label2->alignment()), 0x0021);
    QCOMPARE(ui->label2->margin(), 10);
    // Without word wrap the lines on screen are exactly those made by the line breaks in the text.
    QVERIFY(!ui->label2->wordWrap());
    const QStringList lines = ui->label2->text().split(QLatin1Char('\n'));
    // split() keeps empty parts, so the blank lines at 2 and 6 count towards the eight. A wrong
    // count ends the test here, before an index could run past the list.
    QCOMPARE(lines.size(), 8);
    QVERIFY(!lines[0].isEmpty());
    QVERIFY(!lines[1].isEmpty());
    QVERIFY(lines[2].isEmpty());
    QCOMPARE(lines[3], QStringLiteral("深度学习：Pytorch"));
    QCOMPARE(lines[4], QStringLiteral("图像识别：OpenCV"));
    QCOMPARE(lines[5], QStringLiteral("UI系统：Qt6"));
    QVERIFY(lines[6].isEmpty());
    QCOMPARE(lines[7], QStringLiteral("资料整理自互联网"));

    QCOMPARE(ui->buttonBox->standardButtons(), QDialogButtonBox::Ok);
    QCOMPARE(ui->buttonBox->orientation(), Qt::Horizontal);
    QCOMPARE(ui->buttonBox->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(ui->buttonBox->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
}

void TestForms::aboutOpensSameDialog()
{
    MainWindow window;
    window.show();
    auto *button = TestMainWindow::form(window)->btnAbout;
    QList<QWidget *> opened;
    for (int i = 0; i < 2; ++i) {
        // One queued answer serves one dialog, so each round needs its own.
        answerNextModal([&](QWidget *modal) {
            opened.append(modal);
            QCOMPARE(modal->size(), QSize(400, 300));
            auto *box = modal->findChild<QDialogButtonBox *>("buttonBox");
            QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
        });
        // The click does not return until the dialog is closed, so opened has its new entry before
        // the next round begins.
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QCOMPARE(opened.size(), 2);
    // Both clicks must open the dialog that the window holds as a member, not a new one each time.
    QCOMPARE(opened[0], static_cast<QWidget *>(TestMainWindow::aboutDialog(window)));
    QCOMPARE(opened[1], opened[0]);
    QVERIFY(!opened[0]->isVisible());
}

void TestForms::aboutClosesEveryWay_data()
{
    // A plain number picks the branch in aboutClosesEveryWay(): 0 clicks OK, 1 presses Escape, and
    // any other value closes the dialog.
    QTest::addColumn<int>("way");
    QTest::addColumn<int>("result");
    QTest::newRow("OK button") << 0 << int(QDialog::Accepted);
    QTest::newRow("Escape") << 1 << int(QDialog::Rejected);
    QTest::newRow("close") << 2 << int(QDialog::Rejected);
}

void TestForms::aboutClosesEveryWay()
{
    QFETCH(int, way);
    QFETCH(int, result);
    MainWindow window;
    window.show();
    AboutDialog *dialog = TestMainWindow::aboutDialog(window);
    answerNextModal([way](QWidget *modal) {
        if (way == 0)
            QTest::mouseClick(modal->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok),
                              Qt::LeftButton);
        else if (way == 1)
            QTest::keyClick(modal, Qt::Key_Escape);
        else
            modal->close();
    });
    // Called directly instead of through the button, which aboutOpensSameDialog() covers. It
    // returns once the queued answer has closed the dialog.
    window.onAbout();
    // The dialog belongs to the window and outlives its closing, so its result can still be read
    // here.
    QCOMPARE(dialog->result(), result);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(window.windowTitle(), QStringLiteral("Quorvane V1.0"));
}

// Creates the QApplication that widgets need before running the slots. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestForms)
#include "tst_forms.moc"
