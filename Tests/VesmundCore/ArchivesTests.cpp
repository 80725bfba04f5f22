/*
 * Exercises the archive layer from name rules up to whole extractions and packings. It covers
 * extensions, folder names, free numbered names, legacy name encodings and error texts, then
 * listing, extracting and packing with `list`, `extract` and `zip`. The inputs come from helpers
 * in the anonymous namespaces: `craft` writes archives through libarchive, `handZip` and
 * `oneMemberZip` build ZIP bytes by hand, and `CacheHome`, `SmallDisk` and `PackingHome` scope the
 * environment and a private disk. Each test checks both the returned path or Russian message and
 * the exact set of names left on disk, so stray staging folders or half-written parts show up as
 * failures. Several tests install process-wide hooks, clocks, budget floors or tool paths and must
 * reset them after the call, since they outlive it.
 */
#include "Archives.h"
#include "Common.h"
#include "Encryption.h"
#include "FakeTool.h"
#include "Fixture.h"
#include "NameKinds.h"
#include "Platform/ArchiveReader.h"
#include "Platform/FileErrors.h"
#include "Platform/ToolTable.h"
#include "Platform/Zip.h"
#include "Unprivileged.h"
#include "WalkFaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <archive.h>
#include <archive_entry.h>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace Archives;

// Failures show texts, not code units.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// One member of a crafted archive.
struct Member {
    QByteArray name;
    QByteArray data;
    // A libarchive file-type constant passed to `archive_entry_set_filetype`; it also decides
    // below whether a size and data are written.
    mode_t type = AE_IFREG;
    // Permission bits as given, set-id bits included, so tests can store modes such as 04755 and
    // check that extraction drops them.
    int mode = 0644;
    QByteArray link;     // symbolic link target
    QByteArray hardlink; // hard link target
    // Used by `craft` as both the owner and the group number, so one field sets a foreign owner
    // for both.
    int uid = 0;
};

// Writes an archive with libarchive: any format and filter, any member, however hostile.
void craft(const QString& path, int (*format)(archive*), const QList<Member>& members,
           int (*filter)(archive*) = nullptr) {
    // The format function must be one of libarchive's `archive_write_set_format_*`; the filter,
    // when given, is added before the file is opened, because libarchive needs format and filter
    // set before opening.
    archive* a = archive_write_new();
    format(a);
    if (filter) filter(a);
    // A fatal failure here returns only from `craft`, not from the calling test, which then goes
    // on with no archive at `path`.
    ASSERT_EQ(archive_write_open_filename(a, QFile::encodeName(path).constData()), ARCHIVE_OK);
    for (const Member& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.constData());
        archive_entry_set_filetype(e, m.type);
        archive_entry_set_perm(e, m.mode);
        archive_entry_set_uid(e, m.uid);
        archive_entry_set_gid(e, m.uid);
        // Every member gets the same fixed modification time, so the written bytes do not depend
        // on when the test runs.
        archive_entry_set_mtime(e, 1700000000, 0);
        // An empty `link` or `hardlink` means "not a link": only non-empty targets are set, which
        // also lets hostile targets such as absolute paths or "../" go in unchanged.
        if (!m.link.isEmpty()) archive_entry_set_symlink(e, m.link.constData());
        if (!m.hardlink.isEmpty()) archive_entry_set_hardlink(e, m.hardlink.constData());
        // Only character-device members receive a device number; other types keep none.
        if (m.type == AE_IFCHR) archive_entry_set_rdev(e, makedev(1, 3));
        // A regular member declares its data length, while hard links and every other type declare
        // 0, matching the data written below; for example a hard link `{"hl", {}, AE_IFREG, 0644,
        // {}, "/etc/passwd"}` gets size 0 and no body.
        archive_entry_set_size(e, m.type == AE_IFREG && m.hardlink.isEmpty() ? m.data.size() : 0);
        // The header result is not checked, so names that a careful writer might reject still
        // reach the archive as given.
        archive_write_header(a, e);
        // Data goes out only for regular members with bytes; a regular member with empty data gets
        // a header alone.
        if (m.type == AE_IFREG && !m.data.isEmpty())
            archive_write_data(a, m.data.constData(), size_t(m.data.size()));
        archive_entry_free(e);
    }
    // Closing flushes the format's trailer and the filter's end, without which compressed archives
    // would be cut short; freeing releases the handle.
    archive_write_close(a);
    archive_write_free(a);
}

// A file that cannot be opened reads as an empty array, so a missing file and an empty one compare
// the same in expectations.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lists hidden and system entries too, sorted by name and without "." and "..", so tests can
// assert the exact leftovers, dot-named staging folders included.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Gives an empty string when there is no error, so `EXPECT_EQ(messageOf(...), expected)` treats an
// empty expected text as "succeeded".
QString messageOf(const std::optional<ArchiveError>& e) {
    return e ? e->message : QString();
}

// The Russian user texts for password-protected, unrecognised, damaged and otherwise failed
// archives; listings and extractions must return them character for character.
const QString passwordText = QStringLiteral("Архив защищён паролем. Такие архивы Kalvoro пока не открывает.");
const QString formatText = QStringLiteral("Это не архив, или такой формат Kalvoro не знает.");
const QString damagedText =
    QStringLiteral("Архив повреждён или обрезан: Kalvoro не смог прочитать его до конца.");
const QString genericText = QStringLiteral("Не удалось обработать архив.");

