#ifndef PICTUREFILE_H
#define PICTUREFILE_H

#include <QByteArrayView>
#include <QImage>
#include <QString>

// A picture file as the window reads it: the picture, or one line saying why
// there is none, and whether the file held only part of its picture.
struct PictureFile
{
    QImage image;
    QString unreadable; // the line for the image area when image is null
    bool damaged = false;

    static PictureFile read(const QString &path);
};

// True when a JPEG or PNG file ends before its picture does (a cut download).
// Decoders fill the missing part with grey and report success, so the file's
// own structure is walked. Other formats are not judged.
bool isTruncatedPicture(QByteArrayView bytes);

#endif
