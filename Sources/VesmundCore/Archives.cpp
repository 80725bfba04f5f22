#include "Archives.h"

#include "Common.h"
#include "Platform/FileErrors.h"
#include "Platform/TreeWalker.h"
#include "Platform/Zip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <atomic>
#include <cerrno>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace Archives {

namespace {

const QString bsdtar = QStringLiteral("/usr/bin/bsdtar");
const QString ditto = QStringLiteral("/usr/bin/ditto");
// bsdtar asks for a passphrase on a terminal; with one given it fails at once on an encrypted archive.
const QString noPassphrase = QStringLiteral("--passphrase=kalvoro-no-passphrase");

QByteArray bytes(const QString& path) {
    return QFile::encodeName(path);
}

QString parentOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

QString lastComponent(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    return clean.mid(clean.lastIndexOf(u'/') + 1);
}

bool exists(const QString& path) {
    struct stat st;
    return ::lstat(bytes(path).constData(), &st) == 0;
}

QString spaceText(qint64 total, qint64 free) {
    return QStringLiteral("Внутри архива ") + formatBytes(total) + QStringLiteral(", а свободно ") +
           formatBytes(free) +
           QStringLiteral(". Распаковка заполнила бы диск — освободите место или распакуйте на другой диск.");
}

// Device nodes, FIFOs and sockets have no business in the user's folders.
bool isSpecial(QChar type) {
    return type == u'c' || type == u'b' || type == u'p' || type == u's';
}

// Removes what a listing could not warn about: special files that got extracted anyway. The errno of
// the first folder that could not be read to its end or special file that could not go; 0 when the
// whole tree was checked.
int removeSpecialFiles(const QString& folder) {
    std::atomic<int> failure{0};
    struct Check : Platform::WalkVisitor {
        std::atomic<int>& failure;
        explicit Check(std::atomic<int>& f) : failure(f) {}
        bool visit(Platform::WalkFolder&, const Platform::WalkEntry& e) override {
            const mode_t m = e.st.st_mode;
            if ((S_ISCHR(m) || S_ISBLK(m) || S_ISFIFO(m) || S_ISSOCK(m)) &&
                ::unlinkat(e.dirfd, e.name, 0) != 0)
                note(errno);
            return S_ISDIR(m);
        }
        void error(Platform::WalkFolder&, int err) override { note(err); }
        void note(int err) {
            int none = 0;
            failure.compare_exchange_strong(none, err ? err : EIO);
        }
    } check(failure);
    Platform::WalkOptions options;
    options.everyEntry = true; // devices, pipes and sockets are what it looks for
    Platform::walkTree(AT_FDCWD, QFile::encodeName(folder).toStdString(), check, options);
    return failure.load();
}

} // namespace

const QStringList& extensions() {
    static const QStringList list = {
        QStringLiteral("zip"), QStringLiteral("7z"),  QStringLiteral("rar"), QStringLiteral("tar"),
        QStringLiteral("gz"),  QStringLiteral("tgz"), QStringLiteral("bz2"), QStringLiteral("tbz"),
        QStringLiteral("xz"),  QStringLiteral("txz"), QStringLiteral("iso"), QStringLiteral("cpio"),
        QStringLiteral("cab"), QStringLiteral("lzh"), QStringLiteral("lha"), QStringLiteral("xar"),
        QStringLiteral("pkg"),
    };
    return list;
}

// MARK: Errors

ArchiveError::ArchiveError(const QString& text) {
    const QString trimmed = text.trimmed();
    // The library's own words for encrypted archives, not any member that merely has such a name.
    static const char* const passwordPhrases[] = {
        "Incorrect passphrase",
        "Passphrase required",
        "Too many incorrect passphrases",
        "Encryption needs passphrase",
        "Couldn't read passphrase",
        "Empty passphrase is unacceptable",
        "Encryption is not supported",
        "encryption not supported",
        "is encrypted, but currently not supported",
        "RAR encryption support unavailable",
        "Unsupported encryption format",
        "Unknown encryption",
        "Encrypted entry",
        "Enter passphrase",
    };
    for (const char* phrase : passwordPhrases) {
        if (trimmed.contains(QLatin1String(phrase), Qt::CaseInsensitive)) {
            message = QStringLiteral("Архив защищён паролем. Такие архивы Kalvoro пока не открывает.");
            return;
        }
    }
    if (trimmed.contains(QLatin1String("Unrecognized archive format"), Qt::CaseInsensitive))
        message = QStringLiteral("Это не архив, или такой формат Kalvoro не знает.");
    else if (!trimmed.isEmpty())
        message = trimmed;
    else
        message = QStringLiteral("Не удалось обработать архив.");
}

