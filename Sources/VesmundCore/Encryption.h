#pragma once
// Password encryption of one file or folder into a ".vesmund" file, and back.
//
// The format: a plain header (magic, kind, salt, iterations, hint, name) and a stream of records,
// each one 1 MiB plaintext chunk sealed with AES-256-GCM under a PBKDF2-HMAC-SHA256 key. Every
// record's additional data binds the header, the record's index and whether it is the last one, so a
// changed header, reordered records and records missing at the end are all caught.
#include "Platform/ItemRoad.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

namespace Encryption {

extern const QByteArray magic;   // "VESMUND2", the only one written
extern const QByteArray magicV1; // "VESMUND1", still read
inline const QString fileExtension = QStringLiteral("vesmund");

constexpr qint64 chunkSize = 1048576;
constexpr uint32_t iterationsWritten = 600000;
constexpr uint32_t minIterations = 100000;
constexpr uint32_t maxIterations = 10000000;
constexpr qint64 headerReadLimit = 143360;
constexpr int saltSize = 16;
constexpr int nonceSize = 12;
constexpr int tagSize = 16;
constexpr int keySize = 32;
constexpr uint32_t minBox = nonceSize + tagSize;      // 28
constexpr uint32_t maxBox = uint32_t(chunkSize) + 28; // 1048604
// Prefix of the hidden staging folders.
inline const QString stagingPrefix = QStringLiteral(".vesmund-");

// What the application sees before asking for the password.
struct Header {
    bool isFolder = false;
    QString hint;
    QString originalName;
    bool operator==(const Header&) const = default;
};

// The encryption's own failures; description() is the Russian text shown.
class Failure : public std::exception {
  public:
    enum class Kind { io, notOurs, wrongPassword };
    static Failure io(const QString& message) { return Failure(Kind::io, message); }
    static Failure notOurs() { return Failure(Kind::notOurs, {}); }
    static Failure wrongPassword() { return Failure(Kind::wrongPassword, {}); }

    Kind kind() const { return kind_; }
    QString description() const;
    const char* what() const noexcept override { return "Encryption::Failure"; }

  private:
    Failure(Kind kind, const QString& message) : kind_(kind), message_(message) {}
    Kind kind_;
    QString message_;
};

// A file-system failure passed through as the system reports it (the final move, positioning).
class FileError : public std::exception {
  public:
    FileError(int code, const QString& description) : code_(code), description_(description) {}
    int code() const { return code_; }
    QString description() const { return description_; }
    const char* what() const noexcept override { return "Encryption::FileError"; }

  private:
    int code_;
    QString description_;
};

// The description of whatever the operations below threw.
QString describe(const std::exception& error);

Header readHeader(const QString& path);
// Encrypts the file or folder at `path` next to it; returns the new file's path.
QString encrypt(const QString& path, const QString& password, const QString& hint);
// Decrypts the file at `path` next to it; returns the restored file's or folder's path.
QString decrypt(const QString& path, const QString& password);

// ---- the pieces, exposed for tests

// The parsed header.
struct Parsed {
    bool isFolder = false;
    QByteArray salt;
    uint32_t iterations = 0;
    QString hint;
    QString name;
    qint64 bodyOffset = 0;
    QByteArray authenticated;
};
Parsed parseHeader(const QString& path);

// A key that is wiped when it goes.
class Key {
  public:
    Key();
    ~Key();
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    Key(Key&& other) noexcept;
    Key& operator=(Key&&) = delete;
    unsigned char* data() { return bytes_; }
    const unsigned char* data() const { return bytes_; }
    QByteArray toByteArray() const;                // for tests only
    static Key fromBytes(const QByteArray& bytes); // for tests only

  private:
    unsigned char bytes_[keySize];
};

Key deriveKey(const QString& password, const QByteArray& salt, uint32_t iterations);
QByteArray aad(const QByteArray& prefix, uint64_t index, bool last);
QByteArray lengthPrefixed(const QString& text);
QString safeName(const QString& name);
// Creates ".vesmund-<UUID>" (0700) in `folder`; returns its path.
QString createStaging(const QString& folder);
// Tests only: called with the written file's path before it is read back (an empty one removes it).
void setWrittenHookForTesting(std::function<void(const QString&)> hook);

// One sealed box: nonce ‖ ciphertext ‖ tag, with a fresh random nonce. Empty on failure.
QByteArray seal(const Key& key, const char* plain, qint64 size, const QByteArray& aad);
// The same with a given 12-byte nonce (known-answer tests).
QByteArray sealWith(const Key& key, const QByteArray& nonce, const char* plain, qint64 size, const QByteArray& aad);
// Opens a box into `plain` (resized to the ciphertext length); false when it does not authenticate.
bool open(const Key& key, const char* box, qint64 size, const QByteArray& aad, QByteArray& plain);

// How a record stream ended when it did not end with its last record.
struct StreamEnd {
    bool truncated = false;
    int readError = 0; // errno of a failed read
    int sinkError = 0; // what the sink returned
};
// Reads the records from `fd` (positioned at the body) up to the one that opens as the last, handing
// each plaintext to `sink` (0, or an errno that stops the stream). Records that do not open throw:
// record 0 as a wrong password, later ones as damage.
StreamEnd readRecords(int fd, const Key& key, const QByteArray& prefix,
                      const std::function<int(const QByteArray&)>& sink);

// The item at `url` as it is now, a link itself (never followed); none when nothing is there. The
// original goes to the Trash only while it is still the item encrypted.
std::optional<Platform::ItemIdentity> originalIdentity(const QString& url);

} // namespace Encryption
