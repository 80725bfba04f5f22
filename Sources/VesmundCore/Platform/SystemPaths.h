#pragma once
#include <QString>
#include <QStringList>

// Where the macOS-shaped folders live on this machine. "/Applications", "/Library", "/System" and
// "/Volumes" keep their paths unless VESMUND_ROOT places them under another folder, which lets tests
// and demonstrations run the whole program against a fixture layout.
namespace Platform {

// VESMUND_ROOT without a trailing slash; empty when unset.
QString systemRoot();

// Maps an absolute macOS path that starts with one of the mapped folders to its place on this
// machine; any other path comes back unchanged.
QString mapped(const QString& macPath);

// The mapped folders, in mapped form.
QStringList mappedTops();

// $HOME as the process sees it now.
QString homePath();

// The freedesktop Trash of the user ($XDG_DATA_HOME/Trash) and its "files" and "info" folders.
QString userTrashRoot();
QString userTrashFiles();
QString userTrashInfo();

// Where the kernel's process and system file systems are mounted: "/proc" and "/sys", unless
// VESMUND_PROC_ROOT / VESMUND_SYS_ROOT place them elsewhere (tests point them at fixtures).
QString procRoot();
QString sysRoot();

} // namespace Platform
