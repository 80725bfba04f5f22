#pragma once
#include <QHash>
#include <QString>
#include <QVariantMap>
#include <optional>

// Property lists (XML and binary) through libplist.
namespace Platform {

// The top-level dictionary of a property-list file; none when the file is missing, damaged or not a
// dictionary. Strings, numbers, booleans, dates, data, arrays and dictionaries become QVariants.
std::optional<QVariantMap> readPlist(const QString& path);
// The same on the raw bytes of the path, for names that are not valid UTF-8.
std::optional<QVariantMap> readPlist(const QByteArray& path);

// The same, from bytes already in memory.
std::optional<QVariantMap> parsePlist(const QByteArray& bytes);

// A localisation strings file ("InfoPlist.strings"): the text form (`"key" = "value";`, UTF-8, or
// UTF-16 with a byte-order mark), or a property list in XML or binary form. Only text values are
// kept. None when the file is missing, damaged, not a regular file or over 1 MB.
std::optional<QHash<QString, QString>> readStrings(const QString& path);
// The same on a raw path, for names that are not valid UTF-8.
std::optional<QHash<QString, QString>> readStrings(const QByteArray& path);
std::optional<QHash<QString, QString>> parseStrings(const QByteArray& bytes);

// A regular file's bytes, up to `limit`; none for anything else. Type and size are judged on the
// opened file, so a pipe or device put in its place cannot block the reader.
std::optional<QByteArray> readRegularFile(const QByteArray& path, qint64 limit);

// CFBundleIdentifier of the bundle at `bundlePath` (its Contents/Info.plist); empty when none.
QString bundleIdentifier(const QString& bundlePath);

} // namespace Platform
