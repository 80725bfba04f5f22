#include "MailAttachments.h"

#include "Common.h"
#include "Platform/RunningApps.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace MailAttachments {

namespace {

void sortLargestFirst(QList<CleanupItem>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const CleanupItem& a, const CleanupItem& b) { return a.size > b.size; });
}

// The size rule on the raw path, so names that are not valid UTF-8 still count.
qint64 measureRaw(const std::string& path, LinkRegistry& links) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return 0;
    if (S_ISREG(st.st_mode)) return diskUsage(st, links);
    if (S_ISDIR(st.st_mode)) return directoryUsageAt(AT_FDCWD, path.c_str(), uint64_t(st.st_dev), links);
    return 0;
}

struct Entry {
    std::string name;
    unsigned char type;
};

struct Frame {
    std::string path; // the folder, raw bytes
    bool versioned;   // its own name begins with "V"
    std::vector<Entry> entries;
    size_t next = 0;
};

bool readFolder(const std::string& path, std::vector<Entry>& out) {
    // "/." lets the open follow a link at the walk's root, as the listing before it does; below the
    // root DT_DIR entries are real folders, never links.
    DirReader reader(AT_FDCWD, (path + "/.").c_str());
    if (!reader.isOpen()) return false;
    const char* name;
    unsigned char type;
    while (reader.next(name, type)) {
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(reader.fd(), name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        out.push_back({name, type});
    }
    return true;
}

bool startsWithV(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    return !last.empty() && last[0] == 'V';
}

// Depth-first, folders visited before their contents, as a deep enumerator yields them; errors in
// a subfolder skip it and the walk goes on.
void walkDatabase(const std::string& root, ScanProgress& progress, LinkRegistry& links,
                  QList<CleanupItem>& stored) {
    std::vector<Frame> stack;
    {
        Frame f{root, startsWithV(root), {}, 0};
        if (!readFolder(root, f.entries)) return;
        stack.push_back(std::move(f));
    }
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.entries.size()) {
            stack.pop_back();
            continue;
        }
        const Entry e = top.entries[top.next++];
        if (progress.isCancelled()) return;
        const std::string full = top.path + '/' + e.name;
        // Local mailboxes ("On My Mac") inside Mail's versioned data folders are never offered.
        if (e.name == "Mailboxes" && top.versioned) continue;
        if (e.name == "Attachments") {
            // Measured as a whole and never descended into.
            const QString url = QFile::decodeName(QByteArray::fromStdString(full));
            const qint64 size = measureRaw(full, links);
            progress.add(1, size);
            if (size > 0) stored.append(CleanupItem(url, size));
            continue;
        }
        if (e.type != DT_DIR) continue;
        Frame child{full, !e.name.empty() && e.name[0] == 'V', {}, 0};
        if (!readFolder(full, child.entries)) continue;
        stack.push_back(std::move(child));
    }
}

} // namespace

qint64 Result::size() const {
    qint64 total = 0;
    for (const CleanupItem& i : downloads)
        total += i.size;
    for (const CleanupItem& i : stored)
        total += i.size;
    return total;
}

Result scan(const QString& home, ScanProgress& progress) {
    // One registry for the whole scan: a file linked into both places counts in the downloads only.
    LinkRegistry links;
    progress.setPhase(QStringLiteral("Смотрю вложения почты…"));
    Result result;

    const QString downloads =
        home + QLatin1String("/Library/Containers/com.apple.mail/Data/Library/Mail Downloads");
    if (const auto names = directoryEntries(downloads)) {
        for (const QString& n : *names) {
            const QString url = downloads + u'/' + n;
            const qint64 size = allocatedSize(url, links);
            if (size >= 1) result.downloads.append(CleanupItem(url, size));
        }
        sortLargestFirst(result.downloads);
    }

    const QString mail = home + QLatin1String("/Library/Mail");
    if (!directoryEntries(mail)) return result;
    result.readable = true;
    walkDatabase(QFile::encodeName(mail).toStdString(), progress, links, result.stored);
    sortLargestFirst(result.stored);
    return result;
}

QString mailboxName(const QString& url) {
    const QStringList parts = url.split(u'/', Qt::SkipEmptyParts);
    for (auto it = parts.crbegin(); it != parts.crend(); ++it) {
        if (!it->endsWith(QLatin1String(".mbox"))) continue;
        return it->left(it->size() - 5);
    }
    return parts.size() >= 2 ? parts[parts.size() - 2] : QString();
}

} // namespace MailAttachments

bool isRunning(const QString& bundleID) {
    if (bundleID.isEmpty()) return false;
    const QList<Platform::RunningApp> apps = Platform::runningApplications();
    return std::any_of(apps.begin(), apps.end(),
                       [&](const Platform::RunningApp& a) { return a.bundleID == bundleID; });
}
