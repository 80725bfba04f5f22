// The maintenance commands' tools. Where Linux has the same service the stand-in uses it:
// - mdutil -E: the system's file index is rebuilt with updatedb (plocate/mlocate);
// - dscacheutil -flushcache: systemd-resolved's cache through "resolvectl flush-caches", else nscd's;
//   a machine with neither keeps no DNS cache, so there is nothing to flush;
// - lsregister: the desktop's "open with" database through update-desktop-database;
// - qlmanage -r cache: the thumbnail cache under ~/.cache/thumbnails; -r ends the thumbnail service
//   (D-Bus starts it again when asked);
// - killall: signals only the processes that run wholly as the user it runs for (root included: root's
//   own processes, never another user's); "Finder" means the file managers and "Dock" the docks and
//   panels, which are started again, as that same user, when the session did not; "mDNSResponder" means
//   the DNS cache services.
// tmutil thinlocalsnapshots: Linux keeps no Time Machine snapshots on the start-up disk; the stand-in
// answers as macOS does when there are none to thin, and says there was nothing to do.
// A command with nothing to do says so on its output: "tool: Нечего делать: reason".
#include "Common.h"
#include "Procs.h"
#include "StandIns.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace StandIns {

namespace {

Answer failed(const QString& text, int status = 1) {
    return {status, {}, (text + u'\n').toUtf8()};
}

// Done, with nothing to do: one line the program reads as such ("tool: Нечего делать: reason").
Answer nothingToDo(const QString& tool, const QString& reason) {
    return {0, (tool + QStringLiteral(": Нечего делать: ") + reason + u'\n').toUtf8(), {}};
}

Answer fromProcess(const ProcessResult& r, const QString& tool) {
    if (r.status == -1) return failed(QStringLiteral("Не найдена программа ") + tool + u'.');
    return {r.status, r.output.toUtf8(), r.error.toUtf8()};
}

bool installed(const Env& env, const QString& name) {
    return QFileInfo(env.tool(name)).isExecutable();
}

// Removes the regular files (never links or folders) right inside the folder `name` of `dirfd`,
// itself never reached through a link; returns how many failed. A folder that is there but cannot be
// opened (a link among them) kept its files: one failure.
int removeFilesIn(int dirfd, const char* name) {
    const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : 1;
    int failures = 0;
    DirReader reader(fd, ".");
    const char* entry;
    unsigned char type;
    std::vector<std::string> files;
    while (reader.next(entry, type)) {
        struct stat st;
        if (::fstatat(fd, entry, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            files.emplace_back(entry);
    }
    if (reader.error()) ++failures; // a listing cut short leaves files behind
    for (const std::string& f : files)
        if (::unlinkat(fd, f.c_str(), 0) != 0 && errno != ENOENT) ++failures;
    ::close(fd);
    return failures;
}

const QHash<QString, QStringList>& aliases() {
    static const QHash<QString, QStringList> t = {
        {QStringLiteral("Finder"),
         {QStringLiteral("nautilus"), QStringLiteral("nemo"), QStringLiteral("caja"),
          QStringLiteral("thunar"), QStringLiteral("pcmanfm"), QStringLiteral("pcmanfm-qt"),
          QStringLiteral("dolphin"), QStringLiteral("spacefm")}},
        {QStringLiteral("Dock"),
         {QStringLiteral("plank"), QStringLiteral("xfce4-panel"), QStringLiteral("mate-panel"),
          QStringLiteral("lxpanel"), QStringLiteral("lxqt-panel"), QStringLiteral("tint2"),
          QStringLiteral("cairo-dock"), QStringLiteral("latte-dock")}},
        {QStringLiteral("mDNSResponder"), {QStringLiteral("systemd-resolve"), QStringLiteral("nscd")}},
    };
    return t;
}

// The short name the kernel keeps is cut to 15 bytes; the executable's name is whole.
bool nameMatches(const Proc& p, const QString& name) {
    if (!p.exe.isEmpty() && p.exe.section(u'/', -1) == name) return true;
    return p.comm == name.left(15);
}

// Starts `executable` (the program the ended process ran) with its old arguments: a session starts
// file managers and panels by a bare name found on its search path, which is no path to start here.
void relaunch(const QString& executable, const QStringList& cmdline) {
    const QByteArray program = QFile::encodeName(executable);
    std::vector<QByteArray> bytes;
    for (const QString& a : cmdline)
        bytes.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid;
    ::posix_spawn(&pid, program.constData(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
}

std::optional<int> signalNumber(const QString& signal) {
    static const QHash<QString, int> names = {
        {QStringLiteral("HUP"), SIGHUP},   {QStringLiteral("INT"), SIGINT},
        {QStringLiteral("QUIT"), SIGQUIT}, {QStringLiteral("KILL"), SIGKILL},
        {QStringLiteral("TERM"), SIGTERM}, {QStringLiteral("USR1"), SIGUSR1},
        {QStringLiteral("USR2"), SIGUSR2},
    };
    QString s = signal.toUpper();
    if (s.startsWith(QLatin1String("SIG"))) s = s.mid(3);
    if (names.contains(s)) return names.value(s);
    bool ok = false;
    const int n = s.toInt(&ok);
    if (ok && n > 0 && n < 65) return n;
    return std::nullopt;
}

} // namespace

Answer mdutil(const QStringList& args, const Env& env) {
    if (args.size() != 2 || args[0] != QLatin1String("-E"))
        return usage(QStringLiteral("mdutil"), QStringLiteral("Usage: mdutil -E volumepath"));
    if (!installed(env, QStringLiteral("updatedb")))
        return failed(QStringLiteral("На этой системе нет индекса файлов: установите пакет plocate."));
    const ProcessResult r = runProcess(env.tool(QStringLiteral("updatedb")), {}, 1500);
    if (r.status != 0) return fromProcess(r, QStringLiteral("updatedb"));
    return {0, (args[1] + QStringLiteral(":\n\tIndexing enabled. \n")).toUtf8(), {}};
}

Answer dscacheutil(const QStringList& args, const Env& env) {
    if (args != QStringList{QStringLiteral("-flushcache")})
        return usage(QStringLiteral("dscacheutil"), QStringLiteral("Usage: dscacheutil -flushcache"));
    bool flushed = false;
    // systemd-resolved keeps its runtime folder while it runs.
    if (QFileInfo::exists(env.runRoot + QStringLiteral("/systemd/resolve"))) {
        if (installed(env, QStringLiteral("resolvectl"))) {
            const ProcessResult r =
                runProcess(env.tool(QStringLiteral("resolvectl")), {QStringLiteral("flush-caches")}, 60);
            if (r.status != 0) return fromProcess(r, QStringLiteral("resolvectl"));
            flushed = true;
        }
    }
    if (installed(env, QStringLiteral("nscd"))) {
        // nscd answers with an error when it is not running: then it holds no cache either.
        flushed = runProcess(env.tool(QStringLiteral("nscd")), {QStringLiteral("-i"), QStringLiteral("hosts")}, 60)
                      .status == 0 ||
                  flushed;
    }
    if (!flushed)
        return nothingToDo(QStringLiteral("dscacheutil"),
                           QStringLiteral("на этом компьютере не работает служба, которая хранит адреса сайтов "
                                          "(systemd-resolved или nscd)."));
    return {0, {}, {}};
}

Answer tmutil(const QStringList& args, const Env&) {
    if (args.size() < 2 || args[0] != QLatin1String("thinlocalsnapshots"))
        return usage(QStringLiteral("tmutil"),
                     QStringLiteral("Usage: tmutil thinlocalsnapshots mount_point [purge_amount] [urgency]"));
    Answer a = nothingToDo(QStringLiteral("tmutil"),
                           QStringLiteral("Linux не хранит локальных снимков Time Machine."));
    a.out.prepend("Thinned local snapshots:\n");
    return a;
}

Answer qlmanage(const QStringList& args, const Env& env) {
    if (args == QStringList{QStringLiteral("-r"), QStringLiteral("cache")}) {
        // The cache folder may lie elsewhere behind a link; the thumbnail folder and those in it never
        // are reached through one: what lies behind such a link is no thumbnail, and it goes for good.
        const QString root = env.cacheHome + QStringLiteral("/thumbnails");
        const int cache = ::open(QFile::encodeName(env.cacheHome).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int thumbs =
            cache < 0 ? -1 : ::openat(cache, "thumbnails", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        if (cache >= 0) ::close(cache);
        if (thumbs < 0) {
            if (err == ENOENT) return {0, "qlmanage: resetting quicklookd cache\n", {}};
            struct stat st;
            if (::lstat(QFile::encodeName(root).constData(), &st) == 0 && S_ISLNK(st.st_mode))
                return failed(QStringLiteral("«") + root +
                              QStringLiteral("» — ссылка на другую папку: миниатюры по ссылке не удаляются."));
            return failed(QStringLiteral("Не удалось удалить миниатюр: 1"));
        }
        int failures = 0;
        for (const char* size : {"normal", "large", "x-large", "xx-large"})
            failures += removeFilesIn(thumbs, size);
        // The failed thumbnails, one folder per program that made them.
        DirReader programs(thumbs, "fail");
        if (!programs.isOpen() && programs.error() != ENOENT) ++failures;
        const char* name;
        unsigned char type;
        std::vector<std::string> folders;
        while (programs.next(name, type)) {
            struct stat st;
            if (::fstatat(programs.fd(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                folders.emplace_back(name);
        }
        if (programs.isOpen() && programs.error()) ++failures;
        for (const std::string& folder : folders)
            failures += removeFilesIn(programs.fd(), folder.c_str());
        ::close(thumbs);
        if (failures > 0)
            return failed(QStringLiteral("Не удалось удалить миниатюр: ") + QString::number(failures));
        return {0, "qlmanage: resetting quicklookd cache\n", {}};
    }
    if (args == QStringList{QStringLiteral("-r")}) {
        for (const Proc& p : processes(env))
            if (nameMatches(p, QStringLiteral("tumblerd"))) signalOwn(p, SIGTERM, env);
        return {0, "qlmanage: resetting quicklookd\n", {}};
    }
    return usage(QStringLiteral("qlmanage"), QStringLiteral("Usage: qlmanage -r [cache]"));
}

Answer killall(const QStringList& args, const Env& env) {
    int sig = SIGTERM;
    QStringList names;
    for (const QString& a : args) {
        if (names.isEmpty() && a.startsWith(u'-') && a.size() > 1) {
            const auto n = signalNumber(a.mid(1));
            if (!n) return usage(QStringLiteral("killall"), QStringLiteral("Unknown signal ") + a.mid(1));
            sig = *n;
            continue;
        }
        names << a;
    }
    if (names.isEmpty())
        return usage(QStringLiteral("killall"), QStringLiteral("usage: killall [-SIGNAL] procname ..."));
    const QList<Proc> procs = processes(env);
    int signalled = 0;
    // What a name stands for that did not run: nothing hung, nothing to restart or reset.
    static const QHash<QString, QString> notRunning = {
        {QStringLiteral("Finder"), QStringLiteral("файловый менеджер не запущен.")},
        {QStringLiteral("Dock"), QStringLiteral("панель задач не запущена.")},
        {QStringLiteral("mDNSResponder"), QStringLiteral("служба кэша DNS не запущена.")},
    };
    QStringList idle;
    QList<QStringList> restart;
    QStringList restartExes, restartNames;
    for (const QString& name : names) {
        const QStringList wanted = aliases().value(name, {name});
        int hits = 0;
        for (const Proc& p : procs) {
            if (!ownedByEnvUser(p, env) || p.pid == ::getpid()) continue;
            bool match = false;
            for (const QString& w : wanted)
                match = match || nameMatches(p, w);
            if (!match) continue;
            if (signalOwn(p, sig, env)) {
                ++hits;
                // Started again only as the user it ran as, which is the one this runs as.
                if ((name == QLatin1String("Finder") || name == QLatin1String("Dock")) &&
                    !p.cmdline.isEmpty() && !p.exe.isEmpty() && sig == SIGTERM && p.uid == ::getuid() &&
                    p.uid == ::geteuid()) {
                    restart << p.cmdline;
                    restartExes << p.exe;
                    restartNames << p.exe.section(u'/', -1);
                }
            }
        }
        signalled += hits;
        if (hits == 0 && notRunning.contains(name)) idle << notRunning.value(name);
    }
    // macOS starts Finder and the Dock again by itself; here whatever the session did not restart is.
    if (!restart.isEmpty()) {
        for (int round = 0; round < 30; ++round) {
            bool anyLeft = false;
            for (const Proc& p : processes(env))
                if (ownedByEnvUser(p, env) && restartNames.contains(p.exe.section(u'/', -1)) &&
                    std::any_of(procs.begin(), procs.end(),
                                [&](const Proc& old) { return old.pid == p.pid; }))
                    anyLeft = true;
            if (!anyLeft) break;
            QThread::msleep(100);
        }
        QThread::msleep(500);
        const QList<Proc> now = processes(env);
        for (int i = 0; i < restart.size(); ++i) {
            const bool back = std::any_of(now.begin(), now.end(), [&](const Proc& p) {
                return ownedByEnvUser(p, env) && p.exe.section(u'/', -1) == restartNames[i];
            });
            if (!back) relaunch(restartExes[i], restart[i]);
        }
    }
    if (signalled == 0 && idle.size() < names.size())
        return failed(QStringLiteral("No matching processes belonging to you were found"));
    if (signalled == 0) return nothingToDo(QStringLiteral("killall"), idle.join(u' '));
    return {0, {}, {}};
}

Answer lsregister(const QStringList& args, const Env& env) {
    if (args.isEmpty())
        return usage(QStringLiteral("lsregister"), QStringLiteral("usage: lsregister [options]"));
    if (!installed(env, QStringLiteral("update-desktop-database")))
        return failed(
            QStringLiteral("Нет программы update-desktop-database: установите пакет desktop-file-utils."));
    QStringList folders;
    if (QFileInfo(env.dataHome + QStringLiteral("/applications")).isDir())
        folders << env.dataHome + QStringLiteral("/applications");
    if (env.uid == 0)
        folders << QStringLiteral("/usr/share/applications")
                << QStringLiteral("/usr/local/share/applications");
    for (const QString& f : folders) {
        if (!QFileInfo(f).isDir()) continue;
        const ProcessResult r = runProcess(env.tool(QStringLiteral("update-desktop-database")), {f}, 300);
        if (r.status != 0) return fromProcess(r, QStringLiteral("update-desktop-database"));
    }
    return {0, {}, {}};
}

} // namespace StandIns
