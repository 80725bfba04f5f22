// The records of an encrypted file, as decryption reads them. A fuzzer cannot forge the records' seals,
// so the input describes the file: records sealed with the right key (under the right or a wrong
// index, with or without the last-record flag, with a true or a lying length) and raw bytes between
// them. Decryption must restore exactly the plaintext of the sealed records up to the last one, or
// refuse the file.
#include "Encryption.h"
#include "Targets.h"

#include <QDir>
#include <QFile>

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
    static const QString folder = Fuzz::scratch() + QLatin1String("/records");
    Fuzz::clearFolder(folder);
    QByteArray file = header();
    QByteArray expected;
    bool expectOk = false, decided = false;
    uint64_t next = 0; // the index decryption expects next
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
            plain = bytes.isEmpty() ? QByteArray(Encryption::chunkSize, 'x') : bytes.repeated(Encryption::chunkSize / bytes.size() + 1).left(Encryption::chunkSize);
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
    const QString path = folder + QLatin1String("/sealed.vesmund");
    Fuzz::writeFile(path, file);
    try {
        const QString restored = Encryption::decrypt(path, kPassword);
        if (!expectOk) Fuzz::fail("a file with a broken record decrypted");
        QFile f(restored);
        if (!f.open(QIODevice::ReadOnly) || f.readAll() != expected) Fuzz::fail("decrypted bytes differ");
    } catch (const Encryption::Failure& f) {
        if (expectOk) Fuzz::fail("a whole file was refused");
        (void)f.description();
    } catch (const Encryption::FileError&) {
        Fuzz::fail("a file error in a private folder");
    }
}
