#pragma once
// Deleting items for good, never through a link.
#include "Platform/ItemRoad.h"
#include "Sizes.h"

#include <QString>
#include <QtGlobal>

// 0, or the errno of the first failure (the rest is still attempted).
int removeItem(const QString& path);
int removeItemAt(int dirfd, const char* name);
// Deletes a tree the program made itself (a staging folder, an unfinished extraction), also where it
// holds folders without write permission (copies keep the modes of what they copy): such folders are
// opened up to their owner first. 0, or the errno of the first failure.
int removeOwnItem(const QString& path);

// What an erase did: the errno of its first failure (0 when everything went) and the bytes by the
// size rule that are gone for good, so a partly erased folder can say how much went.
struct EraseOutcome {
    int error = 0;
    qint64 erased = 0;
    bool removedAny = false;
};
// With `judged`, the item must still be that one (ESTALE otherwise, nothing erased). With
// `openOwnFolders`, folders of the user's own are opened up to their owner before they are walked.
EraseOutcome eraseItemAt(int dirfd, const char* name, LinkRegistry& links,
                         const Platform::ItemIdentity* judged = nullptr, bool openOwnFolders = false);
