#include "Platform/PhotoLibrary.h"

#include "Platform/FolderLock.h"

#include "Platform/FeaturePrint.h"
#include "Platform/ItemRoad.h"
#include "Platform/Packages.h"
#include "Platform/PathRules.h"
#include "Platform/ScanProgress.h"
#include "Platform/Picture.h"
#include "Platform/SystemPaths.h"
#include "Platform/TrashFolder.h"
#include "Platform/TreeWalker.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimeZone>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <mutex>
#include <set>
#include <unistd.h>

namespace Platform {

std::optional<std::vector<float>> PhotoLibrary::featurePrint(const QString& id, qreal side) {
    const QImage picture = requestImage(id, side);
    if (picture.isNull()) return std::nullopt;
    return Platform::featurePrint(picture);
}

std::optional<float> PhotoLibrary::distance(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.empty() || a.size() != b.size()) return std::nullopt;
    // A small mark on a busy photo hardly moves the Euclidean distance: one spot that changed far
    // more than a copy's does keeps the two apart, so an original is never taken for a copy of its
    // edited version.
    const float d = std::max(featureDistance(a, b), spotDistance(a, b));
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// MARK: The pictures folder

namespace {

QString configHome() {
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!config.isEmpty() && QDir::isAbsolutePath(config)) return QDir::cleanPath(config);
    return homePath() + QLatin1String("/.config");
}

// A clean absolute path; ".." above the root stays at the root, as the system takes it.
QString cleanAbsolute(const QString& path) {
    QString c = QDir::cleanPath(path);
    while (c.startsWith(QLatin1String("/../"))) c = c.mid(3);
    return c == QLatin1String("/..") ? QStringLiteral("/") : c;
}

// The folder a "user-dirs.dirs" line gives: "$HOME/…" or an absolute path, in double quotes. As the
// desktop reads the file, the last such line counts and a line in another form is passed over.
std::optional<QString> userDir(const QByteArray& file, const QByteArray& key) {
    std::optional<QString> found;
    for (QByteArray line : file.split('\n')) {
        line = line.trimmed();
        if (!line.startsWith(key + '=')) continue;
        QString value = QString::fromUtf8(line.mid(key.size() + 1)).trimmed();
        if (value.size() < 2 || !value.startsWith(u'"') || !value.endsWith(u'"')) continue;
        value = value.mid(1, value.size() - 2).replace(QLatin1String("\\\""), QLatin1String("\""));
        if (value == QLatin1String("$HOME"))
            found = homePath();
        else if (value.startsWith(QLatin1String("$HOME/")))
            found = cleanAbsolute(homePath() + value.mid(5));
        else if (value.startsWith(u'/'))
            found = cleanAbsolute(value);
    }
    return found;
}

} // namespace

QString picturesFolder() {
    // Read only when it is a regular file: a pipe in its place would keep the caller, the window's
    // thread among them, waiting for a writer.
    const int fd = ::open(QFile::encodeName(configHome() + QLatin1String("/user-dirs.dirs")).constData(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const auto closing = qScopeGuard([fd] {
        if (fd >= 0) ::close(fd);
    });
    struct stat st;
    QFile file;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        const auto dir = userDir(file.read(1 << 16), "XDG_PICTURES_DIR");
        // A folder set to the home folder itself means "none" to the desktop. A folder there that
        // belongs to another user (a line copied from another account, a link into their home) is
        // not this user's library.
        struct stat there;
        if (dir && *dir != homePath() && *dir != QLatin1String("/") &&
            (::stat(QFile::encodeName(*dir).constData(), &there) != 0 || leadsToOwnFolder(*dir, ::geteuid())))
            return *dir;
    }
    return homePath() + QLatin1String("/Pictures");
}

std::optional<QDateTime> PicturesLibrary::exifCreationDate(const QByteArray& head) {
    return exifDate(head);
}

// MARK: The library

namespace {

struct Listed {
    QByteArray rel;
    ItemIdentity identity; // with its birth and the time its content was written
};

bool hasImageExtension(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (!dot || dot == name) return false;
    return imageExtensions().contains(QString::fromUtf8(dot + 1).toLower());
}

// When the file came to be, as a photo library would date an image without EXIF: its birth time
// where the file system keeps one, else its modification time.
std::optional<QDateTime> fileCreated(int fd) {
    struct statx stx;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME, &stx) == 0) {
        const statx_timestamp t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
        if ((stx.stx_mask & (STATX_BTIME | STATX_MTIME)) != 0)
            return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000, Qt::UTC);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000,
                                          Qt::UTC);
}

