#pragma once
// The capsule look of push buttons.
#include <QProxyStyle>
#include <QString>
#include <QWidget>

class QPainter;
class QPushButton;

// The capsule button look for standard push buttons.
class PillButtonStyle : public QProxyStyle {
    Q_OBJECT
  public:
    explicit PillButtonStyle(bool prominent = false);
    bool prominent() const { return prominent_; }
    // One shared style per look, kept for the process.
    static PillButtonStyle* shared(bool prominent);

    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;

  private:
    bool prominent_;
};

// A push button in the pill look with `title` as its text and accessible name.
QPushButton* pillButton(const QString& title, bool prominent = false, QWidget* parent = nullptr);
