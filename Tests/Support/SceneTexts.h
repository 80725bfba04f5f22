#pragma once
// What a screen shows, in widget order: label texts (those that shorten themselves to fit given
// whole), symbol names and button titles.
#include "Checklist.h"
#include "Design.h"

#include <QAbstractButton>
#include <QLabel>
#include <QStringList>
#include <QWidget>

inline QStringList sceneTexts(const QWidget* root) {
    QStringList out;
    for (const QWidget* w : root->findChildren<const QWidget*>()) {
        if (const auto* l = qobject_cast<const QLabel*>(w))
            out << l->text();
        else if (const auto* e = qobject_cast<const ElidedLabel*>(w))
            out << e->text();
        else if (const auto* s = qobject_cast<const SymbolView*>(w))
            out << s->symbol();
        else if (const auto* b = qobject_cast<const QAbstractButton*>(w))
            if (!b->text().isEmpty()) out << b->text();
    }
    return out;
}

// Whether `expected` appears in `shown` in the same order (other texts may stand between).
inline bool showsInOrder(const QStringList& shown, const QStringList& expected) {
    qsizetype at = 0;
    for (const QString& e : expected) {
        at = shown.indexOf(e, at);
        if (at < 0) return false;
        ++at;
    }
    return true;
}