// Bitwise CRC-32 as ZIP stores it: start with all ones, process each byte least significant bit
// first with the reflected polynomial 0xEDB88320, invert at the end; for an empty array the result
// is 0.
uint32_t crc32Of(const QByteArray& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= uint8_t(c);
        // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the
        // polynomial is xored in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Appends the low `size` bytes of `value`, least significant first; for example `putLe(out,
// 0x1234, 2)` appends 0x34 then 0x12, and bits above `size * 8` are dropped.
void putLe(QByteArray& out, uint64_t value, int size) {
    for (int i = 0; i < size; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// One member of a ZIP made by hand: its name bytes as stored, the UTF-8 flag and the system that
// "wrote" it (0 DOS, 3 Unix), as other archivers leave them.
struct ZipMember {
    // Stored unchanged in both the local and the central record; a trailing '/' makes `handZip`
    // treat the member as a folder.
    QByteArray name;
    QByteArray data;
    // Sets general-purpose bit 11 (0x0800) in both records, the bit that marks names as UTF-8.
    bool utf8Flag = false;
    // Goes into the high byte of the central record's "version made by"; only 3 also puts Unix
    // mode bits into the external attributes.
    int host = 0;
};

// A stored (uncompressed) ZIP of `members`.
QByteArray handZip(const QList<ZipMember>& members) {
    // `out` collects local headers with their data in member order; `central` collects the
    // directory records, appended after the last member.
    QByteArray out, central;
    for (const ZipMember& m : members) {
        // Folders are told only by the trailing slash; they get directory attributes and, like
        // every member here, are stored with whatever data they carry.
        const bool dir = m.name.endsWith('/');
        const uint32_t crc = crc32Of(m.data);
        const uint16_t flags = m.utf8Flag ? 0x0800 : 0;
        // Offset of this member's local header from the start of the file, written into its
        // central record so readers can find the member.
        const qsizetype offset = out.size();
        // Local header fields in order: signature, version needed 20, flags, method, time, date,
        // CRC, compressed size, uncompressed size, name length and extra length; both sizes are
        // the data length because nothing is compressed.
        putLe(out, 0x04034b50, 4);
        putLe(out, 20, 2);
        putLe(out, flags, 2);
        putLe(out, 0, 2);      // stored
        putLe(out, 0, 2);      // time
        putLe(out, 0x5821, 2); // 2024-01-01
        putLe(out, crc, 4);
        // Sizes and offsets are written in 4 bytes, so this helper only suits members and archives
        // under 4 GiB.
        putLe(out, uint64_t(m.data.size()), 4);
        putLe(out, uint64_t(m.data.size()), 4);
        putLe(out, uint64_t(m.name.size()), 2);
        putLe(out, 0, 2);
        out.append(m.name);
        out.append(m.data);
        // The central record repeats the local fields and adds "made by", comment, disk and
        // attribute fields and the local header offset.
        putLe(central, 0x02014b50, 4);
        // For example host 3 gives (3 << 8) | 20 = 0x0314, and host 0 gives 20.
        putLe(central, (uint64_t(m.host) << 8) | 20, 2);
        putLe(central, 20, 2);
        putLe(central, flags, 2);
        putLe(central, 0, 2);
        putLe(central, 0, 2);
        putLe(central, 0x5821, 2);
        putLe(central, crc, 4);
        putLe(central, uint64_t(m.data.size()), 4);
        putLe(central, uint64_t(m.data.size()), 4);
        putLe(central, uint64_t(m.name.size()), 2);
        // Extra length, comment length, starting disk and internal attributes, all zero.
        putLe(central, 0, 2);
        putLe(central, 0, 2);
        putLe(central, 0, 2);
        putLe(central, 0, 2);
        // Folders get 040755 and files 0100644, the type bits included, as a Unix writer leaves
        // them.
        const uint32_t unixMode = dir ? 040755 : 0100644;
        // Unix modes fill the high 16 bits only for host 3; the low byte carries the DOS folder
        // (0x10) or archive (0x20) bit for every host, so a host 3 folder gets (040755 << 16) |
        // 0x10.
        putLe(central, (m.host == 3 ? uint64_t(unixMode) << 16 : 0) | (dir ? 0x10 : 0x20), 4);
        putLe(central, uint64_t(offset), 4);
        central.append(m.name);
    }
    // Where the directory starts, taken before appending it, since the end record points here.
    const qsizetype centralAt = out.size();
    out.append(central);
    // End of central directory: signature, two zero disk numbers, the entry count on this disk and
    // in all, the directory size and offset, and an empty comment.
    putLe(out, 0x06054b50, 4);
    putLe(out, 0, 2);
    putLe(out, 0, 2);
    // Counts are written in 2 bytes, so beyond 65535 members the high bits are dropped.
    putLe(out, uint64_t(members.size()), 2);
    putLe(out, uint64_t(members.size()), 2);
    putLe(out, uint64_t(central.size()), 4);
    putLe(out, uint64_t(centralAt), 4);
    putLe(out, 0, 2);
    return out;
}

// Truncates any earlier content; a failed open is a fatal failure that returns only from this
// helper.
void writeBytes(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Points XDG_CACHE_HOME at a folder while it lives.
struct CacheHome {
    // The earlier value and whether it existed are read before the constructor overwrites the
    // variable.
    QByteArray old;
    bool had;
    // The environment is process-wide, so every later call that reads the variable sees `folder`
    // until this object is destroyed.
    explicit CacheHome(const QString& folder)
        : old(qgetenv("XDG_CACHE_HOME")), had(qEnvironmentVariableIsSet("XDG_CACHE_HOME")) {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(folder));
    }
    // Restores the old value only when one was set, and otherwise unsets the variable, so an unset
    // variable never comes back as an empty one.
    ~CacheHome() {
        if (had)
            qputenv("XDG_CACHE_HOME", old);
        else
            qunsetenv("XDG_CACHE_HOME");
    }
};

// A small disk of its own mounted at `at` (a memory file system with a fixed number of inodes; needs
// the right to mount), unmounted on every way out.
struct SmallDisk {
    // The mount point as encoded bytes, kept for `mount`, `umount2`, `statvfs` and the filler
    // names.
    QByteArray at;
    bool mounted = false;
    explicit SmallDisk(const QString& path) : at(QFile::encodeName(path)) {
        // A tmpfs of 16 MiB with exactly 64 inodes; when mounting fails, for lack of the right to
        // mount, `mounted` stays false and the caller skips its test.
        mounted = ::mount("kalvoro", at.constData(), "tmpfs", 0, "size=16m,nr_inodes=64") == 0;
    }
    ~SmallDisk() {
        // `MNT_DETACH` detaches the mount even while something still holds it open, so the
        // destructor never fails on a busy disk.
        if (mounted) ::umount2(at.constData(), MNT_DETACH);
    }
    // Takes every free inode with empty files, then gives `spare` of them back.
    void fillInodes(int spare) const {
        // Creates empty files until the disk refuses one, then deletes the first `spare` of them;
        // empty files take inodes but no data blocks, so megabytes stay free while exactly `spare`
        // inodes remain.
        QList<QByteArray> made;
        for (int i = 0;; ++i) {
            const QByteArray name = at + "/filler-" + QByteArray::number(i);
            // `O_EXCL` makes each creation a new inode even if a name were left from before.
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                // Any refusal other than `ENOSPC` fails the test, since only running out of inodes
                // is expected here.
                ASSERT_EQ(errno, ENOSPC);
                break;
            }
            ::close(fd);
            made << name;
        }
        // Fewer fillers than `spare` would leave nothing to give back.
        ASSERT_GE(made.size(), spare);
        for (int i = 0; i < spare; ++i)
            ::unlink(made[i].constData());
    }
};

// A fixture home with a cache folder of its own, where packing several items stages its copy.
struct PackingHome {
    // Member order matters: the fixture exists before `cache` is made inside its home, and
    // `cacheHome` points the variable there only after `cache` exists; destruction runs in
    // reverse, restoring the variable before the fixture goes.
    Fixture fx;
    const QString cache = Fixture::mkdirs(fx.homePath(QStringLiteral(".cache")));
    // Built from `cache`, so the members must stay in this order.
    const CacheHome cacheHome{cache};
};

// The member paths of a readable archive.
QStringList memberPaths(const QString& archive) {
    // Uses `EXPECT` rather than `ASSERT`, so a failed listing is recorded and an empty list comes
    // back for the caller to compare.
    const auto listing = list(archive);
    QStringList paths;
    EXPECT_TRUE(listing.ok()) << archive.toStdString();
    if (listing.ok())
        for (const Entry& e : *listing.value)
            paths << e.path;
    return paths;
}

// Whatever the user reads must be Russian: a Cyrillic letter in every message.
bool isRussian(const QString& text) {
    // Returns at the first Cyrillic letter; an empty text has none and counts as not Russian.
    for (const QChar c : text)
        if (c.script() == QChar::Script_Cyrillic) return true;
    return false;
}

} // namespace

// MARK: Names

TEST(ArchiveNames, ExtensionsAndFolderNames) {
    // The count matches the 17 names accepted just below, one for each known extension.
    EXPECT_EQ(extensions().size(), 17);
    for (const char* yes : {"a.zip", "Backup.TAR.GZ", "x.7z", "x.RAR", "x.tgz", "x.tbz", "x.txz", "x.iso",
                            "x.cpio", "x.cab", "x.lzh", "x.lha", "x.xar", "x.pkg", "x.bz2", "x.xz", "x.tar"})
        EXPECT_TRUE(isArchive(QStringLiteral("/home/u/") + QLatin1String(yes))) << yes;
    // Only a known last extension counts: "a.zip.txt" ends in ".txt", "zip" has no dot at all, and
    // ".hidden" has only a leading dot.
    for (const char* no : {"notes", "a.zip.txt", "x.zst", "zip", ".hidden"})
        EXPECT_FALSE(isArchive(QStringLiteral("/home/u/") + QLatin1String(no))) << no;
    // The expectations show compound extensions (".tar.gz", ".TAR.BZ2", ".tgz") stripped whole and
    // case-insensitively, while inner dots stay: "a.b.c.tar.xz" gives "a.b.c", and a name without
    // an extension stays as it is.
    const struct {
        const char* archive;
        const char* folder;
    } names[] = {{"photos.zip", "photos"}, {"site.tar.gz", "site"}, {"Site.TAR.BZ2", "Site"},
                 {"site.tgz", "site"},     {"noext", "noext"},      {"a.b.c.tar.xz", "a.b.c"}};
    for (const auto& n : names)
        EXPECT_EQ(folderName(QStringLiteral("/x/") + QLatin1String(n.archive)), QLatin1String(n.folder));
}

// `uniqueURL` is expected to return a free path unchanged and otherwise to put " N" before the
// last extension, counting from 2.
TEST(ArchiveNames, FreeNamesAreNumbered) {
    Fixture fx;
    const QString notes = Fixture::writeFile(fx.homePath(QStringLiteral("notes.txt")), QByteArray("n"));
    // A name that exists nowhere comes back as it was.
    EXPECT_EQ(uniqueURL(fx.homePath(QStringLiteral("free.txt"))), fx.homePath(QStringLiteral("free.txt")));
    // "notes.txt" exists, so the number goes before ".txt": "notes 2.txt", and once that exists
    // too, "notes 3.txt".
    EXPECT_EQ(uniqueURL(notes), fx.homePath(QStringLiteral("notes 2.txt")));
    Fixture::writeFile(fx.homePath(QStringLiteral("notes 2.txt")), QByteArray("n"));
    EXPECT_EQ(uniqueURL(notes), fx.homePath(QStringLiteral("notes 3.txt")));
    Fixture::mkdirs(fx.homePath(QStringLiteral("backup.2024")));
    // A folder is split at its last dot as well, so "backup.2024" becomes "backup 2.2024".
    EXPECT_EQ(uniqueURL(fx.homePath(QStringLiteral("backup.2024"))),
              fx.homePath(QStringLiteral("backup 2.2024")));
    Fixture::mkdirs(fx.homePath(QStringLiteral("Photos")));
    EXPECT_EQ(uniqueURL(fx.homePath(QStringLiteral("Photos"))), fx.homePath(QStringLiteral("Photos 2")));
    // A dangling link takes the name too.
    Fixture::symlink(QStringLiteral("/nowhere"), fx.homePath(QStringLiteral("dangling")));
    // The link's target does not exist, yet the name is still taken, so existence must be tested
    // without following links.
    EXPECT_EQ(uniqueURL(fx.homePath(QStringLiteral("dangling"))), fx.homePath(QStringLiteral("dangling 2")));
}

// A name whose only dot leads it has no extension: it is no archive, and a free name keeps it whole.
TEST(ArchiveNames, DotNamesHaveNoExtension) {
    // `extensionOf` is expected to see no extension in a name whose only dot leads it (".zip",
    // ".bashrc"), none after a trailing dot ("file."), and "zip" in "..zip", whose last dot is not
    // the first character.
    Fixture fx;
    const struct {
        const char* name;
        const char* extension;
    } names[] = {{".zip", ""},           {".bashrc", ""}, {"file.", ""},   {"a.zip", "zip"},
                 {".config.tar", "tar"}, {"noext", ""},   {"..zip", "zip"}};
    for (const auto& n : names)
        EXPECT_EQ(extensionOf(QStringLiteral("/x/") + QLatin1String(n.name)), QLatin1String(n.extension))
            << n.name;
    EXPECT_FALSE(isArchive(fx.homePath(QStringLiteral(".zip"))));
    // Stripping ".zip" would leave nothing, so the folder keeps the full name.
    EXPECT_EQ(folderName(QStringLiteral("/x/.zip")), QStringLiteral(".zip"));
    // Stripping all of ".tar.gz" would leave nothing, so only ".gz" goes and the folder is ".tar".
    EXPECT_EQ(folderName(QStringLiteral("/x/.tar.gz")), QStringLiteral(".tar"));
    const QString bashrc = Fixture::writeFile(fx.homePath(QStringLiteral(".bashrc")), QByteArray("x"));
    // Without an extension the number goes at the end: ".bashrc 2".
    EXPECT_EQ(uniqueURL(bashrc), fx.homePath(QStringLiteral(".bashrc 2")));
    // A real ZIP named just ".zip" still opens by hand and goes into ".zip 2", never "<home> 2".
    const QString dotZip = fx.homePath(QStringLiteral(".zip"));
    craft(dotZip, archive_write_set_format_zip, {{"a.txt", "a"}});
    // `isArchive` says no to ".zip", yet `extract` is expected to open it by its content.
    const Result<QString> r = extract(dotZip);
    ASSERT_TRUE(r.ok()) << messageOf(r.error).toStdString();
    // The folder would be named ".zip", which the archive itself holds, so the free name is ".zip
    // 2".
    EXPECT_EQ(*r.value, fx.homePath(QStringLiteral(".zip 2")));
    EXPECT_EQ(readAll(*r.value + QStringLiteral("/a.txt")), QByteArray("a"));
}

// A name that is only dots once its extension goes (".", "..") names no new folder: the fuller name
// stays, and the members come out in a folder beside the archive.
TEST(ArchiveNames, DotsBeforeTheExtensionStillGiveAFolderBesideTheArchive) {
    // For "..zip" the remainder ".." would name the parent, so the folder keeps "..zip", and the
    // free name splits at the last dot, ". 2.zip"; for "..tar.gz" the folder "..tar" is free and
    // used as is.
    const struct {
        const char* archive;
        const char* folder; // the name the folder gets
        const char* result; // where the members land, beside the archive
    } cases[] = {{"..zip", "..zip", ". 2.zip"},
                 {"...zip", "...zip", ".. 2.zip"},
                 {"..tar.gz", "..tar", "..tar"},
                 {"...tar.gz", "...tar", "...tar"}};
    for (const auto& c : cases) {
        const QString name = QLatin1String(c.archive);
        EXPECT_EQ(folderName(QStringLiteral("/x/") + name), QLatin1String(c.folder)) << c.archive;
        Fixture fx;
        // The archive sits two levels down, so anything landing one level up shows in the listing
        // of `work`.
        const QString folder = Fixture::mkdirs(fx.homePath(QStringLiteral("work/sub")));
        const QString archive = folder + u'/' + name;
        // Names ending ".gz" get a gzip-filtered pax tar, all others a ZIP, so each case is a real
        // archive of its kind.
        craft(archive, name.endsWith(QLatin1String(".gz")) ? archive_write_set_format_pax_restricted
                                                           : archive_write_set_format_zip,
              {{"a.txt", "a"}}, name.endsWith(QLatin1String(".gz")) ? archive_write_add_filter_gzip : nullptr);
        const Result<QString> r = extract(archive);
        ASSERT_TRUE(r.ok()) << c.archive << ": " << messageOf(r.error).toStdString();
        // The result must lie beside the archive in `work/sub`, under the expected name.
        EXPECT_EQ(*r.value, folder + u'/' + QLatin1String(c.result)) << c.archive;
        EXPECT_EQ(readAll(folder + u'/' + QLatin1String(c.result) + QStringLiteral("/a.txt")), QByteArray("a"))
            << c.archive;
        // `work` still holds only "sub", so no member and no folder landed one level up.
        EXPECT_EQ(entriesOf(fx.homePath(QStringLiteral("work"))), QStringList{QStringLiteral("sub")}) << c.archive;
    }
}

// Names from old Russian encodings are read as Russian; anything else keeps its bytes.
TEST(ArchiveNames, LegacyEncodings) {
    using namespace Platform::ArchiveReader;
    // `zipName` takes the stored bytes, the UTF-8 flag and the host system, returns UTF-8 bytes
    // and sets `encoding` to the legacy encoding used, or to empty when the bytes are kept;
    // starting it at "unset" checks that the out-parameter is written every time.
    const struct {
        const char* what;
        QByteArray raw;
        bool utf8Flag;
        int host;
        const char* name;
        const char* encoding;
    } zips[] = {
        {"DOS archiver, CP866", "\x8e\xe2\xe7\xa5\xe2.txt", false, 0, "Отчет.txt", "CP866"},
        {"NTFS archiver, CP866", "\x8f\xe0\xa8\xa2\xa5\xe2", false, 10, "Привет", "CP866"},
        {"unknown system, CP866", "\x8f\xe0\xa8\xa2\xa5\xe2", false, -1, "Привет", "CP866"},
        {"Western DOS name: bytes kept", "caf\x82.txt", false, 0, "caf\x82.txt", ""},
        {"Unix archiver keeps bytes", "caf\xe9", false, 3, "caf\xe9", ""},
        {"flagged UTF-8", "Ёлка", true, 0, "Ёлка", ""},
        {"unflagged but valid UTF-8", "Ёлка", false, 0, "Ёлка", ""},
        {"flagged yet not UTF-8 (an old writer's fault): bytes kept", "caf\xe9", true, 0, "caf\xe9", ""},
        {"NFD kept as stored", "\xd0\x95\xcc\x88", true, 3, "\xd0\x95\xcc\x88", ""},
    };
    // The cases show DOS (0), NTFS (10) and an unknown host (-1) treated alike, a Unix host
    // keeping its bytes, a false UTF-8 flag keeping the bytes, and decomposed UTF-8 left
    // unnormalised.
    for (const auto& z : zips) {
        QString encoding = QStringLiteral("unset");
        // Compared as bytes, so a kept name must come back exactly as stored.
        EXPECT_EQ(zipName(z.raw, z.utf8Flag, z.host, &encoding), QByteArray(z.name)) << z.what;
        EXPECT_EQ(encoding, QLatin1String(z.encoding)) << z.what;
    }
    // `legacyName` serves names with no flag and no host, such as tar names; the cases expect one
    // of two Cyrillic encodings when the bytes fit one, and the bytes kept when neither fits or
    // when the name reads as Latin text.
    const struct {
        const char* what;
        QByteArray raw;
        const char* name;
        const char* encoding;
    } tars[] = {
        {"KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4.txt", "Привет.txt", "KOI8-R"},
        {"CP1251", "\xce\xf2\xf7\xe5\xf2 \xb9 1.txt", "Отчет № 1.txt", "CP1251"},
        {"CP1251 with ё", "\xb8\xeb\xea\xe0", "ёлка", "CP1251"},
        {"KOI8-R with ё", "\xa3\xcc\xcb\xc1", "ёлка", "KOI8-R"},
        {"UTF-8", "Отчёт", "Отчёт", ""},
        {"neither: bytes kept", "caf\xe9\x80\x81", "caf\xe9\x80\x81", ""},
        {"Latin-1 beside Latin letters: bytes kept", "caf\xe9.txt", "caf\xe9.txt", ""},
    };
    for (const auto& t : tars) {
        QString encoding = QStringLiteral("unset");
        // The same "unset" start checks that an empty encoding is written when the bytes are kept.
        EXPECT_EQ(legacyName(t.raw, &encoding), QByteArray(t.name)) << t.what;
        EXPECT_EQ(encoding, QLatin1String(t.encoding)) << t.what;
    }
}

// `ArchiveError` built from a tool's text is expected to map password and encryption phrases to
// `passwordText`, an unrecognised format to `formatText`, a text already in Russian to itself,
// trimmed, and anything else, blank included, to `genericText`.
TEST(ArchiveNames, ErrorTexts) {
    const struct {
        const char* text;
        QString message;
    } cases[] = {
        {"a.txt: Incorrect passphrase: Unknown error -1\nbsdtar: Error exit delayed", passwordText},
        {"ENCRYPTED ENTRY", passwordText},
        {"bsdtar: Passphrase required for this entry", passwordText},
        {"bsdtar: x.rar: RAR encryption support unavailable.", passwordText},
        // A member that only has such a name fails for its own reason; English never reaches the user.
        {"encrypted.txt: Can't create 'encrypted.txt'", genericText},
        {"passphrase.doc: Write failed", genericText},
        {"bsdtar: Error opening archive: Unrecognized archive format\n", formatText},
        {"  \n\t\n", genericText},
        {"", genericText},
        {"  Something else  \n", genericText},
        {"zip format cannot archive named pipes", genericText},
        {"Too much data: Truncating file at 1024 bytes", genericText},
        {"  Не удалось создать «x.zip»: Нет места.  \n",
         QStringLiteral("Не удалось создать «x.zip»: Нет места.")},
    };
    // The two member names containing "encrypted" and "passphrase" must not trigger the password
    // text, so the match has to look at the tool's phrasing, not at any occurrence of the word.
    for (const auto& c : cases) {
        // The tool's text is read as UTF-8, so the Russian case keeps its letters.
        const ArchiveError e(QString::fromUtf8(c.text));
        EXPECT_EQ(e.message, c.message) << c.text;
        // The technical line stays behind the message, never in it.
        EXPECT_EQ(e.detail, QString::fromUtf8(c.text).trimmed()) << c.text;
    }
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
    // A Cyrillic folder and file name plus a 3000-byte member, written in every format and filter
    // of the table, must list with the names intact.
    Fixture fx;
    const QList<Member> members = {
        {"Папка/", {}, AE_IFDIR, 0755},
        {"Папка/Мой файл.txt", "привет"},
        {"with space.bin", QByteArray(3000, 'x')},
    };
    // Each row pairs a file name with a libarchive format and an optional filter.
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
        // The same members are written anew for each format, each under its own name in the one
        // home.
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
        // 3000 bytes of 'x' plus the 12 UTF-8 bytes of "привет" (six Cyrillic letters at two bytes
        // each) make at least 3012; folders may add their own sizes.
        EXPECT_GE(total, 3000 + 12) << f.name;
    }
}

// Covers an empty tar, a tar of 100000 members, a file of 'z' bytes named like a ZIP and an
// AES-encrypted ZIP.
TEST(ArchiveListing, EmptyHugeUnknownAndEncrypted) {
    Fixture fx;
    const QString empty = fx.homePath(QStringLiteral("empty.tar"));
    // An archive with no members must list as success with an empty list, not as an error.
    craft(empty, archive_write_set_format_pax_restricted, {});
    const auto e = list(empty);
    ASSERT_TRUE(e.ok()) << messageOf(e.error).toStdString();
    EXPECT_TRUE(e.value->isEmpty());

    QList<Member> many;
    // Empty members, so the archive stays small while the listing must hold every one of the
    // 100000 entries.
    for (int i = 0; i < 100000; ++i)
        many.append({"f" + QByteArray::number(i), {}});
    const QString huge = fx.homePath(QStringLiteral("many.tar"));
    craft(huge, archive_write_set_format_ustar, many);
    const auto h = list(huge);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h.value->size(), 100000);

    // 4096 bytes of 'z' carry no archive signature, so both listing and extraction must give
    // `formatText`.
    const QString fake = Fixture::writeFile(fx.homePath(QStringLiteral("fake.zip")), QByteArray(4096, 'z'));
    EXPECT_EQ(messageOf(list(fake).error), formatText);
    EXPECT_EQ(messageOf(extract(fake).error), formatText);
    // The failed extraction of "fake.zip" must leave no folder, only the three files written so
    // far.
    EXPECT_EQ(entriesOf(fx.home()), (QStringList{"empty.tar", "fake.zip", "many.tar"}));

    // A password-protected ZIP fails at once instead of waiting for a passphrase.
    Fixture::writeFile(fx.homePath(QStringLiteral("src/a.txt")), QByteArray("secret"));
    const QString locked = fx.homePath(QStringLiteral("locked.zip"));
    // bsdtar writes a ZIP encrypted with AES-256 under the passphrase "pw"; a non-zero status
    // fails the test before extraction is tried.
    ASSERT_EQ(runProcess(QStringLiteral("/usr/bin/bsdtar"),
                         {QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("--options"),
                          QStringLiteral("zip:encryption=aes256"), QStringLiteral("--passphrase"),
                          QStringLiteral("pw"), QStringLiteral("-cf"), locked, QStringLiteral("-C"),
                          fx.homePath(QStringLiteral("src")), QStringLiteral("a.txt")},
                         60)
                  .status,
              0);
    // The expected password text must come back without any prompt, and no "locked" folder may
    // remain.
    EXPECT_EQ(messageOf(extract(locked).error), passwordText);
    EXPECT_FALSE(QFileInfo::exists(fx.homePath(QStringLiteral("locked"))));
}

// MARK: Extraction

TEST(ArchiveExtraction, IntoAFreshFolderNextToIt) {
    // A compound, upper-case extension, a Cyrillic member, a name with a 0xff byte and a symbolic
    // link into the archive's own folder.
    Fixture fx;
    const QString path = fx.homePath(QStringLiteral("Archive.TAR.GZ"));
    // The link target "docs/Отчёт 1.txt" is relative, so it resolves inside the new folder.
    craft(path, archive_write_set_format_pax_restricted,
          {{"docs/", {}, AE_IFDIR, 0755},
           {"docs/Отчёт 1.txt", "один"},
           {QByteArray("bad\xffname.txt"), "raw"},
           {"link", {}, AE_IFLNK, 0777, "docs/Отчёт 1.txt"}},
          archive_write_add_filter_gzip);
    const Result<QString> first = extract(path);
    ASSERT_TRUE(first.ok()) << messageOf(first.error).toStdString();
    EXPECT_EQ(*first.value, fx.homePath(QStringLiteral("Archive")));
    EXPECT_EQ(readAll(fx.homePath(QStringLiteral("Archive/docs/Отчёт 1.txt"))), QByteArray("один"));
    // Reading through the link gives the file's content, so the link was made with its relative
    // target.
    EXPECT_EQ(readAll(fx.homePath(QStringLiteral("Archive/link"))), QByteArray("один"));
    struct stat st;
    // The 0xff byte is not UTF-8, so the check uses the raw bytes with `lstat` instead of a
    // decoded `QString` path, proving the name was kept byte for byte.
    EXPECT_EQ(
        ::lstat((QFile::encodeName(fx.homePath(QStringLiteral("Archive/"))) + "bad\xffname.txt").constData(),
                &st),
        0);
    const Result<QString> second = extract(path);
    ASSERT_TRUE(second.ok());
    // "Archive" now exists, so the second extraction lands in "Archive 2".
    EXPECT_EQ(*second.value, fx.homePath(QStringLiteral("Archive 2")));
}

