#pragma once
#include <QString>
#include <optional>

// The freedesktop Trash standing in for the Mac's: items go to "files/", their origin to
// "info/<name>.trashinfo".
namespace Platform {

struct TrashMove {
    bool ok = false;
    QString trashPath; // where the item landed (absolute)
    QString error;     // the platform's description when it failed
};

// Moves one item (the item itself, never a link's target) to the user's Trash, or to its volume's own
// Trash when it lies on another volume. The name is made unique; the record is written first.
TrashMove moveToTrash(const QString& path);

// The "info" folder that belongs to `trashPath` when it lies directly in the "files" folder of the
// user's Trash or of a volume's Trash of this user; none otherwise.
std::optional<QString> trashInfoFolderFor(const QString& trashPath);

// Renames without ever replacing what is at `to`: 0, or the errno (EEXIST when `to` exists).
int renameNoReplace(const QString& from, const QString& to);

} // namespace Platform
