#pragma once
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

// Mounted volumes, read from /proc/self/mountinfo. Pseudo file systems (proc, sysfs, cgroup, …) are
// left out. Under VESMUND_ROOT every folder in the mapped "/Volumes" also counts as a mounted volume,
// so fixtures can stand in for external disks.
namespace Platform {

struct MountedVolume {
    QString path;   // mount point
    QString source; // device or source as the kernel lists it
    QString fsType;
    uint64_t device = 0; // st_dev of the mount point; 0 when it could not be read
    QString fileSystem;  // the mounted file system as mountinfo numbers it ("major:minor")
    QString root;        // the folder of that file system shown at the mount point ("/": all of it)
    bool operator==(const MountedVolume&) const = default;
};

QList<MountedVolume> mountedVolumes();

// Whether a file-system type is a kernel pseudo file system rather than storage. An overlay is
// storage: containers run on one as their root.
bool isPseudoFileSystem(const QString& fsType);

// Whether the path lies where external volumes are mounted: the (mapped) "/Volumes/", or Linux's
// "/media/", "/run/media/" and "/mnt/".
bool isUnderVolumesFolder(const QString& path);

// The mount folders themselves, mapped "/Volumes" first.
QStringList volumeFolders();

// Whether the volume is one a person browses: the root file system, the one holding the home folder,
// and those mounted in the external-volume folders.
bool isBrowsableVolume(const QString& mountPoint);

// The mount point of the volume holding `path`: the longest mounted volume path that is the path
// itself or one of its parents ("/" when none is).
QString mountPointOf(const QString& path);

// One reading of the file system holding `path` (statvfs), the figures df shows: all its bytes, those
// in use, and those free that an unprivileged user may fill. The rest are kept for the superuser: free,
// yet neither available nor holding files. Every screen that tells a disk's space reads it here. None
// when it cannot be read.
struct Capacity {
    qint64 total = 0;
    qint64 available = 0;
    qint64 reserved = 0; // free, but kept for the superuser (not in `available`)
    qint64 used = 0;
    bool operator==(const Capacity&) const = default;
    double usedShare() const;
};
std::optional<Capacity> capacity(const QString& path);
// The share of a disk's room for files that is taken, as df's "Use%" counts it: used / (used +
// available), the superuser's reserve in neither. 0 when there is no room at all.
double usedShare(qint64 used, qint64 available);

// The file system's label, or none.
std::optional<QString> volumeLabel(const QString& mountPoint);

// Whether the path lies on a kernel file system that holds no user data (proc, sysfs, cgroup, …);
// memory-backed storage (tmpfs) does not count as such.
bool isOnKernelPseudoFileSystem(const QString& path);

// Every mount point strictly inside `folder`, of any file-system type (a memory file system too),
// in mountinfo's order.
QStringList mountPointsInside(const QString& folder);

// The mount points strictly inside `folder` that show again, inside it, files an earlier mount
// already shows there: a folder of a file system bound to a second place, or the same file system
// mounted twice. Their paths are given as below `folder`, which may itself be reached through a link.
QStringList repeatedMountsInside(const QString& folder);

// Whether the open folder is the top of a disk (a mount point).
bool isDiskTop(int fd);
// The names of what a disk keeps at its top for itself: its Trash folders, ".Trash" (shared) and
// ".Trash-<uid>", and the "lost+found" of ext2/3/4, where the file system's checker puts what it finds.
// Only at a disk's top are they the disk's own: below it they are folders like any other.
bool isDiskOwnName(const char* name);
// Whether the item at `path` (links in it resolved) is one of those at the top of its disk.
bool isDiskOwnItem(const QString& path);

// Parses mountinfo text (exposed for tests).
QList<MountedVolume> parseMountInfo(const QByteArray& text);

} // namespace Platform
