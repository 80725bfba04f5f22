#include "CloudCopies.h"

#include "ActionLog.h"
#include "Platform/CloudAttributes.h"
#include "Platform/RecentlyUsed.h"
#include "Platform/SystemPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Platform::CloudAttributes;
using Platform::CloudDownload;

qint64 CloudDrive::localSize() const {
    qint64 sum = 0;
    for (const CloudFile& f : local)
        sum += f.size;
    return sum;
}

CloudDrive CloudDrive::without(const QSet<QString>& urls) const {
    CloudDrive d = *this;
    d.local.removeIf([&](const CloudFile& f) { return urls.contains(f.url); });
    return d;
}

namespace CloudCopies {

QString readableName(const QString& folderName) {
    static const QList<std::pair<QString, QString>> providers = {
        {QStringLiteral("GoogleDrive"), QStringLiteral("Google Drive")},
        {QStringLiteral("Dropbox"), QStringLiteral("Dropbox")},
        {QStringLiteral("OneDrive"), QStringLiteral("OneDrive")},
        {QStringLiteral("Box"), QStringLiteral("Box")},
        {QStringLiteral("pCloud"), QStringLiteral("pCloud")},
        {QStringLiteral("YandexDisk"), QStringLiteral("Яндекс Диск")},
    };
    for (const auto& [prefix, display] : providers) {
        if (!folderName.startsWith(prefix)) continue;
        QString rest = folderName.mid(prefix.size());
        auto trimmable = [](QChar c) { return c == u'-' || c == u'_' || c == u' '; };
        while (!rest.isEmpty() && trimmable(rest.front()))
            rest.remove(0, 1);
        while (!rest.isEmpty() && trimmable(rest.back()))
            rest.chop(1);
        return rest.isEmpty() ? display : display + QStringLiteral(" · ") + rest;
    }
    return folderName;
}


namespace {

// The drive at the raw path `rootBytes`: a provider folder whose name is not valid UTF-8 is walked
// all the same (its text, with the replacement mark, names nothing).
CloudDrive scanDriveAt(const QString& name, const QByteArray& rootBytes, qint64 minSize,
                       ScanProgress& progress) {
    progress.setPhase(QStringLiteral("Смотрю ") + name + QStringLiteral("…"));
    CloudDrive drive;
    drive.name = name;
    drive.root = QFile::decodeName(rootBytes);
    const CloudAttributes& layer = CloudAttributes::current();
    int cloudItems = 0;
    bool stopped = false;
    struct Candidate {
        QByteArray path;
        qint64 size;
        Platform::ItemIdentity identity;
    };
    QList<Candidate> candidates;
    // A cloud folder that is itself a symbolic link is not followed: it reads as an empty folder.
    Platform::WalkOptions walk;
    walk.threads = 1; // the counters below are plain
    walk.progress = &progress;
    // A folder closed to the user is passed over; the section says what it could not look into.
    walk.unreadable = &progress;
    const int unreadBefore = progress.unreadableCount();
    Platform::walkEntries(
        AT_FDCWD, rootBytes.toStdString(),
        [&](Platform::WalkFolder& folder, const Platform::WalkEntry& e) {
            const int dirfd = e.dirfd;
            const char* entry = e.name;
            const struct stat& st = e.st;
            if (stopped || progress.isCancelled()) {
                stopped = true;
                return false;
            }
            if (entry[0] == '.') return false; // hidden, and nothing inside a hidden folder
            if (S_ISDIR(st.st_mode)) return true;
            if (!S_ISREG(st.st_mode)) return false;
            ++drive.totalFiles;
            const bool placeholder = st.st_blocks == 0 || isDataless(st);
            if (placeholder) {
                if (cloudItems == 0) {
                    const auto v = layer.valuesAt(dirfd, entry);
                    if (v && v->ubiquitous) ++cloudItems;
                }
                return false;
            }
            const auto v = layer.valuesAt(dirfd, entry);
            if (!v || !v->ubiquitous) return false;
            ++cloudItems;
            if (!v->hasData) return false; // cloud-only: its blocks hold only the marks
            if (v->uploaded == false) {
                ++drive.pendingUpload;
                return false;
            }
            const qint64 size = qint64(st.st_blocks) * 512;
            progress.add(1, size);
            if (v->status != CloudDownload::current) return false;
            if (size < minSize) return false;
            // Spelled as walked under the root, however deep: a path longer than the kernel takes
            // at once still names the copy.
            const QByteArray path = QByteArray::fromStdString(folder.path()) + '/' + entry;
            Platform::ItemIdentity identity = Platform::identityWithBirth(dirfd, entry, st);
            identity.modified = Platform::modifiedNs(st);
            candidates.push_back({path, size, identity});
            return false;
        },
        walk);

    QSet<QByteArray> paths;
    for (const Candidate& c : candidates)
        paths.insert(c.path);
    const QHash<QByteArray, QDateTime> used =
        paths.isEmpty() ? QHash<QByteArray, QDateTime>() : Platform::recentlyUsedDates(paths);
    for (const Candidate& c : candidates) {
        CloudFile f;
        f.url = QFile::decodeName(c.path);
        f.size = c.size;
        f.identity = c.identity;
        if (auto it = used.constFind(c.path); it != used.constEnd() && it->isValid()) f.lastUsed = *it;
        drive.local.push_back(f);
    }
    std::stable_sort(drive.local.begin(), drive.local.end(),
                     [](const CloudFile& a, const CloudFile& b) { return a.size > b.size; });
    // Left over from a disconnected account only when all of it was looked at: a folder that could not
    // be read may hold the cloud items, and the card would tell the user to delete it.
    drive.detached = cloudItems == 0 && progress.unreadableCount() == unreadBefore;
    return drive;
}

} // namespace

CloudDrive scanDrive(const QString& name, const QString& root, qint64 minSize, ScanProgress& progress) {
    return scanDriveAt(name, QFile::encodeName(root), minSize, progress);
}

QList<CloudDrive> scan(const QString& home, qint64 minSize, ScanProgress& progress) {
    QList<std::pair<QString, QByteArray>> roots;
    // The folders holding the cloud folders count only as themselves: through a link, a folder of the
    // user's would pass for a cloud (eviction refuses everything there anyway).
    auto realFolder = [](const QByteArray& path) {
        struct stat st;
        return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    const QByteArray mobile = QFile::encodeName(home + QStringLiteral("/Library/Mobile Documents"));
    const QByteArray icloud = mobile + "/com~apple~CloudDocs";
    struct stat st;
    if (realFolder(mobile) && ::lstat(icloud.constData(), &st) == 0)
        roots.push_back({QStringLiteral("iCloud Drive"), icloud});
    const QByteArray storage = QFile::encodeName(home + QStringLiteral("/Library/CloudStorage"));
    if (std::optional<QList<QByteArray>> entries =
            realFolder(storage) ? directoryEntryNames(storage, &progress) : std::nullopt) {
        // Provider folders are walked on their bytes; names that show alike keep their byte order.
        QList<std::pair<QString, QByteArray>> names;
        for (const QByteArray& n : *entries)
            if (!n.startsWith('.')) names.push_back({QFile::decodeName(n), n});
        std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
            const int c = QString::compare(a.first, b.first, Qt::CaseSensitive);
            return c != 0 ? c < 0 : a.second < b.second;
        });
        for (const auto& [text, n] : names)
            roots.push_back({readableName(text), storage + '/' + n});
    }
    QList<CloudDrive> drives;
    for (const auto& [name, root] : roots)
        drives.push_back(scanDriveAt(name, root, minSize, progress));
    return drives;
}

