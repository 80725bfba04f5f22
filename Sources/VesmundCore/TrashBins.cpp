#include "TrashBins.h"

#include "Common.h"
#include "Platform/SystemPaths.h"
#include "Platform/TrashFolder.h"
#include "Platform/TreeWalker.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace TrashBins {

QString userTrash() {
    return Platform::userTrashRoot();
}

QString userTrashFiles() {
    return Platform::userTrashFiles();
}

QString linkedTrashText(const QString& shown) {
    return Platform::linkedTrashText(shown);
}

QString foreignTrashText(const QString& shown) {
    return Platform::foreignTrashText(shown);
}

std::optional<QString> sizeShortfall(const Info& info) {
    if (!info.readable || info.unread == 0) return std::nullopt;
    if (!info.sizeRead()) return QStringLiteral("размер не удалось прочитать");
    return partialSizeText();
}

namespace {

// Adds the entries of one Trash's "files" folder (read through `files`, which it takes over) to `out`.
void measure(int files, Info& out, LinkRegistry& links) {
    DirReader reader = DirReader::adopt(files);
    const char* name;
    unsigned char type;
    while (reader.next(name, type)) {
        if (std::strcmp(name, ".DS_Store") == 0) continue;
        ++out.items;
        int readError = 0;
        out.size += allocatedSizeAt(reader.fd(), name, links, &readError);
        if (readError) ++out.unread;
    }
    if (reader.error()) ++out.unread; // entries past the failed read were neither counted nor measured
}

} // namespace

Info info() {
    // Opened as moving and emptying open it: never through a link.
    Platform::OpenedTrash trash;
    Platform::openTrash(Platform::userTrashRoot(), false, trash);
    Info out{0, 0, true};
    // A Trash never used has no folder yet: it is empty, not withheld.
    if (trash.files < 0 && trash.error != ENOENT) {
        out.readable = false;
        if (trash.foreign)
            out.foreign = trash.failed;
        else if (Platform::isLink(trash.failed))
            out.link = trash.failed;
        return out;
    }
    LinkRegistry links; // one for the whole Trash: a hard-linked file counts once
    // Listed through the folder opened: reading it needs no search permission, as the walk below
    // through its name would.
    if (trash.files >= 0) {
        const int files = ::fcntl(trash.files, F_DUPFD_CLOEXEC, 0);
        if (files < 0) return {0, 0, false};
        measure(files, out, links);
    }
    // What was trashed from other disks lies in their own Trash folders, and goes when it is emptied.
    const QStringList trashes = Platform::userTrashFolders();
    for (const QString& path : trashes.mid(1)) {
        Platform::OpenedTrash volume;
        Platform::openTrash(path, false, volume);
        if (volume.files >= 0) {
            const int files = ::fcntl(volume.files, F_DUPFD_CLOEXEC, 0);
            if (files >= 0) {
                measure(files, out, links);
                continue;
            }
        }
        if (volume.error != ENOENT) ++out.unread;
    }
    return out;
}

} // namespace TrashBins
