#include "SafetyGuard.h"

#include "Paths.h"
#include "Platform/FileErrors.h"
#include "Platform/ItemRoad.h"
#include "Platform/Names.h"
#include "Platform/PathRules.h"
#include "Platform/Plist.h"
#include "Platform/RunningApps.h"
#include "Platform/SystemPaths.h"
#include "Platform/ToolTable.h"
#include "Platform/TrashFolder.h"
#include "Platform/Volumes.h"
#include "Sizes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <climits>
#include <map>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// MARK: Operations

namespace SafetyOperations {

namespace {
struct OpInfo {
    SafetyOperation op;
    const char* raw;
};
const OpInfo kOps[] = {
    {SafetyOperation::cleanup, "Мусор"},
    {SafetyOperation::smartScan, "Умная проверка"},
    {SafetyOperation::mailAttachments, "Вложения почты"},
    {SafetyOperation::devArtifacts, "Проекты разработчика"},
    {SafetyOperation::uninstall, "Удаление программ"},
    {SafetyOperation::leftovers, "Остатки программ"},
    {SafetyOperation::watcher, "Сторож"},
    {SafetyOperation::extensions, "Расширения"},
    {SafetyOperation::diskMap, "Карта диска"},
    {SafetyOperation::largeFiles, "Большие файлы"},
    {SafetyOperation::duplicates, "Дубли"},
    {SafetyOperation::encryptOriginal, "Шифрование"},
    {SafetyOperation::privacy, "Конфиденциальность"},
    {SafetyOperation::emptyTrash, "Корзина"},
    {SafetyOperation::cloud, "Облака"},
};
} // namespace

QString rawValue(SafetyOperation op) {
    return QString::fromUtf8(kOps[int(op)].raw);
}

std::optional<SafetyOperation> fromRawValue(const QString& raw) {
    for (const OpInfo& o : kOps)
        if (raw == QString::fromUtf8(o.raw)) return o.op;
    return std::nullopt;
}

const QList<SafetyOperation>& allCases() {
    static const QList<SafetyOperation> all = [] {
        QList<SafetyOperation> l;
        for (const OpInfo& o : kOps)
            l << o.op;
        return l;
    }();
    return all;
}

bool mayRemoveApps(SafetyOperation op) {
    return op == SafetyOperation::uninstall || op == SafetyOperation::diskMap ||
           op == SafetyOperation::largeFiles || op == SafetyOperation::extensions;
}

QStringList allowedRoots(SafetyOperation op, const SafetyContext& context) {
    using Platform::mapped;
    const QString H = context.home;
    const QString L = H + QLatin1String("/Library");
    const QStringList B = QStringList{H} + context.externalVolumes;
    const QString apps = mapped(QStringLiteral("/Applications"));
    switch (op) {
    case SafetyOperation::cleanup:
    case SafetyOperation::smartScan:
        return {L + "/Caches", L + "/Logs",    L + "/Developer/Xcode", H + "/.npm",
                H + "/.cache", H + "/.gradle", H + "/Downloads"};
    case SafetyOperation::mailAttachments:
        return {L + "/Mail", L + "/Containers/com.apple.mail/Data/Library/Mail Downloads"};
    case SafetyOperation::devArtifacts:
        return B;
    case SafetyOperation::uninstall:
        return {apps, H + "/Applications", L};
    case SafetyOperation::leftovers:
    case SafetyOperation::watcher:
    case SafetyOperation::privacy:
        return {L};
    case SafetyOperation::extensions:
        return {L,
                mapped("/Library/Internet Plug-Ins"),
                mapped("/Library/Input Methods"),
                mapped("/Library/Screen Savers"),
                mapped("/Library/PreferencePanes"),
                mapped("/Library/QuickLook"),
                mapped("/Library/Spotlight"),
                mapped("/Library/Services"),
                apps,
                H + "/Applications"};
    case SafetyOperation::diskMap:
    case SafetyOperation::largeFiles:
    case SafetyOperation::duplicates:
    case SafetyOperation::encryptOriginal:
        return B + QStringList{apps};
    case SafetyOperation::emptyTrash:
        // The user's Trash is the freedesktop one here; "~/.Trash" is kept for its macOS name.
        return {H + "/.Trash", Platform::userTrashRoot()};
    case SafetyOperation::cloud:
        return {L + "/Mobile Documents", L + "/CloudStorage"};
    }
    return {};
}

} // namespace SafetyOperations

