#include "Platform/Plist.h"

#include <QDateTime>
#include <QFile>
#include <QVariantList>
#include <plist/plist.h>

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

std::optional<QVariantMap> readPlist(const QString& path) {
    QFile f(path);
    // Info.plist files are small; anything huge is not one we want to parse.
    if (!f.open(QIODevice::ReadOnly) || f.size() > 16 * 1024 * 1024) return std::nullopt;
    return parsePlist(f.readAll());
}

QString bundleIdentifier(const QString& bundlePath) {
    const auto dict = readPlist(bundlePath + QLatin1String("/Contents/Info.plist"));
    if (!dict) return {};
    return dict->value(QStringLiteral("CFBundleIdentifier")).toString();
}

} // namespace Platform
