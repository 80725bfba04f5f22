#include "Encryption.h"

#include "Archives.h"
#include "Common.h"
#include "Platform/ArchiveReader.h"
#include "Platform/FileErrors.h"
#include "Platform/ItemRoad.h"
#include "Platform/TreeWalker.h"
#include "Platform/WriteBehind.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/stat.h>
#include <thread>
#include <climits>
#include <unistd.h>

namespace Encryption {

const QByteArray magic = QByteArrayLiteral("VESMUND2");
const QByteArray magicV1 = QByteArrayLiteral("VESMUND1");

namespace {

const QString badNameText =
    QStringLiteral("В зашифрованном файле записано недопустимое имя. Файл подделан или повреждён.");
const QString truncatedText = QStringLiteral("Файл обрезан или повреждён.");
const QString damagedText = QStringLiteral("Файл повреждён.");
const QString cannotOpenText = QStringLiteral("Не удалось открыть файл.");

QByteArray bytes(const QString& path) {
    return QFile::encodeName(path);
}

using Archives::lastComponent;
using Archives::parentOf;

// Reads until `size` bytes arrived or the input ends: a short read from a pipe or a network file
// system is not the end of the data. −1 on a read error.
qint64 readFully(int fd, char* buf, qint64 size) {
    qint64 got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buf + got, size_t(size - got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += n;
    }
    return got;
}

bool writeFully(int fd, const char* buf, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, buf + done, size_t(size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += n;
    }
    return true;
}

struct Fd {
    int fd = -1;
    ~Fd() { close(); }
    // The close's own result (0 or errno); closing twice is harmless.
    int close() {
        if (fd < 0) return 0;
        const int r = ::close(fd);
        fd = -1;
        return r == 0 ? 0 : errno;
    }
};

// The staging folder goes on every way out.
struct Staging {
    QString path;
    ~Staging() {
        if (!path.isEmpty()) removeOwnItem(path);
    }
};

// The final move: never over an existing item.
FileError landingFailure(const QString& to, int err) {
    return FileError(err, QStringLiteral("Не удалось переместить «") + lastComponent(to) +
                              QStringLiteral("» на место: ") + Platform::systemErrorText(err) + u'.');
}

// A folder kept read-only is opened up for the move, which rewrites its link to its parent, and gets
// its own mode back wherever it went.
void land(const QString& from, const QString& to) {
    if (const int err =
            Platform::renameOpeningOwnFolder(AT_FDCWD, bytes(from).constData(), AT_FDCWD, bytes(to).constData()))
        throw landingFailure(to, err);
}

// Whether the name `to` would carry is past its folder's limit.
bool nameTooLong(const QString& to) {
    const long most = ::pathconf(bytes(parentOf(to)).constData(), _PC_NAME_MAX);
    return bytes(lastComponent(to)).size() > (most > 0 ? most : NAME_MAX);
}

// A path whose name was not valid UTF-8 reached us altered: it names nothing, and an item made from
// it could never be told apart. Refused before anything is touched.
void refuseUndecodable(const QString& path) {
    if (!isUndecodablePath(path)) return;
    const QString leaf = lastComponent(path);
    throw Failure::io(u'«' + (leaf.contains(QChar::ReplacementCharacter) ? leaf : path) +
                      QStringLiteral("»: ") + undecodableNameText() + u'.');
}

QString dittoPath() {
    return QStringLiteral("/usr/bin/ditto");
}

// The packer's own Russian words; anything else it printed (a crash, a usage line) becomes the
// archive tool's general sentence.
QString toolError(const ProcessResult& r) {
    return Archives::ArchiveError(r.error).message;
}

// What a folder holds, as one value: every entry's place, identity, type, size and date, summed so
// that the order of the walk does not matter. The same value before the packing and after the
// encryption means the encrypted copy still holds what the folder holds.
struct TreeState {
    uint64_t sum = 0;
    uint64_t count = 0;
    int errors = 0;
    bool operator==(const TreeState&) const = default;
};

uint64_t entryHash(uint64_t folderDev, uint64_t folderIno, const char* name, const struct stat& st) {
    QByteArray key;
    key.reserve(96);
    for (const uint64_t v : {folderDev, folderIno, uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_mode),
                             uint64_t(st.st_size), uint64_t(st.st_mtim.tv_sec), uint64_t(st.st_mtim.tv_nsec)})
        key.append(reinterpret_cast<const char*>(&v), sizeof v);
    key.append(name);
    return uint64_t(qHashBits(key.constData(), size_t(key.size()), 0x5eed)) * 0x9E3779B97F4A7C15ull +
           uint64_t(qHashBits(key.constData(), size_t(key.size()), 0xfeed));
}

TreeState treeState(const QString& folder) {
    std::atomic<uint64_t> sum{0};
    std::atomic<uint64_t> count{0};
    const auto visit = [&](Platform::WalkFolder& f, const Platform::WalkEntry& e) {
        sum += entryHash(f.dev, f.ino, e.name, e.st);
        ++count;
        return S_ISDIR(e.st.st_mode);
    };
    Platform::WalkOptions options;
    options.followRoot = true; // as the packing follows the item itself
    options.everyEntry = true;
    const Platform::WalkStats stats = Platform::walkEntries(AT_FDCWD, bytes(folder).toStdString(), visit, options);
    TreeState state{sum.load(), count.load(), stats.opened ? stats.errors : -1};
    struct stat st;
    if (::stat(bytes(folder).constData(), &st) == 0) state.sum += entryHash(0, 0, "", st);
    return state;
}

struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

std::function<void(const QString&)>& writtenHook() {
    static std::function<void(const QString&)> hook;
    return hook;
}

// Reads `size` bytes unless the input ends first; −1 (errno set) on a read error.
using Reader = std::function<qint64(char*, qint64)>;

StreamEnd readRecordsFrom(const Reader& next, const Key& key, const QByteArray& prefix,
                          const std::function<int(const QByteArray&)>& sink) {
    QByteArray box(maxBox, Qt::Uninitialized);
    QByteArray plain;
    struct Wipe {
        QByteArray& plain;
        ~Wipe() { OPENSSL_cleanse(plain.data(), size_t(plain.size())); }
    } wipe{plain};
    for (uint64_t index = 0;; ++index) {
        unsigned char lenBytes[4];
        const qint64 got = next(reinterpret_cast<char*>(lenBytes), 4);
        if (got < 0) return {false, errno, 0};
        if (got < 4) return {true, 0, 0};
        const uint32_t len = (uint32_t(lenBytes[0]) << 24) | (uint32_t(lenBytes[1]) << 16) |
                             (uint32_t(lenBytes[2]) << 8) | lenBytes[3];
        if (len < minBox || len > maxBox) throw Failure::io(damagedText);
        const qint64 boxGot = next(box.data(), len);
        if (boxGot < 0) return {false, errno, 0};
        if (boxGot < qint64(len)) return {true, 0, 0};
        // Only a record shorter than a full chunk can honestly be the last, so that flag is tried first
        // there and second elsewhere: the outcome is the same, and full records are opened once.
        const bool lastFirst = len < maxBox;
        bool last = lastFirst;
        bool opened = open(key, box.constData(), len, aad(prefix, index, last), plain);
        if (!opened) {
            last = !lastFirst;
            opened = open(key, box.constData(), len, aad(prefix, index, last), plain);
        }
        if (!opened) {
            if (index == 0) throw Failure::wrongPassword();
            throw Failure::io(damagedText);
        }
        if (const int err = sink(plain)) return {false, 0, err};
        if (last) return {};
    }
}

// Reads the file being written back from the disk and opens every record: the original may go to the
// Trash next, so the new file must be whole and hold exactly what was read. It runs beside the
// writing, one step behind what the writer has settled on the disk and dropped from the cache, so
// the disk reads while it writes; the rest is read once the writer has finished. The key is this
// file's own (a fresh salt) and each record opens only at its own index, with the last one flagged,
// so records that all open are the very records sealed; their lengths must add up to what was read.
class ReadBack {
  public:
    ReadBack(const QString& path, qint64 bodyOffset, const Key& key, const QByteArray& header) {
        in_.fd = ::open(bytes(path).constData(), O_RDONLY | O_CLOEXEC);
        if (in_.fd < 0 || ::lseek(in_.fd, bodyOffset, SEEK_SET) != bodyOffset) {
            failed_ = true;
            return;
        }
        pos_ = bodyOffset;
        worker_ = std::thread([this, &key, header] { run(key, header); });
    }
    ~ReadBack() {
        stop(true);
        if (worker_.joinable()) worker_.join();
    }
    // The file is on the disk and out of the cache up to `offset`.
    void settled(qint64 offset) {
        const std::lock_guard lock(mutex_);
        settled_ = offset;
        moved_.notify_one();
    }
    // The writing is done: the rest is read from the disk too. True when everything read back whole
    // and `plainBytes` long.
    bool finish(qint64 plainBytes) {
        if (in_.fd >= 0) ::posix_fadvise(in_.fd, 0, 0, POSIX_FADV_DONTNEED);
        stop(false);
        if (worker_.joinable()) worker_.join();
        return !failed_ && read_ == plainBytes;
    }

