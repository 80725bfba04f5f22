/*
 * Finds what uninstalled applications left in the user's Library folders. `find` lists the
 * installed applications once and turns them into lookup sets: lowercase bundle identifiers, their
 * two-component vendor prefixes, bundle file names, and one haystack string of identifiers and
 * space-free names. It then walks each folder of `kLocations` and drops any entry that something
 * installed, a library vendor or this program can claim. Each entry that survives is measured,
 * counted into `progress` and returned, largest first. Cancelling `progress` returns what was
 * found up to that point.
 */
#include "Orphans.h"

#include "AppUninstaller.h"
#include "Platform/AppRegistry.h"
#include "Platform/Plist.h"
#include "Platform/RunningApps.h"
#include "Platform/SystemPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

// Hashes url, app, kind and size; the identity field plays no part in the hash.
size_t qHash(const OrphanItem& item, size_t seed) noexcept {
    return qHashMulti(seed, item.url, item.app, item.kind, item.size);
}

namespace Orphans {

namespace {

// One folder under "~/Library" to walk, with the kind text its items are shown with.
struct Location {
    const char* folder;
    const char* label;
    // When false, entries that are not reverse-domain names are skipped in this folder instead of
    // being looked up in `knownPlainNames`.
    bool plainNames;
};

const Location kLocations[] = {
    {"Application Support", "Данные", true},
    {"Caches", "Кэш", true},
    {"Containers", "Контейнер", false},
    {"Preferences", "Настройки", false},
    {"Saved Application State", "Состояние окон", false},
    {"Logs", "Журналы", true},
    {"HTTPStorages", "Cookies", false},
    {"WebKit", "Веб-данные", false},
    {"LaunchAgents", "Автозапуск", false},
};

// Name components too common to count as evidence that an installed application owns a name.
const QSet<QString>& genericTokens() {
    static const QSet<QString> set = {"client", "desktop",   "helper", "agent",
                                      "macos",  "installer", "service"};
    return set;
}

// Last components that `readableName` passes over when it picks the word to show.
const QSet<QString>& genericLastComponents() {
    static const QSet<QString> set = {"client", "app",   "mac",      "macos", "desktop",
                                      "helper", "agent", "launcher", "osx"};
    return set;
}

// When the shown word is one of these, the vendor is put before it: "com.acme.updater" becomes
// "Acme updater".
const QSet<QString>& roleWords() {
    static const QSet<QString> set = {"installer", "downloader", "widget",  "updater",
                                      "update",    "daemon",     "service", "extension"};
    return set;
}

// Suffixes are tried in order, each at most once, so "x.savedState.plist" loses ".plist" and then
// ".savedState".
QString stripSuffixes(QString name) {
    for (const char* suffix : {".plist", ".savedState", ".binarycookies"}) {
        const QLatin1String s(suffix);
        if (name.endsWith(s)) name.chop(s.size());
    }
    return name;
}

QString capitalised(const QString& word) {
    if (word.isEmpty()) return word;
    return word.left(1).toUpper() + word.mid(1);
}

// The first component (the domain word) is skipped. Any later piece of 4 or more characters that
// is not generic claims the name when it occurs anywhere in the haystack. A piece like "tool"
// therefore matches any installed name that contains it.
bool belongsToInstalled(const QString& lowerName, const QString& haystack) {
    const QStringList pieces = lowerName.split(u'.', Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString& piece = pieces[i];
        if (piece.size() < 4 || genericTokens().contains(piece)) continue;
        if (haystack.contains(piece)) return true;
    }
    return false;
}

// A library vendor claims the name itself and everything below it. (Comparing only the name's first
// two components would never match the vendors that have three.)
bool underLibraryVendor(const QString& lowerName) {
    for (const QString& v : libraryVendors())
        if (lowerName == v || lowerName.startsWith(v + u'.')) return true;
    return false;
}

// The program's own identifier as its bundle declares it, when it runs from one.
QString mainBundleID() {
    // readlink writes no terminating NUL, so the name is built from the `n` bytes it returns. On
    // failure, or for an executable outside a bundle, the result is empty.
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    const QString bundle = Platform::bundleOfExecutable(QFile::decodeName(QByteArray(buf, n)));
    return bundle.isEmpty() ? QString() : Platform::bundleIdentifier(bundle);
}

} // namespace

// Prefixes of bundled frameworks and SDKs. Some of them have three components, so `vendor` alone
// could not match them.
const QSet<QString>& libraryVendors() {
    static const QSet<QString> set = {"com.bugsnag",         "com.launchdarkly",    "io.sentry",
                                      "org.swift",           "org.webkit",          "com.crashlytics",
                                      "com.segment",         "org.sparkle-project", "com.microsoft.appcenter",
                                      "com.github.electron", "org.python",          "com.google.firebase",
                                      "io.flutter",          "com.squirrel",        "org.chromium",
                                      "com.amplitude",       "com.mixpanel",        "io.realm"};
    return set;
}

// Keys are compared exactly, case included, with folder entry names. Values are bundle file names,
// which are checked against installed and system applications.
const QHash<QString, QString>& knownPlainNames() {
    static const QHash<QString, QString> table = {
        {"Firefox", "Firefox.app"},
        {"Mozilla", "Firefox.app"},
        {"BraveSoftware", "Brave Browser.app"},
        {"Vivaldi", "Vivaldi.app"},
        {"Microsoft Edge", "Microsoft Edge.app"},
        {"Opera", "Opera.app"},
        {"Kaspersky Lab", "Kaspersky Internet Security.app"},
        {"Skype", "Skype.app"},
        {"Slack", "Slack.app"},
        {"discord", "Discord.app"},
        {"Spotify", "Spotify.app"},
        {"zoom.us", "zoom.us.app"},
        {"Viber", "Viber.app"},
        {"WhatsApp", "WhatsApp.app"},
        {"Steam", "Steam.app"},
        {"Telegram Desktop", "Telegram.app"},
        {"Notion", "Notion.app"},
        {"Figma", "Figma.app"},
        {"Cursor", "Cursor.app"},
        {"Code", "Visual Studio Code.app"},
        {"Docker Desktop", "Docker.app"},
        {"Postman", "Postman.app"},
        {"Evernote", "Evernote.app"},
        {"Dropbox", "Dropbox.app"},
        {"OneDrive", "OneDrive.app"},
        {"Blender", "Blender.app"},
    };
    return table;
}

// "com.acme.tool" gives "com.acme"; a name with fewer than two components comes back whole.
QString vendor(const QString& name) {
    const QStringList parts = name.split(u'.', Qt::SkipEmptyParts);
    if (parts.size() < 2) return name;
    return parts[0] + u'.' + parts[1];
}

// "com.acme.mac": "mac" is generic, so the word falls back to "acme" and the result is "Acme".
// "com.acme.sync_agent" gives "Acme sync agent".
QString readableName(const QString& name) {
    const QStringList pieces = name.split(u'.', Qt::SkipEmptyParts);
    if (pieces.isEmpty()) return name;
    QString word;
    if (pieces.size() >= 3) {
        for (qsizetype i = pieces.size() - 1; i >= 2; --i)
            if (!genericLastComponents().contains(pieces[i].toLower())) {
                word = pieces[i];
                break;
            }
        if (word.isEmpty()) word = pieces[1];
    } else {
        word = pieces.size() == 2 ? pieces[1] : pieces[0];
    }
    // No vendor prefix is added when the word already is the second component, which avoids "Acme
    // acme".
    if ((roleWords().contains(word.toLower()) || word.contains(u'_')) && pieces.size() >= 2 &&
        pieces[1].toLower() != word.toLower())
        return capitalised(pieces[1]) + u' ' + QString(word).replace(u'_', u' ');
    return capitalised(word);
}

// "Program" wins over the first "ProgramArguments" string. An unreadable plist, a missing program
// or an embedded NUL all give false, so that agent stays listed. "~" expands against the process's
// home folder, not the scanned one.
bool launchAgentProgramExists(const QByteArray& plistPath) {
    const auto dict = Platform::readPlist(plistPath);
    if (!dict) return false;
    QString program;
    const QVariant p = dict->value(QStringLiteral("Program"));
    if (p.typeId() == QMetaType::QString) {
        program = p.toString();
    } else {
        const QVariant args = dict->value(QStringLiteral("ProgramArguments"));
        if (args.typeId() == QMetaType::QVariantList) {
            const QVariantList list = args.toList();
            if (!list.isEmpty() && list[0].typeId() == QMetaType::QString) program = list[0].toString();
        }
    }
    if (program.isEmpty() || program.contains(QChar(0))) return false;
    if (program == u'~' || program.startsWith(QLatin1String("~/")))
        program = Platform::homePath() + program.mid(1);
    return QFileInfo::exists(program);
}

QList<OrphanItem> find(const QString& home, ScanProgress& progress) {
    progress.setPhase(QStringLiteral("Сверяю остатки с программами…"));
    // A separate progress object, so that listing the applications adds nothing to this scan's
    // counts.
    ScanProgress listing;
    const QList<InstalledApp> apps = AppUninstaller::listApps(Platform::homePath(), listing);
    // An application in a folder that could not be read is not known to be installed: its items may
    // be among those offered, so the section names that folder too.
    progress.addUnreadableOf(listing);

    QSet<QString> ids, vendors, appFiles;
    QStringList hay;
    for (const InstalledApp& a : apps) {
        ids.insert(a.bundleID.toLower());
        appFiles.insert(a.url.section(u'/', -1));
        hay << a.bundleID.toLower();
    }
    for (const InstalledApp& a : apps)
        hay << a.name.toLower().remove(u' ');
    // The program's own identifiers count as installed, so its items are never offered. The empty
    // identifier is removed because `mainBundleID` may return one.
    ids.insert(mainBundleID().toLower());
    ids.insert(QString::fromLatin1(ownBundleID).toLower());
    ids.remove(QString());
    for (const QString& id : ids)
        vendors.insert(vendor(id));
    const QString haystack = hay.join(u'|');
    QSet<QString> systemApps;
    if (const auto names = directoryEntries(Platform::mapped(QStringLiteral("/System/Applications"))))
        systemApps = QSet<QString>(names->begin(), names->end());
    const QStringList idList(ids.begin(), ids.end());
    // Looked up once: asking the register for each leftover walks every application folder and the
    // whole Trash again.
    const QHash<QString, QList<QByteArray>> registry = Platform::applicationPathsByID();

    LinkRegistry links;
    QList<OrphanItem> out;
    for (const Location& loc : kLocations) {
        const QString folder = home + QLatin1String("/Library/") + QLatin1String(loc.folder);
        // On the names' bytes: one that is not valid UTF-8 is listed (shown with the replacement
        // mark, its removal then fails clearly) and measured.
        const auto entries = distinctEntries(folder, &progress);
        if (!entries) continue;
        for (const auto& [name, raw] : *entries) {
            if (progress.isCancelled()) return out;
            const QString stripped = stripSuffixes(name);
            const QString lower = stripped.toLower();
            const QStringList parts = lower.split(u'.', Qt::SkipEmptyParts);
            QString app;
            // A reverse-domain name has at least three components and begins with a domain word;
            // everything else takes the plain-name path.
            if (parts.size() >= 3 && AppUninstaller::domainWords().contains(parts[0])) {
                if (lower.startsWith(QLatin1String("com.apple.")) || ids.contains(lower)) continue;
                bool claimed = false;
                // An installed identifier claims the name when the name lies under an identifier
                // that names one application, or when the name is a prefix of an identifier
                // ("com.acme.suite" for "com.acme.suite.helper").
                for (const QString& id : idList)
                    if ((AppUninstaller::namesOneApplication(id) && lower.startsWith(id + u'.')) ||
                        id.startsWith(lower + u'.')) {
                        claimed = true;
                        break;
                    }
                // Sharing a vendor is enough: "com.acme.old" is kept while "com.acme.new" is
                // installed.
                if (claimed || vendors.contains(vendor(lower)) || underLibraryVendor(lower) ||
                    belongsToInstalled(lower, haystack) || isAppInstalled(stripped, registry))
                    continue;
                app = readableName(stripped);
            } else {
                if (!loc.plainNames) continue;
                const auto it = knownPlainNames().constFind(name);
                if (it == knownPlainNames().constEnd()) continue;
                if (appFiles.contains(*it) || systemApps.contains(*it)) continue;
                // `chopped(4)` drops ".app", so "Brave Browser.app" shows as "Brave Browser".
                app = it->chopped(4);
            }
            const QString path = folder + u'/' + name;
            // A launch agent whose program still exists on disk is not offered as a leftover.
            if (QLatin1String(loc.folder) == QLatin1String("LaunchAgents") && launchAgentProgramExists(raw))
                continue;
            // Read before measuring: what is measured is what may be moved.
            const Platform::ItemIdentity identity = listedIdentity(raw);
            // Measured through the raw name bytes, relative to the current directory, so a name
            // that is not valid UTF-8 is still measured.
            const qint64 size = allocatedSizeAt(AT_FDCWD, raw.constData(), links, progress);
            progress.add(1, size);
            out << OrphanItem{path, app, QString::fromUtf8(loc.label), size, identity};
        }
    }
    // The sort is stable, so items of equal size keep their walk order: location order first, then
    // listing order.
    std::stable_sort(out.begin(), out.end(),
                     [](const OrphanItem& a, const OrphanItem& b) { return a.size > b.size; });
    return out;
}

} // namespace Orphans