bool isUtf8(const QByteArray& bytes) {
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// An identifier names a file inside the folder: relative, without empty, "." or ".." components.
std::optional<QStringList> components(const QString& id) {
    if (id.isEmpty() || id.startsWith(u'/')) return std::nullopt;
    const QStringList parts = id.split(u'/');
    for (const QString& p : parts)
        if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String("..")) return std::nullopt;
    return parts;
}

bool permits(const struct stat& st, uid_t uid, mode_t want /* r=4 w=2 x=1 */) {
    if (uid == 0) return true;
    const mode_t bits = st.st_uid == uid ? (st.st_mode >> 6) & 7 : st.st_mode & 7;
    return (bits & want) == want;
}

} // namespace

struct PicturesLibrary::State {
    QString folder;
    std::optional<uid_t> uid;
    std::mutex lock;
    QHash<QString, ItemIdentity> listed; // what the last listing saw, for deletion
    std::shared_ptr<const ScanProgress> unread; // the folders the last listing could not read
};

PicturesLibrary::PicturesLibrary(const QString& folder, std::optional<uid_t> uid) : state_(new State) {
    state_->folder = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
    state_->uid = uid;
}

PicturesLibrary::~PicturesLibrary() = default;

QString PicturesLibrary::location() const {
    return state_->folder.isEmpty() ? picturesFolder() : state_->folder;
}

std::optional<QString> PicturesLibrary::accessProblem() const {
    const QString folder = location();
    const QString quoted = QStringLiteral("«") + folder + QStringLiteral("»");
    struct stat st;
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
        return QStringLiteral("Папки ") + quoted + QStringLiteral(" нет.");
    if (S_ISLNK(st.st_mode))
        return quoted +
               QStringLiteral(" — символьная ссылка, а не папка: по ссылкам Kalvoro снимки не удаляет.");
    if (!S_ISDIR(st.st_mode)) return quoted + QStringLiteral(" — не папка.");
    // Deleting from the library passes no safety guard: its folder must not be a system one, however
    // the settings name it.
    if (systemZone(canonicalPath(folder)))
        return quoted + QStringLiteral(" — системная папка: снимки из неё Kalvoro не удаляет.");
    const bool allowed = state_->uid ? permits(st, *state_->uid, 7)
                                     : ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(),
                                                   R_OK | W_OK | X_OK, AT_EACCESS) == 0;
    if (!allowed)
        return QStringLiteral("У вашей учётной записи нет права на чтение и запись в папку ") + quoted +
               QStringLiteral(".");
    return std::nullopt;
}

bool PicturesLibrary::requestAuthorization() {
    return !accessProblem().has_value();
}

void PicturesLibrary::enumerateImages(const std::function<bool(const PhotoAsset&)>& each) {
    const QString folder = location();
    {
        std::lock_guard<std::mutex> g(state_->lock);
        state_->unread.reset();
    }
    if (accessProblem()) return;
    const QByteArray root = QFile::encodeName(folder);

    std::mutex found;
    std::vector<Listed> files;
    auto visit = [&](WalkFolder& dir, const WalkEntry& e) -> bool {
        if (e.name[0] == '.') return false; // hidden entries, as the file manager hides them
        if (S_ISDIR(e.st.st_mode)) return !isPackageName(e.name, std::strlen(e.name));
        if (!S_ISREG(e.st.st_mode) || !hasImageExtension(e.name)) return false;
        QByteArray rel;
        if (dir.parent) rel = QByteArray::fromStdString(dir.path()).mid(root.size() + 1) + '/';
        rel += e.name;
        if (!isUtf8(rel)) return false; // such a name could not be handed back as the same file
        // A picture deleted and written anew usually gets the same inode number: its birth tells them
        // apart, and its modification time one written over in place.
        ItemIdentity identity = identityWithBirth(e.dirfd, e.name, e.st);
        identity.modified = modifiedNs(e.st);
        std::lock_guard<std::mutex> g(found);
        files.push_back({rel, identity});
        return false;
    };
    auto unread = std::make_shared<ScanProgress>();
    WalkOptions options;
    options.unreadable = unread.get();
    walkEntries(AT_FDCWD, root.toStdString(), visit, options);
    std::sort(files.begin(), files.end(), [](const Listed& a, const Listed& b) { return a.rel < b.rel; });
    // A picture with several names, or shown at a second place (a folder bound there), is one image,
    // under the first of its names.
    std::set<std::pair<uint64_t, uint64_t>> named;
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const Listed& f) {
                                   return !named.insert({uint64_t(f.identity.dev), uint64_t(f.identity.ino)}).second;
                               }),
                files.end());

    {
        std::lock_guard<std::mutex> g(state_->lock);
        state_->unread = std::move(unread);
        state_->listed.clear();
        for (const Listed& f : files)
            state_->listed.insert(QString::fromUtf8(f.rel), f.identity);
    }

    for (const Listed& f : files) {
        PhotoAsset asset;
        asset.localIdentifier = QString::fromUtf8(f.rel);
        const QByteArray path = root + '/' + f.rel;
        // Opened without following a link or waiting on a pipe put there since the listing.
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            const PictureInfo info = readPictureInfo(fd);
            if (info.size.isValid()) {
                asset.pixelWidth = info.size.width();
                asset.pixelHeight = info.size.height();
            }
            asset.creationDate = info.taken ? info.taken : fileCreated(fd);
        }
        if (fd >= 0) ::close(fd);
        if (!each(asset)) return;
    }
}

