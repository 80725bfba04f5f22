#include "Common.h"

#include "ActionLog.h"
#include "Platform/AppRegistry.h"
#include "Platform/FileFlags.h"
#include "Platform/ItemRoad.h"
#include "RelativeDate.h"
#include "Platform/SystemPaths.h"
#include "Platform/Tools.h"
#include "Platform/Volumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// MARK: ScanProgress

int ScanProgress::files() const {
    return _files.load(std::memory_order_relaxed);
}
qint64 ScanProgress::bytes() const {
    return _bytes.load(std::memory_order_relaxed);
}
QString ScanProgress::phase() const {
    std::lock_guard g(lock);
    return _phase;
}
void ScanProgress::add(int files, qint64 bytes) {
    _files.fetch_add(files, std::memory_order_relaxed);
    _bytes.fetch_add(bytes, std::memory_order_relaxed);
}
void ScanProgress::setPhase(const QString& phase) {
    std::lock_guard g(lock);
    _phase = phase;
}
void ScanProgress::addUnreadable(const std::string& pathBytes, int error) {
    if (error != 0 && !unreadableFolderError(error)) return;
    const QString path = QFile::decodeName(QByteArray::fromStdString(pathBytes));
    std::lock_guard g(lock);
    tellUnreadable(path, error);
}
void ScanProgress::addUnreadableOf(const ScanProgress& other) {
    QList<Unreadable> first;
    QSet<QString> all;
    {
        std::lock_guard g(other.lock);
        first = other._unreadable;
        all = other._unreadableSeen;
    }
    std::lock_guard g(lock);
    for (const Unreadable& u : first)
        tellUnreadable(u.path, u.error);
    // Past the ones kept with their errors, only the count grows.
    for (const QString& path : all)
        tellUnreadable(path, 0);
}
void ScanProgress::tellUnreadable(const QString& path, int error) {
    if (_unreadableSeen.contains(path)) return;
    _unreadableSeen.insert(path);
    if (_unreadableCount++ < kUnreadableKept) _unreadable.push_back({path, error});
}
int ScanProgress::unreadableCount() const {
    std::lock_guard g(lock);
    return _unreadableCount;
}
QList<ScanProgress::Unreadable> ScanProgress::unreadable() const {
    std::lock_guard g(lock);
    return _unreadable;
}

// MARK: LinkRegistry

bool LinkRegistry::firstSeen(const struct stat& st) {
    if (st.st_nlink < 2) return true;
    std::lock_guard g(lock);
    return seen.emplace(uint64_t(st.st_dev), uint64_t(st.st_ino)).second;
}

// MARK: Size rule

bool isDataless(const struct stat& st) {
    return Platform::isDatalessStatus(st);
}

bool isDataless(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && isDataless(st);
}

qint64 diskUsage(const struct stat& st, LinkRegistry& links) {
    if (isDataless(st)) return 0;
    if (!links.firstSeen(st)) return 0;
    return qint64(st.st_blocks) * 512;
}

qint64 directoryUsage(const QString& path, uint64_t device, LinkRegistry& links) {
    return directoryUsageAt(AT_FDCWD, QFile::encodeName(path).constData(), device, links);
}

namespace {

// The size rule over one folder tree: regular files on the folder's device, kept links decided in
// walk order against the caller's registry.
class UsageWalk : public Platform::WalkVisitor {
  public:
    UsageWalk(uint64_t device, LinkRegistry& links) : device_(device), links_(links) {}
    std::atomic<qint64> total{0};

    bool visit(Platform::WalkFolder& folder, const Platform::WalkEntry& e) override {
        if (uint64_t(e.st.st_dev) != device_) return false;
        if (S_ISDIR(e.st.st_mode) || e.linkPending) return true;
        if (S_ISREG(e.st.st_mode) && !isDataless(e.st)) folder.bytes += qint64(e.st.st_blocks) * 512;
        return false;
    }
    void listed(Platform::WalkFolder& folder) override {
        total.fetch_add(folder.bytes, std::memory_order_relaxed);
    }
    void link(Platform::WalkFolder&, const Platform::WalkLink& file) override {
        total.fetch_add(diskUsage(file.st, links_), std::memory_order_relaxed);
    }

