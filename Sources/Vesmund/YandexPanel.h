#pragma once
// The Yandex.Disk tab of the cloud section: the sign-in, the report's cards and the Disk's trash.
#include "YandexModel.h"
#include "YandexView.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class AddressBox;
class BottomBar;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class ScanningScene;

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

// The "Яндекс.Диск" tab of the cloud section, over the process-wide model.
QWidget* makeYandexTab(QWidget* parent);
