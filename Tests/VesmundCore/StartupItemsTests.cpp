/*
 * These tests cover StartupItems, which lists launchd job files from the user's
 * Library/LaunchAgents and the machine-wide LaunchAgents and LaunchDaemons folders. It combines
 * each job's own Disabled key with what launchctl print-disabled reports, and switches user jobs
 * on or off by running launchctl. The StartupItemsTest fixture builds a temporary home and root
 * with Fixture, writes job files into them, and points the launchctl tool path at a fake shell
 * script through Platform::setToolPath. Some tests log the fake's arguments with loggingTool and
 * compare them through loggedRuns. Tests that assert Platform::standInFolder is non-empty override
 * no tool path and read back real switches.
 */
#include "Common.h"
#include "FakeTool.h"
#include "Fixture.h"
#include "Platform/ToolTable.h"
#include "StartupItems.h"
#include "Unprivileged.h"

#include <QDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Key that Platform::setToolPath overrides, so running this path reaches the test's fake script.
// The "could not start" message at the end of SwitchingOffReportsTheDisableError names this path,
// not the override.
const QString launchctlPath = QStringLiteral("/bin/launchctl");

QString gui() {
    // Builds the launchd domain for the current user, for example "gui/501" for uid 501. It
    // prefixes every expected bootout, disable, enable and bootstrap line.
    return QStringLiteral("gui/") + QString::number(::getuid());
}

class StartupItemsTest : public ::testing::Test {
  protected:
    // Clears the tool path overrides each test sets, so one test's fake launchctl never answers in
    // the next.
    void TearDown() override { Platform::resetToolPaths(); }
    // Owns the temporary home and root folders that every job file and log is written under.
    Fixture fx;
    QString agents() const { return fx.homePath(QStringLiteral("Library/LaunchAgents")); }
    // Creates the agents folder first, then writes the plist in the given format. It returns the
    // full path, which tests compare with StartupItem::plist.
    QString job(const QString& name, const QVariantMap& dict,
                Fixture::PlistFormat format = Fixture::PlistFormat::xml) const {
        const QString path = agents() + u'/' + name;
        Fixture::mkdirs(agents());
        Fixture::writePlist(path, dict, format);
        return path;
    }
    // A launchctl that answers print-disabled with `output`.
    void launchctlPrinting(const QByteArray& output) {
        // The output goes into a file, and the fake launchctl just cats it whatever its arguments
        // are. Every subcommand, print-disabled included, therefore prints the same text and exits
        // with cat's status.
        const QString printed = Fixture::writeFile(fx.homePath(QStringLiteral("printed.txt")), output);
        Platform::setToolPath(launchctlPath, fakeTool(fx, QStringLiteral("launchctl"),
                                                      "cat '" + QFile::encodeName(printed) + "'"));
    }
    // Returns a pointer into `items`, so it is valid only while that list lives. It gives the
    // first match when labels repeat and nullptr when none matches.
    const StartupItem* find(const QList<StartupItem>& items, const QString& label) {
        for (const StartupItem& i : items)
            if (i.label == label) return &i;
        return nullptr;
    }
};

// Only the label and plist are set; every other field keeps StartupItem's default. The switching
// tests use these defaults as a switchable user job unless they change the scope.
StartupItem userItem(const QString& label, const QString& plist) {
    StartupItem i;
    i.label = label;
    i.plist = plist;
    return i;
}

} // namespace

// rawValue maps each scope to its Russian heading, and scopeFromRawValue maps back only on an
// exact match. The lowercased heading on the last line yields nullopt.
TEST(StartupItemScope, RawValuesAreTheHeadings) {
    EXPECT_EQ(StartupItem::rawValue(StartupItem::Scope::user), QStringLiteral("Только для вас"));
    EXPECT_EQ(StartupItem::rawValue(StartupItem::Scope::system), QStringLiteral("Для всех пользователей"));
    EXPECT_EQ(StartupItem::rawValue(StartupItem::Scope::daemon), QStringLiteral("Системная служба"));
    EXPECT_EQ(StartupItem::scopeFromRawValue(QStringLiteral("Системная служба")), StartupItem::Scope::daemon);
    EXPECT_EQ(StartupItem::scopeFromRawValue(QStringLiteral("системная служба")), std::nullopt);
}

// parseDisabled keeps a quoted label only when the word after its closing quote says off. That
// word is "disabled", or the older "true"; "enabled" and "false" mean on. Of the four lines here,
// two are off.
TEST(StartupItemsParse, DisabledLabelsFromRecordedOutput) {
    // The trailing login item associations block holds no labels and adds nothing.
    const QString recorded = QStringLiteral("disabled services = {\n"
                                            "\t\"com.example.agent\" => disabled\n"
                                            "\t\"com.example.on\" => enabled\n"
                                            "\t\"com.apple.old\" => true\n"
                                            "\t\"com.apple.oldon\" => false\n"
                                            "}\n"
                                            "login item associations = {\n"
                                            "}\n");
    EXPECT_EQ(StartupItems::parseDisabled(recorded),
              (QSet<QString>{QStringLiteral("com.example.agent"), QStringLiteral("com.apple.old")}));
    // A line with no quoted label before the arrow gives no label, even though it says disabled.
    EXPECT_TRUE(StartupItems::parseDisabled(QStringLiteral("=> disabled\n")).isEmpty());
    // The answer is what follows the closing quote: a label that holds "=> disabled" is no answer.
    EXPECT_TRUE(StartupItems::parseDisabled(QStringLiteral("\t\"com.a => disabledx\" => enabled\n"
                                                           "\t\"com.b => true\" => false\n"
                                                           "\t\"com.c\" => disabled-not\n"
                                                           "\t\"com.d\" => enabled => disabled\n"))
                    .isEmpty());
    // Here the label itself holds "=> enabled", but the answer after its closing quote is
    // disabled. The whole label, inner arrow included, is returned.
    EXPECT_EQ(StartupItems::parseDisabled(QStringLiteral("\t\"com.e => enabled\" => disabled\n")),
              QSet<QString>{QStringLiteral("com.e => enabled")});
    // Empty input yields an empty set rather than failing.
    EXPECT_TRUE(StartupItems::parseDisabled(QString()).isEmpty());
}

