#pragma once
#include <QString>
#include <QVariantMap>
#include <optional>

// Property lists (XML and binary) through libplist.
namespace Platform {

// The top-level dictionary of a property-list file; none when the file is missing, damaged or not a
// dictionary. Strings, numbers, booleans, dates, data, arrays and dictionaries become QVariants.
std::optional<QVariantMap> readPlist(const QString& path);

// The same, from bytes already in memory.
std::optional<QVariantMap> parsePlist(const QByteArray& bytes);

// CFBundleIdentifier of the bundle at `bundlePath` (its Contents/Info.plist); empty when none.
QString bundleIdentifier(const QString& bundlePath);

} // namespace Platform
