/*
 * Tests the Extensions inventory: it picks browser profile folders by name and byte order, names
 * installed browsers whose data folders cannot be listed, and builds ExtensionItem lists from
 * three sources. Those sources are library plug-in bundles, the lines printed by the pluginkit
 * registry tool, and Chromium extension folders. Each test builds a throwaway home and root
 * through Fixture. Tests that call Extensions::list point the pluginkit path at a missing file or
 * a shell script, and keep a ToolReset in scope so the redirect ends with the test. It also checks
 * the translation lookup and the failed removal of bundles whose names cannot be decoded.
 */
#include "Common.h"
#include "Extensions.h"
#include "Fixture.h"
#include "Platform/ToolTable.h"
#include "Unprivileged.h"

#include <QFile>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// Only "Default" and names of the form "Profile <suffix>" count, matched with exact case. So
// "default", "profile 3", "PROFILE 4", a bare "Profile", "System Profile", "Guest Profile" and
// "Crashpad" are all dropped.
TEST(BrowserProfiles, KeepsDefaultAndProfilesInPlainTextOrder) {
    Fixture fx;
    const QString data = fx.homePath("Library/Application Support/Google/Chrome");
    for (const char* d : {"Profile 2", "Default", "Profile 10", "System Profile", "Guest Profile", "default",
                          "profile 3", "PROFILE 4", "Profile", "Crashpad"})
        Fixture::mkdirs(data + u'/' + QString::fromUtf8(d));
    // Whether an entry is a folder is not checked.
    Fixture::writeFile(data + "/Profile 5", 10);
    // "Local State" is a plain file and no profile name, so it is left out, while the plain file
    // "Profile 5" is kept.
    Fixture::writeFile(data + "/Local State", 10);
    // Plain text order compares character by character, so "Profile 10" sorts before "Profile 2"
    // because '1' < '2', and "Default" comes first.
    EXPECT_EQ(Extensions::browserProfiles(data), (QStringList{data + "/Default", data + "/Profile 10",
                                                              data + "/Profile 2", data + "/Profile 5"}));
}

// browserProfileFolders returns raw byte paths so that names which do not decode can still be
// opened. browserProfiles returns the same entries decoded for display.
TEST(BrowserProfiles, NamesThatAreNotUtf8AreProfilesInAFixedOrder) {
    Fixture fx;
    const QString data = Fixture::mkdirs(fx.homePath("Library/Application Support/Google/Chrome"));
    // The fixture path is encoded once, so raw names can be joined to it as bytes and created with
    // ::mkdir, bypassing QString.
    const QByteArray raw = QFile::encodeName(data);
    // Two names that show alike, one that is no profile, and a readable one.
    for (const QByteArray& n : {QByteArray("Profile \xfe"), QByteArray("Profile \xff"),
                                QByteArray("Defaul\xff"), QByteArray("Profile 3")})
        ASSERT_EQ(::mkdir((raw + '/' + n).constData(), 0755), 0);
    // Byte order puts "Profile 3" first (0x33 < 0xfe), then 0xfe before 0xff. "Defaul\xff" is not
    // exactly "Default", so it is excluded.
    const QList<QByteArray> want{raw + "/Profile 3", raw + "/Profile \xfe", raw + "/Profile \xff"};
    EXPECT_EQ(Extensions::browserProfileFolders(data), want);
    QStringList shown;
    for (const QByteArray& p : want)
        shown << QFile::decodeName(p);
    // Both undecodable names may decode to the same visible text, yet each stays a separate entry
    // in the same order as the raw list.
    EXPECT_EQ(Extensions::browserProfiles(data), shown);
}

// A missing folder, a plain file and a link that points at itself all give an empty list rather
// than an error.
TEST(BrowserProfiles, NothingWhenTheFolderCannotBeListed) {
    Fixture fx;
    EXPECT_TRUE(
        Extensions::browserProfiles(fx.homePath("Library/Application Support/Google/Chrome")).isEmpty());
    const QString file = Fixture::writeFile(fx.homePath("Library/Application Support/Microsoft Edge"), 10);
    EXPECT_TRUE(Extensions::browserProfiles(file).isEmpty());
    const QString loop = fx.homePath("Library/Application Support/Loop");
    // The link target is its own path, so resolving it loops; listing must fail quietly.
    Fixture::symlink(loop, loop);
    EXPECT_TRUE(Extensions::browserProfiles(loop).isEmpty());
}

