#include "Design/ResultRow.h"

#include "Design/ArtImage.h"
#include "Design/Look.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The explanation: wrapped at word boundaries, or anywhere in a word longer than the line (a long
// name), and cut with an ellipsis after two lines. A plain wrapping label made the card as wide as
// its longest word and drew a third line over the figure. The label's text stays the whole text.
class TwoLines : public QLabel {
  public:
    explicit TwoLines(const QString& text) {
        setTextFormat(Qt::PlainText);
        setText(text);
        setWordWrap(true);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    QSize minimumSizeHint() const override {
        return {fontMetrics().horizontalAdvance(QStringLiteral("………")), fontMetrics().lineSpacing()};
    }
    QSize sizeHint() const override {
        const int natural = fontMetrics().horizontalAdvance(text()) + 2;
        return {std::min(natural, 420), heightForWidth(std::min(natural, 420))};
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const auto lines = Look::wrappedLines(text(), font(), std::max(1, width), 2).size();
        return int(std::max<qsizetype>(1, lines)) * fontMetrics().lineSpacing() + 2;
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        const QRect box = contentsRect();
        const QStringList lines = Look::wrappedLines(text(), font(), box.width(), 2);
        const int step = fontMetrics().lineSpacing();
        int top = box.top() + std::max(0, (box.height() - int(lines.size()) * step) / 2);
        for (const QString& line : lines) {
            p.drawText(QRect(box.left(), top, box.width(), step), Qt::AlignLeft | Qt::AlignVCenter, line);
            top += step;
        }
    }
};

}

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
    auto* explanation = new TwoLines(text);
    explanation->setFont(Look::font(12.5, QFont::Normal));
    Look::setTextColor(explanation, Look::white(0.72));
    texts->addWidget(explanation);
    row->addLayout(texts, 1);
    if (action) row->addWidget(action, 0, Qt::AlignVCenter);
    setAccessibleName(value + QLatin1Char(' ') + title);
}
