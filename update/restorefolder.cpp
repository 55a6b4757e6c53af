#include "update/restorefolder.h"

#include "update/updatedata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace restorefolder {

const char pendingFileName[] = "update.pending";

namespace {

const char countName[] = "U_DONE";
const char failureName[] = "A_TERM";

QString pendingPath(const QString &restoreDir)
{
    return QDir(restoreDir).filePath(QString::fromLatin1(pendingFileName));
}

bool standsAt(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool syncPath(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A file system that cannot sync a directory keeps its entries in order
    // on its own.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return synced;
}

} // namespace

QString readPending(const QString &restoreDir, QString *unreadable)
{
    const QString path = pendingPath(restoreDir);
    QString id;
    QString why;
    // Not held up by a named pipe: it is refused below, as anything that is
    // no regular file is.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        if (errno != ENOENT)
            why = QStringLiteral("cannot read ") + path + QStringLiteral(": ")
                + QString::fromLocal8Bit(std::strerror(errno));
    } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = path + QStringLiteral(" is not a regular file");
    } else {
        QFile file;
        if (file.open(fd, QIODevice::ReadOnly)) {
            const QByteArray bytes = file.read(4096);
            if (file.error() == QFile::NoError)
                id = QString::fromUtf8(bytes).trimmed();
            else
                why = QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString();
        }
    }
    if (fd >= 0)
        ::close(fd);
    if (unreadable)
        *unreadable = why;
    return id;
}

QString writePending(const QString &restoreDir, const QString &id)
{
    struct stat st;
    const QByteArray list = QFile::encodeName(QDir(restoreDir).filePath(QStringLiteral("restores.xml")));
    const int mode = ::stat(list.constData(), &st) == 0 ? int(st.st_mode & 0666) : -1;
    return writeWhole(pendingPath(restoreDir), id.toUtf8() + '\n', mode);
}

QString clearPending(const QString &restoreDir)
{
    const QString path = pendingPath(restoreDir);
    if (QFileInfo::exists(path) && (!QFile::remove(path) || !syncDirectory(restoreDir)))
        return QStringLiteral("cannot remove ") + path;
    return QString();
}

bool commitSynced(QSaveFile &file)
{
    // commit() would miss an error of its final flush, and syncs ignoring
    // the result.
    return file.flush() && ::fsync(file.handle()) == 0 && file.commit();
}

QString writeWhole(const QString &path, const QByteArray &bytes, int mode)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || (mode >= 0 && ::fchmod(file.handle(), mode_t(mode)) != 0)
        || file.write(bytes) != bytes.size() || !commitSynced(file)
        || !syncDirectory(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot write ") + path;
    return QString();
}

QString notRegularFile(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode))
        return QString();
    return path + QStringLiteral(" is not a regular file");
}

bool syncDirectory(const QString &directory)
{
    return syncPath(directory, O_RDONLY | O_DIRECTORY);
}

bool syncTree(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::syncfs(fd) == 0;
    ::close(fd);
    return synced;
}

QString placeFile(const QString &source, const QString &target, bool keepSource)
{
    const QString failed = (keepSource ? QStringLiteral("cannot copy ") : QStringLiteral("cannot rename ")) + source
        + QStringLiteral(" to ") + target;
    QString placed = source;
    if (keepSource) {
        // A copy beside the target, so that it goes in place by a rename.
        QFile in(source);
        QTemporaryFile copy(target + QStringLiteral(".XXXXXX"));
        if (!in.open(QIODevice::ReadOnly) || !copy.open())
            return failed;
        while (!in.atEnd()) {
            const QByteArray chunk = in.read(1 << 20);
            if (chunk.isEmpty() || copy.write(chunk) != chunk.size())
                return failed;
        }
        if (!copy.flush())
            return failed;
        copy.setAutoRemove(false);
        placed = copy.fileName();
    }
    const QString sourceDir = QFileInfo(placed).absolutePath();
    const QString targetDir = QFileInfo(target).absolutePath();
    // rename() replaces the target in one step; QFile::rename would first
    // need it gone.
    if (!syncPath(placed, O_RDONLY)
        || ::rename(QFile::encodeName(placed).constData(), QFile::encodeName(target).constData()) != 0) {
        if (keepSource)
            QFile::remove(placed);
        return failed;
    }
    if (!syncDirectory(targetDir) || (!keepSource && sourceDir != targetDir && !syncDirectory(sourceDir)))
        return failed;
    return QString();
}

