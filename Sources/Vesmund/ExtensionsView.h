#pragma once
// The section "Расширения": Library plug-ins, Safari app extensions and the Chromium browsers'
// extensions, one card per kind; the user's own plug-ins go to the Trash, browser extensions are
// managed in the browser itself.
#include "Design.h"
#include "Extensions.h"

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class AccessBanner;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

// The section's state, on the main thread for the window's life.
class ExtensionsModel : public QObject {
    Q_OBJECT
  public:
    // The inventory the model loads in the background; tests substitute their own.
    using Lister = std::function<QList<ExtensionItem>(const QString& home)>;
    // Where the applications with a bundle identifier are installed (the application register).
    using AppLookup = std::function<QStringList(const QString& bundleID)>;

    explicit ExtensionsModel(QObject* parent = nullptr);

    const QList<ExtensionItem>& items() const { return items_; }
    bool loaded() const { return loaded_; }
    bool loading() const { return loading_; }
    const QStringList& locked() const { return locked_; }

    // Loads the inventory, then the browsers whose data is closed; returns at once. A load already
    // running is not started twice.
    void load();
    // Moves one item to the Trash on this thread; none on success, else the problem lines.
    std::optional<QString> remove(const ExtensionItem& item);
    // Opens the browser `name` on its extensions page (Safari itself), off the main thread: finding
    // where it is installed reads every application bundle. A press while that browser is still
    // looked for starts nothing more. One that is installed but does not start is told through
    // browserDidNotStart.
    void manage(const QString& name);

    void setLister(Lister lister) { lister_ = std::move(lister); }
    void setAppLookup(AppLookup lookup) { lookup_ = std::move(lookup); }

  signals:
    void changed();
    // The browser `name` is installed but did not start.
    void browserDidNotStart(const QString& name);

  private:
    QList<ExtensionItem> items_;
    bool loaded_ = false;
    bool loading_ = false;
    QStringList locked_;
    Lister lister_;
    AppLookup lookup_;
    QSet<QString> opening_;
};

// What the extensions section knows about the browsers that manage extensions.
namespace ExtensionsSection {
// Display name to bundle identifier.
std::optional<QString> browserID(const QString& name);
// Display name to the browser's own extensions page.
std::optional<QString> extensionPage(const QString& name);
// "Настроить в Safari" or "Настроить в браузере".
QString manageTitle(const QString& name);
// Opens the browser on its extensions page (Safari itself); false when it is not installed or does
// not start (`installed` tells which). Blocks while `lookup` (by default the application register)
// finds it.
bool manage(const QString& name, const ExtensionsModel::AppLookup& lookup = {}, bool* installed = nullptr);
// The kinds of `items`, in plain text order.
QStringList kinds(const QList<ExtensionItem>& items);
} // namespace ExtensionsSection

// One item: the puzzle tile, name over version or path, reveal, and remove or the lock.
class ExtensionRow : public QWidget {
    Q_OBJECT
  public:
    ExtensionRow(const ExtensionItem& item, std::function<void()> remove, QWidget* parent = nullptr);
    const ExtensionItem& item() const { return item_; }
    QPushButton* removeButton() const { return remove_; }
    QWidget* lock() const { return lock_; }
    QString detailText() const;

  private:
    ExtensionItem item_;
    QPushButton* remove_ = nullptr;
    QWidget* lock_ = nullptr;
    QString detail_;
};

class ExtensionsView : public QWidget {
    Q_OBJECT
  public:
    explicit ExtensionsView(ExtensionsModel* model, QWidget* parent = nullptr);
    ExtensionsModel* model() const { return model_; }

    AccessBanner* banner() const { return banner_; }
    bool showsList() const;
    // The group headers ("kind · count") in order, their manage buttons, and the rows.
    QStringList groupTitles() const;
    QList<QPushButton*> manageButtons() const;
    QList<ExtensionRow*> rows() const;
    // The dialogs while shown.
    QMessageBox* confirmation() const { return confirmBox_; }
    QMessageBox* failureAlert() const { return noteBox_; }
    std::optional<ExtensionItem> pending() const { return pending_; }

    // Asks to move `item` to the Trash (what "Удалить" does), and what "Переместить" does.
    void askToRemove(const ExtensionItem& item);
    void confirmRemove();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void rebuild();

    ExtensionsModel* model_;
    QVBoxLayout* column_;
    AccessBanner* banner_ = nullptr;
    QStackedLayout* body_;
    QWidget* busy_;
    QScrollArea* scroll_;
    QWidget* list_ = nullptr;
    QStringList groupTitles_;
    QList<QPushButton*> manage_;
    QList<ExtensionRow*> rows_;
    std::optional<ExtensionItem> pending_;
    std::optional<QString> note_;
    QPointer<QMessageBox> confirmBox_;
    QPointer<QMessageBox> noteBox_;
};
