#include "ActionLog.h"
#include "AppUninstaller.h"
#include "CleanupScanner.h"
#include "Common.h"
#include "DevArtifacts.h"
#include "DiskScanner.h"
#include "DuplicateFinder.h"
#include "DuplicateFolders.h"
#include "PhotoFixtures.h"
#include "SimilarPhotos.h"
#include "Fixture.h"
#include "JournalHome.h"
#include "LargeFiles.h"
#include "MailAttachments.h"
#include "NameSwapper.h"
#include "Orphans.h"
#include "Platform/SystemPaths.h"
#include "SafetyGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// Every section that moves what an earlier search listed: an item put in the listed one's place
// under the same name before the move is left alone and the move says so; the listed item itself
// still moves while it stands there.

namespace {

constexpr qint64 MiB = 1024 * 1024;

const QString kReplaced = QStringLiteral("на месте проверенного файла теперь другой, Kalvoro ничего не тронул");
const QString kChanged = QStringLiteral("файл изменился после поиска, Kalvoro ничего не тронул");
const QString kLastCopy = QStringLiteral("последняя копия в группе одинаковых файлов");

// Runs `hook` before each item of a move acts, for as long as it lives.
struct BeforeActHook {
    explicit BeforeActHook(std::function<void(const QString&)> hook) {
        Platform::setBeforeActHookForTesting(std::move(hook));
    }
    ~BeforeActHook() { Platform::setBeforeActHookForTesting({}); }
    BeforeActHook(const BeforeActHook&) = delete;
    BeforeActHook& operator=(const BeforeActHook&) = delete;
};

// Three copies of one content in Documents, as the search found them: the kept one first.
struct ThreeCopies {
    QStringList members;
    SafeDelete::SeenItems seen;
};
ThreeCopies threeCopies(Fixture& fx) {
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        Fixture::writeFile(fx.homePath(QStringLiteral("Documents/") + QLatin1String(name)), QByteArray(8192, 'd'));
    ScanProgress p;
    const QList<DuplicateGroup> groups = DuplicateFinder::find(fx.home(), 1, p);
    ThreeCopies copies;
    if (groups.size() != 1) return copies;
    for (const DupFile& f : groups[0].files)
        copies.members << f.url;
    copies.seen = SafeDelete::seenIn(groups[0].files);
    return copies;
}

// What a section's search listed and what its move is given.
struct Listed {
    QString url;
    SafeDelete::SeenItems seen;
    QList<QStringList> groups;
};

// The second copy of the only group found, and what the section's move is given with it.
Listed secondCopy(const QList<DuplicateGroup>& groups) {
    EXPECT_EQ(groups.size(), 1);
    if (groups.size() != 1 || groups[0].files.size() < 2) return {};
    QStringList members;
    for (const DupFile& f : groups[0].files)
        members << f.url;
    return Listed{groups[0].files[1].url, SafeDelete::seenIn(groups[0].files), {members}};
}

// The node of the disk map's tree at `rel` below the scanned folder, and what the map's move is given
// with it.
Listed mapped(const QString& home, const QString& rel) {
    ScanProgress p;
    FileNodePtr n = DiskScanner::scan(home, MiB, p);
    for (const QString& part : rel.split(u'/')) {
        FileNodePtr next;
        for (const FileNodePtr& c : n ? n->children : std::vector<FileNodePtr>{})
            if (c->name == part) next = c;
        n = next;
    }
    EXPECT_TRUE(n) << rel.toStdString() << " is not on the map";
    if (!n) return {};
    SafeDelete::SeenItems seen;
    SafeDelete::see(seen, n->url, n->identity);
    return Listed{n->url, seen, {}};
}

// The only attachments folder the mail search lists in `part`, once the file `rel` is written.
Listed mailListed(const Fixture& fx, const QString& rel, QList<CleanupItem> MailAttachments::Result::*part) {
    Fixture::writeFile(fx.homePath(rel), 5000);
    ScanProgress p;
    const QList<CleanupItem> found = MailAttachments::scan(fx.home(), p).*part;
    EXPECT_EQ(found.size(), 1);
    return Listed{found.value(0).url, SafeDelete::seenIn(found), {}};
}

// The only item the junk search lists in the category `id`, once the file `rel` is written.
Listed junkListed(const Fixture& fx, const QString& rel, const char* id) {
    Fixture::writeFile(fx.homePath(rel), 5000);
    ScanProgress p;
    for (const CleanupCategory& c : CleanupScanner::scan(fx.home(), {}, p, QDateTime()))
        if (c.id == QLatin1String(id) && c.items.size() == 1)
            return Listed{c.items[0].url, SafeDelete::seenIn(c.items), {}};
    ADD_FAILURE() << id << " does not list one item";
    return Listed{};
}

struct Section {
    const char* name;
    SafetyOperation operation;
    bool folder; // the listed item is a folder
    std::function<Listed(const Fixture&)> search;
};

const QList<Section>& sections() {
    static const QList<Section> table = {
        {"developer projects", SafetyOperation::devArtifacts, true,
         [](const Fixture& fx) {
             const QString project = fx.homePath(QStringLiteral("code/engine"));
             Fixture::writeFile(project + QStringLiteral("/Cargo.toml"), QByteArray("[package]"));
             const QString target = project + QStringLiteral("/target");
             EXPECT_FALSE(Fixture::allocatedFile(target + QStringLiteral("/debug/engine"), 2 * MiB).isEmpty());
             ScanProgress p;
             const QList<DevArtifact> found = DevArtifacts::find(fx.home(), p);
             EXPECT_EQ(found.size(), 1);
             return Listed{target, SafeDelete::seenIn(found), {}};
         }},
        {"identical files", SafetyOperation::duplicates, false,
         [](const Fixture& fx) {
             Fixture::writeFile(fx.homePath(QStringLiteral("Documents/a.bin")), QByteArray(8192, 'd'));
             Fixture::writeFile(fx.homePath(QStringLiteral("Documents/b.bin")), QByteArray(8192, 'd'));
             ScanProgress p;
             return secondCopy(DuplicateFinder::find(fx.home(), 1, p));
         }},
        {"identical folders", SafetyOperation::duplicates, true,
         [](const Fixture& fx) {
             for (const char* place : {"x/album", "y/album"})
                 Fixture::writeFile(fx.homePath(QString::fromLatin1(place) + QStringLiteral("/1.jpg")),
                                    QByteArray(8192, 'p'));
             ScanProgress p;
             return secondCopy(DuplicateFolders::find(fx.home(), 1, p));
         }},
        {"similar photos", SafetyOperation::duplicates, false,
         [](const Fixture& fx) {
             const QByteArray picture = PhotoFixtures::jpeg(PhotoFixtures::photo(300, 200, 1));
             Fixture::writeFile(fx.homePath(QStringLiteral("Pictures/trip/a.jpg")), picture);
             Fixture::writeFile(fx.homePath(QStringLiteral("Pictures/copy/a.jpg")), picture);
             ScanProgress p;
             return secondCopy(SimilarPhotos::find(fx.homePath(QStringLiteral("Pictures")), 0.25f, 50000, p));
         }},
        {"disk map, a file", SafetyOperation::diskMap, false,
         [](const Fixture& fx) {
             EXPECT_FALSE(Fixture::allocatedFile(fx.homePath(QStringLiteral("Movies/cut.mov")), 2 * MiB).isEmpty());
             return mapped(fx.home(), QStringLiteral("Movies/cut.mov"));
         }},
        {"disk map, a folder", SafetyOperation::diskMap, true,
         [](const Fixture& fx) {
             EXPECT_FALSE(
                 Fixture::allocatedFile(fx.homePath(QStringLiteral("Documents/Trip/day1.raw")), 2 * MiB).isEmpty());
             return mapped(fx.home(), QStringLiteral("Documents/Trip"));
         }},
        {"large files", SafetyOperation::largeFiles, false,
         [](const Fixture& fx) {
             EXPECT_FALSE(Fixture::allocatedFile(fx.homePath(QStringLiteral("Movies/big.mov")), 2 * MiB).isEmpty());
             ScanProgress p;
             const QList<LargeFile> found = LargeFiles::find(fx.home(), MiB, p);
             EXPECT_EQ(found.size(), 1);
             return Listed{found.value(0).url, SafeDelete::seenIn(found), {}};
         }},
        {"leftovers of a removed application", SafetyOperation::leftovers, true,
         [](const Fixture& fx) {
             Fixture::writeFile(fx.homePath(QStringLiteral("Library/Application Support/com.gone.writer/data.bin")),
                                5000);
             ScanProgress p;
             const QList<OrphanItem> found = Orphans::find(fx.home(), p);
             EXPECT_EQ(found.size(), 1);
             return Listed{found.value(0).url, SafeDelete::seenIn(found), {}};
         }},
        {"an application's leftovers in the uninstaller", SafetyOperation::uninstall, true,
         [](const Fixture& fx) {
             Fixture::writeFile(fx.homePath(QStringLiteral("Library/Caches/com.acme.editor/cache.db")), 5000);
             InstalledApp app;
             app.url = fx.rootPath(QStringLiteral("/Applications/Editor.app"));
             app.name = QStringLiteral("Editor");
             app.bundleID = QStringLiteral("com.acme.editor");
             const QList<AppLeftover> found = AppUninstaller::leftovers(app, {}, fx.home());
             EXPECT_EQ(found.size(), 1);
             return Listed{found.value(0).url, SafeDelete::seenIn(found), {}};
         }},
        {"mail attachments, a mailbox's copies", SafetyOperation::mailAttachments, true,
         [](const Fixture& fx) {
             return mailListed(fx, QStringLiteral("Library/Mail/V10/INBOX.mbox/Attachments/1/2/photo.jpg"),
                               &MailAttachments::Result::stored);
         }},
        {"mail attachments, an opened one", SafetyOperation::mailAttachments, true,
         [](const Fixture& fx) {
             return mailListed(
                 fx, QStringLiteral("Library/Containers/com.apple.mail/Data/Library/Mail Downloads/A1/invoice.pdf"),
                 &MailAttachments::Result::downloads);
         }},
        {"application caches", SafetyOperation::cleanup, true,
         [](const Fixture& fx) {
             return junkListed(fx, QStringLiteral("Library/Caches/com.acme.editor/blobs/1"), "caches");
         }},
        {"developer caches", SafetyOperation::cleanup, true,
         [](const Fixture& fx) { return junkListed(fx, QStringLiteral(".npm/_cacache/index/1"), "dev"); }},
        {"old downloads", SafetyOperation::cleanup, false,
         [](const Fixture& fx) {
             const QString report = Fixture::writeFile(fx.homePath(QStringLiteral("Downloads/report.pdf")), 5000);
             Fixture::setTimes(report, QDateTime::currentDateTimeUtc().addDays(-200));
             ScanProgress p;
             for (const CleanupCategory& c : CleanupScanner::scan(fx.home(), {}, p, QDateTime()))
                 if (c.id == QLatin1String("downloads") && c.items.size() == 1)
                     return Listed{c.items[0].url, SafeDelete::seenIn(c.items), {}};
             ADD_FAILURE() << "the old download is not listed";
             return Listed{};
         }},
    };
    return table;
}

// Puts a newcomer of the listed item's kind in its place: the listed one kept aside (so its inode
// number stays taken), or deleted first (so the newcomer may get that number back).
enum class Replace { keptAside, deleted };

QString asideOf(const QString& url) {
    return url + QStringLiteral(".aside");
}

// Writes a newcomer of the section's kind (a folder holding a file, or a file) at `url`.
void putNewcomer(const Section& s, const QString& url) {
    Fixture::writeFile(s.folder ? url + QStringLiteral("/newcomer") : url, QByteArray("newcomer"));
}

void replace(const Section& s, const QString& url, Replace how) {
    if (how == Replace::keptAside)
        ASSERT_TRUE(QDir().rename(url, asideOf(url)));
    else
        ASSERT_TRUE(s.folder ? QDir(url).removeRecursively() : QFile::remove(url));
    putNewcomer(s, url);
}

QByteArray newcomerBytes(const Section& s, const QString& url) {
    QFile f(s.folder ? url + QStringLiteral("/newcomer") : url);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool isNewcomer(const Section& s, const QString& url) {
    return newcomerBytes(s, url) == QByteArray("newcomer");
}

QStringList listing(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace

TEST(ReplacedItems, ANewcomerInTheListedPlaceIsNotMoved) {
    for (const Section& s : sections())
        for (const Replace how : {Replace::keptAside, Replace::deleted}) {
            SCOPED_TRACE(std::string(s.name) + (how == Replace::keptAside ? ", kept aside" : ", deleted"));
            Fixture fx;
            const Listed listed = s.search(fx);
            ASSERT_FALSE(listed.url.isEmpty());
            const QString name = QFileInfo(listed.url).fileName();
            // Deleted first, the newcomer usually gets the listed inode number back (ext4 hands it out
            // again at once): only the birth the search kept tells the two apart.
            replace(s, listed.url, how);

            const Trash::Result r = Trash::move({listed.url}, s.operation, listed.groups, listed.seen);
            EXPECT_TRUE(r.moved.isEmpty());
            EXPECT_EQ(r.errors, QStringList{name + QStringLiteral(": ") + kReplaced});
            EXPECT_EQ(newcomerBytes(s, listed.url), QByteArray("newcomer"));
            EXPECT_TRUE(QDir(Platform::userTrashFiles()).isEmpty());
            // Kalvoro declined it: a refusal in the journal, not a failure of the system.
            const QList<ActionLog::Entry> last = ActionLog::shared().entries(1);
            ASSERT_EQ(last.size(), 1);
            EXPECT_EQ(last[0].kind, ActionLog::Kind::refused);
            EXPECT_EQ(last[0].note, kReplaced);
            EXPECT_EQ(last[0].path, listed.url);

            // The item listed still moves while it stands there.
            if (how == Replace::keptAside) {
                ASSERT_TRUE(s.folder ? QDir(listed.url).removeRecursively() : QFile::remove(listed.url));
                ASSERT_TRUE(QDir().rename(asideOf(listed.url), listed.url));
                EXPECT_EQ(Trash::move({listed.url}, s.operation, listed.groups, listed.seen).moved,
                          QStringList{listed.url});
            }
        }
}

// Another process keeps exchanging the listed item with a newcomer beside it while the move runs.
// Whatever the timing, the newcomer never reaches the Trash: what moved is the item listed, and what
// did not move is told as replaced. Bounded in rounds and time; it asserts safety, not that the race
// was met.
TEST(ReplacedItems, AnItemSwappedWhileTheMoveRunsIsNeverTheOneMoved) {
    for (const Section& s : sections()) {
        SCOPED_TRACE(s.name);
        Fixture fx;
        const Listed listed = s.search(fx);
        ASSERT_FALSE(listed.url.isEmpty());
        const QString beside = listed.url + QStringLiteral(".new");
        putNewcomer(s, beside);
        const QByteArray name = QFile::encodeName(QFileInfo(listed.url).fileName());
        const QByteArray besideName = name + ".new";
        NameSwapper swapper(QFileInfo(listed.url).path(), name.constData(), besideName.constData());
        const QString trashed = Platform::userTrashFiles() + u'/' + QFileInfo(listed.url).fileName();

        int moved = 0, declined = 0, rounds = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        for (; rounds < 200 && std::chrono::steady_clock::now() < deadline; ++rounds) {
            swapper.start();
            const Trash::Result r = Trash::move({listed.url}, s.operation, listed.groups, listed.seen);
            swapper.pause();
            if (r.moved == QStringList{listed.url}) {
                ++moved;
                ASSERT_EQ(listing(Platform::userTrashFiles()), QStringList{QFileInfo(trashed).fileName()})
                    << "round " << rounds;
                ASSERT_FALSE(isNewcomer(s, trashed)) << "round " << rounds << ": the newcomer was moved";
                // The newcomer back beside, the item listed back in its place.
                if (isNewcomer(s, listed.url)) { ASSERT_TRUE(QDir().rename(listed.url, beside)); }
                ASSERT_TRUE(isNewcomer(s, beside)) << "round " << rounds;
                ASSERT_TRUE(QDir().rename(trashed, listed.url));
                for (const QString& record : listing(Platform::userTrashInfo()))
                    QFile::remove(Platform::userTrashInfo() + u'/' + record);
            } else {
                ++declined;
                ASSERT_EQ(r.errors, QStringList{QFileInfo(listed.url).fileName() + QStringLiteral(": ") + kReplaced})
                    << "round " << rounds;
                ASSERT_TRUE(listing(Platform::userTrashFiles()).isEmpty()) << "round " << rounds;
                ASSERT_TRUE(listing(Platform::userTrashInfo()).isEmpty()) << "round " << rounds;
                ASSERT_NE(isNewcomer(s, listed.url), isNewcomer(s, beside)) << "round " << rounds;
            }
        }
        std::printf("%s: %d rounds, %ld exchanges: %d moved, %d declined\n", s.name, rounds, swapper.swaps(),
                    moved, declined);
    }
}

// A copy written over in place after the search (same file, same inode and birth) no longer holds
// the content compared: it is not moved as a copy, and the move says why. Only it stays out: the
// other copies still move.
TEST(ReplacedItems, ACopyWrittenOverInPlaceIsNotMoved) {
    for (const Section& s : sections()) {
        if (s.operation != SafetyOperation::duplicates || s.folder) continue;
        SCOPED_TRACE(s.name);
        Fixture fx;
        const Listed listed = s.search(fx);
        ASSERT_FALSE(listed.url.isEmpty());
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(listed.url).constData(), &before), 0);
        {
            QFile f(listed.url); // truncated and written through the same inode, as `cp` over a file does
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QByteArray("a different picture altogether"));
        }
        // Written a moment later, whatever the clock's grain.
        const struct timespec times[2] = {before.st_atim, {before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(listed.url).constData(), times, 0), 0);
        struct stat after {};
        ASSERT_EQ(::stat(QFile::encodeName(listed.url).constData(), &after), 0);
        ASSERT_EQ(after.st_ino, before.st_ino);

        const Trash::Result r = Trash::move({listed.url}, s.operation, listed.groups, listed.seen);
        EXPECT_TRUE(r.moved.isEmpty());
        EXPECT_EQ(r.errors, QStringList{QFileInfo(listed.url).fileName() + QStringLiteral(": ") + kChanged});
        EXPECT_TRUE(QFile::exists(listed.url));
        EXPECT_TRUE(QDir(Platform::userTrashFiles()).isEmpty());
        const QList<ActionLog::Entry> last = ActionLog::shared().entries(1);
        ASSERT_EQ(last.size(), 1);
        EXPECT_EQ(last[0].kind, ActionLog::Kind::refused);
        EXPECT_EQ(last[0].note, kChanged);
    }
}

