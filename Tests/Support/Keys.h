#pragma once
// Key presses in widget tests, delivered where a person's would land.
#include "UiWait.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <gtest/gtest.h>
#include <QWidget>

// Presses and releases `key` where a person's key press would land in `window`: its focused control,
// else the window itself.
inline void pressKey(QWidget* window, int key) {
    QWidget* target = window->focusWidget() ? window->focusWidget() : window;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
    settle();
}

// A double click in the middle of `target`, as a window hands it to its controls: press and release,
// then the second press as a double click to whatever control stands there by then, and its release.
inline void doubleClick(QWidget* root, QWidget* target) {
    const QPoint at = target->mapTo(root, target->rect().center());
    auto send = [&](QWidget* to, QEvent::Type type) {
        const QPointF local = to->mapFrom(root, at);
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, local, to->mapToGlobal(local), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(to, &e);
    };
    send(target, QEvent::MouseButtonPress);
    send(target, QEvent::MouseButtonRelease);
    QWidget* second = root->childAt(at);
    ASSERT_TRUE(second) << "nothing under the second click";
    send(second, QEvent::MouseButtonDblClick);
    send(second, QEvent::MouseButtonRelease);
    settle();
}
