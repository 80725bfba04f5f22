/*
 * Keeps the table of fuzz targets and the helpers they share. Each registration appends to a table
 * that lives inside a function, and targets() hands back a copy sorted by name. On its first call,
 * scratch() makes one private folder for the process and registers removeScratch to run at exit;
 * removeScratch empties the folder through clearFolder and then removes it. Every helper reports
 * trouble through fail, which prints the reason, runs onFailure when it is set, and aborts.
 */
#include "Targets.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

namespace Fuzz {
namespace {

// The table is a static inside a function, so registrations from other files can append to it
// during static initialization whatever order those files start in.
std::vector<Target>& table() {
    static std::vector<Target> t;
    return t;
}

void removeScratch();

} // namespace

Registration::Registration(const char* name, Function run) {
    table().push_back({name, run});
}

std::vector<Target> targets() {
    std::vector<Target> out = table();
    // Sorting by strcmp puts, for example, "appcast" before "archive_list"; duplicate names are
    // both kept.
    std::sort(out.begin(), out.end(), [](const Target& a, const Target& b) { return std::strcmp(a.name, b.name) < 0; });
    return out;
}

const QString& scratch() {
    static const QString folder = [] {
        const QString parent = QDir::homePath() + QLatin1String("/.cache/kalvoro-tests");
        QDir().mkpath(parent);
        // mkdtemp replaces the six X characters in place in pattern's buffer, so the folder's name
        // is read back from pattern.
        QByteArray pattern = QFile::encodeName(parent + QLatin1String("/fuzz-XXXXXX"));
        if (!::mkdtemp(pattern.data())) fail("cannot make the scratch folder");
        std::atexit(removeScratch);
        return QFile::decodeName(pattern);
    }();
    return folder;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    const QByteArray name = QFile::encodeName(path);
    int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        QDir().mkpath(path.left(path.lastIndexOf(u'/')));
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    if (fd < 0) fail("cannot write a scratch file");
    qsizetype done = 0;
    // A write may take fewer bytes than asked, so the loop continues from done; a result of zero
    // or less aborts.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0) fail("cannot write a scratch file");
        done += n;
    }
    ::close(fd);
}

namespace {
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    // A missing entry counts as removed.
    return ::remove(path) == 0 || errno == ENOENT ? 0 : -1;
}
} // namespace

void clearFolder(const QString& path) {
    // By bytes: QDir cannot remove names that are not UTF-8.
    const QByteArray name = QFile::encodeName(path);
    // FTW_DEPTH visits a folder's contents before the folder itself, and FTW_PHYS removes links
    // without following them. The root is removed as well, which is why mkpath follows.
    if (::nftw(name.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) != 0 && errno != ENOENT)
        fail("cannot empty a scratch folder");
    if (!QDir().mkpath(path)) fail("cannot make a scratch folder");
}

std::vector<QByteArray> split(const uint8_t* data, size_t size, const QByteArray& separator, int parts) {
    const QByteArray all = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    std::vector<QByteArray> out;
    qsizetype from = 0;
    // With "\n" as the separator and parts 3, "a\nb\nc\nd" gives "a", "b" and "c\nd".
    while (int(out.size()) < parts - 1) {
        const qsizetype at = all.indexOf(separator, from);
        if (at < 0) break;
        out.push_back(all.mid(from, at - from));
        from = at + separator.size();
    }
    out.push_back(all.mid(from));
    // mid() of raw data shares the caller's buffer: give each piece its own bytes.
    for (QByteArray& p : out)
        p.detach();
    return out;
}

void (*onFailure)() = nullptr;

namespace {
void removeScratch() {
    // clearFolder makes the folder again, so rmdir is still needed.
    clearFolder(scratch());
    ::rmdir(QFile::encodeName(scratch()).constData());
}
} // namespace

void fail(const char* what) {
    std::fprintf(stderr, "fuzz target fault: %s\n", what);
    if (onFailure) onFailure();
    std::abort();
}

} // namespace Fuzz
