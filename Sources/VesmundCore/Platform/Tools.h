#pragma once
#include <QString>

// The one table of command-line tools. Callers name the fixed macOS path ("/usr/bin/osascript");
// the table gives the executable actually run. By default that is the same path, so a tool this
// machine lacks takes the ordinary failure road, except for the tools Kalvoro brings its own
// stand-in for ("/usr/bin/ditto"); tests point entries at fake executables.
namespace Platform {

QString toolPath(const QString& macPath);
// Points `macPath` at `actual`; an empty `actual` removes the entry.
void setToolPath(const QString& macPath, const QString& actual);
void resetToolPaths();
// Where the stand-ins live.
QString standinFolder();

} // namespace Platform
