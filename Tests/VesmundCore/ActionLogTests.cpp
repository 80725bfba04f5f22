#include "ActionLog.h"
#include "AtOnce.h"
#include "Common.h"
#include "Fixture.h"
#include "Maintenance.h"
#include "Platform/ItemRoad.h"
#include "Platform/FileErrors.h"
#include "Platform/SystemPaths.h"
#include "Platform/TrashFolder.h"
#include "SafetyGuard.h"
#include "WalkFaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <climits>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <functional>
#include <thread>
#include <unistd.h>

namespace {

using Kind = ActionLog::Kind;

QDateTime at(const char* iso) {
    return QDateTime::fromString(QLatin1String(iso), Qt::ISODate).toUTC();
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<QByteArray> linesOf(const QString& path) {
    QList<QByteArray> out;
    for (const QByteArray& l : readAll(path).split('\n'))
        if (!l.isEmpty()) out << l;
    return out;
}

mode_t modeOf(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

ActionLog::Entry entry(Kind kind, const QString& path, const char* date = "2024-03-01T10:20:30Z") {
    return {at(date), kind, QStringLiteral("Мусор"), path, std::nullopt, std::nullopt, std::nullopt};
}

} // namespace

TEST(ActionLogKind, RawValuesRoundTrip) {
    const QList<std::pair<Kind, const char*>> table = {
        {Kind::trashed, "trashed"}, {Kind::erased, "erased"},     {Kind::refused, "refused"},
        {Kind::failed, "failed"},   {Kind::restored, "restored"}, {Kind::evicted, "evicted"}};
    for (const auto& [kind, raw] : table) {
        EXPECT_EQ(ActionLog::rawValue(kind), QLatin1String(raw));
        EXPECT_EQ(ActionLog::fromRawValue(QLatin1String(raw)), kind);
    }
    EXPECT_FALSE(ActionLog::fromRawValue(QStringLiteral("Trashed")));
    EXPECT_FALSE(ActionLog::fromRawValue(QString()));
}

TEST(ActionLogEntry, EncodesGoldenLines) {
    struct Case {
        ActionLog::Entry entry;
        const char* line;
    };
    const QList<Case> cases = {
        {entry(Kind::refused, "/Users/bob/Library"),
         R"({"date":"2024-03-01T10:20:30Z","kind":"refused","operation":"Мусор","path":"\/Users\/bob\/Library"})"},
        {{at("2024-03-01T10:20:30.750Z"), Kind::trashed, QStringLiteral("Большие файлы"),
          QStringLiteral("/h/Фото \"1\".jpg"), qint64(8192), QStringLiteral("/h/.local/share/Trash/files/a"),
          std::nullopt},
         R"({"date":"2024-03-01T10:20:30Z","kind":"trashed","operation":"Большие файлы","path":"\/h\/Фото \"1\".jpg","size":8192,"trashPath":"\/h\/.local\/share\/Trash\/files\/a"})"},
        {{at("1999-12-31T23:59:59Z"), Kind::failed, QStringLiteral("Дубли"), QStringLiteral("a\\b\nc\td\x01"),
          std::nullopt, std::nullopt, QStringLiteral("Permission denied")},
         R"({"date":"1999-12-31T23:59:59Z","kind":"failed","operation":"Дубли","path":"a\\b\nc\td\u0001","note":"Permission denied"})"},
        {{at("2024-03-01T10:20:30Z"), Kind::erased, QStringLiteral("Конфиденциальность"),
          QStringLiteral("/x"), qint64(9007199254740993), std::nullopt, QString()},
         R"({"date":"2024-03-01T10:20:30Z","kind":"erased","operation":"Конфиденциальность","path":"\/x","size":9007199254740993,"note":""})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ActionLog::encode(c.entry), QByteArray(c.line));
        const auto back = ActionLog::decode(c.line);
        ASSERT_TRUE(back) << c.line;
        ActionLog::Entry expected = c.entry;
        expected.date = QDateTime::fromSecsSinceEpoch(c.entry.date.toSecsSinceEpoch(), Qt::UTC);
        EXPECT_EQ(*back, expected) << c.line;
    }
}

TEST(ActionLogEntry, DecodesAnyKeyOrderNullsAndPlainSlashes) {
    const auto e = ActionLog::decode(
        R"({"note":null,"size":null,"path":"/a/b","operation":"Облака","kind":"evicted","date":"2024-01-02T03:04:05Z","trashPath":null})");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->path, QStringLiteral("/a/b"));
    EXPECT_EQ(e->kind, Kind::evicted);
    EXPECT_FALSE(e->size);
    EXPECT_FALSE(e->trashPath);
    EXPECT_FALSE(e->note);
}

TEST(ActionLogEntry, RejectsDamagedLines) {
    const char* const bad[] = {
        R"({"date":"2024-01-02T03:04:05.123Z","kind":"trashed","operation":"Мусор","path":"/a"})",
        R"({"date":"2024-01-02T03:04:05+03:00","kind":"trashed","operation":"Мусор","path":"/a"})",
        R"({"date":"2024-13-02T03:04:05Z","kind":"trashed","operation":"Мусор","path":"/a"})",
        R"({"date":"2024-01-02T03:04:05Z","kind":"moved","operation":"Мусор","path":"/a"})",
        R"({"date":"2024-01-02T03:04:05Z","kind":"trashed","path":"/a"})",
        R"({"date":"2024-01-02T03:04:05Z","kind":"trashed","operation":"Мусор"})",
        R"({"date":"2024-01-02T03:04:05Z","kind":"trashed","operation":"Мусор","path":"/a","size":1.5})",
        R"({"date":"2024-01-02T03:04:05Z","kind":"trashed","operation":"Мусор","path":"/a","size":"12"})",
        R"({"date":"2024-01-02T03:04:05Z","kind":"trashed","operation":"Мусор","path":"/a","note":7})",
        R"({"date":"2024-01-02T03:04:05Z","kind":"trashed","operation":"Мусор","path":"/a")",
        R"(["date"])",
        "",
        "\xff\xfe{}",
    };
    for (const char* line : bad)
        EXPECT_FALSE(ActionLog::decode(line)) << line;
}

TEST(ActionLogEntry, IdUsesShortestSeconds) {
    ActionLog::Entry e = entry(Kind::trashed, "/a/b");
    e.date = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    EXPECT_EQ(e.id(), QStringLiteral("1700000000.0|/a/b|trashed"));
    e.date = QDateTime::fromMSecsSinceEpoch(1700000000250, Qt::UTC);
    EXPECT_EQ(e.id(), QStringLiteral("1700000000.25|/a/b|trashed"));
}

TEST(ActionLog, FirstAppendCreatesPrivateFolderAndOneLine) {
    Fixture fx;
    ActionLog& log = ActionLog::shared();
    EXPECT_EQ(log.folder(), fx.home() + QStringLiteral("/Library/Application Support/Vesmund"));
    EXPECT_FALSE(QFileInfo::exists(log.folder()));
    log.record(Kind::refused, SafetyOperation::cleanup, QStringLiteral("/a"), std::nullopt, std::nullopt,
               QStringLiteral("причина"));
    const QList<QByteArray> lines = linesOf(log.file());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(readAll(log.file()).endsWith("\"note\":\"причина\"}\n"));
    EXPECT_EQ(modeOf(log.folder()), mode_t(0700));
    EXPECT_EQ(modeOf(log.file()), mode_t(0600));
    // The journal object follows the fixture home of each test.
    Fixture other;
    EXPECT_NE(ActionLog::shared().folder(), log.folder());
    EXPECT_EQ(&ActionLog::shared(), &ActionLog::shared());
}

TEST(ActionLog, EntriesKeepsTheLastLinesNewestFirst) {
    Fixture fx;
    ActionLog log(fx.homePath(QStringLiteral("j")));
    for (int i = 1; i <= 5; ++i)
        log.append(entry(Kind::trashed, QStringLiteral("/f%1").arg(i)));
    const QList<ActionLog::Entry> two = log.entries(2);
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0].path, QStringLiteral("/f5"));
    EXPECT_EQ(two[1].path, QStringLiteral("/f4"));
    EXPECT_TRUE(log.entries(0).isEmpty());
    EXPECT_EQ(log.entries(100).size(), 5);

    // A damaged newest line costs its place: it is not replaced by an older one.
    QFile f(log.file());
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("{\"date\":\"garbage\n");
    f.close();
    const QList<ActionLog::Entry> after = log.entries(2);
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after[0].path, QStringLiteral("/f5"));
}

