#include "ActionLog.h"
#include "CloudCopies.h"
#include "Fixture.h"
#include "Platform/CloudAttributes.h"
#include "Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/falloc.h>
#include <functional>
#include <tuple>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using Platform::XattrCloudAttributes;

namespace {

constexpr qint64 MiB = 1024 * 1024;

struct Marks {
    QByteArray ubiquitous = "1";
    QByteArray uploaded = "1";
    QByteArray conflict = "0";
    QByteArray status = "current";
};

// A file the provider has marked; `size` bytes of data (0: no data at all, a cloud-only file).
QString cloudFile(const QString& path, qint64 size, const Marks& m = {}) {
    if (size > 0)
        Fixture::writeFile(path, size);
    else
        Fixture::sparseFile(path, 4 * MiB);
    EXPECT_TRUE(XattrCloudAttributes::setMark(path, XattrCloudAttributes::ubiquitousName, m.ubiquitous));
    EXPECT_TRUE(XattrCloudAttributes::setMark(path, XattrCloudAttributes::uploadedName, m.uploaded));
    EXPECT_TRUE(XattrCloudAttributes::setMark(path, XattrCloudAttributes::conflictName, m.conflict));
    EXPECT_TRUE(XattrCloudAttributes::setMark(path, XattrCloudAttributes::statusName, m.status));
    return path;
}

QByteArray mark(const QString& path, const char* name) {
    char buf[64];
    const ssize_t n = ::lgetxattr(QFile::encodeName(path).constData(), name, buf, sizeof buf);
    return n < 0 ? QByteArray() : QByteArray(buf, int(n));
}

class CloudTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!XattrCloudAttributes().supported(fx.home()))
            GTEST_SKIP() << "the fixture's file system keeps no user extended attributes";
    }
    QString icloud(const QString& rel = {}) const {
        const QString r = fx.homePath("Library/Mobile Documents/com~apple~CloudDocs");
        return rel.isEmpty() ? r : r + u'/' + rel;
    }
    QString storage(const QString& rel) const { return fx.homePath("Library/CloudStorage/" + rel); }
    Fixture fx;
};

QStringList urls(const QList<CloudFile>& files) {
    QStringList out;
    for (const CloudFile& f : files)
        out << QFileInfo(f.url).fileName();
    return out;
}

} // namespace

