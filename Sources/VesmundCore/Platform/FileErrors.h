#pragma once
#include <QString>
#include <sys/statvfs.h>

namespace Platform {

// The Russian text for a system error number, as the file manager would word it.
QString systemErrorText(int code);

// The same for an error met writing onto the disk that holds the open item `fd`: a disk out of room
// for new files (no free inodes left while its blocks are not all taken) is told apart from a full one.
QString writeErrorText(int code, int fd);
// The same for the disk that holds `path` (see diskOf).
QString writeErrorTextAt(int code, const QString& path);

// The status of the disk that holds `path`, asked of its nearest existing folder when it is not
// there yet; false when none answers.
bool diskOf(const QString& path, struct statvfs& disk);

} // namespace Platform
