#include "Maintenance.h"

#include "Common.h"
#include "Platform/FileErrors.h"
#include "Platform/FolderLock.h"
#include "Platform/ItemRoad.h"
#include "Platform/SystemPaths.h"
#include "Platform/ToolTable.h"
#include "Platform/TrashFolder.h"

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

// The Trash folders the other disks keep for this user: what was trashed from there went to its own.
void emptyVolumeTrashes(QStringList& failures) {
    const QStringList trashes = Platform::userTrashFolders();
    for (const QString& path : trashes.mid(1)) {
        Platform::OpenedTrash trash;
        Platform::openTrash(path, false, trash);
        if (trash.root >= 0) emptyTrashFolder(trash.root, failures);
    }
}

} // namespace

std::optional<QString> emptyTrash() {
    QStringList failures;
    // Only a Trash of the user's own, reached without links.
    Platform::OpenedTrash home;
    Platform::openTrash(Platform::userTrashRoot(), false, home);
    // A folder of it that is missing or a link is told by the emptying itself.
    if (home.foreign || (home.root < 0 && Platform::isLink(home.failed)))
        failures << Platform::openTrashFailureText(home);
    else if (home.root >= 0)
        emptyTrashFolder(home.root, failures);
    else if (home.error != ENOENT)
        failures << QFileInfo(home.failed).fileName() + QStringLiteral(": ") + Platform::systemErrorText(home.error);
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

// "Нечего делать: …" when every run of a tool of `task` said so in `output` (a command that runs one
// tool twice, "killall Finder; killall Dock", did something when either run did), in the words of
// the first tool's runs; none when any of them acted.
std::optional<QString> nothingToDo(const MaintenanceTask& task, const QString& output) {
    QHash<QString, QStringList> said;
    for (const QString& line : output.split(u'\n')) {
        const qsizetype at = line.indexOf(QStringLiteral(": ") + kNothingToDo);
        if (at > 0) said[line.left(at)] << line.mid(at + 2 + kNothingToDo.size()).trimmed();
    }
    const QStringList tools = toolsOf(task.command);
    if (tools.isEmpty()) return std::nullopt;
    for (const QString& t : tools)
        if (said.value(t).size() < tools.count(t)) return std::nullopt;
    // The first tool's words, from each of its runs.
    QStringList reasons;
    for (const QString& r : said.value(tools.first()))
        if (!reasons.contains(r)) reasons << r;
    if (reasons.size() == 1) return kNothingToDo + reasons.first();
    // "файловый менеджер не запущен.", "панель задач не запущена." as one sentence.
    for (QString& r : reasons)
        while (r.endsWith(u'.'))
            r.chop(1);
    return kNothingToDo + reasons.join(QStringLiteral("; ")) + u'.';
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