// The data folder itself may be a symlink, and the returned paths keep the link prefix instead of
// the resolved target.
TEST(BrowserProfiles, FollowsALinkAtTheDataFolderItself) {
    Fixture fx;
    const QString real = Fixture::mkdirs(fx.homePath("Elsewhere/Chrome"));
    Fixture::mkdirs(real + "/Default");
    const QString link = Fixture::symlink(real, fx.homePath("Library/Application Support/Google/Chrome"));
    EXPECT_EQ(Extensions::browserProfiles(link), QStringList{link + "/Default"});
}

// A browser is reported only when its app bundle exists, in the root Applications folder or the
// home one, and its data path exists but cannot be listed as a folder.
TEST(LockedBrowsers, NamesInstalledBrowsersWhoseDataCannotBeListed) {
    Fixture fx;
    const QString support = fx.homePath("Library/Application Support/");
    // Chrome: installed system-wide, data folder exists but is not a listable folder.
    Fixture::makeApp(fx.rootPath("/Applications/Google Chrome.app"), "com.google.Chrome");
    // The parent folder exists and the data path is a file, so the data is present but not
    // listable.
    Fixture::mkdirs(support + "Google");
    Fixture::writeFile(support + "Google/Chrome", 10);
    // Edge: installed only in the user's own Applications folder, data unlistable.
    Fixture::makeApp(fx.homePath("Applications/Microsoft Edge.app"), "com.microsoft.edgemac");
    Fixture::writeFile(support + "Microsoft Edge", 10);
    // Brave: installed, never started.
    Fixture::makeApp(fx.rootPath("/Applications/Brave Browser.app"), "com.brave.Browser");
    // Firefox: installed, data readable.
    Fixture::makeApp(fx.rootPath("/Applications/Firefox.app"), "org.mozilla.firefox");
    Fixture::mkdirs(support + "Firefox/Profiles");
    // Yandex: data unlistable, but not installed anywhere.
    Fixture::writeFile(support + "Yandex/YandexBrowser", 10);

    // Brave has no data and Firefox's data is readable, so neither is reported. Yandex has locked
    // data but no app. The result follows the browser table's order.
    EXPECT_EQ(Extensions::lockedBrowsers(fx.home()), (QStringList{"Chrome", "Edge"}));
}

TEST(LockedBrowsers, EmptyOnAFreshHome) {
    Fixture fx;
    EXPECT_TRUE(Extensions::lockedBrowsers(fx.home()).isEmpty());
}

// A real folder with mode 0 counts as locked, and its profiles list comes back empty.
TEST(LockedBrowsers, AFolderWithoutReadPermissionIsLocked) {
    Fixture fx;
    Fixture::makeApp(fx.rootPath("/Applications/Firefox.app"), "org.mozilla.firefox");
    const QString data = Fixture::mkdirs(fx.homePath("Library/Application Support/Firefox"));
    ::chmod(QFile::encodeName(data).constData(), 0);
    // The wrapper's own result is expected true as well, and both checks run inside it.
    EXPECT_TRUE(withoutFilePrivileges([&] {
        EXPECT_EQ(Extensions::lockedBrowsers(fx.home()), QStringList{"Firefox"});
        EXPECT_TRUE(Extensions::browserProfiles(data).isEmpty());
    }));
}

// Every table row is reported when all five are installed and locked, and the output order matches
// the table.
TEST(LockedBrowsers, EveryRowOfTheTableInItsOrder) {
    Fixture fx;
    const QString support = fx.homePath("Library/Application Support/");
    // Each browser installed under its own application name, each data folder present but unlistable.
    struct Row {
        const char *data, *name, *app;
    };
    const Row rows[] = {
        {"Google/Chrome", "Chrome", "Google Chrome.app"},
        {"Yandex/YandexBrowser", "Яндекс Браузер", "Yandex.app"},
        {"Microsoft Edge", "Edge", "Microsoft Edge.app"},
        {"BraveSoftware/Brave-Browser", "Brave", "Brave Browser.app"},
        {"Firefox", "Firefox", "Firefox.app"},
    };
    QStringList expected;
    for (const Row& r : rows) {
        // All apps share one bundle identifier, so the match depends on the application name and
        // location, not on a distinct identifier.
        Fixture::makeApp(fx.rootPath(QStringLiteral("/Applications/") + QString::fromUtf8(r.app)),
                         "org.example.b");
        // A file at the data path makes it exist yet be unlistable, the same lock state as in the
        // first test.
        Fixture::writeFile(support + QString::fromUtf8(r.data), 10);
        expected << QString::fromUtf8(r.name);
    }
    EXPECT_EQ(Extensions::lockedBrowsers(fx.home()), expected);
}