// The copy a group keeps must still be the one compared: replaced by another item, deleted and written
// anew, or written over in place after the search, it no longer holds the content, so the other copy
// does not go either. It stays as the group's last copy, and the kept place is left as it is.
TEST(ReplacedItems, TheOtherCopyStaysWhenTheKeptOneChanged) {
    enum class Change { keptAside, deleted, writtenOver };
    for (const Section& s : sections()) {
        if (s.operation != SafetyOperation::duplicates) continue;
        for (const Change how : {Change::keptAside, Change::deleted, Change::writtenOver}) {
            // A folder written to inside keeps its own identity: see AFolderWhoseContentsChangedAfterTheSearchIsNoCopy.
            if (s.folder && how == Change::writtenOver) continue;
            SCOPED_TRACE(std::string(s.name) + (how == Change::keptAside ? ", kept aside"
                                                : how == Change::deleted ? ", deleted"
                                                                         : ", written over"));
            Fixture fx;
            const Listed listed = s.search(fx);
            ASSERT_EQ(listed.groups.size(), 1);
            const QString kept = listed.groups[0].value(0);
            ASSERT_FALSE(kept.isEmpty());
            ASSERT_NE(kept, listed.url);
            if (how == Change::writtenOver) {
                ASSERT_TRUE(Fixture::writeOver(kept, QByteArray("newcomer")));
            } else {
                replace(s, kept, how == Change::keptAside ? Replace::keptAside : Replace::deleted);
            }

            const Trash::Result r = Trash::move({listed.url}, s.operation, listed.groups, listed.seen);
            EXPECT_TRUE(r.moved.isEmpty());
            EXPECT_EQ(r.errors, QStringList{QFileInfo(listed.url).fileName() + QStringLiteral(": ") + kLastCopy});
            EXPECT_TRUE(QFileInfo::exists(listed.url));
            EXPECT_TRUE(isNewcomer(s, kept));
            EXPECT_TRUE(QDir(Platform::userTrashFiles()).isEmpty());
        }
    }
}

