#ifndef MAINWINDOWFORM_H
#define MAINWINDOWFORM_H

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QMainWindow;
class QPushButton;
class QTextBrowser;
class QWidget;

// The main window's widget tree. The record only points at the widgets: they are
// children of the window and die with it.
class MainWindowForm
{
public:
    QWidget *centralwidget;
    QGridLayout *gridLayout_2;
    QGridLayout *gridLayout;
    QLabel *viewlnputImage;
    QLabel *label2;
    QLabel *label1;
    QHBoxLayout *horizontalLayout1;
    QPushButton *btnBack;
    QPushButton *btnFront;
    QLabel *viewCurrentTotal;
    QPushButton *btnAbout;
    QHBoxLayout *horizontalLayout2;
    QPushButton *btnSelectInput;
    QPushButton *btnConfirm;
    QPushButton *btnReset;
    QTextBrowser *viewCalligrapherInfo;

    void setupUi(QMainWindow *window);
    void retranslateUi(QMainWindow *window);
};

#endif
