#include "mainwindow.h"

#include <QApplication>

int main(int, char **)
{
    // No argument reaches Qt: the application takes no command line at all.
    int argc = 0;
    QApplication application(argc, nullptr);
    MainWindow window;
    window.show();
    return QApplication::exec();
}
