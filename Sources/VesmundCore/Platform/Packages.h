#pragma once
#include <QString>
#include <cstddef>

// macOS treats folders with certain extensions as single documents ("packages": applications,
// plug-ins, libraries of Photos and Music, package documents). Linux has no such flag, so a folder
// is judged by its name, as the file system would answer on a Mac.
namespace Platform {

// Whether a folder with this name (raw bytes, no path) is a package. Case-insensitive extension.
bool isPackageName(const char* name, std::size_t length);
bool isPackageName(const QString& name);

} // namespace Platform
