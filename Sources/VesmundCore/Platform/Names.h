#pragma once
// Folder listings and the names in them, on their raw bytes: a name that is not valid UTF-8 is still
// listed, and one that shows like another is told apart from it.
#include "Platform/ItemRoad.h"
#include "Platform/ScanProgress.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The names of a folder's direct entries, hidden ones included, in the order the file system gives
// them; a link at the folder itself is followed (as the file manager's listing does). None when the
// folder cannot be listed.
std::optional<QStringList> directoryEntries(const QString& path);
// The same on the raw bytes of the path and of the names, for names that are not valid UTF-8. A folder
// that is there but cannot be listed is told on `unreadable` when one is given.
std::optional<QList<QByteArray>> directoryEntryNames(const QByteArray& path,
                                                     ScanProgress* unreadable = nullptr);

// A folder's entries, each as its text and its raw path, in listing order. Entries whose texts are
// alike (a name that is not valid UTF-8 beside another that shows the same) are left out: no text
// could tell which one is meant. None when the folder cannot be listed (told on `unreadable` as above).
struct TextEntry {
    QString name;
    QByteArray path;
};
std::optional<QList<TextEntry>> distinctEntries(const QString& folder, ScanProgress* unreadable = nullptr);
// What stands at a listed entry's raw path (a final link not followed), birth included, for a move
// to take only that item; none read (all zero) when nothing stands there.
Platform::ItemIdentity listedIdentity(const QByteArray& path);

// Whether some name along `path` (raw bytes) shows like another entry of its folder: a name that is
// not valid UTF-8 beside another that shows the same (or a readable one holding the replacement mark).
// No text could tell which of them is meant, so neither is offered.
bool showsLikeAnother(const QByteArray& path);
// The same for one name of a folder (both raw).
bool showsLikeAnother(const QByteArray& folder, const QByteArray& name);

// The same questions for many names: each folder is listed once, on the first name that needs it.
// A folder unpacked from an old archive may hold thousands of names that are not valid UTF-8.
class LookAlikes {
  public:
    bool showsLikeAnother(const QByteArray& path);
    bool showsLikeAnother(const QByteArray& folder, const QByteArray& name);

  private:
    // Per folder listed: how many of its names show as each text holding the replacement mark.
    QHash<QByteArray, QHash<QString, int>> shown_;
};

// The raw path a text names: each name holding the replacement mark must show like exactly one entry
// of its folder, whose bytes then stand for it. None when one shows like no entry or like several.
std::optional<QByteArray> rawPathOf(const QString& path);

// A path whose text holds the replacement mark and names nothing on disk: a file name that was not
// valid UTF-8 and can no longer be reached through its text. Also one whose text shows like another
// entry of the same folder (a readable name holding the mark beside one that is not valid UTF-8): the
// text cannot tell which one is meant.
bool isUndecodablePath(const QString& path);
// The failure reported for such an item.
QString undecodableNameText();
