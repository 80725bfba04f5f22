#pragma once
// The ZIP layer over libarchive: packing a file or folder into a ZIP whose one top entry is the item
// under its own name (links stored as links), unpacking a ZIP into a folder without ever writing
// outside it (through the archive reader), and copying an item with its links kept. The
// "/usr/bin/ditto" stand-in runs the first two; the archive tool copies with the third.
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace Platform::Zip {

// Packs `source` (a link given here is followed; links inside are stored as links) into a new file
// `zipPath`, written under a hidden temporary name and moved into place only when complete, never
// over an existing file. Names are stored as their bytes, marked UTF-8 only when they are. Pipes,
// devices and sockets, and files that change while being read, fail the packing. None on success,
// else the Russian reason.
std::optional<QString> pack(const QString& source, const QString& zipPath);

// Unpacks the ZIP `zipPath` into the folder `dest` (made when missing), names restored byte for byte.
// Entries with absolute paths, ".." or a path through a link fail the unpacking, and so do device
// nodes, FIFOs and sockets; no owner, set-uid or set-gid bit is restored. Stops with an error once more
// than `limit` bytes of content were written. None on success, else the Russian reason.
std::optional<QString> unpack(const QString& zipPath, const QString& dest, int64_t limit);

// Copies the file or folder `source` into the existing folder `destFolder` under its own name; links
// are copied as links, never followed. The folder `leaveOut` (the private folder the copy is made in,
// which `source` may hold) is never copied. None on success, else the error text.
std::optional<QString> copyInto(const QString& source, const QString& destFolder,
                                const QString& leaveOut = {});

// The bytes the unpacking may write into `dest`'s volume: the available space less the reserve
// min(available / 10, 1 GiB).
int64_t unpackLimit(const QString& dest);

// Tests: runs with the path of each file right after its data was read, before it is checked.
void setReadHookForTesting(std::function<void(const QString&)> hook);

} // namespace Platform::Zip