  private:
    void stop(bool abandon) {
        const std::lock_guard lock(mutex_);
        done_ = true;
        abandoned_ = abandoned_ || abandon;
        moved_.notify_one();
    }
    // Waits until `size` bytes past the current position are settled (or the writing is done).
    qint64 readSettled(char* buf, qint64 size) {
        {
            std::unique_lock lock(mutex_);
            moved_.wait(lock, [&] { return done_ || settled_ >= pos_ + size; });
            if (abandoned_) return 0;
        }
        const qint64 got = readFully(in_.fd, buf, size);
        if (got > 0) pos_ += got;
        return got;
    }
    void run(const Key& key, const QByteArray& header) {
        try {
            const StreamEnd end = readRecordsFrom(
                [this](char* buf, qint64 size) { return readSettled(buf, size); }, key, header,
                [this](const QByteArray& plain) {
                    read_ += plain.size();
                    return 0;
                });
            if (end.truncated || end.readError) failed_ = true;
        } catch (const Failure&) {
            failed_ = true;
        }
    }

    Fd in_;
    qint64 pos_ = 0;
    qint64 read_ = 0;
    bool failed_ = false;
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable moved_;
    qint64 settled_ = 0;
    bool done_ = false;
    bool abandoned_ = false;
};

// Seals the `size` bytes at box + nonceSize in place: the nonce is already at `box`, the tag goes
// right after the text.
bool sealInPlace(const Key& key, unsigned char* box, qint64 size, const QByteArray& aadBytes) {
    CipherCtx c;
    int len = 0;
    unsigned char* text = box + nonceSize;
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), box) != 1) return false;
    if (!aadBytes.isEmpty() &&
        EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aadBytes.constData()),
                          int(aadBytes.size())) != 1)
        return false;
    if (size > 0 && EVP_EncryptUpdate(c.ctx, text, &len, text, int(size)) != 1) return false;
    if (EVP_EncryptFinal_ex(c.ctx, text + size, &len) != 1) return false;
    return EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, tagSize, text + size) == 1;
}

} // namespace

