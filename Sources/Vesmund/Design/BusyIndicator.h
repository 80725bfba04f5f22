#pragma once
// The busy indicator.
#include <QWidget>

class QVariantAnimation;

// A spinning arc, for waits without counters.
class BusyIndicator : public QWidget {
    Q_OBJECT
  public:
    explicit BusyIndicator(int side, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {side_, side_}; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

  private:
    int side_;
    qreal angle_ = 0;
    QVariantAnimation* spin_;
};