// MARK: Inventory

namespace {

// A fake registry tool that prints `recorded` for the protocol it is asked about.
void fakePluginkit(const Fixture& fx, const QByteArray& script) {
    // The script is written into the fixture home, and only the owner may execute it.
    const QString path = Fixture::writeFile(fx.homePath("bin/pluginkit"), "#!/bin/sh\n" + script + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Calls that would run /usr/bin/pluginkit now run this script until Platform::resetToolPaths.
    Platform::setToolPath(QStringLiteral("/usr/bin/pluginkit"), path);
}

// Its destructor resets the tool paths when the test scope ends, so a redirect cannot leak into
// later tests; declare it before any setToolPath call.
struct ToolReset {
    ~ToolReset() { Platform::resetToolPaths(); }
};

void writeJson(const QString& path, const QByteArray& json) {
    Fixture::writeFile(path, json);
}

// A Chromium extension: <profile>/Extensions/<id>/<version>/manifest.json.
QString chromeExtension(const QString& profile, const QString& id, const QString& version,
                        const QByteArray& manifest) {
    // The returned folder is the version folder, so callers can add _locales files next to
    // manifest.json.
    const QString folder = profile + QStringLiteral("/Extensions/") + id + u'/' + version;
    writeJson(folder + QStringLiteral("/manifest.json"), manifest);
    return folder;
}

QStringList names(const QList<ExtensionItem>& items) {
    QStringList out;
    for (const ExtensionItem& i : items)
        out << i.name;
    return out;
}

} // namespace

// The tool path points at a missing file, so the registry adds nothing and only library bundles
// are counted.
TEST(ExtensionsList, LibraryPluginsOfEachKindInBothLibraries) {
    Fixture fx;
    ToolReset reset;
    Platform::setToolPath(QStringLiteral("/usr/bin/pluginkit"), fx.homePath("bin/missing"));
    struct Row {
        const char *folder, *ext, *kind;
    };
    const Row rows[] = {
        {"QuickLook", "qlgenerator", "Просмотр Quick Look"},
        {"Spotlight", "mdimporter", "Плагин Spotlight"},
        {"PreferencePanes", "prefPane", "Панель настроек"},
        {"Internet Plug-Ins", "plugin", "Плагин браузера"},
        {"Input Methods", "app", "Метод ввода"},
    };
    QList<ExtensionItem> expected;
    for (const Row& r : rows) {
        const QString folder = QString::fromUtf8(r.folder), ext = QString::fromUtf8(r.ext);
        // Only the last suffix is removed from the name, so "Mine.v2.qlgenerator" is listed as
        // "Mine.v2", with version "2.1" from CFBundleShortVersionString.
        const QString user = fx.homePath("Library/") + folder + QStringLiteral("/Mine.v2.") + ext;
        Fixture::writePlist(
            user + QStringLiteral("/Contents/Info.plist"),
            {{"CFBundleShortVersionString", "2.1"}, {"CFBundleIdentifier", "org.example.mine"}});
        // A bundle in the root Library is not removable. Its version is the number 7, not a
        // string, so it is listed with no version.
        const QString shared = fx.rootPath("/Library/") + folder + QStringLiteral("/Shared.") + ext;
        Fixture::writePlist(shared + QStringLiteral("/Contents/Info.plist"),
                            {{"CFBundleShortVersionString", 7}});
        // Other letter case and plain files are not plug-ins of that kind.
        Fixture::mkdirs(fx.homePath("Library/") + folder + QStringLiteral("/Other.") + ext.toUpper());
        // Items from the home Library are removable, and items from the root Library are not.
        expected << ExtensionItem{"Mine.v2", QString::fromUtf8(r.kind), user, "2.1", true, std::nullopt};
        expected << ExtensionItem{"Shared",    QString::fromUtf8(r.kind), shared, std::nullopt, false,
                                  std::nullopt};
    }
    // A bundle that is a plain file is listed without a version.
    const QString flat =
        Fixture::writeFile(fx.homePath("Library/QuickLook/Flat.qlgenerator"), QByteArray("x"));
    // Five kinds times two bundles is 10 expected items, plus the flat Quick Look file, which
    // makes 11.
    QList<ExtensionItem> found = Extensions::list(fx.home());
    EXPECT_EQ(found.size(), expected.size() + 1);
    for (const ExtensionItem& e : expected)
        EXPECT_TRUE(found.contains(e)) << e.path.toStdString();
    EXPECT_TRUE(
        found.contains(ExtensionItem{"Flat", "Просмотр Quick Look", flat, std::nullopt, true, std::nullopt}));
    // Table order: every Quick Look item (user's first) before any Spotlight item, and so on.
    EXPECT_EQ(found[0].kind, QStringLiteral("Просмотр Quick Look"));
    EXPECT_EQ(found.last().kind, QStringLiteral("Метод ввода"));
    EXPECT_FALSE(found.last().removable);
}

// Each row pairs one registry line with the item it should yield, or none.
TEST(ExtensionsList, RegistryLinesParsed) {
    struct Row {
        const char* line;
        std::optional<ExtensionItem> item;
    };
    // Every registry item has the Safari kind label, the browser "Safari" and removable false,
    // whatever the line.
    auto safari = [](const char* name, const char* path, std::optional<QString> version) {
        return ExtensionItem{name, "Расширение Safari", path, version, false, QStringLiteral("Safari")};
    };
    // Row 1: a leading "+" and spaces are skipped, the path is the last tab field, and the name is
    // the folder before ".app" ("Foo"). Row 2: the version is the text after the last "(" minus
    // the final character, so "1.0 (45))" gives "45)", and padding around the fields is trimmed.
    // Row 3: with no ".app" in the path, the name is the file name "Loose.appex".
    const Row rows[] = {
        {"+    com.example.Blocker(2.1)\tABCDEF-1234\t2024-01-02 03:04:05 "
         "+0000\t/Applications/Foo.app/Contents/PlugIns/"
         "Blocker.appex",
         safari("Foo", "/Applications/Foo.app/Contents/PlugIns/Blocker.appex", "2.1")},
        {"  com.example.x(1.0 (45))\t\tU\t\t2024\t /Users/u/Apps/Bar Baz.app/Contents/PlugIns/X.appex  ",
         safari("Bar Baz", "/Users/u/Apps/Bar Baz.app/Contents/PlugIns/X.appex", "45)")},
        {"com.example.loose(3)\tU\tD\t/Library/Ext/Loose.appex",
         safari("Loose.appex", "/Library/Ext/Loose.appex", "3")},
        // No parenthesis, or one that never closes: no version (never the identifier cut short).
        {"com.example.plain\tU\tD\t/A/Plain.app/X.appex",
         safari("Plain", "/A/Plain.app/X.appex", std::nullopt)},
        {"com.example.open(2.0\tU\tD\t/A/Open.app/X.appex",
         safari("Open", "/A/Open.app/X.appex", std::nullopt)},
        {"com.example.empty()\tU\tD\t/A/E.app/X.appex", safari("E", "/A/E.app/X.appex", std::nullopt)},
        {"com.example.three(1)\tU\t/A/Three.app/X.appex", std::nullopt},
        {"", std::nullopt},
    };
    // The row line is printed with any failure, since identical item expectations would otherwise
    // be hard to tell apart.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(Extensions::registryItem(QString::fromUtf8(r.line)), r.item);
    }
}

