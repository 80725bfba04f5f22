/*
 * Tests the Encryption module end to end with GoogleTest. It checks key derivation and AES-GCM
 * against published vectors, the additional-data and stored-name helpers, the byte layout of
 * written files, tampered and hostile input, and encrypting and decrypting files and folders
 * inside a temporary Fixture home. Helpers in the anonymous namespace build encrypted files by
 * hand (handMade), split a body into records (recordLengths) and turn a thrown exception into its
 * message (failureOf), so tests can compare the exact Russian text a user sees. Fault injection
 * goes through setWrittenHookForTesting or replaced tool paths, which stay set for later calls
 * until a test resets them.
 */
#include "Common.h"
#include "Encryption.h"
#include "FakeTool.h"
#include "Fixture.h"
#include "NameKinds.h"
#include "Platform/FileErrors.h"
#include "Platform/ToolTable.h"
#include "Unprivileged.h"
#include "WalkFaults.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Encryption;

namespace {

// Folder of AES-GCM response files from the python3-cryptography-vectors package; both vector
// tests read from it and stop with a hint when too few cases come back.
const QString vectors =
    QStringLiteral("/usr/lib/python3/dist-packages/cryptography_vectors/ciphers/AES/GCM/");

// Gives an empty array when the file cannot be opened, so a missing output compares unequal to any
// non-empty expectation instead of throwing.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE in a void helper only leaves this helper on failure; the test records the failure
// and goes on. Truncate matters where a hook rewrites the partial file with shorter content, down
// to nothing.
void writeAll(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Fills n bytes one at a time; bounded(256) yields 0 to 255, so every byte value can occur.
// Uninitialized skips zero-filling because each byte is overwritten.
QByteArray randomBytes(qint64 n) {
    QByteArray b(n, Qt::Uninitialized);
    auto* g = QRandomGenerator::global();
    for (qint64 i = 0; i < n; ++i)
        b[i] = char(g->bounded(256));
    return b;
}

// What is in a folder, hidden entries included.
QStringList entriesOf(const QString& folder) {
    // Sorted by name, so listings compare as exact QStringLists. Hidden is needed because staging
    // folders start with ".vesmund-" and must show up if one is left behind.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Reads four bytes at `at` as a big-endian number. Callers read a two-byte field by putting two
// zero bytes in front: 00 00 00 06 gives 6. Each byte goes through uint8_t first so a set high bit
// is not sign-extended into the upper bits.
uint32_t be32(const QByteArray& b, qsizetype at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint8_t(b[at + 3]);
}

// The record lengths of an encrypted file.
QList<uint32_t> recordLengths(const QByteArray& file, qint64 bodyOffset) {
    QList<uint32_t> lengths;
    // Each record is a 4-byte big-endian length followed by that many bytes, and the walk starts
    // at the first length field. It stops once fewer than four bytes remain, so a cut-off length
    // field is not read; a length that runs past the end is still listed.
    qsizetype at = bodyOffset;
    while (at + 4 <= file.size()) {
        const uint32_t len = be32(file, at);
        lengths.append(len);
        at += 4 + len;
    }
    return lengths;
}

// The description of what `f` throws; empty when it throws nothing.
template <typename F> QString failureOf(F&& f) {
    // Only std::exception is caught; anything else escapes and fails the test. The empty result
    // for success is what the tamper table reads as "decrypts".
    try {
        f();
    } catch (const std::exception& e) {
        return describe(e);
    }
    return {};
}

// Builds an encrypted file by hand from its pieces: `magicBytes`, iterations and records of `plain`
// (chunked by 1 MiB), with the additional data a version-1 or version-2 writer uses.
QByteArray handMade(const QByteArray& magicBytes, uint32_t iterations, const QString& password,
                    const QByteArray& plain, const QByteArray& hint = "hint",
                    const QByteArray& name = "doc.txt", char kind = 0) {
    // Sixteen fixed 's' bytes. Magic (8 bytes) plus kind (1) plus salt (16) puts the iteration
    // count at offset 25 and the hint length at 29, the offsets the tests below patch.
    const QByteArray salt(16, 's');
    QByteArray header = magicBytes;
    header.append(kind);
    header.append(salt);
    // The iteration count goes in big-endian, most significant byte first (shifts 24, 16, 8, 0).
    for (int s = 24; s >= 0; s -= 8)
        header.append(char((iterations >> s) & 0xff));
    // Hint, then name, each after a two-byte big-endian length. With the default hint "hint", the
    // name length sits at 35 and the name at 37.
    for (const QByteArray& field : {hint, name}) {
        header.append(char(field.size() >> 8));
        header.append(char(field.size() & 0xff));
        header.append(field);
    }
    // A version-1 record authenticates only the magic as its prefix, while version 2 authenticates
    // the whole header. So in version 2 any header byte changed later makes record 0 fail to open.
    const QByteArray prefix = magicBytes == magicV1 ? magicV1 : header;
    const Key key = deriveKey(password, salt, iterations);
    QByteArray out = header;
    // A record is the last one when it carries fewer than chunkSize bytes. A plain size that is a
    // multiple of chunkSize, 0 included, therefore ends with an empty record. For example,
    // chunkSize gives a full record and then an empty one, and 3 * chunkSize + 100 gives three
    // full records and one of 100 bytes.
    for (qint64 i = 0, at = 0;; ++i) {
        const qint64 n = std::min<qint64>(chunkSize, plain.size() - at);
        const bool last = n < chunkSize;
        // Additional data is the prefix, the record index and the last flag. This ties each box to
        // its file, its position and whether it may end the file.
        const QByteArray box = seal(key, plain.constData() + at, n, aad(prefix, uint64_t(i), last));
        for (int s = 24; s >= 0; s -= 8)
            out.append(char((uint32_t(box.size()) >> s) & 0xff));
        out.append(box);
        at += n;
        if (last) break;
    }
    return out;
}

// Runs the system bsdtar to build ZIP payloads independently of the code under test, and returns
// its exit status; 60 is the limit handed to runProcess.
int bsdtar(const QStringList& args) {
    return runProcess(QStringLiteral("/usr/bin/bsdtar"), args, 60).status;
}

} // namespace

// MARK: Known answers

TEST(EncryptionVectors, Pbkdf2HmacSha256FromRfc7914) {
    // RFC 7914 section 11; a 32-byte key is the first half of the 64-byte outputs given there.
    struct Case {
        const char* password;
        const char* salt;
        uint32_t iterations;
        const char* hex;
    } cases[] = {
        {"passwd", "salt", 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
        {"Password", "NaCl", 80000, "4ddc1f9a8753e5b38e315758593ec76038f07aaabca1c6f932638d0b67bc52f2"},
    };
    for (const Case& c : cases) {
        // Each derived 32-byte key is compared in hex with the first half of the RFC output. The
        // password is printed on failure to tell the two cases apart.
        const Key key = deriveKey(QString::fromLatin1(c.password), QByteArray(c.salt), c.iterations);
        EXPECT_EQ(key.toByteArray().toHex(), QByteArray(c.hex)) << c.password;
    }
}

namespace {
// One parsed vector; `fail` marks a case whose tag must not verify.
struct GcmCase {
    QByteArray key, iv, pt, aad, ct, tag;
    bool fail = false;
};
// The 96-bit-IV, 128-bit-tag cases of a NIST CAVS response file.
QList<GcmCase> readCavs(const QString& file) {
    QList<GcmCase> cases;
    QFile f(file);
    // An unreadable file yields no cases, which the callers' size assertion then reports.
    if (!f.open(QIODevice::ReadOnly)) return cases;
    // `wanted` says whether the case being built lies in a section with a 96-bit IV and a 128-bit
    // tag; `open` says a case has started and is not yet stored.
    bool wanted = false;
    GcmCase c;
    bool open = false;
    // Stores the case under construction only if one is open and wanted, then starts a fresh one.
    // It runs at each "Count" line and once after the loop, so the final case is kept too.
    const auto flush = [&] {
        if (open && wanted) cases.append(c);
        c = GcmCase();
        open = false;
    };
    int ivLen = 0, tagLen = 0;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        // Section headers look like "[IVlen = 96]": the text after '=' is trimmed, the closing
        // bracket chopped off, and the rest parsed as a number.
        if (line.startsWith("[IVlen")) ivLen = line.mid(line.indexOf('=') + 1).trimmed().chopped(1).toInt();
        if (line.startsWith("[Taglen")) tagLen = line.mid(line.indexOf('=') + 1).trimmed().chopped(1).toInt();
        if (line.startsWith("Count")) {
            flush();
            open = true;
            // The filter is fixed when a case starts, from the most recent section headers.
            wanted = ivLen == 96 && tagLen == 128;
            continue;
        }
        // "FAIL" has no '=', so it must be flagged here, before the check below skips the line.
        if (line == "FAIL") c.fail = true;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0) continue;
        const QByteArray k = line.left(eq).trimmed();
        // Values are hex; an empty value such as an empty PT gives an empty array.
        const QByteArray v = QByteArray::fromHex(line.mid(eq + 1).trimmed());
        if (k == "Key") c.key = v;
        if (k == "IV") c.iv = v;
        if (k == "PT") c.pt = v;
        if (k == "AAD") c.aad = v;
        if (k == "CT") c.ct = v;
        if (k == "Tag") c.tag = v;
    }
    flush();
    return cases;
}
} // namespace

// Sealing with the vector's IV must reproduce iv + ct + tag exactly, which is the box layout
// sealWith writes. Opening that box must then return the plaintext.
TEST(EncryptionVectors, AesGcmEncryptVectorsFromNist) {
    const QList<GcmCase> cases = readCavs(vectors + QStringLiteral("gcmEncryptExtIV256.rsp"));
    ASSERT_GT(cases.size(), 100) << "python3-cryptography-vectors is not installed";
    for (const GcmCase& c : cases) {
        const Key key = Key::fromBytes(c.key);
        const QByteArray box = sealWith(key, c.iv, c.pt.constData(), c.pt.size(), c.aad);
        ASSERT_EQ(box, c.iv + c.ct + c.tag);
        QByteArray plain;
        ASSERT_TRUE(open(key, box.constData(), box.size(), c.aad, plain));
        ASSERT_EQ(plain, c.pt);
    }
}

TEST(EncryptionVectors, AesGcmDecryptVectorsFromNist) {
    const QList<GcmCase> cases = readCavs(vectors + QStringLiteral("gcmDecrypt256.rsp"));
    ASSERT_GT(cases.size(), 100) << "python3-cryptography-vectors is not installed";
    // Counts rejected cases. The final EXPECT_GT shows that FAIL cases were really present and
    // exercised, not just absent from the file.
    int failing = 0;
    for (const GcmCase& c : cases) {
        const QByteArray box = c.iv + c.ct + c.tag;
        QByteArray plain;
        const bool opened = open(Key::fromBytes(c.key), box.constData(), box.size(), c.aad, plain);
        // open must fail exactly for the cases marked FAIL and succeed for all others.
        ASSERT_EQ(opened, !c.fail);
        if (opened)
            ASSERT_EQ(plain, c.pt);
        else
            ++failing;
    }
    EXPECT_GT(failing, 0);
}

TEST(EncryptionPieces, AdditionalDataAndLengthPrefix) {
    // aad is the prefix, then the index as 8 big-endian bytes, then one flag byte. For example
    // "AB", 0x0102030405060708 and true give 4142, 0102030405060708, 01; false ends in 00.
    EXPECT_EQ(aad("AB", 0x0102030405060708ULL, true).toHex(), QByteArray("414201020304050607080"
                                                                         "1"));
    EXPECT_EQ(aad("AB", 0, false).toHex(), QByteArray("4142000000000000000000"));
    EXPECT_EQ(lengthPrefixed(QString()).toHex(), QByteArray("0000"));
    // Two-byte big-endian length, then UTF-8: "ё" is the two bytes d1 91, hence 0002d191.
    EXPECT_EQ(lengthPrefixed(QStringLiteral("ё")).toHex(), QByteArray("0002d191"));
    // 65,535 bytes fit; one more character is dropped whole, never cut inside.
    const QString fits(65535, u'a');
    // 65 535 one-byte characters fill the two-byte length exactly.
    EXPECT_EQ(lengthPrefixed(fits).size(), 2 + 65535);
    // 65 534 bytes plus the two bytes of "ё" would make 65 536, one too many, so the whole "ё" is
    // dropped and the length reads 65 534.
    const QString over = QString(65534, u'a') + QStringLiteral("ё");
    const QByteArray cut = lengthPrefixed(over);
    EXPECT_EQ(cut.size(), 2 + 65534);
    // Reads the two-byte length by padding it to four bytes for be32.
    EXPECT_EQ(be32(QByteArray(2, 0) + cut, 0), 65534u);
    // A family emoji is one user-perceived character of several code points: all or nothing.
    const QString family = QStringLiteral("👨‍👩‍👧");
    // 65 530 'b's leave five bytes of room. The emoji's first code point alone would fit, but the
    // expected result keeps none of the emoji.
    const QString tail = QString(65530, u'b') + family;
    const QByteArray cutFamily = lengthPrefixed(tail);
    EXPECT_EQ(cutFamily.mid(2), QByteArray(65530, 'b'));
}

TEST(EncryptionPieces, StoredNameCheck) {
    // Empty, ".", "..", a slash, a NUL and the ".vesmund-" staging prefix are all refused with one
    // message. Names that merely start with a dot, or are "...", come back unchanged.
    for (const QString& bad :
         {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("/"),
          QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QStringLiteral(".vesmund-1234")})
        EXPECT_EQ(
            failureOf([&] { safeName(bad); }),
            QStringLiteral("В зашифрованном файле записано недопустимое имя. Файл подделан или повреждён."))
            << bad.toStdString();
    for (const QString& good :
         {QStringLiteral("Фото 2024"), QStringLiteral(".hidden"), QStringLiteral("...")})
        EXPECT_EQ(safeName(good), good);
}

// MARK: Format

TEST(EncryptionFormat, LayoutOfWrittenFiles) {
    Fixture fx;
    // 28 is the box of an empty record, consistent with a 12-byte nonce plus a 16-byte tag as in
    // the GCM vectors; 29 is the box of one byte; maxBox is the box of a full chunk. Sizes that
    // are multiples of chunkSize end with an empty record.
    struct Case {
        qint64 size;
        QList<uint32_t> records;
    } cases[] = {
        {0, {28}},
        {1, {29}},
        {chunkSize, {maxBox, 28}},
        {chunkSize + 1, {maxBox, 29}},
        {3 * chunkSize, {maxBox, maxBox, maxBox, 28}},
    };
    for (const Case& c : cases) {
        const QString src =
            fx.homePath(QStringLiteral("in-") + QString::number(c.size) + QStringLiteral(".bin"));
        const QByteArray plain = randomBytes(c.size);
        writeAll(src, plain);
        // Encrypts with hint "кот"; the result lands beside the source with ".vesmund" appended.
        const QString out = encrypt(src, QStringLiteral("пароль"), QStringLiteral("кот"));
        EXPECT_EQ(out, src + QStringLiteral(".vesmund"));
        const QByteArray file = readAll(out);
        EXPECT_EQ(file.left(8), QByteArray("VESMUND2"));
        // Kind byte 0 marks a single file.
        EXPECT_EQ(file.at(8), 0);
        // The iteration count the writer chose, stored big-endian at offset 25.
        EXPECT_EQ(file.mid(25, 4).toHex(), QByteArray("000927c0"));
        // A hint length of 6: "кот" is three Cyrillic letters of two UTF-8 bytes each, at offsets
        // 31 to 36, so the name length sits at 37 and the name starts at 39.
        EXPECT_EQ(file.mid(29, 2).toHex(), QByteArray("0006"));
        EXPECT_EQ(file.mid(31, 6), QStringLiteral("кот").toUtf8());
        const QByteArray name = QFileInfo(src).fileName().toUtf8();
        EXPECT_EQ(qsizetype(be32(QByteArray(2, 0) + file.mid(37, 2), 0)), name.size());
        EXPECT_EQ(file.mid(39, name.size()), name);
        // With this 6-byte hint the body starts right after the name, at 39 plus the name's size.
        EXPECT_EQ(recordLengths(file, 39 + name.size()), c.records) << c.size;

        const Header h = readHeader(out);
        EXPECT_EQ(h, (Header{false, QStringLiteral("кот"), QFileInfo(src).fileName()}));
        // The source is removed first so decryption can take its plain name instead of a numbered
        // one.
        QFile::remove(src);
        const QString back = decrypt(out, QStringLiteral("пароль"));
        EXPECT_EQ(back, src);
        EXPECT_EQ(readAll(back), plain) << c.size;
        EXPECT_TRUE(QFile::exists(out)); // the encrypted file stays
    }
    // Nothing hidden was left behind.
    for (const QString& e : entriesOf(fx.home()))
        EXPECT_FALSE(e.startsWith(QStringLiteral(".vesmund-"))) << e.toStdString();
}

TEST(EncryptionFormat, TamperingIsCaughtWithItsText) {
    Fixture fx;
    // Written at the lowest accepted iteration count, so the many decryptions below stay quick.
    const QString out = fx.homePath(QStringLiteral("secret.bin.vesmund"));
    // 3 * chunkSize + 100 bytes give four records: three full and a last one of 100 bytes. The
    // lowest accepted count keeps the roughly 25 decryptions quick.
    writeAll(out, handMade(magic, minIterations, QStringLiteral("right"), randomBytes(3 * chunkSize + 100),
                           "hint", "secret.bin"));
    const QByteArray good = readAll(out);
    // bodyOffset is where record 0's length field starts.
    const qint64 body = Encryption::parseHeader(out).bodyOffset;
    const QList<uint32_t> lengths = recordLengths(good, body);
    ASSERT_EQ(lengths.size(), 4);
    // Offsets of records 0…3 (their length fields).
    QList<qsizetype> at{body};
    for (int i = 1; i < 4; ++i)
        at.append(at[i - 1] + 4 + lengths[i - 1]);
    const auto record = [&](int i) { return good.mid(at[i], 4 + lengths[i]); };
    // XOR with 0x40 changes a single bit. The array is taken by value, so `good` stays intact for
    // the other cases.
    const auto flip = [](QByteArray b, qsizetype i) {
        b[i] = char(b[i] ^ 0x40);
        return b;
    };
    const QString wrong = QStringLiteral("Неверный пароль.");
    const QString damaged = QStringLiteral("Файл повреждён.");
    const QString truncated = QStringLiteral("Файл обрезан или повреждён.");
    const QString notOurs = QStringLiteral("Это не файл, зашифрованный Kalvoro.");
    QByteArray zeroLength = good;
    // A length of zero and a length of 0x80000000 in record 1 are both expected to read as damage,
    // not as truncation.
    zeroLength.replace(at[1], 4, QByteArray(4, 0));
    QByteArray hugeLength = good;
    hugeLength.replace(at[1], 4, QByteArray::fromHex("80000000"));
    QByteArray badIterationsLow = good, badIterationsHigh = good;
    // One below and one above the accepted range, per the trailing comments, make the header not
    // ours.
    badIterationsLow.replace(25, 4, QByteArray::fromHex("0001869f"));  // 99 999
    badIterationsHigh.replace(25, 4, QByteArray::fromHex("00989681")); // 10 000 001
    struct Case {
        const char* what;
        QByteArray bytes;
        QString password;
        QString text; // empty: decrypts
    } cases[] = {
        {"wrong password", good, QStringLiteral("wrong"), wrong},
        {"kind byte", flip(good, 8), QStringLiteral("right"), wrong},
        {"salt", flip(good, 12), QStringLiteral("right"), wrong},
        {"hint", flip(good, 31), QStringLiteral("right"), wrong},
        {"name", flip(good, body - 2), QStringLiteral("right"), wrong},
        {"record 0 data", flip(good, at[0] + 100), QStringLiteral("right"), wrong},
        {"record 2 data", flip(good, at[2] + 100), QStringLiteral("right"), damaged},
        {"record 1 nonce", flip(good, at[1] + 5), QStringLiteral("right"), damaged},
        {"last tag", flip(good, good.size() - 1), QStringLiteral("right"), damaged},
        {"records 0 and 1 swapped", good.left(body) + record(1) + record(0) + record(2) + record(3),
         QStringLiteral("right"), wrong},
        {"records 1 and 2 swapped", good.left(body) + record(0) + record(2) + record(1) + record(3),
         QStringLiteral("right"), damaged},
        {"last record dropped", good.left(at[3]), QStringLiteral("right"), truncated},
        {"cut inside a box", good.left(at[2] + 1000), QStringLiteral("right"), truncated},
        {"cut inside a length", good.left(at[2] + 2), QStringLiteral("right"), truncated},
        {"header only", good.left(body), QStringLiteral("right"), truncated},
        {"header only, wrong password", good.left(body), QStringLiteral("x"), truncated},
        {"length 0", zeroLength, QStringLiteral("right"), damaged},
        {"length 2 GiB", hugeLength, QStringLiteral("right"), damaged},
        {"ten bytes", good.left(10), QStringLiteral("right"), notOurs},
        {"other magic", QByteArray("VESMUND3") + good.mid(8), QStringLiteral("right"), notOurs},
        {"iterations 99 999", badIterationsLow, QStringLiteral("right"), notOurs},
        {"iterations 10 000 001", badIterationsHigh, QStringLiteral("right"), notOurs},
        {"empty file", QByteArray(), QStringLiteral("right"), notOurs},
        {"bytes appended", good + QByteArray("trailing garbage"), QStringLiteral("right"), QString()},
    };
    // Any failure in record 0 or in an authenticated header byte (kind, salt, hint, name) reads as
    // a wrong password, since a wrong key also first fails at record 0. Failures in later records
    // read as damage, and a missing tail as truncation. A header with no records is truncated
    // whatever the password, since no record exists to test it against. Bytes after the last
    // record are ignored.
    for (const Case& c : cases) {
        // The "t" folder is rebuilt for each case and removed afterwards, so leftovers of one case
        // cannot mask another's.
        const QString tampered = fx.homePath(QStringLiteral("t/secret.bin.vesmund"));
        QDir().mkpath(fx.homePath(QStringLiteral("t")));
        writeAll(tampered, c.bytes);
        QString result;
        const QString text = failureOf([&] { result = decrypt(tampered, c.password); });
        EXPECT_EQ(text, c.text) << c.what;
        // No staging folder and no output after a failure; the encrypted file untouched.
        QStringList expected{QStringLiteral("secret.bin.vesmund")};
        // A case that decrypts leaves "secret.bin" beside the sealed file, and it sorts first.
        if (c.text.isEmpty()) expected.prepend(QStringLiteral("secret.bin"));
        EXPECT_EQ(entriesOf(fx.homePath(QStringLiteral("t"))), expected) << c.what;
        // The sealed file must be byte for byte what was written, after success and failure alike.
        EXPECT_EQ(readAll(tampered), c.bytes) << c.what;
        QDir(fx.homePath(QStringLiteral("t"))).removeRecursively();
    }
}

TEST(EncryptionFormat, VersionOneAndIterationBoundsAreRead) {
    Fixture fx;
    // chunkSize + 7 gives a full record and a last one of 7 bytes, so both kinds of record are
    // read in each version.
    const QByteArray plain = randomBytes(chunkSize + 7);
    struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"version 1", handMade(magicV1, 100000, QStringLiteral("pw"), plain)},
        {"version 2 at 100 000", handMade(magic, 100000, QStringLiteral("pw"), plain)},
    };
    for (const Case& c : cases) {
        const QString file = fx.homePath(QStringLiteral("x.vesmund"));
        writeAll(file, c.bytes);
        const QString back = decrypt(file, QStringLiteral("pw"));
        // handMade stores "doc.txt" by default, so that is the restored name.
        EXPECT_EQ(back, fx.homePath(QStringLiteral("doc.txt"))) << c.what;
        EXPECT_EQ(readAll(back), plain) << c.what;
        QFile::remove(back);
    }
    // The highest accepted count is read too (its key takes long to derive, so the header only).
    QByteArray highest = handMade(magic, minIterations, QStringLiteral("pw"), QByteArray("abc"));
    // Built cheaply at minIterations, then offset 25 is overwritten with 10 000 000, the top of
    // the range. Only the header is read, because the records no longer match that count.
    highest.replace(25, 4, QByteArray::fromHex("00989680"));
    writeAll(fx.homePath(QStringLiteral("high.vesmund")), highest);
    EXPECT_EQ(readHeader(fx.homePath(QStringLiteral("high.vesmund"))).originalName,
              QStringLiteral("doc.txt"));
    // Version 1 does not authenticate its hint: a changed hint goes unnoticed there.
    QByteArray v1 = handMade(magicV1, 100000, QStringLiteral("pw"), QByteArray("abc"));
    // Offset 31 is the hint's first byte, the 'h' of "hint". Version-1 additional data holds only
    // the magic, so the records still open.
    v1[31] = 'H';
    const QString file = fx.homePath(QStringLiteral("v1.vesmund"));
    writeAll(file, v1);
    EXPECT_EQ(readHeader(file).hint, QStringLiteral("Hint"));
    EXPECT_EQ(readAll(decrypt(file, QStringLiteral("pw"))), QByteArray("abc"));
}

