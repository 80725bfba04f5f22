/*
 * Tests for MailAttachments::scan and MailAttachments::mailboxName. Each test builds a throwaway
 * home with Fixture, scans it, and checks two lists: the top-level entries of the Mail Downloads
 * folder, and the "Attachments" folders found under Library/Mail. It also checks the readable flag
 * and what ScanProgress counted or recorded as unreadable. Sizes are compared through
 * Fixture::blocksOf or st_blocks*512, so allocated space counts, not byte length. Tests that need
 * root, another user's files or a mount skip themselves when those cannot be made.
 */
#include "Common.h"
#include "Fixture.h"
#include "Unprivileged.h"
#include "MailAttachments.h"

#include <QFile>
#include <QProcess>
#include <cerrno>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Path of the downloads folder relative to the home; fx.homePath joins it to the fixture's home.
const char* const kDownloads = "Library/Containers/com.apple.mail/Data/Library/Mail Downloads";

// Reduces results to their paths, so one QStringList comparison checks both which entries came
// back and their order.
QStringList urls(const QList<CleanupItem>& items) {
    QStringList out;
    for (const CleanupItem& i : items)
        out << i.url;
    return out;
}

} // namespace

// With no Library at all, readable stays false: it reports whether Library/Mail could be listed,
// not whether anything was found.
TEST(MailScan, NothingThereGivesEmptyUnreadableResult) {
    Fixture fx;
    ScanProgress p;
    const MailAttachments::Result r = MailAttachments::scan(fx.home(), p);
    EXPECT_TRUE(r.downloads.isEmpty());
    EXPECT_TRUE(r.stored.isEmpty());
    EXPECT_FALSE(r.readable);
    EXPECT_EQ(r.size(), 0);
    EXPECT_EQ(p.files(), 0);
    EXPECT_EQ(p.bytes(), 0);
    // The phase is set even when the scan finds nothing.
    EXPECT_EQ(p.phase(), "Смотрю вложения почты…");
}

TEST(MailScan, DownloadsAreEveryNonEmptyEntryLargestFirst) {
    Fixture fx;
    const QString dl = fx.homePath(kDownloads);
    Fixture::writeFile(dl + "/big.pdf", 100000);
    Fixture::writeFile(dl + "/.DS_Store", 6000);
    Fixture::writeFile(dl + "/empty.txt", 0);
    // A sparse file has a large length but no blocks, so by allocated size it counts 0.
    Fixture::sparseFile(dl + "/cloud.bin", 1 << 20); // no blocks: counts 0
    Fixture::writeFile(dl + "/C1F2/photo.jpg", 30000);
    Fixture::writeFile(dl + "/C1F2/scan.png", 30000);
    // The 500000-byte Documents/huge is reachable only through this link and must not be counted.
    Fixture::symlink(fx.homePath("Documents"), dl + "/link");
    Fixture::writeFile(fx.homePath("Documents/huge"), 500000);

    ScanProgress p;
    const MailAttachments::Result r = MailAttachments::scan(fx.home(), p);
    EXPECT_EQ(urls(r.downloads), (QStringList{dl + "/big.pdf", dl + "/C1F2", dl + "/.DS_Store"}));
    EXPECT_EQ(r.downloads[0].size, Fixture::blocksOf(dl + "/big.pdf"));
    EXPECT_EQ(r.downloads[1].size,
              Fixture::blocksOf(dl + "/C1F2/photo.jpg") + Fixture::blocksOf(dl + "/C1F2/scan.png"));
    // Library/Mail is never created here, so readable is false even though downloads were found.
    EXPECT_FALSE(r.readable);
    EXPECT_EQ(r.size(), r.downloads[0].size + r.downloads[1].size + r.downloads[2].size);
    // The downloads add nothing to the progress counters.
    EXPECT_EQ(p.files(), 0);
    EXPECT_EQ(p.bytes(), 0);
}