TEST(ActionLog, MissingJournalReadsEmpty) {
    Fixture fx;
    ActionLog log(fx.homePath(QStringLiteral("nowhere")));
    EXPECT_TRUE(log.entries(2000).isEmpty());
}

TEST(ActionLog, BadLinesAmongGoodOnesAreSkipped) {
    Fixture fx;
    ActionLog log(fx.homePath(QStringLiteral("j")));
    QByteArray content;
    content += ActionLog::encode(entry(Kind::trashed, "/good1")) + "\n\n\n";
    content += "not json at all\n";
    content += "{\"date\":\"2024-01-01T00:00:00Z\",\"kind\":\"trashed\",\"operation\":\"\xff\xfe\",\"path\":"
               "\"/x\"}\n";
    content += QByteArray(3 * 1024 * 1024, 'z') + "\n"; // a huge line
    content += ActionLog::encode(entry(Kind::erased, "/good2")) + "\n";
    content += "{\"date\":\"2024-01-01T00:00:00Z\",\"kind\":\"tra"; // truncated last line, no line feed
    Fixture::writeFile(log.file(), content);
    const QList<ActionLog::Entry> all = log.entries(2000);
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].path, QStringLiteral("/good2"));
    EXPECT_EQ(all[1].path, QStringLiteral("/good1"));

    // The next line starts on a line of its own, so the cut line does not swallow it.
    log.append(entry(Kind::refused, "/after"));
    const QList<ActionLog::Entry> again = log.entries(1);
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again[0].path, QStringLiteral("/after"));
}

TEST(ActionLog, RotatesOnlyAboveTheLimit) {
    for (const qint64 size : {ActionLog::maxBytes, ActionLog::maxBytes + 1}) {
        Fixture fx;
        ActionLog log(fx.homePath(QStringLiteral("j")));
        Fixture::writeFile(log.oldFile(), QByteArray("previous old\n"));
        const QByteArray big(size, 'a');
        Fixture::writeFile(log.file(), big);
        log.append(entry(Kind::trashed, "/new"));
        const QByteArray line = ActionLog::encode(entry(Kind::trashed, "/new")) + '\n';
        if (size > ActionLog::maxBytes) {
            EXPECT_EQ(readAll(log.oldFile()), big);
            EXPECT_EQ(readAll(log.file()), line);
        } else {
            EXPECT_EQ(readAll(log.oldFile()), QByteArray("previous old\n"));
            EXPECT_EQ(readAll(log.file()).size(), size + 1 + line.size()); // a line feed closes the cut line
            EXPECT_TRUE(readAll(log.file()).endsWith(line));
        }
    }
}

// Something the journal cannot replace sits where the old file goes: an empty folder gives way, and
// anything else stays untouched while the current file still starts over, so the journal never grows
// past its limit.
TEST(ActionLog, AnOldFileThatCannotBeReplacedStillKeepsTheJournalWithinItsLimit) {
    const struct {
        const char* what;
        bool folderHoldsAFile;
    } cases[] = {{"an empty folder", false}, {"a folder holding a file", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        ActionLog log(fx.homePath(QStringLiteral("j")));
        Fixture::mkdirs(log.oldFile());
        if (c.folderHoldsAFile) Fixture::writeFile(log.oldFile() + QStringLiteral("/keep.txt"), QByteArray("mine"));
        const QByteArray big(ActionLog::maxBytes + 1, 'a');
        const QByteArray line = ActionLog::encode(entry(Kind::trashed, "/new")) + '\n';
        for (int round = 0; round < 2; ++round) {
            Fixture::writeFile(log.file(), big);
            EXPECT_EQ(log.append(entry(Kind::trashed, "/new")), 0);
            EXPECT_TRUE(readAll(log.file()) == line) << "round " << round << ": " << readAll(log.file()).size() << " bytes";
            EXPECT_EQ(log.entries(5).size(), 1);
        }
        if (c.folderHoldsAFile) {
            EXPECT_EQ(readAll(log.oldFile() + QStringLiteral("/keep.txt")), QByteArray("mine"));
        } else {
            EXPECT_TRUE(readAll(log.oldFile()) == big);
        }
    }
}

TEST(ActionLog, ConcurrentAppendsNeverSplitALine) {
    Fixture fx;
    ActionLog log(fx.homePath(QStringLiteral("j")));
    ActionLog second(log.folder()); // another writer of the same files, as another process would be
    constexpr int threads = 8, perThread = 200;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            ActionLog& target = t % 2 ? second : log;
            for (int i = 0; i < perThread; ++i)
                target.append(
                    {QDateTime::currentDateTimeUtc(), Kind::trashed, QStringLiteral("Мусор"),
                     QStringLiteral("/t%1/").arg(t) + QString(300, QChar(u'я')) + QString::number(i),
                     qint64(i), std::nullopt, std::nullopt});
        });
    for (auto& th : pool)
        th.join();
    const QList<QByteArray> lines = linesOf(log.file());
    ASSERT_EQ(lines.size(), threads * perThread);
    for (const QByteArray& l : lines)
        ASSERT_TRUE(ActionLog::decode(l)) << l.left(80).constData();
    EXPECT_EQ(log.entries(threads * perThread).size(), threads * perThread);
}

