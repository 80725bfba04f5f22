/*
 * Checks DevArtifacts::find, which walks a folder for build and dependency folders, and its
 * helpers gitIgnored and projectDate. A folder counts only when its name matches a rule and its
 * project proves it by a marker file or, for ambiguous names, a .gitignore line. Each result
 * carries a url, kind label, project name, auto-safe flag, allocated size and the project's
 * last-touched time. The ScanProgress passed in collects measured counts, the current phase and
 * the folders that could not be read. The helpers build projects whose artifact folder holds a
 * preallocated blob, so sizes are known without writing data. WalkFaults and a substitute mount
 * table inject failures, deep paths and duplicate mounts.
 */
#include "DevArtifacts.h"
#include "Fixture.h"
#include "Unprivileged.h"
#include "WalkFaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <climits>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sizes in these tests are multiples of 2^20, matching the floor that find applies.
constexpr qint64 MiB = 1024 * 1024;

// A file whose blocks are reserved without writing them: a real allocated size, made at once.
QString allocated(const QString& path, qint64 size) {
    // EXPECT rather than ASSERT is used because ASSERT macros return from the function and only
    // work in void functions.
    Fixture::mkdirs(QFileInfo(path).path());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    // posix_fallocate reserves the blocks, so the blob's allocated size is at least `size` without
    // a write.
    EXPECT_EQ(::posix_fallocate(fd, 0, size), 0);
    ::close(fd);
    return path;
}

// A project folder with `markers` and an artifact folder `name` of `size` allocated bytes.
QString project(const QString& folder, const QStringList& markers, const QString& name,
                qint64 size = 2 * MiB) {
    // Markers only need to exist, so each gets one byte. The default artifact size of 2 MiB clears
    // the 1 MiB floor.
    Fixture::mkdirs(folder);
    for (const QString& m : markers)
        Fixture::writeFile(folder + u'/' + m, QByteArray("x"));
    const QString artifact = folder + u'/' + name;
    allocated(artifact + QStringLiteral("/blob"), size);
    return artifact;
}

// A fresh progress object per search, for tests that only look at the results.
QList<DevArtifact> findIn(const QString& root) {
    ScanProgress p;
    return DevArtifacts::find(root, p);
}

// A set, for tests that do not depend on result order.
QSet<QString> urlSet(const QList<DevArtifact>& found) {
    QSet<QString> out;
    for (const DevArtifact& a : found)
        out.insert(a.url);
    return out;
}

// A list in result order, for tests that check sorting or an exact single result.
QStringList urls(const QList<DevArtifact>& found) {
    QStringList out;
    for (const DevArtifact& a : found)
        out << a.url;
    return out;
}

} // namespace

// The 16 rows cover 11 names, and together with dist they make up the 12 rule keys. Each row gets
// its own fixture with two projects: one with the marker and one with only README.md. Only
// __pycache__ needs no marker, so it is found in both. project is expected to be the artifact's
// parent folder name.
TEST(DevArtifacts, EveryRuleCountsWithItsMarkerAndNotWithout) {
    struct Row {
        const char* name;
        const char* marker; // one of the rule's markers; none for __pycache__
        const char* label;
        bool autoSafe;
    };
    const Row rows[] = {
        {"node_modules", "package.json", "Зависимости Node.js", true},
        {".next", "package.json", "Сборка Next.js", true},
        {".nuxt", "package.json", "Сборка Nuxt", true},
        {"target", "Cargo.toml", "Сборка Rust/Java", false},
        {"target", "pom.xml", "Сборка Rust/Java", false},
        {"build", "build.gradle", "Папка сборки", false},
        {"build", "build.gradle.kts", "Папка сборки", false},
        {"build", "CMakeLists.txt", "Папка сборки", false},
        {".build", "Package.swift", "Сборка Swift", true},
        {".gradle", "settings.gradle", "Кэш Gradle", true},
        {"venv", "requirements.txt", "Окружение Python", true},
        {"venv", "setup.py", "Окружение Python", true},
        {".venv", "uv.lock", "Окружение Python", true},
        {".venv", "pyproject.toml", "Окружение Python", true},
        {"Pods", "Podfile", "Зависимости CocoaPods", true},
        {"__pycache__", nullptr, "Кэш Python", true},
    };
    EXPECT_EQ(DevArtifacts::rules().size(), 12);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " / " + (row.marker ? row.marker : "-"));
        Fixture fx;
        const QString name = QString::fromUtf8(row.name);
        QStringList markers;
        if (row.marker) markers << QString::fromUtf8(row.marker);
        const QString with = project(fx.homePath("code/with"), markers, name);
        const QString without = project(fx.homePath("code/without"), {QStringLiteral("README.md")}, name);
        const auto found = findIn(fx.home());
        QStringList expected{with};
        if (!row.marker) expected << without;
        EXPECT_EQ(urlSet(found), QSet<QString>(expected.begin(), expected.end()));
        for (const DevArtifact& a : found) {
            EXPECT_EQ(a.kind, QString::fromUtf8(row.label));
            EXPECT_EQ(a.autoSafe, row.autoSafe);
            EXPECT_EQ(a.project, QFileInfo(a.url).dir().dirName());
            EXPECT_GE(a.size, 2 * MiB);
        }
    }
}