TEST(EncryptionFormat, HostileHeaderFields) {
    Fixture fx;
    const QString file = fx.homePath(QStringLiteral("h.vesmund"));
    const QString badName =
        QStringLiteral("В зашифрованном файле записано недопустимое имя. Файл подделан или повреждён.");
    // Each name must be refused both by readHeader and by decrypt, and afterwards only the sealed
    // file may remain in home.
    for (const QByteArray& name : {QByteArray(".."), QByteArray(""), QByteArray("a/b"),
                                   QByteArray(".vesmund-x"), QByteArray("a\0b", 3)}) {
        writeAll(file, handMade(magic, 100000, QStringLiteral("pw"), "x", "hint", name));
        EXPECT_EQ(failureOf([&] { readHeader(file); }), badName);
        EXPECT_EQ(failureOf([&] { decrypt(file, QStringLiteral("pw")); }), badName);
        EXPECT_EQ(entriesOf(fx.home()), QStringList{QStringLiteral("h.vesmund")});
    }
    // A hint that is not UTF-8 is shown with replacement marks; a kind byte of 2 is a single file.
    writeAll(file, handMade(magic, 100000, QStringLiteral("pw"), "x", QByteArray("\xff\xfe ok"), "n.txt", 2));
    const Header h = readHeader(file);
    EXPECT_FALSE(h.isFolder);
    EXPECT_EQ(h.hint,
              QString(QChar::ReplacementCharacter) + QChar::ReplacementCharacter + QStringLiteral(" ok"));
    EXPECT_EQ(readAll(decrypt(file, QStringLiteral("pw"))), QByteArray("x"));
    // Lengths that point past the end of a short file: not ours.
    QByteArray cut = handMade(magic, 100000, QStringLiteral("pw"), "x").left(31);
    cut.append("\xff\xff");
    writeAll(file, cut);
    EXPECT_EQ(failureOf([&] { readHeader(file); }), QStringLiteral("Это не файл, зашифрованный Kalvoro."));
    // A missing file gives the open-failure text, not the not-ours text.
    EXPECT_EQ(failureOf([&] { readHeader(fx.homePath(QStringLiteral("missing.vesmund"))); }),
              QStringLiteral("Не удалось открыть файл."));
}

