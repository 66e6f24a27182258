#include "mainwindow.h"

#include "calligrapherkeys.h"
#include "calligraphyprocessor.h"
#include "mainwindowform.h"
#include "picturefile.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResource>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <functional>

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

// The area's ground around a picture of other proportions: the recognizer's too.
const QColor areaGround(235, 235, 235);
const QColor warningGround(255, 241, 196);
const QColor warningInk(110, 60, 0);

// The label stretches what it holds over its whole area; a pixmap made at the
// area's size with the picture fitted inside, undistorted, survives that.
// A warning takes a strip above the picture.
QPixmap composeForArea(const QImage &picture, const QSize &area, const QString &warningHead,
                       const QString &warningName, const QFont &font)
{
    if (area.isEmpty())
        return QPixmap::fromImage(picture, Qt::AutoColor);
    QImage canvas(area, QImage::Format_RGB32);
    canvas.fill(areaGround);
    QPainter painter(&canvas);
    QRect room = canvas.rect();
    if (!warningHead.isEmpty()) {
        const QFontMetrics metrics(font);
        const QRect strip(0, 0, area.width(), metrics.height() + 8);
        painter.fillRect(strip, warningGround);
        painter.setPen(warningInk);
        painter.setFont(font);
        const QRect line = strip.adjusted(6, 0, -6, 0);
        const int nameRoom = line.width() - metrics.horizontalAdvance(warningHead);
        painter.drawText(line, Qt::AlignVCenter | Qt::AlignLeft,
                         warningHead + metrics.elidedText(warningName, Qt::ElideMiddle,
                                                          qMax(nameRoom, 0)));
        room.setTop(strip.bottom() + 1);
    }
    const QSize fitted = picture.size().scaled(room.size(), Qt::KeepAspectRatio);
    const QPoint at(room.x() + (room.width() - fitted.width()) / 2,
                    room.y() + (room.height() - fitted.height()) / 2);
    if (fitted == picture.size())
        painter.drawImage(at, picture);
    else if (!fitted.isEmpty())
        painter.drawImage(at, picture.scaled(fitted, Qt::IgnoreAspectRatio,
                                             Qt::SmoothTransformation));
    painter.end();
    return QPixmap::fromImage(canvas, Qt::AutoColor);
}

// Calls back when the watched widget changes size.
class ResizeWatcher : public QObject
{
public:
    ResizeWatcher(QObject *parent, std::function<void()> resized)
        : QObject(parent), resized(std::move(resized))
    {
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            resized();
        return false;
    }

private:
    std::function<void()> resized;
};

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
    // Qt's own dialogs and menus, in Chinese, draw in the default family, whose
    // Chinese fallback is as much fontconfig's choice.
    const QString defaultFamily = QApplication::font().family();
    for (const QString &family : {QStringLiteral("Microsoft YaHei"),
                                  QStringLiteral("Microsoft YaHei UI"), defaultFamily})
        QFont::insertSubstitutions(family, {QStringLiteral("Noto Sans CJK SC"),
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

    copyTextAction = new QAction(QStringLiteral("复制释文"), this);
    copyTextAction->setShortcut(QKeySequence::Copy);
    saveImageAction = new QAction(QStringLiteral("保存标注图片…"), this);
    saveImageAction->setShortcut(QKeySequence::Save);
    showTextAction = new QAction(QStringLiteral("查看完整释文…"), this);
    for (QAction *action : {copyTextAction, saveImageAction, showTextAction})
        ui->viewlnputImage->addAction(action);
    // A menu of the window's own: one of the area's children would take on its
    // frame from the area's style sheet.
    ui->viewlnputImage->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->viewlnputImage, &QWidget::customContextMenuRequested, this,
            &MainWindow::onImageMenu);
    connect(copyTextAction, &QAction::triggered, this, &MainWindow::onCopyText);
    connect(saveImageAction, &QAction::triggered, this, &MainWindow::onSaveImage);
    connect(showTextAction, &QAction::triggered, this, &MainWindow::onShowText);
    updateResultActions();

    // The shown picture is composed for the area's size, so a new size composes
    // it again, once the resizing has come to rest: a large scan takes a while.
    // The pixmap must not become the area's minimum, or the window could not
    // be made smaller again.
    ui->viewlnputImage->setMinimumSize(1, 1);
    areaTimer = new QTimer(this);
    areaTimer->setSingleShot(true);
    areaTimer->setInterval(60);
    connect(areaTimer, &QTimer::timeout, this, &MainWindow::refreshArea);
    ui->viewlnputImage->installEventFilter(
        new ResizeWatcher(this, [this] { areaTimer->start(); }));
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
    if (!lastFolder.isEmpty() && QFileInfo(lastFolder).isDir())
        dialog.setDirectory(lastFolder);
    if (dialog.exec() == 0)
        return;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return;
    inputPath = files.first();
    rememberFolder(QFileInfo(inputPath).absolutePath());
    PictureFile file = PictureFile::read(inputPath);
    inputImage = std::move(file.image);
    inputDamaged = file.damaged;
    resultShown = false;
    updateResultActions();
    areaMessage = file.unreadable;
    if (inputImage.isNull())
        showUnreadable(areaMessage);
    else
        showImage(inputImage);
    showCalligrapher(-1);
}