// target and build are found with their own compiled marker and are never auto-safe. build under a
// JavaScript project, and dist, need both a marker and a .gitignore line naming the folder. target
// under package.json stays unfound even with the line.
TEST(DevArtifacts, AmbiguousNamesNeedCompiledProofOrTheIgnoreLine) {
    struct Row {
        const char* name;
        QStringList markers;
        const char* ignore; // the project's .gitignore, none when absent
        bool found;
    };
    const Row rows[] = {
        {"target", {"Cargo.toml"}, nullptr, true},
        {"build", {"CMakeLists.txt"}, nullptr, true},
        {"build", {"package.json"}, nullptr, false},
        {"build", {"Package.swift"}, nullptr, false},
        {"build", {"package.json"}, "node_modules\nbuild/\n", true},
        {"dist", {"package.json"}, nullptr, false},
        {"dist", {"package.json"}, "dist\n", true},
        {"dist", {"setup.py", "CMakeLists.txt"}, nullptr, false}, // a compiled marker never proves "dist"
        {"dist", {}, "dist\n", false},                            // the line alone is not enough
        {"target", {"package.json"}, "target\n", false},          // no marker of its own
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + row.markers.join(u',').toStdString());
        Fixture fx;
        const QString folder = fx.homePath("p");
        const QString artifact = project(folder, row.markers, QString::fromUtf8(row.name));
        if (row.ignore) Fixture::writeFile(folder + QStringLiteral("/.gitignore"), QByteArray(row.ignore));
        const auto found = findIn(fx.home());
        EXPECT_EQ(urls(found), row.found ? QStringList{artifact} : QStringList{});
        if (row.found) {
            EXPECT_FALSE(found[0].autoSafe);
        }
    }
}

