#pragma once
// Downloaded local copies of cloud files (iCloud Drive and the provider folders under
// "Library/CloudStorage") and their eviction while the cloud keeps the files.
#include "Common.h"
#include "SafetyGuard.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

class ActionLog;

// One downloaded local copy of a cloud file.
struct CloudFile {
    QString url;
    qint64 size = 0; // allocated bytes at scan time
    std::optional<QDateTime> lastUsed;
    // The file the scan saw at url, with its modification time: only it, unchanged, is evicted.
    Platform::ItemIdentity identity;
    QString id() const { return url; }
    bool operator==(const CloudFile&) const = default;
};

inline size_t qHash(const CloudFile& f, size_t seed = 0) {
    return qHashMulti(seed, f.url, f.size, f.lastUsed.value_or(QDateTime()), f.identity.dev, f.identity.ino);
}

// One cloud folder.
struct CloudDrive {
    QString name;
    QString root;
    int totalFiles = 0;
    QList<CloudFile> local; // copies worth evicting, largest first
    int pendingUpload = 0;
    // No cloud item under the folder, all of which could be read: left over from a disconnected account.
    bool detached = true;

    QString id() const { return root; }
    qint64 localSize() const;
    // The drive without the copies at `urls`; everything else unchanged.
    CloudDrive without(const QSet<QString>& urls) const;
    bool operator==(const CloudDrive&) const = default;
};

namespace CloudCopies {
constexpr qint64 minimumSize = 1048576; // 1 MiB

// Every cloud folder of `home`: iCloud Drive first (when present), then the provider folders in
// name order. Blocks; cancelled scans return what they have.
QList<CloudDrive> scan(const QString& home, qint64 minSize, ScanProgress& progress);
CloudDrive scanDrive(const QString& name, const QString& root, qint64 minSize, ScanProgress& progress);
// A provider folder's display name ("OneDrive-Personal" → "OneDrive · Personal").
QString readableName(const QString& folderName);

// The cloud section's own checks before eviction: the first failing one's reason, none when allowed.
std::optional<QString> check(const QString& url, const QString& home);
// Evicts every allowed location, journalling each eviction, refusal and failure. A location in `seen`
// must still hold the file the scan saw there, unwritten since.
SafeDelete::Result evict(const QStringList& urls, ActionLog& log, const SafeDelete::SeenItems& seen = {});
} // namespace CloudCopies
