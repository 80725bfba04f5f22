#include "TrashBins.h"

#include "Common.h"
#include "Platform/SystemPaths.h"

#include <cerrno>
#include <cstring>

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
    DirReader reader(Platform::userTrashFiles());
    // A Trash never used has no folder yet: it is empty, not withheld.
    if (!reader.isOpen()) return {0, 0, errno == ENOENT};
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
