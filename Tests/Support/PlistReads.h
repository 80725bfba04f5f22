#pragma once
// Counts how often a bundle's Info.plist is opened while the counter lives: how many times a search
// read the installed applications, whatever else it did.
#include <QFile>
#include <QString>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

class PlistReads {
  public:
    explicit PlistReads(const QString& bundle) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // The closes keep two opens in a row from merging into one event.
        if (fd_ >= 0)
            watching_ =
                ::inotify_add_watch(fd_, QFile::encodeName(bundle + QStringLiteral("/Contents")).constData(),
                                    IN_OPEN | IN_CLOSE_NOWRITE) >= 0;
    }
    ~PlistReads() {
        if (fd_ >= 0) ::close(fd_);
    }
    PlistReads(const PlistReads&) = delete;
    PlistReads& operator=(const PlistReads&) = delete;

    bool watching() const { return watching_; }

    // The opens since the last call.
    int count() {
        int opened = 0;
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if ((e->mask & IN_OPEN) && e->len && std::strcmp(e->name, "Info.plist") == 0) ++opened;
                p += sizeof(inotify_event) + e->len;
            }
        return opened;
    }

  private:
    int fd_;
    bool watching_ = false;
};