// MARK: Files and folders

TEST(EncryptionFiles, FreeNamesNeverOverwrite) {
    Fixture fx;
    const QString src = Fixture::writeFile(fx.homePath(QStringLiteral("report.pdf")), QByteArray("pdf"));
    // The plain ".vesmund" name is taken by an older file, so encryption puts " 2" before the
    // extension and leaves the older file as it was.
    Fixture::writeFile(fx.homePath(QStringLiteral("report.pdf.vesmund")), QByteArray("older"));
    const QString out = encrypt(src, QStringLiteral("pw"), QString());
    EXPECT_EQ(out, fx.homePath(QStringLiteral("report.pdf 2.vesmund")));
    EXPECT_EQ(readAll(fx.homePath(QStringLiteral("report.pdf.vesmund"))), QByteArray("older"));
    // report.pdf is still there: the restored copy takes the next free name.
    EXPECT_EQ(decrypt(out, QStringLiteral("pw")), fx.homePath(QStringLiteral("report 2.pdf")));
    EXPECT_EQ(readAll(src), QByteArray("pdf"));
}

TEST(EncryptionFiles, FoldersWithLinksAndEmptyFoldersRoundTrip) {
    Fixture fx;
    const QString dir = fx.homePath(QStringLiteral("Photos"));
    Fixture::writeFile(dir + QStringLiteral("/a b.txt"), QByteArray("alpha"));
    Fixture::writeFile(dir + QStringLiteral("/deep/Ёлка.jpg"), randomBytes(chunkSize + 5));
    Fixture::mkdirs(dir + QStringLiteral("/empty"));
    // A relative link inside the folder and an absolute one pointing outside; both must come back
    // as links to the same targets rather than as copies.
    Fixture::symlink(QStringLiteral("a b.txt"), dir + QStringLiteral("/inner link"));
    Fixture::symlink(QStringLiteral("/etc/passwd"), dir + QStringLiteral("/outer link"));
    const QString out = encrypt(dir, QStringLiteral("pw"), QStringLiteral("h"));
    EXPECT_EQ(out, fx.homePath(QStringLiteral("Photos.vesmund")));
    EXPECT_TRUE(readHeader(out).isFolder);
    // The original is still there, so the folder comes back as "Photos 2".
    const QString back = decrypt(out, QStringLiteral("pw"));
    EXPECT_EQ(back, fx.homePath(QStringLiteral("Photos 2")));
    EXPECT_EQ(readAll(back + QStringLiteral("/a b.txt")), QByteArray("alpha"));
    EXPECT_EQ(readAll(back + QStringLiteral("/deep/Ёлка.jpg")),
              readAll(dir + QStringLiteral("/deep/Ёлка.jpg")));
    EXPECT_TRUE(QFileInfo(back + QStringLiteral("/empty")).isDir());
    EXPECT_EQ(QFileInfo(back + QStringLiteral("/inner link")).symLinkTarget(),
              back + QStringLiteral("/a b.txt"));
    EXPECT_TRUE(QFileInfo(back + QStringLiteral("/outer link")).isSymLink());
    EXPECT_EQ(QFile::symLinkTarget(back + QStringLiteral("/outer link")), QStringLiteral("/etc/passwd"));
    for (const QString& e : entriesOf(fx.home()))
        EXPECT_FALSE(e.startsWith(QStringLiteral(".vesmund-"))) << e.toStdString();
}

