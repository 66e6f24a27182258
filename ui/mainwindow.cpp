#include "mainwindow.h"

#include "calligrapherkeys.h"
#include "calligraphyprocessor.h"
#include "mainwindowform.h"

#include <QApplication>
#include <QFileDialog>
#include <QFont>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QResource>
#include <QTextBrowser>

#include <exception>

namespace {

// Scans of whole scrolls run to hundreds of megapixels; Qt's default limit of
// 256 MB refuses them, while some limit must stay against decompression bombs.
constexpr int imageAllocationLimitMB = 2048;

// The bundle in the working directory comes first; a window started from a menu
// or another folder falls back to the bundle that sits with the executable.
void registerPageBundle()
{
    if (QResource::registerResource(QStringLiteral("resource.rcc"), QString()))
        return;
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString candidates[] = {
        appDir + QStringLiteral("/resource.rcc"),
        appDir + QStringLiteral("/" QUORVANE_DATADIR_FROM_BINDIR "/resource.rcc"),
    };
    for (const QString &candidate : candidates) {
        if (QResource::registerResource(candidate, QString()))
            return;
    }
}

// Keeps the wait cursor up while the recognizer holds the GUI thread.
class BusyCursor
{
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), ui(new MainWindowForm), aboutDialog(this), errorBox(this)
{
    QImageReader::setAllocationLimit(imageAllocationLimitMB);
    // Where the interface's families are missing, fontconfig may offer a brush-style
    // face with faked bold; the plain CJK sans reads as they were meant to.
    for (const char *family : {"Microsoft YaHei", "Microsoft YaHei UI"})
        QFont::insertSubstitutions(QString::fromLatin1(family),
                                   {QStringLiteral("Noto Sans CJK SC"),
                                    QStringLiteral("Source Han Sans SC"),
                                    QStringLiteral("WenQuanYi Micro Hei")});
    registerPageBundle();
    ui->setupUi(this);

    infoDocument.setDefaultFont(QFont(QStringLiteral("Microsoft Yahei"), 11, -1, false));
    ui->viewCalligrapherInfo->setDocument(&infoDocument);

    errorBox.setWindowTitle(QStringLiteral("ERROR"));
    errorBox.setModal(true);

    connect(ui->btnBack, &QPushButton::clicked, this, &MainWindow::onBack);
    connect(ui->btnFront, &QPushButton::clicked, this, &MainWindow::onFront);
    connect(ui->btnAbout, &QPushButton::clicked, this, &MainWindow::onAbout);
    connect(ui->btnSelectInput, &QPushButton::clicked, this, &MainWindow::onSelectInput);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &MainWindow::onConfirm);
    connect(ui->btnReset, &QPushButton::clicked, this, &MainWindow::onReset);
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::showError(const QString &message)
{
    errorBox.setText(message);
    errorBox.exec();
}

void MainWindow::onAbout()
{
    aboutDialog.exec();
}

void MainWindow::onSelectInput()
{
    QFileDialog dialog(this, QString(), QString(), QString());
    dialog.setModal(true);
    dialog.setNameFilter(
        tr("Images (*.bmp *.gif *.jpg *.jpeg *.png *.pbm *.pgm *.ppm *.xbm *.xpm)", nullptr, -1));
    if (dialog.exec() == 0)
        return;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return;
    inputImage.load(files.first(), nullptr);
    showImage(inputImage);
    showCalligrapher(-1);
}

void MainWindow::showImage(const QImage &image)
{
    // A null picture clears the area; scaling a null pixmap would only print a warning.
    if (image.isNull()) {
        ui->viewlnputImage->clear();
        return;
    }
    // Scaled to the area inside the border: a pixmap as large as the whole label
    // makes the label ask for its border once more, and the window grew with
    // every picture shown.
    const QPixmap pixmap = QPixmap::fromImage(image, Qt::AutoColor);
    ui->viewlnputImage->setPixmap(pixmap.scaled(ui->viewlnputImage->contentsRect().size(),
                                                Qt::KeepAspectRatio, Qt::FastTransformation));
}

void MainWindow::onReset()
{
    inputImage = QImage();
    resultImage = QImage();
    showImage(inputImage);
    calligrapherIds.clear();
    showCalligrapher(-1);
}

void MainWindow::onConfirm()
{
    if (inputImage.isNull())
        return;
    // Failures end here, after their message: nothing may leave a click handler.
    try {
        ensureProcessor();
    } catch (const std::exception &) {
        return;
    }
    try {
        BusyCursor busy;
        processor->process(inputImage, resultImage, calligrapherIds);
    } catch (const std::exception &error) {
        showError(QString::fromUtf8(error.what()));
        return;
    }
    showImage(resultImage);
    showCalligrapher(0);
}

void MainWindow::ensureProcessor()
{
    if (processor)
        return;
    try {
        BusyCursor busy;
        processor = std::make_unique<CalligraphyProcessor>();
    } catch (const std::exception &error) {
        showError(QString::fromUtf8(error.what()));
        throw;
    }
}

void MainWindow::showCalligrapher(int index)
{
    const int last = int(calligrapherIds.size()) - 1;
    currentIndex = index > last ? last : (index < -1 ? -1 : index);

    if (currentIndex == -1) {
        infoDocument.clear();
        ui->viewCurrentTotal->setText(QString());
        return;
    }

    const int id = calligrapherIds.at(currentIndex);
    if (id < 0 || id >= calligrapherCount)
        return;

    const QString path =
        QStringLiteral(":/static/%1.html").arg(QString::fromUtf8(calligrapherKeys[id]), 0);
    const QResource page(path, QLocale());
    // uncompressedData() gives the stored bytes of an uncompressed page as they are,
    // and still reads a page that a default rcc run compressed.
    QByteArray bytes = page.uncompressedData();
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    infoDocument.setHtml(QString::fromUtf8(bytes));

    ui->viewCurrentTotal->setText(QStringLiteral("%1/%2")
                                      .arg(currentIndex + 1, 0)
                                      .arg(qsizetype(calligrapherIds.size()), 0));
}

void MainWindow::onBack()
{
    if (currentIndex < 0)
        return;
    showCalligrapher(currentIndex - 1);
}

void MainWindow::onFront()
{
    if (currentIndex < 0)
        return;
    showCalligrapher(currentIndex + 1);
}
