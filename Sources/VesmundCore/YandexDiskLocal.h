#pragma once
// The folder Yandex.Disk's desktop program keeps in sync in the home folder: found and measured,
// never changed (deleting there would delete on the Disk as well).
#include <QString>
#include <optional>

namespace YandexDiskLocal {
struct Info {
    QString folder;
    qint64 size = 0; // allocated bytes of its regular files, hard links once
    int files = 0;
    std::optional<QString> appPath;
    bool operator==(const Info&) const = default;
};

// Blocks until measured; none when the home folder has no such folder.
std::optional<Info> info(const QString& home);
} // namespace YandexDiskLocal