TEST(EncryptionFiles, RefusedSourcesLeaveNothing) {
    Fixture fx;
    // Decryption would refuse this stored name: refused before anything is written.
    const QString staged = Fixture::writeFile(fx.homePath(QStringLiteral(".vesmund-notes")), QByteArray("x"));
    // A source named with the staging prefix is refused with a message quoting the name in «». A
    // source that does not exist fails when its output cannot be created.
    EXPECT_TRUE(failureOf([&] { encrypt(staged, QStringLiteral("pw"), QString()); }).contains(u'«'));
    EXPECT_EQ(
        failureOf([&] { encrypt(fx.homePath(QStringLiteral("gone.txt")), QStringLiteral("pw"), QString()); }),
        QStringLiteral("Не удалось создать файл рядом с оригиналом."));
    // Only the file made before the two attempts remains.
    EXPECT_EQ(entriesOf(fx.home()), QStringList{QStringLiteral(".vesmund-notes")});
}

// The disk's root, however it is written (a file manager hands over "/"), has no name to store and no
// folder beside it for the result: the refusal says that, not the rule for names of working folders.
TEST(EncryptionFiles, TheDiskRootIsRefusedForWhatItIs) {
    // Every spelling here resolves to the root, and each must give the root-specific refusal.
    for (const QString root : {QStringLiteral("/"), QStringLiteral("//"), QStringLiteral("/."),
                               QStringLiteral("/.."), QStringLiteral("/./"), QStringLiteral("/../..")}) {
        SCOPED_TRACE(root.toStdString());
        EXPECT_EQ(failureOf([&] { encrypt(root, QStringLiteral("pw"), QString()); }),
                  QStringLiteral("Корень диска «/» зашифровать нельзя: рядом с ним нет папки для "
                                 "зашифрованного файла. Выберите файл или папку внутри него."));
    }
}

