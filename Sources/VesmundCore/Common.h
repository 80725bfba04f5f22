#pragma once
// The engine's common rooms in one include, for the feature files.
#include "DisplayText.h"
#include "InstalledApps.h"
#include "Paths.h"
#include "Platform/Cancellation.h"
#include "Platform/ItemRoad.h"
#include "Platform/Names.h"
#include "Platform/ProcessRunner.h"
#include "Platform/ScanProgress.h"
#include "Platform/TreeWalker.h"
#include "Removal.h"
#include "SafeDelete.h"
#include "SafetyGuard.h"
#include "Sizes.h"
#include "TrashRoad.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Folder listings straight from the kernel; the one tree walker lives beside it.
using Platform::DirReader;