// Two Kalvoro processes (the window and the menu-bar part, or a second start) write one journal. When
// the current file passes the limit, exactly one of them turns it into the old file: the history is
// kept and every new line stays in the current file, where the journal section reads.
TEST(ActionLog, ProcessesRotatingAtOnceKeepTheHistoryAndEveryNewLine) {
    Fixture fx;
    const QString folder = fx.homePath(QStringLiteral("Library/Application Support/Vesmund"));
    ActionLog log(folder);
    QByteArray full;
    const QByteArray old = ActionLog::encode(entry(Kind::trashed, "/history")) + '\n';
    while (full.size() <= ActionLog::maxBytes)
        full += old;
    constexpr int writers = 8;
    for (int round = 0; round < 6; ++round) {
        Fixture::writeFile(log.oldFile(), QByteArray("previous old\n"));
        Fixture::writeFile(log.file(), full);
        ASSERT_TRUE(inProcessesAtOnce(writers, [&](int i) {
            ActionLog own(folder);
            return own.append(entry(Kind::refused, QStringLiteral("/writer%1").arg(i)));
        }));
        ASSERT_EQ(readAll(log.oldFile()).size(), full.size()) << "round " << round;
        EXPECT_EQ(readAll(log.oldFile()), full) << "round " << round;
        QStringList paths;
        for (const ActionLog::Entry& e : log.entries(100))
            paths << e.path;
        paths.sort();
        QStringList expected;
        for (int i = 0; i < writers; ++i)
            expected << QStringLiteral("/writer%1").arg(i);
        ASSERT_EQ(paths, expected) << "round " << round;
        EXPECT_EQ(linesOf(log.file()).size(), writers);
    }
}

TEST(ActionLog, UnwritableJournalLosesTheEntrySilently) {
    Fixture fx;
    // The folder's place is taken by a file: nothing can be created there.
    Fixture::writeFile(fx.homePath(QStringLiteral("Library/Application Support/Vesmund")), QByteArray("x"));
    ActionLog log(fx.homePath(QStringLiteral("Library/Application Support/Vesmund")));
    log.append(entry(Kind::trashed, "/a"));
    EXPECT_TRUE(log.entries(10).isEmpty());
    // A folder whose parent is a file.
    ActionLog deeper(fx.homePath(QStringLiteral("Library/Application Support/Vesmund/sub")));
    deeper.append(entry(Kind::trashed, "/a"));
    EXPECT_TRUE(deeper.entries(10).isEmpty());
}

// Another program deletes the journal, or puts another file in its place, while Kalvoro runs: the next
// line starts a new journal, or joins the file now there; nothing is written into the file taken away.
TEST(ActionLog, AJournalDeletedOrReplacedMeanwhileTakesTheNextLines) {
    Fixture fx;
    ActionLog log(fx.homePath(QStringLiteral("Library/Application Support/Vesmund")));
    log.append(entry(Kind::trashed, "/a"));
    ASSERT_TRUE(QFile::remove(log.file()));
    log.append(entry(Kind::trashed, "/b"));
    ASSERT_EQ(log.entries(10).size(), 1);
    EXPECT_EQ(log.entries(10)[0].path, QStringLiteral("/b"));

    const QString moved = fx.homePath(QStringLiteral("Documents/kept.jsonl"));
    Fixture::mkdirs(QFileInfo(moved).path());
    ASSERT_TRUE(QFile::rename(log.file(), moved));
    const QString replacement = Fixture::writeFile(log.folder() + QStringLiteral("/new.jsonl"),
                                                   ActionLog::encode(entry(Kind::erased, "/c")) + '\n');
    ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(log.file()).constData()), 0);
    log.append(entry(Kind::trashed, "/d"));
    const QList<ActionLog::Entry> es = log.entries(10);
    ASSERT_EQ(es.size(), 2);
    EXPECT_EQ(es[0].path, QStringLiteral("/d"));
    EXPECT_EQ(es[1].path, QStringLiteral("/c"));
    EXPECT_EQ(linesOf(moved).size(), 1);
}

// The journal's file replaced by a link to another file: the line is not written through the link into
// a file that is no journal of ours; the failure is told, the other file stays as it was.
TEST(ActionLog, AJournalThatIsALinkIsNotWrittenThrough) {
    Fixture fx;
    ActionLog log(fx.homePath(QStringLiteral("Library/Application Support/Vesmund")));
    const QString other = Fixture::writeFile(fx.homePath(QStringLiteral("Documents/notes.txt")), QByteArray("mine\n"));
    Fixture::mkdirs(log.folder());
    Fixture::symlink(other, log.file());
    EXPECT_EQ(log.append(entry(Kind::trashed, "/a")), ELOOP);
    EXPECT_EQ(readAll(other), QByteArray("mine\n"));
    EXPECT_TRUE(QFileInfo(log.file()).isSymLink());
}

