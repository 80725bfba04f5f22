#pragma once
// What the screens ask about the session the program works in: its home folder and the
// applications running in it.
#include <QSet>
#include <QString>

// $HOME as the process sees it now.
QString sessionHome();

// Bundle identifiers of the running applications.
QSet<QString> runningBundleIDs();