// Each protocol is asked for separately, and the script records its arguments in $HOME/asked,
// which also shows that HOME is the fixture home when the tool runs.
TEST(ExtensionsList, RegistryToolRunWithItsFixedArgumentsPerProtocol) {
    Fixture fx;
    ToolReset reset;
    // Records what it was asked and answers per protocol; an error exit is parsed all the same.
    fakePluginkit(fx, "echo \"$*\" >> \"$HOME/asked\"\n"
                      "case \"$3\" in\n"
                      "com.apple.Safari.web-extension) printf '+ "
                      "a.b(1.2)\\tU\\tD\\t/Applications/Web.app/Contents/PlugIns/W.appex\\n"
                      "no appex here\\tU\\tD\\t/x\\n\\n';;\n"
                      "com.apple.Safari.extension) printf "
                      "'c.d(0.9)\\tU\\tD\\t/Applications/Old.app/Contents/PlugIns/O.appex\\n"
                      "c.d(0.9)\\tU\\tD\\t/Applications/Old.app/Contents/PlugIns/O.appex\\n'; exit 1;;\n"
                      "com.apple.Safari.content-blocker) printf 'e.f(5)\\tU\\t/short.appex\\n';;\n"
                      "esac");
    // A line whose path is not an .appex bundle, a blank line and the three-field content-blocker
    // line all give nothing. Both copies of "Old" remain, even though that run exited with status
    // 1.
    const QList<ExtensionItem> found = Extensions::list(fx.home());
    // Web comes first because protocols are asked in a fixed order, with web-extension first.
    EXPECT_EQ(names(found), (QStringList{"Web", "Old", "Old"})); // no de-duplication
    EXPECT_EQ(found[0].version, QStringLiteral("1.2"));
    QFile asked(fx.homePath("asked"));
    ASSERT_TRUE(asked.open(QIODevice::ReadOnly));
    // The arguments are exactly "-mAv -p <protocol>", one call per protocol, in this order.
    EXPECT_EQ(asked.readAll(), QByteArray("-mAv -p com.apple.Safari.web-extension\n"
                                          "-mAv -p com.apple.Safari.extension\n"
                                          "-mAv -p com.apple.Safari.content-blocker\n"));
}

