#include "Privacy.h"

#include "ActionLog.h"
#include "Browsers.h"
#include "Common.h"
#include "Extensions.h"
#include "Platform/RunningApps.h"
#include "Platform/SystemPaths.h"
#include "SafetyGuard.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace Privacy {

namespace {

const QStringList kChromiumHistory{"History", "History-journal", "Visited Links", "Top Sites",
                                   "Top Sites-journal"};
const QStringList kChromiumCookies{"Cookies", "Cookies-journal", "Network/Cookies",
                                   "Network/Cookies-journal"};
const QStringList kChromiumCache{"Cache", "Code Cache", "GPUCache"};
const QStringList kFirefoxHistory{"places.sqlite", "places.sqlite-wal"};
const QStringList kFirefoxCookies{"cookies.sqlite", "cookies.sqlite-wal"};
const QStringList kRecentLists{"RecentDocuments", "RecentApplications", "RecentServers", "RecentHosts"};

const QString kHistory = QStringLiteral("История");
const QString kCookies = QStringLiteral("Cookies");
const QString kCache = QStringLiteral("Кэш");
const QString kVisited = QStringLiteral("Посещённые сайты");
const QString kSignOut = QStringLiteral("Вы выйдете из аккаунтов на сайтах");

// Locations are raw paths until they are kept: a profile whose folder name is not valid UTF-8 is
// found and measured through its bytes, and only then shown as text (with a replacement mark, which
// the deleter refuses clearly instead of reaching some other file).
QList<QByteArray> raw(const QStringList& paths) {
    QList<QByteArray> out;
    for (const QString& p : paths)
        out << QFile::encodeName(p);
    return out;
}

// For each profile in order, every name in order.
QList<QByteArray> inProfiles(const QList<QByteArray>& profiles, const QStringList& names) {
    QList<QByteArray> out;
    for (const QByteArray& p : profiles)
        for (const QString& n : names)
            out << p + '/' + QFile::encodeName(n);
    return out;
}

void add(QList<PrivacyItem>& items, const QString& browser, const QString& bundleID, const QString& title,
         const QString& note, const QList<QByteArray>& candidates) {
    // The file manager's existence test, which follows links.
    QList<QByteArray> kept;
    struct stat st;
    for (const QByteArray& c : candidates)
        if (::stat(c.constData(), &st) == 0) kept << c;
    if (kept.isEmpty()) return;
    // One registry per item: two kinds sharing a hard-linked file each count it.
    LinkRegistry links;
    qint64 size = 0, unerasable = 0;
    QStringList paths;
    // A profile linked to another reaches the same item again: listed where it was found, counted once.
    std::set<std::pair<dev_t, ino_t>> measured;
    for (const QByteArray& k : kept) {
        const bool again = ::lstat(k.constData(), &st) == 0 && !measured.emplace(st.st_dev, st.st_ino).second;
        const QString shown = QFile::decodeName(k);
        if (!again) {
            const qint64 bytes = allocatedSizeAt(AT_FDCWD, k.constData(), links);
            size += bytes;
            if (isUndecodablePath(shown)) unerasable += bytes;
        }
        paths << shown;
    }
    items.append({browser, bundleID, title, note, paths, size, unerasable});
}

// A trace is erased only where it lies itself: every folder between the Library and it is a real
// folder. A link on the way (a profile folder, "Caches/Google") into some other folder of the Library
// leads to files the guard alone would let go; one leading out of the Library the guard refuses itself.
bool reachedThroughLink(const QString& path, const QString& library, const QString& realLibrary) {
    const QString p = standardizedPath(path);
    if (!p.startsWith(library + u'/') || isUndecodablePath(p)) return false;
    const QString real = SafetyGuard::canonical(p);
    return real.startsWith(realLibrary + u'/') && real != realLibrary + p.mid(library.size());
}

const QString kLinkedOnTheWay = QStringLiteral(
    "в пути к файлу ссылка на другую папку: Kalvoro стирает следы только на их собственном месте");

} // namespace

