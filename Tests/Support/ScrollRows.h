#pragma once
// Lists that make their rows as they scroll near them: scrolling such a list to its end in a test.
#include "UiWait.h"
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>

// The scroll area `w` stands in, or none.
inline QScrollArea* enclosingScrollArea(QWidget* w) {
    for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p)) return area;
    return nullptr;
}

// Scrolls the area to its end and lets the rows that come with it be made. Fails when there is nothing
// to scroll or the range changed on the way: a row made later must move none before it.
inline ::testing::AssertionResult scrollToTheEndKeepingTheRange(QScrollArea* area) {
    if (!area) return ::testing::AssertionFailure() << "no scroll area";
    QScrollBar* bar = area->verticalScrollBar();
    if (!waitFor([&] { return bar->maximum() > 0; })) return ::testing::AssertionFailure() << "nothing to scroll";
    const int range = bar->maximum();
    bar->setValue(range);
    settle();
    if (bar->maximum() != range)
        return ::testing::AssertionFailure() << "the range " << range << " became " << bar->maximum();
    return ::testing::AssertionSuccess();
}
