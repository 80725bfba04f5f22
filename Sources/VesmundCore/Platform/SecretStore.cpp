#include "Platform/SecretStore.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QMap>
#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <qt6keychain/keychain.h>

namespace Platform {

namespace {
std::atomic<SecretStore*> installed{nullptr};

// Keyrings may wait for the user to unlock them, but never forever.
constexpr int kKeyringWaitMs = 120000;

// The keyring library keeps one queue of jobs for the process, an object of the thread that first
// used it, and learns that a job ended through that thread's events. Jobs started on the pool's
// threads (one idle, another ended by now) left that queue waiting for good: every later call hung
// for the whole wait and failed, and a job that ended meanwhile could crash it. All jobs run on this
// one thread, which keeps its event loop for the life of the process.
QThread& keyringThread() {
    static QThread* thread = [] {
        auto* t = new QThread; // never deleted: it serves until the process ends
        t->setObjectName(QStringLiteral("keyring"));
        t->start();
        return t;
    }();
    return *thread;
}

struct Answer {
    QSemaphore done;
    QKeychain::Error error = QKeychain::OtherError;
    QByteArray data;
};

// Makes a job on the keyring thread, runs it there and waits for its end; how it ended (OtherError
// when it did not in time), and what it read.
template <typename Job>
QKeychain::Error run(const QString& service, const std::function<void(Job&)>& setUp, QByteArray* data = nullptr) {
    auto answer = std::make_shared<Answer>();
    QObject* context = new QObject;
    context->moveToThread(&keyringThread());
    QMetaObject::invokeMethod(
        context,
        [context, answer, service, setUp] {
            auto* job = new Job(service); // deletes itself once finished
            job->setInsecureFallback(false);
            setUp(*job);
            QObject::connect(job, &QKeychain::Job::finished, context, [context, answer, job] {
                answer->error = job->error();
                if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>) answer->data = job->binaryData();
                answer->done.release();
                context->deleteLater();
            });
            job->start();
        },
        Qt::QueuedConnection);
    // A caller that gives up leaves the answer to the job alone; it still ends on the keyring thread.
    if (!answer->done.tryAcquire(1, kKeyringWaitMs)) return QKeychain::OtherError;
    if (data) *data = answer->data;
    return answer->error;
}

// The keyring library answers "not found" for a secret of a locked keyring as for one never stored.
// The Secret Service itself lists the locked items that match, without asking to unlock them.
bool heldLocked(const QString& service, const QString& key) {
    QDBusMessage search = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    using Attributes = QMap<QString, QString>;
    static const QMetaType registered = qDBusRegisterMetaType<Attributes>();
    Q_UNUSED(registered);
    // The attributes the keyring library files its secrets under.
    search << QVariant::fromValue(
        Attributes{{QStringLiteral("user"), key}, {QStringLiteral("server"), service}});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(search, QDBus::Block, kKeyringWaitMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return false;
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
    return !locked.isEmpty();
}

QString itemKey(const QString& service, const QString& key) {
    return service + QChar(0) + key;
}
} // namespace

SecretStore& SecretStore::current() {
    static KeyringSecretStore keyring;
    SecretStore* store = installed.load();
    return store ? *store : keyring;
}

void SecretStore::setCurrent(SecretStore* store) {
    installed.store(store);
}

std::optional<QByteArray> SecretStore::read(const QString& service, const QString& key) {
    SecretRead r = lookUp(service, key);
    if (r.state != SecretRead::State::found) return std::nullopt;
    return std::move(r.data);
}

SecretRead KeyringSecretStore::lookUp(const QString& service, const QString& key) {
    QByteArray data;
    const QKeychain::Error error = run<QKeychain::ReadPasswordJob>(
        service, [key](QKeychain::ReadPasswordJob& job) { job.setKey(key); }, &data);
    if (error == QKeychain::NoError) return {SecretRead::State::found, data};
    if (error == QKeychain::EntryNotFound && !heldLocked(service, key)) return {};
    return {SecretRead::State::unreadable, {}};
}

bool KeyringSecretStore::write(const QString& service, const QString& key, const QByteArray& data) {
    return run<QKeychain::WritePasswordJob>(service, [key, data](QKeychain::WritePasswordJob& job) {
               job.setKey(key);
               job.setBinaryData(data);
           }) == QKeychain::NoError;
}

void KeyringSecretStore::remove(const QString& service, const QString& key) {
    run<QKeychain::DeletePasswordJob>(service, [key](QKeychain::DeletePasswordJob& job) { job.setKey(key); });
}

SecretRead MemorySecretStore::lookUp(const QString& service, const QString& key) {
    std::lock_guard g(lock);
    auto it = items.constFind(itemKey(service, key));
    if (it == items.constEnd()) return {};
    return {SecretRead::State::found, *it};
}

bool MemorySecretStore::write(const QString& service, const QString& key, const QByteArray& data) {
    std::lock_guard g(lock);
    items.insert(itemKey(service, key), data);
    return true;
}

void MemorySecretStore::remove(const QString& service, const QString& key) {
    std::lock_guard g(lock);
    items.remove(itemKey(service, key));
}

int MemorySecretStore::size() const {
    std::lock_guard g(lock);
    return int(items.size());
}

} // namespace Platform
