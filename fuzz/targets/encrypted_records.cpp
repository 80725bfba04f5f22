// The records of an encrypted file, as decryption and the check of a written file read them. A fuzzer
// cannot forge the records' seals, so the input describes the stream: records sealed with the right
// key (under the right or a wrong index, with or without the last-record flag, with a true or a lying
// length) and raw bytes between them. The reader must hand on exactly the plaintext of the sealed
// records up to the last one, or refuse the stream.
#include "Encryption.h"
#include "Targets.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint32_t kIterations = Encryption::minIterations;
const QString kPassword = QStringLiteral("пароль");

QByteArray be32(uint32_t v) {
    QByteArray out(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        out[i] = char((v >> (24 - 8 * i)) & 0xff);
    return out;
}

const QByteArray& header() {
    static const QByteArray h = Encryption::magic + QByteArray(1, '\0') + QByteArray(Encryption::saltSize, '\x5a') +
                                be32(kIterations) + Encryption::lengthPrefixed(QString()) +
                                Encryption::lengthPrefixed(QStringLiteral("plain.txt"));
    return h;
}

const Encryption::Key& key() {
    static const Encryption::Key k =
        Encryption::deriveKey(kPassword, QByteArray(Encryption::saltSize, '\x5a'), kIterations);
    return k;
}

} // namespace

KALVORO_FUZZ_TARGET(encrypted_records) {
    static const QString path = Fuzz::scratch() + QLatin1String("/records.vesmund");
    QByteArray file = header();
    QByteArray expected;
    bool expectOk = false, decided = false;
    uint64_t next = 0; // the index the reader expects next
    size_t at = 0;
    qint64 full = 0;
    while (at + 3 <= size && !decided) {
        const uint8_t control = data[at];
        const size_t length = std::min<size_t>((size_t(data[at + 1]) << 8) | data[at + 2], size - at - 3);
        const QByteArray bytes(reinterpret_cast<const char*>(data + at + 3), qsizetype(length));
        at += 3 + length;
        const int mode = control & 3;
        if (mode == 1) { // raw bytes
            file += bytes;
            if (!bytes.isEmpty()) decided = true; // nothing unsealed reads as a record
            continue;
        }
        QByteArray plain = bytes;
        if (mode == 3 && full < 4) { // a whole chunk, the input's bytes repeated
            ++full;
            plain = bytes.isEmpty() ? QByteArray(Encryption::chunkSize, 'x')
                                    : bytes.repeated(Encryption::chunkSize / bytes.size() + 1).left(Encryption::chunkSize);
        }
        const bool last = control & 4;
        const uint64_t index = (control & 8) ? next + 1 + (control >> 4) : next;
        const QByteArray box = Encryption::seal(key(), plain.constData(), plain.size(),
                                                Encryption::aad(header(), index, last));
        if (box.isEmpty()) Fuzz::fail("cannot seal");
        uint32_t told = uint32_t(box.size());
        if (mode == 2 && length >= 1) told = uint32_t(told + int8_t(bytes[0])); // a lying length
        file += be32(told) + box;
        if (told != uint32_t(box.size()) || index != next) {
            decided = true;
        } else {
            expected += plain;
            ++next;
            if (last) decided = expectOk = true;
        }
    }
    Fuzz::writeFile(path, file.mid(header().size()));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fuzz::fail("cannot open the stream");
    QByteArray read;
    try {
        const auto end = Encryption::readRecords(fd, key(), header(), [&](const QByteArray& plain) {
            if (read.size() + plain.size() > expected.size() + Encryption::chunkSize) return EFBIG;
            read += plain;
            return 0;
        });
        ::close(fd);
        if (end.readError || end.sinkError) Fuzz::fail("a read or sink failure on a private file");
        if (end.truncated == expectOk)
            Fuzz::fail(expectOk ? "a whole stream read as cut" : "a broken stream read whole");
        if (expectOk && read != expected) Fuzz::fail("the plaintext differs");
        if (!read.startsWith(expected.left(read.size()))) Fuzz::fail("plaintext that was never sealed");
    } catch (const Encryption::Failure& f) {
        ::close(fd);
        if (expectOk) Fuzz::fail("a whole stream was refused");
        (void)f.description();
    }
}
