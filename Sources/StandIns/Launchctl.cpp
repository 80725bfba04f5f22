// launchctl: Linux does not run the user's launchd jobs, so this stand-in simulates the part of
// launchd the program uses. It keeps the user's overrides (switched off or on) and the jobs booted out
// of the session in one small file, "$XDG_STATE_HOME/kalvoro/launchd-overrides", and answers
// "print-disabled", "disable", "enable", "bootout" and "bootstrap" in the gui/UID domain as macOS does.
// Only labels that every line of the file and of "print-disabled" keeps whole are taken (no line
// breaks, tabs, quotes or other unprintable characters), so one job's record never reads as another's.
#include "StandIns.h"

#include "Platform/Plist.h"
#include "StartupItems.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>
#include <QSet>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StandIns {

namespace {

struct State {
    QMap<QString, bool> disabled; // label -> switched off (false: switched on explicitly)
    QSet<QString> bootedOut;
};

QString stateFile(const Env& env) {
    return env.stateHome + QStringLiteral("/kalvoro/launchd-overrides");
}

// The records take a line each; far past what any set of switches takes, the file is no record file.
constexpr qint64 kMaxRecords = qint64(16) << 20;

// One line per record: "disabled<TAB>label", "enabled<TAB>label" or "unloaded<TAB>label". None when
// the file is there but cannot be read whole: telling or changing part of the records would pass the
// rest over, and writing them back would lose them.
std::optional<State> load(const Env& env) {
    State s;
    const QByteArray path = QFile::encodeName(stateFile(env));
    struct stat st;
    if (::lstat(path.constData(), &st) != 0) {
        if (errno == ENOENT) return s;
    } else if (S_ISLNK(st.st_mode)) {
        return std::nullopt; // what a link leads to is no record file of ours
    }
    const std::optional<QByteArray> bytes = Platform::readRegularFile(path, kMaxRecords);
    if (!bytes) return std::nullopt;
    for (const QByteArray& line : bytes->split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        if (tab <= 0) continue;
        const QByteArray kind = line.left(tab);
        const QString label = QString::fromUtf8(line.mid(tab + 1));
        // A record written by anything else that is not one whole label is no record.
        if (!StartupItems::isPlainLabel(label)) continue;
        if (kind == "disabled")
            s.disabled.insert(label, true);
        else if (kind == "enabled")
            s.disabled.insert(label, false);
        else if (kind == "unloaded")
            s.bootedOut.insert(label);
    }
    return s;
}

bool save(const Env& env, const State& s) {
    QDir().mkpath(QFileInfo(stateFile(env)).path());
    // The saved file writes through a link in its place, over whatever the link leads to.
    struct stat st;
    if (::lstat(QFile::encodeName(stateFile(env)).constData(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
    QSaveFile f(stateFile(env));
    if (!f.open(QIODevice::WriteOnly)) return false;
    QByteArray out;
    for (auto it = s.disabled.begin(); it != s.disabled.end(); ++it)
        out += (it.value() ? "disabled\t" : "enabled\t") + it.key().toUtf8() + '\n';
    QStringList unloaded(s.bootedOut.begin(), s.bootedOut.end());
    unloaded.sort();
    for (const QString& l : unloaded)
        out += "unloaded\t" + l.toUtf8() + '\n';
    f.write(out);
    return f.commit();
}

// Two programs may switch jobs at the same moment (a second Kalvoro): each change reads, changes and
// writes the records while it holds their lock, so none writes over another's. Taken only to change.
class Changing {
  public:
    explicit Changing(const Env& env) {
        QDir().mkpath(QFileInfo(stateFile(env)).path());
        fd_ = ::open(QFile::encodeName(stateFile(env) + QStringLiteral(".lock")).constData(),
                     O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        // A switch holds the window while it runs: a holder that never lets go (stopped halfway, or
        // hostile) makes it fail after a short wait rather than after the runner's minute.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) return;
            ::usleep(2000);
        }
    }
    ~Changing() {
        if (fd_ >= 0) ::close(fd_);
    }
    Changing(const Changing&) = delete;
    Changing& operator=(const Changing&) = delete;
    bool held() const { return held_; }

  private:
    int fd_ = -1;
    bool held_ = false;
};

// "gui/UID" -> true when it is this user's domain.
bool ownDomain(const QString& domain, const Env& env) {
    return domain == QStringLiteral("gui/") + QString::number(env.uid);
}

// "gui/UID/label" -> label, when the domain is this user's.
std::optional<QString> serviceLabel(const QString& target, const Env& env) {
    const QString domain = target.section(u'/', 0, 1);
    const QString label = target.section(u'/', 2);
    if (!ownDomain(domain, env) || label.isEmpty()) return std::nullopt;
    return label;
}

Answer invalidLabel() {
    return {22, {}, "Invalid label: only printable characters, no quotes.\n"};
}

Answer fail(int status, const QByteArray& text) {
    return {status, {}, text + '\n'};
}

Answer unreadableRecords() {
    return fail(1, "Could not read overrides: the record file cannot be read whole");
}

} // namespace

Answer launchctl(const QStringList& args, const Env& env) {
    if (args.isEmpty())
        return usage(QStringLiteral("launchctl"), QStringLiteral("Usage: launchctl <subcommand> ..."));
    const QString verb = args[0];
    if (verb == QLatin1String("print-disabled")) {
        if (args.size() != 2) return fail(64, "Usage: launchctl print-disabled <domain-target>");
        if (!args[1].startsWith(QLatin1String("gui/")) && !args[1].startsWith(QLatin1String("user/")))
            return fail(64, "Unrecognized target specifier.");
        // Another user's overrides are theirs: nothing recorded here.
        const std::optional<State> s = ownDomain(args[1], env) ? load(env) : State();
        if (!s) return unreadableRecords();
        QByteArray out = "disabled services = {\n";
        for (auto it = s->disabled.begin(); it != s->disabled.end(); ++it)
            out += "\t\"" + it.key().toUtf8() + "\" => " + (it.value() ? "disabled" : "enabled") + '\n';
        out += "}\n";
        return {0, out, {}};
    }
    if (verb == QLatin1String("disable") || verb == QLatin1String("enable")) {
        if (args.size() != 2) return fail(64, "Usage: launchctl " + verb.toUtf8() + " <service-target>");
        const auto label = serviceLabel(args[1], env);
        if (!label) return fail(1, "Not privileged to set domain overrides.");
        if (!StartupItems::isPlainLabel(*label)) return invalidLabel();
        const Changing changing(env);
        std::optional<State> s = load(env);
        if (!s) return unreadableRecords();
        s->disabled.insert(*label, verb == QLatin1String("disable"));
        if (!changing.held() || !save(env, *s)) return fail(1, "Could not write overrides: Operation not permitted");
        return {0, {}, {}};
    }
    if (verb == QLatin1String("bootout")) {
        if (args.size() != 2) return fail(64, "Usage: launchctl bootout <domain-target> [service-path1 ...]");
        const auto label = serviceLabel(args[1], env);
        if (!label) return fail(1, "Boot-out failed: 1: Operation not permitted");
        if (!StartupItems::isPlainLabel(*label)) return invalidLabel();
        const Changing changing(env);
        std::optional<State> s = load(env);
        if (!s) return unreadableRecords();
        if (s->bootedOut.contains(*label) || s->disabled.value(*label, false))
            return fail(3, "Boot-out failed: 3: No such process");
        s->bootedOut.insert(*label);
        if (!changing.held() || !save(env, *s)) return fail(1, "Boot-out failed: 1: Operation not permitted");
        return {0, {}, {}};
    }
    if (verb == QLatin1String("bootstrap")) {
        if (args.size() != 3) return fail(64, "Usage: launchctl bootstrap <domain-target> <service-path>");
        if (!ownDomain(args[1], env)) return fail(1, "Bootstrap failed: 1: Operation not permitted");
        const auto plist = Platform::readPlist(args[2]);
        if (!plist) return fail(5, "Bootstrap failed: 5: Input/output error");
        QString label = plist->value(QStringLiteral("Label")).toString();
        if (label.isEmpty()) return fail(5, "Bootstrap failed: 5: Input/output error");
        if (!StartupItems::isPlainLabel(label)) return invalidLabel();
        const Changing changing(env);
        std::optional<State> s = load(env);
        if (!s) return unreadableRecords();
        if (s->disabled.value(label, false)) return fail(119, "Bootstrap failed: 119: Service is disabled");
        // A job launchd already holds cannot be loaded twice.
        if (!s->bootedOut.contains(label)) return fail(5, "Bootstrap failed: 5: Input/output error");
        s->bootedOut.remove(label);
        if (!changing.held() || !save(env, *s)) return fail(1, "Bootstrap failed: 1: Operation not permitted");
        return {0, {}, {}};
    }
    return fail(64, "Unrecognized subcommand: " + verb.toUtf8());
}

} // namespace StandIns
