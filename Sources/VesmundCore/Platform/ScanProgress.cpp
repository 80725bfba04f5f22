/*
 * Keeps one scan's shared record. File and byte counts are relaxed atomics that every walk thread
 * adds to. The phase text and the unreadable folders sit behind a single mutex. Unreadable folders
 * are told once per path through tellUnreadable, counted in full, and only the first
 * kUnreadableKept keep their errno.
 */
#include "Platform/ScanProgress.h"

#include <QFile>
#include <cerrno>

int ScanProgress::files() const {
    // Relaxed loads: a poller may read a file count and a byte count taken at slightly different
    // moments.
    return _files.load(std::memory_order_relaxed);
}
qint64 ScanProgress::bytes() const {
    return _bytes.load(std::memory_order_relaxed);
}
QString ScanProgress::phase() const {
    std::lock_guard g(lock);
    return _phase;
}
void ScanProgress::add(int files, qint64 bytes) {
    _files.fetch_add(files, std::memory_order_relaxed);
    _bytes.fetch_add(bytes, std::memory_order_relaxed);
}
void ScanProgress::setPhase(const QString& phase) {
    std::lock_guard g(lock);
    _phase = phase;
}
void ScanProgress::addUnreadable(const std::string& pathBytes, int error) {
    // An error of 0 is told; ENOENT, ENOTDIR and ELOOP are dropped, while EACCES, for example, is
    // told.
    if (error != 0 && !unreadableFolderError(error)) return;
    const QString path = QFile::decodeName(QByteArray::fromStdString(pathBytes));
    std::lock_guard g(lock);
    tellUnreadable(path, error);
}
void ScanProgress::addUnreadableOf(const ScanProgress& other) {
    QList<Unreadable> first;
    QSet<QString> all;
    {
        // The other record is copied under its own lock, which is released before this record's
        // lock is taken. The two locks are never held together, so merging a record into itself
        // cannot deadlock.
        std::lock_guard g(other.lock);
        first = other._unreadable;
        all = other._unreadableSeen;
    }
    std::lock_guard g(lock);
    // The kept entries go first, in the order they were met, so their errno survives here. The
    // paths that follow come in QSet order and carry no errno.
    for (const Unreadable& u : first)
        tellUnreadable(u.path, u.error);
    // Past the ones kept with their errors, only the count grows.
    for (const QString& path : all)
        tellUnreadable(path, 0);
}
void ScanProgress::tellUnreadable(const QString& path, int error) {
    if (_unreadableSeen.contains(path)) return;
    _unreadableSeen.insert(path);
    // Post-increment: counts 0 to 99 are stored, so the 101st path finds 100, is not kept, and the
    // count becomes 101.
    if (_unreadableCount++ < kUnreadableKept) _unreadable.push_back({path, error});
}
int ScanProgress::unreadableCount() const {
    std::lock_guard g(lock);
    return _unreadableCount;
}
QList<ScanProgress::Unreadable> ScanProgress::unreadable() const {
    std::lock_guard g(lock);
    return _unreadable;
}

bool unreadableFolderError(int err) {
    // ENOENT means the folder is gone, ENOTDIR that a file stands in its place, and ELOOP that a
    // link stands in its place.
    return err != 0 && err != ENOENT && err != ENOTDIR && err != ELOOP;
}
