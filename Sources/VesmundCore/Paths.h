#pragma once
#include "Platform/PathRules.h"

#include <QString>

using Platform::standardizedPath;

// Whether the path is a top-level folder that must never be offered for removal.
bool isProtectedPath(const QString& path, const QString& home);
