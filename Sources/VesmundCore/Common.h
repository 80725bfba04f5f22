#pragma once
#include "Cancellation.h"
#include "Platform/ItemRoad.h"
#include "Platform/TreeWalker.h"
#include "SafetyGuard.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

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

// Hard-linked files already counted within one measurement.
class LinkRegistry {
  public:
    LinkRegistry() = default;
    LinkRegistry(const LinkRegistry&) = delete;
    LinkRegistry& operator=(const LinkRegistry&) = delete;

    // Whether the file should be counted now: always for a single link, once per (device, inode)
    // for several.
    bool firstSeen(const struct stat& st);

  private:
    std::mutex lock;
    std::set<std::pair<uint64_t, uint64_t>> seen;
};

// Whether the errno of opening or listing a folder says it is there but could not be read: not gone,
// and no file or link standing in its place.
bool unreadableFolderError(int err);

// Folder listings straight from the kernel; the one tree walker lives beside it.
using Platform::DirReader;

// The names of a folder's direct entries, hidden ones included, in the order the file system gives
// them; a link at the folder itself is followed (as the file manager's listing does). None when the
// folder cannot be listed.
std::optional<QStringList> directoryEntries(const QString& path);
// The same on the raw bytes of the path and of the names, for names that are not valid UTF-8. A folder
// that is there but cannot be listed is told on `unreadable` when one is given.
std::optional<QList<QByteArray>> directoryEntryNames(const QByteArray& path,
                                                     ScanProgress* unreadable = nullptr);

// A folder's entries, each as its text and its raw path, in listing order. Entries whose texts are
// alike (a name that is not valid UTF-8 beside another that shows the same) are left out: no text
// could tell which one is meant. None when the folder cannot be listed (told on `unreadable` as above).
struct TextEntry {
    QString name;
    QByteArray path;
};
std::optional<QList<TextEntry>> distinctEntries(const QString& folder, ScanProgress* unreadable = nullptr);
// What stands at a listed entry's raw path (a final link not followed), birth included, for a move
// to take only that item; none read (all zero) when nothing stands there.
Platform::ItemIdentity listedIdentity(const QByteArray& path);

// The size rule: allocated blocks × 512, cloud-only files 0, hard links once per registry, links
// never followed, folders summed over the regular files below them on the folder's own device.
qint64 allocatedSize(const QString& path, LinkRegistry& links);
qint64 diskUsage(const struct stat& st, LinkRegistry& links);
qint64 directoryUsage(const QString& path, uint64_t device, LinkRegistry& links);
// The same for the folder `name` relative to `dirfd` (names that are not valid UTF-8 included).
// `readError`, when given, receives the errno of the first folder that could not be read through
// (0 when none): the sum then leaves that part out.
qint64 directoryUsageAt(int dirfd, const char* name, uint64_t device, LinkRegistry& links,
                        int* readError = nullptr);
// The size rule for the entry `name` of an open folder, on the raw bytes of the name (so names that
// are not valid UTF-8 count too). `readError` as for directoryUsageAt, and also the errno of an entry
// that could not be looked at (not of one that is gone).
qint64 allocatedSizeAt(int dirfd, const char* name, LinkRegistry& links, int* readError = nullptr);
// The same, each folder at or below the entry that could not be read told on `unreadable` by its path
// (`name` as given, so a full path when `dirfd` is AT_FDCWD).
qint64 allocatedSizeAt(int dirfd, const char* name, LinkRegistry& links, ScanProgress& unreadable);

// The note of a size that leaves out the folders that could not be read through.
QString partialSizeText();
// A text without the embeddings, overrides and isolates that turn what follows around ("a\u202Etxt.exe"
// shows as "aexe.txt"), so its letters show in the order they are stored.
QString withoutDirectionTurns(QString text);
// A path as the user reads it: the home folder as "~" (itself as "Домашняя папка"), direction turns dropped.
QString shownPath(const QString& path);
// A name as it is shown on one line: each line break and tab in it becomes a space, so it neither
// spills onto a second line nor gets a label sized for one of its lines only; direction overrides are
// dropped too. Only for showing: the file is always acted on by its real name.
QString oneLine(const QString& name);
// The first `most` of `lines`, and "…и ещё N" for the N left out; none of them for `most` 0. Every
// message that lists items and cuts the list short says so through here.
QStringList firstLinesAndRest(const QStringList& lines, int most);

// Deletes an item for good, never following a symbolic link: a folder with everything below it.
// 0, or the errno of the first failure (the rest is still attempted).
int removeItem(const QString& path);
int removeItemAt(int dirfd, const char* name);
// Deletes a tree the program made itself (a staging folder, an unfinished extraction), also where it
// holds folders without write permission (copies keep the modes of what they copy): such folders are
// opened up to their owner first. 0, or the errno of the first failure.
int removeOwnItem(const QString& path);

// What an erase did: the errno of its first failure (0 when everything went) and the bytes by the
// size rule that are gone for good, so a partly erased folder can say how much went.
struct EraseOutcome {
    int error = 0;
    qint64 erased = 0;
    bool removedAny = false;
};
// With `judged`, the item must still be that one (ESTALE otherwise, nothing erased). With
// `openOwnFolders`, folders of the user's own are opened up to their owner before they are walked.
EraseOutcome eraseItemAt(int dirfd, const char* name, LinkRegistry& links,
                         const Platform::ItemIdentity* judged = nullptr, bool openOwnFolders = false);

