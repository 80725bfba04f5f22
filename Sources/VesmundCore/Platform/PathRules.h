#pragma once
// Paths as the guard compares them, and the folders that belong to the system itself.
#include <QString>
#include <QStringList>
#include <optional>

namespace Platform {

// Whether `path` lies below `root` (both standardised), or is `root` itself.
bool isInside(const QString& path, const QString& root);
bool isAtOrInside(const QString& path, const QString& root);
// The names of a path, from the top.
QStringList pathParts(const QString& path);

// Path standardisation: "~" expanded, "." and ".." removed, doubled and trailing separators dropped.
QString standardizedPath(const QString& path);
// The standardised path with the folder it lies in resolved (links included); the last name is left
// as it is, so a link names itself.
QString canonicalPath(const QString& path);
// The system folder (or system volume) a canonical path lies in, or none.
std::optional<QString> systemZone(const QString& path);
// The root of the volume a path under one of the volume folders lies on: the deepest mount point
// that holds it, else the folder's first level.
QString volumeRootOf(const QString& path);
// Whether a mounted volume is a system one: the root, a macOS helper volume or another installation.
bool isSystemVolume(const QString& path);

} // namespace Platform
