#include "ActionLog.h"
#include "AtOnce.h"
#include "Common.h"
#include "Fixture.h"
#include "LargeFiles.h"
#include "Platform/FileErrors.h"
#include "Platform/ItemRoad.h"
#include "Platform/SystemPaths.h"
#include "Platform/TrashFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <climits>
#include <cstdlib>
#include <functional>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Kind = ActionLog::Kind;

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool existsNoFollow(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Oldest first.
QList<ActionLog::Entry> journal() {
    QList<ActionLog::Entry> es = ActionLog::shared().entries(100000);
    std::reverse(es.begin(), es.end());
    return es;
}

SafetyContext contextFor(const Fixture& fx) {
    return SafetyContext(fx.home(), uint32_t(::getuid()), {}, {}, {},
                         {SafetyGuard::selfBundlePath(), ActionLog::shared().folder()});
}

// A name longer than a trash record can carry once ".trashinfo" is added is still trashed, shortened.
const QString kLongName = QString(250, u'n');

// Makes a folder whose entries cannot be moved or removed: immutable for root (who ignores
// permissions), read-only for anyone else. Returns the errno a removal then meets, or 0 when the
// folder could not be locked here.
int lockFolder(const QString& path, bool lock) {
    if (::getuid() == 0) {
        const ProcessResult r = runProcess(QStringLiteral("/usr/bin/chattr"), {lock ? "+i" : "-i", path}, 10);
        return r.status == 0 ? EPERM : 0;
    }
    return ::chmod(QFile::encodeName(path).constData(), lock ? 0555 : 0755) == 0 ? EACCES : 0;
}

} // namespace

