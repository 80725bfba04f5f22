#pragma once
// Whether a person can read what a screen shows: every visible title, button and text is whole (its
// box holds all of it, no parent's edge cuts it) and none lies over another. Content inside a scroll
// area may run past the viewport in the direction it scrolls; that is not a cut.
#include "Checklist.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QWidget>

namespace layoutcheck {

struct Shown {
    QWidget* widget;
    QString text;
    QRect area;    // where the text or button is drawn, in the root's coordinates
    QRect visible; // the part of it no parent clips
};

inline QString describe(const QWidget* w, const QString& text) {
    return QStringLiteral("%1 «%2»").arg(QString::fromLatin1(w->metaObject()->className()), text);
}

// Where the text of `label` is drawn, in the label's coordinates; `needed` is the room it takes
// when its box does not limit it (in width only when it wraps).
inline QRect labelTextRect(const QLabel* label, QSize* needed) {
    const int margin = label->margin();
    const QRect box = label->contentsRect().adjusted(margin, margin, -margin, -margin);
    const QFontMetrics fm(label->font());
    const int wrap = label->wordWrap() ? int(Qt::TextWordWrap) : 0;
    const int open = 1 << 20;
    *needed = fm.boundingRect(QRect(0, 0, wrap ? box.width() : open, open), wrap, label->text()).size();
    const int flags = int(QStyle::visualAlignment(label->layoutDirection(), label->alignment())) | wrap;
    return fm.boundingRect(box, flags, label->text()) & label->rect();
}

// What of `r` (in `w`'s coordinates) the parents between `w` and `root` let show, and whether a
// parent's edge cuts it where the parent cannot scroll.
inline QRect clipByParents(const QWidget* w, const QWidget* root, QRect r, bool* cut) {
    QRect shown = r;
    QPoint offset(0, 0); // w's origin in the coordinates of the parent looked at
    const QWidget* child = w;
    // Once inside a scrolled viewport, content may lie past every edge above it in that direction.
    bool scrollsH = false, scrollsV = false;
    for (const QWidget* p = w->parentWidget(); p && child != root; child = p, p = p->parentWidget()) {
        offset += child->pos();
        const QRect inP = r.translated(offset);
        const auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget());
        if (area && area->viewport() == p) {
            scrollsH = scrollsH || area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
            scrollsV = scrollsV || area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
        }
        const QRect bounds = p->rect();
        if ((!scrollsH && (inP.left() < bounds.left() - 1 || inP.right() > bounds.right() + 1)) ||
            (!scrollsV && (inP.top() < bounds.top() - 1 || inP.bottom() > bounds.bottom() + 1)))
            *cut = true;
        shown &= bounds.translated(-offset);
        if (p == root) break;
    }
    return shown;
}

// Every title, button and text `root` shows now.
inline QList<Shown> shownTexts(QWidget& root, QStringList& faults) {
    QList<Shown> out;
    for (QWidget* w : root.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&root) || w->width() <= 0 || w->height() <= 0) continue;
        QString text;
        QRect area;
        bool whole = true;
        if (auto* l = qobject_cast<QLabel*>(w)) {
            text = l->text();
            if (text.isEmpty()) continue;
            QSize needed;
            area = labelTextRect(l, &needed);
            const int margin = l->margin();
            const QRect box = l->contentsRect().adjusted(margin, margin, -margin, -margin);
            whole = needed.width() <= box.width() + 1 && needed.height() <= box.height() + 1;
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            text = b->text();
            if (text.isEmpty()) continue;
            const QFontMetrics fm(b->font());
            if (qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b)) {
                area = b->rect();
                whole = b->sizeHint().width() <= b->width() + 1;
            } else if (qobject_cast<QPushButton*>(b)) {
                area = b->rect(); // the pill itself
                const int icon = b->icon().isNull() ? 0 : b->iconSize().width() + 4;
                whole = fm.horizontalAdvance(text) + icon <= b->width() && fm.height() <= b->height();
            } else {
                // Painted buttons (the round start button, tab segments): their title, centred; a
                // glow round them may reach past their parent.
                area = fm.boundingRect(b->rect(), Qt::AlignCenter, text);
                whole = area.width() <= b->width() && area.height() <= b->height();
            }
        } else if (auto* e = qobject_cast<ElidedLabel*>(w)) {
            // Shortens itself in the middle on purpose; it must still keep clear of others.
            text = e->text();
            area = e->rect();
        } else {
            continue;
        }
        if (!whole) faults << describe(w, text) + QStringLiteral(" does not fit its box");
        bool cut = false;
        const QRect visible = clipByParents(w, &root, area, &cut);
        if (cut) faults << describe(w, text) + QStringLiteral(" is cut by a parent's edge");
        if (visible.isEmpty()) continue;
        const QPoint at = w->mapTo(&root, QPoint(0, 0));
        out << Shown{w, text, area.translated(at), visible.translated(at)};
    }
    return out;
}

} // namespace layoutcheck

// The faults of what `root` shows now, one line each; empty when every title, button and text is
// whole and clear of the others.
inline QStringList layoutFaults(QWidget& root) {
    QStringList faults;
    const QList<layoutcheck::Shown> shown = layoutcheck::shownTexts(root, faults);
    for (qsizetype i = 0; i < shown.size(); ++i)
        for (qsizetype j = i + 1; j < shown.size(); ++j) {
            const auto& a = shown[i];
            const auto& b = shown[j];
            if (a.widget->isAncestorOf(b.widget) || b.widget->isAncestorOf(a.widget)) continue;
            const QRect both = a.visible & b.visible;
            // Touching edges and a pixel of antialiasing are not an overlap.
            if (both.width() > 1 && both.height() > 1)
                faults << layoutcheck::describe(a.widget, a.text) + QStringLiteral(" overlaps ") +
                              layoutcheck::describe(b.widget, b.text);
        }
    return faults;
}
