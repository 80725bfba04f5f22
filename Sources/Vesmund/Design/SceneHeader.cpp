/*
 * Lays out a section heading: title and subtitle stacked at the left, the section's controls at
 * the right. placeControls runs on each resize and title change. When the title's one-line width
 * plus the controls would not fit, it turns the row vertical so the controls drop under the text.
 */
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
    row_ = row;
    row->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_ = Look::label(title, 26, QFont::Bold);
    // A title longer than the whole row still wraps rather than squeezing the sidebar.
    title_->setWordWrap(true);
    subtitle_ = Look::label(subtitle, 13, QFont::Normal, 0.75);
    subtitle_->setWordWrap(true);
    // Two lines plus 2 px at most; longer text is cut.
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
    // Beside the title, the controls sit level with the subtitle's bottom.
    row->setAlignment(trailing_, Qt::AlignBottom);
    setAccessibleName(title);
}

void SceneHeader::setTitle(const QString& title) {
    title_->setText(title);
    setAccessibleName(title);
    placeControls(width());
}

void SceneHeader::resizeEvent(QResizeEvent* event) {
    placeControls(width());
    QWidget::resizeEvent(event);
}

void SceneHeader::placeControls(int width) {
    // Without controls the row never changes direction.
    if (trailing_->isEmpty()) return;
    // Measured as one unwrapped line, even though the label wraps.
    const int titleWidth = title_->fontMetrics().horizontalAdvance(title_->text());
    const int needed = titleWidth + row_->spacing() + trailing_->sizeHint().width();
    const bool under = width < needed;
    const auto direction = under ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    // Changes only on crossing the threshold, so ordinary resizes do no relayout.
    if (row_->direction() == direction) return;
    row_->setDirection(direction);
    row_->setAlignment(trailing_, under ? Qt::AlignLeft : Qt::AlignBottom);
}

void SceneHeader::setSubtitle(const QString& subtitle) {
    subtitle_->setText(subtitle);
}
