/*
 * Hands out one credential store for the process: an installed pointer wins, otherwise a
 * keychain-backed store is built on the first request and reused. The in-memory store answers the
 * same interface from a map.
 */
#include "core/credentialstore.h"

#include "core/keychainstore.h"

CredentialStore::~CredentialStore() = default;

namespace {
CredentialStore *installedStore = nullptr;
}

CredentialStore *credentialStore()
{
    if (installedStore)
        return installedStore;
    static KeychainCredentialStore keychain(QStringLiteral("VORN duraza"));
    return &keychain;
}

void setCredentialStore(CredentialStore *store)
{
    // Only the pointer is kept, so a store must be replaced here before it is destroyed.
    installedStore = store;
}

MemoryCredentialStore::MemoryCredentialStore(bool available)
    : m_available(available)
{
}

bool MemoryCredentialStore::available() const
{
    return m_available;
}

bool MemoryCredentialStore::readPassword(const QString &key, QString *password)
{
    if (!m_available || !m_entries.contains(key))
        return false;
    if (password)
        *password = m_entries.value(key);
    return true;
}

bool MemoryCredentialStore::writePassword(const QString &key, const QString &password)
{
    if (!m_available)
        return false;
    m_entries.insert(key, password);
    return true;
}

bool MemoryCredentialStore::removePassword(const QString &key)
{
    if (!m_available)
        return false;
    // Removing an unknown key still succeeds.
    m_entries.remove(key);
    return true;
}

void MemoryCredentialStore::setAvailable(bool available)
{
    // Existing entries stay in the map while the store is switched off.
    m_available = available;
}

QMap<QString, QString> MemoryCredentialStore::entries() const
{
    return m_entries;
}