TEST(DevArtifacts, IgnoreFileListsTheNameOnlyInSixExactForms) {
    struct Row {
        QByteArray text;
        bool listed;
    };
    const Row rows[] = {
        {"dist", true},
        {"/dist", true},
        {"dist/", true},
        {"/dist/", true},
        {"dist/*", true},
        {"/dist/*", true},
        {"  \tdist/ \t ", true},
        {"a\r\ndist\r\nb", true},
        {"a\rdist", true},
        {"a\vdist\fb", true},
        {"a\xe2\x80\xa8"
         "dist",
         true}, // U+2028
        {"a\xc2\x85"
         "dist",
         true}, // U+0085
        {"a\n\xc2\xa0"
         "dist\xc2\xa0",
         true}, // no-break spaces trim like spaces
        {"dist/**", false},
        {"**/dist", false},
        {"# dist", false},
        {"!dist", false},
        {"dists", false},
        {"dist/a", false},
        {"*dist", false},
        {"", false},
        {"dist\xff", false}, // not UTF-8 anywhere: not read at all
        {"x\xff\ndist", false},
        {QByteArray("dist\0x", 6), false}, // NUL is no line break
        {QByteArray("x\0\ndist", 7), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        Fixture fx;
        const QString folder = Fixture::mkdirs(fx.homePath("p"));
        Fixture::writeFile(folder + QStringLiteral("/.gitignore"), row.text);
        EXPECT_EQ(DevArtifacts::gitIgnored(QStringLiteral("dist"), folder), row.listed);
    }
    Fixture fx;
    // A folder with no .gitignore lists nothing.
    EXPECT_FALSE(DevArtifacts::gitIgnored(QStringLiteral("dist"), Fixture::mkdirs(fx.homePath("none"))));
    // A folder or a FIFO called ".gitignore" is not a list and must not block the search.
    const QString odd = Fixture::mkdirs(fx.homePath("odd"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(odd + QStringLiteral("/.gitignore")).constData(), 0644), 0);
    EXPECT_FALSE(DevArtifacts::gitIgnored(QStringLiteral("dist"), odd));
}

// The bytes 0x80–0xBF placed every 7th position are continuation bytes with no lead byte, so the 8
// MiB file is not UTF-8 and dist stays unproved. The second file passes 3 MiB of other lines
// before "dist", so a long valid list is read to its end.
TEST(DevArtifacts, HugeBinaryIgnoreFileIsReadSafely) {
    Fixture fx;
    const QString folder = fx.homePath("p");
    const QString dist = project(folder, {QStringLiteral("package.json")}, QStringLiteral("dist"));
    QByteArray big(8 * MiB, '\0');
    for (qsizetype i = 0; i < big.size(); i += 7)
        big[i] = char(0x80 + i % 64);
    Fixture::writeFile(folder + QStringLiteral("/.gitignore"), big);
    EXPECT_TRUE(findIn(fx.home()).isEmpty());
    // A long but proper list names it far down.
    QByteArray text;
    while (text.size() < 3 * MiB)
        text += "some/other/path\n";
    Fixture::writeFile(folder + QStringLiteral("/.gitignore"), text + "dist\n");
    EXPECT_EQ(urls(findIn(fx.home())), QStringList{dist});
}

// The proved outer node_modules is counted but not walked, so its nested pkg/node_modules is not
// reported separately. An unproved node_modules is walked like any folder. A dotted rule name
// without its marker is treated as hidden and skipped.
TEST(DevArtifacts, FoundFolderIsNeverEnteredAndUnprovedOneIsWalked) {
    Fixture fx;
    // A proved node_modules: the packages inside with their own node_modules are not reported.
    const QString outer =
        project(fx.homePath("web"), {QStringLiteral("package.json")}, QStringLiteral("node_modules"));
    project(outer + QStringLiteral("/pkg"), {QStringLiteral("package.json")}, QStringLiteral("node_modules"));
    // An unproved node_modules is an ordinary folder: what is inside it is found.
    const QString inner = project(fx.homePath("loose/node_modules/pkg"), {QStringLiteral("package.json")},
                                  QStringLiteral("node_modules"));
    // A dotted rule name without its marker is hidden, so not entered either.
    project(fx.homePath("site/.next/pkg"), {QStringLiteral("package.json")}, QStringLiteral("node_modules"));
    const auto found = findIn(fx.home());
    EXPECT_EQ(urlSet(found), (QSet<QString>{outer, inner}));
    for (const DevArtifact& a : found)
        if (a.url == outer) {
            // 2 MiB of the outer blob plus 2 MiB of the nested blob.
            EXPECT_GE(a.size, 4 * MiB); // the nested one counts in the outer size
        }
}

// Exactly 1 MiB is dropped and 1 MiB + 4096 is kept. Both are still counted in progress: 2 files
// and MiB + (MiB + 4096) = 2 MiB + 4096 bytes.
TEST(DevArtifacts, SizeFloorDropsOneMebibyteButCountsIt) {
    Fixture fx;
    project(fx.homePath("a"), {}, QStringLiteral("__pycache__"), MiB);
    const QString b = project(fx.homePath("b"), {}, QStringLiteral("__pycache__"), MiB + 4096);
    ScanProgress p;
    const auto found = DevArtifacts::find(fx.home(), p);
    EXPECT_EQ(urls(found), QStringList{b});
    EXPECT_EQ(p.files(), 2);
    EXPECT_EQ(p.bytes(), 2 * MiB + 4096);
    EXPECT_EQ(p.phase(), QStringLiteral("Ищу проекты…"));
}

// d1…d11 below home hold a __pycache__ that is listed. Moving it one folder deeper, under d12,
// puts it past the depth limit.
TEST(DevArtifacts, DepthElevenIsListedTwelveIsNot) {
    Fixture fx;
    QString eleven = fx.home(), twelve;
    for (int i = 1; i <= 11; ++i)
        eleven += QStringLiteral("/d") + QString::number(i);
    twelve = eleven + QStringLiteral("/d12");
    const QString deep = project(eleven, {}, QStringLiteral("__pycache__"));
    project(twelve, {}, QStringLiteral("__pycache__"));
    EXPECT_EQ(urls(findIn(fx.home())), QStringList{deep});
}

// Library directly in home is skipped but code/Library is not. Names such as My.apps, x.apple,
// Tool.app, a .photoslibrary and hidden folders are not entered. Only projectLibrary and real are
// expected.
TEST(DevArtifacts, SkippedPlacesAreNotWalked) {
    Fixture fx;
    project(fx.homePath("Library/Caches/x"), {}, QStringLiteral("__pycache__"));
    const QString projectLibrary = project(fx.homePath("code/Library/x"), {}, QStringLiteral("__pycache__"));
    project(fx.homePath("My.apps/x"), {}, QStringLiteral("__pycache__"));
    project(fx.homePath("x.apple/x"), {}, QStringLiteral("__pycache__"));
    project(fx.homePath("Tool.app/Contents"), {}, QStringLiteral("__pycache__"));
    project(fx.homePath("Photos.photoslibrary/x"), {}, QStringLiteral("__pycache__"));
    project(fx.homePath(".hidden/x"), {}, QStringLiteral("__pycache__"));
    // Links are neither followed nor reported, whatever they are called.
    const QString real =
        project(fx.homePath("real"), {QStringLiteral("package.json")}, QStringLiteral("node_modules"));
    Fixture::symlink(fx.homePath("real"), fx.homePath("linked"));
    Fixture::writeFile(fx.homePath("other/package.json"), QByteArray("{}"));
    // A symlink named node_modules beside a real marker is still not reported, and the linked
    // folder does not yield real a second time.
    Fixture::symlink(real, fx.homePath("other/node_modules"));
    const auto found = findIn(fx.home());
    EXPECT_EQ(urlSet(found), (QSet<QString>{projectLibrary, real}));
}

// Results are sorted by size, descending: 5 MiB first, 2 MiB last. The six 3 MiB results in
// between keep the order in which the home folder lists their e0…e5 parents.
TEST(DevArtifacts, LargestFirstAndEqualSizesInWalkOrder) {
    Fixture fx;
    const QString small = project(fx.homePath("a"), {}, QStringLiteral("__pycache__"), 2 * MiB);
    const QString big = project(fx.homePath("b"), {}, QStringLiteral("__pycache__"), 5 * MiB);
    QStringList equal;
    for (int i = 0; i < 6; ++i)
        equal << project(fx.homePath("e") + QString::number(i), {}, QStringLiteral("__pycache__"), 3 * MiB);
    const auto found = findIn(fx.home());
    ASSERT_EQ(found.size(), 8);
    EXPECT_EQ(found.front().url, big);
    EXPECT_EQ(found.back().url, small);
    // The walk's order is the file system's: the equal ones keep the order of their folders' listing.
    QStringList listed;
    // Entries of home are matched to the equal projects in listing order, to build the order the
    // walk is expected to keep.
    const QStringList top = directoryEntries(fx.home()).value_or(QStringList());
    for (const QString& n : top)
        for (const QString& e : equal)
            if (e.startsWith(fx.home() + u'/' + n + u'/')) listed << e;
    EXPECT_EQ(urls(found).mid(1, 6), listed);
}

// a holds 3 MiB plus the 4 MiB shared file, and b holds 2 MiB plus a second name for the same
// inode. One registry spans the search, so the shared blocks count in only one result: 3 + 4 + 2 =
// 9 MiB, in the results and in progress bytes alike.
TEST(DevArtifacts, HardLinkedFileCountsOnceInTheWholeResult) {
    Fixture fx;
    const QString a = project(fx.homePath("a"), {}, QStringLiteral("__pycache__"), 3 * MiB);
    const QString b = project(fx.homePath("b"), {}, QStringLiteral("__pycache__"), 2 * MiB);
    allocated(a + QStringLiteral("/shared"), 4 * MiB);
    Fixture::hardLink(a + QStringLiteral("/shared"), b + QStringLiteral("/shared"));
    ScanProgress p;
    const auto found = DevArtifacts::find(fx.home(), p);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].size + found[1].size, 9 * MiB);
    EXPECT_EQ(p.bytes(), 9 * MiB);
}

