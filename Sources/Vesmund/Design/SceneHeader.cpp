#include "Design/SceneHeader.h"

#include "Design/Look.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

SceneHeader::SceneHeader(const QString& title, const QString& subtitle, const QList<QWidget*>& trailing,
                         QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_ = Look::label(title, 26, QFont::Bold);
    // A long title next to wide controls wraps at the narrowest window instead of being drawn under
    // them (and instead of squeezing the sidebar).
    title_->setWordWrap(true);
    subtitle_ = Look::label(subtitle, 13, QFont::Normal, 0.75);
    subtitle_->setWordWrap(true);
    subtitle_->setMaximumHeight(subtitle_->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);
    row->addStretch(0);
    trailing_ = new QHBoxLayout;
    trailing_->setSpacing(8);
    for (QWidget* w : trailing)
        trailing_->addWidget(w, 0, Qt::AlignVCenter);
    row->addLayout(trailing_);
    row->setAlignment(trailing_, Qt::AlignBottom);
    setAccessibleName(title);
}

void SceneHeader::setTitle(const QString& title) {
    title_->setText(title);
    setAccessibleName(title);
}

void SceneHeader::setSubtitle(const QString& subtitle) {
    subtitle_->setText(subtitle);
}
