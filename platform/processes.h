#pragma once
// Process table and folder-in-use probe of the platform layer, read from
// /proc.  A folder on Linux can be renamed while programs work in it, so the
// probe looks at what running processes hold instead.

#include <QList>
#include <QString>
#include <QtGlobal>

namespace platform {

struct ProcessEntry
{
    qint64 pid = 0;
    // The executable's file name, lower-cased; the short command name when
    // the executable link cannot be read.
    QString exeName;
    // Absolute path of the executable; empty when it cannot be read.
    QString exePath;
};

// Every running process except this one.  False when /proc cannot be listed.
bool readProcessTable(QList<ProcessEntry> *table);

// Whether `path` is `folder` or lies inside it; both absolute and clean.
bool isPathInside(const QString &path, const QString &folder);

// Whether a running process other than this one has its working directory,
// its executable, an open file or a mapped file inside `folder`.  Processes
// whose details this user may not read are passed over.
bool isFolderInUse(const QString &folder);

// Whether the folder at `path` is a mount point: another file system, or a
// bind mount of part of the same one, is mounted there.
bool isMountPoint(const QString &path);

// Whether a signal may be sent to the process (it exists and belongs to us,
// or we are root).
bool canSignalProcess(qint64 pid);

// Asks the process to end (SIGTERM); false when it could not be signalled.
bool terminateProcess(qint64 pid);

// The processes of session `session` that have not ended (a zombie has),
// this one excepted.  Empty when /proc cannot be listed.
QList<qint64> sessionMembers(qint64 session);

// Sends `signal` to the process when it still belongs to session `session`.
// The test and the signal reach the same process even when the number is
// taken by another one in between.  False when nothing was signalled.
bool signalSessionMember(qint64 pid, qint64 session, int signal);

} // namespace platform
