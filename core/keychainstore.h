#pragma once
// The credential store of the desktop session, reached through QtKeychain.
// Its jobs are asynchronous and a missing secret service may never answer,
// so every call waits in a local event loop for a bounded time and counts
// silence as failure.

#include "core/credentialstore.h"

class KeychainCredentialStore : public CredentialStore
{
public:
    explicit KeychainCredentialStore(const QString &service, int probeMs = 2000, int operationMs = 20000);
    bool available() const override;
    bool readPassword(const QString &key, QString *password) override;
    bool writePassword(const QString &key, const QString &password) override;
    bool removePassword(const QString &key) override;

    // True when nothing on this machine could answer at all (no session bus),
    // so that available() need not wait for a probe.
    static bool sessionBusMissing();

private:
    QString m_service;
    int m_probeMs;
    int m_operationMs;
    mutable int m_available = -1; // -1 not probed yet
};
