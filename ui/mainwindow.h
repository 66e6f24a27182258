#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "aboutdialog.h"
#include "calligraphyprocessor.h"

#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QTextDocument>

#include <memory>

class MainWindowForm;
class QAction;
class QTimer;

class MainWindow : public QMainWindow
{
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    void showError(const QString &message);
    void onAbout();
    void onBack();
    void onFront();
    void onSelectInput();
    void onConfirm();
    void onReset();
    void ensureProcessor();
    void showImage(const QImage &image);
    void showCalligrapher(int index);

    // Taking the result away: the image area's context menu and the usual keys.
    void onCopyText();
    void onSaveImage();
    void onShowText();
    void onImageMenu(const QPoint &position);

private:
    friend class TestMainWindow;

    // Declared first so that it is destroyed last: finalizing the interpreter
    // comes after everything else the window owns is gone.
    std::unique_ptr<CalligraphyProcessor> processor;
    MainWindowForm *ui;
    QImage inputImage;
    QImage resultImage;
    QTextDocument infoDocument;
    QList<int> calligrapherIds;
    int currentIndex = -1;
    AboutDialog aboutDialog;
    QMessageBox errorBox;

    // The text of the shown result, when the recognizer gave one.
    RecognitionRecord resultRecord;
    QString inputPath;
    // The chosen file held only part of its picture: said beside it and its result.
    bool inputDamaged = false;
    bool resultShown = false;
    QString lastFolder;
    // What the area shows, to compose again for a new size: a picture, or the
    // line for a file it could not read.
    QImage shownImage;
    QString areaMessage;
    QTimer *areaTimer;
    QAction *copyTextAction;
    QAction *saveImageAction;
    QAction *showTextAction;

    void showUnreadable(const QString &line);
    void refreshArea();
    void updateResultActions();
    void rememberFolder(const QString &folder);
    QString resultText() const;
};

#endif