// MARK: Context

SafetyContext::SafetyContext(const QString& home_, uint32_t uid_, const QStringList& externalVolumes_,
                             const QSet<QString>& runningAppPaths_, const QSet<QString>& runningBundleIDs_,
                             const QStringList& selfPaths_)
    : home(SafetyGuard::canonical(home_)), uid(uid_), runningBundleIDs(runningBundleIDs_) {
    for (const QString& v : externalVolumes_)
        externalVolumes << SafetyGuard::canonical(v);
    for (const QString& a : runningAppPaths_)
        runningAppPaths.insert(SafetyGuard::canonical(a));
    for (const QString& s : selfPaths_)
        selfPaths << SafetyGuard::canonical(s);
}

SafetyContext SafetyContext::current() {
    const QList<Platform::RunningApp> apps = Platform::runningApplications();
    QStringList volumes;
    for (const Platform::MountedVolume& v : Platform::mountedVolumes())
        if (Platform::isUnderVolumesFolder(v.path) && !SafetyGuard::isSystemVolume(v.path)) volumes << v.path;
    const QString home = Platform::homePath();
    QSet<QString> appPaths, bundleIDs;
    for (const Platform::RunningApp& a : apps) {
        if (!a.bundlePath.isEmpty()) appPaths.insert(a.bundlePath);
        if (!a.bundleID.isEmpty()) bundleIDs.insert(a.bundleID);
    }
    QStringList self{SafetyGuard::selfBundlePath(), Platform::journalFolder()};
    // The helper programs that stand in for the system's tools are the program's own files too.
    if (const QString helpers = Platform::standInFolder(); !helpers.isEmpty()) self << helpers;
    return SafetyContext(home, uint32_t(::getuid()), volumes, appPaths, bundleIDs, self);
}

// MARK: Guard

namespace SafetyGuard {

namespace {

using Platform::isAtOrInside;
using Platform::isInside;
using Platform::pathParts;

QString parentOf(const QString& path) {
    const int slash = path.lastIndexOf(u'/');
    if (slash <= 0) return QStringLiteral("/");
    return path.left(slash);
}




} // namespace

QString selfBundlePath() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return QFile::decodeName(QByteArray(buf, n));
}

QString canonical(const QString& path) {
    return Platform::canonicalPath(path);
}

bool isSystemVolume(const QString& path) {
    return Platform::isSystemVolume(path);
}

std::optional<QString> systemZone(const QString& c) {
    return Platform::systemZone(c);
}

namespace {
bool allDigits(QStringView s) {
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar ch) { return ch >= u'0' && ch <= u'9'; });
}
// ".Trash-<uid>", the Trash a disk keeps for one user, and ".Trash", the one it shares among users.
bool isDiskTrashName(QStringView name) {
    return name == u".Trash" || (name.startsWith(u".Trash-") && allDigits(name.mid(7)));
}
bool isDiskUserTrash(QStringView path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    const QStringView name = path.mid(slash + 1);
    if (name != u".Trash" && isDiskTrashName(name)) return true;
    if (slash <= 0 || !allDigits(name)) return false;
    const QStringView parent = path.left(slash);
    return parent.mid(parent.lastIndexOf(u'/') + 1) == u".Trash";
}
// A disk's Trash folder, one user's Trash in it, or that Trash's "files" and "info": whole folders,
// as the user's own Trash is (what lies in them is not).
bool isDiskTrashPart(const QString& c) {
    const qsizetype slash = c.lastIndexOf(u'/');
    const QStringView name = QStringView(c).mid(slash + 1);
    if (isDiskTrashName(name) || isDiskUserTrash(c)) return true;
    return slash > 0 && (name == u"files" || name == u"info") && isDiskUserTrash(QStringView(c).left(slash));
}
} // namespace

