#include "AppUninstaller.h"

#include "Platform/AppRegistry.h"
#include "Platform/Packages.h"
#include "Platform/Plist.h"
#include "Platform/RecentlyUsed.h"
#include "Platform/RunningApps.h"
#include "Platform/SystemPaths.h"
#include "Platform/TreeWalker.h"

#include <QCollator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTextBoundaryFinder>
#include <QTimeZone>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <vector>

size_t qHash(const AppLeftover& leftover, size_t seed) noexcept {
    return qHashMulti(seed, leftover.url, leftover.kind, leftover.size);
}

namespace AppUninstaller {

const QSet<QString>& domainWords() {
    static const QSet<QString> words = {"com", "org", "net", "io", "ru", "co", "de",
                                        "app", "dev", "me",  "us", "jp", "cn"};
    return words;
}

bool namesOneApplication(const QString& id) {
    const QStringList parts = id.split(u'.', Qt::SkipEmptyParts);
    return parts.size() > 2 || (parts.size() == 2 && !domainWords().contains(parts[0].toLower()));
}

const QSet<QString>& channelSuffixes() {
    static const QSet<QString> words = {"canary",   "beta",  "dev", "nightly", "preview",
                                        "insiders", "alpha", "edu", "lite"};
    return words;
}

namespace {

// Ordinary folders below an applications folder are searched this deep; vendor and Utilities
// folders are one or two levels down, anything deeper is not an installation.
constexpr int kMaxFolderDepth = 12;

// A bundle as found: its path as text (the replacement mark standing for bytes that are not UTF-8)
// and its raw path, which every read goes through.
struct FoundBundle {
    QString path;
    QByteArray raw;
};

// The bundles below one applications folder in discovery order (a depth-first walk that goes into a
// folder where it meets it): hidden entries and symbolic links passed over, packages never entered.
// Folders that cannot be read are added to `progress`. False once the scan was cancelled.
bool findBundles(const QString& root, QList<FoundBundle>& out, ScanProgress& progress) {
    struct Found {
        std::vector<uint32_t> place; // positions in the listings from the top: discovery order
        FoundBundle bundle;
    };
    struct Search : Platform::WalkVisitor {
        ScanProgress& progress;
        std::mutex lock;
        std::vector<Found> found;
        explicit Search(ScanProgress& p) : progress(p) {}
        bool visit(Platform::WalkFolder& folder, const Platform::WalkEntry& e) override {
            if (e.name[0] == '.' || !S_ISDIR(e.st.st_mode)) return false;
            const size_t len = std::strlen(e.name);
            // Names are read on their bytes: one that is not valid UTF-8 is shown with the replacement
            // mark. One that shows like another entry of its folder is passed over with it: no text
            // could tell which one an action is meant for.
            const QByteArray folderPath = QByteArray::fromStdString(folder.path());
            if (showsLikeAnother(folderPath, QByteArray(e.name, qsizetype(len)))) return false;
            if (len > 4 && std::strcmp(e.name + len - 4, ".app") == 0) {
                Found f;
                f.place.push_back(uint32_t(e.index));
                for (const Platform::WalkFolder* d = &folder; d->parent; d = d->parent)
                    f.place.push_back(uint32_t(d->index));
                std::reverse(f.place.begin(), f.place.end());
                f.bundle.raw = folderPath + '/' + e.name;
                f.bundle.path = QFile::decodeName(f.bundle.raw);
                std::lock_guard g(lock);
                found.push_back(std::move(f));
                return false;
            }
            return !Platform::isPackageName(e.name, len) && folder.depth < kMaxFolderDepth;
        }
        void error(Platform::WalkFolder& folder, int err) override {
            progress.addUnreadable(folder.path(), err);
        }
    } search(progress);
    Platform::WalkOptions options;
    options.progress = &progress;
    Platform::walkTree(AT_FDCWD, QFile::encodeName(root).toStdString(), search, options);
    if (progress.isCancelled()) return false;
    std::sort(search.found.begin(), search.found.end(),
              [](const Found& a, const Found& b) { return a.place < b.place; });
    for (Found& f : search.found)
        out.push_back(std::move(f.bundle));
    return true;
}

std::optional<QString> textValue(const QVariantMap& map, const QString& key) {
    const QVariant v = map.value(key);
    if (v.typeId() == QMetaType::QString) return v.toString();
    return std::nullopt;
}

// Identifiers are compared with folder names; one that could name a path is not judged at all.
bool usableIdentifier(const QString& id) {
    if (id.isEmpty() || id.size() > 255 || id.contains(u'/') || id.contains(QLatin1String("..")))
        return false;
    for (QChar c : id)
        if (c.unicode() < 0x20 || c == QChar::ReplacementCharacter) return false;
    return true;
}

bool usablePathPiece(const QString& piece) {
    return !piece.isEmpty() && !piece.contains(u'/') && piece != QLatin1String(".") &&
           piece != QLatin1String("..") && !piece.contains(QChar(0));
}

// When the executable was last read, where the file system keeps that honestly: not on a mount
// with noatime (the time never moves there), and only when the read came after the file was last
// written (an access time at or before the modification is the installation's own, no use). With
// relatime, the usual default, the time may lag a use by up to a day, and any read of the file sets
// it, not only a launch (our own walks only stat it): near enough for "days ago".
std::optional<QDateTime> executableReadTime(const QByteArray& path) {
    struct statx sx;
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_ATIME | STATX_MTIME, &sx) != 0 ||
        (sx.stx_mask & (STATX_TYPE | STATX_ATIME | STATX_MTIME)) != (STATX_TYPE | STATX_ATIME | STATX_MTIME) ||
        !S_ISREG(sx.stx_mode))
        return std::nullopt;
    struct statvfs fs;
    if (::statvfs(path.constData(), &fs) != 0 || (fs.f_flag & ST_NOATIME)) return std::nullopt;
    const auto ns = [](const statx_timestamp& t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; };
    if (ns(sx.stx_atime) <= ns(sx.stx_mtime)) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(sx.stx_atime.tv_sec) * 1000 + sx.stx_atime.tv_nsec / 1000000,
                                          Qt::UTC);
}

