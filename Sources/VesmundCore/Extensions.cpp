/*
 * Builds the list of things plugged into the system and the browsers. It finds plug-in bundles by
 * suffix in the user's and the shared Library folders. It reads Safari app extensions from the
 * output of the pluginkit registry tool, and the extensions of Chromium-engine browsers from each
 * profile's Extensions folder. Folder names stay raw bytes until shown, so an entry whose name is
 * not valid UTF-8 is still reached on disk. Manifests and translations pass through a size-capped
 * reader that takes only regular files.
 */
#include "Extensions.h"

#include "Browsers.h"
#include "Common.h"
#include "Platform/Plist.h"
#include "Platform/SystemPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Hashes the same fields operator== compares, leaving identity out. Each optional adds both its
// value (an empty string when absent) and whether it is set, so a missing version and an
// empty-string version hash apart.
size_t qHash(const ExtensionItem& item, size_t seed) noexcept {
    return qHashMulti(seed, item.name, item.kind, item.path, item.version.value_or(QString()),
                      item.version.has_value(), item.removable, item.managedBy.value_or(QString()),
                      item.managedBy.has_value());
}

namespace Extensions {

namespace {

// Plain text order of names as shown; names that show alike (not valid UTF-8) keep a fixed order by
// their bytes.
bool textOrder(const QByteArray& a, const QByteArray& b) {
    const QString ta = QFile::decodeName(a), tb = QFile::decodeName(b);
    // When decoding makes two names equal, as it can with two names that are not valid UTF-8, the
    // byte comparison keeps the order strict and the same from run to run.
    return ta != tb ? ta < tb : a < b;
}

} // namespace

QList<QByteArray> browserProfileFolders(const QString& dataFolder) {
    const QByteArray folder = QFile::encodeName(dataFolder);
    auto names = directoryEntryNames(folder);
    if (!names) return {};
    // Only "Default" and names starting with "Profile " survive; every other entry of the data
    // folder is dropped.
    names->removeIf([](const QByteArray& n) { return n != "Default" && !n.startsWith("Profile "); });
    // Text order is not numeric: "Default" < "Profile 1" < "Profile 10" < "Profile 2".
    std::sort(names->begin(), names->end(), textOrder);
    QList<QByteArray> out;
    // Joined as bytes, so the path names the entry on disk even when its name is not UTF-8.
    for (const QByteArray& n : *names)
        out << folder + '/' + n;
    return out;
}

QStringList browserProfiles(const QString& dataFolder) {
    QStringList out;
    for (const QByteArray& p : browserProfileFolders(dataFolder))
        out << QFile::decodeName(p);
    return out;
}

// A browser counts only when its application exists in the system or the user's Applications
// folder and its data folder exists, but listing that folder fails.
QStringList lockedBrowsers(const QString& home) {
    QStringList out;
    const QString systemApps = Platform::mapped(QStringLiteral("/Applications"));
    // Safari is not here: the privacy section explains it on its own.
    for (const Browser& b : Browsers::all()) {
        const QString& app = b.application;
        // The file manager's existence test, which follows links.
        if (!QFileInfo::exists(systemApps + u'/' + app) &&
            !QFileInfo::exists(home + QLatin1String("/Applications/") + app))
            continue;
        const QString data = home + QLatin1String("/Library/Application Support/") + b.dataFolder;
        if (!QFileInfo::exists(data)) continue;
        // Listing failure, not emptiness, is the sign: an empty but readable data folder is not
        // reported.
        if (!directoryEntries(data)) out << b.name;
    }
    return out;
}

// MARK: Inventory

namespace {

struct PluginFolder {
    const char* folder;
    const char* extension;
    const char* kind;
};

constexpr PluginFolder kPluginFolders[] = {
    {"QuickLook", "qlgenerator", "Просмотр Quick Look"},
    {"Spotlight", "mdimporter", "Плагин Spotlight"},
    {"PreferencePanes", "prefPane", "Панель настроек"},
    {"Internet Plug-Ins", "plugin", "Плагин браузера"},
    {"Input Methods", "app", "Метод ввода"},
};

constexpr const char* kSafariProtocols[] = {
    "com.apple.Safari.web-extension",
    "com.apple.Safari.extension",
    "com.apple.Safari.content-blocker",
};

// Manifests and translations are small; a bigger file is not read at all.
constexpr qint64 kJsonCap = 4 * 1024 * 1024;

// A regular file's bytes (links followed), none when missing, not a regular file or too big. A FIFO
// or device under an expected name must not block the listing.
std::optional<QByteArray> readSmallFile(const QByteArray& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The type and size checks below use fstat on this
    // same descriptor.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kJsonCap) {
        ::close(fd);
        return std::nullopt;
    }
    // The buffer is sized from fstat. A read that ends early or fails stops the loop, and truncate
    // keeps only what arrived, so a file that shrinks gives fewer bytes and one that grows is cut
    // at the stat size.
    QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n <= 0) break;
        got += n;
    }
    ::close(fd);
    bytes.truncate(got);
    return bytes;
}

