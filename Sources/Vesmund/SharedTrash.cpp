// moveToTrash lives in its own unit so screens that never move files link without the engine's road.
#include "Shared.h"

#include <QtConcurrent>

QFuture<Trash::Result> moveToTrash(const QStringList& urls, SafetyOperation operation,
                                   const QList<QStringList>& groups) {
    return QtConcurrent::run([urls, operation, groups] { return Trash::move(urls, operation, groups); });
}

void moveToTrash(const QStringList& urls, SafetyOperation operation, const QList<QStringList>& groups,
                 QObject* context, std::function<void(const Trash::Result&)> done) {
    whenFinished<Trash::Result>(moveToTrash(urls, operation, groups), context,
                                [done = std::move(done)](const Trash::Result& result) {
                                    if (done) done(result);
                                });
}