// A pipe in the journal's place: a line written into it is lost to whoever reads the other end, and
// reading it waits for a writer that never comes. The journal is neither written nor read there; the
// failure to write is told.
TEST(ActionLog, AJournalThatIsAPipeIsNeitherWrittenNorWaitedOn) {
    Fixture fx;
    ActionLog log(fx.homePath(QStringLiteral("Library/Application Support/Vesmund")));
    Fixture::mkdirs(log.folder());
    ASSERT_EQ(::mkfifo(QFile::encodeName(log.file()).constData(), 0600), 0);
    // Both ends held here, so nothing below can block while it is still wrong.
    const int pipe = ::open(QFile::encodeName(log.file()).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pipe, 0);
    ASSERT_NE(log.append(entry(Kind::trashed, "/a")), 0);
    char buf[16];
    EXPECT_EQ(::read(pipe, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_TRUE(log.entries(10).isEmpty());
    ::close(pipe);
    // With no writer at the other end, reading returns at once.
    EXPECT_TRUE(log.entries(10).isEmpty());
    EXPECT_NE(log.append(entry(Kind::trashed, "/b")), 0);
}

// Another process holds the journal's lock and never lets go (a second Kalvoro stopped halfway
// through a write, any program taking the lock): writing and reading must not wait for it for ever,
// since erasures and the Trash section write from the window's own thread.
TEST(ActionLog, AJournalLockedForEverByAnotherIsStillWrittenAndRead) {
    Fixture fx;
    ActionLog log(fx.homePath(QStringLiteral("Library/Application Support/Vesmund")));
    log.append(entry(Kind::trashed, "/a"));
    for (const int how : {LOCK_EX, LOCK_SH}) {
        SCOPED_TRACE(how == LOCK_EX ? "held for writing" : "held for reading");
        const int holder = ::open(QFile::encodeName(log.file()).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, how), 0);
        EXPECT_EQ(log.append(entry(Kind::erased, "/b")), 0);
        EXPECT_EQ(log.append(entry(Kind::erased, "/c")), 0);
        const QList<ActionLog::Entry> es = log.entries(2);
        ASSERT_EQ(es.size(), 2);
        EXPECT_EQ(es[0].path, QStringLiteral("/c"));
        EXPECT_EQ(es[1].path, QStringLiteral("/b"));
        ::close(holder);
    }
    EXPECT_EQ(linesOf(log.file()).size(), 5);
    // Once the lock is free again it is taken as before.
    EXPECT_EQ(log.append(entry(Kind::erased, "/d")), 0);
    EXPECT_EQ(log.entries(1).value(0).path, QStringLiteral("/d"));
}

// MARK: Restore

namespace {

struct Trashed {
    QString original;
    ActionLog::Entry entry;
};

Trashed trashOne(ActionLog& log, const QString& path) {
    Platform::OpenedItem item;
    EXPECT_EQ(Platform::openItem(path, nullptr, item).failure, Platform::RoadFailure::none);
    const Platform::TrashMove m = Platform::moveToTrash(item, Platform::identityOf(item.st), path);
    EXPECT_TRUE(m.ok) << m.error.toStdString();
    // The section whose folders hold every place these tests trash from, as a real line's would.
    ActionLog::Entry e{QDateTime::currentDateTimeUtc(),
                       Kind::trashed,
                       QStringLiteral("Большие файлы"),
                       path,
                       qint64(4096),
                       m.trashPath,
                       std::nullopt};
    log.append(e);
    return {path, e};
}

} // namespace

TEST(ActionLogRestore, PutsBackAndRecords) {
    Fixture fx;
    ActionLog log(fx.homePath(QStringLiteral("j")));
    const QString file =
        Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/gone/a.txt")), QByteArray("A"));
    const Trashed t = trashOne(log, file);
    const QString info = Platform::userTrashInfo() + QStringLiteral("/a.txt.trashinfo");
    EXPECT_TRUE(QFileInfo::exists(info));
    // The folder it came from is gone meanwhile: it is made again.
    QDir(fx.homePath(QStringLiteral("Downloads/gone"))).removeRecursively();

    EXPECT_EQ(log.restore(t.entry), std::nullopt);
    EXPECT_EQ(readAll(file), QByteArray("A"));
    EXPECT_FALSE(QFileInfo::exists(*t.entry.trashPath));
    EXPECT_FALSE(QFileInfo::exists(info));
    const QList<ActionLog::Entry> es = log.entries(1);
    ASSERT_EQ(es.size(), 1);
    EXPECT_EQ(es[0].kind, Kind::restored);
    EXPECT_EQ(es[0].path, file);
    EXPECT_EQ(es[0].trashPath, t.entry.trashPath);
    EXPECT_EQ(es[0].size, qint64(4096));
    EXPECT_FALSE(es[0].note);

    EXPECT_EQ(log.restore(t.entry),
              QStringLiteral("В Корзине этого файла уже нет (Корзину очистили или его вернули)"));
}

TEST(ActionLogRestore, RefusesWhatCannotGoBack) {
    Fixture fx;
    ActionLog log(fx.homePath(QStringLiteral("j")));
    const QString notBack = QStringLiteral("Это действие не вернуть: файл не в Корзине");
    for (Kind k : {Kind::erased, Kind::refused, Kind::failed, Kind::restored, Kind::evicted}) {
        ActionLog::Entry e = entry(k, fx.homePath(QStringLiteral("x")));
        e.trashPath = Platform::userTrashFiles() + QStringLiteral("/x");
        EXPECT_EQ(log.restore(e), notBack);
    }
    EXPECT_EQ(log.restore(entry(Kind::trashed, fx.homePath(QStringLiteral("x")))), notBack);

    // A journal line pointing outside the Trash moves nothing.
    const QString elsewhere =
        Fixture::writeFile(fx.homePath(QStringLiteral("Documents/keep.txt")), QByteArray("K"));
    ActionLog::Entry forged = entry(Kind::trashed, fx.homePath(QStringLiteral("moved.txt")));
    forged.trashPath = elsewhere;
    EXPECT_EQ(log.restore(forged), notBack);
    EXPECT_TRUE(QFileInfo::exists(elsewhere));
    forged.trashPath = Platform::userTrashFiles() + QStringLiteral("/../../../../Documents/keep.txt");
    EXPECT_EQ(log.restore(forged), notBack);
    EXPECT_TRUE(QFileInfo::exists(elsewhere));

    // A NUL (a "\u0000" escape in the line) ends the path where the system reads it: the Trash's own
    // "files" folder, or another place than the one named, must not move.
    const QString item = Fixture::writeFile(Platform::userTrashFiles() + QStringLiteral("/a.txt"), QByteArray("A"));
    forged.trashPath = Platform::userTrashFiles() + QChar(0) + QStringLiteral("/a.txt");
    EXPECT_EQ(log.restore(forged), notBack);
    forged.trashPath = item;
    forged.path = fx.homePath(QStringLiteral("back")) + QChar(0) + QStringLiteral("/a.txt");
    EXPECT_EQ(log.restore(forged), notBack);
    EXPECT_TRUE(QFileInfo::exists(item));
    EXPECT_FALSE(QFileInfo::exists(fx.homePath(QStringLiteral("back"))));
    EXPECT_FALSE(QFileInfo::exists(fx.homePath(QStringLiteral("moved.txt"))));

    // ":name" is absolute only to Qt (its resources): the system would take it from the working folder.
    forged.path = QStringLiteral(":") + fx.homePath(QStringLiteral("back.txt"));
    EXPECT_EQ(log.restore(forged), notBack);
    EXPECT_TRUE(QFileInfo::exists(item));
    forged.path = fx.homePath(QStringLiteral("back.txt"));
    forged.trashPath = QStringLiteral(":x/.Trash-") + QString::number(::getuid()) + QStringLiteral("/files/a.txt");
    EXPECT_EQ(log.restore(forged), notBack);
    EXPECT_FALSE(ActionLog::stillInTrash(forged));
}

TEST(ActionLogRestore, NeverOverwrites) {
    Fixture fx;
    ActionLog log(fx.homePath(QStringLiteral("j")));
    const QString file =
        Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/a.txt")), QByteArray("old"));
    const Trashed t = trashOne(log, file);
    Fixture::writeFile(file, QByteArray("new"));
    EXPECT_EQ(log.restore(t.entry), QStringLiteral("На старом месте уже есть файл с таким именем"));
    EXPECT_EQ(readAll(file), QByteArray("new"));
    EXPECT_TRUE(QFileInfo::exists(*t.entry.trashPath));
    // A dangling link at the old place counts as something there, too.
    QFile::remove(file);
    Fixture::symlink(QStringLiteral("nowhere"), file);
    EXPECT_EQ(log.restore(t.entry), QStringLiteral("На старом месте уже есть файл с таким именем"));
    EXPECT_TRUE(QFileInfo::exists(*t.entry.trashPath));
}

TEST(ActionLogRestore, AnItemTakenFromTheTrashRightBeforeTheMoveIsToldAsGone) {
    // Another Kalvoro (same journal, same Trash) acts on the item between the checks and the move.
    struct Case {
        const char* name;
        std::function<void(ActionLog& other, const ActionLog::Entry& e)> meanwhile;
        QByteArray left; // what lies at the old place afterwards
    } cases[] = {
        {"restored by the other",
         [](ActionLog& other, const ActionLog::Entry& e) { EXPECT_EQ(other.restore(e), std::nullopt); }, "A"},
        {"Trash emptied by the other",
         [](ActionLog&, const ActionLog::Entry&) { EXPECT_EQ(Maintenance::emptyTrash(), std::nullopt); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        ActionLog log(fx.homePath(QStringLiteral("j")));
        ActionLog other(fx.homePath(QStringLiteral("j")));
        const QString file = Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/a.txt")), QByteArray("A"));
        const Trashed t = trashOne(log, file);
        bool acted = false;
        Platform::setBeforeActHookForTesting([&](const QString&) {
            if (std::exchange(acted, true)) return; // the other's own move passes
            c.meanwhile(other, t.entry);
        });
        const auto r = log.restore(t.entry);
        Platform::setBeforeActHookForTesting({});
        EXPECT_TRUE(acted);
        EXPECT_EQ(r, QStringLiteral("В Корзине этого файла уже нет (Корзину очистили или его вернули)"));
        EXPECT_EQ(readAll(file), c.left);
        // Only the other's restore is journalled, once.
        int restored = 0;
        for (const ActionLog::Entry& e : log.entries(10))
            restored += e.kind == Kind::restored;
        EXPECT_EQ(restored, c.left.isEmpty() ? 0 : 1);
    }
}

TEST(ActionLogRestore, ParentThatIsAFileReportsTheError) {
    Fixture fx;
    ActionLog log(fx.homePath(QStringLiteral("j")));
    const QString file =
        Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/d/a.txt")), QByteArray("A"));
    const Trashed t = trashOne(log, file);
    QDir(fx.homePath(QStringLiteral("Downloads/d"))).removeRecursively();
    Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/d")), QByteArray("file in the way"));
    const auto r = log.restore(t.entry);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Platform::systemErrorText(ENOTDIR));
    EXPECT_TRUE(QFileInfo::exists(*t.entry.trashPath));
}

TEST(ActionLogRestore, AnotherItemUnderTheTrashNameStaysInTheTrash) {
    Fixture fx;
    ActionLog log(fx.homePath(QStringLiteral("j")));
    const QString gone = QStringLiteral("В Корзине этого файла уже нет (Корзину очистили или его вернули)");
    const QString first =
        Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/notes.txt")), QByteArray("first"));
    const Trashed t = trashOne(log, first);
    // The Trash is emptied; later a file of the same name from elsewhere lands under the same name.
    const QString record = Platform::userTrashInfo() + QStringLiteral("/notes.txt.trashinfo");
    ASSERT_TRUE(QFile::remove(*t.entry.trashPath));
    ASSERT_TRUE(QFile::remove(record));
    const QString second =
        Fixture::writeFile(fx.homePath(QStringLiteral("Documents/notes.txt")), QByteArray("second"));
    const Trashed u = trashOne(log, second);
    ASSERT_EQ(u.entry.trashPath, t.entry.trashPath);

    EXPECT_EQ(log.restore(t.entry), gone);
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_EQ(readAll(*u.entry.trashPath), QByteArray("second"));
    EXPECT_TRUE(QFileInfo::exists(record));
    EXPECT_EQ(log.entries(1).value(0).kind, Kind::trashed);

    // Without its record nothing tells where the item came from: it is not taken for the listed one.
    ASSERT_TRUE(QFile::remove(record));
    EXPECT_EQ(log.restore(t.entry), gone);
    EXPECT_EQ(log.restore(u.entry), gone);
    EXPECT_EQ(readAll(*u.entry.trashPath), QByteArray("second"));

    // Its own entry still puts it back.
    Fixture::writeFile(record, "[Trash Info]\nPath=" + QUrl::toPercentEncoding(second, "/") +
                                   "\nDeletionDate=2026-12-14T08:00:00\n");
    EXPECT_EQ(log.restore(u.entry), std::nullopt);
    EXPECT_EQ(readAll(second), QByteArray("second"));
}

TEST(ActionLogRestore, AnItemTrashedThroughALinkedFolderGoesBackThere) {
    Fixture fx;
    ActionLog log(fx.homePath(QStringLiteral("j")));
    Fixture::writeFile(fx.homePath(QStringLiteral("Data/dl/old/a.txt")), QByteArray("A"));
    const QString real = QFileInfo(fx.homePath(QStringLiteral("Data/dl"))).canonicalFilePath() +
                         QStringLiteral("/old/a.txt");
    Fixture::symlink(fx.homePath(QStringLiteral("Data/dl")), fx.homePath(QStringLiteral("Downloads")));
    // The removal reaches the item at its real place; the journal keeps the place as it was listed.
    Platform::OpenedItem item;
    ASSERT_EQ(Platform::openItem(real, nullptr, item).failure, Platform::RoadFailure::none);
    const Platform::TrashMove m = Platform::moveToTrash(item, Platform::identityOf(item.st), real);
    ASSERT_TRUE(m.ok);
    const ActionLog::Entry e{QDateTime::currentDateTimeUtc(), Kind::trashed, QStringLiteral("Большие файлы"),
                             fx.homePath(QStringLiteral("Downloads/old/a.txt")), qint64(4096), m.trashPath,
                             std::nullopt};
    // The folder it came from is gone meanwhile.
    QDir(fx.homePath(QStringLiteral("Data/dl/old"))).removeRecursively();
    EXPECT_TRUE(ActionLog::stillInTrash(e));
    EXPECT_EQ(log.restore(e), std::nullopt);
    EXPECT_EQ(readAll(real), QByteArray("A"));
}

TEST(ActionLogRestore, AnItemWhoseOldFolderIsNowALinkElsewhereStaysInTheTrash) {
    // After the move, the folder the item came from (or one above it) was replaced by a link to a
    // folder the user keeps: putting it back would drop it there, not where it came from.
    struct Case {
        const char* name;
        const char* item;   // under the home
        const char* linked; // the folder turned into a link to ~/Documents
    };
    const Case cases[] = {
        {"its own folder", "Projects/app/cache/a.txt", "Projects/app/cache"},
        {"a folder above, its own folder gone", "Projects/app/cache/a.txt", "Projects/app"},
    };
    const QString away = QStringLiteral(
        "На пути к старому месту теперь ссылка на другую папку: Kalvoro возвращает файл только на его "
        "собственное место");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        ActionLog log(fx.homePath(QStringLiteral("j")));
        const QString file = Fixture::writeFile(fx.homePath(QLatin1String(c.item)), QByteArray("A"));
        const Trashed t = trashOne(log, file);
        const QString documents = Fixture::mkdirs(fx.homePath(QStringLiteral("Documents")));
        Fixture::writeFile(documents + QStringLiteral("/keep.txt"), QByteArray("K"));
        const QString linked = fx.homePath(QLatin1String(c.linked));
        QDir(linked).removeRecursively();
        Fixture::symlink(documents, linked);

        EXPECT_TRUE(ActionLog::stillInTrash(t.entry));
        EXPECT_EQ(log.restore(t.entry), away);
        EXPECT_TRUE(QFileInfo::exists(*t.entry.trashPath));
        EXPECT_EQ(QDir(documents).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("keep.txt")});
        EXPECT_EQ(log.entries(1).value(0).kind, Kind::trashed);

        // Once the folder is real again the item goes back.
        QFile::remove(linked);
        EXPECT_EQ(log.restore(t.entry), std::nullopt);
        EXPECT_EQ(readAll(file), QByteArray("A"));
    }
}