bool isBareFolder(const QString& c, const SafetyContext& context) {
    using Platform::mapped;
    const QString& H = context.home;
    const QStringList exact = {
        "/",
        "/Users",
        "/Users/Shared",
        "/Library",
        "/Applications",
        "/Applications/Utilities",
        "/Volumes",
        H,
        H + "/Library/Mobile Documents",
        H + "/Library/Mobile Documents/com~apple~CloudDocs",
        H + "/Library/CloudStorage",
        H + "/Library/Developer",
        H + "/Library/Developer/Xcode",
        H + "/Library/Logs",
        H + "/Library/Caches",
        H + "/.Trash",
        H + "/Library/Mail",
        H + "/.npm",
        H + "/.cache",
        H + "/.gradle",
        H + "/.ssh",
        H + "/.gnupg",
        H + "/Library/Keychains",
    };
    if (exact.contains(c)) return true;
    // The same folders where this machine keeps them.
    for (const char* top : {"/Library", "/Applications", "/Applications/Utilities", "/Volumes", "/System"})
        if (c == mapped(QLatin1String(top))) return true;
    for (const QString& linux :
         {QStringLiteral("/home"), QStringLiteral("/media"), QStringLiteral("/mnt"),
          QStringLiteral("/run/media"), Platform::userTrashRoot(), Platform::userTrashFiles(),
          Platform::userTrashInfo(), H + QLatin1String("/.local"), H + QLatin1String("/.local/share"),
          H + QLatin1String("/.config")})
        if (c == linux) return true;

    const QString parent = parentOf(c);
    const QString last = c.mid(c.lastIndexOf(u'/') + 1);
    static const QStringList standard = {"Documents", "Desktop", "Downloads",    "Pictures", "Music",
                                         "Movies",    "Library", "Applications", "Public",   "Sites"};
    if (parent == H && standard.contains(last)) return true;
    if (parent == H + QLatin1String("/Library/CloudStorage") ||
        parent == H + QLatin1String("/Library/Mobile Documents"))
        return true;
    if (parent == H + QLatin1String("/Library")) return true;
    if (isDiskTrashPart(c)) return true;
    // The checker's lost+found at a disk's top: it belongs to the disk, whoever reaches it.
    if (Platform::isDiskOwnItem(c)) return true;
    if (isInside(c, QStringLiteral("/Volumes")) && pathParts(c).size() == 2) return true;
    if (Platform::isUnderVolumesFolder(c) && Platform::volumeRootOf(c) == c) return true;
    return false;
}

std::optional<QString> enclosingApp(const QString& c) {
    if (c.size() < 2) return std::nullopt;
    std::optional<QString> found;
    QString p = c;
    while (p.size() > 1) {
        struct stat st;
        if (p.endsWith(QLatin1String(".app")) &&
            Platform::statPath(p + QLatin1String("/Contents/Info.plist"), st, true) == 0)
            found = p;
        p = parentOf(p);
    }
    return found;
}

namespace {
std::optional<QString> checkJudging(const QString& url, SafetyOperation op, const SafetyContext& context,
                                    JudgedItem* judged);
std::optional<QString> placeFirstTests(const QString& C, const SafetyContext& context);
std::optional<QString> placeLastTests(const QString& C, SafetyOperation op, const SafetyContext& context);
// Whether the copy `given` (canonical path `member`) holds the content: it is on disk and, where the
// search kept what it saw there, is still that item, unwritten since.
bool holdsContent(const QString& member, const QString& given,
                  const QHash<QString, Platform::ItemIdentity>& sawCopies);
} // namespace

