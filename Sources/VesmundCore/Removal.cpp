#include "Removal.h"

#include "Platform/TreeWalker.h"

#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
