#pragma once
#include <QByteArray>
#include <QImage>
#include <QString>

// Generated photo-like pictures for the feature-print and similar-photo tests: soft gradients, blobs,
// edges and grain, different for every seed.
namespace PhotoFixtures {

QImage photo(int width, int height, quint32 seed);
QByteArray jpeg(const QImage& image, int quality = 92);
QByteArray png(const QImage& image);
// The picture as a GIF (Qt writes none): its colours reduced to a palette of 256, one frame. With a
// `claimed` size, the header and the frame claim that size while the data stays the picture's.
QByteArray gif(const QImage& image, QSize claimed = {});
// The picture as a CMYK JPEG the way print software stores one: ink values inverted, with Adobe's marker.
QByteArray cmykJpeg(const QImage& image, int quality = 92);
// The picture as a progressive JPEG.
QByteArray progressiveJpeg(const QImage& image, int quality = 92);
// The JPEG with the pixel size in its frame header replaced (the data stays that of the real picture).
QByteArray claimingSize(const QByteArray& jpeg, int width, int height);
// The JPEG with an EXIF block carrying the given orientation (1–8).
QByteArray withOrientation(const QByteArray& jpeg, int orientation);
// The JPEG with an EXIF block carrying DateTimeOriginal ("YYYY:MM:DD HH:MM:SS"), and OffsetTimeOriginal
// ("+03:00") and the orientation when given (empty, 0: left out).
// The JPEG with an EXIF block as large as a segment holds whose first directory is crowded: `filler`
// entries that all point at the same 40 000 bytes, and the directory chained to itself; its real
// facts are a DateTimeOriginal ("YYYY:MM:DD HH:MM:SS") and the orientation.
QByteArray withCrowdedExif(const QByteArray& jpeg, const QByteArray& dateTimeOriginal, int orientation,
                           int filler = 2000);
QByteArray withExifDate(const QByteArray& jpeg, const QByteArray& dateTimeOriginal,
                        const QByteArray& offsetTimeOriginal = {}, int orientation = 0);

// An icon or sticker whose shape lies in its transparency alone: every pixel carries the glyph's
// colour (as drawing programs leave it), or `hidden` where fully transparent; only the alpha draws the
// shape. Shapes: "circle", "square", "triangle", "cross", "bar".
QImage cutOut(const QString& shape, QRgb glyph, int side = 96, QRgb hidden = 0);

} // namespace PhotoFixtures