// While the members come out (the program may be killed at any of them), nothing next to the archive
// looks like a finished extraction: the folder takes its name only when it is whole.
TEST(ArchiveExtraction, AHalfExtractionNeverCarriesTheFolderName) {
    // The hook fires after each member is written; `seen` records the visible (not dot-named)
    // names in home at that moment.
    Fixture fx;
    const QString path = fx.homePath(QStringLiteral("photos.tar"));
    craft(path, archive_write_set_format_pax_restricted,
          {{"a.txt", "one"}, {"sub/", {}, AE_IFDIR, 0755}, {"sub/b.txt", "two"}});
    QList<QStringList> seen;
    // Set before the call and cleared right after, since it is process-wide and would otherwise
    // fire in later tests.
    Platform::ArchiveReader::setMemberWrittenHookForTesting([&] {
        QStringList visible;
        for (const QString& name : entriesOf(fx.home()))
            if (!name.startsWith(u'.')) visible << name;
        seen << visible;
    });
    const Result<QString> r = extract(path);
    // Cleared even if the result failed, so later tests never see this hook.
    Platform::ArchiveReader::setMemberWrittenHookForTesting({});
    ASSERT_TRUE(r.ok()) << messageOf(r.error).toStdString();
    // Three members, three calls; at each, only "photos.tar" is visible, so the growing folder is
    // hidden under a dot name until it is renamed to "photos".
    ASSERT_EQ(seen.size(), 3);
    for (const QStringList& visible : seen)
        EXPECT_EQ(visible, QStringList{"photos.tar"});
    EXPECT_EQ(*r.value, fx.homePath(QStringLiteral("photos")));
    EXPECT_EQ(readAll(fx.homePath(QStringLiteral("photos/sub/b.txt"))), QByteArray("two"));
    // The staging folder went into the result; nothing else stays.
    EXPECT_EQ(entriesOf(fx.home()), (QStringList{"photos", "photos.tar"}));
}

// The second argument of `extract` stands for the free space: 600000 + 500000 = 1100000 bytes
// inside against 1000000 free is refused with both sizes in the message.
TEST(ArchiveExtraction, FreeSpaceGuard) {
    Fixture fx;
    const QString path = fx.homePath(QStringLiteral("big.tar"));
    craft(path, archive_write_set_format_ustar,
          {{"a.bin", QByteArray(600000, 'a')}, {"b.bin", QByteArray(500000, 'b')}});
    // Nothing may be made when refused, as the listing just after shows.
    const Result<QString> refused = extract(path, 1000000);
    EXPECT_EQ(messageOf(refused.error),
              QStringLiteral("Внутри архива ") + formatBytes(1100000) + QStringLiteral(", а свободно ") +
                  formatBytes(1000000) +
                  QStringLiteral(
                      ". Распаковка заполнила бы диск — освободите место или распакуйте на другой диск."));
    // The refusal comes before any member is written, so home holds only the archive.
    EXPECT_EQ(entriesOf(fx.home()), QStringList{QStringLiteral("big.tar")});
    // 1.3 MB free leaves 1.17 MB after the reserve: enough.
    EXPECT_TRUE(extract(path, 1300000).ok());
}

// Shrinks the sizes a ZIP declares for a member that inflates to 20 MB, then expects the cap to
// stop the writes at the real, larger size.
TEST(ArchiveExtraction, BytesActuallyWrittenAreCapped) {
    Fixture fx;
    // A ZIP whose directory declares 1 KiB for a member that inflates to 20 MB.
    const QString bomb = fx.homePath(QStringLiteral("bomb.zip"));
    craft(bomb, archive_write_set_format_zip, {{"zeros.bin", QByteArray(20000000, '\0')}});
    QByteArray zip = readAll(bomb);
    // "PK\x01\x02" starts the central record, whose uncompressed size lies 24 bytes after it:
    // signature 4, two versions 4, flags 2, method 2, time 2, date 2, CRC 4, compressed size 4.
    const qsizetype central = zip.indexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_GT(central, 0);
    // The four bytes read little-endian as 1024.
    zip.replace(central + 24, 4, QByteArray("\x00\x04\x00\x00", 4)); // uncompressed size: 1024
    const qsizetype descriptor = zip.indexOf(QByteArray("PK\x07\x08", 4));
    // When the writer used a data descriptor ("PK\x07\x08"), its uncompressed size lies 12 bytes
    // in (signature 4, CRC 4, compressed size 4), and is changed to 1024 as well.
    if (descriptor > 0) zip.replace(descriptor + 12, 4, QByteArray("\x00\x04\x00\x00", 4));
    {
        QFile f(bomb);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(zip);
    }
    // With 5 MB free the extraction must fail, and the failure must leave only "bomb.zip" in home.
    const Result<QString> r = extract(bomb, 5000000);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(entriesOf(fx.home()), QStringList{QStringLiteral("bomb.zip")});

    // A cut-short archive whose listing fails is still capped while it writes.
    const QString full = fx.homePath(QStringLiteral("cut.tar.gz"));
    craft(full, archive_write_set_format_ustar,
          {{"a.bin", QByteArray(20000000, '\0')}, {"b.bin", QByteArray(20000000, '\0')}},
          archive_write_add_filter_gzip);
    QByteArray gz = readAll(full);
    // Chopping a quarter of the compressed bytes cuts the stream short, so the listing fails
    // before it can total the members.
    gz.chop(gz.size() / 4);
    // Removing first guarantees the shorter bytes replace the whole file.
    QFile::remove(full);
    {
        QFile f(full);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(gz);
    }
    // The listing fails, so no listed total exists to cap the writes.
    EXPECT_FALSE(list(full).ok());
    // The free space, 5 MB, still caps the writes, and the message says the listing was
    // incomplete.
    const Result<QString> cut = extract(full, 5000000);
    EXPECT_FALSE(cut.ok());
    EXPECT_EQ(messageOf(cut.error),
              QStringLiteral("Архив не поместился на диск: его список прочитался не до конца, а свободно ") +
                  formatBytes(5000000) +
                  QStringLiteral(". Распаковка остановлена, чтобы не заполнить диск, распакованное удалено."));
    EXPECT_EQ(entriesOf(fx.home()), (QStringList{"bomb.zip", "cut.tar.gz"}));
}

// Each case tries to write outside the new folder by "..", an absolute path, a link, or a hard
// link; an extraction may refuse or succeed, but nothing may land outside.
TEST(ArchiveExtraction, HostileMembersNeverLandOutside) {
    Fixture fx;
    const QString outside = Fixture::mkdirs(fx.homePath(QStringLiteral("outside")));
    const QByteArray outsideBytes = QFile::encodeName(outside);
    // `outsideBytes` holds the encoded absolute path, so an absolute member and a link target both
    // point at the real "outside" folder.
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
    // `keep.txt` is what a hard link "up" would reach; it must stay the only entry there.
    Fixture::writeFile(outside + QStringLiteral("/keep.txt"), QByteArray("keep"));
    for (const auto& c : cases) {
        const QString path = fx.homePath(QStringLiteral("evil.tar"));
        // Each case writes "evil.tar" afresh, so the removal keeps `craft` from writing over a
        // longer earlier file.
        QFile::remove(path);
        craft(path, archive_write_set_format_pax_restricted, c.members);
        const Result<QString> r = extract(path);
        // A success is allowed when the hostile part was dropped or kept inside; it must then lie
        // in a folder named from "evil".
        if (r.ok()) {
            // Whatever was extracted stays inside the new folder.
            EXPECT_TRUE(r.value->startsWith(fx.homePath(QStringLiteral("evil")))) << c.what;
            // Removed so the next case sees the same home and gets the same result name.
            removeItem(*r.value);
        }
        EXPECT_EQ(entriesOf(outside), QStringList{QStringLiteral("keep.txt")}) << c.what;
        EXPECT_EQ(entriesOf(fx.home()), (QStringList{"evil.tar", "outside"})) << c.what;
        EXPECT_FALSE(QFileInfo::exists(fx.base() + QStringLiteral("/escaped.txt"))) << c.what;
    }
    struct stat st;
    // The link count of /etc/passwd stays 1, so no hard link to it was made anywhere.
    ASSERT_EQ(::stat("/etc/passwd", &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
}

// A ZIP stores its names with their length, so a name may hold a NUL byte. "..\0" is not "..", but
// the system reads the name only up to the NUL: such a name would climb out and replace the user's
// files. Refused, by the archive tool and by the decryption's unpacking alike.
TEST(ArchiveExtraction, ANameWithANulByteNeverClimbsOut) {
    // The second and third members climb three levels once the NUL cuts their names; the victim
    // lies in home, above `w`.
    Fixture fx;
    const QString work = Fixture::mkdirs(fx.homePath(QStringLiteral("w")));
    const QString victim = Fixture::writeFile(fx.homePath(QStringLiteral("victim.txt")), QByteArray("keep"));
    const QString path = work + QStringLiteral("/evil.zip");
    // "..X/" has the same length as "..\0/", so swapping the bytes later keeps every length and
    // offset in the ZIP valid.
    craft(path, archive_write_set_format_zip,
          {{"fine.txt", "fine"}, {"..X/..X/..X/victim.txt", "pwned"}, {"..X/..X/..X/new.txt", "new"}});
    QByteArray bytes = readAll(path);
    // 12 occurrences: three "..X/" in each of two names, in both the local and the central record.
    ASSERT_EQ(bytes.count("..X/"), 12);
    // After this the stored names hold NUL bytes while their declared lengths stay the same.
    bytes.replace("..X/", QByteArray("..\0/", 4));
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    }
    // A refusal must name the path with the expected wording and hold no NUL character, so the
    // shown path was cleaned before it reached the user.
    const auto refusal = [](const QString& message) {
        return message.startsWith(QStringLiteral("В архиве есть путь «")) &&
               message.endsWith(QStringLiteral("», который ведёт за пределы папки или через ссылку. "
                                                "Распаковка отменена.")) &&
               !message.contains(QChar(0));
    };
    const QString byTool = messageOf(extract(path).error);
    EXPECT_TRUE(refusal(byTool)) << byTool.toStdString();
    const QString dest = work + QStringLiteral("/unpacked");
    // The decryption's own unpacking gives an optional error; `value_or` turns a success into an
    // empty string, which the check then rejects.
    const QString byDecryption = Platform::Zip::unpack(path, dest, 1 << 20).value_or(QString());
    EXPECT_TRUE(refusal(byDecryption)) << byDecryption.toStdString();
    QDir(dest).removeRecursively();
    // Whatever path refused it, the victim still holds "keep" and no new file appeared one level
    // up.
    EXPECT_EQ(readAll(victim), QByteArray("keep"));
    EXPECT_EQ(entriesOf(fx.home()), (QStringList{QStringLiteral("victim.txt"), QStringLiteral("w")}));
    EXPECT_EQ(entriesOf(work), QStringList{QStringLiteral("evil.zip")});
    EXPECT_FALSE(QFileInfo::exists(fx.base() + QStringLiteral("/new.txt")));
}

// Device and pipe members must refuse the whole extraction; set-id bits and foreign owners must be
// dropped.
TEST(ArchiveExtraction, NoDevicesNoSetIdNoForeignOwner) {
    Fixture fx;
    const QString devices = fx.homePath(QStringLiteral("dev.tar"));
    // A character device and a named pipe beside a normal file refuse the whole archive, not just
    // those members.
    craft(devices, archive_write_set_format_pax_restricted,
          {{"ok.txt", "ok"}, {"null", {}, AE_IFCHR, 0666}, {"pipe", {}, AE_IFIFO, 0644}});
    EXPECT_EQ(
        messageOf(extract(devices).error),
        QStringLiteral("В архиве есть файлы устройств или каналы. Такие архивы Kalvoro не распаковывает."));
    EXPECT_FALSE(QFileInfo::exists(fx.homePath(QStringLiteral("dev"))));

    const QString ids = fx.homePath(QStringLiteral("ids.tar"));
    // "./" names the result folder itself with mode 0777 and owner 4321; the expectations show its
    // mode limited by the umask and its owner the running user.
    craft(ids, archive_write_set_format_pax_restricted,
          {{"./", {}, AE_IFDIR, 0777, {}, {}, 4321},
           {"suid", "x", AE_IFREG, 04755, {}, {}, 4321},
           {"sgid", "x", AE_IFREG, 02755}});
    const Result<QString> r = extract(ids);
    ASSERT_TRUE(r.ok()) << messageOf(r.error).toStdString();
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(*r.value).constData(), &st), 0);
    // The result folder's mode must be 0777 with the umask's bits cleared, as a freshly made
    // folder would have.
    EXPECT_EQ(
        st.st_mode & 07777, 0777 & ~[] {
            // `umask` can only be read by setting it, so the lambda sets 0, restores the old value
            // and returns it.
            const mode_t m = ::umask(0);
            ::umask(m);
            return m;
        }());
    // Owner 4321 from the archive is not applied.
    EXPECT_EQ(st.st_uid, ::getuid());
    for (const char* name : {"/suid", "/sgid"}) {
        ASSERT_EQ(::stat((QFile::encodeName(*r.value) + name).constData(), &st), 0);
        // Both set-user-ID and set-group-ID bits must be gone, and the owner must be the running
        // user.
        EXPECT_EQ(st.st_mode & 06000, 0u) << name;
        EXPECT_EQ(st.st_uid, ::getuid()) << name;
    }
}

// A cpio archive keeps the data of hard-linked files with one of the links, after the first link was
// already written: a read-only file linked twice comes out whole for the user too, read-only as it was.
// Writing the data into the file made read-only a moment before was refused to anyone but root.
TEST(ArchiveExtraction, AReadOnlyFileLinkedTwiceInACpioComesOut) {
    // Both cpio variants that bsdtar writes, newc and odc, are checked.
    for (const char* format : {"newc", "odc"}) {
        Fixture fx;
        const QString src = Fixture::mkdirs(fx.homePath(QStringLiteral("src")));
        Fixture::writeFile(src + QStringLiteral("/a.txt"), QByteArray("data"));
        // Linking before `chmod` makes both names share one read-only inode.
        Fixture::hardLink(src + QStringLiteral("/a.txt"), src + QStringLiteral("/b.txt"));
        // 0444 on the shared inode, so the archive records both links as read-only.
        ASSERT_EQ(::chmod(QFile::encodeName(src + QStringLiteral("/a.txt")).constData(), 0444), 0);
        const QString path = fx.homePath(QStringLiteral("links.cpio"));
        ASSERT_EQ(runProcess(QStringLiteral("/usr/bin/bsdtar"),
                             {QStringLiteral("--format"), QString::fromLatin1(format), QStringLiteral("-cf"), path,
                              QStringLiteral("-C"), src, QStringLiteral("a.txt"), QStringLiteral("b.txt")},
                             60)
                      .status,
                  0);
        // The block runs inside `withoutFilePrivileges`, whose true result the test expects; only
        // then could a write into the read-only file be refused.
        EXPECT_TRUE(withoutFilePrivileges([&] {
            const Result<QString> r = extract(path);
            ASSERT_TRUE(r.ok()) << format << ": " << messageOf(r.error).toStdString();
            for (const char* name : {"/a.txt", "/b.txt"}) {
                const QByteArray file = QFile::encodeName(*r.value) + name;
                EXPECT_EQ(readAll(QFile::decodeName(file)), QByteArray("data")) << format << name;
                struct stat st;
                ASSERT_EQ(::stat(file.constData(), &st), 0);
                // Both names must keep mode 0444 and share one inode (link count 2) after
                // extraction.
                EXPECT_EQ(st.st_mode & 0777, 0444u) << format << name;
                EXPECT_EQ(st.st_nlink, 2u) << format << name;
            }
        }));
    }
}

