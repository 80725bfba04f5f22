#pragma once
#include "Common.h"
#include "Platform/ItemRoad.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// One folder a software project regenerates by itself (dependencies, build output, tool caches).
struct DevArtifact {
    QString url;                             // the artifact folder; also its identity
    QString project;                         // the name of the folder that holds it
    QString kind;                            // Russian label of the matching rule
    qint64 size = 0;                         // allocated bytes
    std::optional<QDateTime> projectTouched; // newest top-level change in the project, whole seconds
    bool autoSafe = true;                    // false for "build", "dist" and "target"
    Platform::ItemIdentity identity;         // the folder the search measured: only it may be moved

    QString id() const { return url; }
    // Untouched for strictly more than 90 days before `now`; never without a date.
    bool isStale(const QDateTime& now) const;
    bool isStale() const;

    bool operator==(const DevArtifact&) const = default;
};
size_t qHash(const DevArtifact& artifact, size_t seed = 0) noexcept;

namespace DevArtifacts {

constexpr qint64 staleAfterSeconds = 7776000; // 90 days
constexpr qint64 sizeFloor = 1048576;         // artifacts of 1 MiB or less are left out
constexpr int maxDepth = 11;                  // deepest folder listed below the root

struct Rule {
    QStringList markers; // any one beside the folder proves it; none: always
    QString label;
};

// Folder name (exact) to its markers and label.
const QMap<QString, Rule>& rules();
// Names that need stronger proof and are never pre-selected.
const QSet<QString>& ambiguous();
// Markers of a compiled-language build.
const QSet<QString>& compiledMarkers();

// The artifacts below `root`, largest first (equal sizes in walk order). Folders of the twelve rule
// names count when a marker lies beside them; the ambiguous names also need a compiled marker or a
// line in the project's ".gitignore" ("dist" always the line). Found folders are never entered; the
// root's own "Library", hidden folders, bundles and Photos libraries are not walked; links are never
// followed. A cancel returns what was found so far.
QList<DevArtifact> find(const QString& root, ScanProgress& progress);

// The newest modification time (whole seconds) among the folder's entries, leaving out `skipping`
// and ".DS_Store"; none when nothing could be read.
std::optional<QDateTime> projectDate(const QString& project, const QSet<QString>& skipping);

// Whether the project's own ".gitignore" lists `name` as name, /name, name/, /name/, name/* or
// /name/* on a line of its own (spaces and tabs around it ignored).
bool gitIgnored(const QString& name, const QString& project);

} // namespace DevArtifacts
