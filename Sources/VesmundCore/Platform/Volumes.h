#pragma once
#include <QList>
#include <QString>
#include <cstdint>

// Mounted volumes, read from /proc/self/mountinfo. Pseudo file systems (proc, sysfs, cgroup, …) are
// left out. Under VESMUND_ROOT every folder in the mapped "/Volumes" also counts as a mounted volume,
// so fixtures can stand in for external disks.
namespace Platform {

struct MountedVolume {
    QString path;   // mount point
    QString source; // device or source as the kernel lists it
    QString fsType;
    uint64_t device = 0; // st_dev of the mount point; 0 when it could not be read
    bool operator==(const MountedVolume&) const = default;
};

QList<MountedVolume> mountedVolumes();

// Whether a file-system type is a kernel pseudo file system rather than storage.
bool isPseudoFileSystem(const QString& fsType);

// Whether the path lies where external volumes are mounted: the (mapped) "/Volumes/", or Linux's
// "/media/", "/run/media/" and "/mnt/".
bool isUnderVolumesFolder(const QString& path);

// The mount folders themselves, mapped "/Volumes" first.
QStringList volumeFolders();

// Parses mountinfo text (exposed for tests).
QList<MountedVolume> parseMountInfo(const QByteArray& text);

} // namespace Platform
