#include "platform/processes.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

namespace {

const char *const procRoot = "/proc";

const QLatin1String deletedMark(" (deleted)");

// A path as /proc shows it, without the mark of a file or folder that is
// gone; `deleted` tells whether it was there.  A name that really ends in
// the mark still exists under it.
QString withoutDeletedMark(QString path, bool *deleted)
{
    *deleted = path.endsWith(deletedMark) && !QFileInfo(path).exists() && !QFileInfo(path).isSymLink();
    if (*deleted)
        path.chop(deletedMark.size());
    return path;
}

// The target of a /proc link, without the deleted mark; empty when it cannot
// be read.
QString readProcLink(const QString &link, bool *deleted)
{
    *deleted = false;
    QByteArray buffer(PATH_MAX + 1, Qt::Uninitialized);
    const QByteArray name = QFile::encodeName(link);
    const ssize_t size = ::readlink(name.constData(), buffer.data(), size_t(buffer.size()) - 1);
    if (size <= 0)
        return QString();
    return withoutDeletedMark(QFile::decodeName(QByteArray(buffer.constData(), int(size))), deleted);
}

// A file or folder removed since is never inside a folder made at its place.
bool liveInside(const QString &path, bool deleted, const QString &folder)
{
    return !deleted && isPathInside(path, folder);
}

bool linkInside(const QString &link, const QString &folder)
{
    bool deleted = false;
    const QString target = readProcLink(link, &deleted);
    return liveInside(target, deleted, folder);
}

QList<qint64> processIds()
{
    QList<qint64> ids;
    const QStringList names = QDir(QLatin1String(procRoot)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    const qint64 self = qint64(::getpid());
    for (const QString &name : names) {
        bool numeric = false;
        const qint64 pid = name.toLongLong(&numeric);
        if (numeric && pid > 0 && pid != self)
            ids.append(pid);
    }
    return ids;
}

QString processDir(qint64 pid)
{
    return QStringLiteral("%1/%2").arg(QLatin1String(procRoot)).arg(pid);
}

bool mapsTouch(const QString &mapsFile, const QString &folder)
{
    QFile maps(mapsFile);
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    // Each line: address perms offset dev inode [path]; the path starts at
    // the first "/" after the inode.  /proc reports a size of 0, so atEnd()
    // holds from the start: read until a line comes back empty.
    for (;;) {
        const QByteArray line = maps.readLine();
        if (line.isEmpty())
            break;
        const int slash = line.indexOf('/');
        if (slash < 0)
            continue;
        bool deleted = false;
        const QString path = withoutDeletedMark(QFile::decodeName(line.mid(slash).trimmed()), &deleted);
        if (liveInside(path, deleted, folder))
            return true;
    }
    return false;
}

bool processUses(qint64 pid, const QString &folder)
{
    const QString dir = processDir(pid);
    if (linkInside(dir + QLatin1String("/cwd"), folder) || linkInside(dir + QLatin1String("/exe"), folder))
        return true;
    const QString fdDir = dir + QLatin1String("/fd");
    const QStringList fds = QDir(fdDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &fd : fds) {
        if (linkInside(fdDir + QLatin1Char('/') + fd, folder))
            return true;
    }
    return mapsTouch(dir + QLatin1String("/maps"), folder);
}

// The session and state of a process from its "stat" text.  The command
// name before them is in parentheses and may hold blanks and parentheses
// itself, so the fields are counted from the last ")".
bool parseStat(const QByteArray &stat, qint64 *session, char *state)
{
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return false;
    // state ppid pgrp session ...
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    if (fields.size() < 4 || fields.at(0).isEmpty())
        return false;
    *state = fields.at(0).at(0);
    bool ok = false;
    *session = fields.at(3).toLongLong(&ok);
    return ok;
}

bool hasEnded(char state)
{
    return state == 'Z' || state == 'X' || state == 'x';
}

bool isLiveMember(const QByteArray &stat, qint64 session)
{
    qint64 actual = 0;
    char state = 0;
    return parseStat(stat, &actual, &state) && actual == session && !hasEnded(state);
}

int openProcessFolder(qint64 pid)
{
    const QByteArray path = QFile::encodeName(processDir(pid));
    return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

QByteArray readAt(int folder, const char *name)
{
    const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray data;
    char buffer[1024];
    for (;;) {
        const ssize_t size = ::read(fd, buffer, sizeof buffer);
        if (size > 0)
            data.append(buffer, int(size));
        else if (size == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    return data;
}

// The open /proc folder stands for the process it was opened for, never for
// a later one with the same number.
bool signalThroughFolder(int folder, qint64 pid, int signal)
{
#ifdef SYS_pidfd_send_signal
    if (::syscall(SYS_pidfd_send_signal, folder, signal, nullptr, 0) == 0)
        return true;
    // A sandbox may refuse the call itself (EPERM); kill then says whether
    // the signal is allowed.
    if (errno != ENOSYS && errno != EPERM)
        return false;
#else
    Q_UNUSED(folder)
#endif
    // An older kernel or a refusing sandbox: the number, tested a moment ago.
    return ::kill(pid_t(pid), signal) == 0;
}

} // namespace

bool isPathInside(const QString &path, const QString &folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    if (path == folder)
        return true;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}

namespace {

// A path field of /proc/self/mountinfo: blanks, tabs, line feeds and
// backslashes stand there as a backslash and three octal digits.
QByteArray unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    for (int i = 0; i < field.size(); ++i) {
        const auto isOctal = [&field](int at) { return at < field.size() && field.at(at) >= '0' && field.at(at) <= '7'; };
        if (field.at(i) == '\\' && isOctal(i + 1) && isOctal(i + 2) && isOctal(i + 3)) {
            out += char((field.at(i + 1) - '0') * 64 + (field.at(i + 2) - '0') * 8 + (field.at(i + 3) - '0'));
            i += 3;
        } else {
            out += field.at(i);
        }
    }
    return out;
}

} // namespace

bool isMountPoint(const QString &path)
{
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty())
        return false;
    struct stat own = {};
    struct stat parent = {};
    const QByteArray name = QFile::encodeName(real);
    const QByteArray parentName = QFile::encodeName(QFileInfo(real).path());
    if (::stat(name.constData(), &own) == 0 && ::stat(parentName.constData(), &parent) == 0
        && own.st_dev != parent.st_dev)
        return true;
    // A bind mount of the same file system shows only here.
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && unescapeMountField(fields.at(4)) == name)
            return true;
    }
    return false;
}

