// A Chromium browser's data folder: the input's lines are the names of its entries.
#include "Extensions.h"
#include "Targets.h"

#include <QFile>
#include <fcntl.h>
#include <unistd.h>

KALVORO_FUZZ_TARGET(browser_profiles) {
    static const QString folder = Fuzz::scratch() + QLatin1String("/browser");
    Fuzz::clearFolder(folder);
    const QByteArray base = QFile::encodeName(folder) + '/';
    int made = 0;
    for (const QByteArray& line : Fuzz::split(data, size, "\n", 64)) {
        // Names a folder can hold: no "/" or NUL, not "." or "..", at most 255 bytes.
        if (line.isEmpty() || line.size() > 255 || line.contains('/') || line.contains('\0') || line == "." ||
            line == "..")
            continue;
        const int fd = ::open((base + line).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ++made;
        }
    }
    const QStringList profiles = Extensions::browserProfiles(folder);
    if (profiles.size() > made) Fuzz::fail("more profiles than entries");
    for (qsizetype i = 0; i < profiles.size(); ++i) {
        if (!profiles[i].startsWith(folder + u'/')) Fuzz::fail("a profile outside the data folder");
        if (i > 0 && profiles[i - 1] > profiles[i]) Fuzz::fail("profiles out of order");
    }
}