// The copy a group keeps may go while the move runs, after the guard judged the batch: another section
// takes it to the Trash, another program moves it away or writes over it. The copy about to go is then
// the group's last one: it stays, and the move says so.
TEST(ReplacedItems, TheOtherCopyStaysWhenTheKeptOneGoesWhileTheMoveRuns) {
    enum class Change { trashedByAnotherSection, movedAway, writtenOver };
    for (const Section& s : sections()) {
        if (s.operation != SafetyOperation::duplicates) continue;
        for (const Change how : {Change::trashedByAnotherSection, Change::movedAway, Change::writtenOver}) {
            if (s.folder && how == Change::writtenOver) continue;
            SCOPED_TRACE(std::string(s.name) + (how == Change::trashedByAnotherSection ? ", trashed by another section"
                                                : how == Change::movedAway             ? ", moved away"
                                                                                       : ", written over"));
            Fixture fx;
            const Listed listed = s.search(fx);
            ASSERT_EQ(listed.groups.size(), 1);
            const QString kept = listed.groups[0].value(0);
            ASSERT_FALSE(kept.isEmpty());
            ASSERT_NE(kept, listed.url);
            bool done = false;
            const BeforeActHook hook([&](const QString&) {
                if (std::exchange(done, true)) return;
                switch (how) {
                case Change::trashedByAnotherSection:
                    EXPECT_EQ(Trash::move({kept}, SafetyOperation::largeFiles).moved, QStringList{kept});
                    break;
                case Change::movedAway:
                    EXPECT_TRUE(QDir().rename(kept, fx.homePath(QStringLiteral("elsewhere"))));
                    break;
                case Change::writtenOver:
                    EXPECT_TRUE(Fixture::writeOver(kept, QByteArray("newcomer")));
                    break;
                }
            });

            const Trash::Result r = Trash::move({listed.url}, s.operation, listed.groups, listed.seen);
            EXPECT_TRUE(done);
            EXPECT_TRUE(r.moved.isEmpty());
            EXPECT_EQ(r.errors, QStringList{QFileInfo(listed.url).fileName() + QStringLiteral(": ") + kLastCopy});
            EXPECT_TRUE(QFileInfo::exists(listed.url));
            const QList<ActionLog::Entry> last = ActionLog::shared().entries(1);
            ASSERT_EQ(last.size(), 1);
            EXPECT_EQ(last[0].kind, ActionLog::Kind::refused);
            EXPECT_EQ(last[0].note, kLastCopy);
            EXPECT_EQ(last[0].path, listed.url);
        }
    }
}

