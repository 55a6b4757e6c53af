#pragma once
// One run at a time changes an installation.  The lock is a file in the
// restore directory, held from a run's first change to its end; a lock left
// by a run that died (its process is gone) is taken over.

#include <QLockFile>
#include <QString>

class InstallationLock
{
public:
    enum Result { Taken, HeldElsewhere, Unavailable };

    explicit InstallationLock(const QString &restoreDir);

    // Taken also when this object holds it already.
    Result lock();
    void unlock();
    bool isLocked() const { return m_file.isLocked(); }
    QString path() const { return m_path; }
    // Process id of the run that holds it, or 0 when that cannot be read.
    qint64 holder() const;

    static const char fileName[];

private:
    QString m_path;
    QLockFile m_file;
};
