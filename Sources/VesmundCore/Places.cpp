/*
 * Passes each question straight to the Platform layer: the home path, existence without following
 * links, disk capacity and the used share.
 */
#include "Places.h"

#include "Platform/ItemRoad.h"
#include "Platform/SystemPaths.h"

#include <sys/stat.h>

QString homePath() {
    return Platform::homePath();
}

bool existsNoFollow(const QString& path) {
    struct stat st;
    // Any nonzero status, whatever its cause, reads as nothing there.
    return Platform::statPath(path, st) == 0;
}

std::optional<Platform::Capacity> diskCapacity(const QString& path) {
    return Platform::capacity(path);
}

double usedShare(qint64 used, qint64 available) {
    return Platform::usedShare(used, available);
}
