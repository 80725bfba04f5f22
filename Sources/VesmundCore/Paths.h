#pragma once
#include <QString>

// Path standardisation: "~" expanded, "." and ".." removed, doubled and trailing separators dropped.
QString standardizedPath(const QString& path);

// Whether the path is a top-level folder that must never be offered for removal.
bool isProtectedPath(const QString& path, const QString& home);
