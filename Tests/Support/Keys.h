#pragma once
// Key presses in widget tests, delivered where a person's would land.
#include "UiWait.h"

#include <QApplication>
#include <QKeyEvent>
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