TEST(CloudNames, ProviderFoldersReadAsTheirProviders) {
    const QList<std::pair<QString, QString>> cases = {
        {"OneDrive-Personal", "OneDrive · Personal"},
        {"Box-Box", "Box · Box"},
        {"GoogleDrive-", "Google Drive"},
        {"GoogleDrive-me@example.com", "Google Drive · me@example.com"},
        {"Dropbox", "Dropbox"},
        {"YandexDisk", "Яндекс Диск"},
        {"pCloud _ Work - ", "pCloud · Work"},
        {"dropbox", "dropbox"},
        {"Nextcloud", "Nextcloud"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(CloudCopies::readableName(in), out) << in.toStdString();
}

TEST_F(CloudTest, NoCloudFoldersGiveNothing) {
    ScanProgress progress;
    EXPECT_TRUE(CloudCopies::scan(fx.home(), CloudCopies::minimumSize, progress).isEmpty());
}

TEST_F(CloudTest, WalksEveryCloudFolderAndKeepsOnlyEvictableCopies) {
    cloudFile(icloud("Docs/big.mov"), 3 * MiB);
    cloudFile(icloud("Docs/mid.pdf"), 2 * MiB);
    cloudFile(icloud("small.txt"), 100 * 1024);
    cloudFile(icloud("pending.key"), 2 * MiB, {.uploaded = "0"});
    cloudFile(icloud("stale.doc"), 2 * MiB, {.status = "downloaded"});
    cloudFile(icloud("cloud-only.zip"), 0, {.status = "notDownloaded"});
    cloudFile(icloud(".hidden.bin"), 2 * MiB);
    cloudFile(icloud(".cache/inside.bin"), 2 * MiB);
    cloudFile(icloud("App.app/Contents/blob"), 2 * MiB); // packages are entered
    Fixture::writeFile(icloud("plain.bin"), 2 * MiB);
    Fixture::symlink(icloud("Docs/big.mov"), icloud("link.mov"));
    Fixture::mkdirs(storage("OneDrive-Personal"));
    cloudFile(storage("Dropbox/a.zip"), 0, {.status = "notDownloaded"});
    cloudFile(storage("Dropbox/b.zip"), 0, {.status = "notDownloaded"});
    Fixture::writeFile(storage("Box/notes.txt"), 2 * MiB);
    Fixture::writeFile(storage(".Trash/x"), 10);

    ScanProgress progress;
    const QList<CloudDrive> drives = CloudCopies::scan(fx.home(), CloudCopies::minimumSize, progress);
    ASSERT_EQ(drives.size(), 4);
    EXPECT_EQ(drives[0].name, "iCloud Drive");
    EXPECT_EQ(drives[0].root, icloud());
    EXPECT_EQ(drives[0].totalFiles, 8); // every regular file not hidden, links left out
    EXPECT_EQ(urls(drives[0].local), QStringList({"big.mov", "mid.pdf", "blob"}));
    EXPECT_EQ(drives[0].local[0].url, icloud("Docs/big.mov"));
    EXPECT_EQ(drives[0].local[0].size, Fixture::blocksOf(icloud("Docs/big.mov")));
    EXPECT_EQ(drives[0].pendingUpload, 1);
    EXPECT_FALSE(drives[0].detached);

    EXPECT_EQ(drives[1].name, "Box");
    EXPECT_EQ(drives[1].totalFiles, 1);
    EXPECT_TRUE(drives[1].local.isEmpty());
    EXPECT_TRUE(drives[1].detached); // plain files that never synchronised

    EXPECT_EQ(drives[2].name, "Dropbox");
    EXPECT_EQ(drives[2].totalFiles, 2);
    EXPECT_TRUE(drives[2].local.isEmpty());
    EXPECT_FALSE(drives[2].detached); // all cloud-only, still synchronised

    EXPECT_EQ(drives[3].name, "OneDrive · Personal");
    EXPECT_EQ(drives[3].totalFiles, 0);
    EXPECT_TRUE(drives[3].detached);

    // Live counters: every uploaded cloud file with local data, small and stale ones included.
    EXPECT_EQ(progress.files(), 5);
    EXPECT_EQ(progress.phase(), "Смотрю OneDrive · Personal…");
}

TEST_F(CloudTest, TheFloorIsInclusive) {
    const QString at = cloudFile(icloud("at.bin"), 2 * MiB);
    cloudFile(icloud("below.bin"), 2 * MiB - 4096);
    ScanProgress progress;
    const auto drives = CloudCopies::scan(fx.home(), Fixture::blocksOf(at), progress);
    ASSERT_EQ(drives.size(), 1);
    EXPECT_EQ(urls(drives[0].local), QStringList({"at.bin"}));
}

TEST_F(CloudTest, MarksInTheirOwnBlockDoNotMakeACopy) {
    // A cloud-only file whose marks fill a block of their own: blocks on disk but no data extents.
    const QString only = cloudFile(icloud("only.bin"), 0, {.status = "current"});
    const QByteArray pad(3000, 'p');
    ASSERT_EQ(::lsetxattr(QFile::encodeName(only).constData(), "user.pad", pad.constData(), pad.size(), 0),
              0);
    ScanProgress progress;
    const auto drives = CloudCopies::scan(fx.home(), 0, progress);
    ASSERT_EQ(drives.size(), 1);
    EXPECT_EQ(drives[0].totalFiles, 1);
    EXPECT_TRUE(drives[0].local.isEmpty());
    EXPECT_FALSE(drives[0].detached);
    EXPECT_EQ(CloudCopies::check(only, fx.home()), "на Mac нет скачанной копии");
}

TEST_F(CloudTest, LastUsedComesFromTheRecentlyUsedList) {
    const QString used = cloudFile(icloud("used.bin"), 2 * MiB);
    cloudFile(icloud("never.bin"), 3 * MiB);
    Fixture::writeFile(fx.homePath(".local/share/recently-used.xbel"),
                       "<?xml version=\"1.0\"?>\n<xbel version=\"1.0\">\n<bookmark href=\"file://" +
                           QUrl::toPercentEncoding(used, "/") +
                           "\" added=\"2024-03-01T10:00:00Z\" modified=\"2024-03-01T10:00:00Z\" "
                           "visited=\"2024-03-01T10:00:00Z\"/>\n</xbel>\n");
    ScanProgress progress;
    const auto drives = CloudCopies::scan(fx.home(), CloudCopies::minimumSize, progress);
    ASSERT_EQ(drives.size(), 1);
    ASSERT_EQ(drives[0].local.size(), 2);
    EXPECT_FALSE(drives[0].local[0].lastUsed.has_value());
    ASSERT_TRUE(drives[0].local[1].lastUsed.has_value());
    EXPECT_EQ(*drives[0].local[1].lastUsed, QDateTime::fromString("2024-03-01T10:00:00Z", Qt::ISODate));
}

TEST_F(CloudTest, LinkedCloudFoldersAreNotFollowed) {
    const QString elsewhere = fx.homePath("Elsewhere");
    cloudFile(elsewhere + "/a.bin", 2 * MiB);
    Fixture::mkdirs(fx.homePath("Library/CloudStorage"));
    Fixture::symlink(elsewhere, storage("Dropbox"));
    ScanProgress progress;
    const auto drives = CloudCopies::scan(fx.home(), 0, progress);
    ASSERT_EQ(drives.size(), 1);
    EXPECT_EQ(drives[0].totalFiles, 0);
    EXPECT_TRUE(drives[0].detached);
}

TEST_F(CloudTest, CancelledScanStopsAndLaterFoldersReturnEmpty) {
    cloudFile(icloud("a.bin"), 2 * MiB);
    cloudFile(storage("Dropbox/b.bin"), 2 * MiB);
    ScanProgress progress;
    progress.cancel();
    const auto drives = CloudCopies::scan(fx.home(), 0, progress);
    ASSERT_EQ(drives.size(), 2);
    for (const CloudDrive& d : drives) {
        EXPECT_EQ(d.totalFiles, 0);
        EXPECT_TRUE(d.local.isEmpty());
    }
}

TEST_F(CloudTest, WithoutDropsOnlyTheGivenCopies) {
    CloudDrive d;
    d.name = "x";
    d.root = "/r";
    d.totalFiles = 5;
    d.pendingUpload = 2;
    d.detached = false;
    d.local = {{"/r/a", 3, {}}, {"/r/b", 2, {}}, {"/r/c", 1, {}}};
    const CloudDrive w = d.without({"/r/b", "/r/zzz"});
    EXPECT_EQ(w.local, (QList<CloudFile>{{"/r/a", 3, {}}, {"/r/c", 1, {}}}));
    EXPECT_EQ(w.localSize(), 4);
    EXPECT_EQ(w.totalFiles, 5);
    EXPECT_EQ(w.pendingUpload, 2);
    EXPECT_FALSE(w.detached);
}

TEST_F(CloudTest, ChecksGiveTheFirstFailingReason) {
    const QString ok = cloudFile(icloud("ok.bin"), 10);
    const QString inOther = cloudFile(fx.homePath("Library/Mobile Documents/com~apple~Pages/p.pages"), 10);
    const QString inProvider = cloudFile(storage("Dropbox/d.bin"), 10);
    Fixture::mkdirs(icloud("Folder"));
    Platform::XattrCloudAttributes::setMark(icloud("Folder"), XattrCloudAttributes::ubiquitousName, "1");
    const QString downloads = cloudFile(fx.homePath("Downloads/x.bin"), 10);
    const QString pending = cloudFile(icloud("pending.bin"), 10, {.uploaded = "0"});
    const QString noUpload = cloudFile(icloud("no-upload-mark.bin"), 10, {.uploaded = ""});
    const QString oddUpload = cloudFile(icloud("odd.bin"), 10, {.uploaded = "yes"});
    const QString conflict = cloudFile(icloud("conflict.bin"), 10, {.conflict = "1"});
    const QString oddConflict = cloudFile(icloud("odd-conflict.bin"), 10, {.conflict = "??"});
    const QString placeholder = cloudFile(icloud("placeholder.bin"), 0, {.status = "notDownloaded"});
    const QString stale = cloudFile(icloud("stale.bin"), 10, {.status = "downloaded"});
    const QString noStatus = cloudFile(icloud("no-status.bin"), 10, {.status = ""});
    const QString punched = cloudFile(icloud("punched.bin"), 0, {.status = "current"});
    const QString plain = Fixture::writeFile(storage("Dropbox/plain.bin"), 10);
    const QString link = Fixture::symlink(ok, icloud("link.bin"));
    Fixture::symlink(fx.homePath("Downloads"), icloud("Linked"));
    const QString throughLink = icloud("Linked/x.bin");
    const QString undecodable = icloud(QString::fromUtf8("bad\xEF\xBF\xBD.bin"));

    const QString notCloud = "это не облачная папка";
    const QString gone = "файла уже нет на месте";
    const QString folder = "убираются только файлы, не папки";
    const QString single =
        "файл не синхронизируется с облаком: убрать копию нельзя, это единственный экземпляр";
    const QString unsent = "изменения ещё не загружены в облако";
    const QString versions = "у файла конфликт версий — решите его в облаке";
    const QString noCopy = "на Mac нет скачанной копии";
    const QList<std::pair<QString, std::optional<QString>>> cases = {
        {ok, std::nullopt},
        {inOther, std::nullopt},
        {inProvider, std::nullopt},
        {downloads, notCloud},
        {fx.homePath("Library/Mobile Documents"), notCloud},
        {icloud(), folder},
        {fx.homePath("Library/CloudStorage"), notCloud},
        {throughLink, notCloud},
        {icloud("missing.bin"), gone},
        {icloud("Folder"), folder},
        {link, folder},
        {plain, single},
        {pending, unsent},
        {noUpload, unsent},
        {oddUpload, unsent},
        {conflict, versions},
        {oddConflict, versions},
        {placeholder, noCopy},
        {stale, noCopy},
        {noStatus, noCopy},
        {punched, noCopy},
        {undecodable, undecodableNameText()},
    };
    for (const auto& [path, reason] : cases)
        EXPECT_EQ(CloudCopies::check(path, fx.home()), reason) << path.toStdString();
}

// Two copies of one name in different cloud folders that both stay: each line names its folder.
TEST_F(CloudTest, CopiesOfOneNameInDifferentFoldersAreToldApart) {
    const QString a = cloudFile(icloud("Docs/b.bin"), 2 * MiB, {.uploaded = "0"});
    const QString b = cloudFile(storage("Dropbox/b.bin"), 2 * MiB, {.uploaded = "0"});
    ActionLog log(fx.homePath("Library/Application Support/Vesmund"));
    const SafeDelete::Result r = CloudCopies::evict({a, b}, log);
    EXPECT_EQ(r.problems(), QStringList({"b.bin (" + QFileInfo(a).path().replace(fx.home(), "~") +
                                             "): изменения ещё не загружены в облако",
                                         "b.bin (~/Library/CloudStorage/Dropbox): изменения ещё не загружены в облако"}));
}

TEST_F(CloudTest, EvictionFreesTheBlocksAndKeepsTheFileAndItsMarks) {
    const QString a = cloudFile(icloud("a.bin"), 2 * MiB);
    const QString b = cloudFile(icloud("b.bin"), 2 * MiB, {.uploaded = "0"});
    const QString c = cloudFile(storage("Dropbox/c.bin"), 3 * MiB + 123); // ends inside a block
    const qint64 sizeA = Fixture::blocksOf(a);
    const qint64 sizeC = Fixture::blocksOf(c);
    ActionLog log(fx.homePath("Library/Application Support/Vesmund"));

    const SafeDelete::Result r = CloudCopies::evict({a, b, c}, log);
    EXPECT_EQ(r.moved, QStringList({a, c}));
    ASSERT_EQ(r.refused.size(), 1);
    EXPECT_EQ(r.refused[0], (SafetyRefusal{b, "изменения ещё не загружены в облако"}));
    EXPECT_TRUE(r.errors.isEmpty());
    EXPECT_EQ(r.problems(), QStringList({"b.bin: изменения ещё не загружены в облако"}));

    for (const QString& p : {a, c}) {
        struct stat st;
        ASSERT_EQ(::lstat(QFile::encodeName(p).constData(), &st), 0);
        EXPECT_LT(qint64(st.st_blocks) * 512, 64 * 1024) << p.toStdString();
        EXPECT_EQ(mark(p, XattrCloudAttributes::ubiquitousName), "1");
        EXPECT_EQ(mark(p, XattrCloudAttributes::statusName), "notDownloaded");
    }
    EXPECT_EQ(QFileInfo(a).size(), 2 * MiB);
    EXPECT_EQ(QFileInfo(c).size(), 3 * MiB + 123);
    // No data extent is left, not even the last, partly used block.
    const auto values = Platform::CloudAttributes::current().values(c);
    ASSERT_TRUE(values.has_value());
    EXPECT_FALSE(values->hasData);
    EXPECT_GE(Fixture::blocksOf(b), 2 * MiB); // refused: untouched

    const QList<ActionLog::Entry> entries = log.entries(10); // newest first
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[2].kind, ActionLog::Kind::evicted);
    EXPECT_EQ(entries[2].path, a);
    EXPECT_EQ(entries[2].size, sizeA);
    EXPECT_EQ(entries[2].operation, "Облака");
    EXPECT_EQ(entries[2].note, "копия убрана с Mac, файл остался в облаке");
    EXPECT_FALSE(entries[2].trashPath.has_value());
    EXPECT_EQ(entries[1].kind, ActionLog::Kind::refused);
    EXPECT_EQ(entries[1].path, b);
    EXPECT_FALSE(entries[1].size.has_value());
    EXPECT_EQ(entries[1].note, "изменения ещё не загружены в облако");
    EXPECT_EQ(entries[0].kind, ActionLog::Kind::evicted);
    EXPECT_EQ(entries[0].size, sizeC);

    // An evicted copy is now cloud-only: a second eviction refuses it and the scan skips it.
    EXPECT_EQ(CloudCopies::check(a, fx.home()), "на Mac нет скачанной копии");
    ScanProgress progress;
    const auto drives = CloudCopies::scan(fx.home(), 0, progress);
    ASSERT_EQ(drives.size(), 2);
    EXPECT_TRUE(drives[1].local.isEmpty());
    EXPECT_EQ(drives[1].totalFiles, 1);
}

TEST_F(CloudTest, EmptyInputDoesNothing) {
    ActionLog log(fx.homePath("Library/Application Support/Vesmund"));
    EXPECT_EQ(CloudCopies::evict({}, log), SafeDelete::Result());
    EXPECT_TRUE(log.entries(10).isEmpty());
}

TEST_F(CloudTest, TheLayerReadsTheMarksAgainBeforePunching) {
    // The file lost its upload mark after it was judged: its data stays.
    const QString f = cloudFile(icloud("changed.bin"), 2 * MiB, {.uploaded = "0"});
    XattrCloudAttributes layer;
    EXPECT_EQ(layer.evict(f), "файл изменился после проверки, копия не убрана");
    EXPECT_GE(Fixture::blocksOf(f), 2 * MiB);
    EXPECT_EQ(mark(f, XattrCloudAttributes::statusName), "current");
    EXPECT_TRUE(layer.evict(fx.homePath("nothing")).has_value());
    Fixture::mkdirs(icloud("Dir"));
    EXPECT_TRUE(layer.evict(icloud("Dir")).has_value());
}

// A copy with another name on the disk (a hard link outside the cloud folder) shares its data with
// it: punching it would empty both, and nothing here downloads the other one again. The check
// refuses it, and so does the layer on the opened file.
TEST_F(CloudTest, AHardLinkedCopyKeepsItsData) {
    const QString original = Fixture::writeFile(fx.homePath("Documents/report.pdf"), 2 * MiB);
    const QString linked = Fixture::hardLink(original, storage("Dropbox/report.pdf"));
    for (const auto& [name, value] : {std::pair{XattrCloudAttributes::ubiquitousName, "1"},
                                      {XattrCloudAttributes::uploadedName, "1"},
                                      {XattrCloudAttributes::conflictName, "0"},
                                      {XattrCloudAttributes::statusName, "current"}})
        ASSERT_TRUE(XattrCloudAttributes::setMark(linked, name, value));
    const QString reason =
        "у файла есть другое имя на диске (жёсткая ссылка): убрать копию нельзя, данные пропадут и там";
    EXPECT_EQ(CloudCopies::check(linked, fx.home()), reason);
    ActionLog log(fx.homePath("Library/Application Support/Vesmund"));
    const SafeDelete::Result r = CloudCopies::evict({linked}, log);
    EXPECT_TRUE(r.moved.isEmpty());
    EXPECT_EQ(r.refused, QList<SafetyRefusal>({{linked, reason}}));
    ASSERT_EQ(log.entries(10).size(), 1);
    EXPECT_EQ(log.entries(10)[0].kind, ActionLog::Kind::refused);

    XattrCloudAttributes layer;
    EXPECT_EQ(layer.evict(linked), reason);
    EXPECT_GE(Fixture::blocksOf(original), 2 * MiB);
    QFile f(original);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(2 * MiB, 'x'));
    EXPECT_EQ(mark(linked, XattrCloudAttributes::statusName), "current");
}