// Last use of a bundle, one reading for every section: the date the desktop's recently-used list
// gives for the bundle; else when its main executable was last read (above); else unknown. Never
// the bundle folder's own access time: anything that lists the folder sets it.
std::optional<QDateTime> lastUse(const QByteArray& bundle, const QVariantMap& info,
                                 const QHash<QByteArray, QDateTime>& recent) {
    if (const auto it = recent.constFind(bundle); it != recent.constEnd()) return *it;
    const auto exe = textValue(info, QStringLiteral("CFBundleExecutable"));
    if (exe && usablePathPiece(*exe)) return executableReadTime(bundle + "/Contents/MacOS/" + QFile::encodeName(*exe));
    return std::nullopt;
}

QHash<QString, QString> localisedInfo(const QByteArray& bundle, const QVariantMap& info) {
    for (const QString& lang : localisationOrder(info)) {
        const auto strings = Platform::readStrings(bundle + "/Contents/Resources/" + QFile::encodeName(lang) +
                                                   ".lproj/InfoPlist.strings");
        if (strings) return *strings;
    }
    return {};
}

QString displayNameAt(const QByteArray& bundle, const QString& bundlePath, const QVariantMap& info);

std::optional<InstalledApp> judgeBundle(const FoundBundle& bundle, const QHash<QByteArray, QDateTime>& recent) {
    const auto info = Platform::readPlist(bundle.raw + "/Contents/Info.plist");
    if (!info) return std::nullopt;
    const auto id = textValue(*info, QStringLiteral("CFBundleIdentifier"));
    if (!id || !usableIdentifier(*id) || id->startsWith(QLatin1String("com.apple."))) return std::nullopt;
    InstalledApp app;
    app.url = bundle.path;
    app.identity = listedIdentity(bundle.raw);
    app.bundleID = *id;
    app.name = displayNameAt(bundle.raw, bundle.path, *info);
    app.version = textValue(*info, QStringLiteral("CFBundleShortVersionString"));
    app.lastUsed = lastUse(bundle.raw, *info, recent);
    return app;
}