  private:
    uint64_t device_;
    LinkRegistry& links_;
};

qint64 usageAt(int dirfd, const char* name, uint64_t device, LinkRegistry& links, int* readError,
               ScanProgress* unreadable) {
    UsageWalk usage(device, links);
    Platform::WalkOptions options;
    options.linksOnce = true;
    options.unreadable = unreadable;
    const Platform::WalkStats stats = Platform::walkTree(dirfd, name, usage, options);
    if (readError) *readError = stats.firstError;
    return usage.total.load();
}

qint64 sizeAt(int dirfd, const char* name, LinkRegistry& links, int* readError, ScanProgress* unreadable) {
    if (readError) *readError = 0;
    struct stat st;
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone meanwhile is nothing to count; anything else is a size that could not be read.
        const int err = errno;
        if (readError && err != ENOENT) *readError = err;
        if (unreadable && unreadableFolderError(err)) unreadable->addUnreadable(name, err);
        return 0;
    }
    if (S_ISREG(st.st_mode)) return diskUsage(st, links);
    if (S_ISDIR(st.st_mode))
        return usageAt(dirfd, name, uint64_t(st.st_dev), links, readError, unreadable);
    return 0;
}

} // namespace

qint64 directoryUsageAt(int dirfd, const char* name, uint64_t device, LinkRegistry& links, int* readError) {
    return usageAt(dirfd, name, device, links, readError, nullptr);
}

qint64 allocatedSizeAt(int dirfd, const char* name, LinkRegistry& links, int* readError) {
    return sizeAt(dirfd, name, links, readError, nullptr);
}

qint64 allocatedSizeAt(int dirfd, const char* name, LinkRegistry& links, ScanProgress& unreadable) {
    return sizeAt(dirfd, name, links, nullptr, &unreadable);
}

QString partialSizeText() {
    return QStringLiteral("размер неполный: часть вложенных папок не прочитать");
}

namespace {
bool turnsDirection(QChar c) {
    return (c >= QChar(0x202A) && c <= QChar(0x202E)) || (c >= QChar(0x2066) && c <= QChar(0x2069));
}
} // namespace

QString shownPath(const QString& path) {
    QString home = Platform::homePath();
    while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    if (home.isEmpty()) return withoutDirectionTurns(path);
    if (standardizedPath(path) == standardizedPath(home)) return QStringLiteral("Домашняя папка");
    // Only whole components: "/home/annabel" is not inside "/home/anna".
    if (path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + withoutDirectionTurns(path.mid(home.size()));
    return withoutDirectionTurns(path);
}

QString withoutDirectionTurns(QString text) {
    text.removeIf(turnsDirection);
    return text;
}

QStringList firstLinesAndRest(const QStringList& lines, int most) {
    if (most <= 0) return {};
    QStringList out = lines.mid(0, most);
    if (lines.size() > most) out << QStringLiteral("…и ещё ") + QString::number(lines.size() - most);
    return out;
}

QString oneLine(const QString& name) {
    QString shown = withoutDirectionTurns(name);
    for (QChar& c : shown)
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == u'\v' || c == u'\f' || c == QChar(0x85) ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    return shown;
}

qint64 allocatedSize(const QString& path, LinkRegistry& links) {
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.size() < PATH_MAX) return allocatedSizeAt(AT_FDCWD, bytes.constData(), links);
    // Longer than the kernel takes at once: measured from its folder.
    QByteArray name;
    const int folder = Platform::openParentFolder(path, name);
    if (folder < 0) return 0;
    const qint64 size = allocatedSizeAt(folder, name.constData(), links);
    ::close(folder);
    return size;
}

std::optional<qint64> privateSize(const QString& path) {
    return Platform::privateBytes(path);
}

namespace {

// Hands every entry name but "." and ".." to `each`; 0, or the errno when the folder cannot be listed.
template <class Each> int listNames(const char* path, Each&& each) {
    DIR* d = ::opendir(path);
    if (!d) return errno;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) each(e->d_name);
        errno = 0;
    }
    const int failed = errno;
    ::closedir(d);
    return failed;
}

} // namespace

bool unreadableFolderError(int err) {
    return err != 0 && err != ENOENT && err != ENOTDIR && err != ELOOP;
}

std::optional<QStringList> directoryEntries(const QString& path) {
    QStringList names;
    if (listNames(QFile::encodeName(path).constData(), [&](const char* n) { names << QFile::decodeName(n); }))
        return std::nullopt;
    return names;
}

std::optional<QList<QByteArray>> directoryEntryNames(const QByteArray& path, ScanProgress* unreadable) {
    QList<QByteArray> names;
    if (const int err = listNames(path.constData(), [&](const char* n) { names << QByteArray(n); })) {
        if (unreadable && unreadableFolderError(err)) unreadable->addUnreadable(path.toStdString(), err);
        return std::nullopt;
    }
    return names;
}