// The date is the newest mtime among the project's own entries, leaving out artifact-named folders
// and .DS_Store. Those were set to now and would otherwise win. Only top-level entries count:
// src/x.js is new, yet src's own older time is the answer.
TEST(DevArtifacts, ProjectDateIsTheNewestEntryOtherThanArtifacts) {
    Fixture fx;
    const QString p = fx.homePath("p");
    const QString nm = project(p, {QStringLiteral("package.json")}, QStringLiteral("node_modules"));
    Fixture::mkdirs(p + QStringLiteral("/build"));
    Fixture::writeFile(p + QStringLiteral("/.DS_Store"), QByteArray("x"));
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1500000000, Qt::UTC);
    const QDateTime newer = QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC);
    Fixture::setTimes(p + QStringLiteral("/package.json"), old);
    // x.js is written before src's time is set, because creating it afterwards would move src's
    // mtime to now.
    Fixture::writeFile(p + QStringLiteral("/src/x.js"), QByteArray("x"));
    Fixture::setTimes(p + QStringLiteral("/src"), newer.addMSecs(700));
    Fixture::setTimes(nm, QDateTime::currentDateTimeUtc());
    Fixture::setTimes(p + QStringLiteral("/.DS_Store"), QDateTime::currentDateTimeUtc());
    const auto found = findIn(fx.home());
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].projectTouched, newer); // fractions dropped
    EXPECT_TRUE(found[0].isStale());

    // Only the store file and artifact-named folders: no date, so never stale.
    QSet<QString> names;
    for (auto it = DevArtifacts::rules().keyBegin(); it != DevArtifacts::rules().keyEnd(); ++it)
        names.insert(*it);
    const QString bare = fx.homePath("bare");
    project(bare, {}, QStringLiteral("__pycache__"));
    Fixture::mkdirs(bare + QStringLiteral("/dist"));
    Fixture::writeFile(bare + QStringLiteral("/.DS_Store"), QByteArray("x"));
    // With nothing but excluded entries, or with no folder, there is no date. A default
    // DevArtifact, having no date, is not stale.
    EXPECT_EQ(DevArtifacts::projectDate(bare, names), std::nullopt);
    EXPECT_EQ(DevArtifacts::projectDate(fx.homePath("missing"), names), std::nullopt);
    DevArtifact none;
    EXPECT_FALSE(none.isStale());
}