// One user folder holds twelve readable jobs plus decoys. launchctl reports only com.listed.off as
// disabled. The listing must return exactly the twelve, with the fields each case expects.
TEST_F(StartupItemsTest, PropertyListCases) {
    launchctlPrinting("disabled services = {\n\t\"com.listed.off\" => disabled\n}\n");
    // `owner` is the expected ownerApp (nullopt when none); `disabled` is the expected combined
    // off state.
    struct Case {
        QString file;
        QVariantMap dict;
        QString label;
        QString program;
        std::optional<QString> owner;
        bool disabled;
    };
    // Without a Label, the file name minus ".plist" becomes the label, for example
    // "com.example.agent". Program wins over ProgramArguments, giving "/opt/p", not "/opt/q".
    // Empty ProgramArguments gives an empty program. The owner is the outermost ".app" folder
    // under /Applications, "Outer" rather than "Inner", and "Some Tool" keeps its space. A ".App"
    // folder is not an app, so "upper" has no owner.
    const QList<Case> cases = {
        {"com.example.agent.plist",
         {{"ProgramArguments", QVariantList{"/usr/bin/agent", "-x"}}},
         "com.example.agent",
         "/usr/bin/agent",
         std::nullopt,
         false},
        {"both.plist",
         {{"Label", "both"}, {"Program", "/opt/p"}, {"ProgramArguments", QVariantList{"/opt/q"}}},
         "both",
         "/opt/p",
         std::nullopt,
         false},
        {"empty.plist",
         {{"Label", "empty"}, {"ProgramArguments", QVariantList{}}},
         "empty",
         "",
         std::nullopt,
         false},
        {"nested.plist",
         {{"Label", "nested"},
          {"Program", "/Applications/Outer.app/Contents/Library/LoginItems/Inner.app/Contents/MacOS/Inner"}},
         "nested",
         "/Applications/Outer.app/Contents/Library/LoginItems/Inner.app/Contents/MacOS/Inner",
         QString("Outer"),
         false},
        {"tool.plist",
         {{"Label", "tool"}, {"Program", "/Applications/Some Tool.app/Contents/MacOS/agent"}},
         "tool",
         "/Applications/Some Tool.app/Contents/MacOS/agent",
         QString("Some Tool"),
         false},
        {"upper.plist",
         {{"Label", "upper"}, {"Program", "/Applications/X.App/Contents/MacOS/x"}},
         "upper",
         "/Applications/X.App/Contents/MacOS/x",
         std::nullopt,
         false},
        {"numlabel.plist", {{"Label", 7}, {"Program", "/bin/a"}}, "numlabel", "/bin/a", std::nullopt, false},
        {"off.plist", {{"Label", "off"}, {"Disabled", true}}, "off", "", std::nullopt, true},
        {"weird.plist", {{"Label", "weird"}, {"Disabled", "yes"}}, "weird", "", std::nullopt, false},
        {"listed.plist",
         {{"Label", "com.listed.off"}, {"Disabled", false}},
         "com.listed.off",
         "",
         std::nullopt,
         true},
        {"mixed.plist",
         {{"Label", "mixed"}, {"ProgramArguments", QVariantList{"/bin/a", 3}}},
         "mixed",
         "",
         std::nullopt,
         false},
        {".hidden.plist",
         {{"Label", "hidden"}, {"Program", "/bin/odd name;$(x)"}},
         "hidden",
         "/bin/odd name;$(x)",
         std::nullopt,
         false},
    };
    // Later cases: a numeric Label is ignored, so the file name gives "numlabel". A non-boolean
    // Disabled "yes" counts as on. launchctl's off overrides a file Disabled false. A
    // ProgramArguments entry that is not a string empties the program. A dotfile is still read,
    // and its program text is kept verbatim. both.plist is written in binary format to show binary
    // job files read like XML ones.
    for (const Case& c : cases)
        job(c.file, c.dict,
            c.file == "both.plist" ? Fixture::PlistFormat::binary : Fixture::PlistFormat::xml);
    // Never read: wrong names, damaged files, a folder, a link to a huge file.
    Fixture::writeFile(agents() + QStringLiteral("/notes.txt"), QByteArray("x"));
    // The ".PLIST" extension is not matched, so the name check is case-sensitive.
    job(QStringLiteral("job.PLIST"), {{"Label", "upper-ext"}});
    // Truncated XML that cannot parse is skipped, not reported as a job.
    Fixture::writeFile(agents() + QStringLiteral("/broken.plist"),
                       QByteArray("<?xml version=\"1.0\"?><plist><dict><key>"));
    // A property list whose top level is an array, not a dictionary, is skipped.
    Fixture::writeFile(agents() + QStringLiteral("/array.plist"),
                       QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"));
    // A directory whose name ends in .plist is skipped.
    Fixture::mkdirs(agents() + QStringLiteral("/folder.plist"));
    // 64 << 20 is 67108864 bytes (64 MiB), sparse so it takes little disk. The link to it must be
    // skipped rather than parsed.
    Fixture::sparseFile(fx.homePath(QStringLiteral("huge")), qint64(64) << 20);
    Fixture::symlink(fx.homePath(QStringLiteral("huge")), agents() + QStringLiteral("/huge.plist"));

    const QList<StartupItem> items = StartupItems::list(fx.home());
    // The count equals the twelve cases, which proves every decoy was dropped and no job appears
    // twice.
    ASSERT_EQ(items.size(), cases.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const StartupItem* i = find(items, c.label);
        ASSERT_NE(i, nullptr);
        // plist is the full path under the file's own name, ".hidden.plist" included.
        EXPECT_EQ(i->plist, agents() + u'/' + c.file);
        EXPECT_EQ(i->program, c.program);
        EXPECT_EQ(i->ownerApp, c.owner);
        EXPECT_EQ(i->isDisabled, c.disabled);
        EXPECT_EQ(i->scope, StartupItem::Scope::user);
        EXPECT_TRUE(i->canToggle());
        // An item's id is its plist path.
        EXPECT_EQ(i->id(), i->plist);
    }
}

// launchd's own switch wins over a job file's "Disabled" either way: a job the user switched on reads
// back on even when its file says it is off, as launchd then starts it.
TEST_F(StartupItemsTest, LaunchdsSwitchWinsOverTheFilesDisabled) {
    // Both spellings for each answer: enabled and false mean on, disabled and true mean off.
    launchctlPrinting("disabled services = {\n"
                      "\t\"on.new\" => enabled\n"
                      "\t\"on.old\" => false\n"
                      "\t\"off.new\" => disabled\n"
                      "\t\"off.old\" => true\n"
                      "}\n");
    struct Case {
        const char* label;
        std::optional<bool> fileDisabled;
        bool disabled;
    };
    // Read each case as (label, the file's Disabled, expected). on.new says Disabled true in its
    // file, but launchctl says enabled, so it is on. on.new2 is absent from the listing, so its
    // file's true makes it off. off.new's file says false, but launchctl says disabled. plain has
    // neither, so it is on.
    const QList<Case> cases = {
        {"on.new", true, false},   {"on.old", true, false},   {"on.new2", true, true},
        {"off.new", false, true},  {"off.old", std::nullopt, true}, {"plain", std::nullopt, false},
    };
    for (const Case& c : cases) {
        QVariantMap dict{{"Label", c.label}, {"Program", "/bin/true"}};
        // The Disabled key is written only when the case sets it, so nullopt means the key is
        // absent.
        if (c.fileDisabled) dict.insert(QStringLiteral("Disabled"), *c.fileDisabled);
        job(QString::fromLatin1(c.label) + QStringLiteral(".plist"), dict);
    }
    const QList<StartupItem> items = StartupItems::list(fx.home());
    for (const Case& c : cases) {
        const StartupItem* i = find(items, QString::fromLatin1(c.label));
        ASSERT_NE(i, nullptr) << c.label;
        EXPECT_EQ(i->isDisabled, c.disabled) << c.label;
    }
}

// Through the stand-in: switched on, off and on again, each read back as launchd holds it.
TEST_F(StartupItemsTest, AJobOffInItsFileReadsBackAsSwitched) {
    // No tool path is overridden. The test relies on Platform::standInFolder being non-empty, and
    // reads back whatever setEnabled recorded.
    ASSERT_FALSE(Platform::standInFolder().isEmpty());
    job(QStringLiteral("com.off.in.file.plist"),
        {{"Label", "com.off.in.file"}, {"Program", "/bin/true"}, {"Disabled", true}});
    // Lists afresh on every call so each check sees the current record. value(0) yields a default
    // item if the list is empty, and the size check reports that.
    const auto listed = [&] {
        const QList<StartupItem> l = StartupItems::list(fx.home());
        EXPECT_EQ(l.size(), 1);
        return l.value(0);
    };
    // Nothing is recorded yet, so the file's Disabled true decides: off.
    EXPECT_TRUE(listed().isDisabled);
    // On, off, on: after switching on, the recorded switch must override the file's Disabled true.
    for (const bool on : {true, false, true}) {
        EXPECT_EQ(StartupItems::setEnabled(listed(), on), std::nullopt);
        EXPECT_EQ(listed().isDisabled, !on) << (on ? "switched on" : "switched off");
    }
}

// The sort key is ownerApp when present, else the label, compared without case. zeta's key is
// Alpha, the system agent's is Alpha, and daemon d's is alpha; beta and Charlie follow.
TEST_F(StartupItemsTest, ThreeFoldersSortedByOwnerOrLabel) {
    // Empty print-disabled output, so only the files decide.
    launchctlPrinting("");
    job(QStringLiteral("zeta.plist"),
        {{"Label", "zeta"}, {"Program", "/Applications/Alpha.app/Contents/MacOS/a"}});
    job(QStringLiteral("beta.plist"), {{"Label", "beta"}});
    // rootPath places machine-wide folders inside the fixture's root.
    const QString sys = fx.rootPath(QStringLiteral("/Library/LaunchAgents"));
    const QString dmn = fx.rootPath(QStringLiteral("/Library/LaunchDaemons"));
    Fixture::mkdirs(sys);
    Fixture::mkdirs(dmn);
    Fixture::writePlist(sys + QStringLiteral("/a.plist"), {{"Label", "Alpha"}});
    Fixture::writePlist(dmn + QStringLiteral("/d.plist"),
                        {{"Label", "d"}, {"Program", "/Applications/alpha.app/Contents/MacOS/d"}});
    Fixture::writePlist(dmn + QStringLiteral("/c.plist"), {{"Label", "Charlie"}});
    const QList<StartupItem> items = StartupItems::list(fx.home());
    QStringList order;
    for (const StartupItem& i : items)
        order << i.label + u'@' + StartupItem::rawValue(i.scope);
    // Equal keys (Alpha, alpha) keep the gathering order: user first, then agents, then daemons.
    EXPECT_EQ(order, (QStringList{"zeta@Только для вас", "Alpha@Для всех пользователей", "d@Системная служба",
                                  "beta@Только для вас", "Charlie@Системная служба"}));
    // items[1] is the machine-wide agent Alpha, which cannot be toggled.
    EXPECT_FALSE(items[1].canToggle());
}

TEST_F(StartupItemsTest, LaunchctlMissingLeavesTheFilesToDecide) {
    // Points launchctl at a file that does not exist, so it cannot start.
    Platform::setToolPath(launchctlPath, fx.homePath(QStringLiteral("bin/none")));
    job(QStringLiteral("a.plist"), {{"Label", "a"}, {"Disabled", true}});
    job(QStringLiteral("b.plist"), {{"Label", "b"}});
    // A launchctl that cannot start gives no disabled labels.
    EXPECT_TRUE(StartupItems::disabledLabels().isEmpty());
    const QList<StartupItem> items = StartupItems::list(fx.home());
    ASSERT_EQ(items.size(), 2);
    // Sorted by label, a comes first and is off by its own Disabled key; b has none and is on.
    EXPECT_TRUE(items[0].isDisabled);
    EXPECT_FALSE(items[1].isDisabled);
}

TEST_F(StartupItemsTest, SwitchingRunsTheFixedCommandLines) {
    const QString log = fx.homePath(QStringLiteral("log.txt"));
    // The fake appends each run's arguments to `log` and exits 0.
    Platform::setToolPath(launchctlPath, loggingTool(fx, QStringLiteral("launchctl"), log, "exit 0"));
    const StartupItem item =
        userItem(QStringLiteral("com.example.agent"), agents() + QStringLiteral("/a.plist"));
    // Switching off runs bootout then disable on gui/<uid>/<label>. Switching on runs enable then
    // bootstrap with the plist path. The expected log holds no print-disabled, which is run only
    // when a switch fails.
    EXPECT_EQ(StartupItems::setEnabled(item, false), std::nullopt);
    EXPECT_EQ(StartupItems::setEnabled(item, true), std::nullopt);
    const QString target = gui() + QStringLiteral("/com.example.agent");
    EXPECT_EQ(loggedRuns(log), (QStringList{"bootout " + target, "disable " + target, "enable " + target,
                                            "bootstrap " + gui() + u' ' + item.plist}));
}

TEST_F(StartupItemsTest, SwitchingOffReportsTheDisableError) {
    const QString log = fx.homePath(QStringLiteral("log.txt"));
    // bootout fails (ignored); disable fails, which comes back in Russian.
    Platform::setToolPath(
        launchctlPath,
        loggingTool(fx, QStringLiteral("launchctl"), log,
                    "[ \"$1\" = bootout ] && { echo 'Boot-out failed: 3' >&2; exit 3; }\n"
                    "[ \"$1\" = disable ] && { printf 'Not privileged.\\n' >&2; exit 1; }\nexit 0"));
    const StartupItem item = userItem(QStringLiteral("x"), agents() + QStringLiteral("/x.plist"));
    // Only the failed disable is reported, with its exit code 1; bootout's exit 3 is passed over.
    EXPECT_EQ(StartupItems::setEnabled(item, false),
              QStringLiteral("Задачу не удалось отключить: launchctl завершился с кодом 1."));
    // Switching on reports a failed "enable" (the job would stay off) but not a failed "bootstrap".
    Platform::setToolPath(launchctlPath, fakeTool(fx, QStringLiteral("l2"),
                                                  "[ \"$1\" = enable ] && { echo 'Not privileged to set "
                                                  "domain overrides.' >&2; exit 1; }\nexit 5"));
    // (This launchctl cannot tell its switches either: print-disabled ends with 5.)
    EXPECT_EQ(StartupItems::setEnabled(item, true),
              QStringLiteral("Задачу не удалось включить: launchd не может прочитать, какие задачи отключены."));
    // enable succeeds while bootstrap exits 5, and no error is returned.
    Platform::setToolPath(launchctlPath,
                          fakeTool(fx, QStringLiteral("l3"), "[ \"$1\" = enable ] && exit 0\nexit 5"));
    EXPECT_EQ(StartupItems::setEnabled(item, true), std::nullopt);
    // Bootout fails but disable succeeds: done.
    Platform::setToolPath(launchctlPath,
                          fakeTool(fx, QStringLiteral("l4"), "[ \"$1\" = bootout ] && exit 3\nexit 0"));
    // bootout fails but disable succeeds, so the job is off and nothing is reported.
    EXPECT_EQ(StartupItems::setEnabled(item, false), std::nullopt);
    Platform::setToolPath(launchctlPath, fx.homePath(QStringLiteral("bin/none")));
    // A launchctl that cannot start yields a message naming /bin/launchctl itself.
    EXPECT_EQ(StartupItems::setEnabled(item, false), QStringLiteral("Не удалось запустить /bin/launchctl"));
}

// Machine-wide agents and daemons are refused both ways with the administrator-password message.
// Labels with a slash, with a leading dash, or empty are refused as invalid names. None of these
// runs launchctl.
TEST_F(StartupItemsTest, OtherScopesAndOddLabelsRunNothing) {
    const QString log = fx.homePath(QStringLiteral("log.txt"));
    Platform::setToolPath(launchctlPath, loggingTool(fx, QStringLiteral("launchctl"), log, "exit 0"));
    for (StartupItem::Scope s : {StartupItem::Scope::system, StartupItem::Scope::daemon}) {
        StartupItem item =
            userItem(QStringLiteral("com.x"), QStringLiteral("/Library/LaunchDaemons/x.plist"));
        // userItem leaves the scope at its default, so only this line makes the item machine-wide.
        item.scope = s;
        for (bool on : {false, true})
            EXPECT_EQ(StartupItems::setEnabled(item, on),
                      QStringLiteral("Эту задачу можно отключить только с паролем администратора."));
    }
    for (const QString& label : {QStringLiteral("a/b"), QStringLiteral("-h"), QString()}) {
        const auto r =
            StartupItems::setEnabled(userItem(label, agents() + QStringLiteral("/x.plist")), false);
        ASSERT_TRUE(r.has_value());
        // Only the prefix is checked, since the rest of the message quotes the label.
        EXPECT_TRUE(r->startsWith(QStringLiteral("У этой задачи недопустимое имя"))) << r->toStdString();
    }
    // An empty log proves each refusal happened before any launchctl run.
    EXPECT_TRUE(loggedRuns(log).isEmpty());
}

TEST_F(StartupItemsTest, StoppedLaunchctlLeavesTheListingUsable) {
    // The real limit is a minute; a tool that is stopped still leaves the listing usable.
    Platform::setToolPath(launchctlPath, fakeTool(fx, QStringLiteral("launchctl"), "kill -TERM $$"));
    job(QStringLiteral("a.plist"), {{"Label", "a"}});
    // A launchctl killed by a signal gives no disabled labels, and the job file is still listed.
    EXPECT_TRUE(StartupItems::disabledLabels().isEmpty());
    EXPECT_EQ(StartupItems::list(fx.home()).size(), 1);
}

TEST_F(StartupItemsTest, SwitchingThroughTheStandInIsReadBack) {
    ASSERT_FALSE(Platform::standInFolder().isEmpty());
    job(QStringLiteral("com.example.agent.plist"),
        {{"Label", "com.example.agent"}, {"Program", "/bin/true"}});
    QList<StartupItem> items = StartupItems::list(fx.home());
    ASSERT_EQ(items.size(), 1);
    EXPECT_FALSE(items[0].isDisabled);
    // Off then on, each read back by a fresh listing.
    EXPECT_EQ(StartupItems::setEnabled(items[0], false), std::nullopt);
    items = StartupItems::list(fx.home());
    EXPECT_TRUE(items[0].isDisabled);
    EXPECT_EQ(StartupItems::setEnabled(items[0], true), std::nullopt);
    EXPECT_FALSE(StartupItems::list(fx.home())[0].isDisabled);
    // The state lives in the user's state folder.
    EXPECT_TRUE(QFile::exists(fx.homePath(QStringLiteral(".local/state/kalvoro/launchd-overrides"))));
}

// Labels come from files any program may write. One that a command line or launchd's records could not
// keep whole (line breaks, tabs, quotes, NUL, other unprintable characters) is refused before anything
// runs and never switches another job; plain labels, spaces and other scripts included, read back.
TEST_F(StartupItemsTest, OddLabelsNeverSwitchAnotherJob) {
    // The victim is a real job that a crafted label might try to switch through launchd's record
    // format.
    ASSERT_FALSE(Platform::standInFolder().isEmpty());
    job(QStringLiteral("com.victim.agent.plist"), {{"Label", "com.victim.agent"}, {"Program", "/bin/true"}});
    const QString plist = agents() + QStringLiteral("/odd.plist");
    struct Case {
        QString label;
        QString shown; // how the refusal writes the name
    };
    const QList<Case> refused = {
        {QStringLiteral("odd\ndisabled\tcom.victim.agent"), QStringLiteral("odd\\ndisabled\\tcom.victim.agent")},
        {QStringLiteral("odd\tcom.victim.agent"), QStringLiteral("odd\\tcom.victim.agent")},
        {QStringLiteral("com.victim.agent\n"), QStringLiteral("com.victim.agent\\n")},
        {QStringLiteral("x\" => disabled\n\t\"com.victim.agent"),
         QStringLiteral("x\" => disabled\\n\\t\"com.victim.agent")},
        {QStringLiteral("com.victim\"agent"), QStringLiteral("com.victim\"agent")},
        {QString::fromUtf8("com.victim.agent\0tail", 21), QStringLiteral("com.victim.agent\\0tail")},
        {QStringLiteral("line\rbreak"), QStringLiteral("line\\rbreak")},
        {QStringLiteral("para\u2029graph"), QStringLiteral("para\\u{2029}graph")},
        {QStringLiteral("bell\x07"), QStringLiteral("bell\\u{7}")},
        {QStringLiteral("bad\uFFFDbytes"), QStringLiteral("bad\uFFFDbytes")},
    };
    for (const Case& c : refused) {
        for (bool on : {false, true}) {
            // Every refused label fails the same way in both directions, with the label quoted in
            // its escaped form.
            const std::optional<QString> r = StartupItems::setEnabled(userItem(c.label, plist), on);
            EXPECT_EQ(r, QStringLiteral("У этой задачи недопустимое имя «") + c.shown +
                             QStringLiteral("», Kalvoro её не переключает."));
        }
    }
    // Nothing reached launchd's records: the victim runs, nothing is recorded at all.
    const QList<StartupItem> listed = StartupItems::list(fx.home());
    const StartupItem* victim = find(listed, QStringLiteral("com.victim.agent"));
    ASSERT_NE(victim, nullptr);
    EXPECT_FALSE(victim->isDisabled);
    // The override file was never created, so none of the refused switches wrote anything.
    EXPECT_FALSE(QFile::exists(fx.homePath(QStringLiteral(".local/state/kalvoro/launchd-overrides"))));

    // A label in Cyrillic script and one with a space are accepted. Each reads back off, while the
    // victim stays on.
    for (const QString& label : {QStringLiteral("com.пример.агент"), QStringLiteral("with space")}) {
        const QString path = job(label + QStringLiteral(".plist"), {{"Label", label}});
        EXPECT_EQ(StartupItems::setEnabled(userItem(label, path), false), std::nullopt);
        const QList<StartupItem> items = StartupItems::list(fx.home());
        ASSERT_NE(find(items, label), nullptr);
        EXPECT_TRUE(find(items, label)->isDisabled) << label.toStdString();
        EXPECT_FALSE(find(items, QStringLiteral("com.victim.agent"))->isDisabled);
    }
}

// Job files whose names are not valid UTF-8 are listed from their own contents, shown with the
// replacement mark; a name that shows like another of the same folder is left out with it (no text
// could tell which file is meant). No switch acts on such a file: launchd would be handed a path that
// names nothing or another file, so each refuses clearly before anything runs.
TEST_F(StartupItemsTest, JobFilesWhoseNamesAreNotUtf8) {
    const QString log = fx.homePath(QStringLiteral("log.txt"));
    // A logging fake, so the test can show that no odd name ever reaches launchctl.
    Platform::setToolPath(launchctlPath, loggingTool(fx, QStringLiteral("launchctl"), log, "exit 0"));
    const QString sys = fx.rootPath(QStringLiteral("/Library/LaunchAgents"));
    Fixture::mkdirs(agents());
    Fixture::mkdirs(sys);
    // The UTF-8 bytes of the replacement mark, used to build a readable name that displays like an
    // undecodable one.
    const QByteArray mark("\xef\xbf\xbd");
    // Written under a plain name, then renamed to the raw one.
    const auto write = [&](const QString& folder, const QByteArray& name, const QVariantMap& dict) {
        // QString paths cannot carry bytes that are not UTF-8. The plist is therefore written
        // under a plain name, then renamed to the raw byte name with std::rename.
        const QString plain = folder + QStringLiteral("/plain-staging.plist");
        Fixture::writePlist(plain, dict);
        const QByteArray raw = QFile::encodeName(folder) + '/' + name;
        EXPECT_EQ(std::rename(QFile::encodeName(plain).constData(), raw.constData()), 0);
    };
    struct Case {
        const char* what;
        QString folder;
        QByteArray name;
        QVariantMap dict;
        bool listed;
        QString label; // when listed
        std::optional<QString> owner;
        bool switchable;
    };
    // Each case holds the raw name, whether it is listed, and whether it is switchable. The
    // label-less odd name gets its label from the decoded file name: the valid leading bytes are
    // kept and the stray byte shows as the replacement mark. "tw\xff" and "tw" plus the mark
    // display the same, so both twins are left out. "mark" plus the mark is readable and alone, so
    // it stays switchable.
    const QList<Case> cases = {
        {"odd name alone", agents(), "caf\xe9.plist",
         {{"Label", "com.odd.alone"}, {"Program", "/Applications/Odd Tool.app/Contents/MacOS/odd"}}, true,
         "com.odd.alone", QString("Odd Tool"), false},
        {"odd name without a label", agents(), "\xd0\x9e\xd1.plist", {{"Program", "/bin/cut"}}, true,
         QString::fromUtf8("\xd0\x9e\xef\xbf\xbd"), std::nullopt, false},
        {"odd name of the machine-wide folder", sys, "sys\xff.plist", {{"Label", "com.odd.system"}}, true,
         "com.odd.system", std::nullopt, false},
        {"odd name beside a look-alike", agents(), "tw\xff.plist", {{"Label", "com.twin.odd"}}, false, {},
         std::nullopt, false},
        {"readable look-alike", agents(), "tw" + mark + ".plist", {{"Label", "com.twin.readable"}}, false, {},
         std::nullopt, false},
        {"readable name with the mark alone", agents(), "mark" + mark + ".plist",
         {{"Label", "com.mark.readable"}}, true, "com.mark.readable", std::nullopt, true},
        {"ordinary", agents(), "com.ordinary.plist", {{"Label", "com.ordinary"}, {"Program", "/bin/true"}},
         true, "com.ordinary", std::nullopt, true},
    };
    for (const Case& c : cases)
        write(c.folder, c.name, c.dict);

    const QList<StartupItem> items = StartupItems::list(fx.home());
    QStringList paths;
    for (const StartupItem& i : items)
        paths << i.plist;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The path is decoded from the raw bytes the same way the listing decodes it, so the two
        // texts match.
        const QString path = QFile::decodeName(QFile::encodeName(c.folder) + '/' + c.name);
        EXPECT_EQ(paths.count(path), c.listed ? 1 : 0);
        const StartupItem* i = find(items, c.label);
        EXPECT_EQ(i != nullptr, c.listed);
        if (!c.listed || !i) continue;
        EXPECT_EQ(i->plist, path);
        EXPECT_EQ(i->program, c.dict.value("Program").toString());
        EXPECT_EQ(i->ownerApp, c.owner);
        EXPECT_EQ(i->scope, c.folder == sys ? StartupItem::Scope::system : StartupItem::Scope::user);
    }
    // Seven files minus the two look-alike twins leaves five listed.
    EXPECT_EQ(items.size(), 5);
    // Clears the print-disabled run logged during listing, so only switching runs are counted
    // next.
    QFile::remove(log); // the listing's print-disabled

    // Switching: every odd or look-alike user job fails clearly, both ways, and runs nothing.
    for (const Case& c : cases) {
        // Machine-wide items are refused for their scope elsewhere, and readable names switch
        // normally, so both are skipped here.
        if (c.switchable || c.folder == sys) continue;
        SCOPED_TRACE(c.what);
        // Uses the file's Label when it has one, otherwise the expected label taken from the file
        // name.
        const StartupItem item = userItem(c.dict.value("Label", c.label).toString(),
                                          QFile::decodeName(QFile::encodeName(c.folder) + '/' + c.name));
        // The expected failure is the last path segment, then ": ", then undecodableNameText().
        const QString failure = item.plist.section(u'/', -1) + QStringLiteral(": ") + undecodableNameText();
        for (bool on : {false, true})
            EXPECT_EQ(StartupItems::setEnabled(item, on).value_or("(none)").toStdString(), failure.toStdString());
    }
    // No odd or twin name ran launchctl in either direction.
    EXPECT_TRUE(loggedRuns(log).isEmpty());
    // A readable name that holds the mark, alone in its folder, switches as any other.
    const StartupItem* mark1 = find(items, QStringLiteral("com.mark.readable"));
    ASSERT_NE(mark1, nullptr);
    EXPECT_EQ(StartupItems::setEnabled(*mark1, false), std::nullopt);
    EXPECT_EQ(StartupItems::setEnabled(*mark1, true), std::nullopt);
    const QString target = gui() + QStringLiteral("/com.mark.readable");
    // The same four runs as for any plain user job, with the plist path holding the mark.
    EXPECT_EQ(loggedRuns(log), (QStringList{"bootout " + target, "disable " + target, "enable " + target,
                                            "bootstrap " + gui() + u' ' + mark1->plist}));
}

