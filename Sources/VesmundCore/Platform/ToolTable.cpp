#include "Platform/ToolTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <sys/stat.h>

#ifndef KALVORO_STANDIN_DIR
// An empty build-time folder is skipped by findStandInFolder.
#define KALVORO_STANDIN_DIR ""
#endif
#ifndef KALVORO_INSTALLED_STANDIN_DIR
#define KALVORO_INSTALLED_STANDIN_DIR "/usr/local/libexec/kalvoro"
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
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath() + QStringLiteral("/../libexec/kalvoro");
    candidates << QStringLiteral(KALVORO_STANDIN_DIR);
    for (const QString& c : candidates) {
        if (c.isEmpty()) continue;
        const QFileInfo helper(c + QStringLiteral("/kalvoro-tools"));
        // A folder counts only when its helper is an executable file; the canonical path has links
        // and ".." resolved.
        if (helper.isFile() && helper.isExecutable()) return QFileInfo(c).canonicalFilePath();
    }
    return {};
}

QString defaultPath(const QString& macPath) {
    if (const auto it = systemTools().find(macPath); it != systemTools().end()) return it.value();
    if (standIns().contains(macPath)) {
        const QString folder = standInFolder();
        if (!folder.isEmpty()) {
            const QString link = folder + u'/' + macPath.section(u'/', -1);
            if (QFileInfo(link).isExecutable()) return link;
        }
    }
    return macPath;
}

std::optional<QString> overridden(const QString& macPath) {
    std::lock_guard g(tableLock());
    if (const auto it = table().find(macPath); it != table().end()) return it.value();
    return std::nullopt;
}

