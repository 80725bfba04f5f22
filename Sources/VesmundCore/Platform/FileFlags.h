#pragma once
#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <sys/stat.h>

// File facts macOS keeps and Linux does not, behind seams tests can drive.
namespace Platform {

// Cloud-only (dataless) files do not exist on Linux: the probe answers false unless a test installs
// one. The probe sees the status record of the item. Asked for every file a walk meets, so the usual
// answer (no probe) is given inline.
extern std::atomic<bool> datalessProbeInstalled;
bool probedDataless(const struct stat& st);
inline bool isDatalessStatus(const struct stat& st) {
    return datalessProbeInstalled.load(std::memory_order_relaxed) && probedDataless(st);
}
void setDatalessProbe(std::function<bool(const struct stat&)> probe);

// The bytes of a file not shared with other files (reflink clones), from FIEMAP extents not marked
// shared. None where the file system cannot say.
std::optional<qint64> privateBytes(const QString& path);
// The same for a name in an open folder; with `status`, also the status of what was opened, its birth
// included where kept (stx_mode 0 when nothing could be). A FIFO or a device in its place is opened
// without waiting.
std::optional<qint64> privateBytesAt(int dirfd, const char* name, struct statx* status = nullptr);

// privateBytesAt for many names of one open folder. The folder's file system is asked once whether
// its files can share blocks at all; where they cannot (ext2/3/4), a file's private bytes are all the
// blocks it has, read from its status without opening it.
class FolderPrivateBytes {
  public:
    explicit FolderPrivateBytes(int dirfd);
    std::optional<qint64> at(const char* name, struct statx* status = nullptr) const;

  private:
    int dirfd_;
    bool unshared_ = false; // the folder's file system keeps no shared blocks
    dev_t dev_ = 0;         // the folder's device: a name elsewhere is asked by its extents
};

} // namespace Platform