std::optional<QString> check(const QString& url, SafetyOperation op, const SafetyContext& context) {
    return checkJudging(url, op, context, nullptr);
}

VetResult vet(const QStringList& urls, SafetyOperation op, const QList<QStringList>& groups,
              const SafetyContext& context) {
    return vetJudging(urls, op, groups, context, nullptr);
}

std::optional<QString> checkPlace(const QString& path, SafetyOperation op, const SafetyContext& context) {
    const QString C = standardizedPath(path);
    if (auto refused = placeFirstTests(C, context)) return refused;
    return placeLastTests(C, op, context);
}

namespace {
const QString kGone = QStringLiteral("файла уже нет на месте");
} // namespace

QHash<QString, QString> refusals(const QStringList& urls, SafetyOperation op, const SafetyContext& context) {
    QHash<QString, QString> out;
    QSet<QString> judged;
    judged.reserve(urls.size());
    for (const QString& url : urls) {
        if (judged.contains(url)) continue;
        judged.insert(url);
        // An item gone since the search is no item kept from the user: the move tells it is gone.
        if (std::optional<QString> reason = checkJudging(url, op, context, nullptr);
            reason && *reason != kGone)
            out.insert(url, *reason);
    }
    return out;
}

namespace {

// The tests about the place alone (a canonical path) that come before the item's own.
std::optional<QString> placeFirstTests(const QString& C, const SafetyContext& context) {
    // 4. System zones.
    if (const auto zone = systemZone(C))
        return QStringLiteral("системная зона (") + *zone + QStringLiteral("): эти файлы нужны macOS");

    // 5. Whole standard folders.
    if (isBareFolder(C, context))
        return QStringLiteral("это папка целиком, без неё перестанут работать система или программы");

    // 6. Other users' homes.
    const QStringList cp = pathParts(C);
    if (cp.size() >= 2 && ((cp[0] == QLatin1String("Users") && cp[1] != QLatin1String("Shared")) ||
                           cp[0] == QLatin1String("home"))) {
        const QString U = u'/' + cp[0] + u'/' + cp[1];
        if (U != context.home && !context.home.startsWith(U + u'/'))
            return QStringLiteral("файл в папке другого пользователя");
    }

    // 7. The program itself and its journal.
    for (const QString& s : context.selfPaths)
        if (!s.isEmpty() && isAtOrInside(C, s)) return QStringLiteral("это сам Kalvoro или его журнал");

    return std::nullopt;
}

// The tests about the place that come after the item's own.
std::optional<QString> placeLastTests(const QString& C, SafetyOperation op, const SafetyContext& context) {
    // 10. Applications.
    if (const auto app = enclosingApp(C)) {
        const QString& A = *app;
        const bool downloadsExempt = (op == SafetyOperation::cleanup || op == SafetyOperation::smartScan) &&
                                     C.startsWith(context.home + QLatin1String("/Downloads/"));
        if (!SafetyOperations::mayRemoveApps(op) && !downloadsExempt && A == C)
            return QStringLiteral("это программа целиком; программы убираются в разделе «Удаление программ»");
        const QString id = Platform::bundleIdentifier(A);
        if (id.startsWith(QLatin1String("com.apple.")))
            return QStringLiteral("программа Apple, входит в macOS");
        if (context.runningAppPaths.contains(A) || (!id.isEmpty() && context.runningBundleIDs.contains(id)))
            return QStringLiteral("программа сейчас запущена. Закройте её и повторите");
        if (A != C) return QStringLiteral("файл внутри программы: без него она сломается");
    }
    // A folder holding a running application (an updater run from a cache folder) takes it along.
    for (const QString& running : context.runningAppPaths)
        if (isInside(running, C)) return QStringLiteral("программа сейчас запущена. Закройте её и повторите");

    // 11. Inside the operation's folders.
    for (const QString& root : SafetyOperations::allowedRoots(op, context))
        if (isInside(C, canonical(root))) return std::nullopt;

    // 12.
    return QStringLiteral("вне папок, с которыми работает раздел «") + SafetyOperations::rawValue(op) +
           QStringLiteral("»");
}

// The item the guard looks at is the one removal acts on: its device and inode are kept for that.
std::optional<QString> checkJudging(const QString& url, SafetyOperation op, const SafetyContext& context,
                                    JudgedItem* judged) {
    // 1. Service paths.
    const QString P = standardizedPath(url);
    if (P.startsWith(QLatin1String("/.nofollow")) || P.startsWith(QLatin1String("/.resolve")) ||
        P.startsWith(QLatin1String("/.vol/")))
        return QStringLiteral("служебный путь к файлу: такие Kalvoro не удаляет");

    // 2. The item itself, never a link's target, at any depth.
    struct stat st;
    if (P.isEmpty()) return QStringLiteral("файла уже нет на месте");
    if (const int err = Platform::statPath(P, st)) {
        if (err == ENOENT || err == ENOTDIR) return QStringLiteral("файла уже нет на месте");
        return QStringLiteral("не удалось проверить файл: ") + Platform::systemErrorText(err);
    }
    if (judged) judged->identity = Platform::identityOf(st);

    // 3. Every later test looks at the canonical path.
    const QString C = canonical(P);
    if (judged) judged->canonical = C;

    // 4 to 7.
    if (auto refused = placeFirstTests(C, context)) return refused;

    // 8. Owner.
    if (uint32_t(st.st_uid) != context.uid) {
        const QString apps = Platform::mapped(QStringLiteral("/Applications")) + u'/';
        const bool rootApp = st.st_uid == 0 && C.startsWith(apps) && C.endsWith(QLatin1String(".app")) &&
                             !C.mid(apps.size()).contains(u'/') && SafetyOperations::mayRemoveApps(op);
        if (!rootApp)
            return st.st_uid == 0 ? QStringLiteral("файл принадлежит системе (root)")
                                  : QStringLiteral("файл принадлежит другому пользователю");
    }

    // 9. Content that lives only in the cloud.
    if (isDataless(st))
        return QStringLiteral("файл лежит только в облаке: удаление сотрёт его на всех устройствах. Если он "
                              "правда не нужен, удалите его в Finder");

    // 10 to 12.
    return placeLastTests(C, op, context);
}

bool holdsContent(const QString& member, const QString& given,
                  const QHash<QString, Platform::ItemIdentity>& sawCopies) {
    struct stat st;
    // A copy whose name is not valid UTF-8 counts while its text names it and no look-alike.
    const std::optional<QByteArray> raw = rawPathOf(member);
    if (member.contains(QChar::ReplacementCharacter) ? !raw || ::lstat(raw->constData(), &st) != 0
                                                     : Platform::statPath(member, st) != 0)
        return false;
    const auto saw = sawCopies.constFind(given);
    return saw == sawCopies.cend() || !raw ||
           Platform::compareWithJudged(AT_FDCWD, raw->constData(), st, *saw) == Platform::RoadFailure::none;
}

} // namespace