// MARK: Failures

QString Failure::description() const {
    switch (kind_) {
    case Kind::io:
        return message_;
    case Kind::notOurs:
        return QStringLiteral("Это не файл, зашифрованный Kalvoro.");
    case Kind::wrongPassword:
        return QStringLiteral("Неверный пароль.");
    }
    return message_;
}

QString describe(const std::exception& error) {
    if (const auto* f = dynamic_cast<const Failure*>(&error)) return f->description();
    if (const auto* f = dynamic_cast<const FileError*>(&error)) return f->description();
    return QStringLiteral("Не удалось выполнить операцию.");
}

// MARK: Pieces

Key::Key() {
    std::fill(std::begin(bytes_), std::end(bytes_), 0);
}
Key::~Key() {
    OPENSSL_cleanse(bytes_, sizeof bytes_);
}
Key::Key(Key&& other) noexcept {
    std::copy(std::begin(other.bytes_), std::end(other.bytes_), bytes_);
    OPENSSL_cleanse(other.bytes_, sizeof other.bytes_);
}
QByteArray Key::toByteArray() const {
    return QByteArray(reinterpret_cast<const char*>(bytes_), keySize);
}
Key Key::fromBytes(const QByteArray& b) {
    Key key;
    std::copy_n(b.constData(), std::min<qsizetype>(b.size(), keySize), reinterpret_cast<char*>(key.bytes_));
    return key;
}

Key deriveKey(const QString& password, const QByteArray& salt, uint32_t iterations) {
    QByteArray utf8 = password.toUtf8();
    Key key;
    const int ok = PKCS5_PBKDF2_HMAC(utf8.constData(), int(utf8.size()),
                                     reinterpret_cast<const unsigned char*>(salt.constData()),
                                     int(salt.size()), int(iterations), EVP_sha256(), keySize, key.data());
    OPENSSL_cleanse(utf8.data(), size_t(utf8.size()));
    if (ok != 1) throw Failure::io(QStringLiteral("Не удалось подготовить ключ."));
    return key;
}

