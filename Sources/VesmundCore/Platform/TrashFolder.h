#pragma once
#include "Platform/FolderLock.h"
#include "Platform/ItemRoad.h"

#include <QString>
#include <functional>
#include <optional>

// The freedesktop Trash standing in for the Mac's: items go to "files/", their origin to
// "info/<name>.trashinfo".
namespace Platform {

struct TrashMove {
    bool ok = false;
    QString trashPath; // where the item landed (absolute)
    QString error;     // the platform's description when it failed
    bool declined = false; // the road declined what it found (RoadResult::declined)
    bool busy = false;     // another held the Trash records' lock past the wait (trashBusyText)
};

// Moves one item, reached through its folder's descriptor (the item itself, never a link's target),
// to the user's Trash, or to its volume's own Trash when it lies on another volume. `path` is its
// place, written into the record. The name is made unique; the record is written first. What lands
// in the Trash is checked to be the judged item; anything else goes back and the record with it.
// The Trash records' lock is waited for at most `lockWaitMs`.
TrashMove moveToTrash(const OpenedItem& item, const ItemIdentity& judged, const QString& path,
                      int lockWaitMs = FolderLock::defaultWaitMs);

// Why a move or an emptying could not go on: another held the Trash records' lock past the wait.
QString trashBusyText();

// A Trash folder ("files" and "info" inside) opened without following links: the folders above it
// are resolved first, the Trash folder itself is never a link.
struct OpenedTrash {
    OpenedTrash() = default;
    OpenedTrash(const OpenedTrash&) = delete;
    OpenedTrash& operator=(const OpenedTrash&) = delete;
    ~OpenedTrash();
    int root = -1, files = -1, info = -1;
    QString path;  // the Trash folder
    int error = 0; // why it could not be opened
    QString failed; // the folder that could not be opened
};
// With `create`, missing folders are made (private).
void openTrash(const QString& root, bool create, OpenedTrash& out);

// What a Trash folder that is a link (`shown` names it) tells the user: nothing is moved or emptied
// through it, and no access would change that.
QString linkedTrashText(const QString& shown);
// Whether `path` is itself a symbolic link.
bool isLink(const QString& path);

// The "info" folder that belongs to `trashPath` when it lies directly in the "files" folder of the
// user's Trash or of a volume's Trash of this user; none otherwise.
std::optional<QString> trashInfoFolderFor(const QString& trashPath);

// Visits each Trash folder of this user on the mounted disks (and on file systems mounted inside the
// home folder): "<top>/.Trash-<uid>", and "<top>/.Trash/<uid>" inside a shared sticky ".Trash", where
// <top> is a mount point. Each is a real folder owned by the user, opened from the mount point without
// following links; one shown again by a second mount is visited once. `trash` is open only during the
// call. The Trash figure and emptying both go through here, so they cover the same folders.
void forEachVolumeTrash(const std::function<void(int trash, const QString& path)>& visit);

// Where the item `name` of the "files" folder next to `infoFolder` came from, as its record says
// (raw bytes, absolute as this program writes it); none when there is no readable record.
std::optional<QByteArray> trashedFrom(const QString& infoFolder, const QString& name);

// Tests only: called in a move to the Trash once the item's record is written, before the item moves.
void setRecordWrittenHookForTesting(std::function<void()> hook);

} // namespace Platform