Platform::ItemIdentity listedIdentity(const QByteArray& path) {
    struct stat st;
    if (::lstat(path.constData(), &st) != 0) return {};
    return Platform::identityWithBirth(AT_FDCWD, path.constData(), st);
}

std::optional<QList<TextEntry>> distinctEntries(const QString& folder, ScanProgress* unreadable) {
    const QByteArray raw = QFile::encodeName(folder);
    const auto names = directoryEntryNames(raw, unreadable);
    if (!names) return std::nullopt;
    QList<TextEntry> out;
    QHash<QString, int> seen; // text → how many entries show it
    for (const QByteArray& n : *names) {
        const QString text = QFile::decodeName(n);
        if (seen[text]++ == 0) out.push_back({text, raw + '/' + n});
    }
    out.removeIf([&](const TextEntry& e) { return seen.value(e.name) > 1; });
    return out;
}

// MARK: Removal

namespace {

// Erases a folder's contents bottom up through the walker: entries relative to their folder's
// descriptor, each folder removed from its parent once everything below it was tried. Other
// devices are not entered (their mount point then fails to go).
class EraseWalk : public Platform::WalkVisitor {
  public:
    EraseWalk(const struct stat& item, LinkRegistry& links, bool openOwn)
        : device_(uint64_t(item.st_dev)), inode_(uint64_t(item.st_ino)), links_(links), openOwn_(openOwn) {}
    int first = 0;
    qint64 erased = 0;
    bool removed = false;

    void fail(int err) {
        if (!first) first = err;
    }
    void enter(Platform::WalkFolder& folder) override {
        // The folder opened must be the one looked at: nothing of another one is touched. (A root
        // that could not be opened has no identity either; the caller tells the two apart.)
        if (!folder.parent && (folder.dev != device_ || folder.ino != inode_)) wrongItem_ = true;
    }
    bool visit(Platform::WalkFolder&, const Platform::WalkEntry& e) override {
        if (wrongItem_) return false;
        if (S_ISDIR(e.st.st_mode)) {
            if (uint64_t(e.st.st_dev) == device_) {
                if (openOwn_) {
                    const Platform::ItemIdentity seen = Platform::identityOf(e.st);
                    Platform::openUpOwnFolder(e.dirfd, e.name, &seen);
                }
                return true;
            }
            fail(EXDEV);
            return false;
        }
        if (::unlinkat(e.dirfd, e.name, 0) != 0) {
            fail(errno);
            return false;
        }
        removed = true;
        if (S_ISREG(e.st.st_mode)) erased += diskUsage(e.st, links_);
        return false;
    }
    void leave(Platform::WalkFolder& folder) override {
        if (!folder.parent || wrongItem_) return; // the item itself goes last, from its own parent
        const int fd = folder.parent->open();
        if (fd < 0) {
            fail(errno);
            return;
        }
        if (::unlinkat(fd, folder.name.c_str(), AT_REMOVEDIR) != 0)
            fail(errno);
        else
            removed = true;
        ::close(fd);
    }
    void error(Platform::WalkFolder&, int err) override { fail(err); }
    bool wrongItem() const { return wrongItem_; }

  private:
    uint64_t device_, inode_;
    LinkRegistry& links_;
    bool openOwn_ = false;
    bool wrongItem_ = false;
};

} // namespace

EraseOutcome eraseItemAt(int dirfd, const char* name, LinkRegistry& links,
                         const Platform::ItemIdentity* judged, bool openOwnFolders) {
    EraseOutcome out;
    struct stat st;
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        out.error = errno;
        return out;
    }
    if (judged && Platform::identityOf(st) != *judged) {
        out.error = ESTALE;
        return out;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dirfd, name, 0) != 0) {
            out.error = errno;
            return out;
        }
        out.erased = S_ISREG(st.st_mode) ? diskUsage(st, links) : 0;
        out.removedAny = true;
        return out;
    }
    if (openOwnFolders) {
        const Platform::ItemIdentity seen = Platform::identityOf(st);
        Platform::openUpOwnFolder(dirfd, name, &seen);
    }
    EraseWalk eraser(st, links, openOwnFolders);
    Platform::WalkOptions options;
    options.threads = 1;
    options.everyEntry = true;
    // Relative to the parent's descriptor: the walk opens "name" there without following a link.
    const Platform::WalkStats stats = Platform::walkTree(dirfd, name, eraser, options);
    out.erased = eraser.erased;
    // A folder that could not be opened reports why (no access, say), not that it was another one.
    const bool wrongItem = stats.opened && eraser.wrongItem();
    out.error = wrongItem ? ESTALE : eraser.first;
    if (!stats.opened || wrongItem || eraser.first == ESTALE) {
        out.removedAny = eraser.removed;
        return out;
    }
    if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0) {
        if (!out.error) out.error = errno;
        out.removedAny = eraser.removed;
    } else {
        out.removedAny = true;
    }
    return out;
}

