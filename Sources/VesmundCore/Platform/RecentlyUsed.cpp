#include "Platform/RecentlyUsed.h"

#include "Platform/SystemPaths.h"

#include <QFile>
#include <QXmlStreamReader>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace {

// The local path of a file:// URI as raw bytes; empty for any other URI.
QByteArray localPath(QStringView href) {
    static constexpr QLatin1StringView scheme("file://");
    if (!href.startsWith(scheme, Qt::CaseInsensitive)) return {};
    QStringView rest = href.mid(scheme.size());
    if (!rest.startsWith(u'/')) { // file://host/path: only the local host names this machine
        const qsizetype slash = rest.indexOf(u'/');
        if (slash < 0 || rest.left(slash).compare(QLatin1StringView("localhost"), Qt::CaseInsensitive) != 0)
            return {};
        rest = rest.mid(slash);
    }
    // Percent-decoded to bytes, so names that are not UTF-8 match the walker's bytes.
    return QByteArray::fromPercentEncoding(rest.toUtf8());
}

// A stamp as GLib writes it ("2024-05-01T12:34:56Z", optionally with up to nine fraction digits).
// Stamps at or before 1970 are GLib's "unset" and count as none; so does one later than now, a use
// that never happened (a damaged or lying list), which would show a file opened years ahead and keep
// a forgotten one out of the old files.
QDateTime parseStamp(QStringView text) {
    QString s = text.trimmed().toString();
    const qsizetype dot = s.indexOf(u'.');
    if (dot > 0) { // Qt reads at most milliseconds
        qsizetype end = dot + 1;
        while (end < s.size() && s[end].isDigit())
            ++end;
        if (end - dot - 1 > 3) s.remove(dot + 4, end - dot - 4);
    }
    QDateTime d = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!d.isValid() || d.toMSecsSinceEpoch() <= 0 || d > QDateTime::currentDateTimeUtc()) return {};
    return d.toUTC();
}

void keepLater(QDateTime& best, const QDateTime& candidate) {
    if (candidate.isValid() && (!best.isValid() || candidate > best)) best = candidate;
}

} // namespace

QString recentlyUsedFile() {
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    const QString data = xdg.startsWith(u'/') ? xdg : homePath() + QLatin1String("/.local/share");
    return data + QLatin1String("/recently-used.xbel");
}

QHash<QByteArray, QDateTime> recentlyUsedDates(const QSet<QByteArray>& paths,
                                               const std::function<bool()>& cancelled) {
    return recentlyUsedDates(recentlyUsedFile(), paths, cancelled);
}

QHash<QByteArray, QDateTime> recentlyUsedDates(const QString& listFile, const QSet<QByteArray>& paths,
                                               const std::function<bool()>& cancelled) {
    QHash<QByteArray, QDateTime> dates;
    if (paths.isEmpty()) return dates;
    // Only a regular file is read: a FIFO or device in its place must not block the search.
    // Opened without blocking and checked on the open descriptor, so nothing can be swapped in.
    const int fd = ::open(QFile::encodeName(listFile).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return dates;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kRecentlyUsedLimit) {
        ::close(fd);
        return dates;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return dates;
    }
    // Read as much as the file holds, never reserving the whole limit for a small list; the limit
    // applies again in case the file grew after the check.
    QByteArray data;
    data.reserve(qsizetype(st.st_size) + 1);
    while (data.size() <= kRecentlyUsedLimit) {
        const QByteArray chunk = file.read(std::min<qint64>(1 << 16, kRecentlyUsedLimit + 1 - data.size()));
        if (chunk.isEmpty()) break;
        data += chunk;
    }
    if (data.size() > kRecentlyUsedLimit) return dates;

    QXmlStreamReader xml(data);
    QByteArray current; // path of the open bookmark element when it is one we look for
    QDateTime latest;
    int depth = 0, bookmarkDepth = -1;
    qint64 steps = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if ((++steps & 0x3ff) == 0 && cancelled && cancelled()) return {};
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const auto attrs = xml.attributes();
            if (xml.name() == QLatin1StringView("bookmark") && bookmarkDepth < 0) {
                bookmarkDepth = depth;
                latest = {};
                current = localPath(attrs.value(QLatin1StringView("href")));
                if (!paths.contains(current)) current.clear();
                if (!current.isEmpty()) {
                    for (const char* a : {"added", "modified", "visited"})
                        keepLater(latest, parseStamp(attrs.value(QLatin1StringView(a))));
                }
            } else if (bookmarkDepth >= 0 && !current.isEmpty() &&
                       xml.name() == QLatin1StringView("application")) {
                keepLater(latest, parseStamp(attrs.value(QLatin1StringView("modified"))));
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == bookmarkDepth) {
                if (!current.isEmpty() && latest.isValid()) keepLater(dates[current], latest);
                bookmarkDepth = -1;
                current.clear();
            }
            --depth;
        }
    }
    // A damaged list ends with an error; the bookmarks completed before it stand.
    return dates;
}

} // namespace Platform
