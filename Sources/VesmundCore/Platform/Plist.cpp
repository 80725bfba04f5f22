#include "Platform/Plist.h"

#include <QDateTime>
#include <QFile>
#include <QVariantList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Platform {
namespace {

quint64 bigEndian(const uchar* p, int n) {
    quint64 v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

// Whether a binary property list is safe to hand to libplist 2.2, which builds every reference to an
// object anew (a few lists of ten references to the next list multiply into millions of values from a
// few hundred bytes), goes one call deeper per level, and stops the process on reading a UTF-16 text
// that holds a NUL. The values the built tree would hold are counted, each object once with its count
// remembered. False past `limit` values or `maxDepth` levels, on a loop of references, on a text with a
// NUL, and on any structure this reading cannot follow.
bool binaryListFits(const QByteArray& bytes, quint64 limit, int maxDepth) {
    const auto* d = reinterpret_cast<const uchar*>(bytes.constData());
    const quint64 size = quint64(bytes.size());
    if (size < 8 + 32) return false;
    const uchar* trailer = d + size - 32;
    const int offsetSize = trailer[6], refSize = trailer[7];
    const quint64 count = bigEndian(trailer + 8, 8), top = bigEndian(trailer + 16, 8),
                  table = bigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || count > limit ||
        top >= count || table < 8 || table > size - 32 || count > (size - 32 - table) / quint64(offsetSize))
        return false;
    // Objects lie between the header and the offset table.
    const quint64 end = table;
    // An object's length: the marker's low nibble, or the integer object that follows the marker.
    auto lengthOf = [&](quint64 at, quint64& length, quint64& first) {
        first = at + 1;
        length = d[at] & 0x0f;
        if (length != 0x0f) return true;
        if (first >= end || (d[first] & 0xf0) != 0x10) return false;
        const int n = 1 << (d[first] & 0x0f);
        if (n > 8 || first + 1 + quint64(n) > end) return false;
        length = bigEndian(d + first + 1, n);
        first += 1 + quint64(n);
        return true;
    };

    enum : uchar { unseen, open, counted };
    std::vector<uchar> state(count, unseen);
    std::vector<quint64> values(count, 0);
    struct Frame {
        quint64 object, refs, refCount, next, total;
    };
    std::vector<Frame> stack;
    // Pushes an object not seen yet: its references, or none for a value that holds no others.
    auto enter = [&](quint64 object) {
        const quint64 at = bigEndian(d + table + object * quint64(offsetSize), offsetSize);
        if (at < 8 || at >= end) return false;
        const int type = d[at] >> 4;
        quint64 length = 0, first = 0;
        Frame f{object, 0, 0, 0, 1};
        if (type == 0x6) { // UTF-16 text
            if (!lengthOf(at, length, first) || length > (end - first) / 2) return false;
            for (quint64 i = 0; i < length; ++i)
                if (d[first + 2 * i] == 0 && d[first + 2 * i + 1] == 0) return false;
        } else if (type == 0xA || type == 0xC || type == 0xD) { // list, set, dictionary
            if (!lengthOf(at, length, first)) return false;
            const quint64 refs = type == 0xD ? 2 * length : length;
            if (length > end || refs > (end - first) / quint64(refSize)) return false;
            f.refs = first;
            f.refCount = refs;
        }
        if (int(stack.size()) >= maxDepth) return false;
        state[object] = open;
        stack.push_back(f);
        return true;
    };
    if (!enter(top)) return false;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next < f.refCount) {
            const quint64 ref = bigEndian(d + f.refs + f.next * quint64(refSize), refSize);
            ++f.next;
            if (ref >= count || state[ref] == open) return false;
            if (state[ref] == counted) {
                f.total += values[ref];
                if (f.total > limit) return false;
            } else if (!enter(ref)) {
                return false;
            }
            continue;
        }
        const Frame done = f;
        stack.pop_back();
        values[done.object] = done.total;
        state[done.object] = counted;
        if (!stack.empty()) {
            stack.back().total += done.total;
            if (stack.back().total > limit) return false;
        }
    }
    return true;
}

// A list's tree is held whole, so it may hold at most a million values.
constexpr quint64 kMaxValues = 1000000;

// Whether libplist may read these bytes. XML holds no references: every value takes at least one "<",
// and a raw NUL byte (never valid XML) would reach a text. A binary list may hold at most 16 values a
// byte (a value shared by many references costs one reference each), nor nest deeper than 512 levels.
bool listFits(const QByteArray& bytes, bool binary) {
    if (!binary) return !bytes.contains('\0') && quint64(bytes.count('<')) <= kMaxValues;
    return binaryListFits(bytes, std::min<quint64>(kMaxValues, 16 * quint64(bytes.size()) + 1024), 512);
}