int removeItemAt(int dirfd, const char* name) {
    LinkRegistry links;
    return eraseItemAt(dirfd, name, links).error;
}

int removeItem(const QString& path) {
    return removeItemAt(AT_FDCWD, QFile::encodeName(path).constData());
}

int removeOwnItem(const QString& path) {
    const int first = removeItem(path);
    if (first != EACCES && first != EPERM) return first;
    // Only a folder closed to writing (or to reading) stops a tree of the user's own: each is opened
    // up before it is walked into, and the removal runs again. Modes change only through descriptors
    // of the very folders looked at, never by a name a link may have taken meanwhile.
    QByteArray name;
    const int parent = Platform::openParentFolder(path, name);
    if (parent < 0) return errno;
    struct stat st;
    int err = 0;
    if (::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
    } else {
        LinkRegistry links;
        const Platform::ItemIdentity judged = Platform::identityOf(st);
        err = eraseItemAt(parent, name.constData(), links, &judged, true).error;
    }
    ::close(parent);
    return err;
}

bool LookAlikes::showsLikeAnother(const QByteArray& folder, const QByteArray& name) {
    // Only a name whose text holds the mark can show like another: text without it has one spelling.
    if (std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; })) return false;
    const QString text = QFile::decodeName(name);
    if (!text.contains(QChar::ReplacementCharacter)) return false;
    const QByteArray where = folder.isEmpty() ? QByteArray(".") : folder;
    auto it = shown_.find(where);
    if (it == shown_.end()) {
        QHash<QString, int> counts;
        listNames(where.constData(), [&](const char* n) {
            for (const char* c = n; *c; ++c)
                if (*c & 0x80) {
                    const QString shows = QFile::decodeName(n);
                    if (shows.contains(QChar::ReplacementCharacter)) ++counts[shows];
                    break;
                }
        });
        // The key is copied: the caller's bytes may be borrowed.
        it = shown_.insert(QByteArray(where.constData(), where.size()), std::move(counts));
    }
    return it->value(text) > 1;
}

