#pragma once
#include "Platform/SecretStore.h"

#include <atomic>

// A keyring the desktop may lock at any moment: locked, it still holds its secrets but gives none,
// keeps none and removes none.
struct LockableSecretStore : Platform::MemorySecretStore {
    std::atomic<bool> locked{false};
    Platform::SecretRead lookUp(const QString& service, const QString& key) override {
        if (locked) return {Platform::SecretRead::State::unreadable, {}};
        return MemorySecretStore::lookUp(service, key);
    }
    bool write(const QString& service, const QString& key, const QByteArray& data) override {
        return !locked && MemorySecretStore::write(service, key, data);
    }
    void remove(const QString& service, const QString& key) override {
        if (!locked) MemorySecretStore::remove(service, key);
    }
};
