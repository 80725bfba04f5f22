#pragma once
#include "Common.h"
#include "Platform/PhotoLibrary.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One image of the photo library.
struct LibraryAsset {
    QString id; // the library's identifier of the image; the record's identity
    std::optional<QDateTime> created;
    qint64 width = 0;
    qint64 height = 0;
    QString filename; // the first resource's original name; "Снимок" without one
    qint64 size = 0;  // the first resource's bytes; 0 when unknown
    bool operator==(const LibraryAsset&) const = default;
};
size_t qHash(const LibraryAsset& asset, size_t seed = 0);

// One group of identical images, largest first (of equal sizes, the original's name before a copy's,
// then the older); the first is the one to keep.
struct LibraryGroup {
    QList<LibraryAsset> assets;
    QString id() const { return assets.isEmpty() ? QString() : assets.first().id; }
    // Bytes of every image but the first.
    qint64 wasted() const;
};

// Images stored more than once in the photo library: equal pixel size and creation second, and
// feature prints closer than `threshold` to the group's seed.
namespace PhotosLibraryDuplicates {

constexpr float threshold = 0.08f;
constexpr qreal printSide = 360;

// Whether the library may be read and changed.
bool authorize(Platform::PhotoLibrary& library = *Platform::systemPhotoLibrary());

// The groups of identical images, the most wasteful first. Empty when cancelled.
QList<LibraryGroup> find(ScanProgress& progress,
                         Platform::PhotoLibrary& library = *Platform::systemPhotoLibrary());

// Deletes the images in one change. The images that stayed are reported with their reasons.
Platform::PhotoChange deleteImages(const QStringList& ids,
                                   Platform::PhotoLibrary& library = *Platform::systemPhotoLibrary());
// The same for images of `groups`: where images of a group are left, one of them must still be the
// picture compared, else the first ticked one that is stays in its stead and is reported.
Platform::PhotoChange deleteImages(const QStringList& ids, const QList<LibraryGroup>& groups,
                                   Platform::PhotoLibrary& library = *Platform::systemPhotoLibrary());

// The image's picture at most `side` × `side`; null when none can be had.
QImage thumbnail(const QString& id, qreal side,
                 Platform::PhotoLibrary& library = *Platform::systemPhotoLibrary());

// Whether a file name is what a file manager gives a copy ("… copy", "… копия", "… (1)").
bool isCopyName(const QString& filename);

// "WxH@seconds": pixel size and whole seconds of the creation date since 1970 (0 without one).
QString bucketKey(const Platform::PhotoAsset& asset);

} // namespace PhotosLibraryDuplicates
