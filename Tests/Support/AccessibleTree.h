#pragma once
// Walking the accessibility tree as a screen reader does: from the application through its windows
// to the controls, by role and name.
#include <QAccessible>
#include <QApplication>
#include <QString>
#include <QStringList>

// The application's entry for `window`, when the tree lists that window.
inline QAccessibleInterface* accessibleWindow(const QObject* window) {
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    if (!app) return nullptr;
    for (int i = 0; i < app->childCount(); ++i)
        if (QAccessibleInterface* child = app->child(i); child && child->object() == window) return child;
    return nullptr;
}

// The first element under `root` (depth first) with `role` and `name`; none when there is none.
inline QAccessibleInterface* accessibleNamed(QAccessibleInterface* root, QAccessible::Role role,
                                             const QString& name) {
    if (!root) return nullptr;
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface* child = root->child(i);
        if (!child) continue;
        if (child->role() == role && child->text(QAccessible::Name) == name) return child;
        if (QAccessibleInterface* found = accessibleNamed(child, role, name)) return found;
    }
    return nullptr;
}

// The names of every element under `root` with `role` (any role when none is given), depth first.
inline QStringList accessibleNames(QAccessibleInterface* root, QAccessible::Role role = QAccessible::NoRole) {
    QStringList out;
    if (!root) return out;
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface* child = root->child(i);
        if (!child) continue;
        if (role == QAccessible::NoRole || child->role() == role) out << child->text(QAccessible::Name);
        out += accessibleNames(child, role);
    }
    return out;
}
