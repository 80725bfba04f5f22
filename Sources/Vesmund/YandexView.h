#pragma once
// The Yandex.Disk screens of the cloud section: the tab's process-wide model, its panel with the
// sign-in, the report's cards and the Disk's trash, and the card of the local Yandex.Disk folder.
#include "Design.h"
#include "ResultList.h"
#include "SelectableResults.h"
#include "YandexDisk.h"
#include "YandexDiskLocal.h"

#include <QFuture>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class AddressBox;
class BottomBar;
class BusyIndicator;
class QBoxLayout;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class ProgressPoller;
class ScanningScene;

// A Disk file offers its Disk path with its size.
template <> struct ResultEntries<YandexFile> {
    template <typename F> static void each(const YandexFile& file, F&& f) { f(file.path, file.size); }
    static std::optional<YandexFile> without(const YandexFile& file, const QSet<QString>& moved) {
        if (moved.contains(file.path)) return std::nullopt;
        return file;
    }
    static constexpr bool countsOnce = true;
};

// The state behind the Yandex.Disk tab, on the main thread; one for the process, so the report and
// the selection outlive the window. Client work runs on the thread pool and comes back here. The
// report's files are the shared model's items, ticked by Disk path; reading is its search and the
// move to the Disk's trash its road, so no reading, move or emptying overlaps another.
class YandexModel : public SelectableResults<YandexFile> {
    Q_OBJECT
  public:
    // The reading the model runs in the background; tests substitute their own.
    using Search = std::function<YandexReport(ScanProgress& progress)>;

    static YandexModel& shared();
    explicit YandexModel(YandexDisk* client, QObject* parent = nullptr);
    ~YandexModel() override;

    bool signedIn() const { return signedIn_; }
    // Asks the keyring, once, whether a token is stored; the tab does when it first comes on screen.
    void readKeyring();
    // The keyring has not yet said whether a token is stored: signed out until it answers.
    bool checkingKeyring() const { return checkingKeyring_; }
    bool waitingForCode() const { return waitingForCode_; }
    // The typed code is on its way to the service.
    bool signingIn() const { return signingIn_; }
    // Stops the code's exchange: the sign-in ends without a word and the code can be sent again.
    void cancelSignIn();
    // The sign-in page's address while no browser took it: the user opens it by hand.
    const std::optional<QString>& signInAddress() const { return signInAddress_; }
    QString code() const { return code_; }
    const std::optional<YandexReport>& report() const { return report_; }
    bool loading() const { return scanning(); }
    const std::optional<QString>& message() const { return message_; }
    // Counts replacements of the report, so views know when to rebuild.
    int reportVersion() const { return reportVersion_; }

    QList<YandexFile> selectedFiles() const;

    void setCode(const QString& code);
    void clearMessage();

    void startSignIn();
    void finishSignIn();
    void load();
    void scan() override { load(); }
    void signOut();
    // Moves the ticked files to the Disk's trash, then reads the Disk again; `done` gets none, or at
    // most five problem lines. False, and nothing is sent, while a reading, move or emptying runs.
    bool trashSelected(std::function<void(const std::optional<QString>&)> done = {});
    // False, and nothing is sent, while a reading, move or emptying runs.
    bool emptyTrash();

    void setSearch(Search search) { search_ = std::move(search); }

    // The message after a move to the Disk's trash.
    static QString trashMessage(int moved, const QStringList& problems);

  signals:
    void changed(); // every published value but the selection

  private:
    void setMessage(const std::optional<QString>& message);
    // Forgets the report and its selection; whether anything was selected.
    bool dropReport();
    // Adds to the message what the client has to tell of a renewed token the keyring would not keep.
    void tellKeyringNotice();
    // The road to the Disk's trash: the listed files of these paths, with the groups of copies of
    // which one stays.
    void sendToTrash(const QStringList& paths, const QList<QStringList>& groups, QObject* context,
                     std::function<void(const Trash::Result&)> done);
    YandexDisk* client_;
    Search search_;
    bool signedIn_ = false;
    bool checkingKeyring_ = true;
    bool keyringRead_ = false;
    int keyringGeneration_ = 0; // of the newest sign-in or sign-out; older answers publish nothing
    QFuture<void> signingOut_;  // the keyring's removal, which a later sign-in waits for
    std::optional<QString> signInAddress_;
    bool waitingForCode_ = false;
    bool signingIn_ = false;
    std::shared_ptr<Cancellation> signInStop_; // of the sign-in under way
    QString code_;
    std::optional<YandexReport> report_;
    std::optional<QString> message_;
    int reportVersion_ = 0;
};

// One expandable card of Disk files: its first 400 rows to tick, the kept copies badged.
class YandexGroupCard : public GlassCard {
    Q_OBJECT
  public:
    static constexpr int rowLimit = 400;
    YandexGroupCard(const QString& title, const QString& note, const QList<YandexFile>& files,
                    const QSet<QString>& originals, YandexModel* model, QWidget* parent = nullptr);
    QString title() const { return title_; }
    QString note() const { return note_; }
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    QAbstractButton* expandButton() const { return chevron_; }
    int rowCount() const { return expanded_ ? stack_->count() : 0; }
    // The checkbox of row `i`, while expanded (the row is made now if the list has not reached it).
    QCheckBox* rowCheckBox(int i) const;
    // The badges shown on the rows made so far (rows come as the list scrolls near them).
    int badgeCount() const { return badges_; }
    // Whether row `i` shows a date.
    bool rowHasDate(int i) const { return dated_.value(i); }
    void refresh();

