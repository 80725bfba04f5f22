#pragma once
#include <QString>
#include <optional>

// How much the user's Trash holds.
namespace TrashBins {

struct Info {
    qint64 size = 0;       // bytes by the size rule
    int items = 0;         // top-level entries, ".DS_Store" not counted
    bool readable = false; // whether the Trash could be listed at all
    // Entries whose size could not be read through (a folder, or part of one, that could not be
    // opened; an entry that could not be looked at; the listing itself cut short). `size` leaves
    // what was not read out: with any of these it is no measurement of the whole Trash.
    int unread = 0;
    // Whether `size` stands for anything read: false when entries were left unread and nothing was
    // counted, so there is no figure to show.
    bool sizeRead() const { return unread == 0 || size > 0; }
    // The link found in place of the Trash folder or of its folder of items, when that kept it from
    // being listed: nothing is moved or emptied through a link, so nothing is measured through one.
    QString link;
    // The folder of another user's found in place of the Trash or on the way to it: nothing is moved,
    // emptied or measured there.
    QString foreign;
    bool operator==(const Info&) const = default;
};

// What a listed Trash's size leaves out, as the screens add it to the figure: none when it was read
// through; that nothing could be read; or that the sum is partial.
std::optional<QString> sizeShortfall(const Info& info);

// The user's Trash: the freedesktop one, whose "files" folder holds the trashed items.
QString userTrash();
// Its folder of items ("files"), as the file manager shows the Trash.
QString userTrashFiles();

// What a Trash folder that is a link (`shown` names it) tells the user: nothing is moved or emptied
// through it, and no access would change that.
QString linkedTrashText(const QString& shown);
// The same for a Trash folder (or a folder on the way to it) of another user's.
QString foreignTrashText(const QString& shown);

// Measures the Trash's "files" folder; blocks for the walk.
Info info();

} // namespace TrashBins
