#pragma once
// Startup tasks: the launchd jobs of the user's launch-agent folder, the machine-wide launch-agent
// folder and the launch-daemon folder; the user's own can be switched off and on through launchctl.
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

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

    QString id() const { return plist; }
    bool canToggle() const { return scope == Scope::user; }
    bool operator==(const StartupItem&) const = default;
};

namespace StartupItems {

// The jobs of the three folders (the user's under `home`), sorted by owner or label.
QList<StartupItem> list(const QString& home);
// Labels launchd reports as switched off in the user's session domain; empty when launchctl cannot run.
QSet<QString> disabledLabels();
// The labels switched off in the text of "launchctl print-disabled".
QSet<QString> parseDisabled(const QString& output);
// Switches a user job on or off; none on success, otherwise the text to show.
std::optional<QString> setEnabled(const StartupItem& item, bool enabled);

} // namespace StartupItems
