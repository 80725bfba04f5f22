#pragma once
#include "Platform/ItemRoad.h"
#include "SafetyOperation.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <mutex>
#include <optional>

// The action journal: one JSON line per removal, refusal, failure, eviction or restore.
class ActionLog {
  public:
    enum class Kind { trashed, erased, refused, failed, restored, evicted };
    static QString rawValue(Kind kind);
    static std::optional<Kind> fromRawValue(const QString& raw);

    struct Entry {
        QDateTime date;
        Kind kind = Kind::trashed;
        QString operation;
        QString path;
        std::optional<qint64> size;
        std::optional<QString> trashPath;
        std::optional<QString> note;
        // For a `trashed` entry, what the move left in the Trash, so that only that goes back: the item
        // and its record there by identity (device, inode, birth where the file system keeps one), and
        // the date the record carries. Lines written before they were kept have none.
        std::optional<Platform::ItemIdentity> trashItem;
        std::optional<Platform::ItemIdentity> trashRecord;
        std::optional<QString> trashDate;

        // Seconds since 1970 in shortest form ("1700000000.0"), "|", path, "|", kind.
        QString id() const;
        bool operator==(const Entry&) const = default;
    };

    explicit ActionLog(const QString& folder);
    ActionLog(const ActionLog&) = delete;
    ActionLog& operator=(const ActionLog&) = delete;

    // The process-wide journal under "~/Library/Application Support/Vesmund" of the current HOME:
    // one object per journal folder, made on first use and kept for the life of the process.
    static ActionLog& shared();

    QString folder() const { return folder_; }
    QString file() const { return folder_ + QLatin1String("/actions.jsonl"); }
    QString oldFile() const { return folder_ + QLatin1String("/actions.old.jsonl"); }

    // Builds an entry dated now and appends it: 0, or the errno that kept the line out.
    int record(Kind kind, SafetyOperation op, const QString& path, std::optional<qint64> size = std::nullopt,
               const std::optional<QString>& trashPath = std::nullopt,
               const std::optional<QString>& note = std::nullopt);
    // The same for an item moved to the Trash, with what the move left there.
    int recordTrashed(SafetyOperation op, const QString& path, std::optional<qint64> size, const QString& trashPath,
                      const Platform::ItemIdentity& item, const Platform::ItemIdentity& record,
                      const QString& deletionDate, const std::optional<QString>& note);
    // Writes one whole line: 0, or the errno that kept it out (nothing of it stays in the file).
    int append(const Entry& entry);
    // The last `limit` lines of the current file that decode, newest first. The journal is read only
    // where it is a file of the user's own in a folder of theirs, reached without links; otherwise
    // `problem` (when given) says why nothing was read.
    QList<Entry> entries(int limit, QString* problem = nullptr);
    // Puts a trashed item back; none on success, otherwise the reason to show.
    std::optional<QString> restore(const Entry& entry);
    // Whether the item a `trashed` entry moved still lies in the Trash under the name it got there
    // (its record says it came from the entry's place), whatever stands at that place now.
    static bool stillInTrash(const Entry& entry);

    // The journal line of an entry (without the line feed) and its reading; exposed for tests.
    static QByteArray encode(const Entry& entry);
    static std::optional<Entry> decode(const QByteArray& line);

    static constexpr qint64 maxBytes = 5242880;

  private:
    const QString folder_;
    std::mutex lock;
    // Another process held the files' lock past the wait: until it lets go, nobody waits on it again.
    bool lockHeldElsewhere_ = false;
};

inline size_t qHash(const ActionLog::Entry& e, size_t seed = 0) {
    // The identities by device and inode only: a birth not read matches any.
    return qHashMulti(seed, e.date, int(e.kind), e.operation, e.path, e.size.value_or(-1),
                      e.trashPath.value_or(QString()), e.note.value_or(QString()),
                      e.trashItem ? e.trashItem->ino : 0, e.trashRecord ? e.trashRecord->ino : 0,
                      e.trashDate.value_or(QString()));
}