QList<PrivacyItem> scan(const QString& home) {
    QList<PrivacyItem> items;
    const QString lib = home + QLatin1String("/Library");
    const QString support = lib + QLatin1String("/Application Support");

    for (const Browser& b : Browsers::all()) {
        if (b.engine != Browser::Engine::chromium) continue;
        const QString& name = b.name;
        const QString& id = b.bundleID;
        const QString& data = b.dataFolder;
        const QList<QByteArray> profiles = Extensions::browserProfileFolders(support + u'/' + data);
        if (profiles.isEmpty()) continue;
        add(items, name, id, kHistory,
            QStringLiteral("Посещённые сайты и загрузки во всех профилях (") +
                QString::number(profiles.size()) + u')',
            inProfiles(profiles, kChromiumHistory));
        add(items, name, id, kCookies, kSignOut, inProfiles(profiles, kChromiumCookies));
        add(items, name, id, kCache, QStringLiteral("Временные копии страниц, загрузятся заново"),
            raw({lib + QLatin1String("/Caches/") + data}) + inProfiles(profiles, kChromiumCache));
    }

    const QString safari = QStringLiteral("Safari");
    const QString safariID = QStringLiteral("com.apple.Safari");
    add(items, safari, safariID, kHistory, kVisited,
        raw({lib + QLatin1String("/Safari/History.db"), lib + QLatin1String("/Safari/History.db-shm"),
             lib + QLatin1String("/Safari/History.db-wal")}));
    add(items, safari, safariID, kCookies, kSignOut,
        raw({lib + QLatin1String("/Containers/com.apple.Safari/Data/Library/Cookies"),
             lib + QLatin1String("/Cookies/Cookies.binarycookies")}));
    add(items, safari, safariID, kCache, QStringLiteral("Временные копии страниц"),
        raw({lib + QLatin1String("/Caches/com.apple.Safari"),
             lib + QLatin1String("/Containers/com.apple.Safari/Data/Library/Caches")}));

    // Every entry of Firefox's profiles folder counts as a profile, in listing order.
    const Browser& firefoxBrowser = Browsers::firefox();
    const QByteArray ffProfiles =
        QFile::encodeName(support + u'/' + firefoxBrowser.dataFolder + QLatin1String("/Profiles"));
    QList<QByteArray> firefox;
    if (const auto names = directoryEntryNames(ffProfiles))
        for (const QByteArray& n : *names)
            firefox << ffProfiles + '/' + n;
    if (!firefox.isEmpty()) {
        const QString& ff = firefoxBrowser.name;
        const QString& ffID = firefoxBrowser.bundleID;
        add(items, ff, ffID, kHistory, kVisited, inProfiles(firefox, kFirefoxHistory));
        add(items, ff, ffID, kCookies, kSignOut, inProfiles(firefox, kFirefoxCookies));
    }

    QStringList recent;
    for (const QString& list : kRecentLists)
        recent << support + QLatin1String("/com.apple.sharedfilelist/com.apple.LSSharedFileList.") + list +
                      QLatin1String(".sfl3");
    add(items, QStringLiteral("macOS"), QString(), QStringLiteral("Недавние объекты"),
        QStringLiteral("Недавние документы, программы и серверы в меню Apple"), raw(recent));
    return items;
}

QStringList lockedBrowsers(const QString& home) {
    QStringList out = Extensions::lockedBrowsers(home);
    // Safari's data sits in two folders of its own; either there and closed withholds it.
    const QString lib = home + QLatin1String("/Library");
    for (const QString& folder : {lib + QLatin1String("/Safari"), lib + QLatin1String("/Containers/com.apple.Safari")}) {
        // The file manager's existence test, which follows links, as for the other browsers.
        if (!QFileInfo::exists(folder)) continue;
        if (!directoryEntries(folder)) {
            out << QStringLiteral("Safari");
            break;
        }
    }
    return out;
}

