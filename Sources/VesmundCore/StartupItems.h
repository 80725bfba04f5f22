#pragma once
// Startup tasks: the launchd jobs of the user's launch-agent folder, the machine-wide launch-agent
// folder and the launch-daemon folder; the user's own can be switched off and on through launchctl.
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

class ScanProgress;

struct StartupItem {
    enum class Scope { user, system, daemon };
    static QString rawValue(Scope scope);
    static std::optional<Scope> scopeFromRawValue(const QString& raw);

    QString label;
    QString plist;
    QString program;
    Scope scope = Scope::user;
    std::optional<QString> ownerApp;
    bool isDisabled = false;
    // False when launchd's switches could not be read: whether the job is off is then not known, and
    // `isDisabled` tells only what its file says.
    bool stateKnown = true;

    QString id() const { return plist; }
    bool canToggle() const { return scope == Scope::user; }
    bool operator==(const StartupItem&) const = default;
};

namespace StartupItems {

// The jobs of the three folders (the user's under `home`), sorted by owner or label. A folder that is
// there but cannot be listed is told on `unreadable` when one is given.
QList<StartupItem> list(const QString& home, ScanProgress* unreadable = nullptr);
// launchd's switches of the user's session domain: the labels switched off, and those switched on
// explicitly, whose switch wins over a job file's "Disabled" as it does in launchd.
struct Overrides {
    QSet<QString> off, on;
};
// The switches in the text of "launchctl print-disabled".
Overrides parseOverrides(const QString& output);
// The switches launchd reports: none recorded when launchctl cannot run at all (the jobs' files
// decide); no answer when it ran and could not tell them.
std::optional<Overrides> overrides();
// Labels launchd reports as switched off in the user's session domain; empty when launchctl cannot run
// or could not tell.
QSet<QString> disabledLabels();
// Why the listed jobs show no switch position: launchd's switches could not be read.
QString unknownStateText();
// The labels switched off in the text of "launchctl print-disabled".
QSet<QString> parseDisabled(const QString& output);
// Switches a user job on or off; none on success, otherwise the text to show.
std::optional<QString> setEnabled(const StartupItem& item, bool enabled);

// Whether a label names one job in a form every launchctl command line and answer keeps whole: not
// empty, no option ("-…"), no "/" (it would read as part of the domain), no double quote (the quoting
// of "print-disabled"), only printable characters (no line breaks, tabs or NUL) and nothing that
// could not be read as text.
bool isPlainLabel(const QString& label);
// `label` with its unprintable characters written out ("\n", "\t", "\0", "\u{…}") for a message.
QString visibleLabel(const QString& label);

} // namespace StartupItems