TEST(RemovalRoad, MixedBatchLandsWhereExpectedAndJournalsInOrder) {
    Fixture fx;
    const QString allowed =
        Fixture::writeFile(fx.homePath(QStringLiteral("Library/Caches/app/cache.bin")), 10000);
    const QString folder = fx.homePath(QStringLiteral("Library/Caches/folder"));
    Fixture::writeFile(folder + QStringLiteral("/one"), 5000);
    const QString refused = Fixture::writeFile(fx.homePath(QStringLiteral("Documents/report.txt")), 10);
    const QString vanished = fx.homePath(QStringLiteral("Library/Caches/gone.bin"));
    const QString bare = fx.homePath(QStringLiteral("Library/Caches"));
    const QString longName =
        Fixture::writeFile(fx.homePath(QStringLiteral("Library/Caches/") + kLongName), 10);
    const QString locked = fx.homePath(QStringLiteral("Library/Caches/locked"));
    const QString failing = Fixture::writeFile(locked + QStringLiteral("/f.bin"), 10);
    const int lockErr = lockFolder(locked, true);
    const bool canLock = lockErr != 0;

    const QStringList batch = {allowed, refused, vanished, folder, bare, failing, allowed, longName};
    const Trash::Result r = Trash::move(batch, SafetyOperation::cleanup);
    if (canLock) lockFolder(locked, false);

    // Files where expected.
    EXPECT_FALSE(existsNoFollow(allowed));
    EXPECT_FALSE(existsNoFollow(folder));
    EXPECT_FALSE(existsNoFollow(longName));
    EXPECT_TRUE(existsNoFollow(refused));
    EXPECT_TRUE(existsNoFollow(bare));
    EXPECT_TRUE(QFileInfo::exists(Platform::userTrashFiles() + QStringLiteral("/cache.bin")));
    EXPECT_TRUE(QFileInfo::exists(Platform::userTrashFiles() + QStringLiteral("/folder/one")));
    EXPECT_EQ(existsNoFollow(failing), canLock);

    QStringList expectedMoved = {allowed, folder, longName};
    if (!canLock) expectedMoved.insert(2, failing);
    EXPECT_EQ(r.moved, expectedMoved);

    // Problem lines: refusals first, then failures.
    ASSERT_GE(r.errors.size(), 3);
    EXPECT_EQ(r.errors[0], QStringLiteral("report.txt: вне папок, с которыми работает раздел «Мусор»"));
    EXPECT_EQ(r.errors[1], QStringLiteral("gone.bin: файла уже нет на месте"));
    EXPECT_EQ(r.errors[2],
              QStringLiteral("Caches: это папка целиком, без неё перестанут работать система или программы"));
    if (canLock) {
        ASSERT_EQ(r.errors.size(), 4);
        EXPECT_EQ(r.errors[3], QStringLiteral("f.bin: ") + Platform::systemErrorText(lockErr));
    }

    // Journal lines in order: all refusals, then one per allowed item.
    const QList<ActionLog::Entry> es = journal();
    QList<std::pair<Kind, QString>> got;
    for (const auto& e : es)
        got.append({e.kind, e.path});
    QList<std::pair<Kind, QString>> want = {
        {Kind::refused, refused}, {Kind::refused, vanished},
        {Kind::refused, bare},    {Kind::trashed, allowed},
        {Kind::trashed, folder},  {canLock ? Kind::failed : Kind::trashed, failing},
        {Kind::trashed, longName}};
    EXPECT_EQ(got, want);
    for (const auto& e : es)
        EXPECT_EQ(e.operation, QStringLiteral("Мусор"));
    ASSERT_EQ(es.size(), 7);
    EXPECT_EQ(es[0].note, QStringLiteral("вне папок, с которыми работает раздел «Мусор»"));
    EXPECT_FALSE(es[0].size);
    EXPECT_FALSE(es[0].trashPath);
    EXPECT_EQ(es[3].size, Fixture::blocksOf(Platform::userTrashFiles() + QStringLiteral("/cache.bin")));
    EXPECT_EQ(es[3].trashPath, Platform::userTrashFiles() + QStringLiteral("/cache.bin"));
    EXPECT_FALSE(es[3].note);
    EXPECT_EQ(es[4].size, Fixture::blocksOf(Platform::userTrashFiles() + QStringLiteral("/folder/one")));
    if (canLock) {
        EXPECT_EQ(es[5].note, Platform::systemErrorText(lockErr));
        EXPECT_FALSE(es[5].size);
    }

    // Every trashed item goes back from the journal.
    for (const auto& e : es)
        if (e.kind == Kind::trashed) {
            EXPECT_EQ(ActionLog::shared().restore(e), std::nullopt) << e.path.toStdString();
        }
    EXPECT_TRUE(existsNoFollow(allowed));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/one")));
    EXPECT_TRUE(existsNoFollow(longName));
    EXPECT_TRUE(
        QDir(Platform::userTrashFiles()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    EXPECT_TRUE(
        QDir(Platform::userTrashInfo()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// Each item that stayed comes back with why, beside its line: a refusal, the road's own failure, and
// the system's error with its number.
TEST(RemovalRoad, ItemsThatStayComeBackWithTheirKinds) {
    using Failure = SafeDelete::Failure;
    Fixture fx;
    const QString refused = Fixture::writeFile(fx.homePath(QStringLiteral("Documents/report.txt")), 10);
    const QString locked = fx.homePath(QStringLiteral("Library/Caches/locked"));
    const QString failing = Fixture::writeFile(locked + QStringLiteral("/f.bin"), 10);
    const QString replaced = Fixture::writeFile(fx.homePath(QStringLiteral("Library/Caches/r.bin")), 10);
    const int lockErr = lockFolder(locked, true);
    if (!lockErr) GTEST_SKIP() << "cannot lock a folder here";
    // The search saw another item where the file now stands.
    SafeDelete::SeenItems seen;
    SafeDelete::see(seen, replaced, {1, 1});
    const Trash::Result r = Trash::move({failing, refused, replaced}, SafetyOperation::cleanup, {}, seen);
    lockFolder(locked, false);
    EXPECT_TRUE(r.moved.isEmpty());
    ASSERT_EQ(r.errors.size(), 3);
    EXPECT_EQ(r.failures, (QList<Failure>{{refused, Failure::Kind::refused, 0},
                                          {failing, Failure::Kind::system, lockErr},
                                          {replaced, Failure::Kind::itemChanged, 0}}));
}

TEST(RemovalRoad, EmptyBatchWritesNothing) {
    Fixture fx;
    EXPECT_EQ(Trash::move({}, SafetyOperation::cleanup), Trash::Result{});
    EXPECT_FALSE(QFileInfo::exists(ActionLog::shared().file()));
}

TEST(RemovalRoad, SameNamesBothMoveAndBothGoBack) {
    Fixture fx;
    const QString a =
        Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/one/same.txt")), QByteArray("1"));
    const QString b =
        Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/two/same.txt")), QByteArray("2"));
    const QString c =
        Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/three/same.txt")), QByteArray("3"));
    const Trash::Result r = Trash::move({a, b, c}, SafetyOperation::cleanup);
    EXPECT_EQ(r.moved, (QStringList{a, b, c}));
    EXPECT_TRUE(r.errors.isEmpty());
    const QList<ActionLog::Entry> es = journal();
    ASSERT_EQ(es.size(), 3);
    EXPECT_EQ(es[0].trashPath, Platform::userTrashFiles() + QStringLiteral("/same.txt"));
    EXPECT_EQ(es[1].trashPath, Platform::userTrashFiles() + QStringLiteral("/same 2.txt"));
    EXPECT_EQ(es[2].trashPath, Platform::userTrashFiles() + QStringLiteral("/same 3.txt"));
    EXPECT_TRUE(QFileInfo::exists(Platform::userTrashInfo() + QStringLiteral("/same 2.txt.trashinfo")));
    for (int i : {1, 0, 2})
        EXPECT_EQ(ActionLog::shared().restore(es[i]), std::nullopt);
    EXPECT_EQ(readAll(a), QByteArray("1"));
    EXPECT_EQ(readAll(b), QByteArray("2"));
    EXPECT_EQ(readAll(c), QByteArray("3"));
}

// Mail keeps a folder named "Attachments" for every few hundred messages, and the Trash keeps what was
// trashed before: with ten thousand of one name already there, the next still gets a name of its own
// and goes back from it, whether the names are held by records or by items left without one.
TEST(RemovalRoad, AnItemWhoseNameTheTrashHoldsTenThousandTimesStillGoesIn) {
    struct Case {
        const char* what;
        bool records; // the names are held by records; otherwise by items without a record
    };
    for (const Case& c : {Case{"records", true}, Case{"items without a record", false}}) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        const QString held = c.records ? Platform::userTrashInfo() : Platform::userTrashFiles();
        const QString suffix = c.records ? QStringLiteral(".trashinfo") : QString();
        Fixture::mkdirs(Platform::userTrashFiles());
        Fixture::mkdirs(Platform::userTrashInfo());
        for (int n = 1; n <= 10000; ++n)
            Fixture::writeFile(held + QStringLiteral("/Attachments") +
                                   (n > 1 ? QStringLiteral(" ") + QString::number(n) : QString()) + suffix,
                               QByteArray("x"));
        const QString item = Fixture::writeFile(
            fx.homePath(QStringLiteral("Library/Mail/V10/INBOX.mbox/Data/1/Attachments/7/photo.jpg")),
            QByteArray("photo"));
        const QString folder = fx.homePath(QStringLiteral("Library/Mail/V10/INBOX.mbox/Data/1/Attachments"));
        const Trash::Result r = Trash::move({folder}, SafetyOperation::mailAttachments);
        EXPECT_EQ(r.moved, QStringList{folder});
        EXPECT_EQ(r.errors, QStringList{});
        const QList<ActionLog::Entry> es = journal();
        ASSERT_EQ(es.size(), 1);
        ASSERT_TRUE(es[0].trashPath);
        const QString name = QFileInfo(*es[0].trashPath).fileName();
        EXPECT_TRUE(name.startsWith(QStringLiteral("Attachments "))) << qPrintable(name);
        EXPECT_EQ(readAll(*es[0].trashPath + QStringLiteral("/7/photo.jpg")), QByteArray("photo"));
        EXPECT_EQ(Platform::trashedFrom(Platform::userTrashInfo(), name), QFile::encodeName(folder));
        EXPECT_EQ(ActionLog::shared().restore(es[0]), std::nullopt);
        EXPECT_EQ(readAll(item), QByteArray("photo"));
        // Nothing that held a name before was replaced or taken away.
        EXPECT_EQ(QDir(held).entryList(QDir::Files).size(), 10000);
    }
}

// Several Kalvoro processes trash files of one name at the same moment: each lands under a name of
// its own, none replaces another, each record and journal line names the file that lies there, and
// each goes back to its own place.
TEST(RemovalRoad, ProcessesTrashingOneNameAtOnceEachKeepTheirOwn) {
    Fixture fx;
    constexpr int movers = 8;
    QStringList origins;
    for (int i = 0; i < movers; ++i)
        origins << Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/d%1/same.txt").arg(i)),
                                      QByteArray::number(i));
    ASSERT_TRUE(inProcessesAtOnce(movers, [&](int i) {
        const Trash::Result r = Trash::move({origins[i]}, SafetyOperation::cleanup);
        return r.moved == QStringList{origins[i]} && r.errors.isEmpty() ? 0 : 1;
    }));
    EXPECT_EQ(QDir(Platform::userTrashFiles()).entryList(QDir::Files).size(), movers);
    const QList<ActionLog::Entry> es = journal();
    ASSERT_EQ(es.size(), movers);
    QSet<QString> places;
    for (const ActionLog::Entry& e : es) {
        ASSERT_EQ(e.kind, Kind::trashed);
        ASSERT_TRUE(e.trashPath);
        places.insert(*e.trashPath);
        const int i = origins.indexOf(e.path);
        ASSERT_GE(i, 0);
        EXPECT_EQ(readAll(*e.trashPath), QByteArray::number(i)) << qPrintable(*e.trashPath);
        const QString name = QFileInfo(*e.trashPath).fileName();
        EXPECT_EQ(Platform::trashedFrom(Platform::userTrashInfo(), name), QFile::encodeName(e.path));
    }
    EXPECT_EQ(places.size(), movers);
    for (const ActionLog::Entry& e : es)
        EXPECT_EQ(ActionLog::shared().restore(e), std::nullopt);
    for (int i = 0; i < movers; ++i)
        EXPECT_EQ(readAll(origins[i]), QByteArray::number(i));
}

TEST(RemovalRoad, ActsOnTheItemTheGuardJudged) {
    Fixture fx;
    // "Caches/b/link/../x" reads as Caches/b/x, but the kernel would follow the link into Documents.
    const QString judged =
        Fixture::writeFile(fx.homePath(QStringLiteral("Library/Caches/b/x")), QByteArray("cache"));
    const QString precious =
        Fixture::writeFile(fx.homePath(QStringLiteral("Documents/x")), QByteArray("keep"));
    Fixture::mkdirs(fx.homePath(QStringLiteral("Documents/sub")));
    Fixture::symlink(fx.homePath(QStringLiteral("Documents/sub")),
                     fx.homePath(QStringLiteral("Library/Caches/b/link")));
    const QString tricky = fx.homePath(QStringLiteral("Library/Caches/b/link/../x"));

    const Trash::Result r = Trash::move({tricky}, SafetyOperation::cleanup);
    EXPECT_EQ(r.moved, QStringList{tricky});
    EXPECT_EQ(readAll(precious), QByteArray("keep"));
    EXPECT_FALSE(existsNoFollow(judged));
    const QList<ActionLog::Entry> es = journal();
    ASSERT_EQ(es.size(), 1);
    EXPECT_EQ(es[0].path, judged);

    // The same for erasing.
    Fixture::writeFile(judged, QByteArray("again"));
    const SafeDelete::Result e =
        SafeDelete::erase({tricky}, SafetyOperation::cleanup, contextFor(fx), ActionLog::shared());
    EXPECT_EQ(e.moved, QStringList{tricky});
    EXPECT_EQ(readAll(precious), QByteArray("keep"));
    EXPECT_FALSE(existsNoFollow(judged));
}

TEST(RemovalRoad, LinksAreMovedNotTheirTargets) {
    Fixture fx;
    const QString target = Fixture::writeFile(fx.homePath(QStringLiteral("Documents/big.bin")), 100000);
    const QString link = Fixture::symlink(target, fx.homePath(QStringLiteral("Library/Caches/link")));
    const QString dangling =
        Fixture::symlink(QStringLiteral("nowhere"), fx.homePath(QStringLiteral("Library/Caches/dangling")));
    const Trash::Result r = Trash::move({link, dangling}, SafetyOperation::cleanup);
    EXPECT_EQ(r.moved, (QStringList{link, dangling}));
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_TRUE(QFileInfo(Platform::userTrashFiles() + QStringLiteral("/link")).isSymLink());
    const QList<ActionLog::Entry> es = journal();
    ASSERT_EQ(es.size(), 2);
    EXPECT_EQ(es[0].size, 0); // a link measures nothing
    EXPECT_EQ(ActionLog::shared().restore(es[1]), std::nullopt);
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
}

TEST(RemovalRoad, FolderMeasuresHardLinkedFileOnce) {
    Fixture fx;
    const QString folder = fx.homePath(QStringLiteral("Downloads/pair"));
    const QString one = Fixture::writeFile(folder + QStringLiteral("/one"), 1000000);
    Fixture::hardLink(one, folder + QStringLiteral("/two"));
    const qint64 blocks = Fixture::blocksOf(one);
    Trash::move({folder}, SafetyOperation::cleanup);
    const QList<ActionLog::Entry> es = journal();
    ASSERT_EQ(es.size(), 1);
    EXPECT_EQ(es[0].size, blocks);
}

TEST(RemovalRoad, OneCopyOfEveryGroupStays) {
    Fixture fx;
    QStringList copies;
    for (const char* name : {"Pictures/a.jpg", "Pictures/b.jpg", "Pictures/c.jpg"})
        copies << Fixture::writeFile(fx.homePath(QLatin1String(name)), QByteArray("same"));
    const Trash::Result r = Trash::move(copies, SafetyOperation::duplicates, {copies});
    EXPECT_EQ(r.moved, copies.mid(1));
    EXPECT_EQ(r.errors, QStringList{QStringLiteral("a.jpg: последняя копия в группе одинаковых файлов")});
    EXPECT_TRUE(QFileInfo::exists(copies[0]));
    const QList<ActionLog::Entry> es = journal();
    ASSERT_EQ(es.size(), 3);
    EXPECT_EQ(es[0].kind, Kind::refused);
    EXPECT_EQ(es[0].operation, QStringLiteral("Дубли"));
}

// The copy that stays may be one whose name is not valid UTF-8: its text still names it when no
// look-alike stands beside it, so the other copy goes. Where its text names nothing, or a look-alike
// too, no copy is known to stay and the last one is kept.
TEST(RemovalRoad, ACopyWhoseNameIsNotUtf8CountsAsTheOneThatStays) {
    struct Case {
        const char* what;
        bool lookAlike, gone;
        bool moved;
    };
    const Case cases[] = {
        {"the odd copy alone", false, false, true},
        {"beside a readable look-alike", true, false, false},
        {"gone before the move", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        const QString plain = Fixture::writeFile(fx.homePath(QStringLiteral("Pictures/plain.jpg")), QByteArray("same"));
        const QByteArray dir = QFile::encodeName(fx.homePath(QStringLiteral("Pictures")));
        const QByteArray odd = dir + "/caf\xe9.jpg";
        ASSERT_TRUE(Fixture::writeFile(QFile::decodeName(dir) + "/staging", QByteArray("same")).size() > 0);
        ASSERT_EQ(::rename((dir + "/staging").constData(), odd.constData()), 0);
        if (c.lookAlike) Fixture::writeFile(QFile::decodeName(dir + "/caf\xef\xbf\xbd.jpg"), QByteArray("x"));
        if (c.gone) { ASSERT_EQ(::unlink(odd.constData()), 0); }
        const QString oddText = QFile::decodeName(odd);
        const Trash::Result r = Trash::move({plain}, SafetyOperation::duplicates, {{oddText, plain}});
        EXPECT_EQ(r.moved, c.moved ? QStringList{plain} : QStringList{});
        EXPECT_EQ(r.errors, c.moved ? QStringList{}
                                    : QStringList{QStringLiteral("plain.jpg: последняя копия в группе одинаковых файлов")});
        EXPECT_EQ(QFileInfo::exists(plain), !c.moved);
    }
}

TEST(RemovalRoad, NameThatIsNotUtf8FailsClearly) {
    Fixture fx;
    const QByteArray dir = QFile::encodeName(fx.homePath(QStringLiteral("Library/Caches")));
    Fixture::mkdirs(QFile::decodeName(dir));
    const QByteArray raw = dir + "/bad\xff.bin";
    {
        FILE* f = ::fopen(raw.constData(), "w");
        ASSERT_NE(f, nullptr);
        ::fputs("data", f);
        ::fclose(f);
    }
    const QString asText = QFile::decodeName(raw); // carries the replacement mark
    ASSERT_TRUE(asText.contains(QChar::ReplacementCharacter));

    const QString expected = QStringLiteral("bad\uFFFD.bin: ") + undecodableNameText();
    const Trash::Result r = Trash::move({asText}, SafetyOperation::cleanup);
    EXPECT_TRUE(r.moved.isEmpty());
    EXPECT_EQ(r.errors, QStringList{expected});
    const SafeDelete::Result e =
        SafeDelete::erase({asText}, SafetyOperation::cleanup, contextFor(fx), ActionLog::shared());
    EXPECT_EQ(e.problems(), QStringList{expected});
    struct stat st;
    EXPECT_EQ(::lstat(raw.constData(), &st), 0); // untouched
    // Kalvoro declined both by itself, asking nothing of the system: refusals in the journal, as the
    // cloud section has them, not failures the journal would lay at the system's door.
    const QList<ActionLog::Entry> es = journal();
    ASSERT_EQ(es.size(), 2);
    for (const ActionLog::Entry& e : es) {
        EXPECT_EQ(e.kind, Kind::refused);
        EXPECT_EQ(e.note, undecodableNameText());
    }
}

// A name that is not UTF-8 shows like a readable name holding the replacement mark (bytes EF BF BD).
// The text then names the readable one: acting on it would remove the look-alike and report success
// while the odd file stays.
TEST(RemovalRoad, TextThatNamesALookAlikeFailsClearly) {
    const QByteArray mark("\xef\xbf\xbd");
    struct Case {
        const char* what;
        QByteArray odd, readable; // relative to Library/Caches, the file to act on last
        bool erase;
    };
    const Case cases[] = {
        {"file, to the Trash", "caf\xe9.bin", "caf" + mark + ".bin", false},
        {"file, erased", "caf\xe9.bin", "caf" + mark + ".bin", true},
        {"file in a folder, to the Trash", "dir\xff/a.bin", "dir" + mark + "/a.bin", false},
        {"file in a folder, erased", "dir\xff/a.bin", "dir" + mark + "/a.bin", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        const QByteArray dir = QFile::encodeName(fx.homePath(QStringLiteral("Library/Caches")));
        Fixture::mkdirs(QFile::decodeName(dir));
        for (const QByteArray& rel : {c.odd, c.readable}) {
            const QByteArray path = dir + '/' + rel;
            const qsizetype slash = rel.indexOf('/');
            if (slash > 0) {
                ASSERT_EQ(::mkdir((dir + '/' + rel.left(slash)).constData(), 0755), 0);
            }
            FILE* f = ::fopen(path.constData(), "w");
            ASSERT_NE(f, nullptr);
            ::fputs("data", f);
            ::fclose(f);
        }
        const QString asText = QFile::decodeName(dir + '/' + c.odd);
        ASSERT_EQ(asText, QFile::decodeName(dir + '/' + c.readable));
        const QString leaf = asText.mid(asText.lastIndexOf(u'/') + 1);
        EXPECT_TRUE(isUndecodablePath(asText));

        QStringList problems, moved;
        if (c.erase) {
            const SafeDelete::Result r =
                SafeDelete::erase({asText}, SafetyOperation::cleanup, contextFor(fx), ActionLog::shared());
            problems = r.problems();
            moved = r.moved;
        } else {
            const Trash::Result r = Trash::move({asText, asText}, SafetyOperation::cleanup);
            problems = r.errors;
            moved = r.moved;
        }
        EXPECT_TRUE(moved.isEmpty());
        EXPECT_EQ(problems, QStringList{leaf + QStringLiteral(": ") + undecodableNameText()});
        for (const QByteArray& rel : {c.odd, c.readable}) {
            struct stat st;
            EXPECT_EQ(::lstat((dir + '/' + rel).constData(), &st), 0) << rel.toPercentEncoding().constData();
        }
    }
}

// Alone, a readable name holding the replacement mark is an ordinary name.
TEST(RemovalRoad, ReadableNameWithTheReplacementMarkIsTrashed) {
    Fixture fx;
    const QString file = Fixture::writeFile(fx.homePath(QStringLiteral("Library/Caches/caf\uFFFD.bin")), 10);
    EXPECT_FALSE(isUndecodablePath(file));
    const Trash::Result r = Trash::move({file}, SafetyOperation::cleanup);
    EXPECT_EQ(r.moved, QStringList{file});
    EXPECT_TRUE(r.errors.isEmpty());
    EXPECT_FALSE(existsNoFollow(file));
}

// Two items of one name in different folders each get a line the user can tell apart: the name with
// its folder. A name that only one item of the batch bears keeps its plain line.
TEST(RemovalRoad, ItemsOfOneNameInDifferentFoldersAreToldApart) {
    Fixture fx;
    const QString gone = QStringLiteral("файла уже нет на месте");
    for (const QString& folder : {"Library/Caches/a", "Library/Caches/b"})
        QDir().mkpath(fx.homePath(folder));
    const QStringList items{fx.homePath("Library/Caches/a/cache"), fx.homePath("Library/Caches/b/cache"),
                            fx.homePath("Library/Caches/lone")};
    const QStringList expected{"cache (~/Library/Caches/a): " + gone, "cache (~/Library/Caches/b): " + gone,
                               "lone: " + gone};
    const auto sorted = [](QStringList l) {
        l.sort();
        return l;
    };
    struct Row {
        const char* what;
        std::function<SafeDelete::Result()> act;
    };
    const Row rows[] = {
        {"trash", [&] { return SafeDelete::trash(items, SafetyOperation::cleanup, {}, contextFor(fx), ActionLog::shared()); }},
        {"erase", [&] { return SafeDelete::erase(items, SafetyOperation::cleanup, contextFor(fx), ActionLog::shared()); }},
    };
    for (const Row& row : rows)
        EXPECT_EQ(sorted(row.act().problems()), expected) << row.what;
    // Refused by the guard before anything is tried: told apart the same way.
    const QString own = fx.homePath("Library/Preferences"), system = fx.rootPath("/Library/Preferences");
    QDir().mkpath(own);
    QDir().mkpath(system);
    const SafeDelete::Result refused =
        SafeDelete::trash({own, system}, SafetyOperation::cleanup, {}, contextFor(fx), ActionLog::shared());
    ASSERT_EQ(refused.refused.size(), 2);
    const QStringList lines = sorted(refused.problems());
    EXPECT_TRUE(lines[0].startsWith("Preferences (" + fx.rootPath("/Library") + "): ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("Preferences (~/Library): ")) << lines[1].toStdString();
}

TEST(RemovalRoad, EraseRemovesForGoodAndKeepsLinkTargets) {
    Fixture fx;
    const QString outside =
        Fixture::writeFile(fx.homePath(QStringLiteral("Documents/keep/file")), QByteArray("k"));
    const QString folder = fx.homePath(QStringLiteral("Library/Caches/tree"));
    Fixture::writeFile(folder + QStringLiteral("/a/b/c/d.bin"), 5000);
    Fixture::symlink(fx.homePath(QStringLiteral("Documents/keep")), folder + QStringLiteral("/a/link"));
    const qint64 size = Fixture::blocksOf(folder + QStringLiteral("/a/b/c/d.bin"));
    const QString vanished = fx.homePath(QStringLiteral("Library/Caches/vanished"));

    const SafeDelete::Result r =
        SafeDelete::erase({vanished, folder}, SafetyOperation::cleanup, contextFor(fx), ActionLog::shared());
    EXPECT_EQ(r.moved, QStringList{folder});
    EXPECT_EQ(r.problems(), QStringList{QStringLiteral("vanished: файла уже нет на месте")});
    EXPECT_FALSE(existsNoFollow(folder));
    EXPECT_EQ(readAll(outside), QByteArray("k"));
    EXPECT_FALSE(QFileInfo::exists(Platform::userTrashFiles() + QStringLiteral("/tree")));
    const QList<ActionLog::Entry> es = journal();
    ASSERT_EQ(es.size(), 2);
    EXPECT_EQ(es[0].kind, Kind::refused);
    EXPECT_EQ(es[1].kind, Kind::erased);
    EXPECT_EQ(es[1].size, size);
    EXPECT_FALSE(es[1].trashPath);
    EXPECT_EQ(ActionLog::shared().restore(es[1]),
              QStringLiteral("Это действие не вернуть: файл не в Корзине"));
}

TEST(RemovalRoad, TrashThatCannotBeMadeFailsEveryItemAndLeavesThemInPlace) {
    Fixture fx;
    Fixture::writeFile(fx.homePath(QStringLiteral(".local/share/Trash")), QByteArray("not a folder"));
    const QString a = Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/a")), 10);
    const Trash::Result r = Trash::move({a}, SafetyOperation::cleanup);
    EXPECT_TRUE(r.moved.isEmpty());
    EXPECT_EQ(r.errors, QStringList{QStringLiteral("a: ") + Platform::systemErrorText(ENOTDIR)});
    EXPECT_TRUE(existsNoFollow(a));
    // Nothing landed in the working folder either.
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(QStringLiteral("files/a"))));
}

// The Trash folder, or its folder of items, is a link to a folder the user keeps: nothing goes there,
// and each item's line names the link instead of the kernel's bare word for it.
TEST(RemovalRoad, ALinkedTrashIsNamedAndNothingGoesThroughIt) {
    for (const QString part : {QString(), QStringLiteral("/files")}) {
        SCOPED_TRACE(part.toStdString());
        Fixture fx;
        const QString kept = Fixture::mkdirs(fx.homePath(QStringLiteral("Documents/Kept")));
        Fixture::mkdirs(kept + QStringLiteral("/files"));
        Fixture::mkdirs(kept + QStringLiteral("/info"));
        const QString link = Platform::userTrashRoot() + part;
        Fixture::mkdirs(QFileInfo(link).path());
        Fixture::symlink(kept, link);
        const QString a = Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/a")), 10);
        const Trash::Result r = Trash::move({a}, SafetyOperation::cleanup);
        EXPECT_TRUE(r.moved.isEmpty());
        ASSERT_EQ(r.errors.size(), 1);
        EXPECT_TRUE(r.errors[0].startsWith(QStringLiteral("a: «") + link + QStringLiteral("» — символическая ссылка")))
            << r.errors[0].toStdString();
        EXPECT_TRUE(existsNoFollow(a));
        for (const char* inside : {"", "/files", "/info"})
            EXPECT_EQ(QDir(kept + inside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(),
                      *inside ? 0 : 2);
    }
}

// Another process holds the Trash records' lock and never lets go (an emptying stopped halfway): the
// move says the Trash is busy instead of waiting for ever, and leaves the item and the Trash as they
// were. Once the lock is free the same item moves.
TEST(RemovalRoad, ATrashLockedForEverByAnotherFailsTheMoveInsteadOfHanging) {
    Fixture fx;
    const QString a = Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/a")), 10);
    Fixture::mkdirs(Platform::userTrashFiles());
    Fixture::mkdirs(Platform::userTrashInfo());
    for (const int how : {LOCK_EX, LOCK_SH}) {
        SCOPED_TRACE(how == LOCK_EX ? "held by an emptying" : "held shared");
        const int holder = ::open(QFile::encodeName(Platform::userTrashInfo()).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, how), 0);
        const Trash::Result r = Trash::move({a}, SafetyOperation::cleanup);
        ::close(holder);
        if (how == LOCK_SH) {
            // Moves share the lock with each other.
            EXPECT_EQ(r.moved, QStringList{a});
            continue;
        }
        EXPECT_TRUE(r.moved.isEmpty());
        EXPECT_EQ(r.errors, QStringList{QStringLiteral("a: Корзина занята: попробуйте ещё раз чуть позже")});
        EXPECT_TRUE(existsNoFollow(a));
        EXPECT_TRUE(QDir(Platform::userTrashFiles()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        EXPECT_TRUE(QDir(Platform::userTrashInfo()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        const QList<ActionLog::Entry> es = journal();
        ASSERT_FALSE(es.isEmpty());
        EXPECT_EQ(es.last().kind, Kind::failed);
        EXPECT_EQ(es.last().note, QStringLiteral("Корзина занята: попробуйте ещё раз чуть позже"));
    }
    EXPECT_FALSE(existsNoFollow(a));
}

// With the records' lock held for ever, a batch waits for it once: the items after the first are
// told at once, instead of each waiting in turn (a cleaning of hundreds of items would take as many
// waits) and each leaving a waiter behind.
TEST(RemovalRoad, ATrashLockedForEverIsWaitedForOncePerBatch) {
    Fixture fx;
    QStringList items;
    for (const char* name : {"a", "b", "c", "d"})
        items << Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/") + QLatin1String(name)), 10);
    Fixture::mkdirs(Platform::userTrashFiles());
    Fixture::mkdirs(Platform::userTrashInfo());
    const int holder =
        ::open(QFile::encodeName(Platform::userTrashInfo()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const auto threads = [] { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
    const qsizetype before = threads();
    const Trash::Result r = Trash::move(items, SafetyOperation::cleanup);
    // The waits left behind are still blocked in the kernel until the holder lets go.
    const qsizetype waiters = threads() - before;
    ::close(holder);
    EXPECT_EQ(waiters, 1);
    EXPECT_TRUE(r.moved.isEmpty());
    QStringList expected;
    for (const char* name : {"a", "b", "c", "d"})
        expected << QLatin1String(name) + QStringLiteral(": Корзина занята: попробуйте ещё раз чуть позже");
    EXPECT_EQ(r.errors, expected);
    for (const QString& item : items)
        EXPECT_TRUE(existsNoFollow(item));
    // Free again, the next batch moves.
    EXPECT_EQ(Trash::move(items, SafetyOperation::cleanup).moved, items);
}

TEST(RemovalRoad, JournalThatCannotBeWrittenDoesNotStopTheRemoval) {
    Fixture fx;
    const QString folder = ActionLog::shared().folder();
    // A full disk: the journal file is a device where every write fails.
    Fixture::mkdirs(folder);
    Fixture::fullDisk(ActionLog::shared().file());
    const QString a = Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/a")), 10);
    EXPECT_EQ(Trash::move({a}, SafetyOperation::cleanup).moved, QStringList{a});
    EXPECT_FALSE(existsNoFollow(a));
    // No folder can be made: its place is taken by a file.
    QDir(folder).removeRecursively();
    QFile::remove(ActionLog::shared().file());
    Fixture::writeFile(folder, QByteArray("x"));
    const QString b = Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/b")), 10);
    const Trash::Result r =
        Trash::move({b, fx.homePath(QStringLiteral("Documents"))}, SafetyOperation::cleanup);
    EXPECT_EQ(r.moved, QStringList{b});
    // The refusal, then one line saying the journal missed these removals.
    ASSERT_EQ(r.errors.size(), 2);
    EXPECT_TRUE(r.errors[0].startsWith(QStringLiteral("Documents: ")));
    EXPECT_TRUE(r.errors[1].startsWith(QStringLiteral("Журнал действий: не удалось записать (")));
    EXPECT_TRUE(ActionLog::shared().entries(10).isEmpty());
}

namespace {

// Folders `depth` levels of long names deep below `base`, made relative to keep each call short for
// the kernel; the deepest folder's path.
QString deepFolder(const QString& base, int depth) {
    Fixture::mkdirs(base);
    int fd = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY);
    const QByteArray part(120, 'd');
    QString path = base;
    for (int i = 0; i < depth; ++i) {
        ::mkdirat(fd, part.constData(), 0755);
        const int next = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        path += u'/' + QString::fromLatin1(part);
    }
    ::close(fd);
    return path;
}

// Writes a file of `size` bytes at a path of any length.
void writeDeep(const QString& path, qint64 size) {
    const int slash = path.lastIndexOf(u'/');
    const int dir = Platform::openFolderNoLinks(path.left(slash));
    ASSERT_GE(dir, 0);
    const int fd = ::openat(dir, QFile::encodeName(path.mid(slash + 1)).constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const QByteArray data(int(size), 'x');
    ASSERT_EQ(::write(fd, data.constData(), size_t(size)), ssize_t(size));
    ::close(fd);
    ::close(dir);
}

bool existsAnyDepth(const QString& path) {
    const int slash = path.lastIndexOf(u'/');
    const int dir = Platform::openFolderNoLinks(path.left(slash));
    struct stat st;
    const bool found =
        dir >= 0 && ::fstatat(dir, QFile::encodeName(path.mid(slash + 1)).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (dir >= 0) ::close(dir);
    return found;
}

} // namespace

// Files the large-file finder lists deeper than PATH_MAX are judged and removed like any other, and a
// link on such a path is resolved before judging.
TEST(RemovalRoad, ItemsDeeperThanPathMaxAreJudgedWhereTheyLie) {
    Fixture fx;
    const QString deep = deepFolder(fx.homePath(QStringLiteral("Downloads/deep")), 40);
    ASSERT_GT(deep.size(), PATH_MAX);
    const QString toTrash = deep + QStringLiteral("/big.bin");
    const QString toErase = deep + QStringLiteral("/other.bin");
    writeDeep(toTrash, 64 * 1024);
    writeDeep(toErase, 64 * 1024);
    ScanProgress progress;
    QStringList listed;
    for (const LargeFile& f : LargeFiles::find(fx.homePath(QStringLiteral("Downloads")), 1, progress))
        listed << f.url;
    EXPECT_TRUE(listed.contains(toTrash));

    const Trash::Result r = Trash::move({toTrash}, SafetyOperation::largeFiles);
    EXPECT_EQ(r.moved, QStringList{toTrash});
    EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join(u'\n').toStdString();
    EXPECT_FALSE(existsAnyDepth(toTrash));
    EXPECT_TRUE(QFileInfo::exists(Platform::userTrashFiles() + QStringLiteral("/big.bin")));
    const SafeDelete::Result e =
        SafeDelete::erase({toErase}, SafetyOperation::largeFiles, contextFor(fx), ActionLog::shared());
    EXPECT_EQ(e.moved, QStringList{toErase});
    EXPECT_FALSE(existsAnyDepth(toErase));
    const QList<ActionLog::Entry> es = journal();
    ASSERT_EQ(es.size(), 2);
    EXPECT_EQ(es[0].kind, Kind::trashed);
    EXPECT_EQ(es[0].path, toTrash);
    EXPECT_EQ(es[1].kind, Kind::erased);
    EXPECT_EQ(es[1].size, Fixture::blocksOf(Platform::userTrashFiles() + QStringLiteral("/big.bin")));

    // A deep cache path that runs through a link into Documents is judged where it really lies.
    const QString cacheDeep = deepFolder(fx.homePath(QStringLiteral("Library/Caches/deep")), 40);
    const QString precious =
        Fixture::writeFile(fx.homePath(QStringLiteral("Documents/inside/x")), QByteArray("keep"));
    const int dir = Platform::openFolderNoLinks(cacheDeep);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(::symlinkat(QFile::encodeName(fx.homePath(QStringLiteral("Documents/inside"))).constData(), dir,
                          "via"),
              0);
    ::close(dir);
    const Trash::Result l = Trash::move({cacheDeep + QStringLiteral("/via/x")}, SafetyOperation::cleanup);
    EXPECT_TRUE(l.moved.isEmpty());
    EXPECT_EQ(l.errors, QStringList{QStringLiteral("x: вне папок, с которыми работает раздел «Мусор»")});
    EXPECT_EQ(readAll(precious), QByteArray("keep"));
}

// The resolver for paths of any length gives what realpath gives wherever realpath can answer.
TEST(RemovalRoad, FolderResolutionAgreesWithRealpath) {
    Fixture fx;
    const QString h = fx.home();
    Fixture::mkdirs(h + QStringLiteral("/a/b/c"));
    Fixture::writeFile(h + QStringLiteral("/a/b/c/file"), 1);
    Fixture::symlink(QStringLiteral("b"), h + QStringLiteral("/a/rel"));
    Fixture::symlink(h + QStringLiteral("/a/b/c"), h + QStringLiteral("/abs"));
    Fixture::symlink(QStringLiteral("../rel/c"), h + QStringLiteral("/a/b/up"));
    Fixture::symlink(QStringLiteral("../../abs"), h + QStringLiteral("/a/b/chain"));
    Fixture::symlink(QStringLiteral("loop2"), h + QStringLiteral("/loop1"));
    Fixture::symlink(QStringLiteral("loop1"), h + QStringLiteral("/loop2"));
    const QStringList cases = {
        h + QStringLiteral("/a/rel/c"), h + QStringLiteral("/abs"),          h + QStringLiteral("/a/b/c/../c"),
        h + QStringLiteral("/a/b/up"),  h + QStringLiteral("/a/b/chain/.."), h + QStringLiteral("/loop1"),
        h + QStringLiteral("/a/b/c/file"), h + QStringLiteral("/missing/x"), QStringLiteral("/"),
    };
    for (const QString& path : cases) {
        std::optional<QString> expected;
        if (char* r = ::realpath(QFile::encodeName(path).constData(), nullptr)) {
            struct stat st;
            if (::stat(r, &st) == 0 && S_ISDIR(st.st_mode)) expected = QFile::decodeName(r);
            std::free(r);
        }
        EXPECT_EQ(Platform::realFolderPath(path), expected) << path.toStdString();
    }
}

// The disk map shows the Trash's own folder like any other. Moving what already lies there to the
// Trash again took it out from under its record into "name 2" with a record naming the Trash as its
// old place: the first record was left without its item and the journal could no longer put it back.
// What lies in the Trash (an item, something inside one, a record) stays where it is.
TEST(RemovalRoad, WhatLiesInTheTrashIsNotMovedIntoItAgain) {
    Fixture fx;
    const QString file = Fixture::writeFile(fx.homePath(QStringLiteral("Work/report.pdf")), QByteArray("r"));
    const QString folder = fx.homePath(QStringLiteral("Work/site"));
    Fixture::writeFile(folder + QStringLiteral("/img/a.png"), QByteArray("a"));
    const Trash::Result first = Trash::move({file, folder}, SafetyOperation::diskMap);
    ASSERT_EQ(first.moved, (QStringList{file, folder}));
    const QList<ActionLog::Entry> trashed = journal();
    ASSERT_EQ(trashed.size(), 2);
    const QString files = Platform::userTrashFiles(), info = Platform::userTrashInfo();
    const QStringList inside{files + QStringLiteral("/report.pdf"), files + QStringLiteral("/site/img"),
                             files + QStringLiteral("/site"), info + QStringLiteral("/report.pdf.trashinfo")};
    const QByteArray record = readAll(info + QStringLiteral("/report.pdf.trashinfo"));
    for (const QString& item : inside) {
        SCOPED_TRACE(item.toStdString());
        const Trash::Result again = Trash::move({item}, SafetyOperation::diskMap);
        EXPECT_TRUE(again.moved.isEmpty());
        EXPECT_EQ(again.errors, QStringList{QFileInfo(item).fileName() + QStringLiteral(": уже лежит в Корзине")});
        EXPECT_TRUE(existsNoFollow(item));
        EXPECT_EQ(journal().last().kind, Kind::refused);
    }
    EXPECT_EQ(QDir(files).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"report.pdf", "site"}));
    EXPECT_EQ(QDir(info).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"report.pdf.trashinfo", "site.trashinfo"}));
    EXPECT_EQ(readAll(info + QStringLiteral("/report.pdf.trashinfo")), record);
    // Both still go back from the journal to where they came from.
    for (const ActionLog::Entry& e : trashed)
        EXPECT_EQ(ActionLog::shared().restore(e), std::nullopt);
    EXPECT_EQ(readAll(file), QByteArray("r"));
    EXPECT_EQ(readAll(folder + QStringLiteral("/img/a.png")), QByteArray("a"));
}