namespace {
// Says yes to everything and fails every eviction.
class FailingLayer : public XattrCloudAttributes {
  public:
    std::optional<QString> evict(const QString&, const Platform::ItemIdentity*) override {
        return QStringLiteral("диск отключён");
    }
};
} // namespace

TEST_F(CloudTest, FailedEvictionsAreReportedAndJournalled) {
    FailingLayer failing;
    Platform::CloudAttributes::setCurrent(&failing);
    const QString a = cloudFile(icloud("a.bin"), 2 * MiB);
    ActionLog log(fx.homePath("Library/Application Support/Vesmund"));
    const SafeDelete::Result r = CloudCopies::evict({a}, log);
    Platform::CloudAttributes::setCurrent(nullptr);
    EXPECT_TRUE(r.moved.isEmpty());
    EXPECT_EQ(r.errors, QStringList({"a.bin: диск отключён"}));
    const auto entries = log.entries(10);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].kind, ActionLog::Kind::failed);
    EXPECT_EQ(entries[0].note, "диск отключён");
    EXPECT_FALSE(entries[0].size.has_value());
    EXPECT_GE(Fixture::blocksOf(a), 2 * MiB);
}

// A provider folder whose name is not valid UTF-8 is walked on its bytes: its copies are found (shown
// with the replacement mark), it is not taken for a disconnected drive, and evicting a copy fails
// clearly, its data kept.
TEST_F(CloudTest, ProviderFolderWhoseNameIsNotUtf8IsWalked) {
    cloudFile(storage("plain/Docs/big.mov"), 2 * MiB);
    const QByteArray odd = QFile::encodeName(storage("")) + "GoogleDrive-caf\xe9";
    ASSERT_EQ(::rename(QFile::encodeName(storage("plain")).constData(), odd.constData()), 0);
    struct stat st;
    ASSERT_EQ(::lstat((odd + "/Docs/big.mov").constData(), &st), 0);
    const qint64 blocks = qint64(st.st_blocks) * 512;
    ASSERT_GT(blocks, 0);

    ScanProgress progress;
    const QList<CloudDrive> drives = CloudCopies::scan(fx.home(), CloudCopies::minimumSize, progress);
    ASSERT_EQ(drives.size(), 1);
    EXPECT_EQ(drives[0].name, QStringLiteral("Google Drive · caf\uFFFD"));
    EXPECT_EQ(drives[0].root, QFile::decodeName(odd));
    EXPECT_EQ(drives[0].totalFiles, 1);
    EXPECT_FALSE(drives[0].detached);
    ASSERT_EQ(drives[0].local.size(), 1);
    EXPECT_EQ(drives[0].local[0].url, QFile::decodeName(odd + "/Docs/big.mov"));
    EXPECT_EQ(drives[0].local[0].size, blocks);

    const SafeDelete::Result r = CloudCopies::evict({drives[0].local[0].url}, ActionLog::shared());
    EXPECT_TRUE(r.moved.isEmpty());
    EXPECT_EQ(r.problems(), QStringList{QStringLiteral("big.mov: ") + undecodableNameText()});
    ASSERT_EQ(::lstat((odd + "/Docs/big.mov").constData(), &st), 0);
    EXPECT_EQ(qint64(st.st_blocks) * 512, blocks);
}

