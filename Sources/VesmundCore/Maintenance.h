#pragma once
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

// Runs one task as the user through the shell; none when it counts as done, else the text to show.
std::optional<QString> runUnprivileged(const MaintenanceTask& task);
// Runs the administrator tasks as one batch behind one password dialog; none when done.
std::optional<QString> runAsAdmin(const QList<MaintenanceTask>& tasks);
// `text` made safe to stand between the double quotes of an AppleScript string.
QString appleScriptEscaped(const QString& text);
// The AppleScript that runs the administrator batch (shown to osascript).
QString adminScript(const QList<MaintenanceTask>& tasks);

} // namespace Maintenance
