#include "core/installationlock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

const char InstallationLock::fileName[] = "update.lock";

namespace {

// A lock file that names no process (its writer died before it wrote its
// line) counts as left behind once it is this old.
constexpr qint64 unreadableLockAgeMs = 30000;

// A run takes over the lock of a run that died under a file of its own
// beside it, which it holds (as a lock of the system's) until it is done.
// One that nobody holds is left by a run that died in its takeover: it goes
// at once, where it would count as stale only once it had aged.  Anything
// but a plain file there is left alone.
bool removeDeadTakeover(const QString &lockPath)
{
    const QString takeover = lockPath + QStringLiteral(".rmlock");
    struct stat st;
    if (::lstat(QFile::encodeName(takeover).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    QLockFile file(takeover);
    return file.removeStaleLockFile();
}

} // namespace

InstallationLock::InstallationLock(const QString &restoreDir)
    : m_path(QDir(restoreDir).filePath(QString::fromLatin1(fileName)))
    , m_file(m_path)
{
    // A run may take as long as it needs: only a lock whose process is gone
    // is stale, never one that is merely old.
    m_file.setStaleLockTime(0);
}

InstallationLock::Result InstallationLock::lock()
{
    if (m_file.isLocked())
        return Taken;
    if (m_file.tryLock(0))
        return Taken;
    if (m_file.error() != QLockFile::LockFailedError)
        return Unavailable;
    if (removeDeadTakeover(m_path) && m_file.tryLock(0))
        return Taken;
    qint64 pid = 0;
    QString host;
    QString application;
    if (!m_file.getLockInfo(&pid, &host, &application)) {
        const QDateTime written = QFileInfo(m_path).lastModified();
        if (written.isValid() && qAbs(written.msecsTo(QDateTime::currentDateTime())) > unreadableLockAgeMs
            && m_file.removeStaleLockFile() && m_file.tryLock(0))
            return Taken;
    }
    return m_file.error() == QLockFile::LockFailedError ? HeldElsewhere : Unavailable;
}

void InstallationLock::unlock()
{
    if (m_file.isLocked())
        m_file.unlock();
}

qint64 InstallationLock::holder() const
{
    qint64 pid = 0;
    QString host;
    QString application;
    return m_file.getLockInfo(&pid, &host, &application) ? pid : 0;
}
