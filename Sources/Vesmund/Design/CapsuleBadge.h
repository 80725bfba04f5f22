#pragma once
// The small capsule label after a name ("оригинал", "лучшая").

#include <QLabel>

// A short bold label on a capsule of the mint colour 143/245/216 at 30 %.
class CapsuleBadge : public QLabel {
    Q_OBJECT
  public:
    // `points`: the text size; `padding`: the space left and right of the text.
    explicit CapsuleBadge(const QString& text, QWidget* parent = nullptr, qreal points = 10, int padding = 6);

  protected:
    void paintEvent(QPaintEvent* e) override;
};
