#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QSet>
#include <QString>
#include <optional>

// Reading pictures the way the photo finders need them: at reduced size and upright. JPEG goes
// through libjpeg with DCT scaling (a camera photo is never decoded at full size), HEIC/HEIF through
// libheif (its own rotation and mirroring applied), everything else through Qt's readers.
namespace Platform {

// Pictures above this many pixels are not decoded at all.
constexpr qint64 kMaxPicturePixels = 250'000'000;

// What a picture's header says: its upright pixel size and its EXIF DateTimeOriginal (with
// OffsetTimeOriginal when given, else local time). Read without decoding the pixels.
struct PictureInfo {
    QSize size; // invalid when the header cannot be read
    std::optional<QDateTime> taken;
};
// Of an open file (read from its start; the descriptor's position moves).
PictureInfo readPictureInfo(int fd);

// The picture turned upright and decoded at reduced size. With `cover` false its longer side is at
// most `side` (never enlarged); with `cover` true the reduction stops before either side would fall
// below `side`, so the result can be larger (the caller resamples it). Null when the file cannot
// be decoded or is too large.
QImage decodeReduced(const QString& path, int side, bool cover = false);

// The EXIF creation date in an EXIF block ("Exif\0\0" and a TIFF structure, or a JPEG's start).
std::optional<QDateTime> exifDate(const QByteArray& exif);

// Whether the bytes start like an HEIC/HEIF file.
bool looksLikeHeif(const QByteArray& head);

// Lowercase extensions taken as images.
const QSet<QString>& imageExtensions();

} // namespace Platform