// A cloud folder closed to the user is passed over and told, as is the folder of the provider folders
// itself; an entry there that is a file or a link is no folder left unread. A drive not read whole is
// never called left over from a disconnected account: what could not be read may be in the cloud.
TEST_F(CloudTest, FoldersClosedToTheUserAreTold) {
    cloudFile(storage("Dropbox/open/a.bin"), 2 * MiB);
    cloudFile(storage("Dropbox/shut/b.bin"), 2 * MiB);
    Fixture::writeFile(storage("GoogleDrive/plain.txt"), 10);
    cloudFile(storage("GoogleDrive/shut/d.bin"), 2 * MiB);
    cloudFile(storage("OneDrive/c.bin"), 2 * MiB);
    Fixture::writeFile(storage("Box"), 10);
    Fixture::symlink(fx.homePath("Documents"), storage("pCloud"));
    const QStringList closed = {storage("Dropbox/shut"), storage("GoogleDrive/shut"), storage("OneDrive")};
    for (const QString& c : closed)
        ASSERT_EQ(::chmod(QFile::encodeName(c).constData(), 0), 0);
    EXPECT_TRUE(withoutFilePrivileges([&] {
        ScanProgress p;
        const QList<CloudDrive> drives = CloudCopies::scan(fx.home(), MiB, p);
        QStringList names;
        QList<bool> detached;
        for (const CloudDrive& d : drives) {
            names << d.name;
            detached << d.detached;
        }
        EXPECT_EQ(names, (QStringList{"Box", "Dropbox", "Google Drive", "OneDrive", "pCloud"}));
        EXPECT_EQ(detached, (QList<bool>{true, false, false, false, true}));
        ASSERT_EQ(drives.value(1).local.size(), 1);
        EXPECT_EQ(drives[1].local[0].url, storage("Dropbox/open/a.bin"));
        EXPECT_EQ(p.unreadable(), (QList<ScanProgress::Unreadable>{
                                      {closed[0], EACCES}, {closed[1], EACCES}, {closed[2], EACCES}}));
    }));
    const QString all = fx.homePath("Library/CloudStorage");
    ASSERT_EQ(::chmod(QFile::encodeName(all).constData(), 0), 0);
    EXPECT_TRUE(withoutFilePrivileges([&] {
        ScanProgress p;
        EXPECT_TRUE(CloudCopies::scan(fx.home(), MiB, p).isEmpty());
        EXPECT_EQ(p.unreadable(), (QList<ScanProgress::Unreadable>{{all, EACCES}}));
    }));
    ::chmod(QFile::encodeName(all).constData(), 0755);
    for (const QString& c : closed)
        ::chmod(QFile::encodeName(c).constData(), 0755);
}