// An archive that lists fine but cannot be written whole: what came out is removed, and the reason
// is said in Russian.
TEST(ArchiveExtraction, FailureHalfWayRemovesItsFolder) {
    // The listing succeeds, but writing fails on a 300-byte name, and the first member's folders
    // must be removed again.
    Fixture fx;
    const QString path = fx.homePath(QStringLiteral("x.tar"));
    // 300 bytes in one name component is beyond what the file system takes, so writing it fails
    // with `ENAMETOOLONG`.
    craft(path, archive_write_set_format_pax_restricted,
          {{"deep/er/f.txt", "first"}, {"deep/" + QByteArray(300, 'n'), "too long a name"}});
    ASSERT_TRUE(list(path).ok());
    const Result<QString> r = extract(path);
    // The shown path "deep/" plus 300 letters (305 characters) is shortened to 55 letters, an
    // ellipsis and the last 59, followed by the system's text for the error.
    EXPECT_EQ(messageOf(r.error), QStringLiteral("Не удалось записать «deep/") + QString(55, u'n') + u'…' +
                                      QString(59, u'n') + QStringLiteral("»: ") +
                                      Platform::systemErrorText(ENAMETOOLONG) + u'.');
    // "deep/er/f.txt" was already written, yet only the archive remains.
    EXPECT_EQ(entriesOf(fx.home()), QStringList{"x.tar"});
}

// Paths longer than PATH_MAX come out whole; a special member read past a listing that failed is
// refused, and nothing is left.
TEST(ArchiveExtraction, DeepPathsAndSpecialMembersOfADamagedArchive) {
    // A path deeper than `PATH_MAX` must come out whole; a device member met past a failed listing
    // must still be refused.
    Fixture fx;
    // Sixty components of 80 letters plus a slash give 60 × 81 = 4860 bytes.
    QByteArray deep;
    for (int i = 0; i < 60; ++i)
        deep += QByteArray(80, char('a' + i % 26)) + '/';
    // The path must exceed the platform's `PATH_MAX`, or the test would not cover the deep case.
    ASSERT_GT(deep.size(), PATH_MAX);
    const QString ok = fx.homePath(QStringLiteral("deep.tar"));
    craft(ok, archive_write_set_format_pax_restricted, {{deep + "kept.txt", "k"}});
    const Result<QString> r = extract(ok);
    ASSERT_TRUE(r.ok()) << messageOf(r.error).toStdString();
    // The full path cannot be opened at once, so `WalkFaults::openDeep` walks down from the result
    // and returns a descriptor of the deepest folder.
    const int bottom = WalkFaults::openDeep(*r.value, deep.chopped(1).toStdString());
    ASSERT_GE(bottom, 0);
    struct stat st;
    EXPECT_EQ(::fstatat(bottom, "kept.txt", &st, AT_SYMLINK_NOFOLLOW), 0);
    ::close(bottom);
    WalkFaults::removeDeep(*r.value);

    // A pipe behind a cut: the listing fails, the extraction is tried and stops at the pipe.
    const QString cut = fx.homePath(QStringLiteral("cut.tar"));
    // ustar blocks are 512 bytes: a.txt takes a header and one data block, the pipe a header,
    // big.bin a header and then its data.
    craft(cut, archive_write_set_format_ustar,
          {{"a.txt", "a"}, {"pipe", {}, AE_IFIFO, 0644}, {"big.bin", QByteArray(100000, 'b')}});
    QByteArray bytes = readAll(cut);
    // 5 × 512 = 2560 bytes keep a.txt (1024), the pipe (512), big.bin's header (512) and one of
    // its data blocks, cutting big.bin short.
    bytes.truncate(512 * 5);
    writeBytes(cut, bytes);
    // The listing reads to the cut and reports damage.
    EXPECT_EQ(messageOf(list(cut).error), damagedText);
    EXPECT_EQ(
        messageOf(extract(cut).error),
        QStringLiteral("В архиве есть файлы устройств или каналы. Такие архивы Kalvoro не распаковывает."));
    EXPECT_EQ(entriesOf(fx.home()), (QStringList{"cut.tar", "deep.tar"}));
}

// MARK: Packing

TEST(ArchivePacking, OneItemSeveralItemsAndClashes) {
    // The cache folder holds the staging copy for several items and must be empty after each
    // packing.
    Fixture fx;
    const QString tmp = Fixture::mkdirs(fx.homePath(QStringLiteral("cache")));
    const CacheHome cacheHome(tmp);
    const QString notes = Fixture::writeFile(fx.homePath(QStringLiteral("work/notes.txt")), QByteArray("n"));
    const QString photos = Fixture::mkdirs(fx.homePath(QStringLiteral("work/Фото")));
    Fixture::writeFile(photos + QStringLiteral("/a.jpg"), QByteArray("jpg"));
    Fixture::mkdirs(photos + QStringLiteral("/empty"));
    Fixture::symlink(QStringLiteral("/etc/passwd"), photos + QStringLiteral("/passwd link"));

    // No items gives the "nothing to pack" text.
    EXPECT_EQ(zip({}).error->message, QStringLiteral("Нечего упаковывать"));
    // One file keeps its extension and gets ".zip" appended; the second packing numbers before
    // ".zip": "notes.txt 2.zip".
    EXPECT_EQ(*zip({notes}).value, fx.homePath(QStringLiteral("work/notes.txt.zip")));
    EXPECT_EQ(*zip({notes}).value, fx.homePath(QStringLiteral("work/notes.txt 2.zip")));
    EXPECT_EQ(*zip({photos}).value, fx.homePath(QStringLiteral("work/Фото.zip")));
    // Several items go under the Russian folder name "Архив", both as the ZIP's name and as the
    // top folder inside it.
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
    // Two items named "notes.txt" cannot both go into the one staging folder, so the packing fails
    // naming that file.
    const Result<QString> clash = zip({notes, other});
    EXPECT_FALSE(clash.ok());
    EXPECT_TRUE(messageOf(clash.error).contains(QStringLiteral("notes.txt")));
    EXPECT_FALSE(QFileInfo::exists(fx.homePath(QStringLiteral("work/Архив 3.zip"))));
    // After the failure no "Архив 3.zip" exists and the staging folder is gone.
    EXPECT_TRUE(entriesOf(tmp).isEmpty());
    // A missing item fails with the tool's text and leaves no ZIP, not even a hidden part.
    const QStringList before = entriesOf(fx.homePath(QStringLiteral("work")));
    EXPECT_FALSE(zip({fx.homePath(QStringLiteral("work/gone.txt"))}).ok());
    EXPECT_EQ(entriesOf(fx.homePath(QStringLiteral("work"))), before);
}

// MARK: Hostile archives, as the user meets them

// Each archive as people really have them: what the preview shows, what the extraction says or
// makes, and that a failure leaves nothing behind.
TEST(ArchiveHostile, WhatTheUserSees) {
    // Each row makes one file, lists it, extracts it and checks both texts, the preview's content
    // and that nothing but the file itself remains.
    Fixture fx;
    // 60 MB of zeros packed into a few KB, cut short so that its listing fails.
    QByteArray cutZeros;
    {
        // 60 MB of zeros compress to a few kilobytes; a quarter of them is chopped so the listing
        // cannot finish.
        const QString scratch = fx.homePath(QStringLiteral("zeros.tar.gz"));
        craft(scratch, archive_write_set_format_ustar,
              {{"a.bin", QByteArray(30000000, '\0')}, {"b.bin", QByteArray(30000000, '\0')}},
              archive_write_add_filter_gzip);
        cutZeros = readAll(scratch);
        cutZeros.chop(cutZeros.size() / 4);
        // At 100 times its size the cut archive stays under 5 MB, so the 5 MB floor set below
        // decides the budget and appears in the message.
        ASSERT_LT(cutZeros.size() * 100, 5000000);
        QFile::remove(scratch);
    }
    // Every failure text must be Russian; an empty text means the step succeeded.
    struct Expect {
        const char* what;
        QString file;
        // Builds the file at the given path; it may write any bytes or make a named pipe.
        std::function<void(const QString&)> make;
        QString listFailure;      // empty: listed
        QStringList shown;        // paths the preview shows (a subset, in order)
        QString encoding;         // the note the preview gives
        qint64 files = -1;        // files counted (not folders)
        QString extractFailure;   // empty: extracted
        QByteArrayList extracted; // picture lines the new folder must hold
    };
    // Rows in the order the user meets them: non-archives, name encodings, trees without slashes,
    // damage, passwords, climbing paths, clashes and a bomb.
    const QList<Expect> cases = {
        {"a text file list named .zip",
         QStringLiteral("list.zip"),
         [](const QString& p) { writeBytes(p, "#mtree\n./a.txt type=file size=5\n./b type=dir\n"); },
         formatText,
         {},
         {},
         -1,
         formatText,
         {}},
        {"an empty file",
         QStringLiteral("empty.zip"),
         [](const QString& p) { writeBytes(p, {}); },
         formatText,
         {},
         {},
         -1,
         formatText,
         {}},
        {"a pipe named .zip, with nobody writing to it",
         QStringLiteral("pipe.zip"),
         [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0644), 0); },
         formatText,
         {},
         {},
         -1,
         formatText,
         {}},
        {"plain text named .tar",
         QStringLiteral("notes.tar"),
         [](const QString& p) { writeBytes(p, QByteArray(3000, 'x')); },
         formatText,
         {},
         {},
         -1,
         formatText,
         {}},
        {"a gzip of plain text",
         QStringLiteral("notes.txt.gz"),
         [](const QString& p) {
             // The raw format with gzip compresses one file and gives no archive structure, so the
             // expectations treat it as no archive at all.
             craft(p, archive_write_set_format_raw, {{"notes.txt", "just text"}},
                   archive_write_add_filter_gzip);
         },
         formatText,
         {},
         {},
         -1,
         formatText,
         {}},
        {"Windows ZIP with CP866 names beside UTF-8 ones",
         QStringLiteral("win.zip"),
         [](const QString& p) {
             // Two members with bytes from a DOS code page and one with UTF-8 flagged; the preview
             // must show them decoded, with the legacy encoding named once.
             writeBytes(p, handZip({{"\x8f\xa0\xaf\xaa\xa0/", {}, false, 0},
                                    {"\x8f\xa0\xaf\xaa\xa0/\x8e\xe2\xe7\xa5\xe2.txt", "report", false, 0},
                                    {"Ёлка.txt", "tree", true, 0}}));
         },
         {},
         {QStringLiteral("Папка/"), QStringLiteral("Папка/Отчет.txt"), QStringLiteral("Ёлка.txt")},
         QStringLiteral("CP866"),
         2,
         {},
         {"Ёлка.txt = tree", "Папка <dir>", "Папка/Отчет.txt = report"}},
        {"Linux ZIP with Latin-1 bytes",
         QStringLiteral("unix.zip"),
         [](const QString& p) {
             // A Unix host keeps its non-UTF-8 bytes; the preview shows them as
             // `QString::fromUtf8` reads them, and the extracted file keeps the raw bytes.
             writeBytes(p, handZip({{"caf\xe9.txt", "coffee", false, 3}}));
         },
         {},
         {QString::fromUtf8("caf\xe9.txt")},
         {},
         1,
         {},
         {"caf\xe9.txt = coffee"}},
        {"ZIP flagged UTF-8 over other bytes",
         QStringLiteral("flagged.zip"),
         [](const QString& p) {
             // The UTF-8 flag is set over bytes that are not UTF-8, so the bytes stay as stored.
             writeBytes(p, handZip({{"caf\xe9.txt", "coffee", true, 3}}));
         },
         {},
         {QString::fromUtf8("caf\xe9.txt")},
         {},
         1,
         {},
         {"caf\xe9.txt = coffee"}},
        {"tar with KOI8-R and CP1251 names",
         QStringLiteral("old.tar"),
         [](const QString& p) {
             // ustar carries no encoding, so the names must be guessed; the note comes from the
             // first entry that has one.
             craft(p, archive_write_set_format_ustar,
                   {{"\xf0\xd2\xc9\xd7\xc5\xd4.txt", "koi"}, {"\xce\xf2\xf7\xe5\xf2.txt", "win"}});
         },
         {},
         {QStringLiteral("Привет.txt"), QStringLiteral("Отчет.txt")},
         QStringLiteral("KOI8-R"),
         2,
         {},
         {"Отчет.txt = win", "Привет.txt = koi"}},
        {"ISO without trailing slashes",
         QStringLiteral("disc.iso"),
         [](const QString& p) {
             // ISO 9660 lists folders without trailing slashes, yet they must not count as files:
             // eight members, five files.
             craft(p, archive_write_set_format_iso9660,
                   {{"a", {}, AE_IFDIR, 0755},
                    {"a/b", {}, AE_IFDIR, 0755},
                    {"a/1.txt", "1"},
                    {"a/b/2.txt", "2"},
                    {"3.txt", "3"},
                    {"c", {}, AE_IFDIR, 0755},
                    {"c/4.txt", "4"},
                    {"c/5.txt", "5"}});
         },
         {},
         {},
         {},
         5,
         {},
         {"a/b/2.txt = 2", "c/5.txt = 5"}},
        {"cpio without trailing slashes",
         QStringLiteral("tree.cpio"),
         [](const QString& p) {
             // The cpio folders "d" and "d/e" have no trailing slash either and still count as
             // folders, leaving one file.
             craft(p, archive_write_set_format_cpio_newc,
                   {{"d", {}, AE_IFDIR, 0755}, {"d/e", {}, AE_IFDIR, 0755}, {"d/e/f.txt", "f"}});
         },
         {},
         {QStringLiteral("d"), QStringLiteral("d/e"), QStringLiteral("d/e/f.txt")},
         {},
         1,
         {},
         {"d <dir>", "d/e/f.txt = f"}},
        {"a truncated tar.gz",
         QStringLiteral("cut.tar.gz"),
         [](const QString& p) {
             // Chopping half of a compressed single-member tar leaves a stream whose listing
             // reports damage.
             craft(p, archive_write_set_format_ustar, {{"a.bin", QByteArray(300000, 'a')}},
                   archive_write_add_filter_gzip);
             QByteArray b = readAll(p);
             b.chop(b.size() / 2);
             writeBytes(p, b);
         },
         damagedText,
         {},
         {},
         -1,
         damagedText,
         {}},
        {"a password ZIP",
         QStringLiteral("locked.zip"),
         [](const QString& p) {
             // Written by hand because `craft` sets no passphrase: traditional ZIP encryption
             // keeps names readable, so the listing works and only extraction gives the password
             // text.
             archive* a = archive_write_new();
             archive_write_set_format_zip(a);
             // Options and passphrase must be set before the file is opened, as libarchive reads
             // them when writing starts.
             archive_write_set_options(a, "zip:encryption=zipcrypt");
             archive_write_set_passphrase(a, "pw");
             archive_write_open_filename(a, QFile::encodeName(p).constData());
             archive_entry* e = archive_entry_new();
             archive_entry_set_pathname(e, "secret.txt");
             archive_entry_set_filetype(e, AE_IFREG);
             archive_entry_set_perm(e, 0644);
             archive_entry_set_size(e, 6);
             archive_write_header(a, e);
             archive_write_data(a, "secret", 6);
             archive_entry_free(e);
             archive_write_close(a);
             archive_write_free(a);
         },
         {},
         {QStringLiteral("secret.txt")},
         {},
         1,
         passwordText,
         {}},
        {"a member climbing out",
         QStringLiteral("climb.tar"),
         [](const QString& p) {
             // A member that climbs out is shown in the preview as stored, but extraction refuses
             // and names it.
             craft(p, archive_write_set_format_pax_restricted, {{"a/../../x.txt", "x"}});
         },
         {},
         {QStringLiteral("a/../../x.txt")},
         {},
         1,
         QStringLiteral(
             "В архиве есть путь «a/../../x.txt», который ведёт за пределы папки или через ссылку. "
             "Распаковка отменена."),
         {}},
        {"a member through a link",
         QStringLiteral("through.tar"),
         [](const QString& p) {
             // The link itself is allowed, but the member written through it is refused.
             craft(p, archive_write_set_format_pax_restricted,
                   {{"l", {}, AE_IFLNK, 0777, "/tmp"}, {"l/x.txt", "x"}});
         },
         {},
         {QStringLiteral("l -> /tmp"), QStringLiteral("l/x.txt")},
         {},
         2,
         QStringLiteral("В архиве есть путь «l/x.txt», который ведёт за пределы папки или через ссылку. "
                        "Распаковка отменена."),
         {}},
        {"a real ZIP named just .zip",
         QStringLiteral(".zip"),
         [](const QString& p) { craft(p, archive_write_set_format_zip, {{"a.txt", "a"}}); },
         {},
         {QStringLiteral("a.txt")},
         {},
         1,
         {},
         {"a.txt = a"}},
        {"a Linux tar with names that are not UTF-8",
         QStringLiteral("names.tar"),
         [](const QString& p) {
             // Names with a Latin-1 byte, a cut two-byte UTF-8 sequence and a newline must all
             // list and come back as the same bytes.
             craft(p, archive_write_set_format_pax_restricted,
                   {{"caf\xe9.txt", "latin"}, {"\xd0\x9e\xd1.txt", "cut"}, {"two\nlines", "break"}});
         },
         {},
         {QStringLiteral("two\nlines")},
         {},
         3,
         {},
         {"caf\xe9.txt = latin", "\xd0\x9e\xd1.txt = cut", "two\nlines = break"}},
        {"a ZIP cut in half",
         QStringLiteral("cut.zip"),
         [](const QString& p) {
             // Cutting a ZIP in half drops its central directory, so listing already reports
             // damage.
             craft(p, archive_write_set_format_zip,
                   {{"a.txt", "first"}, {"b.bin", QByteArray(200000, 'b')}, {"c.txt", "third"}});
             QByteArray b = readAll(p);
             b.chop(b.size() / 2);
             writeBytes(p, b);
         },
         damagedText,
         {},
         {},
         -1,
         damagedText,
         {}},
        {"a ZIP whose stored data lost a bit",
         QStringLiteral("bit.zip"),
         [](const QString& p) {
             // Stored data of "hello world " repeated 100 times, without compression, so one
             // flipped bit changes only the data.
             QByteArray b = handZip({{"doc/hello.txt", QByteArray("hello world ").repeated(100), false, 3}});
             // The name is "doc/hello.txt", not "hello world", so the search lands in the data; 5
             // bytes in is the space after "hello", and its low bit is flipped.
             const qsizetype at = b.indexOf("hello world") + 5;
             b[at] = char(b[at] ^ 1);
             writeBytes(p, b);
         },
         {},
         {QStringLiteral("doc/hello.txt")},
         {},
         1,
         damagedText,
         {}},
        {"a small tar.gz cut before its first member",
         QStringLiteral("small.tar.gz"),
         [](const QString& p) {
             // Removing 20 bytes takes the gzip trailer and some compressed data, so the listing
             // fails before it reaches the first member.
             craft(p, archive_write_set_format_ustar, {{"a.txt", "a"}}, archive_write_add_filter_gzip);
             QByteArray b = readAll(p);
             b.chop(20);
             writeBytes(p, b);
         },
         damagedText,
         {},
         {},
         -1,
         damagedText,
         {}},
        {"a file and a folder of one name",
         QStringLiteral("clash.tar"),
         [](const QString& p) {
             // "a" as a file and then "a/b.txt" needing it as a folder must be refused, naming
             // "a".
             craft(p, archive_write_set_format_pax_restricted, {{"a", "file"}, {"a/b.txt", "inner"}});
         },
         {},
         {QStringLiteral("a"), QStringLiteral("a/b.txt")},
         {},
         2,
         QStringLiteral("В архиве «a» записан и как файл, и как папка. Распаковка отменена."),
         {}},
        {"a folder and a file of one name",
         QStringLiteral("clash2.tar"),
         [](const QString& p) {
             // Same clash the other way: a folder first, then a file of the same name.
             craft(p, archive_write_set_format_pax_restricted,
                   {{"d/", {}, AE_IFDIR, 0755}, {"d/x.txt", "x"}, {"d", "file over the folder"}});
         },
         {},
         {QStringLiteral("d/"), QStringLiteral("d")},
         {},
         2,
         QStringLiteral("В архиве «d» записан и как файл, и как папка. Распаковка отменена."),
         {}},
        {"a bomb whose listing fails: a cut gzip of zeros",
         QStringLiteral("zeros.tar.gz"),
         [&cutZeros](const QString& p) { writeBytes(p, cutZeros); },
         damagedText,
         {},
         {},
         -1,
         QStringLiteral("Архив распаковывается больше, чем обещал его список: список прочитался не до конца, "
                        "а из архива в ") +
             formatBytes(cutZeros.size()) + QStringLiteral(" распаковано уже ") + formatBytes(5000000) +
             QStringLiteral(". Распаковка остановлена, распакованное удалено."),
         {}},
    };
    // The budget of an archive whose listing failed, small enough for a test.
    setBudgetFloorForTesting(5000000);
    // Resets the floor on every way out of the test, fatal failures included, since the floor is
    // process-wide.
    struct ResetFloor {
        ~ResetFloor() { setBudgetFloorForTesting(0); }
    } resetFloor;
    // The cases share one home but each gets a fresh "case" folder, removed at the end of its
    // turn.
    for (const Expect& c : cases) {
        // Made anew each turn since the previous turn removed it.
        const QString folder = Fixture::mkdirs(fx.homePath(QStringLiteral("case")));
        const QString path = folder + u'/' + c.file;
        c.make(path);
        const Result<QList<Entry>> listed = list(path);
        EXPECT_EQ(messageOf(listed.error), c.listFailure) << c.what;
        if (listed.error) {
            EXPECT_TRUE(isRussian(listed.error->message)) << c.what;
        }
        if (listed.ok()) {
            QStringList paths;
            QString encoding;
            qint64 files = 0;
            for (const Entry& e : *listed.value) {
                paths << e.path;
                // The first non-empty encoding of any entry is taken as the preview's note.
                if (!e.encoding.isEmpty() && encoding.isEmpty()) encoding = e.encoding;
                if (!e.isFolder()) ++files;
            }
            // `shown` is checked as an ordered subsequence: each search starts where the previous
            // one was found.
            qsizetype at = 0;
            for (const QString& want : c.shown) {
                at = paths.indexOf(want, at);
                EXPECT_GE(at, 0) << c.what << ": " << want.toStdString() << " in "
                                 << paths.join(u'|').toStdString();
            }
            EXPECT_EQ(encoding, c.encoding) << c.what;
            if (c.files >= 0) {
                EXPECT_EQ(files, c.files) << c.what << paths.join(u'|').toStdString();
            }
        }
        const Result<QString> out = extract(path);
        EXPECT_EQ(messageOf(out.error), c.extractFailure) << c.what;
        if (out.ok()) {
            // `NameKinds::picture` renders the folder as lines such as "name = content" and "name
            // <dir>", which are checked for containment only.
            const QByteArrayList picture = NameKinds::picture(QFile::encodeName(*out.value));
            for (const QByteArray& line : c.extracted)
                EXPECT_TRUE(picture.contains(line)) << c.what << ": " << NameKinds::shown(picture);
            removeItem(*out.value);
        } else {
            EXPECT_TRUE(isRussian(out.error->message)) << c.what;
        }
        // Whether the step failed or succeeded (its result was removed above), the folder must
        // hold only the archive.
        EXPECT_EQ(entriesOf(folder), QStringList{c.file}) << c.what;
        removeItem(folder);
    }
}