namespace {
// Why a file's values could not be read: gone, or still there but closed to the user (the file
// itself, or its folder), which is never told as gone.
QString unreadReason(const QString& url) {
    const QByteArray path = QFile::encodeName(url);
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int err = fd < 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    if (err == EACCES || err == EPERM) {
        struct stat st;
        return ::lstat(path.constData(), &st) == 0 ? QStringLiteral("нет прав на чтение файла")
                                                     : QStringLiteral("нет доступа к папке с файлом");
    }
    return QStringLiteral("файла уже нет на месте");
}
} // namespace

std::optional<QString> check(const QString& url, const QString& home) {
    const QString path = SafetyGuard::canonical(url);
    const QString mobile = SafetyGuard::canonical(home + QStringLiteral("/Library/Mobile Documents")) + u'/';
    const QString storage = SafetyGuard::canonical(home + QStringLiteral("/Library/CloudStorage")) + u'/';
    if (!path.startsWith(mobile) && !path.startsWith(storage)) return QStringLiteral("это не облачная папка");
    if (isUndecodablePath(url)) return undecodableNameText();
    const std::optional<Platform::CloudValues> v = CloudAttributes::current().values(url);
    if (!v) return unreadReason(url);
    if (!v->regularFile) return QStringLiteral("убираются только файлы, не папки");
    if (!v->ubiquitous)
        return QStringLiteral(
            "файл не синхронизируется с облаком: убрать копию нельзя, это единственный экземпляр");
    if (v->uploaded != true) return QStringLiteral("изменения ещё не загружены в облако");
    if (v->conflict.value_or(false)) return QStringLiteral("у файла конфликт версий — решите его в облаке");
    // A marked file whose data is already gone is a cloud-only placeholder whatever its status says.
    if (v->status != CloudDownload::current || !v->hasData)
        return QStringLiteral("на Mac нет скачанной копии");
    if (v->links > 1) return Platform::sharedDataReason();
    return std::nullopt;
}

SafeDelete::Result evict(const QStringList& urls, ActionLog& log, const SafeDelete::SeenItems& seen) {
    SafeDelete::Result result;
    result.namePlaces(urls);
    for (const QString& url : urls) {
        const QString home = Platform::homePath();
        // The place judged, links resolved once: the checks and the eviction follow none from there.
        const QString judged = SafetyGuard::canonical(url);
        if (const std::optional<QString> reason = check(judged, home)) {
            result.refused.push_back({url, *reason});
            log.record(ActionLog::Kind::refused, SafetyOperation::cloud, url, std::nullopt, std::nullopt,
                       *reason);
            continue;
        }
        LinkRegistry links;
        const qint64 size = allocatedSize(url, links);
        const auto saw = seen.constFind(url);
        if (const std::optional<QString> failure =
                CloudAttributes::current().evict(judged, saw != seen.cend() ? &*saw : nullptr)) {
            result.errors.push_back(result.lineName(url) + QStringLiteral(": ") + *failure);
            log.record(ActionLog::Kind::failed, SafetyOperation::cloud, url, std::nullopt, std::nullopt,
                       *failure);
            continue;
        }
        result.moved.push_back(url);
        log.record(ActionLog::Kind::evicted, SafetyOperation::cloud, url, size, std::nullopt,
                   QStringLiteral("копия убрана с Mac, файл остался в облаке"));
    }
    return result;
}

} // namespace CloudCopies
