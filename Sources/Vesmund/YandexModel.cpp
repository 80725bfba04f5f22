#include "YandexModel.h"

#include "ActionLog.h"
#include "Checklist.h"
#include "Common.h"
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

template <typename T> Outcome<T> attempt(const std::function<T()>& work) {
    Outcome<T> o;
    try {
        o.value = work();
    } catch (const YandexDiskError& e) {
        o.error = e;
    }
    return o;
}

template <typename T>
void runClient(QObject* context, std::function<T()> work, std::function<void(Outcome<T>)> done) {
    whenFinished<Outcome<T>>(QtConcurrent::run([work = std::move(work)] { return attempt<T>(work); }), context,
                             std::move(done));
}
} // namespace

YandexModel& YandexModel::shared() {
    static YandexModel* model = new YandexModel(&YandexDisk::shared()); // kept for the process
    return *model;
}

YandexModel::YandexModel(YandexDisk* client, QObject* parent)
    : SelectableResults({SafetyOperation::cloud, StoppedScan::dropped, false}, parent), client_(client),
      search_([client](ScanProgress& p) { return client->report(p); }) {
    // Files leave for the Disk's trash, never for the Trash of this computer.
    setMoveFunction([this](const QStringList& paths, const QList<QStringList>& groups, QObject* context,
                           std::function<void(const Trash::Result&)> done) {
        sendToTrash(paths, groups, context, std::move(done));
    });
    for (auto signal : {&ResultModel::stateChanged, &ResultModel::busyChanged, &ResultModel::progressChanged})
        connect(this, signal, this, &YandexModel::changed);
}

void YandexModel::readKeyring() {
    // A locked keyring asks the user to unlock it: it is read only once the tab is on screen or a
    // call needs the token, never for building the window.
    if (keyringRead_) return;
    keyringRead_ = true;
    // It may take its time: it is asked on the pool, and the tab counts as signed out until it answers.
    const int generation = keyringGeneration_;
    YandexDisk* client = client_;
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
    for (const YandexFile& f : items())
        if (selected().contains(f.path)) out.push_back(f);
    return out;
}

void YandexModel::setCode(const QString& code) {
    if (code == code_) return;
    code_ = code;
    emit changed();
}

void YandexModel::setMessage(const std::optional<QString>& message) {
    message_ = message;
    emit changed();
}

void YandexModel::tellKeyringNotice() {
    const std::optional<QString> notice = client_->takeKeyringNotice();
    if (!notice) return;
    setMessage(message_ ? *message_ + QStringLiteral("\n\n") + *notice : *notice);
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
    // A code is good once: a second exchange of it would be refused after the first one worked.
    if (signingIn_) return;
    signingIn_ = true;
    signInStop_ = std::make_shared<Cancellation>();
    emit changed();
    const QString code = code_;
    YandexDisk* client = client_;
    QFuture<void> signingOut = signingOut_;
    runClient<bool>(
        this,
        [client, code, signingOut, stop = signInStop_]() mutable {
            // A sign-out still under way must not remove the token this sign-in stores.
            signingOut.waitForFinished();
            client->signIn(code, stop.get());
            return true;
        },
        [this](Outcome<bool> o) {
            signingIn_ = false;
            signInStop_.reset();
            if (o.error && o.error->kind == YandexDiskError::Kind::cancelled) {
                emit changed(); // the user stopped it: nothing to tell
                return;
            }
            if (o.error) {
                setMessage(o.error->description());
                return;
            }
            ++keyringGeneration_;
            signedIn_ = true;
            waitingForCode_ = false;
            signInAddress_.reset();
            code_.clear();
            // A report kept from an earlier sign-in may be of another account, where its paths name
            // other files: it is neither shown nor acted on under this one.
            const bool hadSelection = dropReport();
            emit changed();
            if (hadSelection) emit selectionChanged();
            load();
        });
}

void YandexModel::cancelSignIn() {
    if (signInStop_) signInStop_->cancel();
}

void YandexModel::load() {
    readKeyring();
    search<Outcome<YandexReport>>(
        [search = search_](ScanProgress& p) { return attempt<YandexReport>([&] { return search(p); }); },
        [this](Outcome<YandexReport> o) {
            if (o.value) {
                report_ = std::move(o.value);
                ++reportVersion_;
                setItems(report_->files);
                // Every extra copy is chosen, never the copy that stays.
                QSet<QString> extras;
                for (const auto& group : report_->duplicates)
                    for (int i = 1; i < group.size(); ++i)
                        extras.insert(group[i].path);
                putSelection(std::move(extras));
            } else if (o.error->kind == YandexDiskError::Kind::notSignedIn) {
                signedIn_ = false;
            } else {
                message_ = o.error->description();
            }
            tellKeyringNotice();
        });
}