TEST(ActionLogRestore, NothingIsTakenThroughATrashThatIsALink) {
    // The Trash, or its "files" folder, was replaced by a link to a folder the user keeps, which
    // holds an item under the name in the Trash: that item is the user's, not the one trashed.
    struct Case {
        const char* name;
        const char* linked; // under the Trash folder's parent
    };
    const Case cases[] = {{"its files folder", "Trash/files"}, {"the Trash itself", "Trash"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        ActionLog log(fx.homePath(QStringLiteral("j")));
        Fixture::writeFile(fx.homePath(QStringLiteral("Library/Caches/app/a.db")), "A");
        const Trashed t = trashOne(log, fx.homePath(QStringLiteral("Library/Caches/app")));

        const QString above = QFileInfo(Platform::userTrashRoot()).path();
        const QString linked = above + u'/' + QLatin1String(c.linked);
        const QString kept = Fixture::mkdirs(fx.homePath(QStringLiteral("Kept")));
        ASSERT_TRUE(QDir().rename(linked, kept + QStringLiteral("/moved")));
        // The user's own folder, under the name the journal gives the trashed one.
        const bool whole = QLatin1String(c.linked) == QLatin1String("Trash");
        const QString inKept = kept + (whole ? QStringLiteral("/files/app") : QStringLiteral("/app"));
        if (whole) ASSERT_TRUE(QDir().rename(kept + QStringLiteral("/moved/info"), kept + QStringLiteral("/info")));
        const QString mine = Fixture::writeFile(inKept + QStringLiteral("/diary.txt"), "mine");
        Fixture::symlink(kept, linked);
        ASSERT_TRUE(QFileInfo::exists(*t.entry.trashPath));

        EXPECT_FALSE(ActionLog::stillInTrash(t.entry)) << "nothing to offer";
        const std::optional<QString> told = log.restore(t.entry);
        ASSERT_TRUE(told);
        EXPECT_TRUE(told->contains(QStringLiteral("символическая ссылка"))) << told->toStdString();
        EXPECT_EQ(readAll(mine), QByteArray("mine"));
        EXPECT_FALSE(QFileInfo::exists(fx.homePath(QStringLiteral("Library/Caches/app"))));
        EXPECT_EQ(log.entries(1).value(0).kind, Kind::trashed);
    }
}

// MARK: What goes back, and where

namespace {

const QString kGone = QStringLiteral("В Корзине этого файла уже нет (Корзину очистили или его вернули)");

// The journal line a move through the guarded road wrote for `path`, the newest of its kind.
ActionLog::Entry trashedLineOf(const QString& path) {
    for (const ActionLog::Entry& e : ActionLog::shared().entries(100))
        if (e.kind == Kind::trashed && e.path == path) return e;
    ADD_FAILURE() << "no trashed line for " << path.toStdString();
    return {};
}

// An item lying in the user's Trash under `name` with a record saying it came from `origin`, and a
// journal line of the old form (no identity) saying the same.
ActionLog::Entry plantedInTrash(const QString& name, const QByteArray& origin, const QString& linePath,
                                const QString& operation = QStringLiteral("Большие файлы")) {
    const QString item = Fixture::writeFile(Platform::userTrashFiles() + u'/' + name, QByteArray("planted"));
    Fixture::writeFile(Platform::userTrashInfo() + u'/' + name + QStringLiteral(".trashinfo"),
                       "[Trash Info]\nPath=" + QUrl::toPercentEncoding(QString::fromUtf8(origin), "/") +
                           "\nDeletionDate=2026-12-01T10:00:00\n");
    return {QDateTime::currentDateTimeUtc(), Kind::trashed, operation, linePath, qint64(4096), item, std::nullopt};
}

} // namespace

// A line and a Trash record may name any place: nothing goes back into a system zone or another
// user's home, whatever they say, old lines included; the reason says it is the place.
TEST(ActionLogRestore, NothingGoesBackWhereTheGuardRefuses) {
    Fixture fx;
    ActionLog log(fx.homePath(QStringLiteral("j")));
    const QString tag = QString::number(::getpid());
    const struct {
        QString place;
        QString reason;
    } cases[] = {
        {QStringLiteral("/etc/kalvoro-restore-") + tag + QStringLiteral(".sh"),
         QStringLiteral("системная зона (/etc): эти файлы нужны macOS")},
        {QStringLiteral("/usr/local/bin/kalvoro-restore-") + tag,
         QStringLiteral("системная зона (/usr): эти файлы нужны macOS")},
        {QStringLiteral("/home/kalvoro-nobody-") + tag + QStringLiteral("/x.sh"),
         QStringLiteral("файл в папке другого пользователя")},
        {ActionLog::shared().folder() + QStringLiteral("/x.sh"), QStringLiteral("это сам Kalvoro или его журнал")},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place.toStdString());
        const ActionLog::Entry e = plantedInTrash(QStringLiteral("planted-%1.sh").arg(i++), QFile::encodeName(c.place), c.place);
        EXPECT_TRUE(ActionLog::stillInTrash(e));
        const auto told = log.restore(e);
        const bool landed = QFileInfo::exists(c.place);
        QFile::remove(c.place); // a failing run as root must not leave it there
        EXPECT_EQ(told, QStringLiteral("Kalvoro не возвращает файл на это место: ") + c.reason);
        EXPECT_FALSE(landed);
        EXPECT_TRUE(QFileInfo::exists(*e.trashPath));
    }
    EXPECT_TRUE(log.entries(10).isEmpty()) << "nothing restored, nothing journalled";
}

