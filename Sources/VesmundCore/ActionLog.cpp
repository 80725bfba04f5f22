#include "ActionLog.h"

#include "Platform/SystemPaths.h"

ActionLog::ActionLog(const QString& folder) : folder_(folder) {}

ActionLog& ActionLog::shared() {
    static ActionLog log(Platform::homePath() + QLatin1String("/Library/Application Support/Vesmund"));
    return log;
}