ArchiveError ArchiveError::fixed(const QString& message) {
    ArchiveError e;
    e.message = message;
    return e;
}

// MARK: Names

bool isArchive(const QString& path) {
    const QString leaf = lastComponent(path);
    const qsizetype dot = leaf.lastIndexOf(u'.');
    if (dot < 0) return false;
    return extensions().contains(leaf.mid(dot + 1).toLower());
}

QString uniqueURL(const QString& wanted) {
    if (!exists(wanted)) return wanted;
    const QString folder = parentOf(wanted);
    const QString leaf = lastComponent(wanted);
    const qsizetype dot = leaf.lastIndexOf(u'.');
    const QString base = dot < 0 ? leaf : leaf.left(dot);
    const QString ext = dot < 0 ? QString() : leaf.mid(dot + 1);
    for (qint64 n = 2;; ++n) {
        QString name = base + u' ' + QString::number(n);
        if (dot >= 0) name += u'.' + ext;
        const QString candidate = folder + u'/' + name;
        if (!exists(candidate)) return candidate;
    }
}

QString folderName(const QString& archive) {
    const QString leaf = lastComponent(archive);
    const qsizetype dot = leaf.lastIndexOf(u'.');
    QString name = dot < 0 ? leaf : leaf.left(dot);
    if (name.toLower().endsWith(QLatin1String(".tar"))) name.chop(4);
    return name;
}

// MARK: Space

qint64 availableSpace(const QString& path) {
    struct statvfs vfs;
    if (::statvfs(bytes(path).constData(), &vfs) != 0 || vfs.f_frsize == 0)
        return std::numeric_limits<qint64>::max();
    uint64_t avail = 0;
    if (__builtin_mul_overflow(uint64_t(vfs.f_bavail), uint64_t(vfs.f_frsize), &avail)) avail = UINT64_MAX;
    return avail > uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                : qint64(avail);
}

qint64 usableSpace(qint64 free) {
    if (free <= 0) return 0;
    return free - std::min<qint64>(free / 10, qint64(1) << 30);
}

std::optional<qint64> bytesWritten(pid_t pid) {
    QFile io(QStringLiteral("/proc/") + QString::number(pid) + QStringLiteral("/io"));
    if (!io.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (!line.startsWith("wchar:")) continue;
        bool ok = false;
        const qint64 n = line.mid(6).trimmed().toLongLong(&ok);
        if (ok) return n;
    }
    return std::nullopt;
}

// MARK: Listing

QList<Entry> parseListing(const QString& output) {
    QList<Entry> entries;
    for (const QString& line : output.split(u'\n', Qt::SkipEmptyParts)) {
        QStringList fields;
        qsizetype i = 0;
        const qsizetype n = line.size();
        while (fields.size() < 8 && i < n) {
            while (i < n && line[i] == u' ')
                ++i;
            if (i >= n) break;
            qsizetype j = i;
            while (j < n && line[j] != u' ')
                ++j;
            fields.append(line.mid(i, j - i));
            i = j;
        }
        // The ninth field is everything after the one space that ends the eighth.
        if (fields.size() != 8 || i >= n) continue;
        const QString name = line.mid(i + 1);
        if (name.isEmpty()) continue;
        bool ok = false;
        const qint64 size = fields[4].toLongLong(&ok);
        entries.append({name, ok ? size : 0, fields[0].isEmpty() ? QChar(u'-') : fields[0].at(0)});
    }
    return entries;
}

Result<QList<Entry>> list(const QString& archive) {
    const ProcessResult r = runProcess(bsdtar, {QStringLiteral("-tvf"), archive, noPassphrase}, toolTimeout);
    if (r.status != 0) return Result<QList<Entry>>::failure(ArchiveError(r.error));
    return Result<QList<Entry>>::success(parseListing(r.output));
}

// MARK: Extraction