void MainWindow::refreshArea()
{
    const QPixmap shown = ui->viewlnputImage->pixmap();
    if (!shown.isNull() && shown.size() == ui->viewlnputImage->contentsRect().size())
        return;
    if (!shownImage.isNull())
        showImage(QImage(shownImage));
    else if (!areaMessage.isEmpty())
        showUnreadable(areaMessage);
}

void MainWindow::showUnreadable(const QString &line)
{
    shownImage = QImage();
    QLabel *area = ui->viewlnputImage;
    const int room = area->contentsRect().width() - 16;
    const QString shown = area->fontMetrics().elidedText(line, Qt::ElideMiddle, qMax(room, 0));
    area->setText(QStringLiteral("<p align=\"center\">%1</p>").arg(shown.toHtmlEscaped()));
}

void MainWindow::rememberFolder(const QString &folder)
{
    // for this run only: the application keeps no settings
    lastFolder = folder;
}

void MainWindow::updateResultActions()
{
    const bool text = resultShown && !resultRecord.isEmpty();
    copyTextAction->setEnabled(text);
    showTextAction->setEnabled(text);
    saveImageAction->setEnabled(resultShown && !resultImage.isNull());
}

QString MainWindow::resultText() const
{
    QString text = resultRecord.text;
    if (!resultRecord.sourceTitle.isEmpty()) {
        text += QStringLiteral("\n出处：《%1》").arg(resultRecord.sourceTitle);
        if (!resultRecord.sourceAuthor.isEmpty())
            text += QStringLiteral("  ") + resultRecord.sourceAuthor;
    }
    return text;
}

void MainWindow::onImageMenu(const QPoint &position)
{
    QMenu menu(this);
    menu.addActions(ui->viewlnputImage->actions());
    menu.exec(ui->viewlnputImage->mapToGlobal(position));
}

void MainWindow::onCopyText()
{
    if (!copyTextAction->isEnabled())
        return;
    QGuiApplication::clipboard()->setText(resultText());
}

void MainWindow::onShowText()
{
    if (!showTextAction->isEnabled())
        return;
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("释文"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *view = new QPlainTextEdit(&dialog);
    view->setReadOnly(true);
    view->setFont(QFont(QStringLiteral("Microsoft YaHei"), 14));
    view->setPlainText(resultText());
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(view);
    layout->addWidget(buttons);
    dialog.resize(560, 420);
    dialog.exec();
}

void MainWindow::onSaveImage()
{
    if (!saveImageAction->isEnabled())
        return;
    const QFileInfo input(inputPath);
    QFileDialog dialog(this, QStringLiteral("保存标注图片"), QString(),
                       QStringLiteral("PNG 图片 (*.png)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("png"));
    dialog.setDirectory(!lastFolder.isEmpty() && QFileInfo(lastFolder).isDir() ? lastFolder
                                                                               : input.absolutePath());
    const QString base = input.completeBaseName().isEmpty() ? QStringLiteral("书法")
                                                            : input.completeBaseName();
    dialog.selectFile(base + QStringLiteral("-标注.png"));
    if (dialog.exec() == 0 || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().first();
    rememberFolder(QFileInfo(path).absolutePath());
    QImageWriter writer(path, "png");
    if (!writer.write(resultImage))
        showError(QStringLiteral("无法保存 %1：%2").arg(path, writer.errorString()));
}

void MainWindow::showImage(const QImage &image)
{
    // A null picture clears the area; scaling a null pixmap would only print a warning.
    shownImage = image;
    if (image.isNull()) {
        ui->viewlnputImage->clear();
        return;
    }
    // Scaled to the area inside the border: a pixmap as large as the whole label
    // makes the label ask for its border once more, and the window grew with
    // every picture shown.
    QString head, name;
    if (inputDamaged) {
        head = QStringLiteral("⚠ 图片已损坏，只读出了一部分，结果仅供参考：");
        name = QFileInfo(inputPath).fileName();
    }
    ui->viewlnputImage->setPixmap(composeForArea(image, ui->viewlnputImage->contentsRect().size(),
                                                 head, name, ui->viewlnputImage->font()));
}

void MainWindow::onReset()
{
    inputImage = QImage();
    resultImage = QImage();
    inputPath.clear();
    inputDamaged = false;
    areaMessage.clear();
    showImage(inputImage);
    calligrapherIds.clear();
    showCalligrapher(-1);
    resultRecord = RecognitionRecord();
    resultShown = false;
    updateResultActions();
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
    resultRecord = processor->lastRecognition();
    resultShown = true;
    showImage(resultImage);
    showCalligrapher(0);
    updateResultActions();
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
