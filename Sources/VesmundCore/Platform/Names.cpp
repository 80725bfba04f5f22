/*
 * Lists folders with opendir and readdir on raw bytes and answers name questions on top of that.
 * directoryEntries decodes each name to text, directoryEntryNames keeps the bytes and reports
 * unreadable folders, and distinctEntries drops entries whose texts collide. LookAlikes counts,
 * once per folder, the names that decode to each text holding the replacement mark. rawPathOf goes
 * the other way, matching each marked component against its folder's listing to recover the bytes.
 */
#include "Platform/Names.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Hands every entry name but "." and ".." to `each`; 0, or the errno when the folder cannot be listed.
template <class Each> int listNames(const char* path, Each&& each) {
    DIR* d = ::opendir(path);
    if (!d) return errno;
    // readdir returns null both at the end and on an error, so errno is cleared before each call
    // and read after the loop to tell them apart.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) each(e->d_name);
        // Cleared again because `each` may set errno while the listing itself has not failed.
        errno = 0;
    }
    // Read before closedir, which may overwrite errno; 0 means the listing reached its end.
    const int failed = errno;
    ::closedir(d);
    return failed;
}

} // namespace

std::optional<QStringList> directoryEntries(const QString& path) {
    QStringList names;
    if (listNames(QFile::encodeName(path).constData(), [&](const char* n) { names << QFile::decodeName(n); }))
        return std::nullopt;
    return names;
}

std::optional<QList<QByteArray>> directoryEntryNames(const QByteArray& path, ScanProgress* unreadable) {
    QList<QByteArray> names;
    if (const int err = listNames(path.constData(), [&](const char* n) { names << QByteArray(n); })) {
        // Only errors that unreadableFolderError accepts are reported; any failure still gives
        // none.
        if (unreadable && unreadableFolderError(err)) unreadable->addUnreadable(path.toStdString(), err);
        return std::nullopt;
    }
    return names;
}

Platform::ItemIdentity listedIdentity(const QByteArray& path) {
    struct stat st;
    // A failing lstat gives the default identity; with AT_FDCWD the birth is read by the path
    // itself.
    if (::lstat(path.constData(), &st) != 0) return {};
    return Platform::identityWithBirth(AT_FDCWD, path.constData(), st);
}

std::optional<QList<TextEntry>> distinctEntries(const QString& folder, ScanProgress* unreadable) {
    const QByteArray raw = QFile::encodeName(folder);
    const auto names = directoryEntryNames(raw, unreadable);
    if (!names) return std::nullopt;
    QList<TextEntry> out;
    QHash<QString, int> seen; // text → how many entries show it
    for (const QByteArray& n : *names) {
        const QString text = QFile::decodeName(n);
        // Only the first sighting of a text is pushed, while `seen` keeps counting: two raw names
        // that decode to one text leave one entry with a count of 2.
        if (seen[text]++ == 0) out.push_back({text, raw + '/' + n});
    }
    // That entry is then removed, so neither alike name is offered; the rest keep listing order.
    out.removeIf([&](const TextEntry& e) { return seen.value(e.name) > 1; });
    return out;
}

bool LookAlikes::showsLikeAnother(const QByteArray& folder, const QByteArray& name) {
    // Only a name whose text holds the mark can show like another: text without it has one spelling.
    if (std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; })) return false;
    const QString text = QFile::decodeName(name);
    if (!text.contains(QChar::ReplacementCharacter)) return false;
    // An empty folder stands for the working directory.
    const QByteArray where = folder.isEmpty() ? QByteArray(".") : folder;
    auto it = shown_.find(where);
    if (it == shown_.end()) {
        QHash<QString, int> counts;
        // A folder that cannot be listed caches empty counts, so its names never count as alike;
        // only names with a byte above 0x7F are decoded.
        listNames(where.constData(), [&](const char* n) {
            for (const char* c = n; *c; ++c)
                if (*c & 0x80) {
                    const QString shows = QFile::decodeName(n);
                    if (shows.contains(QChar::ReplacementCharacter)) ++counts[shows];
                    break;
                }
        });
        // The key is copied: the caller's bytes may be borrowed.
        it = shown_.insert(QByteArray(where.constData(), where.size()), std::move(counts));
    }
    return it->value(text) > 1;
}

bool LookAlikes::showsLikeAnother(const QByteArray& path) {
    // Each component is checked against the folder built from everything before it: "/a/b" gives
    // ("", ""), ("/", "a") and ("/a", "b"), and the empty first name is all ASCII and passes.
    for (qsizetype start = 0; start < path.size();) {
        qsizetype end = path.indexOf('/', start);
        if (end < 0) end = path.size();
        const QByteArray folder = start > 1 ? path.left(start - 1) : start == 1 ? QByteArray("/") : QByteArray();
        if (showsLikeAnother(folder, path.mid(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

bool showsLikeAnother(const QByteArray& folder, const QByteArray& name) {
    // A fresh LookAlikes per call, so nothing is cached between calls.
    return LookAlikes().showsLikeAnother(folder, name);
}

bool showsLikeAnother(const QByteArray& path) {
    return LookAlikes().showsLikeAnother(path);
}

std::optional<QByteArray> rawPathOf(const QString& path) {
    if (!path.contains(QChar::ReplacementCharacter)) return QFile::encodeName(path);
    QByteArray out;
    const QStringList names = path.split(u'/');
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0) out += '/';
        const QString& name = names[i];
        if (!name.contains(QChar::ReplacementCharacter)) {
            out += QFile::encodeName(name);
            continue;
        }
        // The raw path built so far, without its trailing slash: "." before a relative path's
        // first name, "/" right under the root.
        const QByteArray folder = out.isEmpty() ? QByteArray(".") : out.size() == 1 ? out : out.chopped(1);
        QByteArray match;
        int alike = 0;
        listNames(folder.constData(), [&](const char* n) {
            if (QFile::decodeName(n) == name && ++alike == 1) match = n;
        });
        // None when no entry, or more than one, decodes to this component, and also when the
        // folder cannot be listed.
        if (alike != 1) return std::nullopt;
        out += match;
    }
    return out;
}

bool isUndecodablePath(const QString& path) {
    if (!path.contains(QChar::ReplacementCharacter)) return false;
    const QByteArray raw = QFile::encodeName(path);
    struct stat st;
    // Nothing stands under the encoded text, so the name cannot be reached through it.
    if (::lstat(raw.constData(), &st) != 0) return true;
    // It names something, but a name that is not valid UTF-8 may show the same beside it: then the
    // text cannot tell which one is meant.
    return showsLikeAnother(raw);
}

QString undecodableNameText() {
    return QStringLiteral("имя файла не в кодировке UTF-8, Kalvoro не может с ним работать");
}
