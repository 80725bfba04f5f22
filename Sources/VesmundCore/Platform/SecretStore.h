#pragma once
#include <QByteArray>
#include <QHash>
#include <QString>
#include <mutex>
#include <optional>

// The user's keyring: one secret per service and key. The desktop's Secret Service (through
// qtkeychain, its plain-text fallback off) stands in for the Keychain; tests may substitute a store
// of their own.
namespace Platform {

// What the keyring said of one secret.
struct SecretRead {
    // unreadable: the keyring could not be asked (absent) or holds the secret but will not give it now
    // (locked, refused), so it may still be there.
    enum class State { found, missing, unreadable };
    State state = State::missing;
    QByteArray data; // when found
};

class SecretStore {
  public:
    virtual ~SecretStore() = default;
    virtual SecretRead lookUp(const QString& service, const QString& key) = 0;
    // The secret, or none when it is missing or the keyring cannot be read.
    std::optional<QByteArray> read(const QString& service, const QString& key);
    // Stores or replaces the secret; false when the keyring refused.
    virtual bool write(const QString& service, const QString& key, const QByteArray& data) = 0;
    // Removes the secret; removing nothing is no error.
    virtual void remove(const QString& service, const QString& key) = 0;

    // The store in use (the Secret Service unless a test installed another).
    static SecretStore& current();
    // Installs `store` (not owned); nullptr restores the default.
    static void setCurrent(SecretStore* store);
};

// The Secret Service of the session (gnome-keyring, KWallet…). Every call is carried out on one thread
// of its own and waited for (two minutes at most), so it may come from any thread but blocks it.
class KeyringSecretStore : public SecretStore {
  public:
    SecretRead lookUp(const QString& service, const QString& key) override;
    bool write(const QString& service, const QString& key, const QByteArray& data) override;
    void remove(const QString& service, const QString& key) override;
};

// Secrets kept in memory, for tests.
class MemorySecretStore : public SecretStore {
  public:
    SecretRead lookUp(const QString& service, const QString& key) override;
    bool write(const QString& service, const QString& key, const QByteArray& data) override;
    void remove(const QString& service, const QString& key) override;
    int size() const;

  private:
    mutable std::mutex lock;
    QHash<QString, QByteArray> items;
};

} // namespace Platform