// Eight files tie at 4096 bytes. The expected list takes their order from directoryEntries, so the
// size sort must keep listing order among equals.
TEST(MailScan, EqualSizesKeepTheListingOrder) {
    Fixture fx;
    const QString dl = fx.homePath(kDownloads);
    for (int i = 0; i < 8; ++i)
        Fixture::writeFile(dl + "/f" + QString::number(i), 4096);
    Fixture::writeFile(dl + "/big", 40960);
    // The scan's result is expected to follow this same listing.
    const auto listed = directoryEntries(dl);
    ASSERT_TRUE(listed);
    QStringList expected{dl + "/big"};
    for (const QString& n : *listed)
        if (n != "big") expected << dl + u'/' + n;
    ScanProgress p;
    EXPECT_EQ(urls(MailAttachments::scan(fx.home(), p).downloads), expected);
}

// Sent.mbox (70000, lower-case "attachments") and Local.mbox (90000) would be the two largest if
// counted. The expected list shows both are left out.
TEST(MailScan, StoredAttachmentsFollowTheFolderRules) {
    Fixture fx;
    const QString mail = fx.homePath("Library/Mail");
    const QString acct = mail + "/V10/6B1F-ACCOUNT";
    // Listed: inside a mailbox of an account.
    const QString inbox =
        Fixture::writeFile(acct + "/INBOX.mbox/9F1A/Data/Attachments/12/2/report.pdf", 50000);
    // Local mailboxes under V10/Mailboxes are never offered.
    Fixture::writeFile(mail + "/V10/Mailboxes/Local.mbox/Data/Attachments/1/a.bin", 90000);
    // A "Mailboxes" folder whose parent does not begin with V is walked like any other.
    const QString nested =
        Fixture::writeFile(acct + "/Mailboxes/Work.mbox/Projects.mbox/AA/Data/Attachments/x.doc", 20000);
    // Letter case matters.
    Fixture::writeFile(acct + "/Sent.mbox/AA/Data/attachments/y.doc", 70000);
    // An empty "Attachments" folder is met and counted, but not listed.
    Fixture::mkdirs(acct + "/Drafts.mbox/AA/Data/Attachments");
    // A link named "Attachments" counts 0 and leads nowhere.
    Fixture::writeFile(fx.homePath("Documents/private/z"), 80000);
    // The link named "Attachments" points at an 80000-byte private file and must count 0.
    Fixture::symlink(fx.homePath("Documents/private"), acct + "/Junk.mbox/Attachments");
    // A nested "Attachments" is only part of the outer one.
    const QString outer = acct + "/Archive.mbox/BB/Data/Attachments";
    // The outer folder holds 4096 + 8192 bytes, including its inner "Attachments". It is listed
    // once as a single entry.
    Fixture::writeFile(outer + "/1/q.txt", 4096);
    Fixture::writeFile(outer + "/Attachments/r.txt", 8192);
    // Mail's own files are not offered.
    Fixture::writeFile(mail + "/V10/MailData/Envelope Index", 300000);

    ScanProgress p;
    const MailAttachments::Result r = MailAttachments::scan(fx.home(), p);
    // Library/Mail exists and was listed, so readable is true.
    EXPECT_TRUE(r.readable);
    const QString inboxAtt = acct + "/INBOX.mbox/9F1A/Data/Attachments";
    const QString nestedAtt = acct + "/Mailboxes/Work.mbox/Projects.mbox/AA/Data/Attachments";
    EXPECT_EQ(urls(r.stored), (QStringList{inboxAtt, nestedAtt, outer}));
    EXPECT_EQ(r.stored[0].size, Fixture::blocksOf(inbox));
    EXPECT_EQ(r.stored[1].size, Fixture::blocksOf(nested));
    EXPECT_EQ(r.stored[2].size,
              Fixture::blocksOf(outer + "/1/q.txt") + Fixture::blocksOf(outer + "/Attachments/r.txt"));
    // Five "Attachments" met: three listed, the empty one and the link.
    EXPECT_EQ(p.files(), 5);
    EXPECT_EQ(p.bytes(), r.stored[0].size + r.stored[1].size + r.stored[2].size);

    // mailboxName takes the innermost ".mbox" folder without its suffix, so
    // Work.mbox/Projects.mbox gives "Projects".
    EXPECT_EQ(MailAttachments::mailboxName(r.stored[0].url), "INBOX");
    EXPECT_EQ(MailAttachments::mailboxName(r.stored[1].url), "Projects");
}

