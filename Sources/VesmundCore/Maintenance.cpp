#include "Maintenance.h"

#include "Common.h"
#include "Platform/FileErrors.h"
#include "Platform/FolderLock.h"
#include "Platform/ItemRoad.h"
#include "Platform/SystemPaths.h"
#include "Platform/Tools.h"
#include "Platform/TrashFolder.h"
#include "Platform/Volumes.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Maintenance {

namespace {

// The names a folder lists; a failed read is reported under `label`.
std::vector<std::string> namesIn(DirReader& folder, const char* label, QStringList& failures) {
    std::vector<std::string> names;
    const char* name;
    unsigned char type;
    while (folder.next(name, type))
        names.emplace_back(name);
    if (folder.error())
        failures << QLatin1String(label) + QStringLiteral(": ") + Platform::systemErrorText(folder.error());
    return names;
}

// Empties one Trash folder, given open on `trashFd` (never through a link): every entry of "files/"
// is erased relative to its folder's descriptor, then every ".trashinfo" record whose item is gone
// (the Trash's own bookkeeping). "files/" or "info/" missing or not a real folder is reported; a
// Trash folder with neither holds nothing. Every failure is reported.
void emptyTrashFolder(int trashFd, QStringList& failures) {
    DirReader files(trashFd, "files");
    DirReader info(trashFd, "info");
    if (!files.isOpen() && !info.isOpen() && files.error() == ENOENT && info.error() == ENOENT) return;
    if (!files.isOpen()) failures << QStringLiteral("files: ") + Platform::systemErrorText(files.error());
    if (!info.isOpen()) failures << QStringLiteral("info: ") + Platform::systemErrorText(info.error());
    if (files.isOpen()) {
        const std::vector<std::string> names = namesIn(files, "files", failures);
        // Each item is first taken aside in one step, then erased there: a restore from the journal
        // running meanwhile (another Kalvoro) gets the item whole or finds it gone, never half erased.
        std::optional<Platform::PrivateFolder> aside;
        if (!names.empty()) aside.emplace(files.fd());
        const bool apart = aside && !aside->error();
        for (const std::string& n : names) {
            // Each failure is one line of the alert, whatever breaks the name holds.
            const QString shown = oneLine(QFile::decodeName(n.c_str()));
            // The user's own folders without write or read permission are opened up: moving one
            // aside and erasing what it holds needs both. Anyone else's stays refused.
            Platform::openUpOwnFolder(files.fd(), n.c_str());
            if (apart) {
                const int err = Platform::renameNoReplaceAt(files.fd(), n.c_str(), aside->fd(), n.c_str(), true);
                if (err == ENOENT) continue; // put back or emptied meanwhile
                if (err) {
                    failures << shown + QStringLiteral(": ") + Platform::systemErrorText(err);
                    continue;
                }
            }
            LinkRegistry links;
            const int dir = apart ? aside->fd() : files.fd();
            const int err = eraseItemAt(dir, n.c_str(), links, nullptr, true).error;
            if (!err) continue;
            // Another emptying (another Kalvoro) took it over meanwhile: gone is what was asked for.
            struct stat left;
            if (err == ENOENT && ::fstatat(dir, n.c_str(), &left, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
                continue;
            failures << shown + QStringLiteral(": ") + Platform::systemErrorText(err);
            // What stayed goes back among the Trash's items, beside its record.
            if (apart) Platform::putBack(aside->fd(), QByteArray(n.c_str()), files.fd(), QByteArray(n.c_str()));
        }
    }
    // Whether an item is gone can be told only where "files/" could be read, or is missing entirely.
    if (!info.isOpen() || (!files.isOpen() && files.error() != ENOENT)) return;
    // A move to the Trash holds the records' lock from writing its record until its item has landed:
    // such a record is not taken for one whose item is gone. Records left for a holder that never lets
    // go are cleared by the next emptying.
    Platform::FolderLock records;
    if (records.take(info.fd(), LOCK_EX, Platform::FolderLock::defaultWaitMs) == EWOULDBLOCK) {
        failures << QStringLiteral("info: ") + Platform::trashBusyText();
        return;
    }
    static const std::string suffix = ".trashinfo";
    for (const std::string& record : namesIn(info, "info", failures)) {
        if (record.size() <= suffix.size() || record.compare(record.size() - suffix.size(), suffix.size(), suffix))
            continue;
        const std::string item = record.substr(0, record.size() - suffix.size());
        struct stat st;
        if (files.isOpen() && (::fstatat(files.fd(), item.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT))
            continue;
        if (::unlinkat(info.fd(), record.c_str(), 0) != 0 && errno != ENOENT)
            failures << oneLine(QFile::decodeName(record.c_str())) + QStringLiteral(": ") +
                            Platform::systemErrorText(errno);
    }
}

// Opens a folder below `dirfd` only when it is a real folder (never a link) owned by `uid`; with
// `sticky`, it must also carry the sticky bit (a volume's shared ".Trash").
int openOwnFolder(int dirfd, const char* name, uid_t uid, bool sticky) {
    const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0 && (sticky ? (st.st_mode & S_ISVTX) != 0 : st.st_uid == uid);
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The Trash folders the other disks keep for this user: "<volume>/.Trash/<uid>" inside a sticky
// shared ".Trash", and "<volume>/.Trash-<uid>". Those are the disks mounted where external disks are,
// and any file system mounted inside the home folder: what was trashed from there went to its own.
void emptyVolumeTrashes(QStringList& failures) {
    const uid_t uid = ::getuid();
    const std::string id = std::to_string(uid);
    const std::string own = ".Trash-" + id;
    QStringList tops;
    for (const Platform::MountedVolume& v : Platform::mountedVolumes())
        if (Platform::isUnderVolumesFolder(v.path)) tops << v.path;
    QString home = Platform::homePath();
    if (char* real = ::realpath(QFile::encodeName(home).constData(), nullptr)) {
        home = QFile::decodeName(real);
        std::free(real);
    }
    for (const QString& m : Platform::mountPointsInside(home))
        if (!tops.contains(m)) tops << m;
    for (const QString& path : tops) {
        const int top = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (top < 0) continue;
        if (const int shared = openOwnFolder(top, ".Trash", uid, true); shared >= 0) {
            if (const int mine = openOwnFolder(shared, id.c_str(), uid, false); mine >= 0) {
                emptyTrashFolder(mine, failures);
                ::close(mine);
            }
            ::close(shared);
        }
        if (const int mine = openOwnFolder(top, own.c_str(), uid, false); mine >= 0) {
            emptyTrashFolder(mine, failures);
            ::close(mine);
        }
        ::close(top);
    }
}

} // namespace

std::optional<QString> emptyTrash() {
    QStringList failures;
    // The folders above the Trash may be links the user set up; the Trash folder itself never is.
    const QString root = Platform::userTrashRoot();
    QString above = QFileInfo(root).path();
    if (char* real = ::realpath(QFile::encodeName(above).constData(), nullptr)) {
        above = QFile::decodeName(real);
        std::free(real);
    }
    const int aboveFd = Platform::openFolderNoLinks(above);
    const int home = aboveFd < 0
                         ? -1
                         : ::openat(aboveFd, QFile::encodeName(QFileInfo(root).fileName()).constData(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    if (aboveFd >= 0) ::close(aboveFd);
    if (home >= 0) {
        emptyTrashFolder(home, failures);
        ::close(home);
    } else if (Platform::isLink(root)) {
        // The kernel's word for a link opened as a folder names neither the link nor the Trash.
        failures << Platform::linkedTrashText(root);
    } else if (err != ENOENT) {
        failures << QFileInfo(root).fileName() + QStringLiteral(": ") + Platform::systemErrorText(err);
    }
    // What was trashed from other disks lies in their own Trash folders; emptying covers them too.
    emptyVolumeTrashes(failures);
    if (failures.isEmpty()) return std::nullopt;
    // The section shows this in an alert: a few lines say enough.
    const QString text = failures.mid(0, 5).join(u'\n').trimmed();
    if (text.isEmpty()) return QStringLiteral("Finder не смог очистить Корзину.");
    return text;
}

// MARK: Maintenance commands

namespace {
constexpr double kUserLimit = 1800;
constexpr double kAdminLimit = 3700; // the script's own limit inside is 3600 s

const QString kCancelled = QStringLiteral("Отменено");

// How a stand-in says its command had nothing to do: one line "tool: Нечего делать: reason".
const QString kNothingToDo = QStringLiteral("Нечего делать: ");

// The table's tools a command text runs, by their names ("dscacheutil", "killall").
QStringList toolsOf(const QString& command) {
    QStringList out;
    static const QRegularExpression separators(QStringLiteral("[\\s;&|]+"));
    for (const QString& word : command.split(separators, Qt::SkipEmptyParts))
        if (Platform::standInTools().contains(word)) out << word.section(u'/', -1);
    return out;
}

// "Нечего делать: …" when every tool of `task` said so in `output`; none when any of them acted.
std::optional<QString> nothingToDo(const MaintenanceTask& task, const QString& output) {
    QHash<QString, QString> said;
    for (const QString& line : output.split(u'\n')) {
        const qsizetype at = line.indexOf(QStringLiteral(": ") + kNothingToDo);
        if (at > 0 && !said.contains(line.left(at))) said.insert(line.left(at), line.mid(at + 2).trimmed());
    }
    const QStringList tools = toolsOf(task.command);
    if (tools.isEmpty()) return std::nullopt;
    for (const QString& t : tools)
        if (!said.contains(t)) return std::nullopt;
    return said.value(tools.first());
}

// AppleScript's error line "0:177: execution error: TEXT (-1)" as the TEXT alone.
QString scriptErrorText(const QString& error) {
    static const QRegularExpression form(
        QStringLiteral("\\A\\d+:\\d+: (?:execution|syntax) error: (.*?)(?: \\(-?\\d+\\))?\\z"),
        QRegularExpression::DotMatchesEverythingOption);
    const QString trimmed = error.trimmed();
    const QRegularExpressionMatch m = form.match(trimmed);
    return m.hasMatch() && !m.captured(1).trimmed().isEmpty() ? m.captured(1).trimmed() : trimmed;
}

} // namespace

std::optional<QString> runUnprivileged(const MaintenanceTask& task) {
    if (Quitting::begun()) return kCancelled;
    const ProcessResult r =
        runProcess(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), Platform::shellCommand(task.command)},
                   kUserLimit);
    if (r.stopped) return kCancelled;
    // The shell's status tells only of the last command; one before it that failed said so on the
    // error stream (Finder and the Dock restart whatever killall says).
    if (r.status == 0 && !r.error.isEmpty() && task.id != QLatin1String("dock")) return r.error;
    if (r.status == 0) return nothingToDo(task, r.output);
    // killall answers 1 when a process was not running: nothing hung, nothing to restart. A shell that
    // could not even start did nothing, though, and says so.
    if (task.id == QLatin1String("dock") && r.status != -1) return std::nullopt;
    if (!r.error.isEmpty()) return r.error;
    return QStringLiteral("Код завершения ") + QString::number(r.status);
}

QString appleScriptEscaped(const QString& text) {
    QString out = text;
    out.replace(u'\\', QStringLiteral("\\\\"));
    out.replace(u'"', QStringLiteral("\\\""));
    return out;
}

namespace {

// The script and, when root must not run it, why.
std::pair<QString, std::optional<QString>> adminBatch(const QList<MaintenanceTask>& tasks) {
    QStringList commands;
    std::optional<QString> problem;
    for (const MaintenanceTask& t : tasks) {
        const Platform::AdminCommand c = Platform::adminShellCommand(t.command);
        commands << c.text;
        if (!problem) problem = c.problem;
    }
    const QString script = QStringLiteral("with timeout of 3600 seconds\ndo shell script \"") +
                           appleScriptEscaped(commands.join(QStringLiteral("; "))) +
                           QStringLiteral("\" with administrator privileges\nend timeout");
    return {script, problem};
}

} // namespace

QString adminScript(const QList<MaintenanceTask>& tasks) {
    return adminBatch(tasks).first;
}

std::optional<QString> runAsAdmin(const QList<MaintenanceTask>& tasks, QHash<QString, QString>* idle) {
    // Only the fixed commands of the table ever reach the administrator shell.
    QList<MaintenanceTask> fixed;
    for (const MaintenanceTask& t : tasks)
        if (MaintenanceTask::all().contains(t) && t.needsAdmin) fixed << t;
    if (fixed.isEmpty()) return QStringLiteral("Не получилось");
    // Root runs only what no one but root may change.
    const auto [script, problem] = adminBatch(fixed);
    if (problem) return problem;
    if (Quitting::begun()) return kCancelled;
    // Stopping reaches the dialog and whatever of the batch our signals reach; a root shell behind the
    // dialog of a plain user takes no signal from us, so it finishes on its own and the runner returns
    // without it.
    const ProcessResult r = runProcess(QStringLiteral("/usr/bin/osascript"), {QStringLiteral("-e"), script},
                                       kAdminLimit);
    if (r.stopped) return kCancelled;
    if (r.status == 0) {
        if (idle)
            for (const MaintenanceTask& t : fixed)
                if (const std::optional<QString> text = nothingToDo(t, r.output)) idle->insert(t.id, *text);
        return std::nullopt;
    }
    if (r.error.contains(QLatin1String("-128"))) return QStringLiteral("Отменено");
    if (r.error.isEmpty()) return QStringLiteral("Не получилось");
    return scriptErrorText(r.error);
}

} // namespace Maintenance

const QList<MaintenanceTask>& MaintenanceTask::all() {
    static const QList<MaintenanceTask> tasks = {
        {QStringLiteral("spotlight"), QStringLiteral("Переиндексировать Spotlight"),
         QStringLiteral("Spotlight заново составит каталог диска."),
         QStringLiteral("Поиск не находит файлы, которые точно есть"), QStringLiteral("magnifyingglass"),
         true, QStringLiteral("/usr/bin/mdutil -E /")},
        {QStringLiteral("dns"), QStringLiteral("Сбросить кэш DNS"),
         QStringLiteral("Mac забудет сохранённые адреса сайтов и спросит их заново."),
         QStringLiteral("Сайт переехал или не открывается, хотя у других работает"),
         QStringLiteral("network"), true,
         QStringLiteral("/usr/bin/dscacheutil -flushcache; /usr/bin/killall -HUP mDNSResponder")},
        {QStringLiteral("launchservices"), QStringLiteral("Починить «Открыть с помощью»"),
         QStringLiteral("Пересоберёт список программ, которыми открываются файлы."),
         QStringLiteral("В меню «Открыть с помощью» дубли или удалённые программы"),
         QStringLiteral("rectangle.stack"), false,
         QStringLiteral(
             "/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/"
             "Support/lsregister -gc -r -domain local -domain system -domain user")},
        {QStringLiteral("snapshots"), QStringLiteral("Удалить локальные снимки Time Machine"),
         QStringLiteral("Снимки, которые Time Machine держит на этом диске до следующей копии."),
         QStringLiteral("Место «занято», но файлов на столько нет"), QStringLiteral("clock.arrow.circlepath"),
         true, QStringLiteral("/usr/bin/tmutil thinlocalsnapshots / 999999999999 4")},
        {QStringLiteral("quicklook"), QStringLiteral("Сбросить кэш Quick Look"),
         QStringLiteral("Миниатюры файлов в Finder нарисуются заново."),
         QStringLiteral("В Finder старые или неправильные миниатюры"), QStringLiteral("photo.on.rectangle"),
         false, QStringLiteral("/usr/bin/qlmanage -r cache; /usr/bin/qlmanage -r")},
        {QStringLiteral("dock"), QStringLiteral("Перезапустить Finder и Dock"),
         QStringLiteral("Окна Finder закроются и откроются заново."),
         QStringLiteral("Finder или Dock зависли, иконки не обновляются"), QStringLiteral("dock.rectangle"),
         false, QStringLiteral("/usr/bin/killall Finder; /usr/bin/killall Dock")},
    };
    return tasks;
}
