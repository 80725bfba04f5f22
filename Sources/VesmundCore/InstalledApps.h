#pragma once
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Installed copies of an application, leaving out copies in a Trash and missing ones.
QStringList installedAppURLs(const QString& bundleID);
bool isAppInstalled(const QString& bundleID, const std::optional<QString>& ignoringInside = std::nullopt);
// The same answers from the register read once (Platform::applicationPathsByID), for a search that
// asks about many identifiers.
QStringList installedAppURLs(const QString& bundleID, const QHash<QString, QList<QByteArray>>& registry);
bool isAppInstalled(const QString& bundleID, const QHash<QString, QList<QByteArray>>& registry,
                    const std::optional<QString>& ignoringInside = std::nullopt);
