#pragma once
// The Mail attachments section and the privacy section: their models and screens.
#include "Common.h"
#include "MailAttachments.h"
#include "Privacy.h"
#include "SelectableResults.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class AccessBanner;
class BottomBar;
class GlassCard;
class QCheckBox;
class QMessageBox;
class QPushButton;
class QStackedLayout;
class QTimer;
class ScanningScene;
class SelectableGroup;

// ================================================================ Mail attachments

// The Mail attachments section's state; lives on the main thread for the window's life. A Mail scan
// has no stop button; a new scan drops the result of the one before. The items are the downloads
// followed by the stored copies.
class MailModel : public SelectableResults<CleanupItem> {
  public:
    // The search the model runs in the background; tests substitute their own.
    using Search = std::function<MailAttachments::Result(const QString& home, ScanProgress& progress)>;

    explicit MailModel(QObject* parent = nullptr);

    const std::optional<MailAttachments::Result>& result() const { return result_; }
    // The downloads followed by the stored copies.
    QList<CleanupItem> all() const { return items(); }

    void scan() override;
    // Moves the ticked items to the Trash; `done` gets none on success or the message to show.
    // Returns false (and does nothing) while a search or a previous move is still running.
    bool clean(std::function<void(const std::optional<QString>&)> done);

    void setSearch(Search search) { search_ = std::move(search); }

  protected:
    void applyMove(const QSet<QString>& moved, bool latest) override;

  private:
    std::optional<MailAttachments::Result> result_;
    Search search_;
};

class MailView : public QWidget {
    Q_OBJECT
  public:
    enum class Scene { intro, scanning, results, done };

    explicit MailView(MailModel* model, QWidget* parent = nullptr);
    MailModel* model() const { return model_; }

    Scene scene() const { return scene_; }
    QWidget* sceneWidget() const { return current_; }
    // Parts of the result screen while it shows.
    QList<SelectableGroup*> groups() const;
    BottomBar* bottomBar() const { return bar_; }
    AccessBanner* banner() const { return banner_; }
    // The dialogs while they are up.
    bool confirming() const { return confirm_; }
    QMessageBox* confirmDialog() const { return confirmBox_; }
    std::optional<QString> note() const { return note_.text(); }
    QMessageBox* noteAlert() const { return note_.box(); }
    // What the bottom bar's "Очистить" does: opens the confirmation.
    void askToClean();

  private:
    void showScene();
    QWidget* results(const MailAttachments::Result& result);
    void group(QWidget* parent, const QString& title, const QString& note, const QList<CleanupItem>& items,
               std::function<QString(const QString&)> named);

    MailModel* model_;
    QStackedLayout* stack_;
    QWidget* current_ = nullptr;
    Scene scene_ = Scene::intro;
    ScanningScene* scanning_ = nullptr;
    QList<QPointer<SelectableGroup>> groups_;
    QPointer<BottomBar> bar_;
    QPointer<AccessBanner> banner_;
    bool confirm_ = false;
    QPointer<QMessageBox> confirmBox_;
    NoteAlert note_{this, QStringLiteral("Вложения")};
};

// ================================================================ privacy

// The privacy section's state; lives on the main thread for the window's life.
class PrivacyModel : public QObject {
    Q_OBJECT
  public:
    explicit PrivacyModel(QObject* parent = nullptr);

    const QList<PrivacyItem>& items() const { return items_; }
    const QSet<QString>& selected() const { return selected_; }
    void setSelected(const QSet<QString>& selected);
    bool loaded() const { return loaded_; }
    std::optional<qint64> erased() const { return erased_; }
    const QStringList& locked() const { return locked_; }

    QList<PrivacyItem> selectedItems() const;
    // What the ticked items can give: their sizes less what every erase refuses.
    qint64 selectedSize() const;
    // The browser of the item is open now (never for the "macOS" item).
    static bool isItemRunning(const PrivacyItem& item);

    void scan();
    // Erases the ticked items on the main thread; none on success, otherwise the message to show.
    std::optional<QString> erase();

  signals:
    // loaded, items, locked or erased changed: the screen may change scene.
    void stateChanged();
    void selectionChanged();

  private:
    QList<PrivacyItem> items_;
    QSet<QString> selected_;
    bool loaded_ = false;
    std::optional<qint64> erased_;
    QStringList locked_;
    // Goes up with every erase: a scan that began before one measured what it took, and is dropped.
    quint64 erasures_ = 0;
};

class PrivacyView : public QWidget {
    Q_OBJECT
  public:
    enum class Scene { intro, results, done };

    explicit PrivacyView(PrivacyModel* model, QWidget* parent = nullptr);
    PrivacyModel* model() const { return model_; }

    Scene scene() const { return scene_; }
    QWidget* sceneWidget() const { return current_; }
    // Parts of the result screen while it shows.
    QStringList cardNames() const;
    BottomBar* bottomBar() const { return bar_; }
    AccessBanner* banner() const { return banner_; }
    // The running label and quit button of a browser's card, while they show.
    QPushButton* quitButton(const QString& browser) const;
    QCheckBox* checkBox(const QString& id) const;
    bool confirming() const { return confirm_; }
    QMessageBox* confirmDialog() const { return confirmBox_; }
    std::optional<QString> note() const { return note_.text(); }
    QMessageBox* noteAlert() const { return note_.box(); }
    // What the bottom bar's "Стереть" does: opens the confirmation.
    void askToErase();
    // Redraws the browser cards (their running state) without a rescan.
    void refreshCards();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    struct Card;
    void showScene();
    QWidget* results();
    GlassCard* browserCard(const QString& name, const QList<PrivacyItem>& items);
    void syncChecks();

    PrivacyModel* model_;
    QStackedLayout* stack_;
    QWidget* current_ = nullptr;
    Scene scene_ = Scene::intro;
    QPointer<QWidget> cardsBox_;
    QList<QPointer<GlassCard>> cards_;
    QHash<QString, QPointer<QCheckBox>> checks_;
    QHash<QString, QPointer<QPushButton>> quits_;
    QHash<QString, bool> shownRunning_;
    QPointer<BottomBar> bar_;
    QPointer<AccessBanner> banner_;
    QTimer* watch_;
    bool confirm_ = false;
    QPointer<QMessageBox> confirmBox_;
    NoteAlert note_{this, QStringLiteral("Конфиденциальность")};
};