// With no tool and no bundles or profiles, the list is empty and not an error.
TEST(ExtensionsList, NothingOnAFreshHomeWithoutTheTool) {
    Fixture fx;
    ToolReset reset;
    Platform::setToolPath(QStringLiteral("/usr/bin/pluginkit"), fx.homePath("bin/missing"));
    EXPECT_TRUE(Extensions::list(fx.home()).isEmpty());
}

// For each browser, profiles are read in profile order; each extension identifier is listed once,
// and the path reported is the identifier folder, not the version folder.
TEST(ExtensionsList, ChromiumExtensionsProfileByProfile) {
    Fixture fx;
    ToolReset reset;
    Platform::setToolPath(QStringLiteral("/usr/bin/pluginkit"), fx.homePath("bin/missing"));
    const QString chrome = fx.homePath("Library/Application Support/Google/Chrome");
    const QString yandex = fx.homePath("Library/Application Support/Yandex/YandexBrowser");
    // Text order of versions: 1.9.0_0 is after 1.10.0_0.
    chromeExtension(chrome + "/Default", "aaa", "1.10.0_0", R"({"name": "Old", "version": "1.10.0"})");
    // Version folders are compared as text, where "1.10.0_0" < "1.9.0_0", so the last one,
    // "1.9.0_0", is read and gives "Plain" with version "1.9.0".
    chromeExtension(chrome + "/Default", "aaa", "1.9.0_0", R"({"name": "Plain", "version": "1.9.0"})");
    // The same identifier in a later profile is listed once, from "Default".
    chromeExtension(chrome + "/Profile 1", "aaa", "9.0_0", R"({"name": "Again", "version": "9"})");
    // A translated name: ru has no such message, the default locale "de" has it in another case.
    const QString bbb =
        chromeExtension(chrome + "/Profile 1", "bbb", "2.0_0",
                        R"({"name": "__MSG_appName__", "default_locale": "de", "version": 2})");
    writeJson(bbb + "/_locales/ru/messages.json", R"({"other": {"message": "Другое"}})");
    // The key is matched without regard to case, so "APPNAME" answers "appName". The version is
    // the number 2, not a string, so it is dropped.
    writeJson(bbb + "/_locales/de/messages.json", R"({"APPNAME": {"message": "Übersetzer"}})");
    // Not an extension: no manifest, bad JSON, an array, a name that is not a string, an empty folder.
    chromeExtension(chrome + "/Profile 1", "ccc", "1_0", "not json");
    chromeExtension(chrome + "/Profile 1", "ddd", "1_0", "[1, 2]");
    chromeExtension(chrome + "/Profile 1", "eee", "1_0", R"({"name": 5})");
    Fixture::mkdirs(chrome + "/Profile 1/Extensions/fff");
    // An identifier folder with no version folder, and a version folder with no manifest, give
    // nothing.
    Fixture::mkdirs(chrome + "/Profile 1/Extensions/ggg/1_0");
    // "ccc" still counts from a later profile whose manifest is sound.
    chromeExtension(chrome + "/Profile 2", "ccc", "1_0", R"({"name": "Fixed"})");
    // The same identifier in another browser is listed for that browser too.
    chromeExtension(yandex + "/Default", "aaa", "1_0", R"({"name": "Plain"})");
    // Not a profile.
    chromeExtension(chrome + "/System Profile", "zzz", "1_0", R"({"name": "Hidden"})");

    // Only an extension whose manifest is read marks its identifier as seen; an unreadable "ccc"
    // does not block the sound "ccc" in Profile 2. The Yandex "aaa" has its own kind and browser
    // labels. "System Profile" is not a profile, so "Hidden" is absent.
    const QList<ExtensionItem> found = Extensions::list(fx.home());
    EXPECT_EQ(found, (QList<ExtensionItem>{
                         {"Plain", "Расширение Chrome", chrome + "/Default/Extensions/aaa", "1.9.0", false,
                          "Chrome"},
                         {"Übersetzer", "Расширение Chrome", chrome + "/Profile 1/Extensions/bbb",
                          std::nullopt, false, "Chrome"},
                         {"Fixed", "Расширение Chrome", chrome + "/Profile 2/Extensions/ccc", std::nullopt,
                          false, "Chrome"},
                         {"Plain", "Расширение Яндекс Браузер", yandex + "/Default/Extensions/aaa",
                          std::nullopt, false, "Яндекс Браузер"},
                     }));
}