void PicturesLibrary::tellUnreadable(ScanProgress& progress) const {
    std::shared_ptr<const ScanProgress> unread;
    {
        std::lock_guard<std::mutex> g(state_->lock);
        unread = state_->unread;
    }
    if (unread) progress.addUnreadableOf(*unread);
}

QList<PhotoResource> PicturesLibrary::resources(const QString& id) {
    const auto parts = components(id);
    if (!parts) return {};
    struct stat st;
    const QByteArray path = QFile::encodeName(location() + u'/' + id);
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return {PhotoResource{parts->last(), qint64(st.st_size)}};
}

QImage PicturesLibrary::requestImage(const QString& id, qreal side) {
    if (!components(id) || !(side >= 1)) return {};
    const QString path = location() + u'/' + id;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return decodeReduced(path, int(std::min<qreal>(side, 16384)));
}

PhotoChange PicturesLibrary::deleteImages(const QStringList& ids) {
    PhotoChange change;
    const QString folder = location();
    const std::optional<QString> refused = accessProblem();
    auto fail = [&](const QString& id, const QString& reason) {
        change.failed << id;
        change.problems << id.mid(id.lastIndexOf(u'/') + 1) + QStringLiteral(": ") + reason;
    };
    int trashWaitMs = FolderLock::defaultWaitMs; // once per batch, as for every move to the Trash
    for (const QString& id : ids) {
        if (refused) {
            fail(id, *refused);
            continue;
        }
        const auto parts = components(id);
        std::optional<ItemIdentity> judged;
        {
            std::lock_guard<std::mutex> g(state_->lock);
            if (state_->listed.contains(id)) judged = state_->listed.value(id);
        }
        if (!parts || !judged) {
            fail(id, QStringLiteral("этого снимка нет в папке изображений"));
            continue;
        }
        // The very file that was listed, reached without following any link on the way.
        const QString path = folder + u'/' + id;
        OpenedItem item;
        const RoadResult road = openItem(path, &*judged, item);
        if (road.failure != RoadFailure::none) {
            fail(id, road.failure == RoadFailure::gone
                         ? QStringLiteral("файла больше нет на месте")
                         : roadFailureText(road));
            continue;
        }
        // Deleting from the library passes no safety guard: someone else's picture is never taken,
        // wherever the settings put the library.
        if (const uid_t me = state_->uid ? *state_->uid : ::geteuid(); item.st.st_uid != me) {
            fail(id, item.st.st_uid == 0 ? QStringLiteral("файл принадлежит системе (root)")
                                         : QStringLiteral("файл принадлежит другому пользователю"));
            continue;
        }
        const TrashMove moved = moveToTrash(item, *judged, path, trashWaitMs);
        if (moved.busy) trashWaitMs = 0;
        if (!moved.ok) {
            fail(id, moved.error);
            continue;
        }
        change.deleted << id;
        std::lock_guard<std::mutex> g(state_->lock);
        state_->listed.remove(id);
    }
    return change;
}

bool PicturesLibrary::stillAsListed(const QString& id) {
    std::optional<ItemIdentity> judged;
    {
        std::lock_guard<std::mutex> g(state_->lock);
        if (state_->listed.contains(id)) judged = state_->listed.value(id);
    }
    if (!components(id) || !judged) return false;
    OpenedItem item;
    return openItem(location() + u'/' + id, &*judged, item).failure == RoadFailure::none &&
           S_ISREG(item.st.st_mode);
}

std::shared_ptr<PhotoLibrary> systemPhotoLibrary() {
    static const std::shared_ptr<PhotoLibrary> library = std::make_shared<PicturesLibrary>();
    return library;
}

} // namespace Platform