// Root started with a plain user's home, whose ~/Library leads into that user's Library: their mail's
// attachments are not this user's to offer, and nothing of them is counted.
TEST(MailScan, ALibraryLeadingIntoAnotherUsersTreeIsNotScanned) {
    // chown to another uid needs root, so the test skips for any other effective user.
    if (::geteuid() != 0) GTEST_SKIP() << "another user's folders need root to make";
    Fixture fx;
    const QString theirs = fx.base() + "/u/Library";
    Fixture::writeFile(theirs + "/Mail/V10/ACCT/INBOX.mbox/AA/Data/Attachments/a.pdf", 50000);
    Fixture::writeFile(theirs + "/Containers/com.apple.mail/Data/Library/Mail Downloads/b.pdf", 50000);
    // The whole tree now belongs to uid 54321, not to the user running the scan.
    ASSERT_EQ(QProcess::execute("chown", {"-R", "54321:54321", fx.base() + "/u"}), 0);
    // The home's Library becomes a link into that other user's tree.
    Fixture::symlink(theirs, fx.homePath("Library"));
    ScanProgress p;
    const MailAttachments::Result r = MailAttachments::scan(fx.home(), p);
    EXPECT_TRUE(r.downloads.isEmpty());
    EXPECT_TRUE(r.stored.isEmpty());
    EXPECT_EQ(p.files(), 0);
    EXPECT_EQ(p.bytes(), 0);
}

// shared.pdf is one inode reached from both places. Its blocks count in the downloads, and the
// stored folder keeps only own.pdf's size.
TEST(MailScan, FileLinkedIntoBothPlacesCountsInTheDownloadsOnly) {
    Fixture fx;
    const QString dl = fx.homePath(kDownloads);
    const QString shared = Fixture::writeFile(dl + "/shared.pdf", 40960);
    const QString att = fx.homePath("Library/Mail/V10/A/INBOX.mbox/M/Data/Attachments");
    Fixture::hardLink(shared, att + "/1/shared.pdf");
    Fixture::writeFile(att + "/2/own.pdf", 8192);
    ScanProgress p;
    const MailAttachments::Result r = MailAttachments::scan(fx.home(), p);
    ASSERT_EQ(r.downloads.size(), 1);
    EXPECT_EQ(r.downloads[0].size, Fixture::blocksOf(shared));
    ASSERT_EQ(r.stored.size(), 1);
    EXPECT_EQ(r.stored[0].size, Fixture::blocksOf(att + "/2/own.pdf"));
}

// A plain file sits at Library/Mail, so listing fails and readable is false. The downloads are
// still collected.
TEST(MailScan, MailFolderThatCannotBeListedIsUnreadable) {
    Fixture fx;
    Fixture::writeFile(fx.homePath(kDownloads) + "/a.pdf", 4096);
    Fixture::mkdirs(fx.homePath("Library"));
    Fixture::writeFile(fx.homePath("Library/Mail"), 100); // a file where the folder should be
    ScanProgress p;
    const MailAttachments::Result r = MailAttachments::scan(fx.home(), p);
    EXPECT_FALSE(r.readable);
    EXPECT_TRUE(r.stored.isEmpty());
    EXPECT_EQ(r.downloads.size(), 1);
}

// Folder A gets mode 0, and the scan runs through withoutFilePrivileges so the mode applies even
// when the test runs as root. The test expects that wrapper to return true.
TEST(MailScan, UnreadableSubfolderIsSkippedAndTheWalkGoesOn) {
    Fixture fx;
    const QString v = fx.homePath("Library/Mail/V10");
    Fixture::writeFile(v + "/A/INBOX.mbox/M/Data/Attachments/a", 4096);
    Fixture::writeFile(v + "/B/INBOX.mbox/M/Data/Attachments/b", 4096);
    ::chmod(QFile::encodeName(v + "/A").constData(), 0);
    EXPECT_TRUE(withoutFilePrivileges([&] {
        ScanProgress p;
        const MailAttachments::Result r = MailAttachments::scan(fx.home(), p);
        EXPECT_TRUE(r.readable);
        EXPECT_EQ(urls(r.stored), QStringList{v + "/B/INBOX.mbox/M/Data/Attachments"});
        // What lies in it was not looked at: the results must say so.
        EXPECT_EQ(p.unreadable(), (QList<ScanProgress::Unreadable>{{v + "/A", EACCES}}));
    }));
}

