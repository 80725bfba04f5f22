#pragma once
// The themed backdrop of a section.
#include "Design/Panes.h"

#include <QPixmap>
#include <QWidget>

class QPainter;
class QVariantAnimation;

// The full-area backdrop in a section's colours; blends from one theme to the next.
class SceneBackground : public QWidget {
    Q_OBJECT
  public:
    explicit SceneBackground(const Theme& theme, QWidget* parent = nullptr);
    Theme theme() const { return target_; }
    // Switches to `theme`; with `animated` the colours blend ease-in-out over 0.45 s.
    void setTheme(const Theme& theme, bool animated = true);
    bool isAnimating() const;
    // Paints the backdrop of `theme` into `rect` (what the widget draws, for other painters).
    static void paint(QPainter& painter, const QRectF& rect, const Theme& theme);
    // How many times a widget drew its whole backdrop afresh (a steady one is drawn once per size
    // and theme, then copied where a child asks for a repaint).
    static int renders();

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    Theme from_;
    QPixmap steady_; // the settled backdrop at the current size; empty while blending
    Theme target_;
    qreal blend_ = 1.0;
    QVariantAnimation* animation_;
};