// An extension inside a profile with an undecodable name is still found through the raw path. The
// displayed path carries the replacement mark.
TEST(ExtensionsList, ExtensionsOfAProfileWhoseNameIsNotUtf8AreListed) {
    Fixture fx;
    ToolReset reset;
    Platform::setToolPath(QStringLiteral("/usr/bin/pluginkit"), fx.homePath("bin/missing"));
    const QString chrome = fx.homePath("Library/Application Support/Google/Chrome");
    const QString ext =
        chromeExtension(chrome + "/odd", "aaa", "1.0_0", R"({"name": "__MSG_title__", "version": "1.0"})");
    writeJson(ext + "/_locales/en/messages.json", R"({"title": {"message": "Odd one"}})");
    const QByteArray odd = QFile::encodeName(chrome) + "/Profile \xff";
    // The profile is created under a readable name and then renamed to a raw byte name, because
    // the extension helper works only with QString paths.
    ASSERT_EQ(::rename(QFile::encodeName(chrome + "/odd").constData(), odd.constData()), 0);

    const QString shown = QFile::decodeName(odd);
    ASSERT_TRUE(shown.contains(QChar::ReplacementCharacter));
    EXPECT_EQ(Extensions::browserProfiles(chrome), QStringList{shown});
    EXPECT_EQ(Extensions::browserProfileFolders(chrome), QList<QByteArray>{odd});
    EXPECT_EQ(Extensions::list(fx.home()),
              (QList<ExtensionItem>{
                  {"Odd one", "Расширение Chrome", shown + "/Extensions/aaa", "1.0", false, "Chrome"}}));
}