// A job folder closed to the user is told on the progress, so the list never reads as every job; the
// other folders are listed as before.
TEST_F(StartupItemsTest, AFolderClosedToTheUserIsTold) {
    // Empty print-disabled output, so the files alone decide each state.
    launchctlPrinting("");
    job(QStringLiteral("mine.plist"), {{"Label", "mine"}});
    const QString dmn = fx.rootPath(QStringLiteral("/Library/LaunchDaemons"));
    Fixture::mkdirs(dmn);
    Fixture::writePlist(dmn + QStringLiteral("/d.plist"), {{"Label", "d"}});
    // With mode 0 the user agents folder cannot be opened once privileges are dropped.
    ASSERT_EQ(::chmod(QFile::encodeName(agents()).constData(), 0), 0);
    // The body runs without file privileges, and the EXPECT_TRUE requires withoutFilePrivileges to
    // report success.
    EXPECT_TRUE(withoutFilePrivileges([&] {
        ScanProgress p;
        const QList<StartupItem> items = StartupItems::list(fx.home(), &p);
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items[0].label, QStringLiteral("d"));
        // The closed folder is recorded on the progress with EACCES, while the daemon folder is
        // still listed.
        EXPECT_EQ(p.unreadable(), (QList<ScanProgress::Unreadable>{{agents(), EACCES}}));
    }));
    ::chmod(QFile::encodeName(agents()).constData(), 0755);
}

