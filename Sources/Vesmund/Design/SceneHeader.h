#pragma once
// The heading row above a section's results.
#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QBoxLayout;
class QHBoxLayout;
class QResizeEvent;

// The heading row above a section's results, with the section's controls at the right.
class SceneHeader : public QWidget {
    Q_OBJECT
  public:
    SceneHeader(const QString& title, const QString& subtitle, const QList<QWidget*>& trailing = {},
                QWidget* parent = nullptr);
    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    QHBoxLayout* trailingLayout() const { return trailing_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The controls go under the title when beside it they would leave the title too little room.
    void placeControls(int width);
    QBoxLayout* row_;
    QLabel* title_;
    QLabel* subtitle_;
    QHBoxLayout* trailing_;
};
