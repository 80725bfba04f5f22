/*
 * Builds the finished-state screen as one centred column: the floating happy mascot, a check-mark
 * symbol, the headline value in large bold type, a wrapped explanation and a pill button. Equal
 * stretches above and below keep the group centred vertically.
 */
#include "Design/DoneScene.h"

#include "Design/ArtImage.h"
#include "Design/Look.h"
#include "Design/PillButton.h"
#include "Design/Symbols.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

DoneScene::DoneScene(Pane pane, const QString& value, const QString& text, const QString& buttonTitle,
                     std::function<void()> action, QWidget* parent)
    : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(16);
    stack->addStretch(1);
    auto* art = new ArtImage(QStringLiteral("mascot-happy"), true, this);
    art->setFixedSize(240, 240);
    stack->addWidget(art, 0, Qt::AlignHCenter);
    stack->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 34), 0, Qt::AlignHCenter);
    auto* figure = Look::label(value, 40, QFont::Bold);
    figure->setFont(Look::font(40, QFont::Bold, true));
    stack->addWidget(figure, 0, Qt::AlignHCenter);
    auto* explanation = Look::label(text, 15, QFont::Normal, 0.80);
    explanation->setAlignment(Qt::AlignCenter);
    // The explanation wraps at 460 pixels, so a long text grows downward rather than widening the
    // column.
    Look::wrapTo(explanation, 460);
    stack->addWidget(explanation, 0, Qt::AlignHCenter);
    stack->addSpacing(6);
    button_ = pillButton(buttonTitle, false, this);
    // The action is moved into the lambda and checked before each call, so an empty function
    // leaves the button doing nothing.
    connect(button_, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
    stack->addWidget(button_, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    // The accessible name is the pane's title, not the headline value.
    setAccessibleName(Panes::title(pane));
}