bool LookAlikes::showsLikeAnother(const QByteArray& path) {
    for (qsizetype start = 0; start < path.size();) {
        qsizetype end = path.indexOf('/', start);
        if (end < 0) end = path.size();
        const QByteArray folder = start > 1 ? path.left(start - 1) : start == 1 ? QByteArray("/") : QByteArray();
        if (showsLikeAnother(folder, path.mid(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

bool showsLikeAnother(const QByteArray& folder, const QByteArray& name) {
    return LookAlikes().showsLikeAnother(folder, name);
}

bool showsLikeAnother(const QByteArray& path) {
    return LookAlikes().showsLikeAnother(path);
}

std::optional<QByteArray> rawPathOf(const QString& path) {
    if (!path.contains(QChar::ReplacementCharacter)) return QFile::encodeName(path);
    QByteArray out;
    const QStringList names = path.split(u'/');
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0) out += '/';
        const QString& name = names[i];
        if (!name.contains(QChar::ReplacementCharacter)) {
            out += QFile::encodeName(name);
            continue;
        }
        const QByteArray folder = out.isEmpty() ? QByteArray(".") : out.size() == 1 ? out : out.chopped(1);
        QByteArray match;
        int alike = 0;
        listNames(folder.constData(), [&](const char* n) {
            if (QFile::decodeName(n) == name && ++alike == 1) match = n;
        });
        if (alike != 1) return std::nullopt;
        out += match;
    }
    return out;
}

bool isUndecodablePath(const QString& path) {
    if (!path.contains(QChar::ReplacementCharacter)) return false;
    const QByteArray raw = QFile::encodeName(path);
    struct stat st;
    if (::lstat(raw.constData(), &st) != 0) return true;
    // It names something, but a name that is not valid UTF-8 may show the same beside it: then the
    // text cannot tell which one is meant.
    return showsLikeAnother(raw);
}

QString undecodableNameText() {
    return QStringLiteral("имя файла не в кодировке UTF-8, Kalvoro не может с ним работать");
}

// MARK: Paths

QString standardizedPath(const QString& path) {
    QString p = path;
    if (p == u'~' || p.startsWith(QLatin1String("~/"))) p = Platform::homePath() + p.mid(1);
    if (p.isEmpty()) return p;
    return QDir::cleanPath(p);
}

bool isProtectedPath(const QString& path, const QString& home) {
    const QString p = standardizedPath(path);
    const QString h = standardizedPath(home);
    static const char* const roots[] = {"/",        "/Applications", "/Library", "/System", "/Users",
                                        "/private", "/usr",          "/bin",     "/sbin",   "/opt",
                                        "/etc",     "/var",          "/tmp",     "/cores",  "/Volumes"};
    for (const char* r : roots) {
        const QString root = QLatin1String(r);
        if (p == root || p == Platform::mapped(root)) return true;
    }
    // Linux's own top-level folders are just as vital.
    static const char* const linuxRoots[] = {"/home",  "/root", "/boot", "/proc",  "/sys", "/run", "/lib",
                                             "/lib64", "/srv",  "/snap", "/media", "/mnt", "/dev"};
    for (const char* r : linuxRoots)
        if (p == QLatin1String(r)) return true;
    if (p == h) return true;
    static const char* const homeChildren[] = {"Library",   "Documents",    "Desktop",
                                               "Downloads", "Pictures",     "Movies",
                                               "Music",     "Applications", "Public"};
    for (const char* c : homeChildren)
        if (p == h + u'/' + QLatin1String(c)) return true;
    if (p.startsWith(QLatin1String("/Volumes/")) && p.split(u'/', Qt::SkipEmptyParts).size() == 2)
        return true;
    if (Platform::isUnderVolumesFolder(p)) {
        for (const QString& f : Platform::volumeFolders())
            if (p.startsWith(f + u'/') && !p.mid(f.size() + 1).contains(u'/')) return true;
    }
    const QString lib = h + QLatin1String("/Library/");
    if (p.startsWith(lib)) {
        const QString rest = p.mid(lib.size());
        if (!rest.contains(u'/')) {
            static const QStringList keyFolders = {
                "Application Support", "Preferences", "Containers", "Group Containers",
                "Keychains",           "Mail",        "Messages",   "Mobile Documents",
                "CloudStorage",        "Caches",      "Safari",     "Accounts"};
            return keyFolders.contains(rest);
        }
    }
    return false;
}

// MARK: Installed applications

namespace {
QStringList installedOf(const QList<QByteArray>& paths) {
    QStringList out;
    const QString trash = Platform::userTrashRoot() + u'/';
    for (const QByteArray& raw : paths) {
        // Checked on the bytes: a copy whose name is not valid UTF-8 is installed all the same.
        const QString p = QFile::decodeName(raw);
        if (p.contains(QLatin1String("/.Trash/")) || p.startsWith(trash)) continue;
        struct stat st;
        if (::stat(raw.constData(), &st) == 0 && !out.contains(p)) out << p;
    }
    return out;
}
} // namespace

QStringList installedAppURLs(const QString& bundleID) {
    if (bundleID.isEmpty()) return {};
    return installedOf(Platform::applicationPaths(bundleID));
}

QStringList installedAppURLs(const QString& bundleID, const QHash<QString, QList<QByteArray>>& registry) {
    if (bundleID.isEmpty()) return {};
    return installedOf(registry.value(bundleID));
}

namespace {
bool anyOutside(const QStringList& copies, const std::optional<QString>& ignoringInside) {
    for (const QString& p : copies) {
        if (!ignoringInside) return true;
        const QString& place = *ignoringInside;
        if (p == place || p.startsWith(place + u'/')) continue;
        return true;
    }
    return false;
}
} // namespace

bool isAppInstalled(const QString& bundleID, const QHash<QString, QList<QByteArray>>& registry,
                    const std::optional<QString>& ignoringInside) {
    return anyOutside(installedAppURLs(bundleID, registry), ignoringInside);
}

bool isAppInstalled(const QString& bundleID, const std::optional<QString>& ignoringInside) {
    return anyOutside(installedAppURLs(bundleID), ignoringInside);
}

// MARK: Sizes as text

QString outsideText(const QString& text, const QStringList& secrets, int limit) {
    static const QString hidden = QStringLiteral("•••");
    QString s = text;
    // Longest first, so a secret that contains another is hidden whole.
    QStringList sorted = secrets;
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& secret : sorted) {
        if (secret.size() < 4) continue; // too short to tell from ordinary text
        s.replace(secret, hidden);
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
        if (encoded != secret) s.replace(encoded, hidden);
        // Every byte but letters and digits encoded, as form bodies are.
        QString strict;
        for (const char c : secret.toUtf8()) {
            const auto u = static_cast<unsigned char>(c);
            if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'))
                strict += QLatin1Char(c);
            else
                strict += QStringLiteral("%%1").arg(u, 2, 16, QLatin1Char('0')).toUpper();
        }
        if (strict != secret && strict != encoded) s.replace(strict, hidden, Qt::CaseInsensitive);
    }
    static const QRegularExpression credential(QStringLiteral("\\b(OAuth|Bearer)\\s+[^\\s\"',;]+"),
                                               QRegularExpression::CaseInsensitiveOption);
    s.replace(credential, QStringLiteral("\\1 ") + hidden);

    QString flat;
    flat.reserve(std::min<qsizetype>(s.size(), qsizetype(limit) * 4 + 16));
    bool blank = true; // drops leading blanks
    for (const QChar c : s) {
        const bool space = c.isSpace() || c.category() == QChar::Other_Control;
        if (space) {
            if (!blank) flat += u' ';
            blank = true;
            continue;
        }
        blank = false;
        flat += c;
        if (flat.size() > qsizetype(limit) * 4 + 8) break; // enough to cut from
    }
    flat = flat.trimmed();

    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, flat);
    int count = 0;
    qsizetype cut = -1;
    for (qsizetype b = finder.toNextBoundary(); b > 0; b = finder.toNextBoundary()) {
        if (++count == limit) {
            cut = b;
            break;
        }
    }
    if (cut < 0 || cut >= flat.size()) return flat;
    return flat.left(cut).trimmed() + QStringLiteral("…");
}

QString formatBytes(qint64 bytes) {
    // Decimal units in the file style: whole bytes and kilobytes, one decimal for megabytes and two
    // above, trailing zeros dropped.
    static const QLocale ru(QLocale::Russian, QLocale::Russia);
    const qint64 a = bytes < 0 ? -bytes : bytes;
    if (a < 1000)
        return ru.toString(bytes) + russianPlural(bytes, QStringLiteral(" байт"),
                                                            QStringLiteral(" байта"),
                                                            QStringLiteral(" байт"));
    static const char* const units[] = {"КБ", "МБ", "ГБ", "ТБ", "ПБ", "ЭБ"};
    double v = double(bytes) / 1000.0;
    int u = 0;
    while (std::abs(v) >= 999.5 && u < 5) {
        v /= 1000.0;
        ++u;
    }
    const int digits = u == 0 ? 0 : (u == 1 ? 1 : 2);
    QString num = ru.toString(v, 'f', digits);
    if (digits > 0) {
        const QChar dec = ru.decimalPoint().at(0);
        while (num.endsWith(u'0'))
            num.chop(1);
        if (num.endsWith(dec)) num.chop(1);
    }
    return num + u' ' + QString::fromUtf8(units[u]);
}

// MARK: Process runner

namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() {
        for (int& fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void closeEnd(int i) {
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = -1;
    }
};

using Clock = std::chrono::steady_clock;

// How long a stopped run gets between being asked to terminate and being killed, and how long pipes
// held open by something out of reach are still read after that: stopping ends within a second.
constexpr auto kGrace = std::chrono::milliseconds(500);

// What is kept of each stream: far more than any tool the program runs says, so one that never stops
// printing cannot fill memory. The rest is still read (the tool never blocks on a full pipe) and dropped.
constexpr qsizetype kStreamCap = 16 * 1024 * 1024;

std::mutex signalHookLock;
std::function<void(pid_t, int)> signalHook;

void tellHook(pid_t target, int sig) {
    std::function<void(pid_t, int)> hook;
    {
        std::lock_guard g(signalHookLock);
        hook = signalHook;
    }
    if (hook) hook(target, sig);
}

void sendSignal(pid_t target, int sig) {
    tellHook(target, sig);
    ::kill(target, sig);
}

// Every process of a run carries this in its environment, and its descendants inherit it: so they are
// found when the run is stopped, also those that left its process group and whose parent is gone.
constexpr char kRunMark[] = "VESMUND_RUN=";

QByteArray newRunMark() {
    static std::atomic<quint64> runs{0};
    return QByteArray(kRunMark) + QByteArray::number(::getpid()) + '.' + QByteArray::number(++runs) + '.' +
           QByteArray::number(QRandomGenerator::system()->generate64(), 16);
}

// A process as /proc showed it; its start time tells it from a later one given the same number.
struct RunMember {
    pid_t pid = 0;
    pid_t parent = 0;
    unsigned long long start = 0;
};

// Parent and start time of a live process (a zombie is past signals and counts as gone).
std::optional<RunMember> readMember(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    buf[n] = 0;
    // "pid (comm) state ppid …": the command may hold blanks and parentheses, so fields count from the last ')'.
    const char* p = std::strrchr(buf, ')');
    if (!p) return std::nullopt;
    char state = 0;
    int parent = 0;
    unsigned long long start = 0;
    if (std::sscanf(p + 1, " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                    &state, &parent, &start) != 3 ||
        state == 'Z' || state == 'X')
        return std::nullopt;
    return RunMember{pid, pid_t(parent), start};
}

bool carriesMark(pid_t pid, const QByteArray& mark) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/environ", int(pid));
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;
    const QByteArray env = f.read(1024 * 1024);
    return env.startsWith(mark + '\0') || env.contains('\0' + mark + '\0');
}

// The live processes of a run besides its child: those carrying its mark and everything below them or
// below the child, by their parents' links.
std::vector<RunMember> runMembers(pid_t child, const QByteArray& mark) {
    std::vector<RunMember> all;
    const pid_t self = ::getpid();
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            if (pid <= 0 || *end != 0 || pid == self || pid == child) continue;
            if (const std::optional<RunMember> m = readMember(pid_t(pid))) all.push_back(*m);
        }
        ::closedir(proc);
    }
    QSet<pid_t> in{child};
    for (const RunMember& m : all)
        if (carriesMark(m.pid, mark)) in.insert(m.pid);
    for (bool grew = true; grew;) {
        grew = false;
        for (const RunMember& m : all)
            if (!in.contains(m.pid) && in.contains(m.parent)) grew = (in.insert(m.pid), true);
    }
    std::vector<RunMember> out;
    for (const RunMember& m : all)
        if (m.pid != child && in.contains(m.pid)) out.push_back(m);
    return out;
}