namespace {
// Another process at work on the files between the section's checks and the eviction itself.
class RacingLayer : public XattrCloudAttributes {
  public:
    std::function<void()> race;
    std::optional<QString> evict(const QString& path, const Platform::ItemIdentity* judged) override {
        if (race) race();
        return XattrCloudAttributes::evict(path, judged);
    }
};

QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// A folder on the way swapped for a link to a folder the user keeps after the checks: the eviction
// leads nowhere else, and the copy kept there (made with its marks, as `cp -a` makes it) keeps its
// data.
TEST_F(CloudTest, AFolderSwappedForALinkAfterTheChecksLeadsNowhere) {
    for (const QString& swapped : {QStringLiteral("Dropbox/Photos"), QStringLiteral("Dropbox")}) {
        const QString copy = cloudFile(storage("Dropbox/Photos/trip.jpg"), 2 * MiB);
        // The user's own copy of the folder, where the swapped one now leads.
        const QString kept = cloudFile(fx.homePath("Backup/Dropbox/Photos/trip.jpg"), 2 * MiB);
        RacingLayer racing;
        racing.race = [&] {
            ASSERT_EQ(::rename(QFile::encodeName(storage(swapped)).constData(),
                               QFile::encodeName(storage(swapped + ".old")).constData()),
                      0);
            Fixture::symlink(fx.homePath("Backup/" + swapped), storage(swapped));
        };
        Platform::CloudAttributes::setCurrent(&racing);
        ActionLog log(fx.homePath("Library/Application Support/Vesmund"));
        const SafeDelete::Result r = CloudCopies::evict({copy}, log);
        Platform::CloudAttributes::setCurrent(nullptr);
        EXPECT_TRUE(r.moved.isEmpty()) << swapped.toStdString();
        EXPECT_EQ(r.errors, QStringList{"trip.jpg: путь к файлу изменился после проверки (в нём ссылка вместо "
                                        "папки), Kalvoro ничего не тронул"})
            << swapped.toStdString();
        EXPECT_EQ(contentOf(kept), QByteArray(2 * MiB, 'x')) << swapped.toStdString();
        EXPECT_EQ(mark(kept, XattrCloudAttributes::statusName), "current") << swapped.toStdString();
        ASSERT_FALSE(log.entries(1).isEmpty());
        EXPECT_EQ(log.entries(1)[0].kind, ActionLog::Kind::failed);
        QDir(fx.homePath("Library/CloudStorage")).removeRecursively();
        QDir(fx.homePath("Backup")).removeRecursively();
    }
}

// The folders that hold the cloud folders are never links: through one, any folder of the user
// would pass for a cloud, and a copy kept there with its marks (as `cp -a` makes it) would lose its
// data. Nothing is listed through them and nothing is evicted.
TEST_F(CloudTest, LinkedHoldersOfCloudFoldersAreNoClouds) {
    const QString kept = cloudFile(fx.homePath("Documents/Drive/x.bin"), 2 * MiB);
    const QString keptToo = cloudFile(fx.homePath("Documents/iCloud/com~apple~CloudDocs/y.bin"), 2 * MiB);
    Fixture::symlink(fx.homePath("Documents"), fx.homePath("Library/CloudStorage"));
    Fixture::symlink(fx.homePath("Documents/iCloud"), fx.homePath("Library/Mobile Documents"));
    ScanProgress progress;
    EXPECT_TRUE(CloudCopies::scan(fx.home(), 0, progress).isEmpty());

    const QStringList through = {storage("Drive/x.bin"), icloud("y.bin")};
    for (const QString& path : through)
        EXPECT_EQ(CloudCopies::check(path, fx.home()), "это не облачная папка") << path.toStdString();
    ActionLog log(fx.homePath("Library/Application Support/Vesmund"));
    const SafeDelete::Result r = CloudCopies::evict(through, log);
    EXPECT_TRUE(r.moved.isEmpty());
    EXPECT_EQ(r.refused.size(), 2);
    for (const QString& path : {kept, keptToo}) {
        EXPECT_EQ(contentOf(path), QByteArray(2 * MiB, 'x')) << path.toStdString();
        EXPECT_EQ(mark(path, XattrCloudAttributes::statusName), "current") << path.toStdString();
    }
}

// A copy another program holds open (reading it, writing it, or mapped into its memory) is not
// emptied under it: the reader would go on with zeros, and a writer's next save would send them to
// the cloud. The eviction fails with the reason, the data stays, and once the program lets go the
// copy is evicted.
TEST_F(CloudTest, ACopyAnotherProgramHoldsOpenKeepsItsData) {
    struct Holder {
        const char* how;
        std::function<std::function<void()>(const QString&)> hold; // returns the release
    };
    const QList<Holder> holders = {
        {"reading", [](const QString& p) {
             const int fd = ::open(QFile::encodeName(p).constData(), O_RDONLY);
             return std::function<void()>([fd] { ::close(fd); });
         }},
        {"writing", [](const QString& p) {
             const int fd = ::open(QFile::encodeName(p).constData(), O_WRONLY);
             return std::function<void()>([fd] { ::close(fd); });
         }},
        {"mapped", [](const QString& p) {
             const int fd = ::open(QFile::encodeName(p).constData(), O_RDONLY);
             void* at = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
             ::close(fd); // the mapping alone keeps it
             return std::function<void()>([at] { ::munmap(at, 4096); });
         }},
        {"another process", [](const QString& p) {
             auto* child = new QProcess;
             child->setStandardInputFile(p);
             child->start(QStringLiteral("sleep"), {QStringLiteral("600")});
             EXPECT_TRUE(child->waitForStarted());
             return std::function<void()>([child] {
                 child->kill();
                 child->waitForFinished();
                 delete child;
             });
         }},
    };
    for (const Holder& h : holders) {
        const QString f = cloudFile(icloud("open.bin"), 2 * MiB);
        std::function<void()> release = h.hold(f);
        ActionLog log(fx.homePath("Library/Application Support/Vesmund"));
        const SafeDelete::Result r = CloudCopies::evict({f}, log);
        EXPECT_TRUE(r.moved.isEmpty()) << h.how;
        EXPECT_EQ(r.errors, QStringList{"open.bin: файл открыт в другой программе — закройте её и попробуйте ещё раз"})
            << h.how;
        EXPECT_GE(Fixture::blocksOf(f), 2 * MiB) << h.how;
        EXPECT_EQ(mark(f, XattrCloudAttributes::statusName), "current") << h.how;
        ASSERT_FALSE(log.entries(1).isEmpty());
        EXPECT_EQ(log.entries(1)[0].kind, ActionLog::Kind::failed) << h.how;
        release();
        EXPECT_EQ(CloudCopies::evict({f}, log).moved, QStringList{f}) << h.how;
        EXPECT_LT(Fixture::blocksOf(f), 64 * 1024) << h.how;
        QFile::remove(f);
    }
}

// A copy of another user's: only root may lease it, so no one else can tell whether another program
// holds it open. It keeps its data, open or not.
TEST_F(CloudTest, ACopyOfAnotherUserKeepsItsDataWhereNoLeaseTellsIfItIsOpen) {
    if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
    for (const bool held : {true, false}) {
        const QString f = cloudFile(icloud("theirs.bin"), 2 * MiB);
        ASSERT_EQ(::chown(QFile::encodeName(f).constData(), 4242, 4242), 0);
        const int fd = held ? ::open(QFile::encodeName(f).constData(), O_RDONLY) : -1;
        ActionLog log(fx.homePath("Library/Application Support/Vesmund"));
        EXPECT_TRUE(withoutLeaseRights([&] {
            const SafeDelete::Result r = CloudCopies::evict({f}, log);
            EXPECT_TRUE(r.moved.isEmpty()) << held;
            EXPECT_EQ(r.errors, QStringList{"theirs.bin: файл другого пользователя: нельзя проверить, не открыт ли он "
                                            "в другой программе, копия не убрана"})
                << held;
        }));
        if (fd >= 0) ::close(fd);
        EXPECT_GE(Fixture::blocksOf(f), 2 * MiB) << held;
        EXPECT_EQ(mark(f, XattrCloudAttributes::statusName), "current") << held;
        QFile::remove(f);
    }
}

// A copy written between the last look and the moment its data goes (a provider still syncing it,
// an editor saving) keeps what was written.
TEST_F(CloudTest, ACopyWrittenRightBeforeItsDataGoesKeepsIt) {
    const QString f = cloudFile(icloud("syncing.bin"), 2 * MiB);
    Fixture::setTimes(f, QDateTime::currentDateTimeUtc().addDays(-40));
    ScanProgress progress;
    const QList<CloudDrive> drives = CloudCopies::scan(fx.home(), MiB, progress);
    ASSERT_EQ(drives.value(0).local.size(), 1);
    Platform::setBeforeActHookForTesting([&](const QString&) {
        QFile w(f);
        ASSERT_TRUE(w.open(QIODevice::ReadWrite));
        w.seek(100);
        w.write("fresh");
    });
    ActionLog log(fx.homePath("Library/Application Support/Vesmund"));
    const SafeDelete::Result r = CloudCopies::evict({f}, log, SafeDelete::seenIn(drives[0].local));
    Platform::setBeforeActHookForTesting({});
    EXPECT_TRUE(r.moved.isEmpty());
    EXPECT_EQ(r.errors, QStringList{"syncing.bin: файл изменился после поиска, Kalvoro ничего не тронул"});
    QByteArray expected(2 * MiB, 'x');
    expected.replace(100, 5, "fresh");
    EXPECT_EQ(contentOf(f), expected);
    EXPECT_EQ(mark(f, XattrCloudAttributes::statusName), "current");
}

// Blocks a provider reserved past the end of a copy (as a download does before it writes) are the
// copy's too: eviction frees them, so the journal's and the done screen's figure is what was freed.
TEST_F(CloudTest, BlocksReservedPastTheEndAreFreedToo) {
    const QString f = cloudFile(storage("Dropbox/reserved.bin"), 2 * MiB);
    {
        const int fd = ::open(QFile::encodeName(f).constData(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 6 * MiB), 0);
        ::close(fd);
    }
    ASSERT_GE(Fixture::blocksOf(f), 6 * MiB);
    ScanProgress progress;
    const QList<CloudDrive> drives = CloudCopies::scan(fx.home(), MiB, progress);
    ASSERT_EQ(drives.value(0).local.size(), 1);
    EXPECT_GE(drives[0].local[0].size, 6 * MiB);
    ActionLog log(fx.homePath("Library/Application Support/Vesmund"));
    EXPECT_EQ(CloudCopies::evict({f}, log).moved, QStringList{f});
    EXPECT_LT(Fixture::blocksOf(f), 64 * 1024);
    EXPECT_EQ(QFileInfo(f).size(), 2 * MiB);
}

// Eviction takes the data, not the file's history: its modification time stays, so nothing (a
// provider, the large-and-old search) takes the evicted copy for one just edited.
TEST_F(CloudTest, AnEvictedCopyKeepsItsModificationTime) {
    const QString f = cloudFile(icloud("old.bin"), 2 * MiB);
    const QDateTime then = QDateTime::currentDateTimeUtc().addDays(-400);
    Fixture::setTimes(f, then);
    ActionLog log(fx.homePath("Library/Application Support/Vesmund"));
    EXPECT_EQ(CloudCopies::evict({f}, log).moved, QStringList{f});
    EXPECT_LT(Fixture::blocksOf(f), 64 * 1024);
    EXPECT_EQ(QFileInfo(f).lastModified().toSecsSinceEpoch(), then.toSecsSinceEpoch());
}

// A copy that is still there but closed to the user (the file, or its folder, shut since the scan) is
// never told as gone: the reason says what stands in the way, and nothing is touched.
TEST_F(CloudTest, ACopyClosedToTheUserIsNotToldAsGone) {
    const QString shutFile = cloudFile(icloud("shut.bin"), 2 * MiB);
    const QString inShutFolder = cloudFile(storage("Dropbox/Shut/inside.bin"), 2 * MiB);
    const QList<std::tuple<QString, QString, QString>> cases = {
        {shutFile, shutFile, "нет прав на чтение файла"},
        {inShutFolder, storage("Dropbox/Shut"), "нет доступа к папке с файлом"},
    };
    for (const auto& [file, closed, reason] : cases) {
        ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0), 0);
        EXPECT_TRUE(withoutFilePrivileges([&] {
            EXPECT_EQ(CloudCopies::check(file, fx.home()), reason);
            EXPECT_EQ(CloudCopies::check(icloud("missing.bin"), fx.home()), "файла уже нет на месте");
            ActionLog log(fx.homePath("Library/Application Support/Vesmund"));
            const SafeDelete::Result r = CloudCopies::evict({file}, log);
            EXPECT_EQ(r.refused, QList<SafetyRefusal>({{file, reason}}));
        }));
        ::chmod(QFile::encodeName(closed).constData(), 0755);
        EXPECT_GE(Fixture::blocksOf(file), 2 * MiB);
    }
}