// launchctl that ran and could not tell its switches (its record unreadable) lists nothing: read as
// "none switched off", every job the user switched off showed as on. The state is unknown instead; a
// tool that cannot start at all leaves the files to decide, as above.
TEST_F(StartupItemsTest, SwitchesLaunchdCouldNotTellLeaveEveryJobsStateUnknown) {
    // Two user jobs and one machine-wide job, so every scope is checked for stateKnown.
    job(QStringLiteral("a.plist"), {{"Label", "a"}, {"Disabled", true}});
    job(QStringLiteral("b.plist"), {{"Label", "b"}});
    const QString sys = fx.rootPath(QStringLiteral("/Library/LaunchAgents"));
    Fixture::mkdirs(sys);
    Fixture::writePlist(sys + QStringLiteral("/s.plist"), {{"Label", "s"}});
    struct Case {
        const char* what;
        QByteArray tool;
        bool known;
    };
    // The first two fakes run but give no usable listing: an error exit, or death by signal. The
    // third prints an empty but valid listing, so states are known.
    const QList<Case> cases = {
        {"record unreadable", "echo 'Could not read overrides: the record file cannot be read whole' >&2; exit 1",
         false},
        {"stopped", "kill -TERM $$", false},
        {"told", "echo 'disabled services = {'; echo '}'", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Platform::setToolPath(launchctlPath, fakeTool(fx, QStringLiteral("launchctl"), c.tool));
        const QList<StartupItem> items = StartupItems::list(fx.home());
        ASSERT_EQ(items.size(), 3);
        for (const StartupItem& i : items)
            EXPECT_EQ(i.stateKnown, c.known) << i.label.toStdString();
        // In every case disabledLabels is empty, so stateKnown is what separates "none off" from
        // "cannot tell".
        EXPECT_TRUE(StartupItems::disabledLabels().isEmpty());
    }
    // A launchctl that cannot start at all leaves the files to decide, and every state counts as
    // known.
    Platform::setToolPath(launchctlPath, fx.homePath(QStringLiteral("bin/none")));
    for (const StartupItem& i : StartupItems::list(fx.home()))
        EXPECT_TRUE(i.stateKnown) << i.label.toStdString();
}

// A failed switch says why in Russian: launchctl's own English never reaches the user.
TEST_F(StartupItemsTest, AFailedSwitchSaysWhyInRussian) {
    const StartupItem item = userItem(QStringLiteral("x"), agents() + QStringLiteral("/x.plist"));
    struct Case {
        const char* what;
        QByteArray tool;
        bool on;
        QString said;
    };
    // The exit code of a refused switch is echoed in the message, 1 or 77. When the other runs
    // fail with the "Could not read overrides" stderr, the message names the unreadable record
    // instead of the exit code.
    const QList<Case> cases = {
        {"disable refused", "[ \"$1\" = disable ] && { echo 'Not privileged.' >&2; exit 1; }\nexit 0", false,
         "Задачу не удалось отключить: launchctl завершился с кодом 1."},
        {"enable refused", "[ \"$1\" = enable ] && { echo 'Not privileged.' >&2; exit 77; }\nexit 0", true,
         "Задачу не удалось включить: launchctl завершился с кодом 77."},
        {"records unreadable",
         "[ \"$1\" = bootout ] && exit 0\necho 'Could not read overrides: the record file cannot be read whole' "
         ">&2; exit 1",
         false, "Задачу не удалось отключить: launchd не может прочитать, какие задачи отключены."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Platform::setToolPath(launchctlPath, fakeTool(fx, QStringLiteral("launchctl"), c.tool));
        // value_or shows "(none)" when no failure is returned, so a missing message fails with
        // readable output.
        EXPECT_EQ(StartupItems::setEnabled(item, c.on).value_or("(none)").toStdString(), c.said.toStdString());
    }
}

// Through the stand-in, as a user meets it: the switch record turned unreadable (a file of root's, 0600)
// leaves the job the user switched off unknown, not on, and switching says why in Russian.
TEST_F(StartupItemsTest, AnUnreadableSwitchRecordThroughTheStandIn) {
    // Relies on Platform::standInFolder being non-empty, as AJobOffInItsFileReadsBackAsSwitched
    // does.
    ASSERT_FALSE(Platform::standInFolder().isEmpty());
    job(QStringLiteral("com.off.plist"), {{"Label", "com.off"}, {"Program", "/bin/true"}});
    job(QStringLiteral("com.on.plist"), {{"Label", "com.on"}, {"Program", "/bin/true"}});
    const QList<StartupItem> before = StartupItems::list(fx.home());
    ASSERT_EQ(before.size(), 2);
    // Records an off switch, which creates the override file made unreadable next.
    ASSERT_EQ(StartupItems::setEnabled(*find(before, QStringLiteral("com.off")), false), std::nullopt);
    const QByteArray record = QFile::encodeName(fx.homePath(QStringLiteral(".local/state/kalvoro/launchd-overrides")));
    // Mode 0 on the record makes it unreadable once file privileges are dropped.
    ASSERT_EQ(::chmod(record.constData(), 0), 0);
    EXPECT_TRUE(withoutFilePrivileges([&] {
        const QList<StartupItem> items = StartupItems::list(fx.home());
        ASSERT_EQ(items.size(), 2);
        for (const StartupItem& i : items)
            EXPECT_FALSE(i.stateKnown) << i.label.toStdString();
        for (const bool on : {true, false}) {
            const std::optional<QString> said = StartupItems::setEnabled(*find(items, QStringLiteral("com.off")), on);
            ASSERT_TRUE(said.has_value());
            EXPECT_TRUE(said->contains(QStringLiteral("launchd не может прочитать, какие задачи отключены")))
                << said->toStdString();
            // The message must not carry launchctl's English text.
            EXPECT_FALSE(said->contains(QStringLiteral("Could not"))) << said->toStdString();
        }
    }));
    ::chmod(record.constData(), 0600);
    // With the record readable again, com.off reads back off as it was switched.
    EXPECT_TRUE(find(StartupItems::list(fx.home()), QStringLiteral("com.off"))->isDisabled);
}
