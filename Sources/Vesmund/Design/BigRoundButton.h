#pragma once
// The large round start button of the introductions.
#include <QAbstractButton>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>

class QVariantAnimation;

// The large round start button of the introductions.
class BigRoundButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(qreal hoverPhase READ hoverPhase WRITE setHoverPhase)
    Q_PROPERTY(qreal pulsePhase READ pulsePhase WRITE setPulsePhase)
  public:
    BigRoundButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr);
    bool hover() const { return hover_; }
    bool pulse() const { return pulse_; }
    qreal hoverPhase() const { return hoverPhase_; }
    void setHoverPhase(qreal v);
    qreal pulsePhase() const { return pulsePhase_; }
    void setPulsePhase(qreal v);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // How many times a disc (glow, disc, focus ring, title) was drawn, by all buttons.
    static int discRenders();

  protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void changeEvent(QEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

  private:
    void setHover(bool on);
    // The disc under the ring, drawn into `disc_` when what it shows changed: the pulse repaints
    // many times a second and only its ring moves.
    struct DiscLook {
        QString text;
        QSize size;
        qreal dpr = 0, hover = 0;
        bool enabled = true, focusRing = false;
        bool operator==(const DiscLook&) const = default;
    };
    DiscLook discLook() const;
    void drawDisc(const DiscLook& look);
    QPixmap disc_;
    DiscLook discShown_;
    bool keyboardFocus_ = false;
    std::function<void()> action_;
    bool hover_ = false;
    bool pulse_ = false;
    qreal hoverPhase_ = 0;
    qreal pulsePhase_ = 0;
    QVariantAnimation* hoverAnimation_;
    QVariantAnimation* pulseAnimation_;
};