// Replaces every known tool path standing as a whole word of `text` with `place(tool)`, quoted; a tool
// that runs under its own path stays as written.
QString mapTools(const QString& text, const std::function<QString(const QString&)>& place) {
    QStringList known = standIns();
    known += systemTools().keys();
    {
        std::lock_guard g(tableLock());
        known += table().keys();
    }
    // Longest first, so a path that begins another is never taken for it.
    std::sort(known.begin(), known.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    known.removeDuplicates();
    const auto boundary = [](QChar c) { return c.isSpace() || c == u';' || c == u'&' || c == u'|'; };
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        bool replaced = false;
        // A tool is matched only at the start or after whitespace, ';', '&' or '|'. In "cd /tmp &&
        // /bin/ps aux", "/bin/ps" is replaced, but in "x=/bin/ps" it is not.
        if (i == 0 || boundary(text[i - 1])) {
            for (const QString& mac : known) {
                if (!text.mid(i).startsWith(mac)) continue;
                const qsizetype end = i + mac.size();
                // The match must also end at a boundary or at the end of the text, so "/bin/psx"
                // is not taken for "/bin/ps".
                if (end < text.size() && !boundary(text[end])) continue;
                const QString actual = place(mac);
                // A tool that maps to itself stays bare; a moved one is single-quoted, since its
                // path may hold spaces.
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

// Whether `real` (a path without links) and every folder above it belong to root and no group or
// other user may write them; the first that fails, else none.
std::optional<QString> notRootOnly(const QString& real) {
    QString at = real;
    for (;;) {
        struct stat st;
        // A path that cannot be stat'ed is returned as the failing one.
        if (::stat(QFile::encodeName(at).constData(), &st) != 0) return at;
        if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return at;
        if (at == QLatin1String("/")) return std::nullopt;
        // Goes to the parent: "/usr/bin" becomes "/usr", and "/usr" becomes "/".
        at = QFileInfo(at).path();
    }
}

std::optional<QString> resolved(const QString& path) {
    // realpath with a null buffer allocates the result, which is freed once it has been decoded.
    char* real = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!real) return std::nullopt;
    const QString out = QFile::decodeName(real);
    std::free(real);
    return out;
}

} // namespace

QString toolPath(const QString& macPath) {
    {
        std::lock_guard g(tableLock());
        // An override wins even over the tools Linux shares.
        if (const auto it = table().find(macPath); it != table().end()) return it.value();
    }
    return defaultPath(macPath);
}

void setToolPath(const QString& macPath, const QString& actual) {
    std::lock_guard g(tableLock());
    // An empty actual path removes the override, so the default applies again.
    if (actual.isEmpty())
        table().remove(macPath);
    else
        table().insert(macPath, actual);
}

void resetToolPaths() {
    std::lock_guard g(tableLock());
    table().clear();
}

ToolArguments::ToolArguments(const QString& path, const QStringList& arguments) {
    bytes_.reserve(size_t(arguments.size()) + 1);
    bytes_.push_back(QFile::encodeName(toolPath(path)));
    for (const QString& a : arguments)
        bytes_.push_back(a.toUtf8());
    // Pointers are taken only after every array has been added, so none of them moves afterwards;
    // the trailing nullptr ends the argv. The tool is encoded as a file name, the arguments as
    // UTF-8.
    for (QByteArray& b : bytes_)
        pointers_.push_back(b.data());
    pointers_.push_back(nullptr);
}

QStringList standInTools() {
    return standIns();
}

QString standInFolder() {
    // Found on the first call only: a call made before the application object exists never tries
    // the folder beside the binary.
    static const QString folder = findStandInFolder();
    return folder;
}

QString shellQuoted(const QString& text) {
    QString out = text;
    // Each quote closes, escapes and reopens: it's becomes 'it'\''s'.
    out.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + out + u'\'';
}

QString shellCommand(const QString& text) {
    return mapTools(text, [](const QString& mac) { return toolPath(mac); });
}

QString installedStandInFolder() {
    return QStringLiteral(KALVORO_INSTALLED_STANDIN_DIR);
}

AdminCommand adminShellCommand(const QString& text) {
    AdminCommand out;
    const QString installed = installedStandInFolder();
    out.text = mapTools(text, [&](const QString& mac) {
        QString actual;
        if (const std::optional<QString> o = overridden(mac)) {
            actual = *o;
        } else if (standIns().contains(mac)) {
            actual = installed + u'/' + mac.section(u'/', -1);
            if (!out.problem && !QFileInfo::exists(actual))
                out.problem = QStringLiteral("Помощник для задач администратора не установлен: нет «") + actual +
                              QStringLiteral("». Установите Kalvoro от имени root (scripts/run) и повторите.");
        } else {
            actual = toolPath(mac);
        }
        // Every tool is judged, overrides and shared tools included; a problem already recorded is
        // kept.
        if (!out.problem) out.problem = rootRunProblem(actual);
        return actual;
    });
    return out;
}

std::optional<QString> rootRunProblem(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    const auto refuse = [&](const QString& where) {
        return QStringLiteral("Kalvoro не запустит «") + clean +
               QStringLiteral("» с правами администратора: «") + where +
               QStringLiteral("» может изменить не только root.");
    };
    // A relative path cannot be judged folder by folder and is refused.
    if (!clean.startsWith(u'/')) return refuse(clean);
    // Every folder the path passes through, as written: whoever may write one could swap what follows.
    QSet<QString> checked;
    const QStringList parts = clean.split(u'/', Qt::SkipEmptyParts);
    QString prefix = QStringLiteral("/");
    // For "/usr/bin/x", the loop checks the resolved "/", "/usr" and "/usr/bin"; the file itself
    // is judged after the loop. The checked set stops a folder reached twice through links from
    // being walked again.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const std::optional<QString> real = resolved(prefix);
        if (!real) break; // not there: checked below from the nearest folder that is
        if (!checked.contains(*real)) {
            checked.insert(*real);
            if (const auto bad = notRootOnly(*real)) return refuse(*bad);
        }
        prefix = QDir::cleanPath(prefix + u'/' + parts[i]);
    }
    if (const std::optional<QString> file = resolved(clean)) {
        struct stat st;
        // After links are followed, the target must be a regular file.
        if (::stat(QFile::encodeName(*file).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return refuse(*file);
        if (const auto bad = notRootOnly(*file)) return refuse(*bad);
        return std::nullopt;
    }
    // Not there: no one but root may create it where it would be.
    QString at = QFileInfo(clean).path();
    // Climbs to the nearest folder that exists; if even "/" cannot be resolved, the path is
    // refused.
    while (!resolved(at) && at != QLatin1String("/"))
        at = QFileInfo(at).path();
    const std::optional<QString> real = resolved(at);
    if (!real) return refuse(at);
    if (const auto bad = notRootOnly(*real)) return refuse(*bad);
    return std::nullopt;
}

} // namespace Platform