  private:
    void rebuildRows();
    QWidget* makeRow(int i, QWidget* parent);
    QString title_;
    QString note_;
    QList<YandexFile> files_;
    QSet<QString> originals_;
    YandexModel* model_;
    bool expanded_ = false;
    CardChevron* chevron_;
    QWidget* rows_;
    RowStack* stack_;
    QList<ItemRow*> rowList_; // the rows made so far
    QList<bool> dated_;
    int badges_ = 0;
};

// The "Яндекс.Диск" tab.
class YandexPanel : public QWidget {
    Q_OBJECT
  public:
    enum class Screen { notConfigured, checking, signIn, reading, spinner, results };
    explicit YandexPanel(YandexModel* model, QWidget* parent = nullptr);
    YandexModel* model() const { return model_; }
    Screen screen() const { return screen_; }
    QWidget* current() const { return current_; }

    // Controls of the screen shown (null where that screen has none).
    QAbstractButton* connectButton() const { return connect_; }
    QLineEdit* codeField() const { return codeField_; }
    QPushButton* signInButton() const { return signIn_; }
    QPushButton* reopenButton() const { return reopen_; }
    // Shown while the code is on its way: the waiting sign and its "Отменить".
    QWidget* waitingRow() const { return waiting_; }
    QPushButton* cancelSignInButton() const { return cancelSignIn_; }
    // The sign-in page's address, shown while no browser took it.
    AddressBox* addressBox() const { return address_; }
    QPushButton* emptyButton() const { return empty_; }
    QPushButton* refreshButton() const { return refresh_; }
    QPushButton* signOutButton() const { return signOut_; }
    QPushButton* retryButton() const { return retry_; }
    BottomBar* bottomBar() const { return bar_; }
    QList<YandexGroupCard*> cards() const { return cards_; }
    QString usageText() const;
    QStringList texts() const; // every label of the screen, in order

    QMessageBox* trashConfirmation() const { return trashBox_; }
    QMessageBox* emptyConfirmation() const { return emptyBox_; }
    QMessageBox* messageAlert() const { return messageBox_; }
    void askToTrash();
    void askToEmpty();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    Screen wantedScreen() const;
    void update(bool force = false);
    QWidget* buildNotConfigured();
    QWidget* buildChecking();
    QWidget* buildSignIn();
    QWidget* buildReading();
    QWidget* buildSpinner();
    QWidget* buildResults(const YandexReport& report);
    void updateSignInControls();
    void syncMessage();
    // On screen and able to connect: the model may ask the keyring now.
    void readKeyringIfShown();

    YandexModel* model_;
    Screen screen_ = Screen::notConfigured;
    bool waitingShown_ = false;
    std::optional<QString> addressShown_;
    int shownVersion_ = -1;
    QStackedLayout* stack_;
    QWidget* current_ = nullptr;
    QAbstractButton* connect_ = nullptr;
    QLineEdit* codeField_ = nullptr;
    QPushButton* signIn_ = nullptr;
    QPushButton* reopen_ = nullptr;
    QWidget* waiting_ = nullptr;
    QPushButton* cancelSignIn_ = nullptr;
    AddressBox* address_ = nullptr;
    QPushButton* empty_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* signOut_ = nullptr;
    QPushButton* retry_ = nullptr;
    ScanningScene* reading_ = nullptr;
    BottomBar* bar_ = nullptr;
    QList<YandexGroupCard*> cards_;
    QLabel* usage_ = nullptr;
    QPointer<QMessageBox> trashBox_;
    QPointer<QMessageBox> emptyBox_;
    QPointer<QMessageBox> messageBox_;
    std::optional<QString> shownMessage_;
};

// Information about the local Yandex.Disk folder: its figures, why nothing there is deleted, and
// buttons that open the desktop program and show the folder. It changes no file.
class YandexLocalCard : public GlassCard {
    Q_OBJECT
  public:
    explicit YandexLocalCard(const YandexDiskLocal::Info& info, QWidget* parent = nullptr);
    const YandexDiskLocal::Info& info() const { return info_; }
    QString text() const;
    QString sizeText() const;
    // "Открыть Яндекс.Диск" (absent without the program) and "Папка".
    QPushButton* openButton() const { return open_; }
    QPushButton* folderButton() const { return folder_; }

    static QString textFor(int files);
    // Whether the size and the buttons stand one under another (a card too narrow for one row).
    bool isStacked() const;

  protected:
    void resizeEvent(QResizeEvent*) override;

  private:
    YandexDiskLocal::Info info_;
    QHBoxLayout* row_;
    QBoxLayout* trailing_;
    QLabel* text_;
    QLabel* size_;
    QPushButton* open_ = nullptr;
    QPushButton* folder_;
};

// The "Яндекс.Диск" tab of the cloud section, over the process-wide model.
QWidget* makeYandexTab(QWidget* parent);
