#pragma once
// The heading row above a section's results.
#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QHBoxLayout;

// The heading row above a section's results, with the section's controls at the right.
class SceneHeader : public QWidget {
    Q_OBJECT
  public:
    SceneHeader(const QString& title, const QString& subtitle, const QList<QWidget*>& trailing = {},
                QWidget* parent = nullptr);
    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    QHBoxLayout* trailingLayout() const { return trailing_; }

  private:
    QLabel* title_;
    QLabel* subtitle_;
    QHBoxLayout* trailing_;
};