bool handedOff(const QString &downloadDir)
{
    // A hand-off that failed before its count was written left at most the
    // list, and an applier that failed is done with the folder.
    const QDir download(downloadDir);
    return QFileInfo(download.filePath(QString::fromLatin1(countName))).isFile()
        && !standsAt(download.filePath(QString::fromLatin1(failureName)));
}

QString handOffRefusal(const QString &downloadDir)
{
    if (!handedOff(downloadDir))
        return QString();
    return QStringLiteral("An outside applier is working on the VORN setup with the files in<br><br>")
        + QDir::cleanPath(downloadDir)
        + QStringLiteral("<br><br>Nothing was changed by this run. Please try again once it has ended (or remove "
                         "that folder if it is no longer at work).");
}

QString clearSignals(const QString &downloadDir)
{
    const QDir download(downloadDir);
    for (const char *name : {countName, failureName, "U_TERM", "restores.xml"}) {
        const QString path = download.filePath(QString::fromLatin1(name));
        const QFileInfo info(path);
        if (!standsAt(path))
            continue;
        // A link goes as a link, never what it leads to.
        const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
        // The count goes for good before the failure does: an old count
        // without it would look live.
        if (!removed || (name == countName && !syncDirectory(downloadDir)))
            return QStringLiteral("Cannot remove signal file ") + path;
    }
    return QString();
}

void withdrawHandOff(const QString &downloadDir)
{
    const QString count = QDir(downloadDir).filePath(QString::fromLatin1(countName));
    if (!standsAt(count) || (QFile::remove(count) && syncDirectory(downloadDir)))
        return;
    writeWhole(QDir(downloadDir).filePath(QString::fromLatin1(failureName)), QByteArray());
}

void removeLeftovers(const QString &restoreDir, const QString &listFileName)
{
    const QDir restore(restoreDir);
    const QDir download(restore.filePath(QStringLiteral("tmp")));
    if (handedOff(download.path()))
        return;

    bool removed = false;
    // QSaveFile's and QTemporaryFile's files beside the list, update.pending
    // and the packages, and the engine's staging folders.
    static const QRegularExpression temporary(
        QStringLiteral("^(restores\\.xml|update\\.pending|.+\\.rst)\\.[A-Za-z0-9]{6}$"));
    static const QRegularExpression staging(QStringLiteral("^\\.staging-[A-Za-z0-9]{6}$"));
    for (const QFileInfo &info :
         restore.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (!info.isSymLink() && temporary.match(info.fileName()).hasMatch())
            removed = QFile::remove(info.filePath()) || removed;
    }
    for (const QDir &dir : {restore, download}) {
        for (const QFileInfo &info : dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (!info.isSymLink() && staging.match(info.fileName()).hasMatch())
                removed = QDir(info.filePath()).removeRecursively() || removed;
        }
    }

    // An update.pending that names no record: the step it marks wrote
    // nothing that a record names, or had dropped the record already.
    const QString pending = readPending(restoreDir, nullptr);
    CUpdateData recorded;
    if (!pending.isEmpty() && recorded.readUpdatesFile(restore.filePath(listFileName), false).isEmpty()
        && !recorded.findItem(pending)) {
        if (CUpdateData::isPlainId(pending))
            QFile::remove(restore.filePath(pending + QStringLiteral(".rst")));
        clearPending(restoreDir);
        removed = true;
    }
    if (removed)
        syncDirectory(restoreDir);
}

} // namespace restorefolder