std::optional<QJsonObject> readJsonObject(const QByteArray& path) {
    const auto bytes = readSmallFile(path);
    if (!bytes) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &error);
    // A parse error or a document whose top is an array gives none.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

QString lastComponent(const QString& path) {
    // With no slash, lastIndexOf gives -1 and the whole string is returned; "a/b/" gives an empty
    // string.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

void addPlugins(QList<ExtensionItem>& items, const QString& home) {
    // The user's Library comes first and its plug-ins are removable; the shared Library's are not.
    const struct {
        QString root;
        bool removable;
    } roots[] = {{home + QLatin1String("/Library"), true},
                 {Platform::mapped(QStringLiteral("/Library")), false}};
    for (const PluginFolder& p : kPluginFolders) {
        const QString suffix = u'.' + QString::fromUtf8(p.extension);
        for (const auto& r : roots) {
            // Names as bytes: one that is not valid UTF-8 is still a plug-in, shown with the
            // replacement mark (removing it then fails clearly, as its text names nothing).
            const QByteArray folder = QFile::encodeName(r.root) + '/' + p.folder;
            const auto names = directoryEntryNames(folder);
            if (!names) continue;
            for (const QByteArray& raw : *names) {
                const QString n = QFile::decodeName(raw);
                // The match is case-sensitive, and a bare ".qlgenerator" with nothing before the
                // suffix is skipped.
                if (!n.endsWith(suffix) || n.size() == suffix.size()) continue;
                const QByteArray path = folder + '/' + raw;
                ExtensionItem item;
                // The name is everything before the last dot: "Foo.bar.qlgenerator" becomes
                // "Foo.bar".
                item.name = n.left(n.lastIndexOf(u'.'));
                item.kind = QString::fromUtf8(p.kind);
                item.path = QFile::decodeName(path);
                // A version is kept only when the Info.plist value is a string; any other type
                // leaves it unset.
                if (const auto info = Platform::readPlist(path + "/Contents/Info.plist")) {
                    const QVariant v = info->value(QStringLiteral("CFBundleShortVersionString"));
                    if (v.typeId() == QMetaType::QString) item.version = v.toString();
                }
                item.removable = r.removable;
                struct stat st;
                // The stat does not follow links, so for a link the identity describes the link
                // itself.
                if (::fstatat(AT_FDCWD, path.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                    item.identity = Platform::identityWithBirth(AT_FDCWD, path.constData(), st);
                items << item;
            }
        }
    }
}

// Only a safe locale folder name: the default locale comes from the extension's own manifest.
bool isLocaleName(const QString& s) {
    // Letters, digits, '_' and '-' only, at most 16: a default_locale holding '/' or ".." is never
    // joined into the path and falls back to "en".
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,16}$"));
    return re.match(s).hasMatch();
}

// The extension's name from its translations; the folder as raw bytes (its profile's name may not
// be valid UTF-8).
QString nameAt(const QString& name, const QJsonObject& manifest, const QByteArray& versionFolder) {
    if (!name.startsWith(QLatin1String("__MSG_")) || !name.endsWith(QLatin1String("__"))) return name;
    // "__MSG__" has its prefix and suffix overlapping: an empty key.
    const QString key = name.size() >= 8 ? name.mid(6, name.size() - 8).toLower() : QString();
    const QJsonValue def = manifest.value(QStringLiteral("default_locale"));
    const QString defaultLocale =
        def.isString() && isLocaleName(def.toString()) ? def.toString() : QStringLiteral("en");
    // Tried in this order, first hit wins. A locale that appears twice, as when the default is
    // "en", is simply read twice.
    for (const QString& locale :
         {QStringLiteral("ru"), defaultLocale, QStringLiteral("en"), QStringLiteral("en_US")}) {
        const auto messages =
            readJsonObject(versionFolder + "/_locales/" + QFile::encodeName(locale) + "/messages.json");
        if (!messages) continue;
        for (auto it = messages->begin(); it != messages->end(); ++it) {
            // Keys are matched case-insensitively by lowercasing both sides.
            if (it.key().toLower() != key) continue;
            const QJsonValue message = it.value().toObject().value(QStringLiteral("message"));
            // A first match that is not an object with a string "message" ends this file's search,
            // and the next locale is tried.
            if (it.value().isObject() && message.isString()) return message.toString();
            break; // only the first matching member of a file counts
        }
    }
    // With no translation found, the lowercased key itself is shown, empty for "__MSG__".
    return key;
}

// A browser extension from its identifier folder, as raw bytes; shown with a replacement mark where
// they are not text.
std::optional<ExtensionItem> extensionAt(const QByteArray& idFolder, const QString& browser) {
    auto versions = directoryEntryNames(idFolder);
    if (!versions || versions->isEmpty()) return std::nullopt;
    const QByteArray versionFolder =
        idFolder + '/' + *std::max_element(versions->begin(), versions->end(), textOrder);
    const auto manifest = readJsonObject(versionFolder + "/manifest.json");
    if (!manifest) return std::nullopt;
    const QJsonValue name = manifest->value(QStringLiteral("name"));
    if (!name.isString()) return std::nullopt;
    ExtensionItem item;
    item.name = nameAt(name.toString(), *manifest, versionFolder);
    // The Russian label is followed by the browser's name, so each browser gets its own group.
    item.kind = QStringLiteral("Расширение ") + browser;
    item.path = QFile::decodeName(idFolder);
    const QJsonValue version = manifest->value(QStringLiteral("version"));
    if (version.isString()) item.version = version.toString();
    // Browser extensions stay non-removable and carry no identity.
    item.managedBy = browser;
    return item;
}

void addBrowserExtensions(QList<ExtensionItem>& items, const QString& home) {
    const QString support = home + QLatin1String("/Library/Application Support/");
    for (const Browser& b : Browsers::all()) {
        if (b.engine != Browser::Engine::chromium) continue;
        const QString& browser = b.name;
        // Seen ids are per browser: a copy from an earlier profile in text order wins. An id is
        // marked only once its item reads well, so a broken copy in one profile still lets another
        // profile's copy be listed.
        QSet<QByteArray> seen;
        for (const QByteArray& profile : browserProfileFolders(support + b.dataFolder)) {
            const QByteArray extensions = profile + "/Extensions";
            const auto ids = directoryEntryNames(extensions);
            if (!ids) continue;
            for (const QByteArray& id : *ids) {
                if (seen.contains(id)) continue;
                if (auto item = extensionAt(extensions + '/' + id, browser)) {
                    seen.insert(id);
                    items << *item;
                }
            }
        }
    }
}

} // namespace

QStringList pluginkit(const QString& protocol) {
    const ProcessResult r = runProcess(QStringLiteral("/usr/bin/pluginkit"),
                                       {QStringLiteral("-mAv"), QStringLiteral("-p"), protocol}, 60);
    QStringList out;
    for (const QString& line : r.output.split(u'\n', Qt::SkipEmptyParts))
        if (line.contains(QLatin1String(".appex"))) out << line;
    return out;
}

std::optional<ExtensionItem> registryItem(const QString& line) {
    QStringList pieces;
    // Fields are counted among the non-empty trimmed pieces, so runs of tabs or blank fields do
    // not shift the fourth one, the path.
    for (const QString& p : line.split(u'\t', Qt::SkipEmptyParts)) {
        const QString t = p.trimmed();
        if (!t.isEmpty()) pieces << t;
    }
    if (pieces.size() < 4) return std::nullopt;
    ExtensionItem item;
    item.path = pieces[3];
    const qsizetype app = item.path.indexOf(QLatin1String(".app/"));
    // "/Applications/Foo.app/Contents/PlugIns/Bar.appex" is cut before ".app/" to
    // "/Applications/Foo", which gives "Foo". Without ".app/", the .appex's own last component,
    // such as "Bar.appex", is used.
    item.name = lastComponent(app >= 0 ? item.path.left(app) : item.path);
    // "identifier(version)": only a closed parenthesis at the end holds a version.
    const QString& first = pieces[0];
    const qsizetype open = first.lastIndexOf(u'(');
    // "ext(1.2)": size 8, open 3, 8 − 3 = 5 > 2, so mid(4, 3) = "1.2"; "ext()" gives 2 and no
    // version.
    if (open >= 0 && first.endsWith(u')') && first.size() - open > 2)
        item.version = first.mid(open + 1, first.size() - open - 2);
    item.kind = QStringLiteral("Расширение Safari");
    item.managedBy = QStringLiteral("Safari");
    return item;
}

std::optional<ExtensionItem> browserExtension(const QString& idFolder, const QString& browser) {
    return extensionAt(QFile::encodeName(idFolder), browser);
}

QString readableName(const QString& name, const QJsonObject& manifest, const QString& versionFolder) {
    return nameAt(name, manifest, QFile::encodeName(versionFolder));
}

// Items come in a fixed order: plug-ins, then Safari extensions protocol by protocol in
// kSafariProtocols order, then browser extensions.
QList<ExtensionItem> list(const QString& home) {
    QList<ExtensionItem> items;
    addPlugins(items, home);
    for (const char* protocol : kSafariProtocols)
        for (const QString& line : pluginkit(QString::fromUtf8(protocol)))
            if (auto item = registryItem(line)) items << *item;
    addBrowserExtensions(items, home);
    return items;
}

} // namespace Extensions
