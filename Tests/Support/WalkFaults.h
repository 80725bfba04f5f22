#pragma once
// Trees that hide faults from a walk: chains deeper than PATH_MAX, and folders whose listing fails.
#include "Platform/TreeWalker.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace WalkFaults {

// Makes `levels` folders of 100-byte names below `top`; returns the bottom one relative to `top`.
inline std::string makeDeepChain(const QString& top, int levels) {
    const std::string name(100, 'n');
    int fd = ::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string rel;
    for (int i = 0; i < levels; ++i) {
        ::mkdirat(fd, name.c_str(), 0755);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        rel += (rel.empty() ? "" : "/") + name;
    }
    ::close(fd);
    return rel;
}

// The folder `rel` below `top` opened, however long the path; -1 when it cannot be.
inline int openDeep(const QString& top, const std::string& rel) {
    const int base = ::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int fd = rel.empty() ? ::dup(base) : Platform::openFolderPath(base, rel);
    ::close(base);
    return fd;
}

// Writes `data` as `name` in the folder `rel` below `top`.
inline bool writeDeep(const QString& top, const std::string& rel, const char* name, const QByteArray& data) {
    const int dir = openDeep(top, rel);
    if (dir < 0) return false;
    const int f = ::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::close(dir);
    if (f < 0) return false;
    const bool ok = ::write(f, data.constData(), size_t(data.size())) == data.size();
    ::close(f);
    return ok;
}

// Makes the folder `name` in the folder `rel` below `top`; false when it cannot.
inline bool mkdirDeep(const QString& top, const std::string& rel, const char* name) {
    const int dir = openDeep(top, rel);
    if (dir < 0) return false;
    const bool ok = ::mkdirat(dir, name, 0755) == 0;
    ::close(dir);
    return ok;
}

// Qt's removal stops at PATH_MAX.
inline void removeDeep(const QString& path) {
    QProcess::execute(QStringLiteral("/bin/rm"), {QStringLiteral("-rf"), path});
}

// While it lives, listings of the folder fail with `err`: at once, or after a first short read when
// `afterFirst` (so part of the folder was seen); the first `times` listings only when that is given.
class FailingFolder {
  public:
    FailingFolder(const QString& folder, int err = EIO, bool afterFirst = false, int times = -1) {
        struct stat st;
        ino() = ::stat(QFile::encodeName(folder).constData(), &st) == 0 ? st.st_ino : 0;
        error() = err;
        first() = afterFirst;
        remaining() = times;
        Platform::setReadEntriesHookForTesting(&read);
    }
    ~FailingFolder() { Platform::setReadEntriesHookForTesting(nullptr); }
    FailingFolder(const FailingFolder&) = delete;
    FailingFolder& operator=(const FailingFolder&) = delete;

  private:
    static std::atomic<ino_t>& ino() {
        static std::atomic<ino_t> v{0};
        return v;
    }
    static std::atomic<int>& error() {
        static std::atomic<int> v{0};
        return v;
    }
    static std::atomic<int>& remaining() {
        static std::atomic<int> v{-1};
        return v;
    }
    static std::atomic<bool>& first() {
        static std::atomic<bool> v{false};
        return v;
    }
    static long read(int fd, char* buffer, size_t length) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_ino == ino().load() && remaining().load() != 0) {
            // A fresh descriptor (offset 0) gets its short first read; later reads fail.
            if (first().load() && ::lseek(fd, 0, SEEK_CUR) == 0)
                return ::syscall(SYS_getdents64, fd, buffer, std::min<size_t>(length, 128));
            if (remaining().load() > 0) --remaining();
            errno = error().load();
            return -1;
        }
        return ::syscall(SYS_getdents64, fd, buffer, length);
    }
};

// While it lives, the first listing of `folder` changes its entry `child` once it has read all of it
// (after the walk has seen what each entry is), as another program would while a walk runs: the
// folder is removed, or put back as a file or a link.
class ChangedWhileListed {
  public:
    enum class Change { removed, file, link };
    ChangedWhileListed(const QString& folder, const QString& child, Change change) {
        struct stat st;
        ino() = ::stat(QFile::encodeName(folder).constData(), &st) == 0 ? st.st_ino : 0;
        path() = QFile::encodeName(folder + u'/' + child).toStdString();
        change_() = change;
        done() = false;
        Platform::setReadEntriesHookForTesting(&read);
    }
    ~ChangedWhileListed() { Platform::setReadEntriesHookForTesting(nullptr); }
    ChangedWhileListed(const ChangedWhileListed&) = delete;
    ChangedWhileListed& operator=(const ChangedWhileListed&) = delete;

  private:
    static std::atomic<ino_t>& ino() {
        static std::atomic<ino_t> v{0};
        return v;
    }
    static std::string& path() {
        static std::string v;
        return v;
    }
    static Change& change_() {
        static Change v = Change::removed;
        return v;
    }
    static std::atomic<bool>& done() {
        static std::atomic<bool> v{false};
        return v;
    }
    static long read(int fd, char* buffer, size_t length) {
        const long n = ::syscall(SYS_getdents64, fd, buffer, length);
        struct stat st;
        if (n == 0 && ::fstat(fd, &st) == 0 && st.st_ino == ino().load() && !done().exchange(true)) {
            removeDeep(QFile::decodeName(QByteArray::fromStdString(path())));
            if (change_() == Change::file) {
                const int f = ::open(path().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (f >= 0) ::close(f);
            } else if (change_() == Change::link) {
                [[maybe_unused]] const int r = ::symlink("/", path().c_str());
            }
        }
        return n;
    }
};

} // namespace WalkFaults
