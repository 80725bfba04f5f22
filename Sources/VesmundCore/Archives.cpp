/*
 * Names, lists, unpacks and packs archives, turning every failure into an ArchiveError whose
 * message is the Russian text shown to the user. Extraction checks the listed sizes against the
 * free space, unpacks into a hidden folder beside the archive within a byte limit and a deadline,
 * then renames the result into a free name. Packing calls ditto, either on the single item or on a
 * private copy of several items. All output names come from uniqueURL, which never reuses an
 * existing name. The budget floor is the only state shared between calls.
 */
#include "Archives.h"

#include "Common.h"
#include "Platform/ArchiveReader.h"
#include "Platform/FileErrors.h"
#include "Platform/ItemRoad.h"
#include "Platform/SystemPaths.h"
#include "Platform/Zip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <chrono>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace Archives {

namespace {

namespace Reader = Platform::ArchiveReader;

const QString ditto = QStringLiteral("/usr/bin/ditto");
const QString genericText = QStringLiteral("Не удалось обработать архив.");

// The file-system bytes of a path, for the POSIX calls below.
QByteArray bytes(const QString& path) {
    return QFile::encodeName(path);
}

// True for anything at the path, including a dangling link, so no name is taken over a link.
bool exists(const QString& path) {
    struct stat st;
    return ::lstat(bytes(path).constData(), &st) == 0;
}

// The name and the rest of a last path component, split at its extension.
std::pair<QString, QString> splitExtension(const QString& leaf) {
    const QString ext = extensionOf(leaf);
    // For "a.tar.gz" this gives ("a.tar", "gz"); a leaf with no extension gives (leaf, "").
    return {ext.isEmpty() ? leaf : leaf.left(leaf.size() - ext.size() - 1), ext};
}

QString spaceText(qint64 total, qint64 free) {
    return QStringLiteral("Внутри архива ") + formatBytes(total) + QStringLiteral(", а свободно ") +
           formatBytes(free) +
           QStringLiteral(". Распаковка заполнила бы диск — освободите место или распакуйте на другой диск.");
}

// A path that reached us altered (its name was not valid UTF-8) names nothing: said at once.
std::optional<ArchiveError> undecodable(const QStringList& paths) {
    // Only the first undecodable path is named, by its last component.
    for (const QString& path : paths)
        if (isUndecodablePath(path))
            return ArchiveError::fixed(u'«' + lastComponent(path) + QStringLiteral("»: ") +
                                       undecodableNameText() + u'.');
    return std::nullopt;
}

// Reading and unpacking end within the tools' time limit, counted from the start of the operation.
Reader::Limits withinTimeLimit() {
    Reader::Limits limits;
    // The deadline is fixed once, so listing and unpacking in one extraction share the same 3600
    // seconds rather than getting that long each.
    limits.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(qint64(toolTimeout));
    return limits;
}

ArchiveError fromReader(const Reader::Failure& f) {
    return ArchiveError::fixed(f.message, f.detail);
}

bool hasCyrillic(const QString& text) {
    for (const QChar c : text)
        if (c.script() == QChar::Script_Cyrillic) return true;
    return false;
}

// The private folder for packing several items: under the user's cache folder (on a disk, unlike the
// runtime folder, which lives in memory), readable by the user alone.
std::optional<QString> makeStaging(QString* why) {
    const QByteArray xdg = qgetenv("XDG_CACHE_HOME");
    // Only an absolute XDG_CACHE_HOME is used; a relative or empty one falls back to ~/.cache.
    const QString cache =
        xdg.startsWith('/') ? QFile::decodeName(xdg) : Platform::homePath() + QStringLiteral("/.cache");
    if (!QDir().mkpath(cache)) {
        *why = Platform::writeErrorTextAt(errno, cache);
        return std::nullopt;
    }
    // A fresh UUID per call, so concurrent packings never share a folder.
    const QString path = cache + QStringLiteral("/vesmund-zip-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // mkdir rather than mkpath: an existing folder of that name fails instead of being reused.
    if (::mkdir(bytes(path).constData(), 0700) != 0) {
        *why = Platform::writeErrorTextAt(errno, cache);
        return std::nullopt;
    }
    return path;
}

} // namespace

const QStringList& extensions() {
    // Compared in lower case by isArchive; any change here must keep the header's count in step.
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
    // The text is matched in the order below: passphrase wording, then the unknown-format wording,
    // then Cyrillic text, then the generic message.
    const QString trimmed = text.trimmed();
    // The library's own words for encrypted archives, not any member that merely has such a name.
    static const char* const passphrasePhrases[] = {
        "Incorrect passphrase",
        "Passphrase required",
        "Too many incorrect passphrases",
        "Encryption needs passphrase",
        "Couldn't read passphrase",
        "Empty passphrase is unacceptable",
        "Enter passphrase",
    };
    // Keeps at most the first 400 characters of the raw text for diagnosis.
    detail = trimmed.left(400);
    const auto asksPassphrase = [&] {
        for (const char* phrase : passphrasePhrases)
            if (trimmed.contains(QLatin1String(phrase), Qt::CaseInsensitive)) return true;
        return false;
    };
    // Reader::saysEncrypted covers the reader's own wording, beside the tool phrases above.
    if (asksPassphrase() || Reader::saysEncrypted(trimmed)) {
        message = QStringLiteral("Архив защищён паролем. Такие архивы Kalvoro пока не открывает.");
        return;
    }
    if (trimmed.contains(QLatin1String("Unrecognized archive format"), Qt::CaseInsensitive))
        message = QStringLiteral("Это не архив, или такой формат Kalvoro не знает.");
    // A tool's own words reach the user only when they are already Russian.
    else if (hasCyrillic(trimmed))
        message = trimmed;
    else
        message = genericText;
}

// Leaves the text exactly as given, with none of the mapping the constructor applies.
ArchiveError ArchiveError::fixed(const QString& message, const QString& detail) {
    ArchiveError e;
    e.message = message;
    e.detail = detail;
    return e;
}

// MARK: Names

QString extensionOf(const QString& path) {
    const QString leaf = lastComponent(path);
    const qsizetype dot = leaf.lastIndexOf(u'.');
    // dot 0 is a leading dot (".zip"), and a dot at the end leaves nothing after it; both give no
    // extension.
    if (dot <= 0 || dot == leaf.size() - 1) return {};
    return leaf.mid(dot + 1);
}

bool isArchive(const QString& path) {
    const QString ext = extensionOf(path);
    return !ext.isEmpty() && extensions().contains(ext.toLower());
}

QString lastComponent(const QString& path) {
    // cleanPath first, so "a/b/" and "a/b/." both give "b".
    const QString clean = QDir::cleanPath(path);
    return clean.mid(clean.lastIndexOf(u'/') + 1);
}

QString parentOf(const QString& path) {
    // absolutePath resolves a relative path against the working folder.
    return QFileInfo(path).absolutePath();
}

bool isDiskRoot(const QString& path) {
    // Clean paths keep ".." only at the root.
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QStringList parts = clean.split(u'/', Qt::SkipEmptyParts);
    // After cleaning, only components that are all ".." can remain at the root: "/" has none and
    // "/.." has one, so both count, while "/Users" does not.
    return clean.startsWith(u'/') &&
           std::all_of(parts.begin(), parts.end(), [](const QString& p) { return p == QLatin1String(".."); });
}

QString uniqueURL(const QString& wanted) {
    // Names are tried as "base 2.ext", "base 3.ext" and so on until lstat finds nothing. For
    // example, with "Report.zip" and "Report 2.zip" taken, the result is "Report 3.zip".
    if (!exists(wanted)) return wanted;
    const QString folder = parentOf(wanted);
    const auto [base, ext] = splitExtension(lastComponent(wanted));
    for (qint64 n = 2;; ++n) {
        QString name = base + u' ' + QString::number(n);
        if (!ext.isEmpty()) name += u'.' + ext;
        const QString candidate = folder + u'/' + name;
        if (!exists(candidate)) return candidate;
    }
}

QString folderName(const QString& archive) {
    // "." and ".." name no new folder: a step that would leave one keeps the fuller name.
    const auto onlyDots = [](const QString& name) {
        return name == QLatin1String(".") || name == QLatin1String("..");
    };
    const QString leaf = lastComponent(archive);
    QString name = splitExtension(leaf).first;
    // For example, "...zip" splits to the name "..", so the whole leaf "...zip" is kept.
    if (onlyDots(name)) return leaf;
    // For example, "x.tar.gz" becomes "x.tar" and then "x"; "..tar.gz" keeps "..tar", because
    // chopping would leave "..".
    if (name.size() > 4 && name.toLower().endsWith(QLatin1String(".tar")) && !onlyDots(name.chopped(4)))
        name.chop(4);
    return name;
}

// MARK: Space

qint64 availableSpace(const QString& path) {
    struct statvfs vfs;
    // When the free space cannot be measured it counts as unlimited, so no space check refuses the
    // extraction.
    if (::statvfs(bytes(path).constData(), &vfs) != 0 || vfs.f_frsize == 0)
        return std::numeric_limits<qint64>::max();
    uint64_t avail = 0;
    // The block count times the block size saturates instead of wrapping, and is then capped to
    // the qint64 range.
    if (__builtin_mul_overflow(uint64_t(vfs.f_bavail), uint64_t(vfs.f_frsize), &avail)) avail = UINT64_MAX;
    return avail > uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                : qint64(avail);
}

qint64 usableSpace(qint64 free) {
    if (free <= 0) return 0;
    // The reserve is a tenth of the free space, at most 1 GiB. For example, 5,000,000,000 free
    // keeps 500,000,000 back and gives 4,500,000,000; 20 GiB free keeps only 1 GiB back.
    return free - std::min<qint64>(free / 10, qint64(1) << 30);
}

namespace {
// Zero means the default floor of 1,000,000,000 bytes; atomic so a test may set it from any
// thread.
std::atomic<qint64> budgetFloor{0};
} // namespace

void setBudgetFloorForTesting(qint64 floor) {
    budgetFloor = floor;
}

qint64 extractionBudget(std::optional<qint64> listedTotal, qint64 archiveSize) {
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    if (listedTotal) {
        const qint64 total = std::max<qint64>(0, *listedTotal);
        // The margin is 1% of the listed total, at least 1 MiB. For example, a listed 50 MiB gets
        // a margin of 1 MiB (1% would be only 0.5 MiB).
        const qint64 margin = std::max<qint64>(total / 100, qint64(1) << 20);
        return total > max - margin ? max : total + margin;
    }
    const qint64 size = std::max<qint64>(0, archiveSize);
    const qint64 floor = budgetFloor ? budgetFloor.load() : 1000000000;
    // Without a listing, the budget is 100 times the archive's size, at least the floor. For
    // example, a 2 MB archive gives 200 MB, which is raised to 1,000,000,000; overflow saturates
    // to the maximum.
    return std::max<qint64>(size > max / 100 ? max : size * 100, floor);
}

// MARK: Listing

namespace {

Entry entryOf(const Reader::Member& m) {
    Entry e;
    e.path = QString::fromUtf8(m.path);
    // Symbolic links ('l') show "name -> target" and hard links ('h') show "name link to target";
    // both carry the target in the path.
    if (m.type == 'l') e.path += QStringLiteral(" -> ") + QString::fromUtf8(m.link);
    if (m.type == 'h') e.path += QStringLiteral(" link to ") + QString::fromUtf8(m.link);
    e.size = m.size;
    // A hard link is shown as a plain file.
    e.type = QChar(m.type == 'h' ? '-' : m.type);
    e.encoding = m.encoding;
    return e;
}

} // namespace

Result<QList<Entry>> list(const QString& archive) {
    using R = Result<QList<Entry>>;
    if (auto refused = undecodable({archive})) return R::failure(*refused);
    // Each listing gets its own deadline from this call.
    const Reader::Listing listing = Reader::list(archive, Reader::Formats::tool, withinTimeLimit());
    if (listing.failure) return R::failure(fromReader(*listing.failure));
    QList<Entry> entries;
    entries.reserve(listing.members.size());
    for (const Reader::Member& m : listing.members)
        entries.append(entryOf(m));
    return R::success(entries);
}

// MARK: Extraction

Result<QString> extract(const QString& archive, std::optional<qint64> freeSpace) {
    using R = Result<QString>;
    if (auto refused = undecodable({archive})) return R::failure(*refused);
    Reader::Limits limits = withinTimeLimit();
    const QString resultName = folderName(archive);
    // The archive's folder is held open while the work is done. A failure to open it is reported
    // with errno, read at once before any other call can change it.
    const Platform::HeldFolder held(parentOf(archive));
    const auto folderFailure = [&](const QString& name, int err) {
        return R::failure(ArchiveError::fixed(QStringLiteral("Не удалось создать папку «") + name +
                                              QStringLiteral("»: ") + Platform::writeErrorText(err, held.fd()) +
                                              u'.'));
    };
    if (held.fd() < 0) return folderFailure(resultName, errno);
    const QString folder = held.path();
    // The archive is reached again through the held folder's path, so the listing, the size check
    // and the unpacking all read the same file.
    const QString source = folder + u'/' + lastComponent(archive);
    // Tests pass freeSpace in place of the measured free space; the reserve is then taken off in
    // either case.
    const qint64 free = freeSpace ? *freeSpace : availableSpace(folder);
    const qint64 room = usableSpace(free);
    const Reader::Listing listing = Reader::list(source, Reader::Formats::tool, limits);
    std::optional<qint64> total;
    // When any other listing problem occurs, nothing is written. After a damaged listing, total
    // stays empty, so the budget is worked out from the archive's own size.
    if (listing.failure) {
        // Only a damaged archive is still tried (its readable part may yet come out whole).
        if (listing.failure->problem != Reader::Problem::damaged)
            return R::failure(fromReader(*listing.failure));
    } else {
        qint64 sum = 0;
        for (const Reader::Member& m : listing.members) {
            // Device, pipe and socket members refuse the whole archive before anything is written.
            if (m.type == 'c' || m.type == 'b' || m.type == 'p' || m.type == 's')
                return R::failure(ArchiveError::fixed(QStringLiteral(
                    "В архиве есть файлы устройств или каналы. Такие архивы Kalvoro не распаковывает.")));
            if (m.encrypted)
                return R::failure(ArchiveError::fixed(
                    QStringLiteral("Архив защищён паролем. Такие архивы Kalvoro пока не открывает.")));
            const qint64 size = std::max<qint64>(0, m.size);
            // A sum past the 64-bit range is surely more than the disk holds.
            sum = size > std::numeric_limits<qint64>::max() - sum ? std::numeric_limits<qint64>::max()
                                                                  : sum + size;
        }
        // Refused before anything is written when the listed total does not fit the usable room.
        if (room < sum) return R::failure(ArchiveError::fixed(spaceText(sum, free)));
        total = sum;
    }
    struct stat st;
    // If stat fails, the size counts as 0, which leaves the budget at its floor.
    const qint64 archiveSize = ::stat(bytes(source).constData(), &st) == 0 ? qint64(st.st_size) : 0;
    const qint64 budget = extractionBudget(total, archiveSize);

    const QString wanted = folder + u'/' + resultName;
    // The members come out in a hidden private folder next to the archive and the result takes its
    // name only when whole: a run cut short (the program killed) never leaves a folder that looks done.
    struct Staging {
        QString path;
        // Runs on every return, success included; after a successful rename only the emptied
        // hidden folder remains to remove.
        ~Staging() {
            if (!path.isEmpty()) removeOwnItem(path);
        }
    } staging;
    const QString hidden = folder + QStringLiteral("/.vesmund-") +
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The private folder is 0700, so nothing else can reach partial output while it is being
    // written.
    if (::mkdir(bytes(hidden).constData(), 0700) != 0) return folderFailure(lastComponent(wanted), errno);
    staging.path = hidden;
    // Made inside the private one, so it gets the mode a new folder of the user's gets.
    const QString unpacked = hidden + QStringLiteral("/unpacked");
    // Created with mode 0777 so that the umask gives it the mode of any new folder the user makes,
    // because it is renamed out as the result.
    if (::mkdir(bytes(unpacked).constData(), 0777) != 0) return folderFailure(lastComponent(wanted), errno);
    // Unpacking stops at whichever is smaller, the usable room or the budget; the messages below
    // tell which of the two it was.
    limits.bytes = std::min(room, budget);
    const auto failure = Reader::unpack(source, unpacked, Reader::Formats::tool, limits);
    if (!failure) {
        // Another item may take the free name before the move: never over it, the next free one then.
        for (;;) {
            const QString destination = uniqueURL(wanted);
            // The rename never replaces an existing item. EEXIST means the name was taken after
            // uniqueURL looked, so the loop picks the next free name; any other error ends the
            // extraction.
            const int err = Platform::renameNoReplace(unpacked, destination);
            if (err == 0) return R::success(held.shown(lastComponent(destination)));
            if (err != EEXIST) return folderFailure(lastComponent(destination), err);
        }
    }
    // Only a stop at the byte limit gets its own wording; the time limit and other failures come
    // from the reader.
    if (failure->problem != Reader::Problem::limit) return R::failure(fromReader(*failure));
    // Declared sizes are not trusted, so the stop is told by what limited it.
    const QString promised = QStringLiteral("Архив распаковывается больше, чем обещал его список");
    const QString removed = QStringLiteral(" Распаковка остановлена, распакованное удалено.");
    const QString diskSaved =
        QStringLiteral(". Распаковка остановлена, чтобы не заполнить диск, распакованное удалено.");
    if (total) {
        // When room is at most the budget, the disk was the limit that stopped the unpacking;
        // otherwise the archive wrote more than its list allowed for.
        if (room <= budget)
            return R::failure(ArchiveError::fixed(promised + QStringLiteral(" (") + formatBytes(*total) +
                                                  QStringLiteral("), а свободно ") + formatBytes(free) +
                                                  diskSaved));
        return R::failure(
            ArchiveError::fixed(promised + QStringLiteral(" (") + formatBytes(*total) + QStringLiteral(").") +
                                removed));
    }
    // Without a listing, the message states how much was unpacked, the budget, against the
    // archive's own size.
    if (room <= budget)
        return R::failure(ArchiveError::fixed(
            QStringLiteral("Архив не поместился на диск: его список прочитался не до конца, а свободно ") +
            formatBytes(free) + diskSaved));
    return R::failure(ArchiveError::fixed(
        promised + QStringLiteral(": список прочитался не до конца, а из архива в ") + formatBytes(archiveSize) +
        QStringLiteral(" распаковано уже ") + formatBytes(budget) + u'.' + removed));
}

// MARK: Packing

Result<QString> zip(const QStringList& items) {
    using R = Result<QString>;
    // This message contains no Cyrillic letters, so the constructor shows the generic text
    // instead.
    if (items.isEmpty()) return R::failure(ArchiveError(QStringLiteral("Нечего упаковывать")));
    if (auto refused = undecodable(items)) return R::failure(*refused);
    // The root has no parent folder to hold the archive, so it is refused before any output name
    // is chosen.
    if (std::any_of(items.begin(), items.end(), isDiskRoot))
        return R::failure(ArchiveError::fixed(QStringLiteral(
            "Корень диска «/» упаковать нельзя: рядом с ним нет папки для архива. Выберите файлы или папки "
            "внутри него.")));
    // The output always goes beside the first item, even when the other items lie in other
    // folders.
    const QString folder = parentOf(items.first());
    const auto pack = [](const QString& source, const QString& target) {
        // ditto with -c -k creates a ZIP; --keepParent keeps the source's own name as the top
        // folder; --sequesterRsrc stores extended attributes in the separate folder used for them.
        // A non-zero status is mapped through the constructor.
        const ProcessResult r =
            runProcess(ditto,
                       {QStringLiteral("-c"), QStringLiteral("-k"), QStringLiteral("--sequesterRsrc"),
                        QStringLiteral("--keepParent"), source, target},
                       toolTimeout);
        if (r.status != 0) return R::failure(ArchiveError(r.error));
        return R::success(target);
    };
    // A single item is packed in place as "<name>.zip", without making a copy.
    if (items.size() == 1) {
        const QString target =
            uniqueURL(folder + u'/' + lastComponent(items.first()) + QStringLiteral(".zip"));
        return pack(items.first(), target);
    }
    QString why;
    const std::optional<QString> stagingRoot = makeStaging(&why);
    if (!stagingRoot)
        return R::failure(ArchiveError(QStringLiteral("Не удалось создать временную папку: ") + why + u'.'));
    struct Cleanup {
        QString path;
        // Removes the whole staging root on every return, after ditto has finished.
        ~Cleanup() { removeOwnItem(path); }
    } cleanup{*stagingRoot};
    // Several items are copied into one folder, so the archive opens to a single folder named
    // "Архив".
    const QString staging = *stagingRoot + QStringLiteral("/Архив");
    if (::mkdir(bytes(staging).constData(), 0777) != 0)
        return R::failure(ArchiveError(QStringLiteral("Не удалось создать временную папку: ") +
                                       Platform::writeErrorTextAt(errno, *stagingRoot) + u'.'));
    // The first item that fails to copy stops the packing, and its error text is mapped.
    for (const QString& item : items)
        if (auto error = Platform::Zip::copyInto(item, staging, *stagingRoot))
            return R::failure(ArchiveError(*error));
    // The name is checked only here, just before packing, so an existing "Архив.zip" becomes
    // "Архив 2.zip".
    const QString target = uniqueURL(folder + QStringLiteral("/Архив.zip"));
    return pack(staging, target);
}

} // namespace Archives
