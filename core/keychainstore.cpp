/*
 * Reads, writes and deletes passwords in the desktop keychain, turning QtKeychain's asynchronous
 * jobs into calls that return a result. Read, write and remove first ask available(), then hand a
 * job to runJob, which spins a local event loop until the job ends or the time is up. The probe's
 * verdict is kept for the life of the object, so a first operation can take both waits, by default
 * 2000 + 20000 ms.
 */
#include "core/keychainstore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <functional>

#include <qt5keychain/keychain.h>

namespace {

// NotFound is kept apart because it proves that the store answered: the probe and a removal accept
// it, a read does not.
enum class Outcome { Done, NotFound, Failed };

// Starts the job and waits for it at most `ms`.  `onDone` runs while the job
// still exists.  A job that outlives the wait deletes itself when it ends;
// the connection dies with the local loop, so nothing here is touched then.
Outcome runJob(QKeychain::Job *job, int ms, const std::function<void(QKeychain::Job *)> &onDone = {})
{
    job->setAutoDelete(true);
    // Without a secret service the job has to fail rather than keep the password in plain text.
    job->setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *j) {
        finished = true;
        error = j->error();
        if (error == QKeychain::NoError && onDone)
            onDone(j);
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    job->start();
    // A job may finish inside start(): its quit() then comes before the loop runs and has no
    // effect, so exec() would wait the full `ms`.
    if (!finished) {
        timer.start(ms);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!finished)
        return Outcome::Failed;
    if (error == QKeychain::NoError)
        return Outcome::Done;
    return error == QKeychain::EntryNotFound ? Outcome::NotFound : Outcome::Failed;
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(const QString &service, int probeMs, int operationMs)
    : m_service(service), m_probeMs(probeMs), m_operationMs(operationMs)
{
}

bool KeychainCredentialStore::sessionBusMissing()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    // With no address given, the bus is looked for at its usual socket, such as
    // /run/user/1000/bus.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus"));
#else
    return false;
#endif
}

bool KeychainCredentialStore::available() const
{
    if (m_available < 0) {
        if (!QCoreApplication::instance())
            return false; // jobs need an event loop; ask again later
        if (sessionBusMissing()) {
            m_available = 0;
        } else {
            auto *job = new QKeychain::ReadPasswordJob(m_service);
            job->setKey(QStringLiteral("availability-probe"));
            m_available = runJob(job, m_probeMs) != Outcome::Failed ? 1 : 0;
        }
    }
    return m_available == 1;
}

bool KeychainCredentialStore::readPassword(const QString &key, QString *password)
{
    if (!available())
        return false;
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    QString text;
    if (runJob(job, m_operationMs, [&text](QKeychain::Job *j) {
            text = static_cast<QKeychain::ReadPasswordJob *>(j)->textData();
        }) != Outcome::Done)
        return false;
    // A null `password` just asks whether the entry can be read; on failure the target stays
    // untouched.
    if (password)
        *password = text;
    return true;
}

bool KeychainCredentialStore::writePassword(const QString &key, const QString &password)
{
    if (!available())
        return false;
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(password);
    // After a timeout, false does not prove that nothing was stored: the job runs on alone.
    return runJob(job, m_operationMs) == Outcome::Done;
}

bool KeychainCredentialStore::removePassword(const QString &key)
{
    if (!available())
        return false;
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    // Nothing to remove is what the caller wanted.
    return runJob(job, m_operationMs) != Outcome::Failed;
}
