#pragma once
// The main window's sections, their order and groups, and each section's colours and art.
#include <QColor>
#include <QList>
#include <QString>
#include <optional>

// A section's colours and art name.
struct Theme {
    QColor top;
    QColor bottom;
    QColor glow;
    QString art;
    bool operator==(const Theme&) const = default;
};

// The main window's sections, in declaration order.
enum class Pane {
    smart,
    cleanup,
    mail,
    trash,
    privacy,
    startup,
    maintenance,
    apps,
    updater,
    extensions,
    map,
    large,
    duplicates,
    photos,
    archives,
    encrypt,
    orphans,
    dev,
    journal,
    health,
    cloud,
};

// One sidebar group: an optional title and its sections in order.
struct PaneGroup {
    std::optional<QString> title;
    QList<Pane> panes;
    bool operator==(const PaneGroup&) const = default;
};

namespace Panes {
QString rawValue(Pane pane); // also the section's id
std::optional<Pane> fromRawValue(const QString& raw);
QString title(Pane pane);
QString symbol(Pane pane);
Theme theme(Pane pane);
// The mascot's art name; "health" and "cloud" fall back when their own picture is missing.
QString mascot(Pane pane);
const QList<Pane>& allCases();
const QList<PaneGroup>& groups();
} // namespace Panes
