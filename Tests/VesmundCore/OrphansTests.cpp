#include "AppUninstaller.h"
#include "Common.h"
#include "Fixture.h"
#include "NameKinds.h"
#include "Orphans.h"
#include "PlistReads.h"
#include "Unprivileged.h"

#include <QFile>
#include <QHash>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "Folder/name" → application, for what find reports.
QHash<QString, QString> found(const Fixture& fx) {
    ScanProgress progress;
    QHash<QString, QString> out;
    for (const OrphanItem& item : Orphans::find(fx.home(), progress))
        out.insert(item.url.mid(fx.homePath("Library/").size()), item.app);
    return out;
}

} // namespace

TEST(Orphans, AttributionTable) {
    Fixture fx;
    const QString lib = fx.homePath("Library");
    Fixture::makeApp(fx.rootPath("/Applications/Editor.app"), "com.acme.editor");
    Fixture::makeApp(fx.rootPath("/Applications/Studio Max.app"), "org.other.studiomax");
    Fixture::mkdirs(fx.rootPath("/System/Applications/Slack.app"));
    struct Case {
        const char* rel;
        const char* app; // empty: not reported
    };
    const QList<Case> cases = {
        {"Preferences/com.apple.Safari.plist", ""},
        {"Preferences/com.acme.editor.plist", ""},          // installed identifier
        {"Application Support/com.acme.editor.helper", ""}, // below an installed identifier
        {"Caches/com.acme", ""},                            // an installed identifier begins with it
        {"Caches/com.acme.other", ""},                      // installed vendor
        {"Caches/io.sentry.anything", ""},                  // library vendor
        {"Caches/com.github.electron.framework", ""},       // three-component library vendor
        {"Caches/com.google.firebase", ""},                 // the vendor itself
        {"Caches/net.maker.studiomax.helper", ""},          // token inside an installed name
        {"Caches/net.maker.tool", "Tool"},                  // token of three letters never counts
        {"Saved Application State/com.gone.writer.savedState", "Writer"},
        {"Saved Application State/com.gone.editor.savedState", ""}, // token of an installed identifier
        {"Preferences/com.gone.updater.plist", "Gone updater"},
        {"Containers/com.gone.my_tool", "Gone my tool"},
        {"Logs/com.gone.paint.agent", "Paint"},
        {"Caches/com.gone.app", "Gone"},
        {"HTTPStorages/com.gone.web.binarycookies", "Web"},
        {"Caches/Firefox", "Firefox"},        // plain name, application absent
        {"Containers/Firefox", ""},           // plain names not matched here
        {"Caches/firefox", ""},               // letter case counts
        {"Application Support/Slack", ""},    // a system application
        {"Caches/group.com.gone.shared", ""}, // not bundle-style, not in the table
        {"Caches/ru.vesmund.Vesmund", ""},    // the program itself
    };
    for (const Case& c : cases)
        Fixture::writeFile(lib + "/" + c.rel, 10);
    Fixture::makeApp(fx.homePath("Applications/Gone Helper.app"),
                     "com.gone.helper");                                            // makes com.gone a vendor
    QFile::remove(fx.homePath("Applications/Gone Helper.app/Contents/Info.plist")); // ...until it breaks
    const auto result = found(fx);
    for (const Case& c : cases) {
        const QString app = QString::fromUtf8(c.app);
        if (app.isEmpty())
            EXPECT_FALSE(result.contains(c.rel)) << c.rel;
        else
            EXPECT_EQ(result.value(c.rel), app) << c.rel;
    }
}

TEST(Orphans, InstalledElsewhereKeepsTheItem) {
    Fixture fx;
    Fixture::writeFile(fx.homePath("Library/Preferences/com.gone.thing.plist"), 10);
    EXPECT_TRUE(found(fx).contains("Preferences/com.gone.thing.plist"));
    // An application with exactly that identifier somewhere the register looks.
    Fixture::makeApp(fx.rootPath("/Applications/Tools/Deep/Thing.app"), "com.gone.thing");
    EXPECT_FALSE(found(fx).contains("Preferences/com.gone.thing.plist"));
}

