#pragma once
// The scene shown after an action.
#include "Design/Panes.h"

#include <QString>
#include <QWidget>
#include <functional>

class QPushButton;

// Shown after an action: the happy mascot, a check mark, the headline figure, a text and a button.
class DoneScene : public QWidget {
    Q_OBJECT
  public:
    DoneScene(Pane pane, const QString& value, const QString& text, const QString& buttonTitle,
              std::function<void()> action, QWidget* parent = nullptr);
    QPushButton* button() const { return button_; }

  private:
    QPushButton* button_;
};
