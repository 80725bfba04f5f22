#pragma once
#include "DuplicateFinder.h"

#include <QList>
#include <QSet>
#include <QString>

// Whole folders whose trees are identical: the same names, structure and file contents.
namespace DuplicateFolders {

// Entry names left out of every tree (Finder's and the desktop's own bookkeeping).
const QSet<QString>& ignoredNames();

// Groups of identical folders of at least `minSize` bytes below `folder` (never the folder itself),
// the outermost matches only, the most wasteful first; the oldest folder of a group comes first.
// Empty when the folder cannot be read or the search was cancelled.
QList<DuplicateGroup> find(const QString& folder, qint64 minSize, ScanProgress& progress);
QList<DuplicateGroup> find(const QString& folder, qint64 minSize, ScanProgress& progress, int threads);

} // namespace DuplicateFolders
