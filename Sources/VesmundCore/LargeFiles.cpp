#include "LargeFiles.h"

#include "Platform/Packages.h"
#include "Platform/RecentlyUsed.h"

#include <QFile>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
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
    return qHashMulti(seed, file.url, file.size, stamp(file.modified), stamp(file.lastUsed));
}

// MARK: Search

namespace {

// One folder's entries, read in full before its subfolders are opened, so the walk holds one open
// descriptor at a time however deep the tree is.
struct Entry {
    enum Kind : unsigned char { folder, file };
    std::string name;
    Kind kind;
    qint64 size = 0;
    qint64 mtime = 0;
};
struct Frame {
    std::string path; // with a trailing slash
    std::vector<Entry> entries;
    std::size_t next = 0;
};

// Lists a folder: hidden entries and package contents are not part of the walk, and only folders
// and regular, non-dataless files matter. An unreadable folder lists as empty.
void list(Frame& frame, bool isTop) {
    const std::string open = frame.path + '.'; // "dir/." opens the folder even when the top is a link
    DirReader reader(AT_FDCWD, open.c_str());
    if (!reader.isOpen()) return;
    const char* name;
    unsigned char type;
    while (reader.next(name, type)) {
        if (name[0] == '.') continue;
        // The search folder's own Library is cut off whole, whatever it is.
        if (isTop && std::strcmp(name, "Library") == 0) continue;
        if (type == DT_DIR) {
            frame.entries.push_back({name, Entry::folder});
            continue;
        }
        if (type != DT_REG && type != DT_UNKNOWN) continue;
        struct stat st;
        if (::fstatat(reader.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            frame.entries.push_back({name, Entry::folder});
        } else if (S_ISREG(st.st_mode) && !isDataless(st)) {
            frame.entries.push_back(
                {name, Entry::file, qint64(st.st_blocks) * 512, qint64(st.st_mtim.tv_sec)});
        }
    }
}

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
    std::string top = QFile::encodeName(standardizedPath(folder)).toStdString();
    if (top.empty() || top.front() != '/') return {};
    if (top.back() != '/') top += '/';
    {
        struct stat st;
        if (::stat((top + '.').c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    }
    progress.setPhase(QStringLiteral("Ищу большие файлы…"));

    struct Found {
        QByteArray path;
        qint64 size;
        qint64 mtime;
    };
    std::vector<Found> found;
    std::vector<Frame> stack;
    stack.push_back({top});
    list(stack.back(), true);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.entries.size()) {
            stack.pop_back();
            continue;
        }
        if (progress.isCancelled()) return {};
        const Entry& e = frame.entries[frame.next++];
        if (e.kind == Entry::folder) {
            if (Platform::isPackageName(e.name.data(), e.name.size())) continue;
            Frame child{frame.path + e.name + '/'};
            stack.push_back(std::move(child)); // `frame` and `e` are invalid from here
            list(stack.back(), false);
            continue;
        }
        progress.add(1, e.size);
        if (e.size >= minSize) {
            QByteArray path = QByteArray::fromStdString(frame.path);
            path += QByteArray::fromStdString(e.name);
            found.push_back({path, e.size, e.mtime});
        }
    }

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
    for (std::size_t i = 0; i < found.size(); ++i) {
        LargeFile f;
        f.url = QFile::decodeName(found[i].path);
        f.size = found[i].size;
        f.modified = QDateTime::fromSecsSinceEpoch(found[i].mtime, Qt::UTC);
        f.lastUsed = usedDate(dates, found[i].path, real[i]);
        result.push_back(std::move(f));
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const LargeFile& a, const LargeFile& b) { return a.size > b.size; });
    return result;
}

std::optional<QDateTime> lastUsedDate(const QString& url) {
    const QByteArray path = QFile::encodeName(url);
    const QByteArray real = resolved(path);
    QSet<QByteArray> wanted{path};
    if (!real.isEmpty()) wanted.insert(real);
    return usedDate(Platform::recentlyUsedDates(wanted), path, real);
}