QString baseName(const QString& bundlePath) {
    QString file = bundlePath.section(u'/', -1);
    if (file.endsWith(QLatin1String(".app"))) file.chop(4);
    return file;
}

} // namespace

QStringList localisationOrder(const QVariantMap& info) {
    QStringList order = {"ru", "ru_RU", "ru-RU", "Russian"};
    if (const auto dev = textValue(info, QStringLiteral("CFBundleDevelopmentRegion"));
        dev && usablePathPiece(*dev)) {
        order << *dev;
        const QString lang = dev->section(u'_', 0, 0).section(u'-', 0, 0);
        if (usablePathPiece(lang)) order << lang;
    }
    order << "en"
          << "English"
          << "Base";
    order.removeDuplicates();
    return order;
}

QString displayName(const QString& bundlePath, const QVariantMap& info) {
    return displayNameAt(QFile::encodeName(bundlePath), bundlePath, info);
}

namespace {
QString displayNameAt(const QByteArray& bundle, const QString& bundlePath, const QVariantMap& info) {
    const QHash<QString, QString> local = localisedInfo(bundle, info);
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        const QString k = QLatin1String(key);
        if (const auto it = local.constFind(k); it != local.constEnd()) return *it;
        if (const auto v = textValue(info, k)) return *v;
    }
    return baseName(bundlePath);
}
} // namespace

QStringList applicationsFolders(const QString& home) {
    return {Platform::mapped(QStringLiteral("/Applications")), home + QLatin1String("/Applications")};
}

int judgingThreads() {
    return std::clamp(Platform::usableCores(), 1, 8);
}