// libplist 2.2 stops the whole process (a failed assertion) when a text holding a NUL is read the
// usual way; a binary list's UTF-16 text can hold one, and so can XML text with a raw NUL byte. Such
// a list is damage: listFits() refuses it, and texts are checked once more by their length.
std::optional<QString> stringValue(plist_t node) {
    uint64_t length = 0;
    const char* s = plist_get_string_ptr(node, &length);
    if (!s || std::memchr(s, 0, size_t(length))) return std::nullopt;
    return QString::fromUtf8(s, qsizetype(length));
}

// None when a text in the tree holds a NUL.
std::optional<QVariant> toVariant(plist_t node, int depth) {
    if (!node || depth > 64) return QVariant();
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return QVariant(bool(b));
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return QVariant::fromValue<qulonglong>(v);
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return QVariant(v);
    }
    case PLIST_STRING: {
        const auto text = stringValue(node);
        if (!text) return std::nullopt;
        return QVariant(*text);
    }
    case PLIST_DATA: {
        uint64_t len = 0;
        const char* d = plist_get_data_ptr(node, &len);
        return QVariant(QByteArray(d, d ? qsizetype(len) : 0));
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Property-list dates count from 2001-01-01.
        return QVariant(QDateTime::fromSecsSinceEpoch(qint64(sec) + 978307200, Qt::UTC));
    }
    case PLIST_ARRAY: {
        // Through the iterator: reaching an item by its index walks the list from its start.
        QVariantList list;
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        std::optional<QVariant> out;
        for (;;) {
            plist_t value = nullptr;
            plist_array_next_item(node, it, &value);
            if (!value) {
                out = QVariant(list);
                break;
            }
            auto item = toVariant(value, depth + 1);
            if (!item) break;
            list << *item;
        }
        free(it);
        return out;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        std::optional<QVariant> out;
        for (;;) {
            plist_t value = nullptr;
            plist_dict_next_item(node, it, nullptr, &value);
            if (!value) {
                out = QVariant(map);
                break;
            }
            auto item = toVariant(value, depth + 1);
            if (!item) break;
            // No key holds a NUL here: listFits() refused such lists before they were parsed.
            char* key = nullptr;
            plist_get_key_val(plist_dict_item_get_key(value), &key);
            map.insert(QString::fromUtf8(key), *item);
            free(key);
        }
        free(it);
        return out;
    }
    default:
        return QVariant();
    }
}

} // namespace

std::optional<QVariantMap> parsePlist(const QByteArray& bytes) {
    if (bytes.isEmpty()) return std::nullopt;
    plist_t root = nullptr;
    const bool binary = plist_is_binary(bytes.constData(), uint32_t(bytes.size()));
    if (!listFits(bytes, binary)) return std::nullopt;
    if (binary)
        plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &root);
    else
        plist_from_xml(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root) return std::nullopt;
    std::optional<QVariantMap> out;
    if (plist_get_node_type(root) == PLIST_DICT)
        if (const auto dict = toVariant(root, 0)) out = dict->toMap();
    plist_free(root);
    return out;
}

namespace {

// The text form of a strings file: `key = value;` pairs, keys and values quoted ("…" with the
// usual escapes) or bare words, comments in /* */ and //, optionally inside one pair of braces.
class StringsParser {
  public:
    explicit StringsParser(const QString& text) : s(text) {}

    std::optional<QHash<QString, QString>> parse() {
        QHash<QString, QString> out;
        skipSpace();
        bool braced = false;
        if (peek() == u'{') {
            braced = true;
            ++i;
        }
        for (;;) {
            skipSpace();
            if (i >= s.size()) return braced ? std::nullopt : std::optional(out);
            if (braced && peek() == u'}') {
                ++i;
                skipSpace();
                return i >= s.size() ? std::optional(out) : std::nullopt;
            }
            auto key = word();
            if (!key) return std::nullopt;
            skipSpace();
            if (peek() == u';') { // a bare key stands for itself
                ++i;
                out.insert(*key, *key);
                continue;
            }
            if (peek() != u'=') return std::nullopt;
            ++i;
            skipSpace();
            auto value = word();
            if (!value) return std::nullopt;
            skipSpace();
            if (peek() != u';') return std::nullopt;
            ++i;
            out.insert(*key, *value);
        }
    }

  private:
    const QString& s;
    qsizetype i = 0;

    QChar peek() const { return i < s.size() ? s[i] : QChar(); }

    void skipSpace() {
        while (i < s.size()) {
            if (s[i].isSpace()) {
                ++i;
            } else if (s.mid(i, 2) == QLatin1String("/*")) {
                const qsizetype end = s.indexOf(QLatin1String("*/"), i + 2);
                i = end < 0 ? s.size() : end + 2;
            } else if (s.mid(i, 2) == QLatin1String("//")) {
                const qsizetype end = s.indexOf(u'\n', i + 2);
                i = end < 0 ? s.size() : end + 1;
            } else {
                return;
            }
        }
    }