// 7776000 s is 90 × 86400, exactly ninety days, which is not stale. One second more, or even one
// millisecond more, is stale.
TEST(DevArtifacts, StaleOnlyStrictlyAfterNinetyDays) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    DevArtifact a;
    a.projectTouched = now.addSecs(-7776000);
    EXPECT_FALSE(a.isStale(now));
    a.projectTouched = now.addSecs(-7776001);
    EXPECT_TRUE(a.isStale(now));
    a.projectTouched = now.addMSecs(-7776000001);
    EXPECT_TRUE(a.isStale(now));
}

// A build folder whose path is not text could not be moved by it: it is not offered, and the search
// tells it as a folder it could not take, so the list does not read as every build folder there is.
// One that would not be listed anyway (1 MiB or less) is not told.
TEST(DevArtifacts, NamesThatAreNotTextAreNeverOffered) {
    Fixture fx;
    const QByteArray home = QFile::encodeName(fx.home());
    struct Case {
        QByteArray project;
        qint64 size;
    };
    // The 2 MiB case would pass the size floor, so it is reported as unreadable with EILSEQ at its
    // __pycache__ path. The 4096-byte case would be dropped anyway, so it is not reported.
    for (const Case& c : {Case{home + "/proj\xff", 2 * MiB}, Case{home + "/small\xfe", 4096}}) {
        ASSERT_EQ(::mkdir(c.project.constData(), 0755), 0);
        ASSERT_EQ(::mkdir((c.project + "/__pycache__").constData(), 0755), 0);
        const int fd = ::open((c.project + "/__pycache__/blob").constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::posix_fallocate(fd, 0, c.size), 0);
        ::close(fd);
    }
    const QString good = project(fx.homePath("ok"), {}, QStringLiteral("__pycache__"));
    ScanProgress p;
    EXPECT_EQ(urls(DevArtifacts::find(fx.home(), p)), QStringList{good});
    EXPECT_EQ(p.unreadable(),
              (QList<ScanProgress::Unreadable>{{QFile::decodeName(home + "/proj\xff/__pycache__"), EILSEQ}}));
}

