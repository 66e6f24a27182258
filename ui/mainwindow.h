#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "aboutdialog.h"

#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QTextDocument>

#include <memory>

class CalligraphyProcessor;
class MainWindowForm;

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
};

#endif
