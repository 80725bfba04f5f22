#include "YandexView.h"

#include "ActionLog.h"
#include "Checklist.h"
#include "Common.h"
#include "Platform/AppLauncher.h"
#include "Shared.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtConcurrent>
#include <algorithm>

// ================================================================ tab model

namespace {
// The outcome of one client call made on the thread pool.
template <typename T> struct Outcome {
    std::optional<T> value;
    std::optional<YandexDiskError> error;
};

template <typename T>
void runClient(QObject* context, std::function<T()> work, std::function<void(Outcome<T>)> done) {
    whenFinished<Outcome<T>>(QtConcurrent::run([work = std::move(work)] {
                                 Outcome<T> o;
                                 try {
                                     o.value = work();
                                 } catch (const YandexDiskError& e) {
                                     o.error = e;
                                 }
                                 return o;
                             }),
                             context, std::move(done));
}
} // namespace

YandexModel& YandexModel::shared() {
    static YandexModel* model = new YandexModel(&YandexDisk::shared()); // kept for the process
    return *model;
}

YandexModel::YandexModel(YandexDisk* client, QObject* parent)
    : QObject(parent), client_(client), poller_(new ProgressPoller(this)) {
    // The keyring may ask the user to unlock it and take its time: it is asked on the pool, and the
    // tab counts as signed out until it answers.
    const int generation = keyringGeneration_;
    whenFinished<bool>(QtConcurrent::run([client] { return client->isSignedIn(); }), this,
                       [this, generation](bool signedIn) {
                           checkingKeyring_ = false;
                           // A sign-in or sign-out since then knows better.
                           if (generation == keyringGeneration_) signedIn_ = signedIn;
                           emit changed();
                       });
}

YandexModel::~YandexModel() = default;

QList<YandexFile> YandexModel::selectedFiles() const {
    QList<YandexFile> out;
    if (!report_) return out;
    for (const YandexFile& f : report_->files)
        if (selected_.contains(f.path)) out.push_back(f);
    return out;
}

qint64 YandexModel::selectedSize() const {
    qint64 sum = 0;
    for (const YandexFile& f : selectedFiles())
        sum += f.size;
    return sum;
}

void YandexModel::setCode(const QString& code) {
    if (code == code_) return;
    code_ = code;
    emit changed();
}

void YandexModel::setTicked(const QString& path, bool on) {
    if (on == selected_.contains(path)) return;
    if (on)
        selected_.insert(path);
    else
        selected_.remove(path);
    emit selectedChanged();
}

void YandexModel::setSelected(const QSet<QString>& selected) {
    if (selected == selected_) return;
    selected_ = selected;
    emit selectedChanged();
}

void YandexModel::setMessage(const std::optional<QString>& message) {
    message_ = message;
    emit changed();
}

void YandexModel::clearMessage() {
    if (!message_) return;
    setMessage(std::nullopt);
}

void YandexModel::startSignIn() {
    const std::optional<QUrl> url = client_->authorizeURL();
    if (!url) {
        setMessage(YandexDiskError::notConfigured().description());
        return;
    }
    waitingForCode_ = true;
    // Without a browser the page never shows: the user gets its address to open by hand.
    if (openInBrowser(*url))
        signInAddress_.reset();
    else
        signInAddress_ = url->toString(QUrl::FullyEncoded);
    emit changed();
}

void YandexModel::finishSignIn() {
    const QString code = code_;
    YandexDisk* client = client_;
    QFuture<void> signingOut = signingOut_;
    runClient<bool>(
        this,
        [client, code, signingOut]() mutable {
            // A sign-out still under way must not remove the token this sign-in stores.
            signingOut.waitForFinished();
            client->signIn(code);
            return true;
        },
        [this](Outcome<bool> o) {
            if (o.error) {
                setMessage(o.error->description());
                return;
            }
            ++keyringGeneration_;
            signedIn_ = true;
            waitingForCode_ = false;
            signInAddress_.reset();
            code_.clear();
            emit changed();
            load();
        });
}

void YandexModel::load() {
    const int generation = ++generation_;
    auto progress = std::make_shared<ScanProgress>();
    loading_ = true;
    emit changed();
    poller_->start(progress, [this](const ScanProgress& p) {
        if (p.files() == files_) return;
        files_ = p.files();
        emit changed();
    });
    YandexDisk* client = client_;
    runClient<YandexReport>(
        this, [client, progress] { return client->report(*progress); },
        [this, generation](Outcome<YandexReport> o) {
            // A newer load, or a sign-out, came after this one: it has the say.
            if (generation != generation_) return;
            poller_->stop();
            loading_ = false;
            if (o.value) {
                report_ = std::move(o.value);
                ++reportVersion_;
                QSet<QString> extras;
                for (const auto& group : report_->duplicates)
                    for (int i = 1; i < group.size(); ++i)
                        extras.insert(group[i].path);
                selected_ = extras;
                emit selectedChanged();
            } else if (o.error->kind == YandexDiskError::Kind::notSignedIn) {
                signedIn_ = false;
            } else {
                message_ = o.error->description();
            }
            emit changed();
        });
}

void YandexModel::signOut() {
    ++generation_; // a reading still under way publishes nothing
    ++keyringGeneration_;
    poller_->stop();
    YandexDisk* client = client_;
    // The keyring may take its time; the tab is signed out at once.
    signingOut_ = QtConcurrent::run([client] { client->signOut(); });
    signedIn_ = false;
    loading_ = false;
    if (report_) ++reportVersion_;
    report_.reset();
    const bool hadSelection = !selected_.isEmpty();
    selected_.clear();
    emit changed();
    if (hadSelection) emit selectedChanged();
}

QString YandexModel::trashMessage(int moved, const QStringList& problems) {
    QString text = QStringLiteral("В Корзину Яндекс.Диска: ") + QString::number(moved) +
                   QStringLiteral(". Место на Диске освободится, когда вы очистите его Корзину.");
    if (!problems.isEmpty()) text += QStringLiteral("\n\nНе удалось:\n") + problems.mid(0, 5).join(u'\n');
    return text;
}

void YandexModel::trashSelected() {
    if (!report_ || working_ > 0) return;
    const QList<YandexFile> files = selectedFiles();
    const QList<QList<YandexFile>> groups = report_->duplicates;
    YandexDisk* client = client_;
    ++working_;
    emit changed();
    runClient<SafeDelete::Result>(
        this, [client, files, groups] { return client->trash(files, groups, ActionLog::shared()); },
        [this](Outcome<SafeDelete::Result> o) {
            --working_;
            if (o.value)
                message_ = trashMessage(int(o.value->moved.size()), o.value->problems());
            else
                message_ = o.error->description();
            emit changed();
            load();
        });
}

void YandexModel::emptyTrash() {
    if (working_ > 0) return;
    YandexDisk* client = client_;
    ++working_;
    emit changed();
    runClient<bool>(
        this,
        [client] {
            client->emptyTrash(ActionLog::shared());
            return true;
        },
        [this](Outcome<bool> o) {
            --working_;
            if (o.error) {
                setMessage(o.error->description());
                return;
            }
            setMessage(QStringLiteral(
                "Корзина Яндекс.Диска очищается. Яндекс может заканчивать это несколько минут."));
            load();
        });
}