// A name that leaves no room for the encrypted file's extension is refused before a byte is read, not
// after the whole file was encrypted; a name that just fits is encrypted.
TEST(EncryptionFiles, ANameWithNoRoomForTheExtensionIsRefusedAtOnce) {
    Fixture fx;
    // 248 'a' plus ".vesmund" is 256 bytes, one over the usual 255-byte name limit; 247 plus 8 is
    // exactly 255.
    const QString tooLong = fx.homePath(QString(248, u'a'));
    const QString fits = fx.homePath(QString(247, u'b'));
    writeAll(tooLong, randomBytes(3 * chunkSize));
    writeAll(fits, randomBytes(100));
    bool written = false;
    // The hook fires once the encrypted file is written, so `written` staying false shows the
    // refusal came first. The expected text is the one the final move gives for ENAMETOOLONG.
    setWrittenHookForTesting([&](const QString&) { written = true; });
    const QString text = failureOf([&] { encrypt(tooLong, QStringLiteral("pw"), QString()); });
    EXPECT_FALSE(written) << "the file was encrypted first";
    setWrittenHookForTesting({});
    EXPECT_EQ(text, QStringLiteral("Не удалось переместить «") + QString(248, u'a') + QStringLiteral(".vesmund» на место: ") +
                        Platform::systemErrorText(ENAMETOOLONG) + u'.');
    EXPECT_EQ(entriesOf(fx.home()), (QStringList{QString(248, u'a'), QString(247, u'b')}));
    EXPECT_EQ(encrypt(fits, QStringLiteral("pw"), QString()), fits + QStringLiteral(".vesmund"));
}

// A pipe that nobody writes to is no file to encrypt or decrypt: it is refused at once instead of
// keeping the section (or, for the header read on choosing, the whole window) waiting for a writer.
TEST(EncryptionFiles, PipesAreRefusedWithoutWaitingForAWriter) {
    Fixture fx;
    const QString notOurs = QStringLiteral("Это не файл, зашифрованный Kalvoro.");
    struct Case {
        const char* what;
        QString name;
        std::function<void(const QString&)> call;
        QString failure;
    };
    const QList<Case> cases = {
        {"header read on choosing", QStringLiteral("pipe.vesmund"), [](const QString& p) { readHeader(p); },
         notOurs},
        {"decryption", QStringLiteral("pipe.vesmund"),
         [](const QString& p) { decrypt(p, QStringLiteral("pw")); }, notOurs},
        {"encryption", QStringLiteral("pipe.txt"),
         [](const QString& p) { encrypt(p, QStringLiteral("pw"), QString()); },
         QStringLiteral("Шифровать можно только обычные файлы и папки.")},
    };
    for (const Case& c : cases) {
        const QString pipe = fx.homePath(c.name);
        // A FIFO with no writer; a blocking open for reading would wait forever, so the call
        // returning at all is part of the check.
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0) << c.what;
        EXPECT_EQ(failureOf([&] { c.call(pipe); }), c.failure) << c.what;
        // Only the pipe remains: no staging folder and no output.
        EXPECT_EQ(entriesOf(fx.home()), QStringList{c.name}) << c.what;
        QFile::remove(pipe);
    }
}

TEST(EncryptionFiles, FailedWriteRemovesThePartialFile) {
    Fixture fx;
    const QString src = fx.homePath(QStringLiteral("big.bin"));
    writeAll(src, randomBytes(3 * chunkSize));
    // A file-size limit makes the writes fail half way, as a full disk would.
    struct rlimit old;
    ::getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Lowers the soft file-size limit to one and a half chunks. With SIGXFSZ ignored, writing past
    // the limit fails with an error instead of ending the process, so writing the second record
    // fails.
    struct rlimit small = old;
    small.rlim_cur = chunkSize + chunkSize / 2;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const QString text = failureOf([&] { encrypt(src, QStringLiteral("pw"), QString()); });
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Не удалось записать зашифрованный файл: ")))
        << text.toStdString();
    EXPECT_EQ(entriesOf(fx.home()), QStringList{QStringLiteral("big.bin")});
    // The source keeps its full size.
    EXPECT_EQ(QFileInfo(src).size(), 3 * chunkSize);
}

TEST(EncryptionFiles, DecryptedFolderMustBeARealFolderOfItsName) {
    Fixture fx;
    // An archive whose top entry is a link named like the folder, and one whose top has another name.
    const QString linkDir = Fixture::mkdirs(fx.homePath(QStringLiteral("src")));
    Fixture::symlink(QStringLiteral("/etc"), linkDir + QStringLiteral("/Photos"));
    Fixture::writeFile(fx.homePath(QStringLiteral("Other/x")), QByteArray("x"));
    // A link named "Photos" pointing at /etc, and a real folder with another name. Both are packed
    // and sealed as a folder named "Photos", and both must be refused.
    const struct {
        QString folder, member;
    } cases[] = {{linkDir, QStringLiteral("Photos")}, {fx.home(), QStringLiteral("Other")}};
    for (const auto& c : cases) {
        const QString zipped = fx.homePath(QStringLiteral("payload.zip"));
        QFile::remove(zipped);
        ASSERT_EQ(bsdtar({QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("-cf"), zipped,
                          QStringLiteral("-C"), c.folder, c.member}),
                  0);
        const QString file = fx.homePath(QStringLiteral("p.vesmund"));
        // Empty hint, stored name "Photos", kind 1 so it is read as a folder.
        writeAll(file, handMade(magic, 100000, QStringLiteral("pw"), readAll(zipped), "", "Photos", 1));
        EXPECT_EQ(failureOf([&] { decrypt(file, QStringLiteral("pw")); }),
                  QStringLiteral("В архиве нет ожидаемой папки."))
            << c.member.toStdString();
        // No "Photos" of any kind may appear in home.
        EXPECT_FALSE(QFileInfo::exists(fx.homePath(QStringLiteral("Photos"))));
        for (const QString& e : entriesOf(fx.home()))
            EXPECT_FALSE(e.startsWith(QStringLiteral(".vesmund-"))) << e.toStdString();
    }
}

TEST(EncryptionFiles, HostileZipInsideIsRefused) {
    Fixture fx;
    // A ZIP whose member climbs out of the folder with "..": unpacking fails and writes nothing outside.
    const QString work = Fixture::mkdirs(fx.homePath(QStringLiteral("w/Photos")));
    Fixture::writeFile(work + QStringLiteral("/ok.txt"), QByteArray("ok"));
    const QString zipped = fx.homePath(QStringLiteral("evil.zip"));
    // The -s substitution stores ok.txt under a path that climbs two levels out of Photos.
    ASSERT_EQ(bsdtar({QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("-cf"), zipped,
                      QStringLiteral("-C"), work, QStringLiteral("-s"),
                      QStringLiteral(",^ok.txt$,Photos/../../escaped.txt,"), QStringLiteral("ok.txt")}),
              0);
    const QString file = fx.homePath(QStringLiteral("p.vesmund"));
    writeAll(file, handMade(magic, 100000, QStringLiteral("pw"), readAll(zipped), "", "Photos", 1));
    EXPECT_EQ(failureOf([&] { decrypt(file, QStringLiteral("pw")); }),
              QStringLiteral("В архиве есть путь «Photos/../../escaped.txt», который ведёт за пределы папки "
                             "или через ссылку. Распаковка отменена."));
    EXPECT_FALSE(QFileInfo::exists(fx.homePath(QStringLiteral("escaped.txt"))));
    // Neither home nor the fixture's base folder may receive the escaped file, and no Photos
    // folder is made.
    EXPECT_FALSE(QFileInfo::exists(fx.base() + QStringLiteral("/escaped.txt")));
    EXPECT_FALSE(QFileInfo::exists(fx.homePath(QStringLiteral("Photos"))));
}

// Names of every kind people have on Linux come back byte for byte, in files and folders alike.
TEST(EncryptionFiles, EveryNameKindRoundTripsByteForByte) {
    Fixture fx;
    const QByteArray dir = QFile::encodeName(fx.homePath(QStringLiteral("Names")));
    ASSERT_TRUE(NameKinds::populate(dir));
    const QByteArrayList before = NameKinds::picture(dir);
    const QString out = encrypt(QFile::decodeName(dir), QStringLiteral("pw"), QString());
    const QString back = decrypt(out, QStringLiteral("pw"));
    // "Names" still exists, so the restored folder is "Names 2". Its NameKinds::shown listing must
    // match the source's.
    EXPECT_EQ(back, fx.homePath(QStringLiteral("Names 2")));
    const QByteArrayList after = NameKinds::picture(QFile::encodeName(back));
    EXPECT_EQ(NameKinds::shown(after), NameKinds::shown(before));
    // Encrypting does not change the source tree.
    EXPECT_EQ(NameKinds::picture(dir), before);
}

