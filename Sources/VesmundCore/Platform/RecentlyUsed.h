#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <functional>

// Stand-in for Spotlight's last-used date: the desktop's list of recently used files
// (recently-used.xbel, written by GTK and KDE applications when a file is opened).
namespace Platform {

// $XDG_DATA_HOME/recently-used.xbel, or ~/.local/share/recently-used.xbel.
QString recentlyUsedFile();

// A longer list is not read at all, so a runaway file cannot stall a search: its dates fall back
// as if it were absent.
constexpr qint64 kRecentlyUsedLimit = 32LL * 1024 * 1024;

// The last-used date of each of `paths` (raw QFile::encodeName bytes) that the list names, read in
// one pass: the latest valid stamp of the entry (added, modified, visited, or an application's
// modified). Paths the list does not name are absent. An absent, unreadable or oversize list gives
// nothing; a damaged list keeps what it held before the damage. Reading stops, giving nothing, once
// `cancelled` answers true.
QHash<QByteArray, QDateTime> recentlyUsedDates(const QSet<QByteArray>& paths,
                                               const std::function<bool()>& cancelled = {});
QHash<QByteArray, QDateTime> recentlyUsedDates(const QString& listFile, const QSet<QByteArray>& paths,
                                               const std::function<bool()>& cancelled = {});

} // namespace Platform
