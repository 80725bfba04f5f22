#include "YandexDiskLocal.h"

#include "Common.h"
#include "Platform/SystemPaths.h"
#include "SafetyGuard.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstdlib>

namespace YandexDiskLocal {

namespace {
// A name that leads to the home, a folder holding it, or a place the system keeps is no Yandex.Disk
// folder: measuring it would count the user's or the system's files as the Disk's.
bool holdsTheHomeOrTheSystem(const QString& real, const QString& home) {
    const QString h = SafetyGuard::canonical(home);
    if (real == u'/' || h == real || h.startsWith(real + u'/') || isProtectedPath(real, h)) return true;
    // Inside the home is the user's own, wherever the home itself lies.
    return !real.startsWith(h + u'/') && SafetyGuard::systemZone(real).has_value();
}
} // namespace

std::optional<Info> info(const QString& home, ScanProgress* progress) {
    // "Yandex.Disk" is also the Linux client's own folder.
    static const QStringList names = {QStringLiteral("Yandex.Disk.localized"), QStringLiteral("Yandex.Disk"),
                                      QStringLiteral("Яндекс.Диск")};
    static const QStringList apps = {QStringLiteral("/Applications/Yandex.Disk.2.app"),
                                     QStringLiteral("/Applications/Yandex.Disk.app"),
                                     QStringLiteral("/Applications/Яндекс.Диск.app")};
    Info result;
    QByteArray start;
    for (const QString& name : names) {
        const QString folder = home + u'/' + name;
        if (!QFileInfo::exists(folder)) continue; // a link is followed, as for the existence test
        // The folder may be a link to another disk: measure what it points at (only reading).
        QByteArray real = QFile::encodeName(folder);
        if (char* r = ::realpath(real.constData(), nullptr)) {
            real = r;
            std::free(r);
        }
        if (holdsTheHomeOrTheSystem(QFile::decodeName(real), home)) continue;
        result.folder = folder;
        start = real;
        break;
    }
    if (start.isEmpty()) return std::nullopt;

    LinkRegistry links;
    Platform::WalkOptions walk;
    walk.threads = 1; // one registry met in one order, plain counters
    walk.progress = progress;
    walk.unreadable = progress; // the size leaves out what could not be read, and the scan says so
    Platform::walkEntries(
        AT_FDCWD, start.toStdString(),
        [&](Platform::WalkFolder&, const Platform::WalkEntry& e) {
            const struct stat& st = e.st;
            if (S_ISDIR(st.st_mode)) return true;
            if (!S_ISREG(st.st_mode)) return false;
            ++result.files;
            if (isDataless(st)) return false;
            if (st.st_nlink >= 2 && !links.firstSeen(st)) return false;
            const qint64 bytes = qint64(st.st_blocks) * 512;
            result.size += bytes;
            if (progress) progress->add(1, bytes);
            return false;
        },
        walk);

    for (const QString& app : apps) {
        const QString path = Platform::mapped(app);
        if (QFileInfo::exists(path)) {
            result.appPath = path;
            break;
        }
    }
    return result;
}

} // namespace YandexDiskLocal
