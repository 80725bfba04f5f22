// A journal entry of an item moved to the Trash, as "Вернуть" reads it: its place in the Trash, its
// ".trashinfo" record and its old place. The input is one journal line; a Trash place starting with
// "~T" lies in a private Trash, and every old place is taken below a private folder, so nothing
// outside this process's scratch is ever moved.
#include "ActionLog.h"
#include "Platform/SystemPaths.h"
#include "Targets.h"

#include <QDir>
#include <QFileInfo>
#include <cstdlib>
#include <sys/stat.h>

namespace {

bool exists(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Points XDG_DATA_HOME (the user's Trash) at `data` while alive.
struct DataHome {
    explicit DataHome(const QString& data) {
        const char* old = std::getenv("XDG_DATA_HOME");
        if (old) saved = old;
        had = old != nullptr;
        ::setenv("XDG_DATA_HOME", QFile::encodeName(data).constData(), 1);
    }
    ~DataHome() {
        if (had)
            ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    std::string saved;
    bool had = false;
};

} // namespace

KALVORO_FUZZ_TARGET(trash_restore) {
    static const QString root = Fuzz::scratch() + QLatin1String("/restore");
    auto entry = ActionLog::decode(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!entry) return;
    Fuzz::clearFolder(root);
    const DataHome home(root + QLatin1String("/data"));
    const QString files = Platform::userTrashFiles();
    const QString info = Platform::userTrashInfo();
    QDir().mkpath(files);
    QDir().mkpath(info);
    if (entry->trashPath && entry->trashPath->startsWith(QLatin1String("~T")))
        entry->trashPath = root + QLatin1String("/data/Trash") + entry->trashPath->mid(2);
    if (entry->path.startsWith(u'/')) entry->path = root + QLatin1String("/old") + entry->path;
    // "/../x" stays "/../x" when cleaned, which below the prefix leads out of it.
    if (entry->path.startsWith(u'/') && !QDir::cleanPath(entry->path).startsWith(root + QLatin1String("/old/")))
        return;

    // The item and its record, when its Trash place lies directly in the Trash's "files".
    QString item, record;
    if (entry->trashPath) {
        const QString p = QDir::cleanPath(*entry->trashPath);
        const QString name = p.mid(p.lastIndexOf(u'/') + 1);
        if (p.startsWith(files + u'/') && !name.isEmpty() && p.count(u'/') == files.count(u'/') + 1 &&
            !name.contains(QChar(0)) && name.toUtf8().size() <= 200) {
            item = p;
            record = info + u'/' + name + QLatin1String(".trashinfo");
            Fuzz::writeFile(item, "item");
            Fuzz::writeFile(record, "[Trash Info]\n");
        }
    }
    ActionLog log(root + QLatin1String("/journal"));
    const auto failure = log.restore(*entry);
    const QString to = QDir::cleanPath(entry->path);
    if (!failure) {
        if (item.isEmpty()) Fuzz::fail("an item that was never in the Trash came back");
        if (!to.startsWith(root + QLatin1String("/old/"))) Fuzz::fail("an item went back outside its folder");
        if (exists(item) || exists(record)) Fuzz::fail("the Trash keeps what came back");
        if (!exists(to)) Fuzz::fail("the item is not at its old place");
    } else if (!item.isEmpty() && !exists(item)) {
        Fuzz::fail("a refused restore lost the item");
    }
}
