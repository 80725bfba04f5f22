#pragma once
// A section's first screen: mascot, title, feature lines and the start button.
#include "Design/ArtImage.h"
#include "Design/BigRoundButton.h"
#include "Design/Panes.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;

// One feature line of an introduction.
struct Bullet {
    QString symbol;
    QString title;
    QString text;
    bool operator==(const Bullet&) const = default;
};

// One feature line: a symbol tile, a title and a wrapping explanation.
class BulletView : public QWidget {
    Q_OBJECT
  public:
    explicit BulletView(const Bullet& bullet, QWidget* parent = nullptr);
};

// The first screen of a section before any scan.
class IntroScene : public QWidget {
    Q_OBJECT
  public:
    IntroScene(Pane pane, const QString& subtitle, const QList<Bullet>& bullets, const QString& buttonTitle,
               std::function<void()> action, QWidget* extra = nullptr, QWidget* parent = nullptr);
    Pane pane() const { return pane_; }
    BigRoundButton* button() const { return button_; }
    ArtImage* mascot() const { return mascot_; }

  protected:
    void resizeEvent(QResizeEvent*) override;

  private:
    void relayout();
    Pane pane_;
    QLabel* title_;
    QWidget* row_;
    QWidget* column_;
    ArtImage* mascot_;
    BigRoundButton* button_;
};