// ~/Library/Mail on a disk of its own (made with ext2/3/4) holds the checker's lost+found at its top,
// closed to the user: it is no mailbox, and never told as one left unread. What the checker put there,
// or the disk's Trash, is never offered as mail either.
TEST(MailScan, ADiskOfItsOwnKeepsItsLostAndFoundAndTrashOutOfMail) {
    // lost+found and .Trash-<uid> sit at the top of a mounted tmpfs. Both scans must return only
    // the inbox, and closing lost+found must add nothing to unreadableCount.
    Fixture fx;
    const QString mail = Fixture::mkdirs(fx.homePath("Library/Mail"));
    const QByteArray at = QFile::encodeName(mail);
    // Mounting needs privileges; when it fails, the test is skipped rather than failed.
    if (::mount("tmpfs", at.constData(), "tmpfs", 0, "size=4m") != 0) GTEST_SKIP() << "cannot mount here";
    const QString inbox = mail + "/V10/A/INBOX.mbox/M/Data/Attachments";
    Fixture::writeFile(inbox + "/a", 4096);
    Fixture::writeFile(mail + "/lost+found/#77/INBOX.mbox/M/Data/Attachments/b", 4096);
    Fixture::writeFile(mail + "/.Trash-" + QString::number(::getuid()) + "/files/Old.mbox/Data/Attachments/c", 4096);
    ScanProgress open;
    EXPECT_EQ(urls(MailAttachments::scan(fx.home(), open).stored), QStringList{inbox});
    ASSERT_EQ(::chmod(QFile::encodeName(mail + "/lost+found").constData(), 0), 0);
    EXPECT_TRUE(withoutFilePrivileges([&] {
        ScanProgress closed;
        EXPECT_EQ(urls(MailAttachments::scan(fx.home(), closed).stored), QStringList{inbox});
        EXPECT_EQ(closed.unreadableCount(), 0);
    }));
    ::umount2(at.constData(), MNT_DETACH);
}

// Cancelling before the call still yields the downloads and readable true. The walk of
// Library/Mail stops at once, so stored is empty and no file is counted.
TEST(MailScan, CancellationEndsOnlyTheDatabaseWalk) {
    Fixture fx;
    Fixture::writeFile(fx.homePath(kDownloads) + "/a.pdf", 4096);
    Fixture::writeFile(fx.homePath("Library/Mail/V10/A/INBOX.mbox/M/Data/Attachments/a"), 4096);
    ScanProgress p;
    p.cancel();
    const MailAttachments::Result r = MailAttachments::scan(fx.home(), p);
    EXPECT_TRUE(r.readable);
    EXPECT_EQ(r.downloads.size(), 1);
    EXPECT_TRUE(r.stored.isEmpty());
    EXPECT_EQ(p.files(), 0);
}