QByteArray aad(const QByteArray& prefix, uint64_t index, bool last) {
    QByteArray out = prefix;
    out.reserve(prefix.size() + 9);
    for (int shift = 56; shift >= 0; shift -= 8)
        out.append(char((index >> shift) & 0xff));
    out.append(char(last ? 1 : 0));
    return out;
}

QByteArray lengthPrefixed(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() >= 65536) {
        // Keep the longest run of whole user-perceived characters that fits in 65535 bytes.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype keep = 0;
        qsizetype keptBytes = 0;
        qsizetype prev = 0;
        qsizetype prevBytes = 0;
        for (qsizetype b = finder.toNextBoundary(); b > 0; b = finder.toNextBoundary()) {
            prevBytes += QStringView(text).mid(prev, b - prev).toUtf8().size();
            prev = b;
            if (prevBytes >= 65536) break;
            keep = b;
            keptBytes = prevBytes;
        }
        utf8 = text.left(keep).toUtf8();
        Q_ASSERT(utf8.size() == keptBytes);
    }
    QByteArray out;
    out.append(char((utf8.size() >> 8) & 0xff));
    out.append(char(utf8.size() & 0xff));
    out.append(utf8);
    return out;
}

QString safeName(const QString& name) {
    if (name.isEmpty() || name == u'.' || name == QLatin1String("..") || name.contains(u'/') ||
        name.contains(QChar(0)) || name.startsWith(stagingPrefix))
        throw Failure::io(badNameText);
    return name;
}

QString createStaging(const QString& folder) {
    const QString path =
        folder + u'/' + stagingPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (::mkdir(bytes(path).constData(), 0700) != 0) {
        const int err = errno;
        throw Failure::io(QStringLiteral("Нет права записи в эту папку: ") +
                          Platform::writeErrorTextAt(err, folder) + u'.');
    }
    return path;
}

void setWrittenHookForTesting(std::function<void(const QString&)> hook) {
    writtenHook() = std::move(hook);
}

QByteArray seal(const Key& key, const char* plain, qint64 size, const QByteArray& aadBytes) {
    QByteArray nonce(nonceSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), nonceSize) != 1) return {};
    return sealWith(key, nonce, plain, size, aadBytes);
}

QByteArray sealWith(const Key& key, const QByteArray& nonce, const char* plain, qint64 size,
                    const QByteArray& aadBytes) {
    if (nonce.size() != nonceSize) return {};
    QByteArray box(nonceSize + size + tagSize, Qt::Uninitialized);
    std::copy_n(nonce.constData(), nonceSize, box.data());
    if (size > 0) std::copy_n(plain, size, box.data() + nonceSize);
    if (!sealInPlace(key, reinterpret_cast<unsigned char*>(box.data()), size, aadBytes)) return {};
    return box;
}

bool open(const Key& key, const char* box, qint64 size, const QByteArray& aadBytes, QByteArray& plain) {
    if (size < qint64(minBox)) return false;
    const qint64 textSize = size - nonceSize - tagSize;
    plain.resize(textSize);
    const auto* in = reinterpret_cast<const unsigned char*>(box);
    CipherCtx c;
    int len = 0;
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), in) != 1) return false;
    if (!aadBytes.isEmpty() &&
        EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aadBytes.constData()),
                          int(aadBytes.size())) != 1)
        return false;
    if (textSize > 0 && EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                                          in + nonceSize, int(textSize)) != 1)
        return false;
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, tagSize,
                            const_cast<unsigned char*>(in + nonceSize + textSize)) != 1)
        return false;
    unsigned char tail[16];
    return EVP_DecryptFinal_ex(c.ctx, tail, &len) == 1;
}

// MARK: Records

StreamEnd readRecords(int fd, const Key& key, const QByteArray& prefix,
                      const std::function<int(const QByteArray&)>& sink) {
    return readRecordsFrom([fd](char* buf, qint64 size) { return readFully(fd, buf, size); }, key, prefix, sink);
}

// MARK: Header

