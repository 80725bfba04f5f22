#include "Platform/SecretStore.h"

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <qt6keychain/keychain.h>

namespace Platform {

namespace {
std::atomic<SecretStore*> installed{nullptr};

// Keyrings may wait for the user to unlock them, but never forever.
constexpr int kKeyringWaitMs = 120000;

// Runs a keychain job to its end in a local event loop; whether it succeeded.
bool run(QKeychain::Job& job) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    bool done = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer::singleShot(kKeyringWaitMs, &loop, &QEventLoop::quit);
    job.start();
    if (!done) loop.exec();
    return done && job.error() == QKeychain::NoError;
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
    QKeychain::ReadPasswordJob job(service);
    job.setKey(key);
    if (!run(job)) return std::nullopt;
    return job.binaryData();
}

bool KeyringSecretStore::write(const QString& service, const QString& key, const QByteArray& data) {
    QKeychain::WritePasswordJob job(service);
    job.setKey(key);
    job.setBinaryData(data);
    return run(job);
}

void KeyringSecretStore::remove(const QString& service, const QString& key) {
    QKeychain::DeletePasswordJob job(service);
    job.setKey(key);
    run(job);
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
