#pragma once
// The folder Yandex.Disk's desktop program keeps in sync in the home folder: found and measured,
// never changed (deleting there would delete on the Disk as well).
#include <QString>

class ScanProgress;
#include <optional>

namespace YandexDiskLocal {
struct Info {
    QString folder;
    qint64 size = 0; // allocated bytes of its regular files, hard links once
    int files = 0;
    std::optional<QString> appPath;
    bool operator==(const Info&) const = default;
};

// Blocks until measured; none when the home folder has no such folder. With a progress record, every
// file it meets counts there (the scan it belongs to keeps its counters moving) and a cancel stops it.
std::optional<Info> info(const QString& home, ScanProgress* progress = nullptr);
inline std::optional<Info> info(const QString& home, ScanProgress& progress) {
    return info(home, &progress);
}
} // namespace YandexDiskLocal
