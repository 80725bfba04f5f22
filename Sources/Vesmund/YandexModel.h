#pragma once
// The Yandex.Disk tab's process-wide model: the sign-in, the Disk's report with its selection, and
// the moves to the Disk's trash.
#include "SelectableResults.h"
#include "YandexDisk.h"

#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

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