KeptCopies::KeptCopies(const QList<QStringList>& groups, const QStringList& allowed, QSet<QString> checkRefused,
                       const QHash<QString, Platform::ItemIdentity>& sawCopies)
    : checkRefused_(std::move(checkRefused)), saw_(sawCopies) {
    for (const QStringList& group : groups) {
        Group g;
        for (const QString& m : group) {
            g.members << canonical(m);
            g.given << m;
        }
        if (g.members.isEmpty() || g.members.contains(QStringLiteral("/"))) continue;
        for (const QString& m : g.members)
            byMember_[m] << int(groups_.size());
        groups_ << g;
    }
    if (groups_.isEmpty()) return;
    for (const QString& a : allowed)
        going_.insert(canonical(a));
}

bool KeptCopies::going(const QString& member) const {
    for (QString p = member; p.size() >= 2; p = parentOf(p))
        if (going_.contains(p)) return true;
    return false;
}

bool KeptCopies::wouldTakeTheLast(const QString& item) {
    if (groups_.isEmpty()) return false;
    // The groups with a copy at the item or below it.
    QSet<int> touched;
    const QString below = item + u'/';
    for (auto it = byMember_.lower_bound(item); it != byMember_.end(); ++it) {
        if (it->first != item && !it->first.startsWith(below)) break;
        for (int g : it->second)
            touched.insert(g);
    }
    for (int gi : touched) {
        const Group& g = groups_[gi];
        bool kept = false;
        for (int i = 0; i < g.members.size() && !kept; ++i)
            kept = !going(g.members[i]) && !checkRefused_.contains(g.members[i]) &&
                   holdsContent(g.members[i], g.given[i], saw_);
        if (!kept) {
            going_.remove(item);
            return true;
        }
    }
    return false;
}