// A folder named like a disk's Trash is a Trash only at the top of a mounted file system: one in any
// folder (the user's own, another user's home) holds nothing Kalvoro takes back.
TEST(ActionLogRestore, AFolderNamedLikeADiskTrashElsewhereIsNoTrash) {
    Fixture fx;
    ActionLog log(fx.homePath(QStringLiteral("j")));
    const QString uid = QString::number(::getuid());
    const QString fake = fx.homePath(QStringLiteral("x/.Trash-")) + uid;
    const QString back = fx.homePath(QStringLiteral("Downloads/a.txt"));
    const QString item = Fixture::writeFile(fake + QStringLiteral("/files/a.txt"), QByteArray("theirs"));
    Fixture::writeFile(fake + QStringLiteral("/info/a.txt.trashinfo"),
                       "[Trash Info]\nPath=" + QUrl::toPercentEncoding(back, "/") + "\nDeletionDate=2026-12-01T10:00:00\n");
    const ActionLog::Entry e{QDateTime::currentDateTimeUtc(), Kind::trashed, QStringLiteral("Мусор"), back,
                             qint64(4096), item, std::nullopt};
    EXPECT_FALSE(ActionLog::stillInTrash(e));
    EXPECT_EQ(log.restore(e), QStringLiteral("Это действие не вернуть: файл не в Корзине"));
    EXPECT_FALSE(QFileInfo::exists(back));
    EXPECT_TRUE(QFileInfo::exists(item));
    Platform::OpenedTrash trash;
    Platform::openTrash(fake, false, trash);
    EXPECT_TRUE(trash.notATrash);
    EXPECT_FALSE(Platform::userTrashFolders().contains(fake));
}

