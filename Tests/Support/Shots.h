#pragma once
// Pictures of widgets rendered offscreen, for looking at them: /var/tmp/kalvoro-shots/<name>.png.
#include "UiWait.h"

#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

inline QString shotsFolder() {
    return QStringLiteral("/var/tmp/kalvoro-shots");
}

// Settles the events, grabs `widget` and saves the picture; fails the test when it cannot.
inline void saveShot(QWidget& widget, const QString& name, int settleRounds = 3) {
    settle(settleRounds);
    QDir().mkpath(shotsFolder());
    const QImage image = widget.grab().toImage();
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(image.save(shotsFolder() + u'/' + name + QStringLiteral(".png"))) << name.toStdString();
}
