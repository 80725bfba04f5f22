#pragma once
// The stand-in scene and screen of a section whose screens are not built yet.
#include "Design/Panes.h"

#include <QWidget>

// An honest stand-in for a section whose screens are not built yet.
class PlaceholderScene : public QWidget {
    Q_OBJECT
  public:
    explicit PlaceholderScene(Pane pane, QWidget* parent = nullptr);
};

// The one screen every section that is not built yet shows: its placeholder scene, edge to edge.
// A stand-in section's view derives from it and keeps only its own model.
class PlaceholderView : public QWidget {
    Q_OBJECT
  public:
    explicit PlaceholderView(Pane pane, QWidget* parent = nullptr);
    Pane pane() const { return pane_; }

  private:
    Pane pane_;
};
