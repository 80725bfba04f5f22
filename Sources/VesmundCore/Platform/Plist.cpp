#include "Platform/Plist.h"

#include <QDateTime>
#include <QFile>
#include <QVariantList>
#include <cerrno>
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {
namespace {

QVariant toVariant(plist_t node, int depth) {
    if (!node || depth > 64) return {};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return bool(b);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return QVariant::fromValue<qulonglong>(v);
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return v;
    }
    case PLIST_STRING: {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        QString out = s ? QString::fromUtf8(s) : QString();
        free(s);
        return out;
    }
    case PLIST_DATA: {
        char* d = nullptr;
        uint64_t len = 0;
        plist_get_data_val(node, &d, &len);
        QByteArray out(d, qsizetype(len));
        free(d);
        return out;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Property-list dates count from 2001-01-01.
        return QDateTime::fromSecsSinceEpoch(qint64(sec) + 978307200, Qt::UTC);
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i)
            list << toVariant(plist_array_get_item(node, i), depth + 1);
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!key) break;
            map.insert(QString::fromUtf8(key), toVariant(value, depth + 1));
            free(key);
        }
        free(it);
        return map;
    }
    default:
        return {};
    }
}

} // namespace

std::optional<QVariantMap> parsePlist(const QByteArray& bytes) {
    if (bytes.isEmpty()) return std::nullopt;
    plist_t root = nullptr;
    if (plist_is_binary(bytes.constData(), uint32_t(bytes.size())))
        plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &root);
    else
        plist_from_xml(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root) return std::nullopt;
    std::optional<QVariantMap> out;
    if (plist_get_node_type(root) == PLIST_DICT) out = toVariant(root, 0).toMap();
    plist_free(root);
    return out;
}

namespace {

// A regular file's bytes, up to `limit`; none for anything else (a pipe or device named like a
// property list would otherwise block or never end).
std::optional<QByteArray> readRegularFile(const QString& path, qint64 limit) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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

std::optional<QVariantMap> readPlist(const QString& path) {
    // Info.plist files are small; anything huge is not one we want to parse.
    const auto bytes = readRegularFile(path, 16 * 1024 * 1024);
    if (!bytes) return std::nullopt;
    return parsePlist(*bytes);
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

std::optional<QHash<QString, QString>> readStrings(const QString& path) {
    const auto bytes = readRegularFile(path, 1024 * 1024);
    if (!bytes) return std::nullopt;
    return parseStrings(*bytes);
}

QString bundleIdentifier(const QString& bundlePath) {
    const auto dict = readPlist(bundlePath + QLatin1String("/Contents/Info.plist"));
    if (!dict) return {};
    return dict->value(QStringLiteral("CFBundleIdentifier")).toString();
}

} // namespace Platform
