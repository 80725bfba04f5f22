#include "Maintenance.h"

#include "Common.h"
#include "Platform/SystemPaths.h"
#include "Platform/Volumes.h"

#include <QFile>
#include <QStringList>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Maintenance {

namespace {

// Empties one Trash folder, given open on `trashFd`: every entry of "files/" goes, with its
// ".trashinfo" record. Returns false when "files/" cannot be opened for another reason than absence.
bool emptyTrashFolder(int trashFd, QStringList& failures) {
    DirReader files(trashFd, "files");
    if (!files.isOpen()) {
        if (errno == ENOENT) return true;
        failures << qt_error_string(errno);
        return false;
    }
    DirReader info(trashFd, "info");
    std::vector<std::string> names;
    const char* name;
    unsigned char type;
    while (files.next(name, type))
        names.emplace_back(name);
    for (const std::string& n : names) {
        if (const int err = removeItemAt(files.fd(), n.c_str())) {
            failures << QFile::decodeName(n.c_str()) + QStringLiteral(": ") + qt_error_string(err);
            continue;
        }
        if (info.isOpen()) ::unlinkat(info.fd(), (n + ".trashinfo").c_str(), 0);
    }
    return true;
}

// Opens a folder below `dirfd` only when it is a real folder (never a link) owned by `uid`; with
// `sticky`, it must also carry the sticky bit (a volume's shared ".Trash").
int openOwnFolder(int dirfd, const char* name, uid_t uid, bool sticky) {
    const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0 && (sticky ? (st.st_mode & S_ISVTX) != 0 : st.st_uid == uid);
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The Trash folders the other disks (those mounted where external disks are) keep for this user:
// "<volume>/.Trash/<uid>" inside a sticky shared
// ".Trash", and "<volume>/.Trash-<uid>".
void emptyVolumeTrashes(QStringList& failures) {
    const uid_t uid = ::getuid();
    const std::string id = std::to_string(uid);
    const std::string own = ".Trash-" + id;
    for (const Platform::MountedVolume& v : Platform::mountedVolumes()) {
        if (!Platform::isUnderVolumesFolder(v.path)) continue;
        const int top = ::open(QFile::encodeName(v.path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (top < 0) continue;
        if (const int shared = openOwnFolder(top, ".Trash", uid, true); shared >= 0) {
            if (const int mine = openOwnFolder(shared, id.c_str(), uid, false); mine >= 0) {
                emptyTrashFolder(mine, failures);
                ::close(mine);
            }
            ::close(shared);
        }
        if (const int mine = openOwnFolder(top, own.c_str(), uid, false); mine >= 0) {
            emptyTrashFolder(mine, failures);
            ::close(mine);
        }
        ::close(top);
    }
}

} // namespace

std::optional<QString> emptyTrash() {
    QStringList failures;
    const int home =
        ::open(QFile::encodeName(Platform::userTrashRoot()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home >= 0) {
        emptyTrashFolder(home, failures);
        ::close(home);
    } else if (errno != ENOENT) {
        return qt_error_string(errno);
    }
    // What was trashed from other disks lies in their own Trash folders; emptying covers them too.
    emptyVolumeTrashes(failures);
    if (failures.isEmpty()) return std::nullopt;
    // The section shows this in an alert: a few lines say enough.
    const QString text = failures.mid(0, 5).join(u'\n').trimmed();
    if (text.isEmpty()) return QStringLiteral("Finder не смог очистить Корзину.");
    return text;
}

} // namespace Maintenance