// Signals each of them that is still the process that was read: through a descriptor of the process,
// so a number taken over in between is never hit.
void signalMembers(const std::vector<RunMember>& members, int sig) {
    for (const RunMember& m : members) {
        const int fd = int(::syscall(SYS_pidfd_open, m.pid, 0));
        if (fd < 0) continue; // gone
        const std::optional<RunMember> now = readMember(m.pid);
        if (now && now->start == m.start) {
            tellHook(m.pid, sig);
            ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0);
        }
        ::close(fd);
    }
}

// One child and all it starts, read to the end of its streams (joined into the output when asked)
// and stopped, with everything it started, at its time limit, when `stopWhen` says so, or when the
// program ends. `ranOut`: ended by the time limit.
ProcessResult runChild(const QString& path, const QStringList& arguments, double timeout,
                       const std::function<bool(pid_t)>& stopWhen, bool joined, bool* ranOut = nullptr) {
    Platform::ToolArguments args(path, arguments);
    if (ranOut) *ranOut = false;
    // Nothing starts once the program ends.
    if (Quitting::begun()) return {-1, QString(), QString(), true};

    const auto launchFailure = [&path] {
        return ProcessResult{-1, QString(), QStringLiteral("Не удалось запустить ") + path};
    };
    Pipe out, err;
    if (::pipe2(out.fds, O_CLOEXEC) != 0 || (!joined && ::pipe2(err.fds, O_CLOEXEC) != 0)) return launchFailure();

    const QByteArray mark = newRunMark();
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, kRunMark, sizeof kRunMark - 1) != 0) env.push_back(*e);
    env.push_back(const_cast<char*>(mark.constData()));
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    // Nothing to read: a tool that asks (a passphrase, a confirmation) gets end of input at once.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, joined ? out.fds[1] : err.fds[1], STDERR_FILENO);
    posix_spawnattr_init(&attr);
    // Its own session (and so its own process group, so the whole tree can be ended) without a
    // controlling terminal; default signal handling, so an ignored SIGTERM here is not inherited.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, args.executable(), &actions, &attr, args.argv(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) return launchFailure();
    out.closeEnd(1);
    err.closeEnd(1);

    QByteArray outBytes, errBytes;
    bool exited = false;
    int status = 0;
    enum class Stage { running, terminated, killed } stage = Stage::running;
    bool stopped = false;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(std::max(0.0, std::min(timeout, 1e9))));
    Clock::time_point stageAt = start;
    char buf[65536];
    for (;;) {
        if (!exited) {
            // Seen without reaping: until the end the child's number (and its group's) stays ours, so
            // a signal can never reach a process that took the number over.
            siginfo_t info{};
            const int r = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
            if ((r == 0 && info.si_pid == pid) || (r < 0 && errno == ECHILD)) exited = true;
        }
        const bool streamsOpen = out.fds[0] >= 0 || err.fds[0] >= 0;
        const auto now = Clock::now();
        if (exited && !streamsOpen) {
            // A stopped run also ends what it started away from its pipes: asked first, then killed.
            if (stage == Stage::terminated && now < stageAt + kGrace && !runMembers(pid, mark).empty()) {
                ::usleep(20000);
                continue;
            }
            break;
        }

        if (stage == Stage::running && (Quitting::begun() || (!exited && stopWhen && stopWhen(pid))))
            stopped = true;
        if (stage == Stage::running && (now >= deadline || stopped)) {
            if (ranOut && !stopped) *ranOut = true;
            sendSignal(-pid, SIGTERM);
            if (!exited) sendSignal(pid, SIGTERM);
            signalMembers(runMembers(pid, mark), SIGTERM);
            stage = Stage::terminated;
            stageAt = now;
        } else if (stage == Stage::terminated && now >= stageAt + kGrace) {
            sendSignal(-pid, SIGKILL);
            if (!exited) sendSignal(pid, SIGKILL);
            signalMembers(runMembers(pid, mark), SIGKILL);
            stage = Stage::killed;
            stageAt = now;
        } else if (stage == Stage::killed) {
            if (exited && now >= stageAt + kGrace) break; // something out of reach holds the pipes
            signalMembers(runMembers(pid, mark), SIGKILL); // started in between
        }

        Clock::time_point next = stage == Stage::running ? deadline : stageAt + kGrace;
        if (!exited || stage != Stage::running)
            next = std::min(next, now + std::chrono::milliseconds(stopWhen ? 10 : 50));
        const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        pollfd fds[3];
        nfds_t n = 0;
        for (int fd : {out.fds[0], err.fds[0]})
            if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
        const nfds_t pipes = n;
        // The program's end wakes a run that only waits for its pipes.
        if (stage == Stage::running && Quitting::wakeDescriptor() >= 0)
            fds[n++] = {Quitting::wakeDescriptor(), POLLIN, 0};
        if (pipes == 0) {
            ::usleep(useconds_t(std::clamp<long long>(waitMs, 1, 50) * 1000));
            continue;
        }
        if (::poll(fds, n, int(std::clamp<long long>(waitMs, 1, 1000))) <= 0) continue;
        for (nfds_t i = 0; i < pipes; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const bool isOut = fds[i].fd == out.fds[0];
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                QByteArray& kept = isOut ? outBytes : errBytes;
                kept.append(buf, std::min<qsizetype>(got, std::max<qsizetype>(0, kStreamCap - kept.size())));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                (isOut ? out : err).closeEnd(0);
            }
        }
    }
    if (stage != Stage::running) signalMembers(runMembers(pid, mark), SIGKILL); // none may outlive a stop
    // Reaped only now, once no signal can follow.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    int code = 0;
    if (WIFEXITED(status))
        code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        code = WTERMSIG(status);
    return {code, QString::fromUtf8(outBytes), QString::fromUtf8(errBytes), stopped};
}

} // namespace

