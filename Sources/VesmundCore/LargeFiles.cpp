#include "LargeFiles.h"

#include "Platform/Packages.h"
#include "SafetyGuard.h"
#include "Platform/RecentlyUsed.h"
#include "Platform/Volumes.h"

#include <QFile>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

// MARK: LargeFile

std::optional<QDateTime> LargeFile::lastTouched() const {
    if (lastUsed && modified) return std::max(*lastUsed, *modified);
    return lastUsed ? lastUsed : modified;
}

bool LargeFile::isOld(const QDateTime& now, double days) const {
    const auto touched = lastTouched();
    if (!touched) return false;
    const double seconds = double(touched->msecsTo(now)) / 1000.0;
    return seconds > days * 24 * 3600;
}

size_t qHash(const LargeFile& file, size_t seed) noexcept {
    auto stamp = [](const std::optional<QDateTime>& d) { return d ? d->toMSecsSinceEpoch() : LLONG_MIN; };
    return qHashMulti(seed, file.url, file.size, stamp(file.modified), stamp(file.lastUsed), file.identity.dev,
                      file.identity.ino);
}

// MARK: Search

namespace {

// A found file's place in walk order: its own and its folders' positions in their listings, from
// the top. Compared as a list, it orders files as a one-thread depth-first walk meets them.
using WalkOrder = std::vector<uint32_t>;

WalkOrder walkOrder(const Platform::WalkFolder& folder, size_t index) {
    WalkOrder key{uint32_t(index)};
    for (const Platform::WalkFolder* f = &folder; f->parent; f = f->parent)
        key.push_back(uint32_t(f->index));
    std::reverse(key.begin(), key.end());
    return key;
}

struct Found {
    QByteArray path;
    qint64 size;
    qint64 mtime;
    WalkOrder order;
    Platform::ItemIdentity identity;
};

// Hidden entries and package contents are not part of the search, nor the top folder's own
// "Library"; only folders and regular, non-dataless files matter.
class Search : public Platform::WalkVisitor {
  public:
    Search(qint64 minSize, ScanProgress& progress, std::unordered_set<std::string> repeated)
        : min_(minSize), progress_(progress), repeated_(std::move(repeated)) {}
    std::vector<Found> found;

    bool visit(Platform::WalkFolder& folder, const Platform::WalkEntry& e) override {
        if (e.name[0] == '.') return false;
        if (!folder.parent && std::strcmp(e.name, "Library") == 0) return false;
        if (S_ISDIR(e.st.st_mode)) {
            if (!repeated_.empty()) {
                std::string path = folder.path();
                if (path.empty() || path.back() != '/') path += '/';
                if (repeated_.count(path.append(e.name))) return false;
            }
            return !Platform::isPackageName(e.name, std::strlen(e.name));
        }
        if (!S_ISREG(e.st.st_mode) || isDataless(e.st)) return false;
        const qint64 size = qint64(e.st.st_blocks) * 512;
        ++folder.files;
        folder.bytes += size;
        if (size >= min_) {
            std::string path = folder.path();
            if (path.empty() || path.back() != '/') path += '/';
            path += e.name;
            Found f{QByteArray::fromStdString(path), size, qint64(e.st.st_mtim.tv_sec),
                    walkOrder(folder, e.index), Platform::identityWithBirth(e.dirfd, e.name, e.st)};
            std::lock_guard g(lock_);
            found.push_back(std::move(f));
        }
        return false;
    }
    void listed(Platform::WalkFolder& folder) override {
        // A folder finished after a cancel adds nothing: the counters stop where the cancel came.
        if (folder.files && !progress_.isCancelled()) progress_.add(int(folder.files), folder.bytes);
    }
    void error(Platform::WalkFolder& folder, int err) override {
        progress_.addUnreadable(folder.path(), err);
    }

  private:
    qint64 min_;
    ScanProgress& progress_;
    std::unordered_set<std::string> repeated_; // mount points that show a file system again
    std::mutex lock_;
};

// The forms under which the desktop may have recorded a path: as walked, and resolved.
QByteArray resolved(const QByteArray& path) {
    char* real = ::realpath(path.constData(), nullptr);
    if (!real) return {};
    QByteArray r(real);
    std::free(real);
    return r;
}

// The date recorded under either form of a path, the later one when both are.
std::optional<QDateTime> usedDate(const QHash<QByteArray, QDateTime>& dates, const QByteArray& path,
                                  const QByteArray& real) {
    QDateTime used = dates.value(path);
    const QDateTime viaReal = real.isEmpty() ? QDateTime() : dates.value(real);
    if (viaReal.isValid() && (!used.isValid() || viaReal > used)) used = viaReal;
    if (!used.isValid()) return std::nullopt;
    return used;
}

} // namespace

QList<LargeFile> LargeFiles::find(const QString& folder, qint64 minSize, ScanProgress& progress) {
    const std::string top = QFile::encodeName(standardizedPath(folder)).toStdString();
    if (top.empty() || top.front() != '/') return {};
    {
        struct stat st; // a missing folder or a file starts no search at all
        if (::stat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    }
    progress.setPhase(QStringLiteral("Ищу большие файлы…"));

    // A file system shown a second time inside the folder (a bind mount, the same disk mounted twice)
    // holds the same files again: only its first place is searched.
    std::unordered_set<std::string> repeated;
    for (const QString& again : Platform::repeatedMountsInside(QFile::decodeName(QByteArray::fromStdString(top))))
        repeated.insert(QFile::encodeName(again).toStdString());
    Search search(minSize, progress, std::move(repeated));
    Platform::WalkOptions options;
    options.progress = &progress;
    options.followRoot = true; // a linked search folder is searched, as it was chosen
    const Platform::WalkStats stats = Platform::walkTree(AT_FDCWD, top, search, options);
    if (stats.cancelled || progress.isCancelled()) return {};
    std::vector<Found>& found = search.found;
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.order < b.order; });

    // One pass over the recently-used list for all finds, under each path and its resolved form.
    QSet<QByteArray> wanted;
    std::vector<QByteArray> real(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        wanted.insert(found[i].path);
        real[i] = resolved(found[i].path);
        if (!real[i].isEmpty()) wanted.insert(real[i]);
    }
    const auto dates = Platform::recentlyUsedDates(wanted, [&progress] { return progress.isCancelled(); });
    if (progress.isCancelled()) return {};

    QList<LargeFile> result;
    result.reserve(qsizetype(found.size()));
    LookAlikes lookAlikes;
    for (std::size_t i = 0; i < found.size(); ++i) {
        // Counted, never listed: no text could tell which of two such names a row means.
        if (lookAlikes.showsLikeAnother(found[i].path)) continue;
        LargeFile f;
        f.url = QFile::decodeName(found[i].path);
        f.size = found[i].size;
        f.modified = QDateTime::fromSecsSinceEpoch(found[i].mtime, Qt::UTC);
        f.lastUsed = usedDate(dates, found[i].path, real[i]);
        f.identity = found[i].identity;
        result.push_back(std::move(f));
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const LargeFile& a, const LargeFile& b) { return a.size > b.size; });
    return result;
}

QHash<QString, Platform::ItemIdentity> LargeFiles::identities(const QList<LargeFile>& files) {
    return SafeDelete::seenIn(files);
}

std::optional<QDateTime> lastUsedDate(const QString& url) {
    const QByteArray path = QFile::encodeName(url);
    const QByteArray real = resolved(path);
    QSet<QByteArray> wanted{path};
    if (!real.isEmpty()) wanted.insert(real);
    return usedDate(Platform::recentlyUsedDates(wanted), path, real);
}
