#pragma once
#include "Platform/Cancellation.h"

#include <QList>
#include <QSet>
#include <QString>
#include <atomic>
#include <mutex>
#include <string>

// Progress and cancellation record of one scan: the scanner writes, the section's poller reads. It
// reads as cancelled once the program ends, too.
class ScanProgress : public Cancellation {
  public:
    ScanProgress() = default;
    ScanProgress(const ScanProgress&) = delete;
    ScanProgress& operator=(const ScanProgress&) = delete;

    int files() const;
    qint64 bytes() const;
    QString phase() const;

    void add(int files, qint64 bytes);
    void setPhase(const QString& phase);

    // A folder the scan could not open or read to its end: what it found there is incomplete.
    struct Unreadable {
        QString path;
        int error = 0; // errno
        bool operator==(const Unreadable&) const = default;
    };
    // A folder told twice (two scanners of one scan walk it) counts once. One gone since it was
    // listed (removed, or put back as a file or a link) is no unreadable folder and is not told.
    void addUnreadable(const std::string& pathBytes, int error);
    // Tells here what `other` could not read (a scan's part that counts its files on a record of its
    // own).
    void addUnreadableOf(const ScanProgress& other);
    // How many there were, and the first kUnreadableKept of them in the order they were met.
    int unreadableCount() const;
    QList<Unreadable> unreadable() const;
    static constexpr int kUnreadableKept = 100;

  private:
    void tellUnreadable(const QString& path, int error); // under the lock

    // Counts without the lock: every walk thread adds to them.
    std::atomic<int> _files{0};
    std::atomic<qint64> _bytes{0};
    mutable std::mutex lock; // the phase and the unreadable folders
    QString _phase;
    int _unreadableCount = 0;
    QList<Unreadable> _unreadable;
    QSet<QString> _unreadableSeen; // every one told, as shown
};

// Whether the errno of opening or listing a folder says it is there but could not be read: not gone,
// and no file or link standing in its place.
bool unreadableFolderError(int err);