// A name that reached us altered (not valid UTF-8) names nothing: refused before anything is made.
TEST(EncryptionFiles, NamesThatCannotRoundTripAreRefusedUntouched) {
    Fixture fx;
    const QByteArray home = QFile::encodeName(fx.home());
    ASSERT_TRUE(NameKinds::writeRaw(home + "/caf\xe9.txt", "coffee"));
    ASSERT_EQ(::mkdir((home + "/\x8e\xe2\xe7\xa5\xe2").constData(), 0755), 0);
    ASSERT_TRUE(NameKinds::writeRaw(home + "/\x8e\xe2\xe7\xa5\xe2/inner.txt", "inner"));
    // A sealed file whose own name is not UTF-8; its content is just the magic.
    ASSERT_TRUE(NameKinds::writeRaw(home + "/\xff.vesmund", "VESMUND2"));
    const QByteArrayList before = NameKinds::picture(home);
    // Decoding each raw name gives replacement characters, so the path names nothing on disk. The
    // message must say so and show the replacement mark.
    for (const QByteArray& name : {QByteArray("caf\xe9.txt"), QByteArray("\x8e\xe2\xe7\xa5\xe2"),
                                   QByteArray("\x8e\xe2\xe7\xa5\xe2/inner.txt")}) {
        const QString path = QFile::decodeName(home + '/' + name);
        const QString text = failureOf([&] { encrypt(path, QStringLiteral("pw"), QString()); });
        EXPECT_TRUE(text.contains(undecodableNameText())) << text.toStdString();
        EXPECT_TRUE(text.contains(QChar::ReplacementCharacter)) << text.toStdString();
    }
    const QString sealed = QFile::decodeName(home + "/\xff.vesmund");
    for (const QString& text :
         {failureOf([&] { readHeader(sealed); }), failureOf([&] { decrypt(sealed, QStringLiteral("pw")); })})
        EXPECT_TRUE(text.contains(undecodableNameText())) << text.toStdString();
    // Nothing on disk changed across all attempts.
    EXPECT_EQ(NameKinds::picture(home), before);
}

// The new file counts only once it has been read back whole: a file spoilt on its way to the disk
// fails the encryption and leaves nothing, so the original is never moved to the Trash for it.
TEST(EncryptionFiles, WrittenFileIsReadBackBeforeItCounts) {
    Fixture fx;
    const QString src = fx.homePath(QStringLiteral("doc.bin"));
    const QByteArray data = randomBytes(chunkSize + 100);
    writeAll(src, data);
    const struct {
        const char* what;
        std::function<void(const QString&)> spoil;
    } cases[] = {
        {"a flipped bit",
         [](const QString& part) {
             QByteArray b = readAll(part);
             // 40 bytes from the end falls inside the last record's box, which is 100 + 28 bytes
             // long.
             b[b.size() - 40] = char(b[b.size() - 40] ^ 1);
             writeAll(part, b);
         }},
        {"the last record lost",
         [](const QString& part) {
             QByteArray b = readAll(part);
             // The plain text is chunkSize + 100, so the last record is a 4-byte length plus a
             // 128-byte box. Chopping 132 bytes drops exactly that record and leaves a file that
             // ends cleanly after a non-last record.
             b.chop(100 + 28 + 4);
             writeAll(part, b);
         }},
        {"an empty file", [](const QString& part) { writeAll(part, {}); }},
    };
    for (const auto& c : cases) {
        // Each spoil runs on the partial file through the hook, between writing and reading back.
        setWrittenHookForTesting(c.spoil);
        const QString text = failureOf([&] { encrypt(src, QStringLiteral("pw"), QString()); });
        setWrittenHookForTesting({});
        EXPECT_EQ(text, QStringLiteral("Записанный зашифрованный файл не прочитался обратно без ошибок. "
                                       "Оригинал не тронут; проверьте диск и попробуйте снова."))
            << c.what;
        // Only the source remains, and its content is unchanged.
        EXPECT_EQ(entriesOf(fx.home()), QStringList{QStringLiteral("doc.bin")}) << c.what;
        EXPECT_EQ(readAll(src), data) << c.what;
    }
    // Without a hook the same source encrypts and decrypts, so the failures above came from the
    // spoiling.
    const QString out = encrypt(src, QStringLiteral("pw"), QString());
    EXPECT_EQ(readAll(decrypt(out, QStringLiteral("pw"))), data);

    // A file long enough to be read back while it is still being written: the same checks hold for
    // the part read beside the writing and for the rest.
    const QString bigSrc = fx.homePath(QStringLiteral("big.bin"));
    // Forty copies of one random chunk plus 100 bytes; setting each chunk's first byte to its
    // index makes all forty chunks differ.
    QByteArray big = randomBytes(chunkSize).repeated(40) + randomBytes(100);
    for (int i = 0; i < 40; ++i)
        big[qsizetype(i) * chunkSize] = char(i);
    writeAll(bigSrc, big);
    const QStringList before = entriesOf(fx.home());
    setWrittenHookForTesting([](const QString& part) {
        const QByteArray name = QFile::encodeName(part);
        struct stat st;
        ASSERT_EQ(::stat(name.constData(), &st), 0);
        // The same 132-byte cut of the last record, done by truncating the path in place instead
        // of rewriting it.
        ASSERT_EQ(::truncate(name.constData(), st.st_size - (100 + 28 + 4)), 0);
    });
    const QString cut = failureOf([&] { encrypt(bigSrc, QStringLiteral("pw"), QString()); });
    setWrittenHookForTesting({});
    EXPECT_EQ(cut, QStringLiteral("Записанный зашифрованный файл не прочитался обратно без ошибок. "
                                  "Оригинал не тронут; проверьте диск и попробуйте снова."));
    EXPECT_EQ(entriesOf(fx.home()), before);
    const QString bigOut = encrypt(bigSrc, QStringLiteral("pw"), QString());
    // With the source gone, the restored copy takes the plain name.
    ASSERT_TRUE(QFile::remove(bigSrc));
    EXPECT_EQ(readAll(decrypt(bigOut, QStringLiteral("pw"))), big);
}

// What the packer could not do is said in Russian, whatever it printed, and nothing is left.
TEST(EncryptionFiles, PackerFailuresAreRussian) {
    Fixture fx;
    const QString folder = Fixture::mkdirs(fx.homePath(QStringLiteral("Photos")));
    Fixture::writeFile(folder + QStringLiteral("/a.txt"), QByteArray("a"));
    // A FIFO cannot go into a ZIP; the message names it relative to the folder's parent.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/pipe")).constData(), 0644), 0);
    EXPECT_EQ(failureOf([&] { encrypt(folder, QStringLiteral("pw"), QString()); }),
              QStringLiteral("«Photos/pipe» — особый файл (канал, устройство или сокет), в ZIP его не сохранить. "
                             "Уберите его и попробуйте снова."));
    EXPECT_EQ(entriesOf(fx.home()), QStringList{QStringLiteral("Photos")});
    // Removed so the next attempt reaches the packer itself.
    ASSERT_EQ(::unlink(QFile::encodeName(folder + QStringLiteral("/pipe")).constData()), 0);

    // A packer that answers in English (a usage line, a crash) is not quoted.
    const QString fake = fakeTool(fx, QStringLiteral("ditto"), "echo 'usage: ditto [options] src dst' >&2; exit 1");
    Platform::setToolPath(QStringLiteral("/usr/bin/ditto"), fake);
    const QString text = failureOf([&] { encrypt(folder, QStringLiteral("pw"), QString()); });
    Platform::resetToolPaths();
    EXPECT_EQ(text, QStringLiteral("Не удалось обработать архив."));
    // Besides Photos, only the "bin" entry is expected afterwards: no output and no staging
    // folder.
    EXPECT_EQ(entriesOf(fx.home()), (QStringList{QStringLiteral("Photos"), QStringLiteral("bin")}));
}

