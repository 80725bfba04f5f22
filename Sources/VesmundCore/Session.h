#pragma once
// What the screens ask about the session the program works in: the applications running in it.
#include <QSet>
#include <QString>

// Bundle identifiers of the running applications.
QSet<QString> runningBundleIDs();
