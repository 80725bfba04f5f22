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
    // What `error` says in the road's terms: `system` (with the errno, where there is one) for a
    // failure that is not the road's; none where the move was declined for lying in the Trash already.
    RoadFailure failure = RoadFailure::none;
    int errorNumber = 0;
    bool declined = false; // the road declined what it found (RoadResult::declined)
    bool busy = false;     // another held the Trash records' lock past the wait (trashBusyText)
    // What the move left, to tell it later from anything else under the same name: the item as it lies
    // in the Trash, its record, and the date the record carries.
    ItemIdentity item;
    ItemIdentity record;
    QString deletionDate;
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

// A Trash folder ("files" and "info" inside) of this user's, opened without following links.
struct OpenedTrash {
    OpenedTrash() = default;
    OpenedTrash(const OpenedTrash&) = delete;
    OpenedTrash& operator=(const OpenedTrash&) = delete;
    ~OpenedTrash();
    int root = -1, files = -1, info = -1;
    QString path;  // the Trash folder
    int error = 0; // why it could not be opened
    QString failed; // the folder that could not be opened
    bool foreign = false;   // `failed` is a folder of another user's
    bool notATrash = false; // the folder asked for is no Trash of this user's
};
// Opens a Trash folder of this user's; with `create`, missing folders are made (private). Only these
// count, each folder a real one (never a link) of this user's:
// - the home Trash ($XDG_DATA_HOME/Trash), every folder from the home down to it;
// - on a disk, "<top>/.Trash-<uid>", or "<top>/.Trash/<uid>" in a shared ".Trash" that is a real folder
//   with the sticky bit, where <top> is the top of a mounted file system.
// A folder of such a name anywhere else is no Trash (`notATrash`).
void openTrash(const QString& root, bool create, OpenedTrash& out);
// What to tell the user when a Trash could not be opened.
QString openTrashFailureText(const OpenedTrash& trash);

// The Trash folders of this user's that count: the home Trash first (whether or not it exists yet),
// then the Trash folders that the mounted disks (and file systems mounted inside the home) keep for
// this user and that openTrash accepts, each once. The Trash figure and emptying both go through
// here, so they cover the same folders.
QStringList userTrashFolders();

// What a Trash folder that is a link (`shown` names it) tells the user: nothing is moved or emptied
// through it, and no access would change that.
QString linkedTrashText(const QString& shown);
// The same for a Trash folder (or a folder on the way to it) of another user's.
QString foreignTrashText(const QString& shown);
// Whether `path` is itself a symbolic link.
bool isLink(const QString& path);

// The record of a trashed item: where it came from (raw bytes, as written), the date it carries and
// the record file's identity.
struct TrashRecord {
    QByteArray path;
    QByteArray deletionDate;
    ItemIdentity identity;
};
// The record of the item `name` of a Trash whose "info" folder is open as `infoFd`: none when there is
// no readable record.
std::optional<TrashRecord> readTrashRecord(int infoFd, const QByteArray& name);
// Where the item `name` of the "files" folder next to `infoFolder` came from, as its record says
// (raw bytes, absolute as this program writes it); none when there is no readable record.
std::optional<QByteArray> trashedFrom(const QString& infoFolder, const QString& name);

// Tests only: called in a move to the Trash once the item's record is written, before the item moves.
void setRecordWrittenHookForTesting(std::function<void()> hook);

} // namespace Platform
