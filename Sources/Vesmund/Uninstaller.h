#pragma once
// Stand-in for the uninstaller, update check and extensions sections until its screens are built:
// the models hold their idle state, the screens show a placeholder scene.
#include "Design/PlaceholderScene.h"

#include <QObject>
#include <QString>
#include <QWidget>
#include <optional>

class UninstallerModel : public QObject {
    Q_OBJECT
  public:
    explicit UninstallerModel(QObject* parent = nullptr);
    // Opens the uninstaller on the application at `path`: clears the search text and remembers the
    // application until the list is loaded.
    void request(const QString& path);
    QString searchText() const { return searchText_; }
    std::optional<QString> pending() const { return pending_; }

  signals:
    void changed();

  private:
    QString searchText_;
    std::optional<QString> pending_;
};

class UninstallerView : public PlaceholderView {
    Q_OBJECT
  public:
    explicit UninstallerView(UninstallerModel* model, QWidget* parent = nullptr);
    UninstallerModel* model() const { return model_; }

  private:
    UninstallerModel* model_;
};

class UpdatesModel : public QObject {
    Q_OBJECT
  public:
    explicit UpdatesModel(QObject* parent = nullptr);
};

class UpdatesView : public PlaceholderView {
    Q_OBJECT
  public:
    explicit UpdatesView(UpdatesModel* model, QWidget* parent = nullptr);
    UpdatesModel* model() const { return model_; }

  private:
    UpdatesModel* model_;
};

class ExtensionsModel : public QObject {
    Q_OBJECT
  public:
    explicit ExtensionsModel(QObject* parent = nullptr);
};

class ExtensionsView : public PlaceholderView {
    Q_OBJECT
  public:
    explicit ExtensionsView(ExtensionsModel* model, QWidget* parent = nullptr);
    ExtensionsModel* model() const { return model_; }

  private:
    ExtensionsModel* model_;
};