Parsed parseHeader(const QString& path) {
    refuseUndecodable(path);
    QByteArray head;
    {
        Fd f;
        // Not waiting for a writer, as opening a pipe would (on choosing, that is the whole window):
        // only a regular file can be an encrypted one.
        f.fd = ::open(bytes(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (f.fd < 0) throw Failure::io(cannotOpenText);
        struct stat st;
        if (::fstat(f.fd, &st) != 0) throw Failure::io(cannotOpenText);
        if (!S_ISREG(st.st_mode)) throw Failure::notOurs();
        head.resize(headerReadLimit);
        const qint64 got = readFully(f.fd, head.data(), headerReadLimit);
        head.resize(got < 0 ? 0 : got);
    }
    qsizetype cursor = 0;
    const auto take = [&](qsizetype n) {
        if (head.size() - cursor < n) throw Failure::notOurs();
        const QByteArray field = head.mid(cursor, n);
        cursor += n;
        return field;
    };
    const auto u16 = [&] {
        const QByteArray b = take(2);
        return (uint32_t(uint8_t(b[0])) << 8) | uint8_t(b[1]);
    };
    const QByteArray m = take(8);
    if (m != magic && m != magicV1) throw Failure::notOurs();
    Parsed p;
    p.isFolder = take(1).at(0) == 1;
    p.salt = take(saltSize);
    const QByteArray it = take(4);
    p.iterations = (uint32_t(uint8_t(it[0])) << 24) | (uint32_t(uint8_t(it[1])) << 16) |
                   (uint32_t(uint8_t(it[2])) << 8) | uint8_t(it[3]);
    if (p.iterations < minIterations || p.iterations > maxIterations) throw Failure::notOurs();
    p.hint = QString::fromUtf8(take(u16()));
    p.name = QString::fromUtf8(take(u16()));
    safeName(p.name);
    p.bodyOffset = cursor;
    p.authenticated = m == magic ? head.left(cursor) : m;
    return p;
}

Header readHeader(const QString& path) {
    const Parsed p = parseHeader(path);
    return {p.isFolder, p.hint, p.name};
}

// MARK: Encryption

QString encrypt(const QString& path, const QString& password, const QString& hint) {
    const QString given = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString name = lastComponent(given);
    refuseUndecodable(given);
    // The root has no name to store and no folder beside it to take the result.
    if (Archives::isDiskRoot(given))
        throw Failure::io(QStringLiteral("Корень диска «/» зашифровать нельзя: рядом с ним нет папки для "
                                         "зашифрованного файла. Выберите файл или папку внутри него."));
    // Decryption refuses such stored names, so the item could never come back: refuse it now.
    if (name.isEmpty() || name.startsWith(stagingPrefix))
        throw Failure::io(QStringLiteral("Имена, начинающиеся с «") + stagingPrefix +
                          QStringLiteral("», заняты рабочими папками Kalvoro. Переименуйте «") + name +
                          QStringLiteral("» и попробуйте снова."));
    // The folder is held open: moved, or swapped for a link meanwhile, it still gets the result
    // beside the item, and its staging folder is found again to be removed.
    const Platform::HeldFolder held(parentOf(given));
    const QString folder = held.path();
    const QString source = folder + u'/' + name;
    struct stat st;
    const bool isFolder = ::stat(bytes(source).constData(), &st) == 0 && S_ISDIR(st.st_mode);
    // The encrypted file could never land under a name past the folder's limit: told now, not after
    // the whole item was encrypted.
    const QString wanted = folder + u'/' + name + u'.' + fileExtension;
    if (nameTooLong(wanted)) throw landingFailure(wanted, ENAMETOOLONG);

    Staging staging;
    staging.path = createStaging(folder);

    QString plainPath = source;
    std::optional<TreeState> packed;
    if (isFolder) {
        packed = treeState(source);
        plainPath = staging.path + QStringLiteral("/folder.zip");
        const ProcessResult r =
            runProcess(dittoPath(),
                       {QStringLiteral("-c"), QStringLiteral("-k"), QStringLiteral("--sequesterRsrc"),
                        QStringLiteral("--keepParent"), source, plainPath},
                       3600);
        if (r.status != 0) throw Failure::io(toolError(r));
        // The folder comes back only through this archive: it must read back, every name with it.
        if (Platform::ArchiveReader::list(plainPath, Platform::ArchiveReader::Formats::zip).failure)
            throw Failure::io(QStringLiteral("Упакованная папка не читается обратно, поэтому шифрование "
                                             "остановлено. Оригинал не тронут."));
    }

    QByteArray salt(saltSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), saltSize) != 1)
        throw Failure::io(QStringLiteral("Не удалось подготовить ключ."));
    const Key key = deriveKey(password, salt, iterationsWritten);

    QByteArray header = magic;
    header.append(char(isFolder ? 1 : 0));
    header.append(salt);
    header.append(char((iterationsWritten >> 24) & 0xff));
    header.append(char((iterationsWritten >> 16) & 0xff));
    header.append(char((iterationsWritten >> 8) & 0xff));
    header.append(char(iterationsWritten & 0xff));
    header.append(lengthPrefixed(hint));
    header.append(lengthPrefixed(name));

    const QString partPath = staging.path + QStringLiteral("/out.part");
    const QString createText = QStringLiteral("Не удалось создать файл рядом с оригиналом.");
    Fd out, in;
    out.fd = ::open(bytes(partPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out.fd < 0 || !writeFully(out.fd, header.constData(), header.size())) throw Failure::io(createText);
    // A pipe would wait for a writer before the check below could refuse it.
    in.fd = ::open(bytes(plainPath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in.fd < 0) throw Failure::io(createText);
    struct stat inSt;
    if (::fstat(in.fd, &inSt) != 0 || !S_ISREG(inSt.st_mode))
        throw Failure::io(QStringLiteral("Шифровать можно только обычные файлы и папки."));

    const auto writeFailure = [&](int err) {
        return Failure::io(QStringLiteral("Не удалось записать зашифрованный файл: ") +
                           Platform::writeErrorTextAt(err, staging.path) + u'.');
    };
    // One buffer holds a whole record: the length, the nonce, the chunk read straight into place and
    // sealed there, and the tag; it goes out in one write.
    struct Record {
        std::unique_ptr<unsigned char[]> bytes{new unsigned char[4 + maxBox]};
        ~Record() { OPENSSL_cleanse(bytes.get(), size_t(4 + maxBox)); }
    } buffer;
    unsigned char* const record = buffer.bytes.get();
    unsigned char* const box = record + 4;
    ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Platform::WriteBehind behind(out.fd, header.size());
    ReadBack back(partPath, header.size(), key, header);
    qint64 plainBytes = 0;
    for (uint64_t index = 0;; ++index) {
        const qint64 n = readFully(in.fd, reinterpret_cast<char*>(box + nonceSize), chunkSize);
        if (n < 0) throw writeFailure(errno);
        plainBytes += n;
        // Only the true end of the input makes the last record.
        const bool last = n < chunkSize;
        if (RAND_bytes(box, nonceSize) != 1 || !sealInPlace(key, box, n, aad(header, index, last)))
            throw Failure::io(QStringLiteral("Не удалось записать зашифрованный файл: ошибка шифрования."));
        const uint32_t len = uint32_t(nonceSize + n + tagSize);
        record[0] = (len >> 24) & 0xff;
        record[1] = (len >> 16) & 0xff;
        record[2] = (len >> 8) & 0xff;
        record[3] = len & 0xff;
        if (!writeFully(out.fd, reinterpret_cast<const char*>(record), 4 + len)) throw writeFailure(errno);
        behind.wrote(4 + len);
        back.settled(behind.settled());
        if (last) break;
    }
    // The user may move the original to the Trash next: the new file must be on the disk first.
    if (::fsync(out.fd) != 0) throw writeFailure(errno);
    if (const int err = out.close()) throw writeFailure(err);
    if (writtenHook()) writtenHook()(partPath);
    // What was read must still be what the name holds: a file written to meanwhile was read half old,
    // half new, and one replaced under its name is not the one the user may trash next.
    if (!isFolder) {
        struct stat now, named;
        if (::fstat(in.fd, &now) != 0 || ::stat(bytes(source).constData(), &named) != 0 ||
            now.st_size != inSt.st_size || now.st_mtim.tv_sec != inSt.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != inSt.st_mtim.tv_nsec || named.st_dev != inSt.st_dev ||
            named.st_ino != inSt.st_ino)
            throw Failure::io(u'«' + name +
                              QStringLiteral("» изменился во время шифрования. Оригинал не тронут; попробуйте "
                                             "снова, когда он перестанет меняться."));
    }
    in.close();
    if (!back.finish(plainBytes))
        throw Failure::io(QStringLiteral("Записанный зашифрованный файл не прочитался обратно без ошибок. Оригинал "
                                         "не тронут; проверьте диск и попробуйте снова."));
    // The packing made sure the copy matched the folder while it was read; the folder may have changed
    // since, while the copy was encrypted, and the user may move it to the Trash next.
    if (packed && treeState(source) != *packed)
        throw Failure::io(QStringLiteral("Папка «") + name +
                          QStringLiteral("» изменилась во время шифрования. Оригинал не тронут; попробуйте "
                                         "снова, когда она перестанет меняться."));

    const QString destination = Archives::uniqueURL(folder + u'/' + name + u'.' + fileExtension);
    land(partPath, destination);
    return held.shown(lastComponent(destination));
}

// MARK: Decryption

QString decrypt(const QString& path, const QString& password) {
    const QString given = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const Platform::HeldFolder held(parentOf(given));
    const QString folder = held.path();
    const QString file = folder + u'/' + lastComponent(given);
    const Parsed parsed = parseHeader(file);
    const Key key = deriveKey(password, parsed.salt, parsed.iterations);

    Fd in;
    in.fd = ::open(bytes(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in.fd < 0) throw Failure::io(cannotOpenText);
    struct stat inSt;
    if (::fstat(in.fd, &inSt) != 0 || !S_ISREG(inSt.st_mode)) throw Failure::io(cannotOpenText);
    if (::lseek(in.fd, parsed.bodyOffset, SEEK_SET) != parsed.bodyOffset) {
        const int err = errno;
        throw FileError(err, QStringLiteral("Не удалось прочитать файл: ") + Platform::systemErrorText(err) +
                                 u'.');
    }

    Staging staging;
    staging.path = createStaging(folder);
    const QString outPath =
        staging.path + (parsed.isFolder ? QStringLiteral("/folder.zip") : QStringLiteral("/file.part"));
    Fd out;
    // The decrypted file is the user's alone, as private as the encrypted one when that is stricter:
    // what it held may have been kept from others before it was encrypted.
    out.fd = ::open(bytes(outPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    parsed.isFolder ? 0666 : (0600 & inSt.st_mode));
    if (out.fd < 0) throw Failure::io(QStringLiteral("Не удалось создать файл."));

    const auto wrapped = [&](int err) {
        return Failure::io(QStringLiteral("Не удалось записать расшифрованное: ") +
                           Platform::writeErrorTextAt(err, staging.path) + u'.');
    };
    // The stream ended early: the output is closed first, and its own failure wins.
    const auto truncated = [&] {
        if (const int err = out.close()) return wrapped(err);
        return Failure::io(truncatedText);
    };
    ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Platform::WriteBehind behind(out.fd, 0);
    const StreamEnd end = readRecords(in.fd, key, parsed.authenticated, [&](const QByteArray& plain) {
        if (!writeFully(out.fd, plain.constData(), plain.size())) return errno;
        behind.wrote(plain.size());
        return 0;
    });
    if (end.readError) throw wrapped(end.readError);
    if (end.sinkError) throw wrapped(end.sinkError);
    if (end.truncated) throw truncated();
    if (::fsync(out.fd) != 0) throw wrapped(errno);
    if (const int err = out.close()) throw wrapped(err);
    in.close();

    const QString destination = Archives::uniqueURL(folder + u'/' + parsed.name);
    if (!parsed.isFolder) {
        land(outPath, destination);
        return held.shown(lastComponent(destination));
    }
    const QString unpacked = staging.path + QStringLiteral("/unpacked");
    const ProcessResult r =
        runProcess(dittoPath(), {QStringLiteral("-x"), QStringLiteral("-k"), outPath, unpacked}, 3600);
    if (r.status != 0) throw Failure::io(toolError(r));
    const QString inner = unpacked + u'/' + parsed.name;
    struct stat st;
    if (::lstat(bytes(inner).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Failure::io(QStringLiteral("В архиве нет ожидаемой папки."));
    land(inner, destination);
    return held.shown(lastComponent(destination));
}

std::optional<Platform::ItemIdentity> originalIdentity(const QString& url) {
    struct stat st {};
    if (::lstat(QFile::encodeName(url).constData(), &st) != 0) return std::nullopt;
    return Platform::identityOf(st);
}

} // namespace Encryption
