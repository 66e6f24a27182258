/*
 * Reads a picture file for the window and judges whether it was cut short. PictureFile::read first
 * turns away paths that can't hold a picture, then decodes, then maps the raw file and passes its
 * bytes to isTruncatedPicture, which picks the JPEG or PNG walker by signature. The walkers follow
 * segment or chunk lengths without decoding. A null image comes back with a message in unreadable;
 * otherwise damaged tells whether the picture is partial.
 */
#include "picturefile.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <cstring>

namespace {

bool truncatedJpeg(const uchar *d, qsizetype n)
{
    qsizetype i = 2;
    for (;;) {
        // Stray bytes before a marker are skipped, as decoders skip them.
        while (i < n && d[i] != 0xFF)
            ++i;
        while (i < n && d[i] == 0xFF)
            ++i;
        if (i >= n)
            return true;
        const uchar marker = d[i++];
        if (marker == 0xD9) // end of image
            return false;
        // These markers stand alone with no length field, so reading one here would misplace the
        // walk.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (i + 2 > n)
            return true;
        // Big-endian, and it counts its own two bytes: 00 10 gives 16, two for the length and 14
        // of payload, so adding it to i lands just past the segment.
        const qsizetype length = (qsizetype(d[i]) << 8) | d[i + 1];
        if (length < 2 || i + length > n)
            return true;
        i += length;
        if (marker != 0xDA)
            continue;
        // The scan's coded data runs to the next 0xFF that is neither a stuffed
        // zero, a restart marker nor a fill byte.
        for (;;) {
            const void *found = std::memchr(d + i, 0xFF, size_t(n - i));
            if (!found)
                return true;
            i = static_cast<const uchar *>(found) - d;
            if (i + 1 >= n)
                return true;
            const uchar next = d[i + 1];
            // Leaving the loop keeps i on the 0xFF, so the outer loop reads that marker next; a
            // file with several scans is walked through each.
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
                i += 2;
            else if (next == 0xFF)
                i += 1;
            else
                break;
        }
    }
}

bool truncatedPng(const uchar *d, qsizetype n)
{
    qsizetype i = 8;
    while (i + 8 <= n) {
        const quint32 length = (quint32(d[i]) << 24) | (quint32(d[i + 1]) << 16) |
                               (quint32(d[i + 2]) << 8) | quint32(d[i + 3]);
        // A chunk has 12 bytes besides its data: length, type and checksum. The right side may go
        // negative near the end, which the signed comparison reports as cut.
        if (qsizetype(length) > n - i - 12)
            return true;
        if (std::memcmp(d + i + 4, "IEND", 4) == 0)
            return false;
        i += 12 + qsizetype(length);
    }
    return true;
}

QString unreadableLine(const QString &path, const QString &why)
{
    // Both arguments go in at once, so a file name containing %2 isn't itself substituted.
    return QStringLiteral("无法读取 %1：%2").arg(QFileInfo(path).fileName(), why);
}

} // namespace

bool isTruncatedPicture(QByteArrayView bytes)
{
    const auto *d = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF)
        return truncatedJpeg(d, n);
    if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0)
        return truncatedPng(d, n);
    return false;
}

PictureFile PictureFile::read(const QString &path)
{
    PictureFile file;
    const QFileInfo info(path);
    if (!info.exists())
        file.unreadable = unreadableLine(path, QStringLiteral("文件不存在"));
    else if (!info.isFile())
        file.unreadable = unreadableLine(path, QStringLiteral("这不是一个文件"));
    else if (info.size() == 0)
        file.unreadable = unreadableLine(path, QStringLiteral("文件是空的"));
    if (!file.unreadable.isEmpty())
        return file;

    QImageReader reader(path);
    file.image = reader.read();
    // Mapped, not read: a scan's file is walked without a second copy in memory.
    QFile bytes(path);
    if (bytes.open(QIODevice::ReadOnly)) {
        if (const uchar *mapped = bytes.map(0, bytes.size())) {
            file.damaged = isTruncatedPicture(
                QByteArrayView(reinterpret_cast<const char *>(mapped), bytes.size()));
            bytes.unmap(const_cast<uchar *>(mapped));
        }
    }
    if (file.image.isNull()) {
        // A cut PNG gives the decoder nothing at all, a cut JPEG its first part.
        QString why = QStringLiteral("不是能打开的图片，或文件已损坏");
        if (!info.isReadable())
            why = QStringLiteral("没有读取它的权限");
        else if (file.damaged)
            why = QStringLiteral("文件不完整，在图片结束前就中断了");
        file.unreadable = unreadableLine(path, why);
        // The message already gives the reason; damaged is kept only alongside a picture.
        file.damaged = false;
    }
    return file;
}