// Translation candidates are tried in this order: "ru", then the default locale, then "en", then
// "en_US". The first messages file holding the key wins.
TEST(ExtensionsList, ReadableNameLooksUpTranslationsInOrder) {
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath("ext/1_0"));
    const QJsonObject de{{"default_locale", "de"}};
    // Only names that start with "__MSG_" and end with "__" are translated; anything else is
    // returned unchanged.
    EXPECT_EQ(Extensions::readableName("Plain", de, dir), QStringLiteral("Plain"));
    EXPECT_EQ(Extensions::readableName("__MSG_x", de, dir), QStringLiteral("__MSG_x"));
    EXPECT_EQ(Extensions::readableName("MSG_x__", de, dir), QStringLiteral("MSG_x__"));
    // Prefix and suffix overlap: an empty key, never a read past the end.
    EXPECT_EQ(Extensions::readableName("__MSG__", de, dir), QString());
    EXPECT_EQ(Extensions::readableName("__MSG___", de, dir), QString());
    // Nothing translated: the key in lower case.
    EXPECT_EQ(Extensions::readableName("__MSG_AppName__", de, dir), QStringLiteral("appname"));

    struct Step {
        const char* locale;
        QByteArray messages;
        const char* expected;
    };
    // Each step adds a file for an earlier candidate, which then wins.
    const Step steps[] = {
        {"en_US", R"({"appName": {"message": "US"}})", "US"},
        {"en", R"({"appName": {"message": "EN"}})", "EN"},
        {"de", R"({"appname": {"message": "DE"}})", "DE"},
        {"ru", R"({"AppName": {"message": "RU"}})", "RU"},
    };
    // Files are added from the last candidate to the first, so each step's file takes over from
    // the one before: "en_US", then "en", then "de", then "ru".
    for (const Step& s : steps) {
        writeJson(dir + "/_locales/" + s.locale + "/messages.json", s.messages);
        EXPECT_EQ(Extensions::readableName("__MSG_appName__", de, dir), QString::fromUtf8(s.expected))
            << s.locale;
    }
    // A damaged or unsuitable entry moves on to the next candidate.
    writeJson(dir + "/_locales/ru/messages.json", "{broken");
    // An unparsable file, a message that is not a string, or an entry that is not an object each
    // make the lookup skip "ru" and fall through to "de".
    EXPECT_EQ(Extensions::readableName("__MSG_appName__", de, dir), QStringLiteral("DE"));
    writeJson(dir + "/_locales/ru/messages.json", R"({"appname": {"message": 5}})");
    EXPECT_EQ(Extensions::readableName("__MSG_appName__", de, dir), QStringLiteral("DE"));
    writeJson(dir + "/_locales/ru/messages.json", R"({"appname": "RU"})");
    EXPECT_EQ(Extensions::readableName("__MSG_appName__", de, dir), QStringLiteral("DE"));
    // No default locale, or one that is not a string: "en" stands in.
    EXPECT_EQ(Extensions::readableName("__MSG_appName__", QJsonObject{}, dir), QStringLiteral("EN"));
    EXPECT_EQ(Extensions::readableName("__MSG_appName__", QJsonObject{{"default_locale", 3}}, dir),
              QStringLiteral("EN"));
}

// The default locale becomes a folder name under _locales, so values that could leave that folder
// must be rejected.
TEST(ExtensionsList, DefaultLocaleCannotLeadOutOfTheExtension) {
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath("ext/1_0"));
    // A translation file planted outside the extension.
    writeJson(fx.homePath("ext/secret/messages.json"), R"({"appname": {"message": "outside"}})");
    writeJson(fx.homePath("secret/messages.json"), R"({"appname": {"message": "outside"}})");
    // Parent steps, an empty string, a slash and a 23-character name are each rejected. No
    // candidate file exists in dir here, so every case ends with the lower-cased key.
    for (const char* bad :
         {"../../secret", "../secret", "de/../../../secret", "", "a-very-long-locale-name", "de/x"})
        EXPECT_EQ(Extensions::readableName("__MSG_appName__", QJsonObject{{"default_locale", bad}}, dir),
                  QStringLiteral("appname"))
            << bad;
    // Letters, a hyphen and an underscore make an accepted locale name, and its file is read.
    writeJson(dir + "/_locales/pt-BR_x/messages.json", R"({"appname": {"message": "ok"}})");
    EXPECT_EQ(Extensions::readableName("__MSG_appName__", QJsonObject{{"default_locale", "pt-BR_x"}}, dir),
              QStringLiteral("ok"));
}