QStringList erase(const QList<PrivacyItem>& items, qint64* erasedBytes, bool* journalMissed) {
    QStringList lines;
    qint64 erased = 0;
    // A journal that cannot be written fails for every item alike: told once, after the problems.
    int journalError = 0;
    QString journalLine;
    const auto noteError = [&journalError](int err) {
        if (err && !journalError) journalError = err;
    };
    const QString library = standardizedPath(Platform::homePath() + QLatin1String("/Library"));
    const QString realLibrary = SafetyGuard::canonical(library);
    for (const PrivacyItem& item : items) {
        const QString prefix = item.browser + QLatin1String(", ") + item.title + QLatin1String(": ");
        // A location listed twice showed alike on two profiles, one named in bytes that are not
        // UTF-8: the text reaches only the readable one, the other fails clearly.
        QStringList paths, lookalikes;
        for (const QString& p : item.paths) {
            if (reachedThroughLink(p, library, realLibrary)) {
                lines << prefix + p.mid(p.lastIndexOf(u'/') + 1) + QLatin1String(": ") + kLinkedOnTheWay;
                noteError(ActionLog::shared().record(ActionLog::Kind::refused, SafetyOperation::privacy,
                                                     standardizedPath(p), std::nullopt, std::nullopt,
                                                     kLinkedOnTheWay));
                continue;
            }
            (paths.contains(p) ? lookalikes : paths) << p;
        }
        // Measured as the deleter does (a registry per path), so only what goes is counted.
        QHash<QString, qint64> sizes;
        if (erasedBytes)
            for (const QString& p : paths) {
                LinkRegistry links;
                sizes.insert(p, allocatedSize(p, links));
            }
        // A fresh context per item, and one call each, so a refusal for one does not stop the others.
        const SafetyContext context = SafetyContext::current();
        const SafeDelete::Result r =
            SafeDelete::erase(paths, SafetyOperation::privacy, context, ActionLog::shared());
        for (const QString& p : r.moved)
            erased += sizes.value(p);
        // What went of a trace that could not be erased whole is gone all the same.
        for (const qint64 bytes : r.partlyErased)
            erased += bytes;
        QStringList problems = r.problems();
        if (r.journalMissed && !problems.isEmpty()) journalLine = problems.takeLast();
        for (const QString& line : problems)
            lines << prefix + line;
        for (const QString& p : lookalikes) {
            lines << prefix + p.mid(p.lastIndexOf(u'/') + 1) + QLatin1String(": ") + undecodableNameText();
            noteError(ActionLog::shared().record(ActionLog::Kind::refused, SafetyOperation::privacy, p,
                                                 std::nullopt, std::nullopt, undecodableNameText()));
        }
    }
    if (journalLine.isEmpty() && journalError) journalLine = SafeDelete::journalMissedText(journalError);
    if (!journalLine.isEmpty()) lines << journalLine;
    if (journalMissed) *journalMissed = !journalLine.isEmpty();
    if (erasedBytes) *erasedBytes = erased;
    return lines;
}

QStringList runningBundles(const QString& bundleID) {
    if (bundleID.isEmpty()) return {};
    // Where the application is installed, as the running-applications layer names bundles (links
    // resolved): the browsers of the table, and the two of macOS's own whose data Kalvoro removes.
    QString application;
    if (bundleID == QLatin1String("com.apple.Safari")) application = QStringLiteral("Safari.app");
    if (bundleID == QLatin1String("com.apple.mail")) application = QStringLiteral("Mail.app");
    for (const Browser& b : Browsers::all())
        if (b.bundleID == bundleID) application = b.application;
    QSet<QString> installed;
    if (!application.isEmpty())
        for (const QString& folder :
             {Platform::mapped(QStringLiteral("/Applications")), Platform::mapped(QStringLiteral("/System/Applications")),
              Platform::homePath() + QLatin1String("/Applications")}) {
            const QString real = QFileInfo(folder + u'/' + application).canonicalFilePath();
            if (!real.isEmpty()) installed.insert(real);
        }
    QStringList bundles;
    for (const Platform::RunningApp& app : Platform::runningApplications())
        if (!app.bundlePath.isEmpty() && !bundles.contains(app.bundlePath) &&
            (app.bundleID == bundleID || installed.contains(app.bundlePath)))
            bundles << app.bundlePath;
    return bundles;
}

int quit(const QString& bundleID) {
    int count = 0;
    for (const QString& b : runningBundles(bundleID))
        count += Platform::terminateApplication(b);
    return count;
}

} // namespace Privacy