// An installed identifier that is a bare word ("com") claims only items named exactly after it, not
// every "com.*" item of the applications already removed.
TEST(Orphans, AnInstalledBareWordIdentifierClaimsNoOtherNames) {
    Fixture fx;
    Fixture::writeFile(fx.homePath("Library/Preferences/com.gone.thing.plist"), 10);
    Fixture::writeFile(fx.homePath("Library/Caches/org.gone.other"), 10);
    Fixture::makeApp(fx.rootPath("/Applications/C.app"), "com");
    Fixture::makeApp(fx.rootPath("/Applications/O.app"), "org");
    const auto result = found(fx);
    EXPECT_EQ(result.value("Preferences/com.gone.thing.plist"), "Thing");
    EXPECT_EQ(result.value("Caches/org.gone.other"), "Other");
}

// A home with many leftovers and a full Trash: the applications are looked up once for the whole
// search, not once more (with every bundle's Info.plist and the whole Trash) for each leftover.
TEST(Orphans, TheApplicationsAreReadOnceHoweverManyLeftoversThereAre) {
    Fixture fx;
    Fixture::makeApp(fx.rootPath("/Applications/Editor.app"), "com.acme.editor");
    constexpr int leftovers = 30;
    for (int i = 0; i < leftovers; ++i)
        Fixture::writeFile(fx.homePath(QStringLiteral("Library/Preferences/com.gone%1.app.plist").arg(i)), 10);
    PlistReads reads(fx.rootPath("/Applications/Editor.app"));
    ASSERT_TRUE(reads.watching());
    EXPECT_EQ(found(fx).size(), leftovers);
    const int opened = reads.count();
    // Once for the list of applications, once for the register.
    EXPECT_LE(opened, 2);
}

TEST(Orphans, LaunchAgents) {
    Fixture fx;
    const QString agents = fx.homePath("Library/LaunchAgents");
    Fixture::writeFile(fx.homePath("bin/present"), 10);
    Fixture::writePlist(agents + "/com.gone.present.plist", {{"Program", "~/bin/present"}});
    Fixture::writePlist(agents + "/com.gone.args.plist",
                        {{"ProgramArguments", QVariantList{fx.homePath("bin/present"), "-x"}}},
                        Fixture::PlistFormat::binary);
    Fixture::writePlist(agents + "/com.gone.missing.plist", {{"Program", "/nowhere/at/all"}});
    Fixture::writeFile(agents + "/com.gone.damaged.plist",
                       QByteArray("<?xml version=\"1.0\"?><plist><dict><key>"));
    Fixture::writePlist(agents + "/com.gone.dots.plist", {{"Program", fx.homePath("bin/../bin/present")}});
    const auto result = found(fx);
    EXPECT_FALSE(result.contains("LaunchAgents/com.gone.present.plist"));
    EXPECT_FALSE(result.contains("LaunchAgents/com.gone.args.plist"));
    EXPECT_FALSE(result.contains("LaunchAgents/com.gone.dots.plist"));
    EXPECT_EQ(result.value("LaunchAgents/com.gone.missing.plist"), "Missing");
    EXPECT_EQ(result.value("LaunchAgents/com.gone.damaged.plist"), "Damaged");
}

TEST(Orphans, SizesOrderCancelAndBadPlaces) {
    Fixture fx;
    const QString lib = fx.homePath("Library");
    Fixture::writeFile(lib + "/Caches/com.gone.big/blob", 100000);
    Fixture::writeFile(lib + "/Caches/com.gone.first", 10);
    Fixture::writeFile(lib + "/Preferences/com.gone.second.plist", 10);
    Fixture::symlink("/usr", lib + "/Logs/com.gone.link");
    Fixture::writeFile(lib + "/Containers", 10); // a file where a folder should be
    ScanProgress progress;
    const auto items = Orphans::find(fx.home(), progress);
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0].app, "Big");
    EXPECT_EQ(items[0].kind, QStringLiteral("Кэш"));
    EXPECT_EQ(items[1].url, lib + "/Caches/com.gone.first");
    EXPECT_EQ(items[2].url, lib + "/Preferences/com.gone.second.plist");
    EXPECT_EQ(items[3].size, 0);
    EXPECT_EQ(progress.files(), 4);
    EXPECT_EQ(progress.phase(), QStringLiteral("Сверяю остатки с программами…"));

    ScanProgress cancelled;
    cancelled.cancel();
    EXPECT_TRUE(Orphans::find(fx.home(), cancelled).isEmpty());
}