// Whether some name along `path` (raw bytes) shows like another entry of its folder: a name that is
// not valid UTF-8 beside another that shows the same (or a readable one holding the replacement mark).
// No text could tell which of them is meant, so neither is offered.
bool showsLikeAnother(const QByteArray& path);
// The same for one name of a folder (both raw).
bool showsLikeAnother(const QByteArray& folder, const QByteArray& name);

// The same questions for many names: each folder is listed once, on the first name that needs it.
// A folder unpacked from an old archive may hold thousands of names that are not valid UTF-8.
class LookAlikes {
  public:
    bool showsLikeAnother(const QByteArray& path);
    bool showsLikeAnother(const QByteArray& folder, const QByteArray& name);

  private:
    // Per folder listed: how many of its names show as each text holding the replacement mark.
    QHash<QByteArray, QHash<QString, int>> shown_;
};

// The raw path a text names: each name holding the replacement mark must show like exactly one entry
// of its folder, whose bytes then stand for it. None when one shows like no entry or like several.
std::optional<QByteArray> rawPathOf(const QString& path);

// A path whose text holds the replacement mark and names nothing on disk: a file name that was not
// valid UTF-8 and can no longer be reached through its text. Also one whose text shows like another
// entry of the same folder (a readable name holding the mark beside one that is not valid UTF-8): the
// text cannot tell which one is meant.
bool isUndecodablePath(const QString& path);
// The failure reported for such an item.
QString undecodableNameText();

bool isDataless(const struct stat& st);
bool isDataless(const QString& path);

// The part of a file not shared with its clones, where the file system reports it.
std::optional<qint64> privateSize(const QString& path);

// Whether the path is a top-level folder that must never be offered for removal.
bool isProtectedPath(const QString& path, const QString& home);

// Installed copies of an application, leaving out copies in a Trash and missing ones.
QStringList installedAppURLs(const QString& bundleID);
bool isAppInstalled(const QString& bundleID, const std::optional<QString>& ignoringInside = std::nullopt);
// The same answers from the register read once (Platform::applicationPathsByID), for a search that
// asks about many identifiers.
QStringList installedAppURLs(const QString& bundleID, const QHash<QString, QList<QByteArray>>& registry);
bool isAppInstalled(const QString& bundleID, const QHash<QString, QList<QByteArray>>& registry,
                    const std::optional<QString>& ignoringInside = std::nullopt);

// Byte count as the size text shown everywhere (decimal units, Russian).
QString formatBytes(qint64 bytes);

// Sums and products of byte counts that somebody else reported (a server, a file's own header): past
// the largest count they stay there, never wrapping round to a negative or small figure.
inline qint64 addBytes(qint64 a, qint64 b) {
    qint64 sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}
inline qint64 multiplyBytes(qint64 a, qint64 b) {
    qint64 product;
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) == (b < 0) ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return product;
}

// A text from outside the program (a server's message, a tool's error) made fit for an alert or the
// journal: every secret of `secrets` (as written and percent-encoded) and any "OAuth …" or "Bearer …"
// credential replaced by "•••", line breaks and other control characters turned into blanks, runs of
// blanks made one, and at most `limit` user-perceived characters kept, then "…".
QString outsideText(const QString& text, const QStringList& secrets = {}, int limit = 300);

// Path standardisation: "~" expanded, "." and ".." removed, doubled and trailing separators dropped.
QString standardizedPath(const QString& path);

// Result of a command-line tool run by runProcess.
struct ProcessResult {
    int status = 0;
    QString output;
    QString error;
    // Ended because `stopWhen` asked for it.
    bool stopped = false;
    bool operator==(const ProcessResult&) const = default;
};

// Runs `path` with `arguments` (an argument vector, no shell), reads its output and error streams
// at the same time, and asks it to terminate once `timeout` seconds have passed. The child reads
// /dev/null and runs in a session of its own, so nothing can wait on a terminal. `stopWhen`, when
// given, is asked with the child's process id every few milliseconds while it runs; true terminates it
// (`stopped`), and so does the program's end (nothing starts after it). Ending a run ends everything
// it started, also what left its process group: asked to terminate, then killed half a second later.
ProcessResult runProcess(const QString& path, const QStringList& arguments, double timeout,
                         const std::function<bool(pid_t)>& stopWhen = {});
// The same with the error stream joined into the output, in the order written. None when the tool could
// not start, ran out of its time or was stopped by the program's end.
std::optional<QString> runProcessJoined(const QString& path, const QStringList& arguments, double timeout);
// Tests only: sees every signal the runner sends (a negative target is a process group).
void setProcessSignalHookForTesting(std::function<void(pid_t target, int signal)> hook);

// The single road the sections take to the user's Trash: a fresh safety context, the shared journal.
namespace Trash {
struct Result {
    QStringList moved;  // items now in the Trash
    QStringList errors; // problem lines: refusals first, then failures, then the journal's (journalMissed)
    bool journalMissed = false; // the journal could not record these removals; its line ends `errors`
    // How many items stayed where they were: the journal's line names none.
    int failedItems() const { return int(errors.size()) - (journalMissed ? 1 : 0); }
    // The first `most` lines of the items that stayed ("…и ещё N" for the rest), then the journal's
    // line, which is never cut off.
    QStringList shownLines(int most) const;
    bool operator==(const Result&) const = default;
};
Result move(const QStringList& urls, SafetyOperation op, const QList<QStringList>& groups = {},
            const SafeDelete::SeenItems& seen = {});
} // namespace Trash
