/*
 * Builds the main window's widgets in a two-column grid and fills the record of pointers through
 * which MainWindow later connects the buttons and shows pictures and pages. setupUi creates the
 * widgets without texts, places them, and calls retranslateUi near its end to supply the wording.
 * It has to run before any pointer in the record is used, since none has an initial value. No
 * click is wired to an action by name here; MainWindow's constructor makes those connections
 * itself.
 */
#include "mainwindowform.h"

#include <QCoreApplication>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMetaObject>
#include <QPushButton>
#include <QTextBrowser>
#include <QWidget>

namespace {

const char buttonStyle[] = "font: 700 14pt \"Microsoft YaHei UI\";";

// The parent owns the returned button. Its caption stays empty until retranslateUi runs, so a new
// button needs a line there too.
QPushButton *makeButton(QWidget *parent, const char *name)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setStyleSheet(QString::fromUtf8(buttonStyle));
    return button;
}

} // namespace

void MainWindowForm::setupUi(QMainWindow *window)
{
    if (window->objectName().isEmpty())
        window->setObjectName("MainWindow");
    window->resize(1142, 724);
    window->setStyleSheet(QString());

    centralwidget = new QWidget(window);
    centralwidget->setObjectName("centralwidget");

    gridLayout_2 = new QGridLayout(centralwidget);
    gridLayout_2->setObjectName("gridLayout_2");

    // Created without a parent: gridLayout_2 takes it over in the addLayout call further down,
    // just as this grid takes over the two button rows.
    gridLayout = new QGridLayout();
    gridLayout->setObjectName("gridLayout");

    viewlnputImage = new QLabel(centralwidget);
    viewlnputImage->setObjectName("viewlnputImage");
    // The border takes its width out of the label's contents rectangle, which is the size
    // MainWindow::showImage scales pictures to.
    viewlnputImage->setStyleSheet(
        QString::fromUtf8("border: 3px solid;\nborder-color: rgb(255, 85, 0);"));
    viewlnputImage->setScaledContents(true);
    gridLayout->addWidget(viewlnputImage, 2, 0, 1, 1);

    label2 = new QLabel(centralwidget);
    label2->setObjectName("label2");
    label2->setStyleSheet(QString::fromUtf8("font: 700 18pt \"Microsoft YaHei\";"));
    gridLayout->addWidget(label2, 1, 0, 1, 1);

    label1 = new QLabel(centralwidget);
    label1->setObjectName("label1");
    label1->setStyleSheet(QString::fromUtf8("font: 700 28pt \"Microsoft YaHei\";\n"
                                            "color: rgb(85, 170, 255);\n"
                                            "background-color: rgb(85, 85, 127);"));
    label1->setAlignment(Qt::AlignCenter);
    // The numbers are row, column, row span and column span, so the title covers both columns of
    // row 0.
    gridLayout->addWidget(label1, 0, 0, 1, 2);

    horizontalLayout1 = new QHBoxLayout();
    horizontalLayout1->setObjectName("horizontalLayout1");
    btnBack = makeButton(centralwidget, "btnBack");
    horizontalLayout1->addWidget(btnBack);
    btnFront = makeButton(centralwidget, "btnFront");
    horizontalLayout1->addWidget(btnFront);
    viewCurrentTotal = new QLabel(centralwidget);
    viewCurrentTotal->setObjectName("viewCurrentTotal");
    viewCurrentTotal->setStyleSheet(QString::fromUtf8(buttonStyle));
    viewCurrentTotal->setAlignment(Qt::AlignCenter);
    horizontalLayout1->addWidget(viewCurrentTotal);
    btnAbout = makeButton(centralwidget, "btnAbout");
    horizontalLayout1->addWidget(btnAbout);
    gridLayout->addLayout(horizontalLayout1, 1, 1, 1, 1);

    horizontalLayout2 = new QHBoxLayout();
    horizontalLayout2->setObjectName("horizontalLayout2");
    btnSelectInput = makeButton(centralwidget, "btnSelectInput");
    horizontalLayout2->addWidget(btnSelectInput);
    btnConfirm = makeButton(centralwidget, "btnConfirm");
    horizontalLayout2->addWidget(btnConfirm);
    btnReset = makeButton(centralwidget, "btnReset");
    horizontalLayout2->addWidget(btnReset);
    gridLayout->addLayout(horizontalLayout2, 3, 0, 1, 1);

    viewCalligrapherInfo = new QTextBrowser(centralwidget);
    viewCalligrapherInfo->setObjectName("viewCalligrapherInfo");
    QFont browserFont;
    browserFont.setPointSize(16);
    viewCalligrapherInfo->setFont(browserFont);
    // Spans rows 2 and 3, so the text reaches down beside both the picture and the file buttons.
    gridLayout->addWidget(viewCalligrapherInfo, 2, 1, 2, 1);

    // Stretches add up to 24, so the picture row gets about 20/24 of the height: roughly 600 of
    // 720 pixels, as far as minimum sizes allow. The two columns share the width equally.
    gridLayout->setRowStretch(0, 2);
    gridLayout->setRowStretch(1, 1);
    gridLayout->setRowStretch(2, 20);
    gridLayout->setRowStretch(3, 1);
    gridLayout->setColumnStretch(0, 1);
    gridLayout->setColumnStretch(1, 1);

    gridLayout_2->addLayout(gridLayout, 0, 1, 1, 1);

    window->setCentralWidget(centralwidget);

    // Has to follow the creation of every widget, because it writes through their pointers.
    retranslateUi(window);

    QMetaObject::connectSlotsByName(window);
}

void MainWindowForm::retranslateUi(QMainWindow *window)
{
    window->setWindowTitle(QCoreApplication::translate("MainWindow", "Quorvane V1.0", nullptr));
    // Setting text on a label removes its pixmap, so calling this method again later also clears
    // the picture on show; the page counter below is blanked in the same way.
    viewlnputImage->setText(QString());
    label2->setText(QCoreApplication::translate(
        "MainWindow", "选择书法作品图片，探索相关的书法家", nullptr));
    label1->setText(QCoreApplication::translate("MainWindow", "Quorvane V1.0", nullptr));
    btnBack->setText(QCoreApplication::translate("MainWindow", "后退", nullptr));
    btnFront->setText(QCoreApplication::translate("MainWindow", "前进", nullptr));
    viewCurrentTotal->setText(QString());
    btnAbout->setText(QCoreApplication::translate("MainWindow", "关于", nullptr));
    btnSelectInput->setText(QCoreApplication::translate("MainWindow", "选择文件", nullptr));
    btnConfirm->setText(QCoreApplication::translate("MainWindow", "确定", nullptr));
    btnReset->setText(QCoreApplication::translate("MainWindow", "重置", nullptr));
}