TEST(DevArtifacts, CancelledSearchReturnsWhatItHas) {
    Fixture fx;
    project(fx.homePath("a"), {}, QStringLiteral("__pycache__"));
    ScanProgress p;
    // A search cancelled before it starts returns nothing, and so does one rooted at a missing
    // folder.
    p.cancel();
    EXPECT_TRUE(DevArtifacts::find(fx.home(), p).isEmpty());
    ScanProgress q;
    EXPECT_TRUE(DevArtifacts::find(fx.homePath("missing"), q).isEmpty());
}

TEST(DevArtifacts, ProjectsBeyondPathMaxAreFound) {
    Fixture fx;
    const QString deep = Fixture::mkdirs(fx.homePath("deep"));
    // Built with WalkFaults relative to deep, since the full path is longer than PATH_MAX and
    // cannot be passed to path-based calls.
    const std::string rel = WalkFaults::makeDeepChain(deep, 60); // about 6,000 bytes of path
    const QString root = deep + u'/' + QString::fromStdString(rel);
    ASSERT_GT(QFile::encodeName(root).size(), PATH_MAX);
    ASSERT_TRUE(WalkFaults::mkdirDeep(deep, rel, "web"));
    ASSERT_TRUE(WalkFaults::writeDeep(deep, rel + "/web", "package.json", "{}"));
    ASSERT_TRUE(WalkFaults::mkdirDeep(deep, rel + "/web", "node_modules"));
    const int modules = WalkFaults::openDeep(deep, rel + "/web/node_modules");
    ASSERT_GE(modules, 0);
    const int blob = ::openat(modules, "blob", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::posix_fallocate(blob, 0, 2 * MiB), 0);
    struct stat st;
    ::fstat(blob, &st);
    ::close(blob);
    ::close(modules);
    ScanProgress p;
    const auto found = DevArtifacts::find(root, p);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].url, root + QStringLiteral("/web/node_modules"));
    EXPECT_EQ(found[0].project, QStringLiteral("web"));
    // st is taken from the open blob after preallocation, so the expected size is its real
    // allocated blocks.
    EXPECT_EQ(found[0].size, qint64(st.st_blocks) * 512);
    EXPECT_EQ(p.unreadableCount(), 0);
    WalkFaults::removeDeep(deep);
}

TEST(DevArtifacts, UnreadableFoldersAreReported) {
    Fixture fx;
    project(fx.homePath("a/web"), {QStringLiteral("package.json")}, QStringLiteral("node_modules"));
    const QString b =
        project(fx.homePath("b/web"), {QStringLiteral("package.json")}, QStringLiteral("node_modules"));
    // Listing home/a fails with EIO while this object lives, so a's project is missing and the
    // folder is reported once with that error.
    WalkFaults::FailingFolder failing(fx.homePath("a"));
    ScanProgress p;
    EXPECT_EQ(urls(DevArtifacts::find(fx.home(), p)), QStringList{b});
    EXPECT_EQ(p.unreadable(), (QList<ScanProgress::Unreadable>{{fx.homePath("a"), EIO}}));
}