TEST(Orphans, ReadableNames) {
    const QList<std::pair<const char*, const char*>> cases = {
        {"com.acme.installer", "Acme installer"}, {"com.acme.my_tool", "Acme my tool"},
        {"com.acme.studio.helper", "Studio"},     {"com.acme.app", "Acme"},
        {"com.acme.updater", "Acme updater"},     {"com.acme.studio.agent", "Studio"},
        {"com.updater.updater", "Updater"},       {"single", "Single"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Orphans::readableName(in), QString(out)) << in;
    EXPECT_EQ(Orphans::vendor("com..acme.x"), "com.acme");
    EXPECT_EQ(Orphans::vendor("single"), "single");
}

// An installed application whose bundle or folder name is not valid UTF-8 is still installed: its
// data is never offered as left behind.
TEST(Orphans, DataOfAppsInstalledUnderNamesThatAreNotUtf8IsKept) {
    Fixture fx;
    const QString lib = fx.homePath("Library");
    struct Case {
        QString folder;   // an applications folder
        const char* made; // made under this readable name, then renamed
        QByteArray renamed;
        const char* id;
    };
    const Case cases[] = {
        {fx.rootPath("/Applications"), "Paint.app", "Pa\xefnt.app", "com.gone.paint"},
        {fx.rootPath("/Applications"), "Tools", "Caf\xe9 tools", "com.gone.tool"}, // holds Tool.app
        {fx.homePath("Applications"), "Home.app", "H\xf6me.app", "com.gone.home"},
    };
    for (const Case& c : cases) {
        const QString made = c.folder + u'/' + QString::fromUtf8(c.made);
        Fixture::makeApp(made.endsWith(".app") ? made : made + "/Tool.app", c.id);
        const QByteArray folder = QFile::encodeName(c.folder);
        ASSERT_EQ(::rename((folder + '/' + c.made).constData(), (folder + '/' + c.renamed).constData()), 0);
        Fixture::writeFile(lib + "/Caches/" + c.id, 10);
        Fixture::writeFile(lib + "/Preferences/" + c.id + ".plist", 10);
    }
    // Of no installed application, nor of their vendor (now that the odd-named ones are listed too).
    Fixture::writeFile(lib + "/Caches/org.lone.writer", 10);
    EXPECT_EQ(found(fx), (QHash<QString, QString>{{"Caches/org.lone.writer", "Writer"}}));
    EXPECT_EQ(
        installedAppURLs("com.gone.paint"),
        QStringList{QFile::decodeName(QFile::encodeName(fx.rootPath("/Applications")) + "/Pa\xefnt.app")});
    EXPECT_TRUE(isAppInstalled("com.gone.tool"));
    EXPECT_TRUE(isAppInstalled("com.gone.home"));
}

// What an application left behind, found for its removal or as an orphan: an entry whose name is not
// valid UTF-8 is listed with its own size (shown with the replacement mark), and removing it fails
// clearly while it stays. Names that show alike are left out: no text could tell which is meant.
TEST(LeftBehind, NamesThatAreNotUtf8AreListedAndTheirRemovalFails) {
    Fixture fx;
    const QString app = Fixture::makeApp(fx.rootPath("/Applications/Editor.app"), "com.example.editor");
    const QByteArray caches = QFile::encodeName(Fixture::mkdirs(fx.homePath("Library/Caches")));
    const QByteArray mark("\xef\xbf\xbd");
    for (const QByteArray& n :
         {QByteArray("com.example.editor.caf\xe9"), QByteArray("com.example.editor.tw\xff"),
          "com.example.editor.tw" + mark, QByteArray("com.gone.caf\xe9"), QByteArray("com.gone.tw\xff"),
          "com.gone.tw" + mark})
        ASSERT_TRUE(NameKinds::writeRaw(caches + '/' + n, QByteArray(5000, 'x')));
    using Found = QList<std::pair<QString, qint64>>;
    struct Section {
        const char* what;
        QByteArray odd;
        SafetyOperation op;
        std::function<Found()> find;
    };
    const Section sections[] = {
        {"an application's leftovers", "com.example.editor.caf\xe9", SafetyOperation::uninstall,
         [&] {
             InstalledApp editor;
             editor.url = app;
             editor.bundleID = "com.example.editor";
             editor.name = "Editor";
             Found out;
             for (const AppLeftover& l : AppUninstaller::leftovers(editor, {}, fx.home()))
                 out.push_back({l.url, l.size});
             return out;
         }},
        {"orphans", "com.gone.caf\xe9", SafetyOperation::leftovers,
         [&] {
             ScanProgress progress;
             Found out;
             for (const OrphanItem& o : Orphans::find(fx.home(), progress))
                 out.push_back({o.url, o.size});
             return out;
         }},
    };
    for (const Section& s : sections) {
        SCOPED_TRACE(s.what);
        const QByteArray raw = caches + '/' + s.odd;
        struct stat st;
        ASSERT_EQ(::lstat(raw.constData(), &st), 0);
        const QString shown = QFile::decodeName(raw);
        EXPECT_EQ(s.find(), (Found{{shown, qint64(st.st_blocks) * 512}}));
        const Trash::Result r = Trash::move({shown}, s.op);
        EXPECT_TRUE(r.moved.isEmpty());
        EXPECT_EQ(r.errors,
                  QStringList{shown.mid(shown.lastIndexOf(u'/') + 1) + ": " + undecodableNameText()});
        EXPECT_EQ(::lstat(raw.constData(), &st), 0);
    }
}

// A place closed to the user is passed over and told: one of the Library folders, a leftover's own
// folder (offered at what could be measured), and an applications folder, whose applications the
// search then cannot know as installed. A missing place, or a file where a folder should be, is not.
TEST(Orphans, PlacesClosedToTheUserAreTold) {
    Fixture fx;
    const QString lib = fx.homePath("Library");
    Fixture::writeFile(lib + "/Caches/com.gone.open/c.db", 8192);
    Fixture::writeFile(lib + "/Caches/com.gone.shut/c.db", 8192);
    Fixture::writeFile(lib + "/Logs/com.gone.log", 10);
    Fixture::writeFile(lib + "/Containers", 10);
    Fixture::makeApp(fx.rootPath("/Applications/Vendor/Tool.app"), "com.vendor.tool");
    const QStringList closed = {fx.rootPath("/Applications/Vendor"), lib + "/Caches/com.gone.shut",
                                lib + "/Logs"};
    for (const QString& c : closed)
        ASSERT_EQ(::chmod(QFile::encodeName(c).constData(), 0), 0);
    EXPECT_TRUE(withoutFilePrivileges([&] {
        ScanProgress p;
        QStringList urls;
        for (const OrphanItem& item : Orphans::find(fx.home(), p))
            urls << item.url;
        EXPECT_EQ(urls, (QStringList{lib + "/Caches/com.gone.open", lib + "/Caches/com.gone.shut"}));
        EXPECT_EQ(p.unreadable(), (QList<ScanProgress::Unreadable>{
                                      {closed[0], EACCES}, {closed[1], EACCES}, {closed[2], EACCES}}));
        EXPECT_EQ(p.unreadableCount(), 3);
    }));
    for (const QString& c : closed)
        ::chmod(QFile::encodeName(c).constData(), 0755);
}