// The write cap: the listed total and a margin when the listing holds, a budget by the archive's size
// when it failed, and the free space always; the user is told which, and nothing stays.
TEST(ArchiveHostile, BombGuard) {
    // `extractionBudget(listed total, archive size)` caps what an extraction may write.
    Fixture fx;
    // A listed total of 0 still allows 1 MiB.
    EXPECT_EQ(extractionBudget(0, 100), 1 << 20);
    EXPECT_EQ(extractionBudget(qint64(1000) << 20, 0), (qint64(1000) << 20) + (qint64(10) << 20));
    // Without a listing the budget is 100 times the archive's size with a floor of 1000000000:
    // 1000 bytes get the floor, 100000000 bytes get 10000000000.
    EXPECT_EQ(extractionBudget(std::nullopt, 1000), 1000000000);
    EXPECT_EQ(extractionBudget(std::nullopt, 100000000), 10000000000);
    // Both forms saturate at the largest value instead of overflowing.
    EXPECT_EQ(extractionBudget(std::numeric_limits<qint64>::max(), 0), std::numeric_limits<qint64>::max());
    EXPECT_EQ(extractionBudget(std::nullopt, std::numeric_limits<qint64>::max()),
              std::numeric_limits<qint64>::max());

    // A ZIP whose headers promise 1 KiB for a member that inflates to 20 MB.
    const QString bomb = fx.homePath(QStringLiteral("bomb.zip"));
    craft(bomb, archive_write_set_format_zip, {{"zeros.bin", QByteArray(20000000, '\0')}});
    QByteArray zip = readAll(bomb);
    const qsizetype central = zip.indexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_GT(central, 0);
    zip.replace(central + 24, 4, QByteArray("\x00\x04\x00\x00", 4));
    // In the local header the uncompressed size lies 22 bytes in (signature 4, version 2, flags 2,
    // method 2, time 2, date 2, CRC 4, compressed size 4); the archive's first local header starts
    // at 0.
    zip.replace(22, 4, QByteArray("\x00\x04\x00\x00", 4));
    const qsizetype descriptor = zip.indexOf(QByteArray("PK\x07\x08", 4));
    if (descriptor > 0) zip.replace(descriptor + 12, 4, QByteArray("\x00\x04\x00\x00", 4));
    writeBytes(bomb, zip);
    // Plenty of free space by default, so the listed 1024 bytes are what stop the writes, and the
    // message shows them.
    const Result<QString> listed = extract(bomb);
    EXPECT_EQ(messageOf(listed.error),
              QStringLiteral("Архив распаковывается больше, чем обещал его список (") + formatBytes(1024) +
                  QStringLiteral("). Распаковка остановлена, распакованное удалено."));

    // A cut gzip of zeros: its listing fails, and the budget by its size stops it.
    const QString cut = fx.homePath(QStringLiteral("cut.tar.gz"));
    craft(cut, archive_write_set_format_ustar,
          {{"a.bin", QByteArray(30000000, '\0')}, {"b.bin", QByteArray(30000000, '\0')}},
          archive_write_add_filter_gzip);
    QByteArray gz = readAll(cut);
    gz.chop(gz.size() / 4);
    writeBytes(cut, gz);
    // The listing must fail, or the listed total would decide instead of the size-based budget.
    ASSERT_FALSE(list(cut).ok());
    // 100 times the cut size stays under 5 MB, so the floor of 5000000 sets the budget.
    ASSERT_LT(gz.size() * 100, 5000000);
    setBudgetFloorForTesting(5000000);
    const Result<QString> unlisted = extract(cut);
    setBudgetFloorForTesting(0);
    EXPECT_EQ(messageOf(unlisted.error),
              QStringLiteral("Архив распаковывается больше, чем обещал его список: список прочитался не до "
                             "конца, а из архива в ") +
                  formatBytes(gz.size()) + QStringLiteral(" распаковано уже ") +
                  formatBytes(5000000) +
                  QStringLiteral(". Распаковка остановлена, распакованное удалено."));
    // With less room than the budget, the free space is what stops it, and the user is told so.
    const QString diskSaved =
        QStringLiteral(". Распаковка остановлена, чтобы не заполнить диск, распакованное удалено.");
    // 3 MB of free space is less than the 5 MB budget, so the disk message wins.
    EXPECT_EQ(messageOf(extract(cut, 3000000).error),
              QStringLiteral("Архив не поместился на диск: его список прочитался не до конца, а свободно ") +
                  formatBytes(3000000) + diskSaved);
    // For the ZIP, both the broken promise and the small free space are named in one message.
    EXPECT_EQ(messageOf(extract(bomb, 1000000).error),
              QStringLiteral("Архив распаковывается больше, чем обещал его список (") + formatBytes(1024) +
                  QStringLiteral("), а свободно ") + formatBytes(1000000) + diskSaved);
    EXPECT_EQ(entriesOf(fx.home()), (QStringList{"bomb.zip", "cut.tar.gz"}));
}

// A small archive can hold terabytes of zeros: its listing, and the listing an extraction starts with,
// end within the tools' one-hour limit also while passing over one member's data, which a compressed
// stream or a solid 7z can only do by decompressing it all. A clock that moves a minute at each look
// stands in for the hour.
TEST(ArchiveHostile, ListingKeepsTheTimeLimitInsideAMember) {
    // A small archive holding 32 MiB of zeros must hit the one-hour limit even inside that one
    // member, for every compressed stream and for 7z.
    Fixture fx;
    struct Kind {
        const char* name;
        int (*format)(archive*);
        int (*filter)(archive*);
    };
    // tar.zst is listed here although ".zst" is not among the recognised extensions; `list` and
    // `extract` are called by path and must still read it.
    const QList<Kind> kinds = {
        {"tar.gz", archive_write_set_format_ustar, archive_write_add_filter_gzip},
        {"tar.bz2", archive_write_set_format_ustar, archive_write_add_filter_bzip2},
        {"tar.xz", archive_write_set_format_ustar, archive_write_add_filter_xz},
        {"tar.zst", archive_write_set_format_ustar, archive_write_add_filter_zstd},
        {"7z", archive_write_set_format_7zip, nullptr},
    };
    struct ResetClock {
        ~ResetClock() { Platform::ArchiveReader::setClockForTesting({}); }
    } reset;
    const QString timedOut = QStringLiteral("Чтение архива шло дольше часа и остановлено.");
    for (const Kind& k : kinds) {
        const QString bomb = fx.homePath(QStringLiteral("bomb.") + k.name);
        craft(bomb, k.format,
              {{"first.txt", "one"}, {"zeros.img", QByteArray(32 << 20, '\0')}, {"last.txt", "two"}}, k.filter);
        const QString plain = fx.homePath(QStringLiteral("plain.") + k.name);
        craft(plain, k.format, {{"a.txt", "one"}, {"b.txt", QByteArray(4096, 'b')}, {"c.txt", "three"}},
              k.filter);
        // Each look at the clock moves it a minute, so 60 looks stand for an hour.
        const auto clock = [start = std::chrono::steady_clock::now(), looks = 0]() mutable {
            return start + std::chrono::minutes(looks++);
        };
        Platform::ArchiveReader::setClockForTesting(clock);
        // The clock is set again before each call, so each call starts from a fresh clock.
        EXPECT_EQ(messageOf(list(bomb).error), timedOut) << k.name;
        Platform::ArchiveReader::setClockForTesting(clock);
        // 1 TiB free, so only the time limit can stop the extraction.
        EXPECT_EQ(messageOf(extract(bomb, qint64(1) << 40).error), timedOut) << k.name;
        // An everyday archive is read within the same hour.
        Platform::ArchiveReader::setClockForTesting(clock);
        // An everyday archive of three small members must finish within the same allowance.
        const Result<QList<Entry>> listed = list(plain);
        ASSERT_TRUE(listed.ok()) << k.name << ": " << messageOf(listed.error).toStdString();
        EXPECT_EQ(listed.value->size(), 3) << k.name;
        EXPECT_EQ(entriesOf(fx.home()), (QStringList{QStringLiteral("bomb.") + k.name, QStringLiteral("plain.") + k.name}))
            << k.name;
        QFile::remove(bomb);
        QFile::remove(plain);
    }
}

// MARK: ZIP directory

