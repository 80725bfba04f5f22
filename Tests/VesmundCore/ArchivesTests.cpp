#include "Archives.h"
#include "Common.h"
#include "FakeTool.h"
#include "Fixture.h"
#include "Platform/FileErrors.h"
#include "Platform/Tools.h"
#include "WalkFaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace Archives;

namespace {

// One member of a crafted archive.
struct Member {
    QByteArray name;
    QByteArray data;
    mode_t type = AE_IFREG;
    int mode = 0644;
    QByteArray link;     // symbolic link target
    QByteArray hardlink; // hard link target
    int uid = 0;
};

// Writes an archive with libarchive: any format and filter, any member, however hostile.
void craft(const QString& path, int (*format)(archive*), const QList<Member>& members,
           int (*filter)(archive*) = nullptr) {
    archive* a = archive_write_new();
    format(a);
    if (filter) filter(a);
    ASSERT_EQ(archive_write_open_filename(a, QFile::encodeName(path).constData()), ARCHIVE_OK);
    for (const Member& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.constData());
        archive_entry_set_filetype(e, m.type);
        archive_entry_set_perm(e, m.mode);
        archive_entry_set_uid(e, m.uid);
        archive_entry_set_gid(e, m.uid);
        archive_entry_set_mtime(e, 1700000000, 0);
        if (!m.link.isEmpty()) archive_entry_set_symlink(e, m.link.constData());
        if (!m.hardlink.isEmpty()) archive_entry_set_hardlink(e, m.hardlink.constData());
        if (m.type == AE_IFCHR) archive_entry_set_rdev(e, makedev(1, 3));
        archive_entry_set_size(e, m.type == AE_IFREG && m.hardlink.isEmpty() ? m.data.size() : 0);
        archive_write_header(a, e);
        if (m.type == AE_IFREG && !m.data.isEmpty())
            archive_write_data(a, m.data.constData(), size_t(m.data.size()));
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

QString messageOf(const std::optional<ArchiveError>& e) {
    return e ? e->message : QString();
}

const QString passwordText = QStringLiteral("Архив защищён паролем. Такие архивы Kalvoro пока не открывает.");
const QString formatText = QStringLiteral("Это не архив, или такой формат Kalvoro не знает.");

} // namespace

// MARK: Names

TEST(ArchiveNames, ExtensionsAndFolderNames) {
    EXPECT_EQ(extensions().size(), 17);
    for (const char* yes : {"a.zip", "Backup.TAR.GZ", "x.7z", "x.RAR", "x.tgz", "x.tbz", "x.txz", "x.iso",
                            "x.cpio", "x.cab", "x.lzh", "x.lha", "x.xar", "x.pkg", "x.bz2", "x.xz", "x.tar"})
        EXPECT_TRUE(isArchive(QStringLiteral("/home/u/") + QLatin1String(yes))) << yes;
    for (const char* no : {"notes", "a.zip.txt", "x.zst", "zip", ".hidden"})
        EXPECT_FALSE(isArchive(QStringLiteral("/home/u/") + QLatin1String(no))) << no;
    const struct {
        const char* archive;
        const char* folder;
    } names[] = {{"photos.zip", "photos"}, {"site.tar.gz", "site"}, {"Site.TAR.BZ2", "Site"},
                 {"site.tgz", "site"},     {"noext", "noext"},      {"a.b.c.tar.xz", "a.b.c"}};
    for (const auto& n : names)
        EXPECT_EQ(folderName(QStringLiteral("/x/") + QLatin1String(n.archive)), QLatin1String(n.folder));
}

TEST(ArchiveNames, FreeNamesAreNumbered) {
    Fixture fx;
    const QString notes = Fixture::writeFile(fx.homePath(QStringLiteral("notes.txt")), QByteArray("n"));
    EXPECT_EQ(uniqueURL(fx.homePath(QStringLiteral("free.txt"))), fx.homePath(QStringLiteral("free.txt")));
    EXPECT_EQ(uniqueURL(notes), fx.homePath(QStringLiteral("notes 2.txt")));
    Fixture::writeFile(fx.homePath(QStringLiteral("notes 2.txt")), QByteArray("n"));
    EXPECT_EQ(uniqueURL(notes), fx.homePath(QStringLiteral("notes 3.txt")));
    Fixture::mkdirs(fx.homePath(QStringLiteral("backup.2024")));
    EXPECT_EQ(uniqueURL(fx.homePath(QStringLiteral("backup.2024"))),
              fx.homePath(QStringLiteral("backup 2.2024")));
    Fixture::mkdirs(fx.homePath(QStringLiteral("Photos")));
    EXPECT_EQ(uniqueURL(fx.homePath(QStringLiteral("Photos"))), fx.homePath(QStringLiteral("Photos 2")));
    // A dangling link takes the name too.
    Fixture::symlink(QStringLiteral("/nowhere"), fx.homePath(QStringLiteral("dangling")));
    EXPECT_EQ(uniqueURL(fx.homePath(QStringLiteral("dangling"))), fx.homePath(QStringLiteral("dangling 2")));
}

TEST(ArchiveNames, ListingLines) {
    const QString out = QStringLiteral("drwxr-xr-x  0 0      0           0 Dec 12 22:53 docs/\n"
                                       "-rw-r--r--  0 user   staff      12 Dec 12 22:53 My File.txt\n"
                                       "lrwxrwxrwx  0 0      0           0 Dec 12 22:53 link -> a b.txt\n"
                                       "-rw-r--r--  0 0      0         abc Jan  1  2020 odd size\n"
                                       "bsdtar: Warning: something\n"
                                       "\n"
                                       "-rw-r--r--  0 0      0           5 Dec 12 22:53  leading space\n"
                                       "crw-r--r--  0 0      0           0 Dec 12 22:53 dev\n");
    const QList<Entry> e = parseListing(out);
    ASSERT_EQ(e.size(), 6);
    EXPECT_EQ(e[0].path, QStringLiteral("docs/"));
    EXPECT_TRUE(e[0].isFolder());
    EXPECT_EQ(e[1].path, QStringLiteral("My File.txt"));
    EXPECT_EQ(e[1].size, 12);
    EXPECT_EQ(e[2].path, QStringLiteral("link -> a b.txt"));
    EXPECT_EQ(e[3].size, 0);
    EXPECT_EQ(e[4].path, QStringLiteral(" leading space"));
    EXPECT_EQ(e[5].type, u'c');
}

TEST(ArchiveNames, ErrorTexts) {
    const struct {
        const char* text;
        QString message;
    } cases[] = {
        {"a.txt: Incorrect passphrase: Unknown error -1\nbsdtar: Error exit delayed", passwordText},
        {"ENCRYPTED ENTRY", passwordText},
        {"bsdtar: Passphrase required for this entry", passwordText},
        {"bsdtar: x.rar: RAR encryption support unavailable.", passwordText},
        // A member that only has such a name fails for its own reason.
        {"encrypted.txt: Can't create 'encrypted.txt'",
         QStringLiteral("encrypted.txt: Can't create 'encrypted.txt'")},
        {"passphrase.doc: Write failed", QStringLiteral("passphrase.doc: Write failed")},
        {"bsdtar: Error opening archive: Unrecognized archive format\n", formatText},
        {"  \n\t\n", QStringLiteral("Не удалось обработать архив.")},
        {"", QStringLiteral("Не удалось обработать архив.")},
        {"  Something else  \n", QStringLiteral("Something else")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ArchiveError(QString::fromUtf8(c.text)).message, c.message) << c.text;
}

TEST(ArchiveNames, FreeSpaceReserve) {
    const qint64 GiB = qint64(1) << 30;
    EXPECT_EQ(usableSpace(50 * GiB), 49 * GiB);
    EXPECT_EQ(usableSpace(5 * GiB), 5 * GiB - GiB / 2);
    EXPECT_EQ(usableSpace(0), 0);
    EXPECT_EQ(usableSpace(std::numeric_limits<qint64>::max()), std::numeric_limits<qint64>::max() - GiB);
}

// MARK: Listing real archives

TEST(ArchiveListing, EveryFormatDebianWrites) {
    Fixture fx;
    const QList<Member> members = {
        {"Папка/", {}, AE_IFDIR, 0755},
        {"Папка/Мой файл.txt", "привет"},
        {"with space.bin", QByteArray(3000, 'x')},
    };
    const struct {
        const char* name;
        int (*format)(archive*);
        int (*filter)(archive*);
    } formats[] = {
        {"a.zip", archive_write_set_format_zip, nullptr},
        {"a.7z", archive_write_set_format_7zip, nullptr},
        {"a.tar", archive_write_set_format_pax_restricted, nullptr},
        {"a.tar.gz", archive_write_set_format_pax_restricted, archive_write_add_filter_gzip},
        {"a.tgz", archive_write_set_format_ustar, archive_write_add_filter_gzip},
        {"a.tar.bz2", archive_write_set_format_gnutar, archive_write_add_filter_bzip2},
        {"a.tbz", archive_write_set_format_pax_restricted, archive_write_add_filter_bzip2},
        {"a.tar.xz", archive_write_set_format_pax_restricted, archive_write_add_filter_xz},
        {"a.txz", archive_write_set_format_pax_restricted, archive_write_add_filter_xz},
        {"a.cpio", archive_write_set_format_cpio_newc, nullptr},
        {"a.iso", archive_write_set_format_iso9660, nullptr},
        {"a.xar", archive_write_set_format_xar, nullptr},
    };
    for (const auto& f : formats) {
        const QString path = fx.homePath(QLatin1String(f.name));
        craft(path, f.format, members, f.filter);
        const Result<QList<Entry>> r = list(path);
        ASSERT_TRUE(r.ok()) << f.name << messageOf(r.error).toStdString();
        QStringList paths;
        qint64 total = 0;
        for (const Entry& e : *r.value) {
            paths << e.path;
            total += e.size;
        }
        EXPECT_TRUE(paths.contains(QStringLiteral("Папка/Мой файл.txt")))
            << f.name << paths.join(u'|').toStdString();
        EXPECT_TRUE(paths.contains(QStringLiteral("with space.bin"))) << f.name;
        EXPECT_GE(total, 3000 + 12) << f.name;
    }
}

TEST(ArchiveListing, EmptyHugeUnknownAndEncrypted) {
    Fixture fx;
    const QString empty = fx.homePath(QStringLiteral("empty.tar"));
    craft(empty, archive_write_set_format_pax_restricted, {});
    const auto e = list(empty);
    ASSERT_TRUE(e.ok()) << messageOf(e.error).toStdString();
    EXPECT_TRUE(e.value->isEmpty());

    QList<Member> many;
    for (int i = 0; i < 100000; ++i)
        many.append({"f" + QByteArray::number(i), {}});
    const QString huge = fx.homePath(QStringLiteral("many.tar"));
    craft(huge, archive_write_set_format_ustar, many);
    const auto h = list(huge);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h.value->size(), 100000);

    const QString fake = Fixture::writeFile(fx.homePath(QStringLiteral("fake.zip")), QByteArray(4096, 'z'));
    EXPECT_EQ(messageOf(list(fake).error), formatText);
    EXPECT_EQ(messageOf(extract(fake).error), formatText);
    EXPECT_EQ(entriesOf(fx.home()), (QStringList{"empty.tar", "fake.zip", "many.tar"}));

    // A password-protected ZIP fails at once instead of waiting for a passphrase.
    Fixture::writeFile(fx.homePath(QStringLiteral("src/a.txt")), QByteArray("secret"));
    const QString locked = fx.homePath(QStringLiteral("locked.zip"));
    ASSERT_EQ(runProcess(QStringLiteral("/usr/bin/bsdtar"),
                         {QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("--options"),
                          QStringLiteral("zip:encryption=aes256"), QStringLiteral("--passphrase"),
                          QStringLiteral("pw"), QStringLiteral("-cf"), locked, QStringLiteral("-C"),
                          fx.homePath(QStringLiteral("src")), QStringLiteral("a.txt")},
                         60)
                  .status,
              0);
    EXPECT_EQ(messageOf(extract(locked).error), passwordText);
    EXPECT_FALSE(QFileInfo::exists(fx.homePath(QStringLiteral("locked"))));
}

// MARK: Extraction

TEST(ArchiveExtraction, IntoAFreshFolderNextToIt) {
    Fixture fx;
    const QString path = fx.homePath(QStringLiteral("Archive.TAR.GZ"));
    craft(path, archive_write_set_format_pax_restricted,
          {{"docs/", {}, AE_IFDIR, 0755},
           {"docs/Отчёт 1.txt", "один"},
           {QByteArray("bad-\xff-name.txt"), "raw"},
           {"link", {}, AE_IFLNK, 0777, "docs/Отчёт 1.txt"}},
          archive_write_add_filter_gzip);
    const Result<QString> first = extract(path);
    ASSERT_TRUE(first.ok()) << messageOf(first.error).toStdString();
    EXPECT_EQ(*first.value, fx.homePath(QStringLiteral("Archive")));
    EXPECT_EQ(readAll(fx.homePath(QStringLiteral("Archive/docs/Отчёт 1.txt"))), QByteArray("один"));
    EXPECT_EQ(readAll(fx.homePath(QStringLiteral("Archive/link"))), QByteArray("один"));
    struct stat st;
    EXPECT_EQ(
        ::lstat(
            (QFile::encodeName(fx.homePath(QStringLiteral("Archive/"))) + "bad-\xff-name.txt").constData(),
            &st),
        0);
    const Result<QString> second = extract(path);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second.value, fx.homePath(QStringLiteral("Archive 2")));
}

