#include "mainwindow.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

int main(int, char **)
{
    // No argument reaches Qt: the application takes no command line at all.
    int argc = 0;
    QApplication application(argc, nullptr);
    // The window speaks Chinese whatever the system's language; Qt's own dialogs
    // (the file chooser, the buttons of message boxes) should too.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                     QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);
    MainWindow window;
    window.show();
    return QApplication::exec();
}