bool readProcessTable(QList<ProcessEntry> *table)
{
    table->clear();
    if (!QFileInfo(QLatin1String(procRoot)).isDir())
        return false;
    const QList<qint64> ids = processIds();
    if (ids.isEmpty())
        return false;
    for (qint64 pid : ids) {
        ProcessEntry entry;
        entry.pid = pid;
        bool deleted = false;
        entry.exePath = readProcLink(processDir(pid) + QLatin1String("/exe"), &deleted);
        if (!entry.exePath.isEmpty()) {
            entry.exeName = QFileInfo(entry.exePath).fileName().toLower();
        } else {
            QFile comm(processDir(pid) + QLatin1String("/comm"));
            if (!comm.open(QIODevice::ReadOnly))
                continue; // ended while we looked
            entry.exeName = QString::fromLocal8Bit(comm.readAll().trimmed()).toLower();
        }
        table->append(entry);
    }
    return true;
}

bool isFolderInUse(const QString &folder)
{
    // /proc shows resolved paths, so compare against the folder's real path.
    const QString real = QFileInfo(folder).canonicalFilePath();
    const QString target = real.isEmpty() ? QDir::cleanPath(folder) : real;
    const QList<qint64> ids = processIds();
    for (qint64 pid : ids) {
        if (processUses(pid, target))
            return true;
    }
    return false;
}

bool canSignalProcess(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

bool terminateProcess(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), SIGTERM) == 0;
}


QList<qint64> sessionMembers(qint64 session)
{
    QList<qint64> members;
    if (session <= 0)
        return members;
    const QList<qint64> ids = processIds();
    for (qint64 pid : ids) {
        const int folder = openProcessFolder(pid);
        if (folder < 0)
            continue; // ended while we looked
        if (isLiveMember(readAt(folder, "stat"), session))
            members.append(pid);
        ::close(folder);
    }
    return members;
}

bool signalSessionMember(qint64 pid, qint64 session, int signal)
{
    if (pid <= 0 || session <= 0)
        return false;
    const int folder = openProcessFolder(pid);
    if (folder < 0)
        return false;
    const bool sent = isLiveMember(readAt(folder, "stat"), session) && signalThroughFolder(folder, pid, signal);
    ::close(folder);
    return sent;
}

} // namespace platform
