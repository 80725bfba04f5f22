#include "ActionLog.h"

#include "Platform/FileErrors.h"
#include "Platform/ItemRoad.h"
#include "Platform/Names.h"
#include "Platform/SystemPaths.h"
#include "Platform/TrashFolder.h"
#include "SafetyGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QScopeGuard>
#include <QTimeZone>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kKinds[] = {"trashed", "erased", "refused", "failed", "restored", "evicted"};

// No real entry comes near this; longer lines are treated as damage and never loaded.
constexpr qint64 kMaxLine = 256 * 1024;

QByteArray bytes(const QString& path) {
    return QFile::encodeName(path);
}

// A JSON string as the journal writes it: UTF-8, with "\/" for every slash.
void appendJsonString(QByteArray& out, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (uchar(c) < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[uchar(c) >> 4];
                out += hex[uchar(c) & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

std::optional<QDateTime> parseDate(const QString& s) {
    // Exactly YYYY-MM-DDThh:mm:ssZ: fractional seconds and offsets do not read back.
    if (s.size() != 20 || s[4] != u'-' || s[7] != u'-' || s[10] != u'T' || s[13] != u':' || s[16] != u':' ||
        s[19] != u'Z')
        return std::nullopt;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        if (s[i] < u'0' || s[i] > u'9') return std::nullopt;
    const QDate d = QDate::fromString(s.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime t = QTime::fromString(s.mid(11, 8), QStringLiteral("HH:mm:ss"));
    if (!d.isValid() || !t.isValid()) return std::nullopt;
    return QDateTime(d, t, QTimeZone::utc());
}

// An optional text field: absent or null is none; anything else but a string spoils the line.
bool optionalText(const QJsonObject& o, const char* key, std::optional<QString>& out) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return true;
    if (!v.isString()) return false;
    out = v.toString();
    return true;
}

// An identity as the journal keeps it: "device:inode:birth" (the birth 0 where not read).
QString identityText(const Platform::ItemIdentity& id) {
    return QString::number(id.dev) + u':' + QString::number(id.ino) + u':' + QString::number(id.born);
}

// An optional identity field: absent or null is none; anything but "device:inode:birth" spoils the line.
bool optionalIdentity(const QJsonObject& o, const char* key, std::optional<Platform::ItemIdentity>& out) {
    std::optional<QString> text;
    if (!optionalText(o, key, text)) return false;
    if (!text) return true;
    const QStringList parts = text->split(u':');
    if (parts.size() != 3) return false;
    bool okDev = false, okIno = false, okBorn = false;
    Platform::ItemIdentity id;
    id.dev = parts[0].toULongLong(&okDev);
    id.ino = parts[1].toULongLong(&okIno);
    id.born = parts[2].toLongLong(&okBorn);
    if (!okDev || !okIno || !okBorn) return false;
    out = id;
    return true;
}

// What the journal view says when the journal, or a folder on the way to it, is a link or another
// user's: nothing is read from it nor written to it.
QString linkedJournalText(const QString& path) {
    return QStringLiteral("Журнал не прочитан: «") + path +
           QStringLiteral("» — символическая ссылка. Kalvoro не читает журнал по ссылке и не пишет в него");
}
QString foreignJournalText(const QString& path) {
    return QStringLiteral("Журнал не прочитан: «") + path +
           QStringLiteral("» принадлежит другому пользователю. Kalvoro не читает такой журнал и не пишет в него");
}

// The journal folder, reached from the home (a folder elsewhere: from the folder above it) one folder
// at a time without following a link, each a folder of the user's own. With `create`, what is missing
// is made, the journal folder itself private: it lists the paths of what was removed. A descriptor, or
// -1 with errno set and, for a link or another user's folder, `why` set to what to tell.
int openJournalFolder(const QString& folder, bool create, QString* why) {
    const QString home = Platform::homePath();
    QString anchor;
    QStringList below;
    if (folder.startsWith(home + u'/')) {
        anchor = home;
        below = folder.mid(home.size() + 1).split(u'/', Qt::SkipEmptyParts);
    } else {
        anchor = QFileInfo(folder).path();
        below = {QFileInfo(folder).fileName()};
    }
    const std::optional<QString> real = Platform::realFolderPath(anchor);
    if (!real) return -1;
    const int top = Platform::openFolderNoLinks(*real);
    if (top < 0) return -1;
    QList<QByteArray> names;
    for (const QString& name : below)
        names << bytes(name);
    qsizetype failed = 0;
    const uid_t me = ::geteuid();
    const int fd = Platform::walkDown(top, names, create, 0755, 0700,
                                      [me](const struct stat& st, qsizetype) { return st.st_uid == me; }, &failed);
    const int err = errno;
    ::close(top);
    if (fd < 0 && why && (err == EPERM || err == ELOOP)) {
        const QString path = *real + u'/' + QStringList(below.mid(0, failed + 1)).join(u'/');
        *why = err == EPERM ? foreignJournalText(path) : linkedJournalText(path);
    }
    errno = err;
    return fd;
}

// Opens the journal file `name` in its folder without following a link: only a plain file of the
// user's own. -1 with errno set and `why` as above.
int openJournalFile(int folder, const char* name, int flags, const QString& shown, QString* why) {
    const int fd = ::openat(folder, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        struct stat link;
        if (why && err == ELOOP && ::fstatat(folder, name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
            *why = linkedJournalText(shown);
        errno = err;
        return -1;
    }
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (st.st_uid != ::geteuid()) {
        err = EPERM;
        if (why) *why = foreignJournalText(shown);
    }
    if (err) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// Takes the lock of an open file shared by every process of the program (released on close): 0 when
// taken; another errno where the file system has no such locks (the journal then goes without one);
// EWOULDBLOCK when another holds it past a short wait, or at once without `wait`. A writer holds it for
// moments; one stopped halfway would otherwise hold up every removal, the window's own included.
int lockFile(int fd, int how, bool wait) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        if (::flock(fd, how | LOCK_NB) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return errno;
        if (!wait || std::chrono::steady_clock::now() >= until) return EWOULDBLOCK;
        ::usleep(2000);
    }
}

// Where a clean absolute path leads now: its deepest existing folder with the links resolved, then the
// rest as written. Folders gone since count as written: a restore makes them again.
std::optional<QByteArray> leadsTo(const QString& clean) {
    qsizetype slash = clean.lastIndexOf(u'/');
    QString folder = clean.left(slash), rest = clean.mid(slash);
    while (!folder.isEmpty()) {
        if (const auto real = Platform::realFolderPath(folder)) return bytes(QDir::cleanPath(*real + rest));
        slash = folder.lastIndexOf(u'/');
        rest.prepend(folder.mid(slash));
        folder.truncate(slash);
    }
    return std::nullopt;
}

// Whether a Trash record's origin names `path`: as journalled, or with the links above it resolved
// (the record keeps the place the removal reached).
bool cameFrom(const std::optional<QByteArray>& origin, const QString& path) {
    if (!origin) return false;
    const QString clean = QDir::cleanPath(path);
    return *origin == bytes(clean) || leadsTo(clean) == origin;
}

} // namespace

// MARK: Kind and entry

QString ActionLog::rawValue(Kind kind) {
    return QLatin1String(kKinds[int(kind)]);
}

std::optional<ActionLog::Kind> ActionLog::fromRawValue(const QString& raw) {
    for (int i = 0; i < 6; ++i)
        if (raw == QLatin1String(kKinds[i])) return Kind(i);
    return std::nullopt;
}

QString ActionLog::Entry::id() const {
    const qint64 ms = date.toMSecsSinceEpoch();
    qint64 secs = ms / 1000;
    qint64 frac = ms % 1000;
    if (frac < 0) {
        frac += 1000;
        --secs;
    }
    QString seconds = QString::number(secs) + u'.';
    if (frac == 0) {
        seconds += u'0';
    } else {
        QString f = QStringLiteral("%1").arg(frac, 3, 10, QLatin1Char('0'));
        while (f.endsWith(u'0'))
            f.chop(1);
        seconds += f;
    }
    return seconds + u'|' + path + u'|' + rawValue(kind);
}

QByteArray ActionLog::encode(const Entry& e) {
    const QDateTime utc = e.date.toUTC();
    if (!utc.isValid() || utc.date().year() < 1 || utc.date().year() > 9999) return {};
    QByteArray out;
    out.reserve(160 + e.path.size() * 2);
    out += "{\"date\":\"";
    out += utc.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toLatin1();
    out += "\",\"kind\":\"";
    out += rawValue(e.kind).toLatin1();
    out += "\",\"operation\":";
    appendJsonString(out, e.operation);
    out += ",\"path\":";
    appendJsonString(out, e.path);
    if (e.size) {
        out += ",\"size\":";
        out += QByteArray::number(*e.size);
    }
    if (e.trashPath) {
        out += ",\"trashPath\":";
        appendJsonString(out, *e.trashPath);
    }
    if (e.note) {
        out += ",\"note\":";
        appendJsonString(out, *e.note);
    }
    if (e.trashItem) {
        out += ",\"trashItem\":";
        appendJsonString(out, identityText(*e.trashItem));
    }
    if (e.trashRecord) {
        out += ",\"trashRecord\":";
        appendJsonString(out, identityText(*e.trashRecord));
    }
    if (e.trashDate) {
        out += ",\"trashDate\":";
        appendJsonString(out, *e.trashDate);
    }
    out += '}';
    return out;
}

std::optional<ActionLog::Entry> ActionLog::decode(const QByteArray& line) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue date = o.value(QLatin1String("date")), kind = o.value(QLatin1String("kind")),
                     operation = o.value(QLatin1String("operation")), path = o.value(QLatin1String("path"));
    if (!date.isString() || !kind.isString() || !operation.isString() || !path.isString())
        return std::nullopt;
    Entry e;
    const auto d = parseDate(date.toString());
    const auto k = fromRawValue(kind.toString());
    if (!d || !k) return std::nullopt;
    e.date = *d;
    e.kind = *k;
    e.operation = operation.toString();
    e.path = path.toString();
    const QJsonValue size = o.value(QLatin1String("size"));
    if (!size.isUndefined() && !size.isNull()) {
        // Only a whole number fits a 64-bit size.
        const QVariant v = size.toVariant();
        if (v.typeId() != QMetaType::LongLong && v.typeId() != QMetaType::Int) return std::nullopt;
        e.size = v.toLongLong();
    }
    if (!optionalText(o, "trashPath", e.trashPath) || !optionalText(o, "note", e.note) ||
        !optionalText(o, "trashDate", e.trashDate) || !optionalIdentity(o, "trashItem", e.trashItem) ||
        !optionalIdentity(o, "trashRecord", e.trashRecord))
        return std::nullopt;
    return e;
}

// MARK: Journal

ActionLog::ActionLog(const QString& folder) : folder_(folder) {}

ActionLog& ActionLog::shared() {
    // One journal per home folder: a process has one, tests switch HOME between fixtures.
    static std::mutex mapLock;
    static auto* logs = new std::map<QString, std::unique_ptr<ActionLog>>();
    const QString folder = Platform::journalFolder();
    std::lock_guard g(mapLock);
    std::unique_ptr<ActionLog>& log = (*logs)[folder];
    if (!log) log = std::make_unique<ActionLog>(folder);
    return *log;
}

int ActionLog::record(Kind kind, SafetyOperation op, const QString& path, std::optional<qint64> size,
                      const std::optional<QString>& trashPath, const std::optional<QString>& note) {
    return append(
        {QDateTime::currentDateTimeUtc(), kind, SafetyOperations::rawValue(op), path, size, trashPath, note});
}

int ActionLog::recordTrashed(SafetyOperation op, const QString& path, std::optional<qint64> size,
                             const QString& trashPath, const Platform::ItemIdentity& item,
                             const Platform::ItemIdentity& record, const QString& deletionDate,
                             const std::optional<QString>& note) {
    return append({QDateTime::currentDateTimeUtc(), Kind::trashed, SafetyOperations::rawValue(op), path, size,
                   trashPath, note, item, record, deletionDate});
}

int ActionLog::append(const Entry& entry) {
    QByteArray line = encode(entry);
    if (line.isEmpty()) return EINVAL;
    line += '\n';

    std::lock_guard g(lock);
    // Reached without links, the user's own: a line written through a link lands in some other file.
    const int dir = openJournalFolder(folder_, true, nullptr);
    if (dir < 0) return errno ? errno : EIO;
    const auto closeDir = qScopeGuard([dir] { ::close(dir); });
    constexpr const char* current = "actions.jsonl";
    constexpr const char* old = "actions.old.jsonl";
    struct stat st;
    int fd = -1;
    // Another process (a second start, the menu-bar part) may write the same journal: the current file
    // is locked while it is rotated and written, so only one of them rotates it and no line goes into
    // a file already rotated away.
    for (int attempt = 0;; ++attempt) {
        // O_APPEND: each line lands whole at the end. Nor is a pipe or a device in its place waited
        // on: only a plain file is a journal.
        fd = openJournalFile(dir, current, O_RDWR | O_APPEND | O_CREAT, file(), nullptr);
        if (fd < 0) return errno;
        const int lockError = lockFile(fd, LOCK_EX, !lockHeldElsewhere_);
        lockHeldElsewhere_ = lockError == EWOULDBLOCK;
        const bool locked = lockError == 0;
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            return err;
        }
        if (attempt < 100) {
            struct stat named;
            if (locked && (::fstatat(dir, current, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                           named.st_dev != st.st_dev || named.st_ino != st.st_ino)) {
                ::close(fd); // rotated (or removed) while this one waited: the file now there is the journal
                continue;
            }
            // Not while another holds the lock: it may be rotating the file itself.
            if (st.st_size > maxBytes && !lockHeldElsewhere_) {
                // An empty folder in the old file's place gives way; one holding anything stays.
                if (::unlinkat(dir, old, 0) != 0 && errno == EISDIR) ::unlinkat(dir, old, AT_REMOVEDIR);
                if (::renameat(dir, current, dir, old) == 0) {
                    ::close(fd);
                    continue;
                }
                // The old file's place cannot be taken: what would have gone there (never read again)
                // is dropped instead, so the journal still starts over within its limit. Only while
                // the file open here is still the current one.
                if (::fstatat(dir, current, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
                    named.st_ino == st.st_ino && ::ftruncate(fd, 0) == 0)
                    st.st_size = 0;
            }
        }
        break;
    }
    const off_t before = st.st_size;
    // A line cut short earlier (a crash) must not swallow this one.
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') line.prepend('\n');
    const char* p = line.constData();
    qsizetype left = line.size();
    int err = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : ENOSPC;
            break;
        }
        p += n;
        left -= n;
    }
    // What got in of a line that did not fit goes again, so no later line joins a cut one.
    if (err && left < line.size()) ::ftruncate(fd, before);
    if (::close(fd) != 0 && !err) err = errno;
    return err;
}

QList<ActionLog::Entry> ActionLog::entries(int limit, QString* problem) {
    QList<Entry> out;
    if (limit <= 0) return out;
    std::lock_guard g(lock);
    const int dir = openJournalFolder(folder_, false, problem);
    if (dir < 0) return out;
    // A pipe in the journal's place would keep this waiting for a writer.
    const int fd = openJournalFile(dir, "actions.jsonl", O_RDONLY, file(), problem);
    ::close(dir);
    if (fd < 0) return out;
    // No half-written line of another process; a line a stuck writer left half is skipped as damaged.
    lockHeldElsewhere_ = lockFile(fd, LOCK_SH, !lockHeldElsewhere_) == EWOULDBLOCK;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return out;
    }
    // Walk back from the end collecting the last `limit` non-empty lines, so a big or damaged file
    // is never read whole. The writer starts a new file past `maxBytes`: what lies further back than
    // that and a few lines is no journal of ours, and is not read.
    const off_t floor = std::max<off_t>(0, st.st_size - (maxBytes + 4 * kMaxLine));
    std::vector<std::pair<off_t, off_t>> lines; // [start, end), newest first
    std::vector<char> buf(64 * 1024);
    off_t pos = st.st_size, end = st.st_size;
    bool readFailed = false;
    while (pos > floor && qsizetype(lines.size()) < limit) {
        const off_t n = std::min<off_t>(off_t(buf.size()), pos - floor);
        pos -= n;
        if (::pread(fd, buf.data(), size_t(n), pos) != n) {
            readFailed = true;
            break;
        }
        for (off_t i = n - 1; i >= 0 && qsizetype(lines.size()) < limit; --i) {
            if (buf[size_t(i)] != '\n') continue;
            const off_t start = pos + i + 1;
            if (end > start) lines.emplace_back(start, end);
            end = pos + i;
        }
    }
    if (!readFailed && pos == 0 && qsizetype(lines.size()) < limit && end > 0) lines.emplace_back(0, end);

    QByteArray line;
    for (const auto& [start, stop] : lines) {
        if (stop - start > kMaxLine) continue;
        line.resize(qsizetype(stop - start));
        if (::pread(fd, line.data(), size_t(line.size()), start) != line.size()) continue;
        if (auto e = decode(line)) out.append(std::move(*e));
    }
    ::close(fd);
    return out;
}

namespace {

QString notInTrashText() {
    return QStringLiteral("Это действие не вернуть: файл не в Корзине");
}
QString goneText() {
    return QStringLiteral("В Корзине этого файла уже нет (Корзину очистили или его вернули)");
}
QString awayText() {
    return QStringLiteral("На пути к старому месту теперь ссылка на другую папку: Kalvoro возвращает файл только на "
                          "его собственное место");
}

// The item a `trashed` entry moved, as it lies in the Trash now, with its record there.
struct InTrash {
    Platform::OpenedTrash trash;
    QByteArray name;
    std::optional<Platform::TrashRecord> record;
};

// Finds the item where the entry says it lies in the Trash: none when it is there (`out` filled),
// otherwise what to tell.
std::optional<QString> findInTrash(const ActionLog::Entry& entry, InTrash& out) {
    if (entry.kind != ActionLog::Kind::trashed || !entry.trashPath) return notInTrashText();
    // Only an item lying in one of the user's Trash folders goes back, and only to an absolute place.
    // A NUL ends a path where the system reads it, so such a path names another place than it says.
    const QString from = QDir::cleanPath(*entry.trashPath);
    if (from.contains(QChar(0)) || entry.path.contains(QChar(0))) return notInTrashText();
    // Qt counts ":name" (its resources) as absolute; the system reads it from the working folder.
    if (!from.startsWith(u'/') || !entry.path.startsWith(u'/')) return notInTrashText();
    const qsizetype slash = from.lastIndexOf(u'/');
    const QString files = from.left(slash), name = from.mid(slash + 1);
    if (name.isEmpty() || name == QLatin1String("..") || QFileInfo(files).fileName() != QLatin1String("files"))
        return notInTrashText();
    Platform::openTrash(QFileInfo(files).path(), false, out.trash);
    if (out.trash.error) {
        if (out.trash.notATrash) return notInTrashText();
        if (out.trash.foreign) return Platform::openTrashFailureText(out.trash);
        if (Platform::isLink(out.trash.failed))
            return QStringLiteral("«") + out.trash.failed +
                   QStringLiteral("» — символическая ссылка, а не папка: Kalvoro не берёт файлы из Корзины по ссылке");
        return out.trash.error == ENOENT ? goneText() : Platform::systemErrorText(out.trash.error);
    }
    out.name = bytes(name);
    struct stat st;
    if (::fstatat(out.trash.files, out.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return isUndecodablePath(from) ? undecodableNameText() : goneText();
    // The name may by now hold another item (the Trash emptied, then something else trashed under the
    // same name): only what this entry's move left there goes back.
    if (entry.trashItem &&
        Platform::withBirthAt(out.trash.files, out.name.constData(), Platform::identityOf(st)) != *entry.trashItem)
        return goneText();
    out.record = Platform::readTrashRecord(out.trash.info, out.name);
    return std::nullopt;
}

// Whether a record's place is a whole path: from the root, with no "." or ".." in it.
bool isWholePath(const QByteArray& path) {
    if (!path.startsWith('/') || path.contains('\0')) return false;
    for (const QByteArray& part : path.split('/'))
        if (part == "." || part == "..") return false;
    return true;
}

// Whether the item's record says it came from the entry's place, and is the record this entry's move
// wrote: none when it does, otherwise what to tell.
std::optional<QString> recordDisagrees(const ActionLog::Entry& entry, const InTrash& in) {
    const QString shown = QFile::decodeName(in.name);
    if (!in.record) {
        // Without its record nothing tells where an item came from; this entry's own item still lies there.
        if (!entry.trashItem) return goneText();
        return QStringLiteral("У файла «") + shown +
               QStringLiteral("» в Корзине нет записи о том, откуда он: Kalvoro не вернёт его по журналу, "
                              "его можно вернуть из Корзины вручную");
    }
    // The same item trashed again after it went back lies there under a record of that later move.
    if (entry.trashRecord && in.record->identity != *entry.trashRecord) return goneText();
    if (entry.trashDate && QString::fromLatin1(in.record->deletionDate) != *entry.trashDate) return goneText();
    const QByteArray& origin = in.record->path;
    if (!isWholePath(origin))
        return QStringLiteral("В записи Корзины о файле «") + shown + QStringLiteral("» место указано не полностью («") +
               QFile::decodeName(origin) + QStringLiteral("»): Kalvoro не знает, куда его вернуть");
    if (!cameFrom(origin, entry.path)) {
        if (!entry.trashRecord) return goneText();
        return QStringLiteral("Запись Корзины о файле «") + shown + QStringLiteral("» теперь называет другое место («") +
               QFile::decodeName(origin) + QStringLiteral("»): Kalvoro не вернёт его наугад");
    }
    return std::nullopt;
}

// Opens the folder at a real path (no links in it) from the root one folder at a time, making the
// missing ones: a descriptor, or -1 with errno set (ELOOP where a link now stands on the way).
int openMakingFolders(const QByteArray& path) {
    const int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return -1;
    QList<QByteArray> names;
    for (const QByteArray& part : path.split('/'))
        if (!part.isEmpty()) names << part;
    const int fd = Platform::walkDown(root, names, true, 0777, 0777, {});
    const int err = errno;
    ::close(root);
    errno = err;
    return fd;
}

} // namespace

bool ActionLog::stillInTrash(const Entry& entry) {
    InTrash in;
    return !findInTrash(entry, in) && !recordDisagrees(entry, in);
}

std::optional<QString> ActionLog::restore(const Entry& entry) {
    InTrash in;
    if (auto why = findInTrash(entry, in)) return why;
    if (auto why = recordDisagrees(entry, in)) return why;
    const QByteArray origin = in.record->path;
    const QString to = QDir::cleanPath(entry.path);
    const QString occupied = QStringLiteral("На старом месте уже есть файл с таким именем");
    struct stat st;
    if (Platform::statPath(to, st) == 0) return occupied;
    // A folder on the way turned into a link since the move would drop the item in some other folder.
    const std::optional<QByteArray> lands = leadsTo(to);
    if (lands != origin) return awayText();
    // Only where the guard would let the section take it from: a record and a journal line may say any place.
    const std::optional<SafetyOperation> op = SafetyOperations::fromRawValue(entry.operation);
    if (!op)
        return QStringLiteral("Раздел «") + entry.operation +
               QStringLiteral("» Kalvoro не знает: куда он может возвращать файлы, неизвестно");
    if (const auto refused = SafetyGuard::checkPlace(QFile::decodeName(origin), *op, SafetyContext::current()))
        return QStringLiteral("Kalvoro не возвращает файл на это место: ") + *refused;
    // The folder is found or made one step at a time, at any depth, never through a link.
    const qsizetype slash = origin.lastIndexOf('/');
    const int into = openMakingFolders(origin.left(slash));
    if (into < 0) return errno == ELOOP ? awayText() : Platform::systemErrorText(errno);
    const QByteArray leaf = origin.mid(slash + 1);
    Platform::beforeAct(to);
    const int err = Platform::renameOpeningOwnFolder(in.trash.files, in.name.constData(), into, leaf.constData());
    ::close(into);
    // Put back or emptied away by another Kalvoro since it was found there.
    if (err == ENOENT && ::fstatat(in.trash.files, in.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT)
        return goneText();
    if (err) return err == EEXIST ? occupied : Platform::systemErrorText(err);
    ::unlinkat(in.trash.info, (in.name + ".trashinfo").constData(), 0);

    append({QDateTime::currentDateTimeUtc(), Kind::restored, entry.operation, entry.path, entry.size,
            entry.trashPath, std::nullopt});
    return std::nullopt;
}
