#include "platform/processes.h"

#include "platform/procstat.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <csignal>
#include <sys/stat.h>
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

bool isLiveMember(int folder, qint64 session)
{
    procstat::Stat stat;
    return procstat::readStat(folder, &stat) && stat.session == session && !procstat::hasEnded(stat.state);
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
        const int folder = procstat::openProcessFolder(pid);
        if (folder < 0)
            continue; // ended while we looked
        if (isLiveMember(folder, session))
            members.append(pid);
        ::close(folder);
    }
    return members;
}

bool signalSessionMember(qint64 pid, qint64 session, int signal)
{
    if (pid <= 0 || session <= 0)
        return false;
    const int folder = procstat::openProcessFolder(pid);
    if (folder < 0)
        return false;
    const bool sent = isLiveMember(folder, session) && procstat::signalThroughFolder(folder, pid, signal);
    ::close(folder);
    return sent;
}

} // namespace platform
