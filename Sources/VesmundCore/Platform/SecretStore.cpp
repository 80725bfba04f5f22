#include "Platform/SecretStore.h"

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
    bool ok = false;
    QByteArray data;
};

// Makes a job on the keyring thread, runs it there and waits for its end; whether it succeeded, and
// what it read.
template <typename Job>
bool run(const QString& service, const std::function<void(Job&)>& setUp, QByteArray* data = nullptr) {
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
                answer->ok = job->error() == QKeychain::NoError;
                if constexpr (std::is_same_v<Job, QKeychain::ReadPasswordJob>) answer->data = job->binaryData();
                answer->done.release();
                context->deleteLater();
            });
            job->start();
        },
        Qt::QueuedConnection);
    // A caller that gives up leaves the answer to the job alone; it still ends on the keyring thread.
    if (!answer->done.tryAcquire(1, kKeyringWaitMs)) return false;
    if (data) *data = answer->data;
    return answer->ok;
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

std::optional<QByteArray> KeyringSecretStore::read(const QString& service, const QString& key) {
    QByteArray data;
    if (!run<QKeychain::ReadPasswordJob>(service, [key](QKeychain::ReadPasswordJob& job) { job.setKey(key); },
                                         &data))
        return std::nullopt;
    return data;
}

bool KeyringSecretStore::write(const QString& service, const QString& key, const QByteArray& data) {
    return run<QKeychain::WritePasswordJob>(service, [key, data](QKeychain::WritePasswordJob& job) {
        job.setKey(key);
        job.setBinaryData(data);
    });
}

void KeyringSecretStore::remove(const QString& service, const QString& key) {
    run<QKeychain::DeletePasswordJob>(service, [key](QKeychain::DeletePasswordJob& job) { job.setKey(key); });
}

std::optional<QByteArray> MemorySecretStore::read(const QString& service, const QString& key) {
    std::lock_guard g(lock);
    auto it = items.constFind(itemKey(service, key));
    if (it == items.constEnd()) return std::nullopt;
    return *it;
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
