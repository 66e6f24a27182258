#ifndef BRIDGETEST_H
#define BRIDGETEST_H

#include "calligraphyprocessor.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QTemporaryFile>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <unistd.h>

// The fake modules read a command from the bottom row of the picture: "cmd:" and
// the command, ended by a zero byte.
inline QImage commandPicture(const QByteArray &command, int width = 64, int height = 8)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(qRgb(90, 120, 150));
    const QByteArray text = "cmd:" + command + '\0';
    Q_ASSERT(text.size() <= width * 4);
    std::copy(text.begin(), text.end(), picture.scanLine(height - 1));
    return picture;
}

// The picture the fake modules return for "pattern" commands.
inline QImage patternPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb((x * 7 + y * 3) % 256, y % 241, x % 251));
    }
    return picture;
}

// The message of the std::runtime_error thrown by call, or a null string.
inline QString errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::runtime_error &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

inline QString constructionError()
{
    return errorOf([] { CalligraphyProcessor processor; });
}

// Collects what is written to file descriptor 2, by this code and by Python alike.
class StderrCapture
{
public:
    StderrCapture()
    {
        if (!file.open())
            return;
        std::fflush(stderr);
        saved = ::dup(2);
        ::dup2(file.handle(), 2);
    }
    ~StderrCapture() { finish(); }

    QString finish()
    {
        if (saved >= 0) {
            std::fflush(stderr);
            ::dup2(saved, 2);
            ::close(saved);
            saved = -1;
            file.seek(0);
            text = QString::fromUtf8(file.readAll());
        }
        return text;
    }

private:
    QTemporaryFile file;
    int saved = -1;
    QString text;
};

inline quint32 crc32(const uchar *data, qsizetype size)
{
    quint32 crc = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

#endif