TEST(ArchiveExtraction, FreeSpaceGuard) {
    Fixture fx;
    const QString path = fx.homePath(QStringLiteral("big.tar"));
    craft(path, archive_write_set_format_ustar,
          {{"a.bin", QByteArray(600000, 'a')}, {"b.bin", QByteArray(500000, 'b')}});
    const Result<QString> refused = extract(path, 1000000);
    EXPECT_EQ(messageOf(refused.error),
              QStringLiteral("Внутри архива ") + formatBytes(1100000) + QStringLiteral(", а свободно ") +
                  formatBytes(1000000) +
                  QStringLiteral(
                      ". Распаковка заполнила бы диск — освободите место или распакуйте на другой диск."));
    EXPECT_EQ(entriesOf(fx.home()), QStringList{QStringLiteral("big.tar")});
    // 1.3 MB free leaves 1.17 MB after the reserve: enough.
    EXPECT_TRUE(extract(path, 1300000).ok());
}

TEST(ArchiveExtraction, BytesActuallyWrittenAreCapped) {
    Fixture fx;
    // A ZIP whose directory declares 1 KiB for a member that inflates to 20 MB.
    const QString bomb = fx.homePath(QStringLiteral("bomb.zip"));
    craft(bomb, archive_write_set_format_zip, {{"zeros.bin", QByteArray(20000000, '\0')}});
    QByteArray zip = readAll(bomb);
    const qsizetype central = zip.indexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_GT(central, 0);
    zip.replace(central + 24, 4, QByteArray("\x00\x04\x00\x00", 4)); // uncompressed size: 1024
    const qsizetype descriptor = zip.indexOf(QByteArray("PK\x07\x08", 4));
    if (descriptor > 0) zip.replace(descriptor + 12, 4, QByteArray("\x00\x04\x00\x00", 4));
    {
        QFile f(bomb);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(zip);
    }
    const Result<QString> r = extract(bomb, 5000000);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(entriesOf(fx.home()), QStringList{QStringLiteral("bomb.zip")});

    // A cut-short archive whose listing fails is still capped while it writes.
    const QString full = fx.homePath(QStringLiteral("cut.tar.gz"));
    craft(full, archive_write_set_format_ustar,
          {{"a.bin", QByteArray(20000000, '\0')}, {"b.bin", QByteArray(20000000, '\0')}},
          archive_write_add_filter_gzip);
    QByteArray gz = readAll(full);
    gz.chop(gz.size() / 4);
    QFile::remove(full);
    {
        QFile f(full);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(gz);
    }
    EXPECT_FALSE(list(full).ok());
    const Result<QString> cut = extract(full, 5000000);
    EXPECT_FALSE(cut.ok());
    EXPECT_TRUE(messageOf(cut.error).startsWith(QStringLiteral("Внутри архива больше, чем в нём указано")))
        << messageOf(cut.error).toStdString();
    EXPECT_EQ(entriesOf(fx.home()), (QStringList{"bomb.zip", "cut.tar.gz"}));
}