void YandexModel::signOut() {
    ++keyringGeneration_;
    cancel(); // a reading still under way publishes nothing
    YandexDisk* client = client_;
    // The keyring may take its time; the tab is signed out at once.
    signingOut_ = QtConcurrent::run([client] { client->signOut(); });
    signedIn_ = false;
    const bool hadSelection = dropReport();
    emit changed();
    if (hadSelection) emit selectionChanged();
}

bool YandexModel::dropReport() {
    if (report_) ++reportVersion_;
    report_.reset();
    setItems({});
    const bool hadSelection = !selected().isEmpty();
    putSelection({});
    return hadSelection;
}

namespace {
// "name: reason" with a name past `limit` characters shortened in the middle: the service's names may
// run far longer than a file system's, and the alert would grow by a screenful for each.
QString shortenedName(const QString& line, int limit = 100) {
    const qsizetype colon = line.indexOf(QStringLiteral(": "));
    if (colon <= limit) return line;
    qsizetype head = limit / 2, tail = colon - (limit - 1 - head);
    if (line.at(head - 1).isHighSurrogate()) --head;
    if (line.at(tail).isLowSurrogate()) ++tail;
    return line.left(head) + u'…' + line.mid(tail);
}
} // namespace

QString YandexModel::trashMessage(int moved, const QStringList& problems) {
    QString text = QStringLiteral("В Корзину Яндекс.Диска: ") + QString::number(moved) +
                   QStringLiteral(". Место на Диске освободится, когда вы очистите его Корзину.");
    QStringList lines;
    for (const QString& line : problems.mid(0, 5))
        lines << shortenedName(line);
    // A name with a line break never reads as two failures.
    if (!lines.isEmpty()) text += QStringLiteral("\n\nНе удалось:\n") + oneLinePerItem(lines);
    return text;
}

void YandexModel::sendToTrash(const QStringList& paths, const QList<QStringList>& groups, QObject* context,
                              std::function<void(const Trash::Result&)> done) {
    QHash<QString, YandexFile> byPath;
    for (const YandexFile& f : items())
        byPath.insert(f.path, f);
    QList<YandexFile> files;
    QHash<QString, QString> pathAt; // the journal's name of a file back to its Disk path
    for (const QString& path : paths)
        if (const auto it = byPath.constFind(path); it != byPath.constEnd()) {
            files << *it;
            pathAt.insert(it->location(), path);
        }
    QList<QList<YandexFile>> copies;
    for (const QStringList& group : groups) {
        QList<YandexFile> members;
        for (const QString& path : group)
            if (const auto it = byPath.constFind(path); it != byPath.constEnd()) members << *it;
        copies << members;
    }
    YandexDisk* client = client_;
    runClient<SafeDelete::Result>(
        context, [client, files, copies] { return client->trash(files, copies, ActionLog::shared()); },
        [pathAt, done = std::move(done)](Outcome<SafeDelete::Result> o) {
            Trash::Result result;
            if (o.value) {
                for (const QString& location : o.value->moved)
                    result.moved << pathAt.value(location, location);
                result.errors = o.value->problems();
            } else {
                result.errors << o.error->description();
            }
            done(result);
        });
}

bool YandexModel::trashSelected(std::function<void(const std::optional<QString>&)> done) {
    if (!report_) return false;
    QStringList paths;
    for (const YandexFile& f : selectedFiles())
        paths << f.path;
    QList<QStringList> groups;
    for (const auto& group : report_->duplicates) {
        QStringList copies;
        for (const YandexFile& f : group)
            copies << f.path;
        groups << copies;
    }
    return move(paths, groups, [this, done = std::move(done)](const Trash::Result& result) {
        setMessage(trashMessage(int(result.moved.size()), result.errors));
        tellKeyringNotice();
        if (done) done(firstFive(result.errors));
        // The report is rebuilt from the service, which also refreshes the ticks.
        if (signedIn_) load();
    });
}

bool YandexModel::emptyTrash() {
    YandexDisk* client = client_;
    return runAlone([this, client](std::function<void()> ended) {
        runClient<bool>(
            this,
            [client] {
                client->emptyTrash(ActionLog::shared());
                return true;
            },
            [this, ended = std::move(ended)](Outcome<bool> o) {
                ended();
                setMessage(o.error
                               ? o.error->description()
                               : QStringLiteral("Корзина Яндекс.Диска очищается. Яндекс может заканчивать "
                                                "это несколько минут."));
                tellKeyringNotice();
                if (o.error) return;
                if (signedIn_) load();
            });
    });
}
