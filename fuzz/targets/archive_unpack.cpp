// An archive as the archive tool unpacks it: whatever the archive says, everything lands inside the
// new folder as plain files, folders and links (kept as stored), within the byte limit and the time,
// and nothing lands beside it.
#include "Platform/ArchiveReader.h"
#include "Targets.h"

#include <QByteArrayList>
#include <QFile>
#include <chrono>
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t kLimit = 32 << 20;
int64_t seen = 0;
const char* fault = nullptr;

int check(const char* path, const struct stat* st, int kind, struct FTW*) {
    if (kind == FTW_SL || kind == FTW_SLN || S_ISLNK(st->st_mode)) {
        // Links are kept as stored, wherever they point; nothing is written through them, which the
        // untouched neighbour below shows for links that lead out by "..".
    } else if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) {
        fault = "a device, pipe or socket was unpacked";
    } else if (st->st_mode & (S_ISUID | S_ISGID)) {
        fault = "a set-id bit was unpacked";
    } else if (S_ISREG(st->st_mode)) {
        seen += st->st_size;
    }
    return 0;
}

QByteArrayList entries(const QByteArray& folder) {
    QByteArrayList out;
    if (DIR* d = ::opendir(folder.constData())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out << e->d_name;
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

KALVORO_FUZZ_TARGET(archive_unpack) {
    static const QString root = Fuzz::scratch() + QLatin1String("/unpack");
    static const QString file = root + QLatin1String("/in.zip");
    static const QString dest = root + QLatin1String("/out");
    Fuzz::clearFolder(root);
    Fuzz::clearFolder(dest);
    Fuzz::clearFolder(root + QLatin1String("/beside"));
    Fuzz::writeFile(file, QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    Platform::ArchiveReader::Limits limits;
    limits.bytes = kLimit;
    limits.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int64_t written = 0;
    const auto failure =
        Platform::ArchiveReader::unpack(file, dest, Platform::ArchiveReader::Formats::tool, limits, &written);
    // Only the limit is left for the caller to word (its own text names the sizes).
    if (failure && failure->message.isEmpty() && failure->problem != Platform::ArchiveReader::Problem::limit)
        Fuzz::fail("a failure without a text");
    seen = 0;
    fault = nullptr;
    ::nftw(QFile::encodeName(dest).constData(), check, 16, FTW_PHYS);
    if (fault) Fuzz::fail(fault);
    if (seen > kLimit) Fuzz::fail("more bytes than the limit");
    const QByteArray parent = QFile::encodeName(root);
    if (entries(parent) != QByteArrayList{"beside", "in.zip", "out"} || !entries(parent + "/beside").isEmpty())
        Fuzz::fail("something was written beside the folder");
}