Result<QString> extract(const QString& archive, std::optional<qint64> freeSpace) {
    using R = Result<QString>;
    const QString folder = parentOf(archive);
    const qint64 free = freeSpace ? *freeSpace : availableSpace(folder);
    const qint64 cap = usableSpace(free);
    const Result<QList<Entry>> listing = list(archive);
    if (listing.ok()) {
        qint64 total = 0;
        for (const Entry& e : *listing.value) {
            if (isSpecial(e.type))
                return R::failure(ArchiveError::fixed(QStringLiteral(
                    "В архиве есть файлы устройств или каналы. Такие архивы Kalvoro не распаковывает.")));
            const qint64 size = std::max<qint64>(0, e.size);
            // A sum past the 64-bit range is surely more than the disk holds.
            total = size > std::numeric_limits<qint64>::max() - total ? std::numeric_limits<qint64>::max()
                                                                      : total + size;
        }
        if (cap < total) return R::failure(ArchiveError::fixed(spaceText(total, free)));
    }

    const QString destination = uniqueURL(folder + u'/' + folderName(archive));
    if (::mkdir(bytes(destination).constData(), 0777) != 0)
        return R::failure(ArchiveError(QStringLiteral("Не удалось создать папку «") +
                                       lastComponent(destination) + QStringLiteral("»: ") +
                                       Platform::systemErrorText(errno) + u'.'));
    // Declared sizes can lie (or the listing failed): what the tool actually writes is capped too.
    const qint64 startFree = availableSpace(destination);
    const ProcessResult r =
        runProcess(bsdtar,
                   {QStringLiteral("-xf"), archive, QStringLiteral("-C"), destination,
                    QStringLiteral("--no-same-owner"), QStringLiteral("--no-same-permissions"), noPassphrase},
                   toolTimeout, [&](pid_t pid) {
                       if (const auto w = bytesWritten(pid)) return *w > cap;
                       return startFree - availableSpace(destination) > cap;
                   });
    if (r.stopped) {
        removeItem(destination);
        return R::failure(ArchiveError::fixed(
            QStringLiteral("Внутри архива больше, чем в нём указано, а свободно ") + formatBytes(free) +
            QStringLiteral(". Распаковка остановлена, чтобы не заполнить диск, распакованное удалено.")));
    }
    if (r.status != 0) {
        removeItem(destination);
        return R::failure(ArchiveError(r.error));
    }
    // What could not be checked may hold a device or a pipe: the folder is not handed over.
    if (const int err = removeSpecialFiles(destination)) {
        removeItem(destination);
        return R::failure(ArchiveError::fixed(QStringLiteral("Не удалось проверить распакованные файлы: ") +
                                              Platform::systemErrorText(err) +
                                              QStringLiteral(". Распаковка отменена.")));
    }
    return R::success(destination);
}

// MARK: Packing

Result<QString> zip(const QStringList& items) {
    using R = Result<QString>;
    if (items.isEmpty()) return R::failure(ArchiveError(QStringLiteral("Нечего упаковывать")));
    const QString folder = parentOf(items.first());
    const auto pack = [](const QString& source, const QString& target) {
        const ProcessResult r =
            runProcess(ditto,
                       {QStringLiteral("-c"), QStringLiteral("-k"), QStringLiteral("--sequesterRsrc"),
                        QStringLiteral("--keepParent"), source, target},
                       toolTimeout);
        if (r.status != 0) return R::failure(ArchiveError(r.error));
        return R::success(target);
    };
    if (items.size() == 1) {
        const QString target =
            uniqueURL(folder + u'/' + lastComponent(items.first()) + QStringLiteral(".zip"));
        return pack(items.first(), target);
    }
    const QString stagingRoot = QDir::tempPath() + QStringLiteral("/vesmund-zip-") +
                                QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    struct Cleanup {
        QString path;
        ~Cleanup() { removeItem(path); }
    } cleanup{stagingRoot};
    const QString staging = stagingRoot + QStringLiteral("/Архив");
    if (!QDir().mkpath(staging))
        return R::failure(ArchiveError(QStringLiteral("Не удалось создать временную папку: ") +
                                       Platform::systemErrorText(errno) + u'.'));
    for (const QString& item : items)
        if (auto error = Platform::Zip::copyInto(item, staging)) return R::failure(ArchiveError(*error));
    const QString target = uniqueURL(folder + QStringLiteral("/Архив.zip"));
    return pack(staging, target);
}

} // namespace Archives