// "Вернуть" on a line brings back what that line's move put in the Trash, never a later item under the
// same name: a newer file trashed from the same place after the Trash was emptied, or the same file
// trashed again after it went back and was changed.
TEST(ActionLogRestore, ALineBringsBackOnlyWhatItsOwnMoveTrashed) {
    Fixture fx;
    const QString file = fx.homePath(QStringLiteral("Downloads/a.txt"));
    ActionLog& log = ActionLog::shared();

    // Trashed, Trash emptied, a new file of that name trashed from the same place.
    Fixture::writeFile(file, QByteArray("v1"));
    ASSERT_EQ(Trash::move({file}, SafetyOperation::cleanup).moved, QStringList{file});
    const ActionLog::Entry v1 = trashedLineOf(file);
    ASSERT_EQ(Maintenance::emptyTrash(), std::nullopt);
    Fixture::writeFile(file, QByteArray("v2"));
    ASSERT_EQ(Trash::move({file}, SafetyOperation::cleanup).moved, QStringList{file});
    const ActionLog::Entry v2 = trashedLineOf(file);
    ASSERT_EQ(v1.trashPath, v2.trashPath);
    EXPECT_FALSE(ActionLog::stillInTrash(v1));
    EXPECT_EQ(log.restore(v1), kGone);
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(ActionLog::stillInTrash(v2));
    EXPECT_EQ(log.restore(v2), std::nullopt);
    EXPECT_EQ(readAll(file), QByteArray("v2"));

    // The same file trashed, put back, changed and trashed again.
    Fixture::writeFile(file, QByteArray("first"));
    ASSERT_EQ(Trash::move({file}, SafetyOperation::cleanup).moved, QStringList{file});
    const ActionLog::Entry first = trashedLineOf(file);
    ASSERT_EQ(log.restore(first), std::nullopt);
    ASSERT_TRUE(Fixture::writeOver(file, QByteArray("edited")));
    ASSERT_EQ(Trash::move({file}, SafetyOperation::cleanup).moved, QStringList{file});
    const ActionLog::Entry second = trashedLineOf(file);
    ASSERT_EQ(first.trashPath, second.trashPath);
    EXPECT_FALSE(ActionLog::stillInTrash(first));
    EXPECT_EQ(log.restore(first), kGone);
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(log.restore(second), std::nullopt);
    EXPECT_EQ(readAll(file), QByteArray("edited"));
}

// The identity the line keeps is written as optional fields after the others: readers that do not know
// them read the line as before, and a damaged identity spoils the line like a damaged size.
TEST(ActionLogEntry, TheTrashedIdentityIsOptionalAndReadBack) {
    ActionLog::Entry e = entry(Kind::trashed, "/h/a.txt");
    e.trashPath = QStringLiteral("/h/.local/share/Trash/files/a.txt");
    e.trashItem = Platform::ItemIdentity{2049, 18446744073709551615ull, 1765800000123456789};
    e.trashRecord = Platform::ItemIdentity{2049, 77, 0};
    e.trashDate = QStringLiteral("2026-12-15T10:20:30");
    const QByteArray line = ActionLog::encode(e);
    EXPECT_TRUE(line.startsWith(ActionLog::encode(entry(Kind::trashed, "/h/a.txt")).chopped(1)));
    EXPECT_TRUE(line.endsWith(
        R"(,"trashItem":"2049:18446744073709551615:1765800000123456789","trashRecord":"2049:77:0","trashDate":"2026-12-15T10:20:30"})"))
        << line.constData();
    const auto back = ActionLog::decode(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->trashItem->ino, e.trashItem->ino);
    EXPECT_EQ(back->trashItem->born, e.trashItem->born);
    EXPECT_EQ(back->trashRecord->ino, 77u);
    EXPECT_EQ(back->trashDate, e.trashDate);
    for (const char* bad : {R"("trashItem":"1:2")", R"("trashItem":"a:b:c")", R"("trashItem":7)"}) {
        QByteArray spoiled = ActionLog::encode(entry(Kind::trashed, "/a"));
        spoiled.insert(spoiled.size() - 1, QByteArray(",") + bad);
        EXPECT_FALSE(ActionLog::decode(spoiled)) << spoiled.constData();
    }
}

// A record whose place is not a whole path is refused, and says so: the item is still in the Trash.
TEST(ActionLogRestore, ARecordWithoutAWholePlaceIsToldAsSuch) {
    Fixture fx;
    ActionLog log(fx.homePath(QStringLiteral("j")));
    const QString back = fx.homePath(QStringLiteral("Downloads/a.txt"));
    const QList<QByteArray> origins = {"Downloads/a.txt", QFile::encodeName(fx.homePath("x/../Downloads/a.txt")),
                                       QFile::encodeName(fx.homePath("./Downloads/a.txt"))};
    int i = 0;
    for (const QByteArray& origin : origins) {
        SCOPED_TRACE(origin.constData());
        const QString name = QStringLiteral("r%1.txt").arg(i++);
        const ActionLog::Entry e = plantedInTrash(name, origin, back);
        const auto told = log.restore(e);
        ASSERT_TRUE(told);
        EXPECT_EQ(*told, QStringLiteral("В записи Корзины о файле «") + name +
                             QStringLiteral("» место указано не полностью («") + QString::fromUtf8(origin) +
                             QStringLiteral("»): Kalvoro не знает, куда его вернуть"));
        EXPECT_FALSE(QFileInfo::exists(back));
        EXPECT_TRUE(QFileInfo::exists(*e.trashPath));
    }
}