// Of three copies, the kept one goes while the other two are on their way: the first of them to come
// stays in its stead, and the last one then goes as usual.
TEST(ReplacedItems, ACopyStandsInForTheKeptOneThatWentWhileTheMoveRan) {
    Fixture fx;
    const auto [members, seen] = threeCopies(fx);
    ASSERT_EQ(members.size(), 3);
    bool done = false;
    const BeforeActHook hook([&](const QString&) {
        if (!std::exchange(done, true)) EXPECT_TRUE(QFile::remove(members[0]));
    });

    const Trash::Result r = Trash::move(members.mid(1), SafetyOperation::duplicates, {members}, seen);
    EXPECT_EQ(r.moved, QStringList{members[2]});
    EXPECT_EQ(r.errors, QStringList{QFileInfo(members[1]).fileName() + QStringLiteral(": ") + kLastCopy});
    EXPECT_TRUE(QFileInfo::exists(members[1]));
}

// Of several copies handed over, the one that stays in the kept one's stead is one that still holds the
// content: a copy written over since the search is declined by itself and cannot stand in.
TEST(ReplacedItems, TheCopyThatStandsInIsOneThatDidNotChange) {
    Fixture fx;
    const auto [members, seen] = threeCopies(fx);
    ASSERT_EQ(members.size(), 3);
    for (const QString& changed : members.mid(0, 2))
        ASSERT_TRUE(Fixture::writeOver(changed, QByteArray("another content")));

    const Trash::Result r = Trash::move(members.mid(1), SafetyOperation::duplicates, {members}, seen);
    EXPECT_TRUE(r.moved.isEmpty());
    EXPECT_EQ(r.errors, (QStringList{QFileInfo(members[2]).fileName() + QStringLiteral(": ") + kLastCopy,
                                     QFileInfo(members[1]).fileName() + QStringLiteral(": ") + kChanged}));
    for (const QString& m : members)
        EXPECT_TRUE(QFileInfo::exists(m)) << m.toStdString();
    EXPECT_TRUE(QDir(Platform::userTrashFiles()).isEmpty());
}