void setProcessSignalHookForTesting(std::function<void(pid_t, int)> hook) {
    std::lock_guard g(signalHookLock);
    signalHook = std::move(hook);
}

ProcessResult runProcess(const QString& path, const QStringList& arguments, double timeout,
                         const std::function<bool(pid_t)>& stopWhen) {
    return runChild(path, arguments, timeout, stopWhen, false);
}

std::optional<QString> runProcessJoined(const QString& path, const QStringList& arguments, double timeout) {
    bool ranOut = false;
    const ProcessResult r = runChild(path, arguments, timeout, {}, true, &ranOut);
    if (r.stopped || ranOut || r.status == -1) return std::nullopt;
    return r.output;
}

// MARK: Trash

namespace Trash {

Result move(const QStringList& urls, SafetyOperation op, const QList<QStringList>& groups,
            const SafeDelete::SeenItems& seen) {
    const SafetyContext context = SafetyContext::current();
    const SafeDelete::Result result = SafeDelete::trash(urls, op, groups, context, ActionLog::shared(), seen);
    return {result.moved, result.problems(), result.journalMissed};
}

QStringList Result::shownLines(int most) const {
    QStringList out = firstLinesAndRest(errors.mid(0, failedItems()), most);
    if (journalMissed) out << errors.last();
    return out;
}

} // namespace Trash
