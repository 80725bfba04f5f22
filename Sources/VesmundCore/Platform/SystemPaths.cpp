/*
 * Tells where the macOS-shaped folders, the home, the trash and the kernel file systems are on
 * this machine, mostly from environment variables read at each call. mapped places paths under the
 * four kTops beneath VESMUND_ROOT. settleHome runs chooseHome once, with the password database's
 * home and leadsToOwnFolder as its test. It then rewrites HOME and unsets rejected XDG variables,
 * so that homePath, journalFolder, userTrashRoot and child processes all see the chosen home.
 * leadsToOwnFolder resolves each step of a name and checks every folder above it with ownedUpward.
 */
#include "Platform/SystemPaths.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Platform {

static const char* const kTops[] = {"/Applications", "/Library", "/System", "/Volumes"};

QString systemRoot() {
    // cleanPath drops a trailing slash: "/tmp/fix/" becomes "/tmp/fix", and an unset variable
    // stays empty.
    QString root = QDir::cleanPath(qEnvironmentVariable("VESMUND_ROOT"));
    // "/" is treated as unset, since root + "/Applications" would otherwise give "//Applications".
    if (root == QLatin1String(".") || root == QLatin1String("/")) return {};
    return root;
}

QString mapped(const QString& macPath) {
    const QString root = systemRoot();
    if (root.isEmpty()) return macPath;
    for (const char* top : kTops) {
        const QLatin1String t(top);
        // With root "/tmp/fix", "/Library/Fonts" becomes "/tmp/fix/Library/Fonts", while
        // "/LibraryX" is left alone because the next character must be '/'.
        if (macPath == t || (macPath.startsWith(t) && macPath.size() > t.size() && macPath[t.size()] == u'/'))
            return root + macPath;
    }
    return macPath;
}

QStringList mappedTops() {
    QStringList out;
    for (const char* top : kTops)
        out << mapped(QLatin1String(top));
    return out;
}

QString homePath() {
    QString home = qEnvironmentVariable("HOME");
    // An empty or unset HOME falls back to Qt's home path.
    if (home.isEmpty()) home = QDir::homePath();
    return QDir::cleanPath(home);
}

QString journalFolder() {
    return homePath() + QLatin1String("/Library/Application Support/Vesmund");
}

namespace {

// Every folder from the resolved path `real` up to "/" belongs to `uid` or to root.
bool ownedUpward(QByteArray real, uid_t uid) {
    for (;;) {
        struct stat st;
        // lstat, so a link met on the way up is judged as itself. A folder owned by root or by uid
        // passes; any other owner fails.
        if (::lstat(real.constData(), &st) != 0 || (st.st_uid != uid && st.st_uid != 0)) return false;
        if (real == "/") return true;
        const qsizetype slash = real.lastIndexOf('/');
        // Goes up one level at a time: "/home/u" becomes "/home", and "/home" (its slash is at 0)
        // becomes "/".
        real = slash <= 0 ? QByteArray("/") : real.left(slash);
    }
}

} // namespace

