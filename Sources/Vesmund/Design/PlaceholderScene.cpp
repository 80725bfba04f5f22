/*
 * Builds a centred column of the section's mascot art, its title and a fixed in-progress message
 * between two equal stretches, and wraps it edge to edge in a view that remembers its section.
 */
#include "Design/PlaceholderScene.h"

#include "Design/ArtImage.h"
#include "Design/Look.h"

#include <QFont>
#include <QLabel>
#include <QVBoxLayout>

PlaceholderScene::PlaceholderScene(Pane pane, QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(14);
    stack->addStretch(1);
    auto* art = new ArtImage(Panes::mascot(pane), true, this);
    art->setFixedSize(220, 220);
    stack->addWidget(art, 0, Qt::AlignHCenter);
    auto* title = Look::label(Panes::title(pane), 34, QFont::Bold);
    title->setAlignment(Qt::AlignCenter);
    stack->addWidget(title, 0, Qt::AlignHCenter);
    auto* text = Look::label(
        QStringLiteral("Этот раздел ещё в работе и появится в одной из следующих версий Kalvoro."), 15,
        QFont::Normal, 0.80);
    text->setAlignment(Qt::AlignCenter);
    // Wrapping to 460 fixes both the label's width and its height, because the centred layout
    // would not ask the label for its height at a given width.
    Look::wrapTo(text, 460);
    stack->addWidget(text, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    setAccessibleName(Panes::title(pane));
}

PlaceholderView::PlaceholderView(Pane pane, QWidget* parent) : QWidget(parent), pane_(pane) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PlaceholderScene(pane, this));
}
