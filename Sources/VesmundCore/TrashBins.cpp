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

std::optional<QString> sizeShortfall(const Info& info) {
    if (!info.readable || info.unread == 0) return std::nullopt;
    if (!info.sizeRead()) return QStringLiteral("размер не удалось прочитать");
    return partialSizeText();
}

Info info() {
    // Opened as moving and emptying open it: never through a link.
    Platform::OpenedTrash trash;
    Platform::openTrash(Platform::userTrashRoot(), false, trash);
    if (trash.files < 0) {
        // A Trash never used has no folder yet: it is empty, not withheld.
        if (trash.error == ENOENT) return {0, 0, true};
        Info out{0, 0, false};
        if (trash.foreign)
            out.foreign = trash.failed;
        else if (Platform::isLink(trash.failed))
            out.link = trash.failed;
        return out;
    }
    // Listed through the folder opened: reading it needs no search permission, as the walk below
    // through its name would.
    DirReader reader = DirReader::adopt(::fcntl(trash.files, F_DUPFD_CLOEXEC, 0));
    if (!reader.isOpen()) return {0, 0, false};
    Info out{0, 0, true};
    LinkRegistry links; // one for the whole Trash: a hard-linked file counts once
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
    return out;
}

} // namespace TrashBins