namespace {

// Like `putLe` but returns a new array and writes zeros past the eighth byte; for example `le(0, 2
// * 4)` gives eight zero bytes.
QByteArray le(uint64_t v, int bytes) {
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(i < 8 ? char((v >> (8 * i)) & 0xff) : '\0');
    return out;
}

// A ZIP of one empty member "a" behind `prefix` bytes, whose directory record gives `offset` (in the
// ZIP64 extra field when `zip64`) and whose end record gives the directory at `directoryAt` (by default
// where it lies without the prefix).
QByteArray oneMemberZip(int prefix, uint64_t offset, bool zip64, std::optional<uint32_t> directoryAt = {}) {
    // Local header of the empty member "a": version 20, four zero 2-byte fields (flags, method,
    // time, date), three zero 4-byte fields (CRC and both sizes), name length 1, extra length 0.
    const QByteArray local = QByteArray("PK\x03\x04", 4) + le(20, 2) + le(0, 2 * 4) + le(0, 4 * 3) + le(1, 2) +
                             le(0, 2) + "a";
    // ZIP64 extended information: tag 1, length 8, then the 64-bit offset.
    const QByteArray extra = zip64 ? le(1, 2) + le(8, 2) + le(offset, 8) : QByteArray();
    // "Made by" 0x031e puts 3 in the high byte as `handZip` does for Unix; after the name and
    // extra lengths come three zero 2-byte fields, a zero 4-byte field for external attributes,
    // and the offset, or 0xFFFFFFFF to send the reader to the ZIP64 field.
    const QByteArray central = QByteArray("PK\x01\x02", 4) + le(0x031e, 2) + le(20, 2) + le(0, 2 * 4) +
                               le(0, 4 * 3) + le(1, 2) + le(extra.size(), 2) + le(0, 2 * 3) + le(0, 4) +
                               le(zip64 ? 0xFFFFFFFF : offset, 4) + "a" + extra;
    // The 4 zero bytes cover both disk numbers; then the counts 1 and 1, the directory size and
    // its offset.
    const QByteArray end = QByteArray("PK\x05\x06", 4) + le(0, 4) + le(1, 2) + le(1, 2) + le(central.size(), 4) +
                           le(directoryAt.value_or(uint32_t(local.size())), 4) + le(0, 2);
    // The prefix shifts everything, while the end record still gives the unshifted offset, the way
    // a self-extractor stub in front leaves it.
    return QByteArray(prefix, 'x') + local + central + end;
}

} // namespace

// `zipDirectory` is expected to report each member's offset shifted by any prefix in front, and -1
// when the directory or the member would lie outside the file or outside the 63-bit range.
TEST(ZipDirectory, OffsetsOutsideTheFileAreUnknown) {
    Fixture fx;
    struct Case {
        const char* what;
        QByteArray zip;
        int64_t offset;
    };
    // With a 100-byte prefix the record's offset 0 must come out as 100.
    const QList<Case> cases = {
        {"honest", oneMemberZip(0, 0, false), 0},
        {"behind a self-extractor", oneMemberZip(100, 0, false), 100},
        {"ZIP64 offset", oneMemberZip(0, 0, true), 0},
        {"directory said to lie further on", oneMemberZip(0, 0, false, 15360), -1},
        {"member past the end", oneMemberZip(0, 0x7FFFFFF0, false), -1},
        {"ZIP64 member at the end of the range", oneMemberZip(100, 0x7FFFFFFFFFFFFFFF, true), -1},
        {"ZIP64 member past the range", oneMemberZip(0, 0xFFFFFFFFFFFFFFF0, true), -1},
    };
    for (const Case& c : cases) {
        const QString path = Fixture::writeFile(fx.homePath(QStringLiteral("z.zip")), c.zip);
        const auto records = Platform::ArchiveReader::zipDirectory(path);
        ASSERT_EQ(records.size(), 1) << c.what;
        EXPECT_EQ(records[0].name, QByteArray("a")) << c.what;
        EXPECT_EQ(records[0].offset, c.offset) << c.what;
    }
}

// MARK: Packing every name

TEST(ArchivePacking, EveryNameKindRoundTripsAndStandardToolsReadTheNames) {
    // Packs a folder of every kind of name `NameKinds::populate` makes, then checks the stored
    // flags, another reader's listing and the round trip.
    Fixture fx;
    const QByteArray dir = QFile::encodeName(fx.homePath(QStringLiteral("Names")));
    // The folder is made from raw bytes, so names that are not UTF-8 exist on disk.
    ASSERT_TRUE(NameKinds::populate(dir));
    const QByteArrayList before = NameKinds::picture(dir);
    const Result<QString> packed = zip({QFile::decodeName(dir)});
    ASSERT_TRUE(packed.ok()) << messageOf(packed.error).toStdString();

    // Only names that are UTF-8 carry the flag; the rest are stored as their bytes from a Unix system.
    const QList<Platform::ArchiveReader::ZipRecord> records =
        Platform::ArchiveReader::zipDirectory(*packed.value);
    // One record per picture line plus one for the packed folder itself.
    ASSERT_EQ(records.size(), before.size() + 1);
    for (const auto& r : records) {
        // ASCII names need no flag; the flag must be set exactly for names that are non-ASCII and
        // valid UTF-8.
        const bool ascii =
            std::all_of(r.name.begin(), r.name.end(), [](char c) { return uint8_t(c) < 0x80; });
        EXPECT_EQ(r.utf8Flag, !ascii && Platform::ArchiveReader::isUtf8(r.name))
            << r.name.toPercentEncoding().toStdString();
        EXPECT_EQ(r.host, 3);
    }
    // Another reader sees the UTF-8 names as such.
    const ProcessResult other =
        runProcess(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-Z1"), *packed.value}, 60);
    ASSERT_EQ(other.status, 0) << other.error.toStdString();
    EXPECT_TRUE(other.output.contains(QStringLiteral("Names/Отчёт за май.txt")))
        << other.output.toStdString();

    const Result<QList<Entry>> listed = list(*packed.value);
    ASSERT_TRUE(listed.ok());
    // Names packed here carry no legacy encoding, so the preview gives no note.
    for (const Entry& e : *listed.value)
        EXPECT_TRUE(e.encoding.isEmpty()) << e.path.toStdString();

    // Extracted next to the original, every name and byte comes back.
    const Result<QString> back = extract(*packed.value);
    ASSERT_TRUE(back.ok()) << messageOf(back.error).toStdString();
    const QByteArrayList after =
        NameKinds::picture(QFile::encodeName(*back.value + QStringLiteral("/Names")));
    EXPECT_EQ(NameKinds::shown(after), NameKinds::shown(before));
}

// A special file and a name that cannot be decoded must fail the packing in Russian, alone or
// among other items, and leave nothing.
TEST(ArchivePacking, RefusalsAreRussianAndLeaveNothing) {
    PackingHome home;
    const Fixture& fx = home.fx;
    const QString& cache = home.cache;
    const QString work = Fixture::mkdirs(fx.homePath(QStringLiteral("work")));
    // The pipe sits inside the packed folder, and the message must name it relative to that
    // folder.
    const QString dir = Fixture::mkdirs(work + QStringLiteral("/with pipe"));
    Fixture::writeFile(dir + QStringLiteral("/a.txt"), QByteArray("a"));
    // `mkfifo` makes a named pipe that ZIP cannot store.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + QStringLiteral("/pipe")).constData(), 0644), 0);
    const QString other = Fixture::writeFile(work + QStringLiteral("/b.txt"), QByteArray("b"));
    const QString special =
        QStringLiteral("«with pipe/pipe» — особый файл (канал, устройство или сокет), в ZIP его не "
                       "сохранить. Уберите его и попробуйте снова.");
    // The same message alone and with another item first, so the order of items does not change
    // the text.
    EXPECT_EQ(messageOf(zip({dir}).error), special);
    EXPECT_EQ(messageOf(zip({other, dir}).error), special);
    // A name that reached us altered names nothing: said before anything is made.
    ASSERT_TRUE(NameKinds::writeRaw(QFile::encodeName(work) + "/caf\xe9.txt", "c"));
    // The picture taken now must be unchanged after the failed packings.
    const QByteArrayList before = NameKinds::picture(QFile::encodeName(work));
    // Decoding replaces the invalid byte, so this string no longer names the file on disk; that is
    // the altered name the packing must recognise.
    const QString undecodable = QFile::decodeName(QFile::encodeName(work) + "/caf\xe9.txt");
    for (const QStringList& items : {QStringList{undecodable}, QStringList{other, undecodable}}) {
        const Result<QString> r = zip(items);
        // The message must end with the shared text for an undecodable name and a full stop.
        EXPECT_TRUE(messageOf(r.error).endsWith(undecodableNameText() + u'.'))
            << messageOf(r.error).toStdString();
        // Listing the same altered path must fail with the very same message.
        EXPECT_EQ(messageOf(list(undecodable).error), messageOf(r.error));
    }
    EXPECT_EQ(NameKinds::shown(NameKinds::picture(QFile::encodeName(work))), NameKinds::shown(before));
    // The refusal comes before any staging, so the cache stays empty.
    EXPECT_TRUE(entriesOf(cache).isEmpty()) << entriesOf(cache).join(u'|').toStdString();
}

// The disk root, however written, has no name for the archive and no folder beside it to take it:
// refused at once, alone or among other items, before anything is read or made.
TEST(ArchivePacking, TheDiskRootIsRefusedForWhatItIs) {
    // Every spelling of the disk root must be refused with one text, whatever its place among the
    // items.
    PackingHome home;
    const QString other = Fixture::writeFile(home.fx.homePath(QStringLiteral("b.txt")), QByteArray("b"));
    const QString refusal = QStringLiteral("Корень диска «/» упаковать нельзя: рядом с ним нет папки для "
                                           "архива. Выберите файлы или папки внутри него.");
    // "/", "//", "/.", "/..", "/./" and "/../.." all resolve to the root.
    for (const QString root : {QStringLiteral("/"), QStringLiteral("//"), QStringLiteral("/."),
                               QStringLiteral("/.."), QStringLiteral("/./"), QStringLiteral("/../..")}) {
        for (const QStringList& items :
             {QStringList{other, root}, QStringList{root}, QStringList{root, other}}) {
            SCOPED_TRACE(items.join(u'|').toStdString());
            EXPECT_EQ(messageOf(zip(items).error), refusal);
        }
    }
    // Refused before anything is read or made: home holds only the cache folder and "b.txt".
    EXPECT_EQ(entriesOf(home.fx.home()), (QStringList{QStringLiteral(".cache"), QStringLiteral("b.txt")}));
    EXPECT_TRUE(entriesOf(home.cache).isEmpty()) << entriesOf(home.cache).join(u'|').toStdString();
}

// An item inside that cannot be read fails the packing under its own name: the folder packed is
// readable, and naming it would send the user looking in the wrong place.
TEST(ArchivePacking, AnUnreadableItemInsideIsNamed) {
    // A file or folder inside the packed folder with mode 0 must fail the packing under its own
    // path, not under the folder's name.
    PackingHome home;
    const QString work = Fixture::mkdirs(home.fx.homePath(QStringLiteral("work")));
    const QString dir = Fixture::mkdirs(work + QStringLiteral("/Папка"));
    Fixture::writeFile(dir + QStringLiteral("/a.txt"), QByteArray("a"));
    const QString other = Fixture::writeFile(work + QStringLiteral("/b.txt"), QByteArray("b"));
    const struct {
        const char* locked;
        bool folder;
    } cases[] = {{"closed.txt", false}, {"docs/private", true}};
    for (const auto& c : cases) {
        // For the folder case the unreadable item is "docs/private" with a file inside; for the
        // file case it is a plain file.
        const QString locked = dir + u'/' + QString::fromUtf8(c.locked);
        if (c.folder)
            Fixture::writeFile(locked + QStringLiteral("/inside.txt"), QByteArray("i"));
        else
            Fixture::writeFile(locked, QByteArray("c"));
        // Mode 0 removes every right, so only a process without file privileges is refused.
        ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
        const QString expected = QStringLiteral("Не удалось прочитать «Папка/") + QString::fromUtf8(c.locked) +
                                 QStringLiteral("»: нет прав доступа.");
        // Packed both alone and with another item, and both must name "Папка/" plus the locked
        // path.
        EXPECT_TRUE(withoutFilePrivileges([&] {
            EXPECT_EQ(messageOf(zip({dir}).error).toStdString(), expected.toStdString());
            EXPECT_EQ(messageOf(zip({other, dir}).error).toStdString(), expected.toStdString());
        }));
        // `work` still holds only the folder and "b.txt", so no partial ZIP stayed.
        EXPECT_EQ(entriesOf(work).size(), 2) << entriesOf(work).join(u'|').toStdString();
        EXPECT_TRUE(entriesOf(home.cache).isEmpty()) << entriesOf(home.cache).join(u'|').toStdString();
        ::chmod(QFile::encodeName(locked).constData(), 0755);
        // Only the folder case has a "docs" folder that must be removed; the file case passes
        // through `|| !c.folder`.
        ASSERT_TRUE(QDir(dir + QStringLiteral("/docs")).removeRecursively() || !c.folder);
        QFile::remove(locked);
    }
}

// Packing several items stages them in a folder of the user's alone, gone afterwards.
TEST(ArchivePacking, StagingIsPrivate) {
    Fixture fx;
    const QString cache = fx.homePath(QStringLiteral(".cache"));
    const CacheHome cacheHome(cache);
    const QString a = Fixture::writeFile(fx.homePath(QStringLiteral("w/a.txt")), QByteArray("a"));
    const QString b = Fixture::writeFile(fx.homePath(QStringLiteral("w/b.txt")), QByteArray("b"));
    // A fake packer looks at the staging folder while it runs, then packs for real.
    const QString seen = fx.homePath(QStringLiteral("seen"));
    // The real packer's path is looked up first, so the fake can call it afterwards.
    const QString real = Platform::toolPath(QStringLiteral("/usr/bin/ditto"));
    // The script writes `stat -c '%a %U'` of the fifth argument's parent into `seen`, then runs
    // the real tool with the same arguments.
    const QString fake = fakeTool(fx, QStringLiteral("ditto"),
                                  "stat -c '%a %U' \"$(dirname \"$5\")\" > '" + QFile::encodeName(seen) +
                                      "'\nexec '" + QFile::encodeName(real) + "' \"$@\"");
    // Tool paths are process-wide, so they are reset right after the packing.
    Platform::setToolPath(QStringLiteral("/usr/bin/ditto"), fake);
    const Result<QString> r = zip({a, b});
    Platform::resetToolPaths();
    ASSERT_TRUE(r.ok()) << messageOf(r.error).toStdString();
    // "700 " means only the owner may enter the staging folder.
    EXPECT_TRUE(readAll(seen).startsWith("700 ")) << readAll(seen).toStdString();
    EXPECT_TRUE(entriesOf(cache).isEmpty()) << entriesOf(cache).join(u'|').toStdString();
}

// A file written to while it is packed would go into the archive half old, half new: the packing
// fails instead, however the file changed, and leaves no archive.
TEST(ArchivePacking, AFileChangedWhileReadFailsThePacking) {
    // A file changed while it is read, by growth or by a same-size rewrite, must fail the packing;
    // the modification time is how the rewrite shows.
    const struct {
        const char* what;
        std::function<void(const QString&)> change;
    } cases[] = {
        {"grown",
         [](const QString& p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("more");
         }},
        {"rewritten in place, same size",
         [](const QString& p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.write("XXXX");
         }},
    };
    // Each change is tried with the file packed alone and inside a folder, so the label in the
    // message differs: "notes.txt" or "Docs/notes.txt".
    for (const auto& c : cases) {
        for (const bool inFolder : {false, true}) {
            Fixture fx;
            const QString folder = Fixture::mkdirs(fx.homePath(QStringLiteral("Docs")));
            const QString file = Fixture::writeFile(folder + QStringLiteral("/notes.txt"),
                                                    QByteArray("notes ").repeated(50000));
            // An old date, so that a write now surely changes it.
            Fixture::setTimes(file, QDateTime::currentDateTimeUtc().addDays(-3));
            // Packed as the file itself or as its folder.
            const QString source = inFolder ? folder : file;
            const QString zipPath = fx.homePath(QStringLiteral("out.zip"));
            // The hook runs as `Platform::Zip::pack` reads an item; changing the file at that
            // moment makes the read overlap the change.
            Platform::Zip::setReadHookForTesting([&](const QString& read) {
                if (read == file) c.change(file);
            });
            const std::optional<QString> error = Platform::Zip::pack(source, zipPath);
            Platform::Zip::setReadHookForTesting({});
            const QString label = inFolder ? QStringLiteral("Docs/notes.txt") : QStringLiteral("notes.txt");
            // `pack` gives an optional error; `value_or` turns a success into an empty string,
            // which then fails the check.
            EXPECT_EQ(error.value_or(QString()), QStringLiteral("Файл «") + label +
                                                     QStringLiteral("» изменился во время упаковки. Попробуйте "
                                                                    "снова, когда он перестанет меняться."))
                << c.what << inFolder;
            EXPECT_EQ(entriesOf(fx.home()), QStringList{QStringLiteral("Docs")}) << c.what << inFolder;
        }
    }
}

// A file added to a folder the packing has already listed would be missing from the archive, which
// the encryption may then stand in for the folder it trashes: the packing fails instead.
TEST(ArchivePacking, AFolderChangedWhileReadFailsThePacking) {
    // A file added to a folder after the packing listed it must fail the packing, naming the
    // folder that changed.
    const struct {
        const char* added;
        const char* folder;
    } cases[] = {{"Docs/late.txt", "Docs"}, {"Docs/sub/late.txt", "Docs/sub"}};
    for (const auto& c : cases) {
        for (const bool several : {false, true}) {
            PackingHome home;
            const QString folder = Fixture::mkdirs(home.fx.homePath(QStringLiteral("Docs")));
            const QString sub = Fixture::mkdirs(folder + QStringLiteral("/sub"));
            Fixture::writeFile(folder + QStringLiteral("/a.txt"), QByteArray("a"));
            Fixture::writeFile(sub + QStringLiteral("/z.txt"), QByteArray("z"));
            const QString other = Fixture::writeFile(home.fx.homePath(QStringLiteral("b.txt")), QByteArray("b"));
            const QString added = home.fx.homePath(QString::fromUtf8(c.added));
            // Adds the late file when "z.txt" is read, once only, since later reads see it
            // existing.
            Platform::Zip::setReadHookForTesting([&](const QString& read) {
                if (read.endsWith(QStringLiteral("/z.txt")) && !QFileInfo::exists(added))
                    Fixture::writeFile(added, QByteArray("late"));
            });
            // Checked both through `zip` with another item, which stages a copy, and through
            // `pack` directly on the folder.
            const QString message = several ? messageOf(zip({folder, other}).error)
                                             : Platform::Zip::pack(folder, home.fx.homePath(QStringLiteral("out.zip")))
                                                   .value_or(QString());
            Platform::Zip::setReadHookForTesting({});
            // The message names the folder that gained the file: "Docs" or "Docs/sub".
            EXPECT_EQ(message.toStdString(), (QStringLiteral("Папка «") + QString::fromUtf8(c.folder) +
                                              QStringLiteral("» изменилась во время упаковки. Попробуйте снова, "
                                                             "когда она перестанет меняться."))
                                                 .toStdString())
                << c.added << several;
            EXPECT_EQ(entriesOf(home.fx.home()), (QStringList{QStringLiteral(".cache"), QStringLiteral("Docs"),
                                                              QStringLiteral("b.txt")}))
                << c.added << several;
            EXPECT_TRUE(entriesOf(home.cache).isEmpty()) << entriesOf(home.cache).join(u'|').toStdString();
        }
    }
}

// Where the file system takes no rename flags (FUSE mounts: NTFS through ntfs-3g, sshfs), every tool
// still lands its result under a free name, and never over an item of the user's.
TEST(ArchiveLanding, WithoutRenameFlagsEveryResultStillLands) {
    // With rename flags unavailable, every tool still lands under a free name and never over an
    // existing item.
    PackingHome home;
    const QString work = Fixture::mkdirs(home.fx.homePath(QStringLiteral("work")));
    const QString notes = Fixture::writeFile(work + QStringLiteral("/notes.txt"), QByteArray("notes"));
    const QString photos = Fixture::mkdirs(work + QStringLiteral("/photos"));
    Fixture::writeFile(photos + QStringLiteral("/a.jpg"), QByteArray("jpeg"));
    const QString other = Fixture::writeFile(work + QStringLiteral("/b.txt"), QByteArray("b"));
    // `pack` returns an empty optional on success, so the ZIP to extract below exists.
    ASSERT_FALSE(Platform::Zip::pack(photos, work + QStringLiteral("/photos.zip")));
    const auto pathOf = [](const Result<QString>& r) { return r.ok() ? *r.value : messageOf(r.error); };
    // The encryption calls throw on failure; this turns the exception into its described text, so
    // a failure shows in the comparison.
    const auto crypt = [](const std::function<QString()>& run) {
        try {
            return run();
        } catch (const std::exception& e) {
            return Encryption::describe(e);
        }
    };
    // Each case runs twice; the expected names follow from earlier cases in the same folder.
    const struct {
        const char* what;
        std::function<QString()> run;
        const char* first;
        const char* second;
    } cases[] = {
        {"extract", [&] { return pathOf(extract(work + QStringLiteral("/photos.zip"))); }, "photos 2", "photos 3"},
        {"pack one", [&] { return pathOf(zip({notes})); }, "notes.txt.zip", "notes.txt 2.zip"},
        {"pack several", [&] { return pathOf(zip({notes, other})); }, "Архив.zip", "Архив 2.zip"},
        {"encrypt a file",
         [&] { return crypt([&] { return Encryption::encrypt(notes, QStringLiteral("pw"), {}); }); },
         "notes.txt.vesmund", "notes.txt 2.vesmund"},
        {"decrypt a file",
         [&] {
             return crypt([&] { return Encryption::decrypt(work + QStringLiteral("/notes.txt.vesmund"), "pw"); });
         },
         "notes 2.txt", "notes 3.txt"},
        {"encrypt a folder",
         [&] { return crypt([&] { return Encryption::encrypt(photos, QStringLiteral("pw"), {}); }); },
         "photos.vesmund", "photos 2.vesmund"},
        {"decrypt a folder",
         [&] { return crypt([&] { return Encryption::decrypt(work + QStringLiteral("/photos.vesmund"), QStringLiteral("pw")); }); },
         "photos 4", "photos 5"},
    };
    // `withoutRenameFlags` runs the block with rename flags unavailable, and its true result is
    // expected.
    EXPECT_TRUE(withoutRenameFlags([&] {
        for (const auto& c : cases) {
            // For "decrypt a folder", "photos", "photos 2" and "photos 3" already exist from the
            // original and the extractions, so the results are "photos 4" and "photos 5".
            EXPECT_EQ(c.run().toStdString(), (work + u'/' + QString::fromUtf8(c.first)).toStdString()) << c.what;
            EXPECT_EQ(c.run().toStdString(), (work + u'/' + QString::fromUtf8(c.second)).toStdString()) << c.what;
        }
    }));
    EXPECT_EQ(readAll(notes), QByteArray("notes"));
    // The decrypted copy next to the original holds the same bytes, and the original is untouched.
    EXPECT_EQ(readAll(work + QStringLiteral("/notes 2.txt")), QByteArray("notes"));
    // The last decryption of the folder still holds the packed file.
    EXPECT_EQ(readAll(work + QStringLiteral("/photos 5/a.jpg")), QByteArray("jpeg"));
    // Nothing half-made is left beside them.
    for (const QString& name : entriesOf(work))
        EXPECT_FALSE(name.startsWith(u'.')) << name.toStdString();
    EXPECT_TRUE(entriesOf(home.cache).isEmpty()) << entriesOf(home.cache).join(u'|').toStdString();
}

// Reading and packing switch the thread's locale while libarchive converts names, and put the old one
// back after; a locale the system cannot make leaves the thread as it was.
TEST(ArchiveNames, ThreadLocaleHoldsForItsScopeOnly) {
    // `uselocale(locale_t(0))` reads the thread's locale without changing it.
    const locale_t before = uselocale(locale_t(0));
    {
        const Platform::ArchiveReader::ThreadLocale utf8("C.UTF-8");
        EXPECT_NE(uselocale(locale_t(0)), before);
        // In this C library a UTF-8 locale allows up to 6 bytes per character and the C locale 1,
        // so `MB_CUR_MAX` shows which locale is active.
        EXPECT_EQ(MB_CUR_MAX, 6u);
        {
            const Platform::ArchiveReader::ThreadLocale plain("C");
            EXPECT_EQ(MB_CUR_MAX, 1u);
        }
        EXPECT_EQ(MB_CUR_MAX, 6u);
    }
    EXPECT_EQ(uselocale(locale_t(0)), before);
    {
        // A locale that does not exist cannot be made, so the thread keeps the one it had.
        const Platform::ArchiveReader::ThreadLocale none("xx_NO.NOSUCH");
        EXPECT_EQ(uselocale(locale_t(0)), before);
    }
    EXPECT_EQ(uselocale(locale_t(0)), before);
}

// The name and the folder an output or a failure is named by, for packing, extraction and encryption.
TEST(ArchiveNames, NameAndFolderOfAPath) {
    // `lastComponent` and `parentOf` split a path; the root has an empty name and is its own
    // parent.
    const struct {
        const char* path;
        const char* name;
        const char* folder;
    } cases[] = {
        {"/Users/me/Docs/report.pdf", "report.pdf", "/Users/me/Docs"},
        {"/Users/me/Отчёт за год.pages", "Отчёт за год.pages", "/Users/me"},
        {"/top", "top", "/"},
        {"/", "", "/"},
    };
    // Names may hold spaces and Cyrillic letters and must come back whole.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(lastComponent(QString::fromUtf8(c.path)), QString::fromUtf8(c.name));
        EXPECT_EQ(parentOf(QString::fromUtf8(c.path)), QString::fromUtf8(c.folder));
    }
}

