#pragma once
#include "Platform/Volumes.h"

#include <QString>
#include <optional>

// The places the screens start from: the home folder the program works in and the disk it lies on.

// $HOME as the process sees it now (settled once at start).
QString homePath();

// Whether anything is at `path`, a link itself counting (not followed), at any depth: a place longer
// than the system takes at once is still looked at.
bool existsNoFollow(const QString& path);

// One reading of the disk holding `path` (see Platform::capacity); none when it cannot be read.
std::optional<Platform::Capacity> diskCapacity(const QString& path);
// The share of a disk's room for files that is taken, as df's "Use%" counts it.
double usedShare(qint64 used, qint64 available);
