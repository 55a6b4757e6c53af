#include "qtx/filefunctions.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace qtx {

bool copyFile(const QString &source, const QString &target)
{
    const QFileInfo targetInfo(target);
    if (targetInfo.isDir())
        return QFile::copy(source, QDir(target).filePath(QFileInfo(source).fileName()));
    if (!targetInfo.exists() && !targetInfo.isSymLink())
        return QFile::copy(source, target);

    // Copy beside the target first: the old file goes only once the new one
    // is complete, and a source that is the target itself is not lost.
    QString staged;
    {
        QTemporaryFile placeholder(target + QStringLiteral(".XXXXXX"));
        if (!placeholder.open())
            return false;
        staged = placeholder.fileName();
    }
    if (!QFile::copy(source, staged)) {
        QFile::remove(staged);
        return false;
    }
    if (!QFile::remove(target)) {
        QFile::remove(staged);
        return false;
    }
    // Should the rename fail, the staged copy is all there is: keep it.
    return QFile::rename(staged, target);
}

bool removeDirectory(const QString &directory)
{
    // A trailing "/" would make the link test look through a link.
    QString bare = directory;
    while (bare.size() > 1 && bare.endsWith(QLatin1Char('/')))
        bare.chop(1);
    if (QFileInfo(bare).isSymLink())
        return QFile::remove(bare);

    QDirIterator it(directory, QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        if (entry.isDir() && !entry.isSymLink())
            removeDirectory(entry.filePath());
        else
            QFile::remove(entry.filePath());
    }
    return QDir().rmdir(directory);
}

} // namespace qtx