// A file the large-files section found deeper than PATH_MAX and moved to the Trash goes back, its
// folders made again one at a time where they went meanwhile.
TEST(ActionLogRestore, AFileDeeperThanPathMaxGoesBack) {
    Fixture fx;
    const QString top = Fixture::mkdirs(fx.homePath(QStringLiteral("Documents/deep")));
    std::string rel = "d";
    ASSERT_EQ(::mkdir(QFile::encodeName(top + QStringLiteral("/d")).constData(), 0755), 0);
    const std::string chain = WalkFaults::makeDeepChain(top + QStringLiteral("/d"), 45);
    rel += "/" + chain;
    ASSERT_TRUE(WalkFaults::writeDeep(top, rel, "big.bin", QByteArray("deep data")));
    const QString file = top + u'/' + QString::fromStdString(rel) + QStringLiteral("/big.bin");
    ASSERT_GT(QFile::encodeName(file).size(), PATH_MAX);

    const Trash::Result r = Trash::move({file}, SafetyOperation::largeFiles);
    ASSERT_EQ(r.moved, QStringList{file}) << r.errors.join(u'\n').toStdString();
    const ActionLog::Entry e = trashedLineOf(file);
    // Its folders are gone meanwhile.
    WalkFaults::removeDeep(top + QStringLiteral("/d"));
    EXPECT_TRUE(ActionLog::stillInTrash(e));
    EXPECT_EQ(ActionLog::shared().restore(e), std::nullopt);
    const int dir = WalkFaults::openDeep(top, rel);
    ASSERT_GE(dir, 0);
    char buf[16] = {};
    const int f = ::openat(dir, "big.bin", O_RDONLY | O_CLOEXEC);
    ::close(dir);
    ASSERT_GE(f, 0);
    EXPECT_EQ(::read(f, buf, sizeof buf), 9);
    ::close(f);
    EXPECT_EQ(QByteArray(buf), QByteArray("deep data"));
    // Its place taken again: the reason is that, not the length of the name.
    ASSERT_EQ(Trash::move({file}, SafetyOperation::largeFiles).moved, QStringList{file});
    ASSERT_TRUE(WalkFaults::writeDeep(top, rel, "big.bin", QByteArray("newer")));
    EXPECT_EQ(ActionLog::shared().restore(trashedLineOf(file)),
              QStringLiteral("На старом месте уже есть файл с таким именем"));
    WalkFaults::removeDeep(top + QStringLiteral("/d"));
}

// MARK: Whose journal

namespace {
constexpr uid_t kStranger = 54321;

bool chownTo(const QString& path, uid_t uid) {
    return ::lchown(QFile::encodeName(path).constData(), uid, uid) == 0;
}
} // namespace

// The journal file, or its folder, replaced by a link to someone else's file or folder: nothing is
// read from it nor written to it, and the reading says why.
TEST(ActionLog, AJournalReachedThroughALinkIsNeitherReadNorWritten) {
    const struct {
        const char* what;
        bool folder; // the journal folder is the link; else the file
    } cases[] = {{"the file", false}, {"the folder", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture fx;
        ActionLog log(fx.homePath(QStringLiteral("Library/Application Support/Vesmund")));
        const QString theirs = Fixture::mkdirs(fx.homePath(QStringLiteral("Shared/other")));
        const QByteArray lines = ActionLog::encode(entry(Kind::trashed, "/their/secret.txt")) + '\n';
        const QString theirFile = Fixture::writeFile(theirs + QStringLiteral("/actions.jsonl"), lines);
        if (c.folder) {
            Fixture::mkdirs(QFileInfo(log.folder()).path());
            Fixture::symlink(theirs, log.folder());
        } else {
            Fixture::mkdirs(log.folder());
            Fixture::symlink(theirFile, log.file());
        }
        QString problem;
        EXPECT_TRUE(log.entries(10, &problem).isEmpty());
        const QString shown = c.folder ? log.folder() : log.file();
        EXPECT_EQ(problem, QStringLiteral("Журнал не прочитан: «") + shown +
                               QStringLiteral("» — символическая ссылка. Kalvoro не читает журнал по ссылке и не "
                                              "пишет в него"));
        EXPECT_NE(log.append(entry(Kind::erased, "/mine")), 0);
        EXPECT_EQ(readAll(theirFile), lines);
        EXPECT_EQ(QDir(theirs).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("actions.jsonl")});
    }
}

// Run as root in another user's home, the journal that user left (or its folder) is theirs: it is not
// read, and nothing of root's goes into it.
TEST(ActionLog, AJournalOfAnotherUserIsNeitherReadNorWritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    const char* const owned[] = {"Library/Application Support/Vesmund/actions.jsonl",
                                 "Library/Application Support/Vesmund", "Library"};
    for (const char* rel : owned) {
        SCOPED_TRACE(rel);
        Fixture fx;
        ActionLog log(fx.homePath(QStringLiteral("Library/Application Support/Vesmund")));
        const QByteArray lines = ActionLog::encode(entry(Kind::trashed, "/their/secret.txt")) + '\n';
        Fixture::writeFile(log.file(), lines);
        ASSERT_TRUE(chownTo(fx.homePath(QLatin1String(rel)), kStranger));
        QString problem;
        EXPECT_TRUE(log.entries(10, &problem).isEmpty());
        EXPECT_EQ(problem, QStringLiteral("Журнал не прочитан: «") + fx.homePath(QLatin1String(rel)) +
                               QStringLiteral("» принадлежит другому пользователю. Kalvoro не читает такой журнал и "
                                              "не пишет в него"));
        EXPECT_EQ(log.append(entry(Kind::erased, "/mine")), EPERM);
        EXPECT_EQ(readAll(log.file()), lines);
    }
}

// The writer starts a new file past its limit, so a journal holds at most that and a line. A file
// with gigabytes in front of its last lines (a line that never ends, planted or damaged) is read from
// its end as far as a journal of ours reaches, not through the whole of it.
TEST(ActionLog, AHugeJournalIsReadOnlyAsFarAsAJournalReaches) {
    Fixture fx;
    ActionLog log(fx.homePath(QStringLiteral("j")));
    Fixture::mkdirs(log.folder());
    const QByteArray first = ActionLog::encode(entry(Kind::trashed, "/first")) + '\n';
    const QByteArray last = '\n' + ActionLog::encode(entry(Kind::erased, "/last")) + '\n';
    const int fd = ::open(QFile::encodeName(log.file()).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // A hole of 2 GiB reads as zeros without a line break, and costs no disk.
    constexpr off_t hole = off_t(2) << 30;
    ASSERT_EQ(::pwrite(fd, first.constData(), size_t(first.size()), 0), first.size());
    ASSERT_EQ(::pwrite(fd, last.constData(), size_t(last.size()), hole), last.size());
    ::close(fd);
    const QList<ActionLog::Entry> es = log.entries(10);
    ASSERT_EQ(es.size(), 1);
    EXPECT_EQ(es[0].path, QStringLiteral("/last"));
}
