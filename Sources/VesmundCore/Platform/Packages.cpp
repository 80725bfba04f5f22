/*
 * Judges whether a folder name is a macOS package by its last extension alone, lowered to ASCII
 * lower case and looked up in a fixed list. The QString form encodes the name to file-system bytes
 * and asks the same.
 */
#include "Platform/Packages.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <string_view>

namespace Platform {
namespace {
// Extensions macOS registers as packages (bundles, package documents and media libraries).
constexpr std::string_view kPackageExtensions[] = {
    "abbu",          "action",       "app",
    "appex",         "band",         "bundle",
    "colorpicker",   "component",    "dictionary",
    "docset",        "download",     "dsym",
    "fcpbundle",     "framework",    "ideplugin",
    "imovielibrary", "kext",         "key",
    "logicx",        "lrlibrary",    "mdimporter",
    "menu",          "mpkg",         "musiclibrary",
    "numbers",       "pages",        "photolibrary",
    "photoslibrary", "pkg",          "playground",
    "plugin",        "prefpane",     "qlgenerator",
    "rtfd",          "saver",        "scptd",
    "service",       "sparsebundle", "systemextension",
    "tvlibrary",     "vst",          "vst3",
    "wdgt",          "workflow",     "xcarchive",
    "xcodeproj",     "xcworkspace",  "xpc",
};
// The length of "systemextension", the longest listed extension: a longer extension cannot match,
// and this bounds the buffer `lower`.
constexpr std::size_t kLongestExtension = 15;
} // namespace

bool isPackageName(const char* name, std::size_t length) {
    // The last dot counts, so "Tool.tar.app" is judged by "app".
    const char* dot = static_cast<const char*>(::memrchr(name, '.', length));
    if (!dot || dot == name) return false; // no extension, or a hidden name without one
    // For "Foo.App" (length 7, dot at 3) this is 7 − 4 = 3; a trailing dot gives 0, which is
    // refused next.
    const std::size_t extLength = length - std::size_t(dot + 1 - name);
    if (extLength == 0 || extLength > kLongestExtension) return false;
    char lower[kLongestExtension];
    for (std::size_t i = 0; i < extLength; ++i) {
        const char c = dot[1 + i];
        // Only A–Z are lowered, so "APP" matches "app"; a non-ASCII byte matches nothing.
        lower[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    const std::string_view ext(lower, extLength);
    // A linear search; std::string_view compares contents, not pointers.
    return std::find(std::begin(kPackageExtensions), std::end(kPackageExtensions), ext) !=
           std::end(kPackageExtensions);
}

bool isPackageName(const QString& name) {
    const QByteArray bytes = QFile::encodeName(name);
    return isPackageName(bytes.constData(), std::size_t(bytes.size()));
}

} // namespace Platform