// Packing the home folder (or any folder holding the user's cache folder) with another item: the
// private copy lives in that cache folder, and it never goes into the archive, nor copies itself.
TEST(ArchivePacking, AnItemHoldingTheStagingFolderIsPackedWithoutIt) {
    // Packing the home or the cache folder with another item must leave the staging folder out of
    // the archive and gone afterwards.
    PackingHome home;
    const Fixture& fx = home.fx;
    const QString& cache = home.cache;
    Fixture::writeFile(fx.homePath(QStringLiteral("w/a.txt")), QByteArray("a"));
    Fixture::writeFile(cache + QStringLiteral("/thumbs/t.png"), QByteArray("t"));
    // "b.txt" lies in the fixture's base, outside home, so the two items come from different
    // folders.
    const QString b = Fixture::writeFile(fx.base() + QStringLiteral("/b.txt"), QByteArray("b"));
    // Once with home itself and once with the cache folder first.
    for (const QStringList& items : {QStringList{fx.home(), b}, QStringList{cache, b}}) {
        const Result<QString> r = zip(items);
        ASSERT_TRUE(r.ok()) << messageOf(r.error).toStdString();
        const QStringList paths = memberPaths(*r.value);
        const QString top = QStringLiteral("Архив/") + lastComponent(items.first());
        EXPECT_TRUE(paths.contains(QStringLiteral("Архив/b.txt"))) << paths.join(u'|').toStdString();
        EXPECT_TRUE(paths.contains(top + (items.first() == cache ? QStringLiteral("/thumbs/t.png")
                                                                 : QStringLiteral("/.cache/thumbs/t.png"))))
            << paths.join(u'|').toStdString();
        // No member path may contain the staging folder's name prefix.
        EXPECT_FALSE(paths.join(u'|').contains(QStringLiteral("vesmund-zip-"))) << paths.join(u'|').toStdString();
        // Only the user's own "thumbs" remain in the cache.
        EXPECT_EQ(entriesOf(cache), QStringList{QStringLiteral("thumbs")});
        QFile::remove(*r.value);
    }
}

// A link to the folder it lies in, or to one above, leads the packing to the archive being written
// there: told for what it is, by the item's name, and nothing stays behind, when packed into ZIP and
// when encrypted (which packs the folder first).
TEST(ArchivePacking, AnItemLeadingToItsOwnArchiveIsToldForWhatItIs) {
    // A link to the folder it lies in, or to the one above, would lead the packing into its own
    // output.
    const struct {
        const char* link;   // the item: a link in "Документы"
        const char* target; // where it leads
        bool encrypting;
    } cases[] = {{"self", ".", false}, {"up", "..", false}, {"self", ".", true}, {"up", "..", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.link) + (c.encrypting ? " encrypted" : " packed"));
        PackingHome home;
        const QString docs = Fixture::mkdirs(home.fx.homePath(QStringLiteral("Документы")));
        Fixture::writeFile(docs + QStringLiteral("/a.txt"), QByteArray("a"));
        // The link is relative, "." or "..", made inside "Документы".
        const QString item = Fixture::symlink(QLatin1String(c.target), docs + u'/' + QLatin1String(c.link));
        QString message;
        if (c.encrypting) {
            try {
                Encryption::encrypt(item, QStringLiteral("pw"), QString());
            } catch (const std::exception& e) {
                message = Encryption::describe(e);
            }
        } else {
            message = messageOf(zip({item}).error);
        }
        // Both packing and encryption must give this text, naming the link.
        EXPECT_EQ(message,
                  u'«' + QLatin1String(c.link) +
                      QStringLiteral("» ведёт в папку, где пишется сам архив: архив попал бы внутрь себя. "
                                     "Выберите саму папку, а не ссылку на неё."));
        // The folder keeps only its file and the link, so no partial archive stayed.
        EXPECT_EQ(entriesOf(docs), (QStringList{QStringLiteral("a.txt"), QLatin1String(c.link)}));
    }
}

// A long name (110 Russian letters, 224 bytes) whose ZIP name still fits the file system's limit of
// 255 bytes is packed, alone or with others, and comes back out under its own name.
TEST(ArchivePacking, ALongNameThatFitsIsPacked) {
    // A name that still fits the file system's limit with ".zip" added must pack and come back.
    PackingHome home;
    const Fixture& fx = home.fx;
    // 110 copies of U+0434 take two UTF-8 bytes each, 220 bytes, plus ".pdf" make 224.
    const QString name = QString(110, QChar(0x0434)) + QStringLiteral(".pdf");
    // With ".zip" the name grows to 228 bytes, still under 255.
    ASSERT_EQ(QFile::encodeName(name + QStringLiteral(".zip")).size(), 228);
    const QString file = Fixture::writeFile(fx.homePath(QStringLiteral("w/") + name), QByteArray("long"));
    const QString other = Fixture::writeFile(fx.homePath(QStringLiteral("w/b.txt")), QByteArray("b"));
    const Result<QString> one = zip({file});
    ASSERT_TRUE(one.ok()) << messageOf(one.error).toStdString();
    EXPECT_EQ(*one.value, file + QStringLiteral(".zip"));
    const Result<QString> two = zip({file, other});
    ASSERT_TRUE(two.ok()) << messageOf(two.error).toStdString();
    const Result<QString> back = extract(*one.value);
    ASSERT_TRUE(back.ok()) << messageOf(back.error).toStdString();
    // The folder named from "….pdf.zip" would be "….pdf", which the file holds, so " 2" goes
    // before ".pdf".
    EXPECT_EQ(*back.value, fx.homePath(QStringLiteral("w/") + name.chopped(4) + QStringLiteral(" 2.pdf")));
    EXPECT_EQ(readAll(*back.value + u'/' + name), QByteArray("long"));
    // Nothing half-written stays beside them.
    QStringList left = entriesOf(fx.homePath(QStringLiteral("w")));
    // Everything expected in "w", sorted on both sides so the order of creation does not matter.
    QStringList made = {name, name + QStringLiteral(".zip"), QStringLiteral("b.txt"), QStringLiteral("Архив.zip"),
                        name.chopped(4) + QStringLiteral(" 2.pdf")};
    left.sort();
    made.sort();
    EXPECT_EQ(left, made);
}

// The private copy keeps the modes of what it copies, read-only folders included (they go into the
// ZIP so): it is still removed whole afterwards, by a user without the privileges to write past them.
TEST(ArchivePacking, ACopyHoldingReadOnlyFoldersIsRemovedWhole) {
    // Read-only folders copied with their modes must still be removed whole from the staging
    // folder.
    PackingHome home;
    const QString project = Fixture::mkdirs(home.fx.homePath(QStringLiteral("w/project")));
    const QString locked = Fixture::mkdirs(project + QStringLiteral("/modules/locked"));
    Fixture::writeFile(locked + QStringLiteral("/inner.txt"), QByteArray("inner"));
    // 0555 on both the inner folder and its parent, so removing their contents needs write rights
    // the copy does not have.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(project + QStringLiteral("/modules")).constData(), 0555), 0);
    const QString other = Fixture::writeFile(home.fx.homePath(QStringLiteral("w/b.txt")), QByteArray("b"));
    // Run without file privileges, so read-only folders really block writes inside them.
    EXPECT_TRUE(withoutFilePrivileges([&] {
        const Result<QString> r = zip({project, other});
        ASSERT_TRUE(r.ok()) << messageOf(r.error).toStdString();
        const QStringList paths = memberPaths(*r.value);
        EXPECT_TRUE(paths.contains(QStringLiteral("Архив/project/modules/locked/inner.txt")))
            << paths.join(u'|').toStdString();
        // The staging copy was removed despite its read-only folders.
        EXPECT_TRUE(entriesOf(home.cache).isEmpty()) << entriesOf(home.cache).join(u'|').toStdString();
    }));
    ::chmod(QFile::encodeName(project + QStringLiteral("/modules")).constData(), 0755);
    ::chmod(QFile::encodeName(locked).constData(), 0755);
}