bool leadsToOwnFolder(const QString& path, uid_t uid) {
    if (!QDir::isAbsolutePath(path)) return false;
    const QByteArray bytes = QFile::encodeName(QDir::cleanPath(path));
    // Each step of the name, resolved: a link on the way leads where its target's folders decide.
    QByteArray deepest = "/";
    // Resolves each growing prefix: for "/home/u/x" that is "/home", then "/home/u", then
    // "/home/u/x". After the last one, next is -1 and the loop ends.
    for (qsizetype at = 0; at >= 0;) {
        const qsizetype next = bytes.indexOf('/', at + 1);
        const QByteArray step = next < 0 ? bytes : bytes.left(next);
        at = next;
        char* real = ::realpath(step.constData(), nullptr);
        if (!real) {
            // Not there yet is fine, and so is a step closed to this user (nothing can be reached
            // through it then); a link leading nowhere (yet) is not.
            if (errno == EACCES) break;
            struct stat st;
            // When realpath says ENOENT but lstat finds the step, the step is a link to nothing,
            // so false is returned; only a step that is truly absent stops the walk.
            if (errno == ENOENT && ::lstat(step.constData(), &st) != 0 && errno == ENOENT) break;
            return false;
        }
        deepest = real;
        std::free(real);
        if (!ownedUpward(deepest, uid)) return false;
    }
    struct stat st;
    // The deepest resolved folder must be a directory owned by uid itself; root is not enough. For
    // "/home/u/new/sub" with "new" absent, that folder is "/home/u".
    return ::stat(deepest.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

// HOME comes first; chooseHome judges it on its own and then skips it with mid(1).
QStringList homeVariables() {
    return {QStringLiteral("HOME"),           QStringLiteral("XDG_DATA_HOME"),  QStringLiteral("XDG_CACHE_HOME"),
            QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("XDG_STATE_HOME"), QStringLiteral("XDG_RUNTIME_DIR")};
}

QString HomeChoice::note() const {
    QStringList aside = dropped;
    // HOME leads the list when it was replaced. The verb's form follows whether one or several
    // names are listed.
    if (homeReplaced) aside.prepend(QStringLiteral("HOME"));
    // A refused choice has an empty home, so it never produces a note.
    if (aside.isEmpty() || home.isEmpty()) return {};
    return QStringLiteral("Kalvoro работает в домашней папке %1: %2 %3 в чужую папку, туда Kalvoro не заходит.")
        .arg(home, aside.join(QStringLiteral(", ")),
             aside.size() == 1 ? QStringLiteral("ведёт") : QStringLiteral("ведут"));
}

HomeChoice chooseHome(uid_t uid, const QString& passwdHome, const std::function<QString(const QString&)>& env,
                      const std::function<bool(const QString&)>& ownFolder) {
    HomeChoice c;
    const QString given = env(QStringLiteral("HOME"));
    if (!given.isEmpty() && ownFolder(given)) {
        c.home = QDir::cleanPath(given);
    } else if (!passwdHome.isEmpty() && ownFolder(passwdHome)) {
        c.home = QDir::cleanPath(passwdHome);
        // A HOME that was unset and is now filled from the password database does not count as
        // replaced.
        c.homeReplaced = !given.isEmpty();
    } else {
        c.refusal = QStringLiteral("Kalvoro не запущен: домашняя папка «%1» не принадлежит пользователю (uid %2), "
                                   "а своей домашней папки у него нет.")
                        .arg(given.isEmpty() ? passwdHome : given)
                        .arg(uid);
        return c;
    }
    for (const QString& name : homeVariables().mid(1)) {
        const QString value = env(name);
        // A relative value is no folder to the desktop either: it is passed over as it is.
        if (QDir::isAbsolutePath(value) && !ownFolder(value)) c.dropped << name;
    }
    return c;
}

const HomeChoice& settleHome() {
    static HomeChoice choice;
    static std::once_flag once;
    std::call_once(once, [] {
        const uid_t uid = ::getuid();
        QString passwdHome;
        std::vector<char> buffer(16384);
        struct passwd entry {};
        struct passwd* found = nullptr;
        // getpwuid_r returns 0 with found null when the user has no entry, which leaves passwdHome
        // empty.
        if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
            passwdHome = QFile::decodeName(found->pw_dir);
        choice = chooseHome(
            uid, passwdHome, [](const QString& name) { return qEnvironmentVariable(name.toLatin1().constData()); },
            [uid](const QString& path) { return leadsToOwnFolder(path, uid); });
        // On refusal the environment is left as it was.
        if (choice.home.isEmpty()) return;
        if (qEnvironmentVariable("HOME") != choice.home) qputenv("HOME", QFile::encodeName(choice.home));
        for (const QString& name : choice.dropped)
            qunsetenv(name.toLatin1().constData());
    });
    return choice;
}

QString userTrashRoot() {
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // An empty or relative XDG_DATA_HOME gives "$HOME/.local/share", so the trash is
    // "$HOME/.local/share/Trash".
    if (data.isEmpty() || !QDir::isAbsolutePath(data)) data = homePath() + QLatin1String("/.local/share");
    return QDir::cleanPath(data) + QLatin1String("/Trash");
}

QString userTrashFiles() {
    return userTrashRoot() + QLatin1String("/files");
}
QString userTrashInfo() {
    return userTrashRoot() + QLatin1String("/info");
}

} // namespace Platform

namespace Platform {

namespace {
QString kernelRoot(const char* variable, const char* fallback) {
    const QString set = QDir::cleanPath(qEnvironmentVariable(variable));
    // cleanPath of an unset variable is empty, and "." counts as unset too; both give the
    // fallback.
    return set.isEmpty() || set == QLatin1String(".") ? QString::fromLatin1(fallback) : set;
}
} // namespace

QString procRoot() {
    return kernelRoot("VESMUND_PROC_ROOT", "/proc");
}

QString sysRoot() {
    return kernelRoot("VESMUND_SYS_ROOT", "/sys");
}

} // namespace Platform
