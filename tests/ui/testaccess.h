/*
 * Static accessors that hand the tests the private members of both windows. Pointers and
 * references lead to the live object, so writing through inputImage, resultImage or ids changes
 * the window itself, while currentIndex and hasProcessor return plain values that can only be
 * read.
 */
#ifndef TESTACCESS_H
#define TESTACCESS_H

#include "aboutdialog.h"
#include "mainwindow.h"

#include <QImage>
#include <QList>
#include <QMessageBox>
#include <QTextDocument>

class AboutDialogForm;
class MainWindowForm;

// Friends of the windows: the tests read and set their private state.
class TestMainWindow
{
public:
    static MainWindowForm *form(MainWindow &w) { return w.ui; }
    static QTextDocument *document(MainWindow &w) { return &w.infoDocument; }
    static QMessageBox *errorBox(MainWindow &w) { return &w.errorBox; }
    static AboutDialog *aboutDialog(MainWindow &w) { return &w.aboutDialog; }
    static QImage &inputImage(MainWindow &w) { return w.inputImage; }
    static QImage &resultImage(MainWindow &w) { return w.resultImage; }
    static QList<int> &ids(MainWindow &w) { return w.calligrapherIds; }
    static int currentIndex(MainWindow &w) { return w.currentIndex; }
    static bool hasProcessor(MainWindow &w) { return bool(w.processor); }
};

class TestAboutDialog
{
public:
    static AboutDialogForm *form(AboutDialog &d) { return d.ui; }
};

#endif
