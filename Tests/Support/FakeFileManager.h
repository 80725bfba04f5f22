#pragma once
// Stands in for the desktop's file manager while alive: records what was asked of it and answers
// as told.
#include "Shared.h"

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QUrl>

struct FakeFileManager {
    bool callWorks;
    bool openWorks;
    QStringList calls; // "Method uri…"
    QList<QUrl> opened;
    FakeFileManager(bool callWorks, bool openWorks) : callWorks(callWorks), openWorks(openWorks) {
        setFileManagerRoutes({[this](const QString& method, const QStringList& uris) {
                                  calls << method + u' ' + uris.join(u' ');
                                  return this->callWorks;
                              },
                              [this](const QUrl& url) {
                                  opened << url;
                                  return this->openWorks;
                              }});
    }
    ~FakeFileManager() { setFileManagerRoutes({}); }
};

// The "Не получилось" alert open under `parent`, if any.
inline QMessageBox* failureAlertOf(QWidget* parent) {
    for (QMessageBox* box : parent->findChildren<QMessageBox*>())
        if (box->isVisible() && box->windowTitle() == QStringLiteral("Не получилось")) return box;
    return nullptr;
}