// Only a lower-case ".mbox" suffix is stripped, and only the last one, as "my.team" shows. Without
// such a folder, the name is the parent of "Attachments" ("Data"), and "INBOX.MBOX" is kept whole.
TEST(MailboxName, InnermostMboxOrTheParentFolder) {
    const struct {
        const char* url;
        const char* name;
    } cases[] = {
        {"/h/Library/Mail/V10/A/INBOX.mbox/G/Data/Attachments", "INBOX"},
        {"/h/Library/Mail/V10/A/Work.mbox/Clients.mbox/G/Data/Attachments", "Clients"},
        {"/h/Library/Mail/V10/A/my.team.mbox/Attachments", "my.team"},
        {"/h/Library/Mail/V10/A/Data/Attachments", "Data"},
        {"/h/Library/Mail/V10/A/INBOX.MBOX/Attachments", "INBOX.MBOX"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MailAttachments::mailboxName(c.url), QString::fromUtf8(c.name)) << c.url;
}

TEST(MailScan, NamesThatAreNotUtf8StillCount) {
    Fixture fx;
    const QByteArray box = QFile::encodeName(fx.homePath("Library/Mail/V10/A/")) + "Bo\xff\xfe.mbox";
    const QByteArray att = box + "/M/Data/Attachments";
    Fixture::mkdirs(fx.homePath("Library/Mail/V10/A"));
    // Folders are made with ::mkdir on raw bytes so the non-UTF-8 name reaches the disk unchanged.
    for (const QByteArray& dir : {box, box + "/M", box + "/M/Data", att, att + "/1"})
        ASSERT_EQ(::mkdir(dir.constData(), 0755), 0);
    const QByteArray file = att + "/1/f\xff";
    FILE* f = ::fopen(file.constData(), "w");
    ASSERT_NE(f, nullptr);
    const QByteArray data(40960, 'x');
    ::fwrite(data.constData(), 1, size_t(data.size()), f);
    ::fclose(f);
    struct stat st;
    // lstat gives the file's allocated blocks, the size the scan is expected to report.
    ASSERT_EQ(::lstat(file.constData(), &st), 0);

    ScanProgress p;
    const MailAttachments::Result r = MailAttachments::scan(fx.home(), p);
    ASSERT_EQ(r.stored.size(), 1);
    EXPECT_EQ(r.stored[0].size, qint64(st.st_blocks) * 512);
    EXPECT_EQ(p.bytes(), qint64(st.st_blocks) * 512);
    // In the url the undecodable bytes appear as the replacement mark, yet size and progress still
    // count the file.
    EXPECT_TRUE(r.stored[0].url.contains(QChar(0xFFFD)));
}

// Downloads whose names are not valid UTF-8 count with their own sizes, a look-alike readable name
// beside them included; each is shown with the replacement mark.
TEST(MailScan, DownloadsWhoseNamesAreNotUtf8StillCount) {
    Fixture fx;
    const QString dl = Fixture::mkdirs(fx.homePath(kDownloads));
    const QByteArray raw = QFile::encodeName(dl);
    struct Entry {
        QByteArray name;
        qint64 size;
    };
    // Entries without ".pdf" become folders holding inner.bin, so a non-UTF-8 folder is summed
    // like any other.
    const Entry entries[] = {{"caf\xe9.pdf", 40960}, {"caf\xef\xbf\xbd.pdf", 8192}, {"\xff\xfe", 20480}};
    for (const Entry& e : entries) {
        const bool folder = !e.name.endsWith(".pdf");
        if (folder) {
            ASSERT_EQ(::mkdir((raw + '/' + e.name).constData(), 0755), 0);
        }
        const QByteArray file = raw + '/' + e.name + (folder ? "/inner.bin" : "");
        FILE* f = ::fopen(file.constData(), "w");
        ASSERT_NE(f, nullptr);
        const QByteArray data(int(e.size), 'x');
        ::fwrite(data.constData(), 1, size_t(data.size()), f);
        ::fclose(f);
    }
    // Returns -1 when lstat fails, so a path that does not exist can never match a reported size.
    const auto blocks = [](const QByteArray& path) {
        struct stat st;
        return ::lstat(path.constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
    };

    ScanProgress p;
    const MailAttachments::Result r = MailAttachments::scan(fx.home(), p);
    // Largest first: the 40960 file, then the 20480 folder, then the 8192 look-alike. Each url is
    // compared with QFile::decodeName of its raw bytes, or with an explicit replacement-mark name.
    ASSERT_EQ(r.downloads.size(), 3);
    EXPECT_EQ(r.downloads[0].url, QFile::decodeName(raw + "/caf\xe9.pdf"));
    EXPECT_EQ(r.downloads[0].size, blocks(raw + "/caf\xe9.pdf"));
    EXPECT_EQ(r.downloads[1].url, QFile::decodeName(raw + "/\xff\xfe"));
    EXPECT_EQ(r.downloads[1].size, blocks(raw + "/\xff\xfe/inner.bin"));
    EXPECT_EQ(r.downloads[2].url, dl + QStringLiteral("/caf\uFFFD.pdf"));
    EXPECT_EQ(r.downloads[2].size, blocks(raw + "/caf\xef\xbf\xbd.pdf"));
}
