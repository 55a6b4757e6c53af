#include "update/restorefolder.h"

#include "update/updatedata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace restorefolder {

const char pendingFileName[] = "update.pending";

namespace {

QString pendingPath(const QString &restoreDir)
{
    return QDir(restoreDir).filePath(QString::fromLatin1(pendingFileName));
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

QString readPending(const QString &restoreDir)
{
    QFile file(pendingPath(restoreDir));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.read(4096)).trimmed();
}

QString writePending(const QString &restoreDir, const QString &id)
{
    return writeWhole(pendingPath(restoreDir), id.toUtf8() + '\n');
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

QString writeWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !commitSynced(file)
        || !syncDirectory(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot write ") + path;
    return QString();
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
    return QFileInfo(download.filePath(QStringLiteral("U_DONE"))).isFile()
        && !QFileInfo::exists(download.filePath(QStringLiteral("A_TERM")))
        && !QFileInfo(download.filePath(QStringLiteral("A_TERM"))).isSymLink();
}

QString clearSignals(const QString &downloadDir)
{
    const QDir download(downloadDir);
    for (const char *name : {"A_TERM", "U_TERM"}) {
        const QString path = download.filePath(QString::fromLatin1(name));
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            continue;
        // A link goes as a link, never what it leads to.
        const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
        if (!removed)
            return QStringLiteral("Cannot remove signal file ") + path;
    }
    return QString();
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
    const QString pending = readPending(restoreDir);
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