// A source that changes while it is read would come back as neither its old nor its new content, and
// the user may move it to the Trash next: the encryption fails instead of passing the mix off.
TEST(EncryptionFiles, ASourceChangedWhileReadIsNotPassedOff) {
    const QByteArray data = randomBytes(chunkSize + 100);
    const struct {
        const char* what;
        std::function<void(const QString&)> change;
    } cases[] = {
        {"grown",
         [](const QString& src) {
             QFile f(src);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("more");
         }},
        {"cut",
         [](const QString& src) { ASSERT_EQ(::truncate(QFile::encodeName(src).constData(), 10), 0); }},
        {"rewritten in place, same size",
         [](const QString& src) {
             QFile f(src);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.write("XXXX");
         }},
        {"replaced under its name",
         [](const QString& src) {
             const QString other = src + QStringLiteral(".new");
             writeAll(other, QByteArray("new"));
             ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(src).constData()), 0);
         }},
    };
    for (const auto& c : cases) {
        // A fresh Fixture per case, so one case's changed source cannot affect the next.
        Fixture fx;
        const QString src = fx.homePath(QStringLiteral("doc.bin"));
        writeAll(src, data);
        // The hook runs once the encrypted file is written, so each change lands after the source
        // was read.
        setWrittenHookForTesting([&](const QString&) { c.change(src); });
        const QString text = failureOf([&] { encrypt(src, QStringLiteral("pw"), QString()); });
        setWrittenHookForTesting({});
        EXPECT_EQ(text, QStringLiteral("«doc.bin» изменился во время шифрования. Оригинал не тронут; попробуйте "
                                       "снова, когда он перестанет меняться."))
            << c.what;
        // The failure leaves only the source, with no encrypted file.
        EXPECT_EQ(entriesOf(fx.home()), QStringList{QStringLiteral("doc.bin")}) << c.what;
    }
}

// A folder is packed first and the packed copy encrypted after: what changes in the folder during that
// encryption is in neither the copy nor the check made while packing, and the folder may go to the
// Trash next. The encryption fails instead of passing the older copy off.
TEST(EncryptionFiles, AFolderChangedAfterItWasPackedIsNotPassedOff) {
    const struct {
        const char* what;
        std::function<void(const QString&)> change;
    } cases[] = {
        {"a file added", [](const QString& dir) { writeAll(dir + QStringLiteral("/new.txt"), QByteArray("new")); }},
        {"a file added in a subfolder",
         [](const QString& dir) { writeAll(dir + QStringLiteral("/sub/new.txt"), QByteArray("new")); }},
        {"a file rewritten in place, same size",
         [](const QString& dir) {
             QFile f(dir + QStringLiteral("/sub/deep.bin"));
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.write("XXXX");
         }},
        {"a file removed",
         [](const QString& dir) { ASSERT_TRUE(QFile::remove(dir + QStringLiteral("/top.txt"))); }},
    };
    for (const auto& c : cases) {
        Fixture fx;
        const QString dir = Fixture::mkdirs(fx.homePath(QStringLiteral("Docs/sub")));
        const QString docs = fx.homePath(QStringLiteral("Docs"));
        writeAll(docs + QStringLiteral("/top.txt"), QByteArray("top"));
        writeAll(dir + QStringLiteral("/deep.bin"), randomBytes(5000));
        // The change hits the folder after packing, while its packed copy is being encrypted.
        setWrittenHookForTesting([&](const QString&) { c.change(docs); });
        const QString text = failureOf([&] { encrypt(docs, QStringLiteral("pw"), QString()); });
        setWrittenHookForTesting({});
        EXPECT_EQ(text, QStringLiteral("Папка «Docs» изменилась во время шифрования. Оригинал не тронут; "
                                       "попробуйте снова, когда она перестанет меняться."))
            << c.what;
        // Only the folder remains, with no encrypted file.
        EXPECT_EQ(entriesOf(fx.home()), QStringList{QStringLiteral("Docs")}) << c.what;
    }
    // Unchanged, the same folder encrypts.
    Fixture fx;
    const QString docs = Fixture::mkdirs(fx.homePath(QStringLiteral("Docs/sub")));
    writeAll(docs + QStringLiteral("/deep.bin"), randomBytes(5000));
    EXPECT_TRUE(encrypt(fx.homePath(QStringLiteral("Docs")), QStringLiteral("pw"), QString())
                    .endsWith(QStringLiteral("/Docs.vesmund")));
}

// A folder the user keeps read-only comes back from its encrypted file, read-only as it was. Moving a
// folder to another place rewrites its link to its parent, which a folder without write permission
// refuses to anyone but root, so for the user it could never be decrypted at all.
TEST(EncryptionFiles, AReadOnlyFolderComesBack) {
    // 0555 and 0500 are read-only for the owner; 0700 is a writable control.
    for (const mode_t mode : {mode_t(0555), mode_t(0500), mode_t(0700)}) {
        Fixture fx;
        const QString folder = Fixture::mkdirs(fx.homePath(QStringLiteral("Archive/inner")));
        writeAll(folder + QStringLiteral("/photo.jpg"), QByteArray("photo"));
        const QString top = fx.homePath(QStringLiteral("Archive"));
        ASSERT_EQ(::chmod(QFile::encodeName(top).constData(), mode), 0);
        // The body runs through withoutFilePrivileges, and EXPECT_TRUE checks the bool it returns.
        EXPECT_TRUE(withoutFilePrivileges([&] {
            const QString sealed = encrypt(top, QStringLiteral("pw"), QString());
            QString back;
            EXPECT_EQ(failureOf([&] { back = decrypt(sealed, QStringLiteral("pw")); }), QString()) << mode;
            EXPECT_EQ(back, fx.homePath(QStringLiteral("Archive 2"))) << mode;
            EXPECT_EQ(readAll(back + QStringLiteral("/inner/photo.jpg")), QByteArray("photo")) << mode;
            struct stat st;
            ASSERT_EQ(::stat(QFile::encodeName(back).constData(), &st), 0);
            // The restored folder keeps the exact permission bits it was packed with.
            EXPECT_EQ(st.st_mode & 07777, mode) << mode;
            EXPECT_EQ(entriesOf(fx.home()), (QStringList{QStringLiteral("Archive"), QStringLiteral("Archive 2"),
                                                         QStringLiteral("Archive.vesmund")}))
                << mode;
            ::chmod(QFile::encodeName(back).constData(), 0700);
        }));
        ::chmod(QFile::encodeName(top).constData(), 0700);
    }
}

// A decrypted folder keeps its read-only folders. When it cannot land (here its numbered name would be
// longer than the file system allows), the staging folder holding the decrypted files still goes,
// also for a user without the privileges to write past those folders.
TEST(EncryptionFiles, AFailedLandingLeavesNoDecryptedFilesBehind) {
    Fixture fx;
    // A 254-byte name fits the 255-byte limit, but "name 2" would be 256 bytes.
    const QByteArray name(254, 'n');
    const QString src = Fixture::mkdirs(fx.homePath(QStringLiteral("src")));
    const QString locked = Fixture::mkdirs(src + u'/' + QString::fromLatin1(name) + QStringLiteral("/locked"));
    Fixture::writeFile(locked + QStringLiteral("/secret.txt"), QByteArray("secret"));
    // The locked folder is packed as 0555, then made 0755 again so src can be removed.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
    const QString zipped = fx.homePath(QStringLiteral("payload.zip"));
    ASSERT_EQ(bsdtar({QStringLiteral("--format"), QStringLiteral("zip"), QStringLiteral("-cf"), zipped,
                      QStringLiteral("-C"), src, QString::fromLatin1(name)}),
              0);
    ::chmod(QFile::encodeName(locked).constData(), 0755);
    removeItem(src);
    const QByteArray payload = readAll(zipped);
    QFile::remove(zipped);
    const QString file = fx.homePath(QStringLiteral("p.vesmund"));
    // Folder payload stored under the long name, kind 1.
    writeAll(file, handMade(magic, 100000, QStringLiteral("pw"), payload, "", name, 1));
    // The plain name is taken, and the numbered one is too long.
    Fixture::mkdirs(fx.homePath(QString::fromLatin1(name)));
    EXPECT_TRUE(withoutFilePrivileges([&] {
        EXPECT_TRUE(failureOf([&] { decrypt(file, QStringLiteral("pw")); }).startsWith(QStringLiteral("Не удалось переместить")));
        // Only the blocking folder and the sealed file remain, so the staging folder went despite
        // its read-only subfolder.
        EXPECT_EQ(entriesOf(fx.home()), (QStringList{QString::fromLatin1(name), QStringLiteral("p.vesmund")}));
    }));
}