// A folder keeps its own identity while what it holds changes: a file inside written over, added,
// taken out or renamed after the search. The kept folder that changed no longer holds the content,
// so the other copy stays as the group's last one; a changed copy on its way to the Trash may hold
// the only copy of something new, so it stays too. Finder's own bookkeeping written into either
// changes nothing.
TEST(ReplacedItems, AFolderWhoseContentsChangedAfterTheSearchIsNoCopy) {
    struct Change {
        const char* name;
        std::function<bool(const QString& folder)> apply;
        bool changes;
    };
    const QList<Change> changes = {
        {"a file written over",
         [](const QString& f) { return Fixture::writeOver(f + QStringLiteral("/1.jpg"), QByteArray(8192, 'q')); },
         true},
        {"a file below written over",
         [](const QString& f) {
             return Fixture::writeOver(f + QStringLiteral("/day/2.jpg"), QByteArray(4096, 'q'));
         },
         true},
        {"a file added",
         [](const QString& f) { return !Fixture::writeFile(f + QStringLiteral("/day/3.jpg"), 10).isEmpty(); },
         true},
        {"a file taken out", [](const QString& f) { return QFile::remove(f + QStringLiteral("/day/2.jpg")); }, true},
        {"a file renamed",
         [](const QString& f) {
             return QFile::rename(f + QStringLiteral("/1.jpg"), f + QStringLiteral("/0.jpg"));
         },
         true},
        {"Finder's bookkeeping added",
         [](const QString& f) { return !Fixture::writeFile(f + QStringLiteral("/day/.DS_Store"), 10).isEmpty(); },
         false},
    };
    for (const Change& change : changes)
        for (const bool keptOne : {true, false}) {
            SCOPED_TRACE(std::string(change.name) + (keptOne ? " in the kept folder" : " in the moved folder"));
            Fixture fx;
            for (const char* place : {"x/album", "y/album"}) {
                const QString album = fx.homePath(QString::fromLatin1(place));
                Fixture::writeFile(album + QStringLiteral("/1.jpg"), QByteArray(8192, 'p'));
                Fixture::writeFile(album + QStringLiteral("/day/2.jpg"), QByteArray(4096, 'r'));
            }
            Fixture::writeFile(fx.homePath(QStringLiteral("x/notes.txt")), 10); // x and y differ
            ScanProgress p;
            const Listed listed = secondCopy(DuplicateFolders::find(fx.home(), 1, p));
            ASSERT_EQ(listed.groups.size(), 1);
            const QString kept = listed.groups[0].value(0);
            ASSERT_TRUE(change.apply(keptOne ? kept : listed.url));

            const Trash::Result r = Trash::move({listed.url}, SafetyOperation::duplicates, listed.groups, listed.seen);
            if (!change.changes) {
                EXPECT_EQ(r.moved, QStringList{listed.url});
                EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join(u'\n').toStdString();
                continue;
            }
            EXPECT_TRUE(r.moved.isEmpty());
            EXPECT_EQ(r.errors, QStringList{QStringLiteral("album: ") + (keptOne ? kLastCopy : kChanged)});
            EXPECT_TRUE(QFileInfo::exists(listed.url));
            EXPECT_TRUE(QDir(Platform::userTrashFiles()).isEmpty());
        }
}


