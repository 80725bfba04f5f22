#include "Design/ResultRow.h"

#include "Design/ArtImage.h"
#include "Design/Look.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

ResultRow::ResultRow(const QString& art, const QString& value, const QString& title, const QString& text,
                     QWidget* action, QWidget* parent)
    : GlassCard(18, parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(18);
    auto* picture = new ArtImage(art, false, this);
    picture->setFixedSize(64, 64);
    row->addWidget(picture, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    auto* figure = Look::label(value, 26, QFont::Bold);
    figure->setFont(Look::font(26, QFont::Bold, true));
    figure->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* heading = Look::label(title, 15, QFont::DemiBold);
    heading->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // Box layouts ignore baseline alignment: both labels sit on a common bottom and the heading is
    // lifted by the difference of the two fonts' descents, so the baselines meet.
    heading->setContentsMargins(
        0, 0, 0, std::max(0, figure->fontMetrics().descent() - heading->fontMetrics().descent()));
    line->addWidget(figure, 0, Qt::AlignBottom);
    line->addWidget(heading, 0, Qt::AlignBottom);
    line->addStretch(1);
    texts->addLayout(line);
    auto* explanation = Look::label(text, 12.5, QFont::Normal, 0.72);
    explanation->setWordWrap(true);
    explanation->setMaximumHeight(explanation->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(explanation);
    row->addLayout(texts, 1);
    if (action) row->addWidget(action, 0, Qt::AlignVCenter);
    setAccessibleName(value + QLatin1Char(' ') + title);
}
