#pragma once
#include "Platform/ItemRoad.h"

#include <QString>
#include <cstdint>
#include <optional>

// What a cloud-storage provider says of one file, and eviction of its local copy. Linux has no file
// provider framework: a provider leaves its marks in `user.` extended attributes, one per fact
// ("user.vesmund.cloud.ubiquitous" = "1", ".uploaded" = "1"/"0", ".conflict" = "1"/"0", ".status" =
// "current"/"downloaded"/"notDownloaded"). A file without marks is never a cloud item, so without a
// provider nothing is found and nothing is evicted.
namespace Platform {

enum class CloudDownload { current, downloaded, notDownloaded };

// The facts of one item, read in one go; absent values stay absent.
struct CloudValues {
    bool regularFile = false;
    bool ubiquitous = false;
    std::optional<bool> uploaded;
    std::optional<bool> conflict;
    std::optional<CloudDownload> status;
    // Whether the file holds data on this disk (a marked file without data extents is cloud-only).
    bool hasData = false;
    // Names the file has on the disk: with more than one, its data is shared with another place.
    uint64_t links = 1;
    bool operator==(const CloudValues&) const = default;
};

// Why a copy whose data another name on the disk shares is never evicted: punching it would empty
// that place too, and nothing downloads it there again.
QString sharedDataReason();

class CloudAttributes {
  public:
    virtual ~CloudAttributes() = default;

    // The item's values, a symbolic link examined itself; none when it cannot be looked at.
    virtual std::optional<CloudValues> values(const QString& path) const = 0;
    // The same for the entry `name` of an open folder (raw name bytes).
    virtual std::optional<CloudValues> valuesAt(int dirfd, const char* name) const = 0;
    // Whether the file system at `path` keeps user extended attributes at all.
    virtual bool supported(const QString& path) const = 0;
    // Removes the local data of an uploaded, current, conflict-free cloud file with no other name on
    // the disk, keeping its length and marks, and marks it not downloaded. None on success, else the
    // failure's description. `path` is reached without following any link on the way and must hold
    // `judged` when given (unwritten since, where its modification time was kept); the marks and links
    // are read again on the opened file right before its data goes.
    virtual std::optional<QString> evict(const QString& path, const ItemIdentity* judged = nullptr) = 0;

    // The layer in use (the extended attributes one unless a test installed another).
    static CloudAttributes& current();
    // Installs `layer` (not owned); nullptr restores the default.
    static void setCurrent(CloudAttributes* layer);
};

// The extended-attribute layer.
class XattrCloudAttributes : public CloudAttributes {
  public:
    std::optional<CloudValues> values(const QString& path) const override;
    std::optional<CloudValues> valuesAt(int dirfd, const char* name) const override;
    bool supported(const QString& path) const override;
    std::optional<QString> evict(const QString& path, const ItemIdentity* judged = nullptr) override;

    // The attribute names.
    static const char* const ubiquitousName;
    static const char* const uploadedName;
    static const char* const conflictName;
    static const char* const statusName;
    // Sets or clears (empty value) one mark on a file, a link never followed; for providers' stand-ins
    // and tests. False when the file system refuses.
    static bool setMark(const QString& path, const char* name, const QByteArray& value);
};

} // namespace Platform
