#pragma once
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

// One of the fixed maintenance commands.
struct MaintenanceTask {
    QString id;
    QString title;
    QString text;
    QString when;
    QString symbol;
    bool needsAdmin = false;
    QString command; // one shell command line, fixed
    bool operator==(const MaintenanceTask&) const = default;

    // The six tasks, in the order the section shows and runs them.
    static const QList<MaintenanceTask>& all();
};

namespace Maintenance {

// Empties the user's Trash: everything in its "files" folder, then every "info" record whose item is
// gone. None on success, otherwise the text to show.
std::optional<QString> emptyTrash();

// Runs one task as the user through the shell; none when it counts as done, else the text to show
// ("Нечего делать: …" when its tools had nothing to do). The program's end stops it (with whatever it
// started) and lets no other start: "Отменено".
std::optional<QString> runUnprivileged(const MaintenanceTask& task);
// Runs the administrator tasks as one batch behind one password dialog; none when done. The tools run
// as root only from where no one but root may change them, else the batch does not start and the
// reason comes back. When done, `idle` gets the tasks whose tools had nothing to do, with that text.
// A failure's text comes without AppleScript's position and code.
std::optional<QString> runAsAdmin(const QList<MaintenanceTask>& tasks, QHash<QString, QString>* idle = nullptr);
// `text` made safe to stand between the double quotes of an AppleScript string.
QString appleScriptEscaped(const QString& text);
// The AppleScript that runs the administrator batch (shown to osascript).
QString adminScript(const QList<MaintenanceTask>& tasks);

} // namespace Maintenance
