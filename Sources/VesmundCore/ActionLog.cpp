#include "ActionLog.h"

#include "Common.h"
#include "Platform/FileErrors.h"
#include "Platform/ItemRoad.h"
#include "Platform/SystemPaths.h"
#include "Platform/TrashFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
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
constexpr qint64 kMaxLine = 1 << 20;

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

// The journal folder, private to the user: it lists the paths of what was removed.
bool ensureFolder(const QString& folder) {
    const QByteArray f = bytes(folder);
    if (::mkdir(f.constData(), 0700) == 0 || errno == EEXIST) return true;
    if (errno != ENOENT) return false;
    QDir().mkpath(QFileInfo(folder).path());
    return ::mkdir(f.constData(), 0700) == 0 || errno == EEXIST;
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

// 0, or the errno that kept the folder and its parents from existing.
int makeParents(const QString& folder) {
    if (QFileInfo(folder).isDir()) return 0;
    QString p;
    for (const QString& part : folder.split(u'/', Qt::SkipEmptyParts)) {
        p += u'/' + part;
        if (::mkdir(bytes(p).constData(), 0777) == 0) continue;
        const int err = errno;
        struct stat st;
        if (::stat(bytes(p).constData(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return err == EEXIST ? ENOTDIR : err;
    }
    return 0;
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
    if (!optionalText(o, "trashPath", e.trashPath) || !optionalText(o, "note", e.note)) return std::nullopt;
    return e;
}

// MARK: Journal

ActionLog::ActionLog(const QString& folder) : folder_(folder) {}

ActionLog& ActionLog::shared() {
    // One journal per home folder: a process has one, tests switch HOME between fixtures.
    static std::mutex mapLock;
    static auto* logs = new std::map<QString, std::unique_ptr<ActionLog>>();
    const QString folder = Platform::homePath() + QLatin1String("/Library/Application Support/Vesmund");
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

int ActionLog::append(const Entry& entry) {
    QByteArray line = encode(entry);
    if (line.isEmpty()) return EINVAL;
    line += '\n';

    std::lock_guard g(lock);
    if (!ensureFolder(folder_)) return errno ? errno : EIO;
    const QByteArray current = bytes(file());
    struct stat st;
    int fd = -1;
    // Another process (a second start, the menu-bar part) may write the same journal: the current file
    // is locked while it is rotated and written, so only one of them rotates it and no line goes into
    // a file already rotated away.
    for (int attempt = 0;; ++attempt) {
        // O_APPEND: each line lands whole at the end. A link put in the journal's place is not
        // followed: the line would land in some other file.
        // Nor is a pipe or a device in its place waited on: only a plain file is a journal.
        fd = ::open(current.constData(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) return errno;
        const int lockError = lockFile(fd, LOCK_EX, !lockHeldElsewhere_);
        lockHeldElsewhere_ = lockError == EWOULDBLOCK;
        const bool locked = lockError == 0;
        if (const int err = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL) {
            ::close(fd);
            return err;
        }
        if (attempt < 100) {
            struct stat named;
            if (locked && (::lstat(current.constData(), &named) != 0 || named.st_dev != st.st_dev ||
                           named.st_ino != st.st_ino)) {
                ::close(fd); // rotated (or removed) while this one waited: the file now there is the journal
                continue;
            }
            // Not while another holds the lock: it may be rotating the file itself.
            if (st.st_size > maxBytes && !lockHeldElsewhere_) {
                const QByteArray old = bytes(oldFile());
                // An empty folder in the old file's place gives way; one holding anything stays.
                if (::unlink(old.constData()) != 0 && errno == EISDIR) ::rmdir(old.constData());
                if (::rename(current.constData(), old.constData()) == 0) {
                    ::close(fd);
                    continue;
                }
                // The old file's place cannot be taken: what would have gone there (never read again)
                // is dropped instead, so the journal still starts over within its limit. Only while
                // the file open here is still the current one.
                struct stat named;
                if (::lstat(current.constData(), &named) == 0 && named.st_dev == st.st_dev &&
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

QList<ActionLog::Entry> ActionLog::entries(int limit) {
    QList<Entry> out;
    if (limit <= 0) return out;
    std::lock_guard g(lock);
    // A pipe in the journal's place would keep this waiting for a writer.
    const int fd = ::open(bytes(file()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return out;
    // No half-written line of another process; a line a stuck writer left half is skipped as damaged.
    lockHeldElsewhere_ = lockFile(fd, LOCK_SH, !lockHeldElsewhere_) == EWOULDBLOCK;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return out;
    }
    // Walk back from the end collecting the last `limit` non-empty lines, so a big or damaged file
    // is never read whole.
    std::vector<std::pair<off_t, off_t>> lines; // [start, end), newest first
    std::vector<char> buf(64 * 1024);
    off_t pos = st.st_size, end = st.st_size;
    bool readFailed = false;
    while (pos > 0 && qsizetype(lines.size()) < limit) {
        const off_t n = std::min<off_t>(off_t(buf.size()), pos);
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
// The Trash folder an item of it lies in, with its "files" and "info", opened without following a
// link: what is reached through a link standing in for the Trash or its folders lies elsewhere.
void openTrashOf(const QString& trashPath, Platform::OpenedTrash& out) {
    Platform::openTrash(QFileInfo(QFileInfo(trashPath).path()).path(), false, out);
}
} // namespace

bool ActionLog::stillInTrash(const Entry& entry) {
    if (entry.kind != Kind::trashed || !entry.trashPath) return false;
    const QString from = QDir::cleanPath(*entry.trashPath);
    if (from.contains(QChar(0)) || entry.path.contains(QChar(0))) return false;
    // A place written relatively names no place (restore refuses it), whatever the record repeats.
    if (!entry.path.startsWith(u'/')) return false;
    const auto infoFolder = Platform::trashInfoFolderFor(from);
    if (!infoFolder) return false;
    Platform::OpenedTrash trash;
    openTrashOf(from, trash);
    const QString name = from.mid(from.lastIndexOf(u'/') + 1);
    struct stat st;
    if (trash.error || ::fstatat(trash.files, bytes(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return cameFrom(Platform::trashedFrom(*infoFolder, name), entry.path);
}

std::optional<QString> ActionLog::restore(const Entry& entry) {
    const QString notInTrash = QStringLiteral("Это действие не вернуть: файл не в Корзине");
    if (entry.kind != Kind::trashed || !entry.trashPath) return notInTrash;
    // Only an item lying in one of the user's Trash folders goes back, and only to an absolute place.
    // A NUL ends a path where the system reads it, so such a path names another place than it says.
    const QString from = QDir::cleanPath(*entry.trashPath);
    if (from.contains(QChar(0)) || entry.path.contains(QChar(0))) return notInTrash;
    const auto infoFolder = Platform::trashInfoFolderFor(from);
    // Qt counts ":name" (its resources) as absolute; the system reads it from the working folder.
    if (!infoFolder || !entry.path.startsWith(u'/')) return notInTrash;
    const QString to = QDir::cleanPath(entry.path);

    const QString gone = QStringLiteral("В Корзине этого файла уже нет (Корзину очистили или его вернули)");
    Platform::OpenedTrash trash;
    openTrashOf(from, trash);
    if (trash.error) {
        if (Platform::isLink(trash.failed))
            return QStringLiteral("«") + trash.failed +
                   QStringLiteral("» — символическая ссылка, а не папка: Kalvoro не берёт файлы из Корзины по ссылке");
        return trash.error == ENOENT ? gone : Platform::systemErrorText(trash.error);
    }
    const QString name = from.mid(from.lastIndexOf(u'/') + 1);
    struct stat st;
    if (::fstatat(trash.files, bytes(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (isUndecodablePath(from)) return undecodableNameText();
        return gone;
    }
    // The name in the Trash may by now hold another item (the Trash emptied, then something else
    // trashed under the same name): only the one whose record says it came from this place goes back.
    const std::optional<QByteArray> origin = Platform::trashedFrom(*infoFolder, name);
    if (!cameFrom(origin, entry.path)) return gone;
    const QString occupied = QStringLiteral("На старом месте уже есть файл с таким именем");
    if (::lstat(bytes(to).constData(), &st) == 0) return occupied;
    // A folder on the way turned into a link since the move would drop the item in some other folder.
    const QString away = QStringLiteral("На пути к старому месту теперь ссылка на другую папку: Kalvoro "
                                        "возвращает файл только на его собственное место");
    if (leadsTo(to) != origin) return away;
    const QString parent = QFileInfo(to).path();
    if (const int err = makeParents(parent)) return Platform::systemErrorText(err);
    // The folder, found or made, is opened again without links and must still be the recorded one.
    const auto realParent = Platform::realFolderPath(parent);
    const QString leaf = QFileInfo(to).fileName();
    if (!realParent || bytes(QDir::cleanPath(*realParent + u'/' + leaf)) != *origin) return away;
    const int into = Platform::openFolderNoLinks(*realParent);
    if (into < 0) return errno == ELOOP ? away : Platform::systemErrorText(errno);
    Platform::beforeAct(to);
    const int err = Platform::renameOpeningOwnFolder(trash.files, bytes(name).constData(), into, bytes(leaf).constData());
    ::close(into);
    // Put back or emptied away by another Kalvoro since it was found there.
    if (err == ENOENT && ::fstatat(trash.files, bytes(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT)
        return gone;
    if (err) return err == EEXIST ? occupied : Platform::systemErrorText(err);
    ::unlinkat(trash.info, bytes(name + QLatin1String(".trashinfo")).constData(), 0);

    append({QDateTime::currentDateTimeUtc(), Kind::restored, entry.operation, entry.path, entry.size,
            entry.trashPath, std::nullopt});
    return std::nullopt;
}
