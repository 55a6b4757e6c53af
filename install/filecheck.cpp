#include "install/filecheck.h"

#include "qtx/md5digest.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileStamp FileStamp::of(const QString &path)
{
    FileStamp stamp;
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return stamp;
    stamp.isFile = S_ISREG(info.st_mode);
    stamp.size = qint64(info.st_size);
    stamp.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.changedNs = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return stamp;
}

bool FileStamp::operator==(const FileStamp &other) const
{
    return isFile == other.isFile && size == other.size && modifiedNs == other.modifiedNs
        && changedNs == other.changedNs;
}

QString fileMd5(const QString &path, const std::function<bool()> &stop)
{
    // A link is followed (a link to a file counts as the file), but only a
    // regular file is read: opening a pipe would wait for a writer, and the
    // name may have been replaced by one since it was looked at.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString();
    struct stat info;
    QFile file;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)
        || !file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QString();
    }
    qtx::Md5Digest digest;
    QByteArray piece(int(Md5PieceSize), Qt::Uninitialized);
    for (;;) {
        if (stop && stop())
            return QString();
        const qint64 n = file.read(piece.data(), piece.size());
        if (n < 0)
            return QString();
        if (n == 0)
            break;
        digest.addData(piece.constData(), n);
    }
    return QString::fromLatin1(digest.result().toHex().toUpper());
}

bool fileMatches(const QString &path, qint64 size, const QString &md5)
{
    const FileStamp stamp = FileStamp::of(path);
    if (!stamp.isFile || stamp.size != size)
        return false;
    if (md5.isEmpty())
        return true;
    const QString actual = fileMd5(path);
    return !actual.isEmpty() && actual == md5.toUpper();
}