    static bool bareChar(QChar c) { return c.isLetterOrNumber() || QStringView(u"_$+/:.-").contains(c); }

    std::optional<QString> word() {
        if (peek() == u'"') return quoted();
        const qsizetype start = i;
        while (i < s.size() && bareChar(s[i]))
            ++i;
        if (i == start) return std::nullopt;
        return s.mid(start, i - start);
    }

    std::optional<QString> quoted() {
        ++i; // opening quote
        QString out;
        while (i < s.size()) {
            const QChar c = s[i++];
            if (c == u'"') return out;
            if (c != u'\\') {
                out += c;
                continue;
            }
            if (i >= s.size()) return std::nullopt;
            const QChar e = s[i++];
            switch (e.unicode()) {
            case 'n':
                out += u'\n';
                break;
            case 't':
                out += u'\t';
                break;
            case 'r':
                out += u'\r';
                break;
            case 'a':
                out += QChar(7);
                break;
            case 'b':
                out += QChar(8);
                break;
            case 'f':
                out += QChar(12);
                break;
            case 'v':
                out += QChar(11);
                break;
            case 'U':
            case 'u': {
                const QString hex = s.mid(i, 4);
                bool ok = false;
                const uint code = hex.toUInt(&ok, 16);
                if (!ok || hex.size() != 4) return std::nullopt;
                out += QChar(char16_t(code));
                i += 4;
                break;
            }
            default:
                if (e >= u'0' && e <= u'7') { // up to three octal digits
                    uint code = uint(e.unicode() - '0');
                    for (int k = 0; k < 2 && i < s.size() && s[i] >= u'0' && s[i] <= u'7'; ++k)
                        code = code * 8 + uint(s[i++].unicode() - '0');
                    out += QChar(char16_t(code));
                } else {
                    out += e; // \" \\ and anything else stand for themselves
                }
            }
        }
        return std::nullopt;
    }
};

QString decodeStringsText(const QByteArray& bytes) {
    auto utf16 = [&](bool little) {
        QString out;
        const qsizetype n = (bytes.size() - 2) / 2;
        out.reserve(n);
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData()) + 2;
        for (qsizetype k = 0; k < n; ++k) {
            const char16_t u =
                little ? char16_t(b[2 * k] | (b[2 * k + 1] << 8)) : char16_t((b[2 * k] << 8) | b[2 * k + 1]);
            out += QChar(u);
        }
        return out;
    };
    if (bytes.startsWith("\xFF\xFE")) return utf16(true);
    if (bytes.startsWith("\xFE\xFF")) return utf16(false);
    if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.mid(3));
    return QString::fromUtf8(bytes);
}

} // namespace

std::optional<QByteArray> readRegularFile(const QByteArray& path, qint64 limit) {
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.resize(qsizetype(st.st_size));
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    ::close(fd);
    bytes.truncate(got);
    return bytes;
}

std::optional<QVariantMap> readPlist(const QByteArray& path) {
    // Info.plist files are small; anything huge is not one we want to parse.
    const auto bytes = readRegularFile(path, 16 * 1024 * 1024);
    if (!bytes) return std::nullopt;
    return parsePlist(*bytes);
}

std::optional<QVariantMap> readPlist(const QString& path) {
    return readPlist(QFile::encodeName(path));
}

std::optional<QHash<QString, QString>> parseStrings(const QByteArray& bytes) {
    const bool binary = plist_is_binary(bytes.constData(), uint32_t(bytes.size()));
    if (binary || bytes.trimmed().startsWith("<?xml") || bytes.trimmed().startsWith("<plist")) {
        const auto dict = parsePlist(bytes);
        if (!dict) return std::nullopt;
        QHash<QString, QString> out;
        for (auto it = dict->begin(); it != dict->end(); ++it)
            if (it.value().typeId() == QMetaType::QString) out.insert(it.key(), it.value().toString());
        return out;
    }
    return StringsParser(decodeStringsText(bytes)).parse();
}

std::optional<QHash<QString, QString>> readStrings(const QByteArray& path) {
    const auto bytes = readRegularFile(path, 1024 * 1024);
    if (!bytes) return std::nullopt;
    return parseStrings(*bytes);
}

std::optional<QHash<QString, QString>> readStrings(const QString& path) {
    return readStrings(QFile::encodeName(path));
}

QString bundleIdentifier(const QString& bundlePath) {
    const auto dict = readPlist(bundlePath + QLatin1String("/Contents/Info.plist"));
    if (!dict) return {};
    return dict->value(QStringLiteral("CFBundleIdentifier")).toString();
}

} // namespace Platform