// The folder that held a listed item swapped for a link to a folder the user keeps, which holds an
// item of the same name: the move never reaches through the link to the user's item.
TEST(ReplacedItems, AFolderOnTheWaySwappedForALinkLeadsToNothingElse) {
    for (const Section& s : sections()) {
        SCOPED_TRACE(s.name);
        Fixture fx;
        const Listed listed = s.search(fx);
        ASSERT_FALSE(listed.url.isEmpty());
        const QString folder = QFileInfo(listed.url).path();
        // Kept where the guard lets junk go too, so only what the search saw can tell the two apart.
        const QString keep = fx.homePath(folder == fx.homePath(QStringLiteral("Downloads"))
                                             ? QStringLiteral(".cache/kept")
                                             : QStringLiteral("Downloads/kept"));
        const QString users = keep + u'/' + QFileInfo(listed.url).fileName();
        ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral(".aside")));
        putNewcomer(s, users);
        Fixture::symlink(keep, folder);

        const Trash::Result r = Trash::move({listed.url}, s.operation, listed.groups, listed.seen);
        EXPECT_TRUE(r.moved.isEmpty());
        // Where the folder swapped lies on the way from the home to the journal (the leftovers'
        // "Application Support"), the journal is not written through the link either, and the batch
        // says so. The home itself may be reached through a link.
        const bool journalOnTheWay = folder != fx.home() && ActionLog::shared().folder().startsWith(folder + u'/');
        EXPECT_EQ(r.journalMissed, journalOnTheWay);
        EXPECT_EQ(r.errors.size(), journalOnTheWay ? 2 : 1) << r.errors.join(u'\n').toStdString();
        EXPECT_TRUE(isNewcomer(s, users));
        EXPECT_TRUE(QDir(Platform::userTrashFiles()).isEmpty());
    }
}
