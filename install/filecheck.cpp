#include "install/filecheck.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

QString fileMd5(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Bounded pieces keep memory flat for package files of any size; large
    // ones keep the number of reads down.
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(piece.data(), piece.size());
        if (n < 0)
            return QString();
        if (n == 0)
            break;
        hash.addData(piece.constData(), int(n));
    }
    return QString::fromLatin1(hash.result().toHex().toUpper());
}

bool fileMatches(const QString &path, qint64 size, const QString &md5)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || info.size() != size)
        return false;
    if (md5.isEmpty())
        return true;
    const QString actual = fileMd5(path);
    return !actual.isEmpty() && actual == md5.toUpper();
}