// A folder that another program removes, or puts back as a file or a link, while the search lists
// the folder that holds it, is gone, not unreadable: the search does not tell it could not read it.
TEST(DevArtifacts, AFolderGoneWhileTheSearchRunsIsNotToldAsUnreadable) {
    using Change = WalkFaults::ChangedWhileListed::Change;
    // Each kind of change to "gone" during the listing of a must leave only kept's node_modules
    // found and nothing reported as unreadable.
    for (const Change change : {Change::removed, Change::file, Change::link}) {
        Fixture fx;
        project(fx.homePath("a/gone/web"), {QStringLiteral("package.json")}, QStringLiteral("node_modules"));
        const QString kept =
            project(fx.homePath("a/kept/web"), {QStringLiteral("package.json")}, QStringLiteral("node_modules"));
        const QString found = [&] {
            WalkFaults::ChangedWhileListed changing(fx.homePath("a"), QStringLiteral("gone"), change);
            ScanProgress p;
            const QStringList found = urls(DevArtifacts::find(fx.home(), p));
            EXPECT_EQ(p.unreadableCount(), 0) << int(change);
            EXPECT_EQ(p.unreadable(), QList<ScanProgress::Unreadable>{}) << int(change);
            return found.join(u'|');
        }();
        EXPECT_EQ(found, kept) << int(change);
    }
}

// A build folder found but closed to the user cannot be measured: it is not offered at a size of
// nothing, and the search tells it could not read it.
TEST(DevArtifacts, AFoundFolderThatCannotBeOpenedIsTold) {
    Fixture fx;
    const QString locked =
        project(fx.homePath("a/web"), {QStringLiteral("package.json")}, QStringLiteral("node_modules"));
    const QString open =
        project(fx.homePath("b/web"), {QStringLiteral("package.json")}, QStringLiteral("node_modules"));
    // Mode 0 on the found node_modules makes opening it fail with EACCES once privileges are
    // dropped.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    EXPECT_TRUE(withoutFilePrivileges([&] {
        ScanProgress p;
        EXPECT_EQ(urls(DevArtifacts::find(fx.home(), p)), QStringList{open});
        EXPECT_EQ(p.unreadable(), (QList<ScanProgress::Unreadable>{{locked, EACCES}}));
    }));
    ::chmod(QFile::encodeName(locked).constData(), 0755);
}

// A file system shown a second time inside the searched folder (a folder bound again, the same disk
// mounted twice) shows the same projects again: they are searched once, where the first mount shows
// them. The second place is passed over as what it is, not entered (its build folders offered twice)
// nor told as a folder that could not be read.
TEST(DevArtifacts, AFileSystemShownAgainInsideTheSearchIsSearchedOnce) {
    struct Case {
        const char* what;
        // The lines written by the fixture replace the real mount table, read from the proc root
        // named by VESMUND_PROC_ROOT.
        QStringList mounts; // mountinfo lines: "major:minor root mountpoint"
        bool viewOffered;
    };
    // View is skipped when its source already lies inside the searched tree: a bind of a home
    // folder, the same device mounted twice, or a bound build folder. It is offered when its
    // source is outside the tree or no mounts are listed.
    const QList<Case> cases = {
        {"a folder of the home's disk bound again", {"254:0 / /", "254:0 {home}/Data {home}/View"}, false},
        {"the same disk mounted twice", {"254:0 / /", "8:17 / {home}/Data", "8:17 / {home}/View"}, false},
        {"a build folder bound again", {"254:0 / /", "254:0 {home}/Data/web/node_modules {home}/View/web/node_modules"},
         false},
        {"a folder from outside the tree", {"254:0 / /", "254:0 /elsewhere {home}/View"}, true},
        {"no mounts listed", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        const QString data = project(fx.homePath("Data/web"), {"package.json"}, "node_modules");
        const QString view = project(fx.homePath("View/web"), {"package.json"}, "node_modules");
        fx.writeMountInfo(c.mounts);
        qputenv("VESMUND_PROC_ROOT", QFile::encodeName(fx.base() + "/proc"));
        ScanProgress p;
        const QList<DevArtifact> found = DevArtifacts::find(fx.home(), p);
        // Unset right after the search so that later cases and tests read the real mount table.
        qunsetenv("VESMUND_PROC_ROOT");
        QSet<QString> expected = {data};
        if (c.viewOffered) expected.insert(view);
        EXPECT_EQ(urlSet(found), expected);
        // files() counts measured artifacts, so a View that was passed over must not have been
        // measured either.
        EXPECT_EQ(p.files(), expected.size());
        EXPECT_EQ(p.unreadableCount(), 0);
    }
}