TEST(ArchiveExtraction, HostileMembersNeverLandOutside) {
    Fixture fx;
    const QString outside = Fixture::mkdirs(fx.homePath(QStringLiteral("outside")));
    const QByteArray outsideBytes = QFile::encodeName(outside);
    const struct {
        const char* what;
        QList<Member> members;
    } cases[] = {
        {"dot-dot", {{"ok.txt", "ok"}, {"../escaped.txt", "x"}}},
        {"absolute", {{outsideBytes + "/abs.txt", "x"}}},
        {"through a link", {{"l", {}, AE_IFLNK, 0777, outsideBytes}, {"l/through.txt", "x"}}},
        {"hard link to passwd", {{"hl", {}, AE_IFREG, 0644, {}, "/etc/passwd"}}},
        {"hard link up", {{"hl", {}, AE_IFREG, 0644, {}, "../outside/keep.txt"}}},
    };
    Fixture::writeFile(outside + QStringLiteral("/keep.txt"), QByteArray("keep"));
    for (const auto& c : cases) {
        const QString path = fx.homePath(QStringLiteral("evil.tar"));
        QFile::remove(path);
        craft(path, archive_write_set_format_pax_restricted, c.members);
        const Result<QString> r = extract(path);
        if (r.ok()) {
            // Whatever was extracted stays inside the new folder.
            EXPECT_TRUE(r.value->startsWith(fx.homePath(QStringLiteral("evil")))) << c.what;
            removeItem(*r.value);
        }
        EXPECT_EQ(entriesOf(outside), QStringList{QStringLiteral("keep.txt")}) << c.what;
        EXPECT_EQ(entriesOf(fx.home()), (QStringList{"evil.tar", "outside"})) << c.what;
        EXPECT_FALSE(QFileInfo::exists(fx.base() + QStringLiteral("/escaped.txt"))) << c.what;
    }
    struct stat st;
    ASSERT_EQ(::stat("/etc/passwd", &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
}

TEST(ArchiveExtraction, NoDevicesNoSetIdNoForeignOwner) {
    Fixture fx;
    const QString devices = fx.homePath(QStringLiteral("dev.tar"));
    craft(devices, archive_write_set_format_pax_restricted,
          {{"ok.txt", "ok"}, {"null", {}, AE_IFCHR, 0666}, {"pipe", {}, AE_IFIFO, 0644}});
    EXPECT_EQ(
        messageOf(extract(devices).error),
        QStringLiteral("В архиве есть файлы устройств или каналы. Такие архивы Kalvoro не распаковывает."));
    EXPECT_FALSE(QFileInfo::exists(fx.homePath(QStringLiteral("dev"))));

    const QString ids = fx.homePath(QStringLiteral("ids.tar"));
    craft(ids, archive_write_set_format_pax_restricted,
          {{"./", {}, AE_IFDIR, 0777, {}, {}, 4321},
           {"suid", "x", AE_IFREG, 04755, {}, {}, 4321},
           {"sgid", "x", AE_IFREG, 02755}});
    const Result<QString> r = extract(ids);
    ASSERT_TRUE(r.ok()) << messageOf(r.error).toStdString();
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(*r.value).constData(), &st), 0);
    EXPECT_EQ(
        st.st_mode & 07777, 0777 & ~[] {
            const mode_t m = ::umask(0);
            ::umask(m);
            return m;
        }());
    EXPECT_EQ(st.st_uid, ::getuid());
    for (const char* name : {"/suid", "/sgid"}) {
        ASSERT_EQ(::stat((QFile::encodeName(*r.value) + name).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 06000, 0u) << name;
        EXPECT_EQ(st.st_uid, ::getuid()) << name;
    }
}

TEST(ArchiveExtraction, FailedToolRemovesItsFolder) {
    Fixture fx;
    const QString path = fx.homePath(QStringLiteral("x.zip"));
    craft(path, archive_write_set_format_zip, {{"a.txt", "a"}});
    // A fake bsdtar that lists fine, writes into the destination and then fails.
    const QString fake = Fixture::writeFile(
        fx.homePath(QStringLiteral("bin/bsdtar")),
        QByteArray(
            "#!/bin/sh\nif [ \"$1\" = -tvf ]; then echo '-rw-r--r--  0 0 0 1 Dec 12 22:53 a.txt'; exit 0; "
            "fi\n"
            "mkdir -p \"$4/deep/er\" && echo x > \"$4/deep/er/f\"\necho 'x: Write failed' >&2\nexit 1\n"));
    QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Platform::setToolPath(QStringLiteral("/usr/bin/bsdtar"), fake);
    const Result<QString> r = extract(path);
    Platform::resetToolPaths();
    EXPECT_EQ(messageOf(r.error), QStringLiteral("x: Write failed"));
    EXPECT_EQ(entriesOf(fx.home()), (QStringList{"bin", "x.zip"}));
}

// What the listing did not show but the tool wrote anyway: a fake bsdtar lists one plain member and
// "extracts" by moving a prepared tree into the destination.
TEST(ArchiveExtraction, SpecialFilesAnywhereBelowAreRemovedOrTheExtractionFails) {
    Fixture fx;
    const QString path = fx.homePath(QStringLiteral("x.zip"));
    craft(path, archive_write_set_format_zip, {{"a.txt", "a"}});
    const QString prepared = fx.homePath(QStringLiteral("prepared"));
    const QString fake =
        fakeTool(fx, QStringLiteral("bsdtar"),
                 "if [ \"$1\" = -tvf ]; then echo '-rw-r--r--  0 0 0 1 Dec 12 22:53 a.txt'; exit 0; "
                 "fi\nrmdir \"$4\" && mv '" +
                     QFile::encodeName(prepared) + "' \"$4\"");
    Platform::setToolPath(QStringLiteral("/usr/bin/bsdtar"), fake);
    struct Reset {
        ~Reset() { Platform::resetToolPaths(); }
    } reset;

    // Pipes at the top and at the bottom of a path longer than PATH_MAX.
    Fixture::writeFile(prepared + QStringLiteral("/a.txt"), QByteArray("a"));
    const std::string rel = WalkFaults::makeDeepChain(prepared, 60);
    ASSERT_GT(QFile::encodeName(prepared).size() + qsizetype(rel.size()), PATH_MAX);
    ASSERT_TRUE(WalkFaults::writeDeep(prepared, rel, "kept.txt", "k"));
    {
        const int bottom = WalkFaults::openDeep(prepared, rel);
        ASSERT_EQ(::mkfifoat(bottom, "pipe", 0644), 0);
        ::close(bottom);
    }
    ASSERT_EQ(::mkfifo(QFile::encodeName(prepared + QStringLiteral("/top-pipe")).constData(), 0644), 0);
    const Result<QString> r = extract(path);
    ASSERT_TRUE(r.ok()) << messageOf(r.error).toStdString();
    const int bottom = WalkFaults::openDeep(*r.value, rel);
    ASSERT_GE(bottom, 0);
    struct stat st;
    EXPECT_NE(::fstatat(bottom, "pipe", &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(::fstatat(bottom, "kept.txt", &st, AT_SYMLINK_NOFOLLOW), 0);
    ::close(bottom);
    EXPECT_FALSE(QFileInfo::exists(*r.value + QStringLiteral("/top-pipe")));
    WalkFaults::removeDeep(*r.value);

    // A folder that cannot be read may hide one: the extraction is refused and its folder removed.
    Fixture::writeFile(prepared + QStringLiteral("/sub/hidden/f"), QByteArray("f"));
    WalkFaults::FailingFolder failing(prepared + QStringLiteral("/sub/hidden"), EIO, false, 1);
    const Result<QString> refused = extract(path);
    EXPECT_EQ(messageOf(refused.error), QStringLiteral("Не удалось проверить распакованные файлы: ") +
                                            Platform::systemErrorText(EIO) +
                                            QStringLiteral(". Распаковка отменена."));
    EXPECT_EQ(entriesOf(fx.home()), (QStringList{"bin", "x.zip"}));
}

// MARK: Packing

TEST(ArchivePacking, OneItemSeveralItemsAndClashes) {
    Fixture fx;
    const QString tmp = Fixture::mkdirs(fx.homePath(QStringLiteral("tmp")));
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp));
    const QString notes = Fixture::writeFile(fx.homePath(QStringLiteral("work/notes.txt")), QByteArray("n"));
    const QString photos = Fixture::mkdirs(fx.homePath(QStringLiteral("work/Фото")));
    Fixture::writeFile(photos + QStringLiteral("/a.jpg"), QByteArray("jpg"));
    Fixture::mkdirs(photos + QStringLiteral("/empty"));
    Fixture::symlink(QStringLiteral("/etc/passwd"), photos + QStringLiteral("/passwd link"));

    EXPECT_EQ(zip({}).error->message, QStringLiteral("Нечего упаковывать"));
    EXPECT_EQ(*zip({notes}).value, fx.homePath(QStringLiteral("work/notes.txt.zip")));
    EXPECT_EQ(*zip({notes}).value, fx.homePath(QStringLiteral("work/notes.txt 2.zip")));
    EXPECT_EQ(*zip({photos}).value, fx.homePath(QStringLiteral("work/Фото.zip")));
    EXPECT_EQ(*zip({notes, photos}).value, fx.homePath(QStringLiteral("work/Архив.zip")));
    EXPECT_EQ(*zip({notes, photos}).value, fx.homePath(QStringLiteral("work/Архив 2.zip")));

    const auto listing = list(fx.homePath(QStringLiteral("work/Архив.zip")));
    ASSERT_TRUE(listing.ok());
    QStringList paths;
    for (const Entry& e : *listing.value)
        paths << QString(e.type) + e.path;
    EXPECT_TRUE(paths.contains(QStringLiteral("-Архив/notes.txt"))) << paths.join(u'|').toStdString();
    EXPECT_TRUE(paths.contains(QStringLiteral("dАрхив/Фото/empty/")));
    // The link is stored as a link, never the file it points at.
    EXPECT_TRUE(paths.contains(QStringLiteral("lАрхив/Фото/passwd link -> /etc/passwd")));

    // Two items of one name cannot share the folder: the copy fails and nothing is packed.
    const QString other =
        Fixture::writeFile(fx.homePath(QStringLiteral("elsewhere/notes.txt")), QByteArray("m"));
    const Result<QString> clash = zip({notes, other});
    EXPECT_FALSE(clash.ok());
    EXPECT_TRUE(messageOf(clash.error).contains(QStringLiteral("notes.txt")));
    EXPECT_FALSE(QFileInfo::exists(fx.homePath(QStringLiteral("work/Архив 3.zip"))));
    EXPECT_TRUE(entriesOf(tmp).isEmpty());
    // A missing item fails with the tool's text and leaves no ZIP, not even a hidden part.
    const QStringList before = entriesOf(fx.homePath(QStringLiteral("work")));
    EXPECT_FALSE(zip({fx.homePath(QStringLiteral("work/gone.txt"))}).ok());
    EXPECT_EQ(entriesOf(fx.homePath(QStringLiteral("work"))), before);
    qputenv("TMPDIR", oldTmp);
}