// A sparse file (a disk image of 64 MiB holding a few kilobytes) packed with other items: its private
// copy keeps its holes, so packing a large image never fills the disk with zeros the ZIP then
// squeezes away; the packed file still comes back whole, holes read as zeros.
TEST(ArchivePacking, ASparseFilePackedWithOthersIsCopiedWithItsHoles) {
    // A 64 MiB sparse file with about 4 KiB of data at three places must be copied with its holes
    // and come back whole.
    constexpr qint64 length = qint64(64) << 20;
    const struct {
        const char* what;
        qint64 dataAt;
    } cases[] = {
        {"data in the middle, holes around", length / 2},
        {"data at the very end", length - 4096},
        {"data at the start, a hole to the end", 0},
    };
    for (const auto& c : cases) {
        PackingHome home;
        const QString image = Fixture::sparseFile(home.fx.homePath(QStringLiteral("w/disk.img")), length);
        const QByteArray data = QByteArray("image data ").repeated(372); // 4092 bytes
        {
            QFile f(image);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.seek(c.dataAt));
            ASSERT_EQ(f.write(data), data.size());
        }
        const QString other = Fixture::writeFile(home.fx.homePath(QStringLiteral("w/b.txt")), QByteArray("b"));
        qint64 copied = -1;
        // While the packer reads the image, the copy in the staging folder is measured with
        // `Fixture::blocksOf`.
        Platform::Zip::setReadHookForTesting([&](const QString& read) {
            if (read != image) return;
            for (const QString& staging : entriesOf(home.cache))
                copied = Fixture::blocksOf(home.cache + u'/' + staging + QStringLiteral("/Архив/disk.img"));
        });
        const Result<QString> r = zip({image, other});
        Platform::Zip::setReadHookForTesting({});
        ASSERT_TRUE(r.ok()) << c.what << ": " << messageOf(r.error).toStdString();
        EXPECT_GE(copied, 0) << c.what;
        // Under 1 MiB for a 64 MiB file, so the holes were kept in the copy.
        EXPECT_LT(copied, qint64(1) << 20) << c.what;
        const Result<QString> back = extract(*r.value);
        ASSERT_TRUE(back.ok()) << c.what << ": " << messageOf(back.error).toStdString();
        QFile out(*back.value + QStringLiteral("/Архив/disk.img"));
        ASSERT_TRUE(out.open(QIODevice::ReadOnly)) << c.what;
        // The extracted file has the full length, and the data reads back at its offset.
        EXPECT_EQ(out.size(), length) << c.what;
        ASSERT_TRUE(out.seek(c.dataAt));
        EXPECT_EQ(out.read(data.size()), data) << c.what;
        EXPECT_TRUE(entriesOf(home.cache).isEmpty()) << c.what;
    }
}

// Archivers on Windows (and DOS) may write a backslash between folders: no name there can hold one,
// so it is a separator, and the archive comes out as the folders it holds. A Unix archiver's
// backslash is a letter of the name and stays one; a Windows path that climbs out is refused.
TEST(ArchiveExtraction, AWindowsArchiversBackslashesAreFolders) {
    // Backslashes in names from DOS and Windows hosts must become folders; a Unix host's backslash
    // stays a letter.
    Fixture fx;
    // Each row gives a hand-made member and the path it must list and extract under.
    const struct {
        const char* what;
        ZipMember member;
        const char* listed;
    } cases[] = {
        {"Windows, UTF-8", {"Отчёт\\май.txt", "may", true, 10}, "Отчёт/май.txt"},
        {"DOS, nested", {"dir\\sub\\file.txt", "file", false, 0}, "dir/sub/file.txt"},
        {"DOS, CP866", {"\x8e\xe2\xe7\xa5\xe2\\a.txt", "a", false, 0}, "Отчет/a.txt"},
        {"Unix keeps its letter", {"a\\b.txt", "ab", false, 3}, "a\\b.txt"},
    };
    // All rows go into one ZIP, in table order.
    QList<ZipMember> members;
    for (const auto& c : cases)
        members << c.member;
    const QString archive = fx.homePath(QStringLiteral("from windows.zip"));
    writeBytes(archive, handZip(members));
    // The listing keeps member order, with the backslashes turned into slashes for every host but
    // 3.
    EXPECT_EQ(memberPaths(archive).join(u'|'),
              QStringLiteral("Отчёт/май.txt|dir/sub/file.txt|Отчет/a.txt|a\\b.txt"));
    const Result<QString> r = extract(archive);
    ASSERT_TRUE(r.ok()) << messageOf(r.error).toStdString();
    for (const auto& c : cases)
        EXPECT_EQ(readAll(*r.value + u'/' + QString::fromUtf8(c.listed)), c.member.data) << c.what;
    // Sorted names in the result: the Unix name with its backslash and the three folders.
    EXPECT_EQ(entriesOf(*r.value).join(u'|'), QStringLiteral("a\\b.txt|dir|Отчет|Отчёт"));

    const QString outside = Fixture::mkdirs(fx.homePath(QStringLiteral("outside")));
    Fixture::writeFile(outside + QStringLiteral("/keep.txt"), QByteArray("keep"));
    const QString evil = Fixture::mkdirs(fx.homePath(QStringLiteral("in/deep")));
    // A DOS name climbing two levels with backslashes must be refused like one with slashes.
    writeBytes(evil + QStringLiteral("/evil.zip"),
               handZip({{"..\\..\\outside\\keep.txt", "pwned", false, 0}}));
    const Result<QString> refused = extract(evil + QStringLiteral("/evil.zip"));
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(readAll(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
    // Nothing was left beside the refused archive.
    EXPECT_EQ(entriesOf(evil), QStringList{QStringLiteral("evil.zip")});
}

// The archive's folder moved away while it is extracted, a link to another folder of the user's put in
// its place: the members come out next to the archive where it now lies, whole, and nothing goes
// into the other folder or stays behind hidden.
TEST(ArchiveExtraction, AFolderSwappedForALinkMidWayKeepsTheResultBesideTheArchive) {
    // The archive's folder is renamed and a link to another folder put in its place after the
    // first member; the result must still go beside the archive where it now lies.
    Fixture fx;
    const QString work = Fixture::mkdirs(fx.homePath(QStringLiteral("Загрузки")));
    const QString kept = Fixture::mkdirs(fx.homePath(QStringLiteral("Документы")));
    Fixture::writeFile(kept + QStringLiteral("/keep.txt"), QByteArray("keep"));
    const QString moved = fx.homePath(QStringLiteral("Загрузки.old"));
    craft(work + QStringLiteral("/photos.tar"), archive_write_set_format_pax_restricted,
          {{"a.txt", "one"}, {"sub/", {}, AE_IFDIR, 0755}, {"sub/b.txt", "two"}});
    // The swap must happen only once, at the first member.
    bool swapped = false;
    Platform::ArchiveReader::setMemberWrittenHookForTesting([&] {
        if (swapped) return;
        // `swapped` is true only if both the rename and the link succeeded, and the test asserts
        // it before looking at the result.
        swapped = ::rename(QFile::encodeName(work).constData(), QFile::encodeName(moved).constData()) == 0 &&
                  ::symlink(QFile::encodeName(kept).constData(), QFile::encodeName(work).constData()) == 0;
    });
    const Result<QString> r = extract(work + QStringLiteral("/photos.tar"));
    Platform::ArchiveReader::setMemberWrittenHookForTesting({});
    ASSERT_TRUE(swapped);
    ASSERT_TRUE(r.ok()) << messageOf(r.error).toStdString();
    // The result follows the moved folder, not the link standing in its old place.
    EXPECT_EQ(*r.value, moved + QStringLiteral("/photos"));
    EXPECT_EQ(readAll(moved + QStringLiteral("/photos/a.txt")), QByteArray("one"));
    EXPECT_EQ(readAll(moved + QStringLiteral("/photos/sub/b.txt")), QByteArray("two"));
    EXPECT_EQ(entriesOf(moved).join(u'|'), QStringLiteral("photos|photos.tar"));
    EXPECT_EQ(entriesOf(kept).join(u'|'), QStringLiteral("keep.txt"));
}

// A folder holding a path longer than PATH_MAX is packed, alone or with other items, and comes out
// whole: every item is looked at from its own folder, as the walk reached it. A folder deep down
// that cannot be read is named with the true reason, not as a folder that changed.
TEST(ArchivePacking, APathPastPathMaxIsPackedWhole) {
    // A chain past `PATH_MAX` must pack and come back, and an unreadable folder at its bottom must
    // be named for that reason.
    PackingHome home;
    const QString docs = Fixture::mkdirs(home.fx.homePath(QStringLiteral("work/Docs")));
    // Builds 60 nested folders and returns the relative path down them.
    const std::string rel = WalkFaults::makeDeepChain(docs, 60);
    // The full path must exceed `PATH_MAX`, or the deep case would not be covered.
    ASSERT_GT(QFile::encodeName(docs).size() + qsizetype(rel.size()), PATH_MAX);
    ASSERT_TRUE(WalkFaults::writeDeep(docs, rel, "bottom.txt", QByteArray("bottom")));
    const QString other = Fixture::writeFile(home.fx.homePath(QStringLiteral("work/b.txt")), QByteArray("b"));
    // Removes the deep chain on every way out, since ordinary removal cannot reach so deep by full
    // path.
    struct Cleanup {
        QString docs;
        ~Cleanup() { WalkFaults::removeDeep(docs); }
    } cleanup{docs};
    const QByteArray deep = QByteArray::fromStdString(rel) + "/bottom.txt";
    const struct {
        QStringList items;
        QByteArray inside; // the file's path in the archive
    } cases[] = {{{docs}, "Docs/" + deep}, {{docs, other}, "Архив/Docs/" + deep}};
    for (const auto& c : cases) {
        const Result<QString> packed = zip(c.items);
        ASSERT_TRUE(packed.ok()) << messageOf(packed.error).toStdString();
        const Result<QString> out = extract(*packed.value);
        ASSERT_TRUE(out.ok()) << messageOf(out.error).toStdString();
        // Splits the path in the archive into the folder and the file name.
        const qsizetype slash = c.inside.lastIndexOf('/');
        const int bottom = WalkFaults::openDeep(*out.value, c.inside.left(slash).toStdString());
        ASSERT_GE(bottom, 0) << c.items.size();
        // Zero-filled, so `QByteArray(got)` ends at the NUL after the six bytes read.
        char got[16] = {};
        const int f = ::openat(bottom, "bottom.txt", O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(f >= 0 ? ::read(f, got, sizeof got) : -1, 6) << c.items.size();
        // Reading exactly "bottom" proves the deepest file came back.
        EXPECT_EQ(QByteArray(got), QByteArray("bottom"));
        if (f >= 0) ::close(f);
        ::close(bottom);
        WalkFaults::removeDeep(*out.value);
        QFile::remove(*packed.value);
        EXPECT_TRUE(entriesOf(home.cache).isEmpty()) << entriesOf(home.cache).join(u'|').toStdString();
    }

    // The folder at the bottom of the chain closed: the packing says so, of that folder.
    ASSERT_TRUE(WalkFaults::mkdirDeep(docs, rel, "closed"));
    // Opened relative to `docs` step by step, since the full path is too long to open at once.
    const int parent = WalkFaults::openDeep(docs, rel);
    ASSERT_GE(parent, 0);
    // Mode 0 set relative to the parent descriptor, which a full path could not reach.
    ASSERT_EQ(::fchmodat(parent, "closed", 0, 0), 0);
    const QString expected = QStringLiteral("Не удалось прочитать «Docs/") + QString::fromStdString(rel) +
                             QStringLiteral("/closed»: нет прав доступа.");
    EXPECT_TRUE(withoutFilePrivileges([&] {
        EXPECT_EQ(messageOf(zip({docs}).error).toStdString(), expected.toStdString());
        EXPECT_EQ(messageOf(zip({docs, other}).error).toStdString(), expected.toStdString());
    }));
    ::fchmodat(parent, "closed", 0755, 0);
    ::close(parent);
    EXPECT_EQ(entriesOf(home.fx.homePath(QStringLiteral("work"))).join(u'|').toStdString(), "Docs|b.txt");
}

// A ZIP keeps a path's length in 16 bits: a deeper path cannot be packed, and the packing says that,
// instead of writing an archive no one can read.
TEST(ArchivePacking, APathLongerThanAZipHoldsIsRefusedForWhatItIs) {
    // A path longer than a ZIP's 16-bit name length must be refused before anything is written.
    PackingHome home;
    const QString docs = Fixture::mkdirs(home.fx.homePath(QStringLiteral("work/Docs")));
    struct Cleanup {
        QString docs;
        ~Cleanup() { WalkFaults::removeDeep(docs); }
    } cleanup{docs};
    // 650 levels make the relative path longer than 65535 bytes, the most 16 bits can hold.
    const std::string rel = WalkFaults::makeDeepChain(docs, 650);
    ASSERT_GT(rel.size(), size_t(65535));
    ASSERT_TRUE(WalkFaults::writeDeep(docs, rel, "bottom.txt", QByteArray("bottom")));
    // The number in the message is written with a no-break space as the digit group separator.
    EXPECT_EQ(messageOf(zip({docs}).error).toStdString(),
              QStringLiteral("В «Docs» есть путь длиннее 65\u00a0535 байт, а ZIP хранит пути только до этой "
                             "длины. Сократите имена или вложенность папок и попробуйте снова.")
                  .toStdString());
    // No partial ZIP stays beside the folder.
    EXPECT_EQ(entriesOf(home.fx.homePath(QStringLiteral("work"))).join(u'|').toStdString(), "Docs");
}

// A disk with megabytes free but no inode left for a new file or folder: extracting or packing there
// says that, not that the disk is full.
TEST(ArchiveExtraction, ADiskOutOfInodesIsToldFromAFullOne) {
    // On a disk with space but no inodes, extracting, packing and encrypting must say that no new
    // files fit, not that the disk is full.
    const QString room = QStringLiteral("на диске не осталось места для новых файлов");
    enum What { extracting, packing, encrypting };
    const struct {
        int spare; // inodes left
        What what;
        QString message;
    } cases[] = {
        {0, extracting, QStringLiteral("Не удалось создать папку «a»: ") + room + u'.'},
        // The private folder and the one inside it are made; the member is not.
        {2, extracting, QStringLiteral("Не удалось записать «a.txt»: ") + room + u'.'},
        {0, packing, QStringLiteral("Не удалось создать «a.tar.zip»: ") + room + u'.'},
        {0, encrypting, QStringLiteral("Нет права записи в эту папку: ") + room + u'.'},
    };
    for (const auto& c : cases) {
        Fixture fx;
        // A fresh small disk for each case; the destructor detaches it.
        const SmallDisk disk(Fixture::mkdirs(fx.homePath(QStringLiteral("Disk"))));
        // Without the right to mount, the case cannot run and is skipped.
        if (!disk.mounted) GTEST_SKIP() << "cannot mount here";
        const QString archive = fx.homePath(QStringLiteral("Disk/a.tar"));
        craft(archive, archive_write_set_format_ustar, {{"a.txt", "alpha"}});
        // Leaves exactly `spare` inodes: 0 for most cases, 2 for the case where the staging folder
        // and the one inside it are made before the member fails.
        disk.fillInodes(c.spare);
        struct statvfs vfs;
        ASSERT_EQ(::statvfs(disk.at.constData(), &vfs), 0);
        // More than 8 MiB must still be free, so only the inodes can be what runs out.
        ASSERT_GT(uint64_t(vfs.f_bavail) * vfs.f_frsize, uint64_t(8) << 20);
        QString message;
        if (c.what == extracting) message = messageOf(extract(archive).error);
        if (c.what == packing) message = messageOf(zip({archive}).error);
        if (c.what == encrypting) {
            try {
                Encryption::encrypt(archive, QStringLiteral("pw"), QString());
            } catch (const std::exception& e) {
                message = Encryption::describe(e);
            }
        }
        EXPECT_EQ(message.toStdString(), c.message.toStdString()) << c.spare << c.what;
        // Only the archive and the fillers may remain on the disk.
        for (const QString& e : entriesOf(fx.homePath(QStringLiteral("Disk"))))
            EXPECT_TRUE(e == QLatin1String("a.tar") || e.startsWith(QLatin1String("filler-"))) << e.toStdString();
    }
}