QList<InstalledApp> listApps(const QString& home, ScanProgress& progress) {
    // 1. Every bundle of both folders, in discovery order (a folder reached twice counts once).
    QList<FoundBundle> bundles;
    std::vector<std::pair<dev_t, ino_t>> roots;
    bool cancelled = false;
    for (const QString& root : applicationsFolders(home)) {
        const QByteArray raw = QFile::encodeName(root);
        struct stat st;
        if (::lstat(raw.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (std::find(roots.begin(), roots.end(), std::pair(st.st_dev, st.st_ino)) != roots.end()) continue;
        roots.emplace_back(st.st_dev, st.st_ino);
        if (!findBundles(root, bundles, progress)) {
            cancelled = true;
            break;
        }
    }

    QSet<QByteArray> encoded;
    for (const FoundBundle& b : bundles)
        encoded.insert(b.raw);
    const auto recent = cancelled
                            ? QHash<QByteArray, QDateTime>{}
                            : Platform::recentlyUsedDates(encoded, [&] { return progress.isCancelled(); });

    // 2. Judge and measure the bundles in parallel: the size walks dominate, and each bundle has a
    // link registry of its own, so the workers share nothing but the progress record.
    const size_t n = size_t(bundles.size());
    std::vector<std::optional<InstalledApp>> found(n);
    std::vector<char> done(n, 0);
    std::atomic<size_t> next{0};
    std::atomic<bool> stopped{cancelled};
    auto work = [&] {
        for (;;) {
            if (stopped.load()) return;
            const size_t i = next.fetch_add(1);
            if (i >= n) return;
            if (progress.isCancelled()) {
                stopped = true;
                return;
            }
            const FoundBundle& bundle = bundles[qsizetype(i)];
            std::optional<InstalledApp> app = judgeBundle(bundle, recent);
            if (app) {
                LinkRegistry links;
                app->size = allocatedSizeAt(AT_FDCWD, bundle.raw.constData(), links);
                progress.add(1, app->size);
            }
            found[i] = std::move(app);
            done[i] = 1;
        }
    };
    const size_t workers = std::min<size_t>(n, size_t(judgingThreads()));
    std::vector<std::thread> threads;
    for (size_t k = 1; k < workers; ++k)
        threads.emplace_back(work);
    if (n > 0) work();
    for (std::thread& t : threads)
        t.join();

    QList<InstalledApp> apps;
    for (size_t i = 0; i < n; ++i)
        if (done[i] && found[i]) apps << std::move(*found[i]);
    if (stopped.load() || progress.isCancelled()) return apps;

    // 3. By name, Russian collation, letter case ignored; equal names keep their discovery order.
    QCollator collator{QLocale(QLocale::Russian, QLocale::Russia)};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(apps.begin(), apps.end(), [&](const InstalledApp& a, const InstalledApp& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return apps;
}

// MARK: Leftovers

namespace {

struct Location {
    const char* folder;
    const char* label;
    bool byName; // entries may also match by the application's name
};

const Location kLocations[] = {
    {"Application Support", "Данные", true},
    {"Caches", "Кэш", true},
    {"Preferences", "Настройки", false},
    {"Containers", "Контейнер", false},
    {"Group Containers", "Общий контейнер", false},
    {"Saved Application State", "Состояние окон", false},
    {"Logs", "Журналы", true},
    {"HTTPStorages", "Cookies", false},
    {"WebKit", "Веб-данные", false},
    {"LaunchAgents", "Автозапуск", false},
    {"Application Scripts", "Скрипты", false},
    {"Cookies", "Cookies", false},
};

QString stripSuffixes(QString name) {
    for (const char* suffix : {".plist", ".savedState", ".binarycookies"}) {
        const QLatin1String s(suffix);
        if (name.endsWith(s)) name.chop(s.size());
    }
    return name;
}

// Characters as the user sees them (grapheme clusters).
int visibleLength(const QString& text) {
    int count = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

bool matchesIdentifier(const QString& name, const QString& id) {
    if (!namesOneApplication(id)) return stripSuffixes(name) == id;
    return name == id || name.startsWith(id + u'.') || name.endsWith(u'.' + id);
}

// Items of macOS itself, named after Apple's identifiers (with or without a group or team prefix):
// no application of the lists is Apple's, so none of them is ever another application's leftover.
bool namesApple(const QString& lowerName) {
    return (u'.' + lowerName + u'.').contains(QLatin1String(".com.apple."));
}

QStringList copiesOf(const InstalledApp& app, const QList<InstalledApp>& listed,
                     const QStringList& installedCopies) {
    QStringList out;
    for (const InstalledApp& other : listed)
        if (other.bundleID == app.bundleID && other.url != app.url) out << other.url;
    for (const QString& p : installedCopies)
        if (p != app.url && !p.startsWith(app.url + u'/')) out << p;
    out.removeDuplicates();
    return out;
}

} // namespace

QStringList otherCopies(const InstalledApp& app, const QList<InstalledApp>& listed) {
    return copiesOf(app, listed, installedAppURLs(app.bundleID));
}

QStringList otherCopies(const InstalledApp& app, const QList<InstalledApp>& listed,
                        const QHash<QString, QList<QByteArray>>& registry) {
    return copiesOf(app, listed, installedAppURLs(app.bundleID, registry));
}

QList<AppLeftover> leftovers(const InstalledApp& app, const QSet<QString>& installed, const QString& home,
                             const QList<InstalledApp>& listed) {
    // Read once: asking the register for each item named after a helper walks every application
    // folder and the whole Trash again.
    return leftovers(app, installed, home, listed, Platform::applicationPathsByID());
}

QList<AppLeftover> leftovers(const InstalledApp& app, const QSet<QString>& installed, const QString& home,
                             const QList<InstalledApp>& listed,
                             const QHash<QString, QList<QByteArray>>& registry, ScanProgress* unreadable) {
    const QString& id = app.bundleID;
    const QString lib = home + QLatin1String("/Library/");

    QSet<QString> nameKeys;
    for (const QString& key : {app.name, baseName(app.url)})
        if (visibleLength(key) >= 3) nameKeys.insert(key);
    // A name another listed application goes by too names that one's folders as much.
    for (const InstalledApp& other : listed)
        if (other.url != app.url) {
            nameKeys.remove(other.name);
            nameKeys.remove(baseName(other.url));
        }

    QList<QString> others; // lower case, the own identifier left out
    for (const QString& o : installed)
        if (o != id) others << o.toLower();
    const QString idLower = id.toLower();

    // Another copy with the same identifier shares these items: offer none of what names it.
    const QStringList copies = otherCopies(app, listed, registry);
    QSet<QString> copyNames;
    for (const QString& copy : copies) {
        copyNames.insert(baseName(copy));
        bool inList = false;
        for (const InstalledApp& other : listed)
            if (other.url == copy) {
                copyNames.insert(other.name);
                inList = true;
            }
        if (!inList)
            if (const auto info = Platform::readPlist(copy + QLatin1String("/Contents/Info.plist")))
                copyNames.insert(displayName(copy, *info));
    }

    QHash<QString, bool> installedElsewhere;
    auto belongsToOther = [&](const QString& entry) {
        const QString base = stripSuffixes(entry);
        const QString key = base.toLower();
        if (namesApple(key)) return true;
        if (key.startsWith(idLower + u'.')) {
            const QStringList rest = key.mid(idLower.size() + 1).split(u'.', Qt::SkipEmptyParts);
            if (channelSuffixes().contains(rest.value(0))) return true;
        }
        for (const QString& o : others)
            if (key == o || (namesOneApplication(o) && (key.startsWith(o + u'.') || key.endsWith(u'.' + o))))
                return true;
        if (key == idLower) return false;
        auto it = installedElsewhere.constFind(base);
        if (it == installedElsewhere.constEnd())
            it = installedElsewhere.insert(base, isAppInstalled(base, registry, app.url));
        return *it;
    };

    ScanProgress untold; // where a caller who does not ask hears of the unreadable folders
    ScanProgress& told = unreadable ? *unreadable : untold;
    QList<AppLeftover> out;
    for (const Location& loc : kLocations) {
        const QString folder = lib + QLatin1String(loc.folder);
        // On the names' bytes: one that is not valid UTF-8 is listed (shown with the replacement
        // mark, its removal then fails clearly) and measured.
        const auto entries = distinctEntries(folder, &told);
        if (!entries) continue;
        for (const auto& [entry, raw] : *entries) {
            const bool byId = matchesIdentifier(entry, id);
            const bool byName = loc.byName && nameKeys.contains(entry);
            if (!byId && !byName) continue;
            if (!copies.isEmpty() && (byId || copyNames.contains(entry))) continue;
            if (belongsToOther(entry)) continue;
            LinkRegistry links;
            // Read before measuring: what is measured is what may be moved.
            const Platform::ItemIdentity identity = listedIdentity(raw);
            out << AppLeftover{folder + u'/' + entry, QString::fromUtf8(loc.label),
                               allocatedSizeAt(AT_FDCWD, raw.constData(), links, told), identity};
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const AppLeftover& a, const AppLeftover& b) { return a.size > b.size; });
    return out;
}

QHash<QString, QList<QByteArray>> applicationPathsByID() {
    return Platform::applicationPathsByID();
}

bool runsFromBundle(const QString& bundle) {
    const QString real = QFileInfo(bundle).canonicalFilePath();
    if (real.isEmpty()) return false;
    for (const Platform::RunningApp& a : Platform::runningApplications())
        if (a.bundlePath == real) return true;
    return false;
}

} // namespace AppUninstaller