VetResult vetJudging(const QStringList& urls, SafetyOperation op, const QList<QStringList>& groups,
                     const SafetyContext& context, QHash<QString, JudgedItem>* judged,
                     const QHash<QString, Platform::ItemIdentity>& sawCopies, QSet<QString>* checkRefused) {
    VetResult out;
    QSet<QString> seen;
    QSet<QString> refusedCanon;
    for (const QString& url : urls) {
        const QString key = standardizedPath(url);
        if (seen.contains(key)) continue;
        seen.insert(key);
        JudgedItem item;
        if (const auto reason = checkJudging(url, op, context, &item)) {
            out.refused.append({url, *reason});
            refusedCanon.insert(canonical(url));
        } else {
            out.allowed.append(url);
            if (judged) judged->insert(url, item);
        }
    }
    if (checkRefused) *checkRefused = refusedCanon;
    if (groups.isEmpty()) return out;

    QSet<QString> R;
    for (const QString& a : out.allowed)
        R.insert(canonical(a));

    const auto coveredBy = [&R](const QString& c) {
        QString p = c;
        while (p.size() >= 2) {
            if (R.contains(p)) return true;
            p = parentOf(p);
        }
        return false;
    };

    for (const QStringList& group : groups) {
        if (group.isEmpty()) continue;
        QStringList members;
        for (const QString& m : group)
            members << canonical(m);
        if (members.contains(QStringLiteral("/"))) continue;

        // A copy replaced or written over since the search holds something else.
        const auto holds = [&](int i) { return holdsContent(members[i], group[i], sawCopies); };
        // A copy stays when it holds the content, was not refused and nothing selected covers it.
        // Without such a survivor a covered copy stays: the first that holds the content, else the first.
        bool survivor = false;
        int firstCovered = -1;
        for (int i = 0; i < members.size(); ++i) {
            if (coveredBy(members[i])) {
                if (firstCovered < 0) firstCovered = i;
                continue;
            }
            if (!refusedCanon.contains(members[i]) && holds(i)) {
                survivor = true;
                break;
            }
        }
        if (survivor || firstCovered < 0) continue;
        for (int i = firstCovered; i < members.size(); ++i)
            if (coveredBy(members[i]) && holds(i)) {
                firstCovered = i;
                break;
            }

        QString p = members[firstCovered];
        while (p.size() >= 2) {
            if (R.remove(p)) {
                for (int i = 0; i < out.allowed.size(); ++i) {
                    if (canonical(out.allowed[i]) == p) {
                        out.refused.append(
                            {out.allowed[i], QStringLiteral("последняя копия в группе одинаковых файлов")});
                        out.allowed.removeAt(i);
                        break;
                    }
                }
            }
            p = parentOf(p);
        }
    }
    return out;
}

} // namespace SafetyGuard
