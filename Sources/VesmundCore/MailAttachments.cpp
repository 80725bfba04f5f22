#include "MailAttachments.h"

#include "Common.h"
#include "Privacy.h"
#include "Platform/SystemPaths.h"
#include "Platform/Volumes.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace MailAttachments {

namespace {

void sortLargestFirst(QList<CleanupItem>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const CleanupItem& a, const CleanupItem& b) { return a.size > b.size; });
}

// Depth-first through Mail's folders: each "Attachments" folder is measured as a whole and never
// descended into; local mailboxes ("On My Mac") inside Mail's versioned data folders ("V…") are
// never offered. One thread, so the shared registry meets hard links in one fixed order.
class DatabaseWalk : public Platform::WalkVisitor {
  public:
    DatabaseWalk(LinkRegistry& links, ScanProgress& progress) : links_(links), progress_(progress) {}
    struct Found {
        CleanupItem item;
        std::vector<uint32_t> order;
    };
    std::vector<Found> found;

    bool visit(Platform::WalkFolder& folder, const Platform::WalkEntry& e) override {
        if (progress_.isCancelled()) return false;
        const bool versioned = lastName(folder.name)[0] == 'V';
        if (versioned && std::strcmp(e.name, "Mailboxes") == 0) return false;
        // A disk of its own keeps its Trash and its checker's lost+found at its top: not mail, and
        // lost+found is closed to the user, so walked it would be told as a mailbox left unread.
        if (Platform::isDiskOwnName(e.name) && Platform::isDiskTop(e.dirfd)) return false;
        if (std::strcmp(e.name, "Attachments") == 0) {
            // What is measured is what may be moved: another item put in its place is left alone.
            const Platform::ItemIdentity identity = Platform::identityWithBirth(e.dirfd, e.name, e.st);
            qint64 size = 0;
            if (S_ISREG(e.st.st_mode))
                size = diskUsage(e.st, links_);
            else if (S_ISDIR(e.st.st_mode))
                size = directoryUsageAt(e.dirfd, e.name, uint64_t(e.st.st_dev), links_);
            progress_.add(1, size);
            if (size > 0) {
                std::string path = folder.path();
                path += '/';
                path += e.name;
                std::vector<uint32_t> order{uint32_t(e.index)};
                for (const Platform::WalkFolder* f = &folder; f->parent; f = f->parent)
                    order.push_back(uint32_t(f->index));
                std::reverse(order.begin(), order.end());
                CleanupItem item(QFile::decodeName(QByteArray::fromStdString(path)), size);
                item.identity = identity;
                found.push_back({std::move(item), std::move(order)});
            }
            return false;
        }
        return S_ISDIR(e.st.st_mode);
    }
    // A mailbox closed to the user is passed over; the results say what was not looked at.
    void error(Platform::WalkFolder& folder, int err) override { progress_.addUnreadable(folder.path(), err); }

  private:
    LinkRegistry& links_;
    ScanProgress& progress_;

    static const char* lastName(const std::string& name) {
        const size_t slash = name.find_last_of('/');
        return slash == std::string::npos ? name.c_str() : name.c_str() + slash + 1;
    }
};

void walkDatabase(const QString& root, ScanProgress& progress, LinkRegistry& links,
                  QList<CleanupItem>& stored) {
    DatabaseWalk database(links, progress);
    Platform::WalkOptions options;
    options.threads = 1;
    options.progress = &progress;
    options.followRoot = true; // as the listing before it follows a linked Mail folder
    options.everyEntry = true; // a link named "Attachments" is met too, and counts 0
    Platform::walkTree(AT_FDCWD, QFile::encodeName(root).toStdString(), database, options);
    std::stable_sort(database.found.begin(), database.found.end(),
                     [](const auto& a, const auto& b) { return a.order < b.order; });
    for (auto& f : database.found)
        stored.append(std::move(f.item));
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
    // Measured on the names' bytes: one that is not valid UTF-8 (shown with the replacement mark)
    // counts too, and a readable look-alike beside it keeps its own size.
    const QByteArray downloadsBytes = QFile::encodeName(downloads);
    // A folder on the way that leads into another user's tree holds their mail, not this user's.
    const uid_t uid = ::geteuid();
    if (const auto names = Platform::leadsToOwnFolder(downloads, uid) ? directoryEntryNames(downloadsBytes)
                                                                      : std::nullopt) {
        for (const QByteArray& n : *names) {
            const QByteArray path = downloadsBytes + '/' + n;
            const Platform::ItemIdentity identity = listedIdentity(path);
            const qint64 size = allocatedSizeAt(AT_FDCWD, path.constData(), links);
            if (size < 1) continue;
            result.downloads.append(CleanupItem(QFile::decodeName(path), size));
            result.downloads.back().identity = identity;
        }
        sortLargestFirst(result.downloads);
    }

    const QString mail = home + QLatin1String("/Library/Mail");
    if (!Platform::leadsToOwnFolder(mail, uid) || !directoryEntries(mail)) return result;
    result.readable = true;
    walkDatabase(mail, progress, links, result.stored);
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
    return !Privacy::runningBundles(bundleID).isEmpty();
}
