/*
 * Gives the UI tests a way into the private members of MainWindow and AboutDialog. The getters
 * hand out pointers and references into the window itself, so a test that writes through one
 * changes the live window, and none may be used after the window is gone. showResult() puts a
 * finished recognition in place without calling the processor itself.
 */
#ifndef TESTACCESS_H
#define TESTACCESS_H

#include "aboutdialog.h"
#include "mainwindow.h"

#include <QImage>
#include <QList>
#include <QMessageBox>
#include <QTextDocument>

// Only pointers to the forms pass through here, so declarations are enough; a test that reaches
// into a form includes its header.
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
    // The window as a recognition that gave this picture, ids and text leaves it.
    static void showResult(MainWindow &w, const QImage &picture, const QList<int> &ids,
                           const RecognitionRecord &record)
    {
        // The fields are set before the calls below, so whatever those read is already the new
        // result.
        w.resultImage = picture;
        w.calligrapherIds = ids;
        w.resultRecord = record;
        w.resultShown = true;
        w.showImage(picture);
        w.showCalligrapher(0);
        w.updateResultActions();
    }
};

class TestAboutDialog
{
public:
    static AboutDialogForm *form(AboutDialog &d) { return d.ui; }
};

#endif
