#include "CleanupScanner.h"

#include "Common.h"
#include "Platform/SystemPaths.h"
#include "Platform/Volumes.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

qint64 CleanupCategory::size() const {
    qint64 total = 0;
    for (const CleanupItem& item : items)
        total += item.size;
    return total;
}

namespace CleanupScanner {
namespace {

// What a listing test sees of one entry: its name and, when it could be read, its status.
struct Entry {
    const char* name;
    const struct stat* st; // null when the entry could not be read (gone, refused)
};
using Test = std::function<bool(const Entry&)>;

void sortLargestFirst(QList<CleanupItem>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const CleanupItem& a, const CleanupItem& b) { return a.size > b.size; });
}

// The items made of the direct entries of `folder` that pass `test`; counts progress, honours cancel.
// Each item carries the identity of the entry measured, so a move takes only it: not another item put
// in its place, nor one reached through a folder swapped for a link since.
QList<CleanupItem> children(const QString& folder, ScanProgress& progress, const Test& test = {}) {
    QList<CleanupItem> out;
    // A folder on the way that leads into another user's tree (a linked ~/Library) holds their junk,
    // not this user's.
    if (!Platform::leadsToOwnFolder(folder, ::geteuid())) return out;
    const QByteArray folderBytes = QFile::encodeName(folder);
    // The folder itself is never followed when it is a link: a linked cache folder could point
    // anywhere, system folders included.
    DirReader reader(AT_FDCWD, folderBytes.constData());
    // Closed to the user, the folder counts nothing: the scan says it could not read it. (Missing,
    // a file or a link in its place is no folder of this category at all.)
    if (!reader.isOpen()) {
        if (unreadableFolderError(reader.error()))
            progress.addUnreadable(folderBytes.toStdString(), reader.error());
        return out;
    }
    // On a disk of its own, the folder holds that disk's Trash (where cleaning puts junk) and its
    // checker's folder: never junk.
    const bool diskTop = Platform::isDiskTop(reader.fd());
    QHash<QString, qsizetype> shown; // where each text is on the list
    const char* name;
    unsigned char type;
    while (reader.next(name, type)) {
        if (progress.isCancelled()) continue;
        if (std::strcmp(name, ".DS_Store") == 0) continue;
        if (diskTop && Platform::isDiskOwnName(name)) continue;
        struct stat st;
        const bool readable = ::fstatat(reader.fd(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (test && !test(Entry{name, readable ? &st : nullptr})) continue;
        qint64 size = 0;
        if (readable) {
            LinkRegistry links; // hard links count once inside one entry, not across entries
            if (S_ISREG(st.st_mode))
                size = diskUsage(st, links);
            else if (S_ISDIR(st.st_mode))
                // The item and every folder below it that could not be read are told by their paths:
                // its size leaves them out.
                size = allocatedSizeAt(AT_FDCWD, (folderBytes + '/' + name).constData(), links, progress);
        }
        progress.add(1, size);
        if (size < 1) continue;
        // A name that is not UTF-8 is listed as it shows, with the replacement mark, so the user sees
        // what the scan counted; the road to the Trash refuses it with the reason. Names that show
        // alike are one item: no text tells them apart.
        const QString url = folder + u'/' + QFile::decodeName(QByteArray(name));
        if (const auto same = shown.constFind(url); same != shown.cend()) {
            out[same.value()].size += size;
            continue;
        }
        shown.insert(url, out.size());
        out.append(CleanupItem(url, size));
        out.back().identity = Platform::identityWithBirth(reader.fd(), name, st);
    }
    sortLargestFirst(out);
    return out;
}

// The items made of those `locations` that exist (links followed for the test, never measured
// through), each with the identity of what was measured; no progress, no cancel check.
QList<CleanupItem> existing(const QStringList& locations) {
    QList<CleanupItem> out;
    for (const QString& location : locations) {
        const QByteArray path = QFile::encodeName(location);
        struct stat st;
        if (::stat(path.constData(), &st) != 0 || !Platform::leadsToOwnFolder(location, ::geteuid())) continue;
        const Platform::ItemIdentity identity = listedIdentity(path);
        LinkRegistry links;
        const qint64 size = allocatedSize(location, links);
        if (size < 1) continue;
        out.append(CleanupItem(location, size));
        out.back().identity = identity;
    }
    sortLargestFirst(out);
    return out;
}

bool before(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

CleanupCategory category(const char* id, const char* title, const char* note, const char* symbol,
                         bool selected, QList<CleanupItem> items) {
    CleanupCategory c;
    c.id = QString::fromUtf8(id);
    c.title = QString::fromUtf8(title);
    c.note = QString::fromUtf8(note);
    c.symbol = QString::fromUtf8(symbol);
    c.selectedByDefault = selected;
    c.items = std::move(items);
    return c;
}

} // namespace

QList<CleanupCategory> scan(const QString& homeArg, const QSet<QString>& skipping, ScanProgress& progress,
                            const QDateTime& now) {
    const QString home = QDir::cleanPath(homeArg);
    const auto at = [&](const char* rel) { return home + u'/' + QString::fromUtf8(rel); };

    QSet<QString> skip;
    for (const QString& id : skipping)
        skip.insert(id.toLower());

    progress.setPhase(QStringLiteral("Кэши приложений…"));
    const Test cacheTest = [&](const Entry& e) {
        // Yarn's cache is a developer cache, listed (and left unticked) with them only: one item with
        // two ticks in two groups, one ticked and one not, was moved as a safe application cache.
        if (std::strcmp(e.name, "Yarn") == 0) return false;
        if (skip.isEmpty()) return true;
        const QString name = QFile::decodeName(e.name).toLower();
        for (const QString& id : skip)
            if (name == id || (name.size() > id.size() && name.startsWith(id) && name[id.size()] == u'.'))
                return false;
        return true;
    };
    QList<CleanupItem> caches = children(at("Library/Caches"), progress, cacheTest);

    progress.setPhase(QStringLiteral("Журналы…"));
    QList<CleanupItem> logs = children(at("Library/Logs"), progress);

    progress.setPhase(QStringLiteral("Xcode…"));
    QList<CleanupItem> xcode = children(at("Library/Developer/Xcode/DerivedData"), progress);
    xcode += existing({at("Library/Developer/Xcode/iOS DeviceSupport")});

    progress.setPhase(QStringLiteral("Кэши разработчика…"));
    QList<CleanupItem> dev =
        existing({at(".npm/_cacache"), at(".cache/pip"), at(".gradle/caches"), at("Library/Caches/Yarn")});

    progress.setPhase(QStringLiteral("Старые загрузки…"));
    const qint64 nowMs = now.isValid() ? now.toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
    const qint64 cutoffMs = nowMs - kDownloadsAge * 1000;
    struct timespec cutoff;
    cutoff.tv_sec = time_t(cutoffMs / 1000);
    cutoff.tv_nsec = long(cutoffMs % 1000) * 1'000'000;
    if (cutoff.tv_nsec < 0) {
        cutoff.tv_sec -= 1;
        cutoff.tv_nsec += 1'000'000'000;
    }
    // An entry whose date cannot be read counts as made in the far future: never old.
    const Test ageTest = [&](const Entry& e) { return e.st && before(e.st->st_mtim, cutoff); };
    QList<CleanupItem> downloads = children(at("Downloads"), progress, ageTest);

    QList<CleanupCategory> all;
    all << category("caches", "Кэши приложений", "Программы создадут их заново, когда понадобится.",
                    "archivebox", true, std::move(caches))
        << category("logs", "Журналы (логи)", "Текстовые отчёты программ. Нужны только при поиске ошибок.",
                    "doc.text", true, std::move(logs))
        << category("xcode", "Xcode: промежуточные сборки",
                    "DerivedData и файлы поддержки устройств. Xcode пересоберёт.", "hammer", true,
                    std::move(xcode))
        << category("dev", "Кэши разработчика",
                    "npm, pip, Gradle, Yarn. Скачаются снова при следующей установке пакетов.", "shippingbox",
                    false, std::move(dev))
        << category("downloads", "Загрузки старше 90 дней",
                    "Проверьте список: здесь могут быть нужные файлы.", "arrow.down.circle", false,
                    std::move(downloads));
    all.removeIf([](const CleanupCategory& c) { return c.items.isEmpty(); });
    return all;
}

namespace {
qint64 sumOnce(const QList<CleanupCategory>& categories, const QSet<QString>* only) {
    QSet<QString> counted;
    qint64 total = 0;
    for (const CleanupCategory& c : categories)
        for (const CleanupItem& item : c.items) {
            if (only && !only->contains(item.url)) continue;
            if (counted.contains(item.url)) continue;
            counted.insert(item.url);
            total += item.size;
        }
    return total;
}
} // namespace

qint64 distinctSize(const QList<CleanupCategory>& categories, const QSet<QString>& locations) {
    return sumOnce(categories, &locations);
}

qint64 distinctSize(const QList<CleanupCategory>& categories) {
    return sumOnce(categories, nullptr);
}

} // namespace CleanupScanner
