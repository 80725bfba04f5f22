#pragma once
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

class ScanProgress;

// The photo library the Photos-library duplicate finder reads and changes. Linux has no system photo
// library: the real one is the user's pictures folder, read as a library (PicturesLibrary below).
// Tests put a library of their own in its place.
namespace Platform {

// One image as the library lists it.
struct PhotoAsset {
    QString localIdentifier;
    std::optional<QDateTime> creationDate;
    qint64 pixelWidth = 0;
    qint64 pixelHeight = 0;
    bool operator==(const PhotoAsset&) const = default;
};

// One stored resource of an image.
struct PhotoResource {
    QString originalFilename;
    std::optional<qint64> fileSize; // none when the resource does not tell
    bool operator==(const PhotoResource&) const = default;
};

// The outcome of one deletion change.
struct PhotoChange {
    QStringList deleted;  // identifiers that left the library, in the order handed in
    QStringList failed;   // identifiers that stayed
    QStringList problems; // one line per failed image: its file name, ": " and the reason
};

class PhotoLibrary {
  public:
    virtual ~PhotoLibrary() = default;

    // Whether the program may read and change the library.
    virtual bool requestAuthorization() = 0;
    // Hands every image to `each`, in the library's own order, on the calling thread, until `each`
    // answers false.
    virtual void enumerateImages(const std::function<bool(const PhotoAsset&)>& each) = 0;
    // The stored resources of an image, first the original; empty when it has none.
    virtual QList<PhotoResource> resources(const QString& id) = 0;
    // The image's picture, at most `side` × `side` with its proportions kept; null when none can be had.
    // Safe to call from several threads at once.
    virtual QImage requestImage(const QString& id, qreal side) = 0;
    // Removes the images in one change; what could not be removed is reported, never skipped silently.
    virtual PhotoChange deleteImages(const QStringList& ids) = 0;
    // Tells on `progress` the folders the last listing could not read; nothing where the library has
    // no folders.
    virtual void tellUnreadable(ScanProgress& progress) const { (void)progress; }
    // Whether the image is still the one the last listing saw, its picture not written since; true
    // where the library cannot tell.
    virtual bool stillAsListed(const QString& id) { return !id.isEmpty(); }

    // Image analysis of the library's pictures: the feature print of the picture at `side` (none when
    // there is no picture) and the distance of two prints (none when they cannot be compared).
    // Safe to call from several threads at once.
    virtual std::optional<std::vector<float>> featurePrint(const QString& id, qreal side);
    virtual std::optional<float> distance(const std::vector<float>& a, const std::vector<float>& b);

    // Where the library lives, as the user would look for it; empty when it has no such place.
    virtual QString location() const { return {}; }
    // Why access is refused, as a sentence for the user; none when granted or when the library
    // does not say.
    virtual std::optional<QString> accessProblem() const { return std::nullopt; }
};

// The user's pictures folder: XDG_PICTURES_DIR of "user-dirs.dirs" under XDG_CONFIG_HOME (default
// ~/.config) when it names a folder other than the home folder itself, else ~/Pictures.
QString picturesFolder();

// The pictures folder read as a library. An image is a regular file with an image extension, found
// below the folder without entering hidden entries or packages; its identifier is its path relative
// to the folder. Images are listed in the order of those paths. Creation date, as a photo library
// gives every image one: EXIF DateTimeOriginal (with OffsetTimeOriginal when given, else local
// time), else the file's birth time, else its modification time; pixel size: the header's, upright
// (EXIF orientation, or HEIF's own rotation). Deleting moves each image to the freedesktop Trash, and only an
// image that is still the very file that was listed, inside the folder, reached without links.
class PicturesLibrary : public PhotoLibrary {
  public:
    // `folder`: the library's folder, empty for picturesFolder() at every call. `uid`: whose rights
    // decide access (tests), none for the process's own.
    explicit PicturesLibrary(const QString& folder = {}, std::optional<uid_t> uid = std::nullopt);
    ~PicturesLibrary() override;

    QString location() const override;
    std::optional<QString> accessProblem() const override;

    bool requestAuthorization() override;
    void enumerateImages(const std::function<bool(const PhotoAsset&)>& each) override;
    QList<PhotoResource> resources(const QString& id) override;
    QImage requestImage(const QString& id, qreal side) override;
    PhotoChange deleteImages(const QStringList& ids) override;
    bool stillAsListed(const QString& id) override;
    void tellUnreadable(ScanProgress& progress) const override;

    // The EXIF creation date of an image file's bytes (its start is enough); none without one.
    static std::optional<QDateTime> exifCreationDate(const QByteArray& head);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The library the program uses.
std::shared_ptr<PhotoLibrary> systemPhotoLibrary();

} // namespace Platform
