#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <sys/types.h>

// Where the macOS-shaped folders live on this machine. "/Applications", "/Library", "/System" and
// "/Volumes" keep their paths unless VESMUND_ROOT places them under another folder, which lets tests
// and demonstrations run the whole program against a fixture layout.
namespace Platform {

// VESMUND_ROOT without a trailing slash; empty when unset.
QString systemRoot();

// Maps an absolute macOS path that starts with one of the mapped folders to its place on this
// machine; any other path comes back unchanged.
QString mapped(const QString& macPath);

// The mapped folders, in mapped form.
QStringList mappedTops();

// $HOME as the process sees it now.
QString homePath();

// Whether `path` is a folder of `uid`'s own, however it is reached: every folder the name passes
// through (each link's target included) belongs to `uid` or to root, so no one else can put another
// folder in its place, and the folder itself (or, where it does not exist yet, the nearest existing
// folder above it) belongs to `uid`.
bool leadsToOwnFolder(const QString& path, uid_t uid);

// Whose home the program works in. Started with another user's home or XDG folders (root under
// `sudo -E`, say), it works in the home the password database gives for its own user instead, and
// leaves such XDG folders to their defaults under that home.
struct HomeChoice {
    QString home;          // the home to work in; empty when refused
    bool homeReplaced = false;
    QStringList dropped;   // the XDG variables that led to another user's folder
    QString refusal;       // Russian: why the program cannot start (no home of its own)
    // One Russian line saying what was set aside; empty when nothing was.
    QString note() const;
    bool operator==(const HomeChoice&) const = default;
};
// The variables that name the user's folders, in the order they are judged.
QStringList homeVariables();
// The decision alone: `env` gives a variable's value (empty when unset), `passwdHome` the home the
// password database gives for `uid`, `ownFolder` tells whether a path leads to a folder of `uid`.
HomeChoice chooseHome(uid_t uid, const QString& passwdHome, const std::function<QString(const QString&)>& env,
                      const std::function<bool(const QString&)>& ownFolder);
// Decides once for this process (the real user, its environment) and sets the environment to match,
// so everything after, child processes included, sees the chosen home. Later calls return the same.
const HomeChoice& settleHome();

// The folder of the action journal under the current HOME: "~/Library/Application Support/Vesmund".
QString journalFolder();

// The freedesktop Trash of the user ($XDG_DATA_HOME/Trash) and its "files" and "info" folders.
QString userTrashRoot();
QString userTrashFiles();
QString userTrashInfo();

// Where the kernel's process and system file systems are mounted: "/proc" and "/sys", unless
// VESMUND_PROC_ROOT / VESMUND_SYS_ROOT place them elsewhere (tests point them at fixtures).
QString procRoot();
QString sysRoot();

} // namespace Platform
