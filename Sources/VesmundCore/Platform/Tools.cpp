#include "Platform/Tools.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <mutex>

#ifndef KALVORO_STANDIN_DIR
// An empty default leaves out the build-tree candidate, because findStandInFolder skips empty
// candidates.
#define KALVORO_STANDIN_DIR ""
#endif

namespace Platform {

namespace {
std::mutex& tableLock() {
    static std::mutex m;
    return m;
}
QHash<QString, QString>& table() {
    static QHash<QString, QString> t;
    return t;
}

// Tools Linux has with the same command-line interface.
const QHash<QString, QString>& systemTools() {
    static const QHash<QString, QString> t = {
        {QStringLiteral("/bin/sh"), QStringLiteral("/bin/sh")},
        {QStringLiteral("/usr/bin/bsdtar"), QStringLiteral("/usr/bin/bsdtar")},
    };
    return t;
}

const QStringList& standIns() {
    static const QStringList t = {
        QStringLiteral("/bin/launchctl"),
        QStringLiteral("/usr/bin/osascript"),
        QStringLiteral("/bin/ps"),
        QStringLiteral("/usr/sbin/system_profiler"),
        QStringLiteral("/usr/sbin/diskutil"),
        QStringLiteral("/usr/sbin/sysctl"),
        QStringLiteral("/usr/bin/fdesetup"),
        QStringLiteral("/usr/libexec/ApplicationFirewall/socketfilterfw"),
        QStringLiteral("/usr/bin/csrutil"),
        QStringLiteral("/usr/sbin/spctl"),
        QStringLiteral("/usr/bin/defaults"),
        QStringLiteral("/usr/bin/mdutil"),
        QStringLiteral("/usr/bin/dscacheutil"),
        QStringLiteral("/usr/bin/tmutil"),
        QStringLiteral("/usr/bin/qlmanage"),
        QStringLiteral("/usr/bin/killall"),
        QStringLiteral("/usr/bin/ditto"),
        QStringLiteral(
            "/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/"
            "Support/lsregister"),
    };
    return t;
}

QString findStandInFolder() {
    QStringList candidates;
    // With no application object, only the build-tree folder is tried.
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath() + QStringLiteral("/../libexec/kalvoro");
    candidates << QStringLiteral(KALVORO_STANDIN_DIR);
    for (const QString& c : candidates) {
        if (c.isEmpty()) continue;
        const QFileInfo helper(c + QStringLiteral("/kalvoro-tools"));
        // A candidate counts only when its helper is an executable file. The folder is returned
        // canonical, so the links built on it point at a resolved place.
        if (helper.isFile() && helper.isExecutable()) return QFileInfo(c).canonicalFilePath();
    }
    return {};
}

QString defaultPath(const QString& macPath) {
    if (const auto it = systemTools().find(macPath); it != systemTools().end()) return it.value();
    if (standIns().contains(macPath)) {
        const QString folder = standInFolder();
        if (!folder.isEmpty()) {
            // The link is named after the last path component: "/usr/sbin/diskutil" gives
            // "<folder>/diskutil". An entry whose link is missing or not executable falls through
            // to the macOS path.
            const QString link = folder + u'/' + macPath.section(u'/', -1);
            if (QFileInfo(link).isExecutable()) return link;
        }
    }
    return macPath;
}

} // namespace

QString toolPath(const QString& macPath) {
    {
        std::lock_guard g(tableLock());
        // The lock is released before defaultPath, which reads the file system.
        if (const auto it = table().find(macPath); it != table().end()) return it.value();
    }
    return defaultPath(macPath);
}

void setToolPath(const QString& macPath, const QString& actual) {
    std::lock_guard g(tableLock());
    if (actual.isEmpty())
        table().remove(macPath);
    else
        table().insert(macPath, actual);
}

void resetToolPaths() {
    std::lock_guard g(tableLock());
    table().clear();
}

QStringList standInTools() {
    return standIns();
}

QString standInFolder() {
    // Searched on the first call and kept for the process, so a helper installed later is not
    // seen.
    static const QString folder = findStandInFolder();
    return folder;
}

QString shellQuoted(const QString& text) {
    QString out = text;
    // Each quote ends the quoted word, adds an escaped quote and starts a new one: it's becomes
    // 'it'\''s'.
    out.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + out + u'\'';
}

QString shellCommand(const QString& text) {
    QStringList known = standIns();
    known += systemTools().keys();
    {
        std::lock_guard g(tableLock());
        known += table().keys();
    }
    // Longest first, so a path that begins another is never taken for it.
    std::sort(known.begin(), known.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    // removeDuplicates keeps the first occurrence of each path, so the longest-first order
    // survives.
    known.removeDuplicates();
    const auto boundary = [](QChar c) { return c.isSpace() || c == u';' || c == u'&' || c == u'|'; };
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        bool replaced = false;
        // A tool path is matched only at the start of a word: the start of the text, or after a
        // space, ';', '&' or '|'.
        if (i == 0 || boundary(text[i - 1])) {
            for (const QString& mac : known) {
                if (!text.mid(i).startsWith(mac)) continue;
                const qsizetype end = i + mac.size();
                // The match must also end at a boundary or at the end of the text, so "/bin/sh" is
                // not taken out of "/bin/shx".
                if (end < text.size() && !boundary(text[end])) continue;
                const QString actual = toolPath(mac);
                // A path that maps to itself is copied as written, without quotes.
                out += actual == mac ? mac : shellQuoted(actual);
                i = end;
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

} // namespace Platform
