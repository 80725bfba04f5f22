/*
 * Collects the bundle identifiers of the applications running in the session, leaving out apps
 * that report none.
 */
#include "Session.h"

#include "Platform/RunningApps.h"

QSet<QString> runningBundleIDs() {
    QSet<QString> ids;
    for (const Platform::RunningApp& app : Platform::runningApplications())
        if (!app.bundleID.isEmpty()) ids.insert(app.bundleID);
    return ids;
}
