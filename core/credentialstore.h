#pragma once
// Where the proxy password lives: the operating system's credential store,
// never the settings file.  The interface keeps tests away from the real
// store: they install an in-memory one through setCredentialStore.

#include <QMap>
#include <QString>

class CredentialStore
{
public:
    virtual ~CredentialStore();
    virtual bool available() const = 0;
    virtual bool readPassword(const QString &key, QString *password) = 0;
    virtual bool writePassword(const QString &key, const QString &password) = 0;
    virtual bool removePassword(const QString &key) = 0;
};

// The process-wide store: the one installed by setCredentialStore, else the
// desktop session's through QtKeychain.
CredentialStore *credentialStore();
// Does not take ownership; nullptr returns to the desktop session's store.
void setCredentialStore(CredentialStore *store);

// A store that lives as long as the object: for tests, and a stand-in where
// no credential store answers.  readPassword of an unknown key fails.
class MemoryCredentialStore : public CredentialStore
{
public:
    explicit MemoryCredentialStore(bool available = true);
    bool available() const override;
    bool readPassword(const QString &key, QString *password) override;
    bool writePassword(const QString &key, const QString &password) override;
    bool removePassword(const QString &key) override;

    void setAvailable(bool available);
    QMap<QString, QString> entries() const;

private:
    bool m_available;
    QMap<QString, QString> m_entries;
};
