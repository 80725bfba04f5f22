#pragma once
#include <QString>

// How much the user's Trash holds.
namespace TrashBins {

struct Info {
    qint64 size = 0;       // bytes by the size rule
    int items = 0;         // top-level entries, ".DS_Store" not counted
    bool readable = false; // whether the Trash could be listed at all
    bool operator==(const Info&) const = default;
};

// The user's Trash: the freedesktop one, whose "files" folder holds the trashed items.
QString userTrash();

// Measures the Trash's "files" folder; blocks for the walk.
Info info();

} // namespace TrashBins
