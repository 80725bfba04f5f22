#include "Maintenance.h"

#include "Common.h"
#include "Platform/SystemPaths.h"

#include <QFile>
#include <QStringList>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace Maintenance {

std::optional<QString> emptyTrash() {
    DirReader files(Platform::userTrashFiles());
    if (!files.isOpen()) {
        if (errno == ENOENT) return std::nullopt; // no Trash yet: nothing to empty
        return qt_error_string(errno);
    }
    DirReader info(Platform::userTrashInfo());
    std::vector<std::string> names;
    const char* name;
    unsigned char type;
    while (files.next(name, type)) names.emplace_back(name);

    QStringList failures;
    for (const std::string& n : names) {
        if (const int err = removeItemAt(files.fd(), n.c_str())) {
            failures << QFile::decodeName(n.c_str()) + QStringLiteral(": ") + qt_error_string(err);
            continue;
        }
        if (info.isOpen()) ::unlinkat(info.fd(), (n + ".trashinfo").c_str(), 0);
    }
    if (failures.isEmpty()) return std::nullopt;
    // The section shows this in an alert: a few lines say enough.
    const QString text = failures.mid(0, 5).join(u'\n').trimmed();
    if (text.isEmpty()) return QStringLiteral("Finder не смог очистить Корзину.");
    return text;
}

} // namespace Maintenance