// Bad manifests are skipped one by one, without stopping the rest of the listing.
TEST(ExtensionsList, BadFilesAreSkippedWithoutHarm) {
    Fixture fx;
    ToolReset reset;
    Platform::setToolPath(QStringLiteral("/usr/bin/pluginkit"), fx.homePath("bin/missing"));
    const QString chrome = fx.homePath("Library/Application Support/Google/Chrome");
    // A huge manifest, a FIFO in its place, a profile that is a link, wrong types.
    QByteArray huge = R"({"name": "Huge", "pad": ")";
    // The 5 MiB padding makes the manifest too large, so "Huge" is skipped.
    huge += QByteArray(5 * 1024 * 1024, 'x');
    huge += "\"}";
    chromeExtension(chrome + "/Default", "huge", "1_0", huge);
    const QString fifo = Fixture::mkdirs(chrome + "/Default/Extensions/fifo/1_0");
    // A FIFO in place of manifest.json must be skipped without being read; opening a FIFO to read
    // blocks until a writer appears, so reading it would stall the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo + "/manifest.json").constData(), 0644), 0);
    // Fields of the wrong type are ignored: the array version gives no version and the object
    // default_locale is not used, but "Typed" is still listed.
    chromeExtension(chrome + "/Default", "types", "1_0",
                    R"({"name": "Typed", "version": ["1"], "default_locale": {}})");
    chromeExtension(fx.homePath("elsewhere"), "linked", "1_0", R"({"name": "Linked"})");
    // Profile 1 is a link to a folder outside the data folder, and its extensions are still
    // listed.
    Fixture::symlink(fx.homePath("elsewhere"), chrome + "/Profile 1");
    const QList<ExtensionItem> found = Extensions::list(fx.home());
    QStringList n = names(found);
    // The names are sorted, so the check does not depend on listing order.
    n.sort();
    // The linked profile is followed as the browser itself would (a link at a profile is its own).
    EXPECT_EQ(n, (QStringList{"Linked", "Typed"}));
}

// Plug-ins whose names are not valid UTF-8 are listed, shown with the replacement mark; removing one
// fails clearly and leaves it in place, as its text names nothing.
TEST(ExtensionsList, LibraryPluginsWhoseNamesAreNotUtf8AreListedAndTheirRemovalFails) {
    Fixture fx;
    ToolReset reset;
    Platform::setToolPath(QStringLiteral("/usr/bin/pluginkit"), fx.homePath("bin/missing"));
    // The bundle is created under a readable name so writePlist can be used, then renamed to a
    // byte name that is not valid UTF-8.
    const QString mine = fx.homePath("Library/QuickLook/Mine.qlgenerator");
    Fixture::writePlist(mine + "/Contents/Info.plist", {{"CFBundleShortVersionString", "3.0"}});
    const QByteArray odd = QFile::encodeName(fx.homePath("Library/QuickLook/")) + "Caf\xe9.qlgenerator";
    ASSERT_EQ(::rename(QFile::encodeName(mine).constData(), odd.constData()), 0);
    Fixture::mkdirs(fx.rootPath("/Library/Spotlight"));
    // The shared Spotlight bundle's name has two invalid bytes, and it has no Info.plist, so it
    // gets no version.
    const QByteArray shared = QFile::encodeName(fx.rootPath("/Library/Spotlight/")) + "\xff\xfe.mdimporter";
    ASSERT_EQ(::mkdir(shared.constData(), 0755), 0);

    const QList<ExtensionItem> found = Extensions::list(fx.home());
    // Each invalid byte shows as one replacement mark. The user's item comes first and is
    // removable, keeping its version "3.0".
    EXPECT_EQ(found, (QList<ExtensionItem>{
                         {QStringLiteral("Caf\uFFFD"), "Просмотр Quick Look", QFile::decodeName(odd), "3.0",
                          true, std::nullopt},
                         {QStringLiteral("\uFFFD\uFFFD"), "Плагин Spotlight", QFile::decodeName(shared),
                          std::nullopt, false, std::nullopt},
                     }));
    ASSERT_FALSE(found.isEmpty());
    // The decoded path names no file on disk, so the move refuses it.
    const Trash::Result r = Trash::move({found[0].path}, SafetyOperation::extensions);
    EXPECT_TRUE(r.moved.isEmpty());
    // The error pairs the displayed file name with the fixed undecodable-name text, and nothing is
    // moved.
    EXPECT_EQ(r.errors, QStringList{QStringLiteral("Caf\uFFFD.qlgenerator: ") + undecodableNameText()});
    struct stat st;
    // lstat still finds the Info.plist, which confirms the bundle was left in place.
    EXPECT_EQ(::lstat((odd + "/Contents/Info.plist").constData(), &st), 0);
}