namespace {
// A downloaded copy `levels` folders of 200 letters below `base`: its path is longer than the
// kernel takes in one call. Made step by step, its marks set on the open file.
QString deepCloudFile(const QString& base, int levels) {
    Fixture::mkdirs(base);
    int dir = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY);
    QString path = base;
    const QByteArray part(200, 'd');
    for (int i = 0; i < levels; ++i) {
        ::mkdirat(dir, part.constData(), 0755);
        const int next = ::openat(dir, part.constData(), O_RDONLY | O_DIRECTORY);
        ::close(dir);
        dir = next;
        path += u'/' + QString::fromLatin1(part);
    }
    const int fd = ::openat(dir, "deep.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::close(dir);
    const QByteArray data(2 * MiB, 'x');
    EXPECT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
    for (const auto& [name, value] : {std::pair{XattrCloudAttributes::ubiquitousName, "1"},
                                      {XattrCloudAttributes::uploadedName, "1"},
                                      {XattrCloudAttributes::conflictName, "0"},
                                      {XattrCloudAttributes::statusName, "current"}})
        EXPECT_EQ(::fsetxattr(fd, name, value, std::strlen(value), 0), 0);
    ::close(fd);
    return path + QStringLiteral("/deep.bin");
}
} // namespace

// A copy deeper in its cloud folder than a path the kernel takes at once is listed like any other,
// and evicted, its size journalled.
TEST_F(CloudTest, ACopyDeeperThanALongPathIsListedAndEvicted) {
    const QString deep = deepCloudFile(storage("Dropbox"), 22);
    ASSERT_GT(QFile::encodeName(deep).size(), 4096);
    const qint64 blocks = [&] {
        struct stat st;
        return Platform::statPath(deep, st) == 0 ? qint64(st.st_blocks) * 512 : -1;
    }();
    ASSERT_GE(blocks, 2 * MiB);
    ScanProgress progress;
    const QList<CloudDrive> drives = CloudCopies::scan(fx.home(), MiB, progress);
    ASSERT_EQ(drives.size(), 1);
    EXPECT_EQ(drives[0].totalFiles, 1);
    ASSERT_EQ(drives[0].local.size(), 1);
    EXPECT_EQ(drives[0].local[0].url, deep);
    EXPECT_EQ(drives[0].local[0].size, blocks);
    EXPECT_EQ(CloudCopies::check(deep, fx.home()), std::nullopt);
    ActionLog log(fx.homePath("Library/Application Support/Vesmund"));
    const SafeDelete::Result r = CloudCopies::evict({deep}, log, SafeDelete::seenIn(drives[0].local));
    EXPECT_EQ(r.moved, QStringList{deep});
    EXPECT_TRUE(r.problems().isEmpty()) << r.problems().join(u'\n').toStdString();
    ASSERT_FALSE(log.entries(1).isEmpty());
    EXPECT_EQ(log.entries(1)[0].size, blocks);
    struct stat st;
    ASSERT_EQ(Platform::statPath(deep, st), 0);
    EXPECT_LT(qint64(st.st_blocks) * 512, 64 * 1024);
}
