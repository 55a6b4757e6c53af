#include "core/installationlock.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

const char InstallationLock::fileName[] = "update.lock";

namespace {

// A lock file that names no process (its writer died before it wrote its
// line) counts as left behind once it is this old.
constexpr qint64 unreadableLockAgeMs = 30000;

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