// The item's folder moved away while the work runs, a link to another folder of the user's put in its
// place: the result lands beside the item where it now lies, and neither the other folder nor a
// hidden staging folder holding the plain data keeps anything.
TEST(EncryptionFiles, AFolderSwappedForALinkMidWayKeepsTheResultBesideTheItem) {
    enum class Step { encryptFile, encryptFolder, decryptFolder };
    const struct {
        const char* what;
        Step step;
        const char* result;
        const char* left;
    } cases[] = {
        {"encrypting a file", Step::encryptFile, "notes.txt.vesmund", "Docs|notes.txt|notes.txt.vesmund"},
        {"encrypting a folder", Step::encryptFolder, "Docs.vesmund", "Docs|Docs.vesmund|notes.txt"},
        {"decrypting a folder", Step::decryptFolder, "Docs", "Docs|Docs.vesmund|notes.txt"},
    };
    for (const auto& c : cases) {
        Fixture fx;
        const QString work = fx.homePath(QStringLiteral("Загрузки"));
        const QString moved = fx.homePath(QStringLiteral("Загрузки.old"));
        const QString kept = Fixture::mkdirs(fx.homePath(QStringLiteral("Документы")));
        Fixture::writeFile(kept + QStringLiteral("/keep.txt"), QByteArray("keep"));
        const QString file = Fixture::writeFile(work + QStringLiteral("/notes.txt"), QByteArray("secret"));
        const QString docs = work + QStringLiteral("/Docs");
        Fixture::writeFile(docs + QStringLiteral("/inside.txt"), QByteArray("inside"));
        // Shell text that moves the working folder to "Загрузки.old" and puts a link to
        // "Документы" in its place.
        const QByteArray swap = "mv '" + QFile::encodeName(work) + "' '" + QFile::encodeName(moved) +
                                "' && ln -s '" + QFile::encodeName(kept) + "' '" + QFile::encodeName(work) + "'";
        QString out;
        try {
            if (c.step == Step::decryptFolder) {
                // The folder is sealed first and the real packer path kept, so the fake one can
                // run the swap and then exec the real tool.
                const QString sealed = encrypt(docs, QStringLiteral("pw"), {});
                // The unpacking tool runs after the move and the swap.
                const QString real = Platform::toolPath(QStringLiteral("/usr/bin/ditto"));
                Platform::setToolPath(QStringLiteral("/usr/bin/ditto"),
                                      fakeTool(fx, QStringLiteral("ditto"),
                                               swap + "\nexec '" + QFile::encodeName(real) + "' \"$@\""));
                // The source folder is removed so the restored folder takes the plain name "Docs".
                ASSERT_EQ(removeItem(docs), 0);
                out = decrypt(sealed, QStringLiteral("pw"));
            } else {
                // For the two encryption cases, the swap runs once the encrypted file is written.
                setWrittenHookForTesting([&](const QString&) { ASSERT_EQ(std::system(swap.constData()), 0); });
                out = encrypt(c.step == Step::encryptFile ? file : docs, QStringLiteral("pw"), {});
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.what << ": " << describe(e).toStdString();
        }
        setWrittenHookForTesting({});
        Platform::resetToolPaths();
        // The result must lie in the moved folder. The linked folder must keep only keep.txt, so
        // nothing, not even a staging folder, went through the link.
        EXPECT_EQ(out, moved + u'/' + QString::fromUtf8(c.result)) << c.what;
        EXPECT_EQ(entriesOf(moved).join(u'|'), QString::fromUtf8(c.left)) << c.what;
        EXPECT_EQ(entriesOf(kept).join(u'|'), QStringLiteral("keep.txt")) << c.what;
        if (c.step == Step::decryptFolder)
            EXPECT_EQ(readAll(out + QStringLiteral("/inside.txt")), QByteArray("inside")) << c.what;
    }
}

// A decrypted file is the user's alone whatever the umask lets others read, and stays as private as
// its encrypted file when that one is stricter still. Folders keep the modes they were packed with.
TEST(EncryptionFiles, ADecryptedFileIsPrivate) {
    // Umask 022 leaves new files readable by others, so any privacy must come from the code under
    // test.
    const mode_t oldMask = ::umask(022);
    const struct {
        mode_t source;
        mode_t sealed; // 0: as encryption made it
        mode_t expected;
    } cases[] = {{0600, 0, 0600}, {0644, 0, 0600}, {0666, 0644, 0600}, {0644, 0400, 0400}};
    for (const auto& c : cases) {
        Fixture fx;
        const QString src = Fixture::writeFile(fx.homePath(QStringLiteral("secret.txt")), QByteArray("secret"));
        ASSERT_EQ(::chmod(QFile::encodeName(src).constData(), c.source), 0);
        const QString sealed = encrypt(src, QStringLiteral("pw"), QString());
        // A `sealed` of 0 leaves the encrypted file's mode as encryption made it.
        if (c.sealed) ASSERT_EQ(::chmod(QFile::encodeName(sealed).constData(), c.sealed), 0);
        const QString back = decrypt(sealed, QStringLiteral("pw"));
        EXPECT_EQ(readAll(back), QByteArray("secret"));
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(back).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << c.source << ' ' << c.sealed;
    }
    Fixture fx;
    const QString dir = fx.homePath(QStringLiteral("Shared"));
    const QString open = Fixture::writeFile(dir + QStringLiteral("/open.txt"), QByteArray("o"));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0644), 0);
    const QString back = decrypt(encrypt(dir, QStringLiteral("pw"), QString()), QStringLiteral("pw"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(back + QStringLiteral("/open.txt")).constData(), &st), 0);
    // Inside a folder a 0644 file keeps 0644, as packed.
    EXPECT_EQ(st.st_mode & 07777, mode_t(0644));
    ::umask(oldMask);
}

// A folder holding a path longer than PATH_MAX is encrypted and comes back whole.
TEST(EncryptionFiles, AFolderHoldingAPathPastPathMaxRoundTrips) {
    Fixture fx;
    const QString dir = Fixture::mkdirs(fx.homePath(QStringLiteral("Deep")));
    // Removes both deep trees on any exit from the test, including early ASSERT returns.
    struct Cleanup {
        QStringList paths;
        ~Cleanup() {
            for (const QString& p : paths)
                WalkFaults::removeDeep(p);
        }
    } cleanup{{dir, fx.homePath(QStringLiteral("Deep 2"))}};
    // A chain 60 folders deep; the next line proves the full path is longer than PATH_MAX.
    const std::string rel = WalkFaults::makeDeepChain(dir, 60);
    ASSERT_GT(QFile::encodeName(dir).size() + qsizetype(rel.size()), PATH_MAX);
    ASSERT_TRUE(WalkFaults::writeDeep(dir, rel, "bottom.txt", QByteArray("bottom")));
    QString sealed;
    // Compared as std::string so a failure prints the message.
    ASSERT_EQ(failureOf([&] { sealed = encrypt(dir, QStringLiteral("pw"), QString()); }).toStdString(), "");
    QString back;
    ASSERT_EQ(failureOf([&] { back = decrypt(sealed, QStringLiteral("pw")); }).toStdString(), "");
    EXPECT_EQ(back, fx.homePath(QStringLiteral("Deep 2")));
    // A descriptor of the bottom folder. The file is opened relative to it, so no full path past
    // PATH_MAX is needed.
    const int bottom = WalkFaults::openDeep(back, rel);
    ASSERT_GE(bottom, 0);
    // Zeroed so QByteArray(got) stops after the 6 bytes read.
    char got[16] = {};
    const int f = ::openat(bottom, "bottom.txt", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(f >= 0 ? ::read(f, got, sizeof got) : -1, 6);
    EXPECT_EQ(QByteArray(got), QByteArray("bottom"));
    if (f >= 0) ::close(f);
    ::close(bottom);
}
