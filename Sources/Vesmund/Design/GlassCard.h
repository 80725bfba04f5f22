#pragma once
// The translucent rounded card look.
#include <QFrame>
#include <QWidget>

class QPainter;

// The translucent rounded card look. A GlassCard is a container that paints the card behind its
// children and its outline over them; it adds no padding and never clips its content.
class GlassCard : public QFrame {
    Q_OBJECT
  public:
    explicit GlassCard(qreal radius, QWidget* parent = nullptr);
    qreal radius() const { return radius_; }
    // The card look for custom painters.
    static void paintBackground(QPainter& painter, const QRectF& rect, qreal radius);
    static void paintOutline(QPainter& painter, const QRectF& rect, qreal radius);

  protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* e) override;

  private:
    class Outline;
    qreal radius_;
    Outline* outline_;
};

// Puts `content` on a glass card of corner radius `radius` (no padding added) and returns the card.
GlassCard* glassCard(QWidget* content, qreal radius);
