/*
 * Turns package entries into paths below an installation root and answers questions about their
 * length, links and permissions, without changing anything on disk. resolveInside and isAtOrBelow
 * compare text, so the root should come from canonicalRoot. parentsStayInside and linkOnTheWay
 * then ask the file system, walking down from the root and leaving out the last component.
 * relativeToRoot cuts by length without a check and needs a path already known to lie inside.
 */
#include "update/installtree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <climits>

namespace installtree {

namespace {

QString prefixOf(const QString &root)
{
    return root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
}

QString resolveOne(const QString &root, const QString &entry)
{
    const QString prefix = prefixOf(root);
    const QString clean = QDir::cleanPath(QDir::isAbsolutePath(entry) ? entry : prefix + entry);
    // The slash in prefix keeps "/opt/vorn2" from passing as part of "/opt/vorn". The size test
    // catches the root "/" itself, which equals its own prefix.
    if (!clean.startsWith(prefix) || clean.size() <= prefix.size())
        return QString();
    return clean;
}

// The names of the folders between root and path.
QStringList folderParts(const QString &root, const QString &path)
{
    QStringList parts = relativeToRoot(root, path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty())
        parts.removeLast();
    return parts;
}

} // namespace

bool tooLong(const QString &path)
{
    // From a staging folder on another file system a file goes in through
    // a copy beside its place, under a name of the engine's own that may be
    // longer than the file's ("/.vornsm-" and twelve digits).
    const int room = 32;
    const QByteArray bytes = QFile::encodeName(path);
    // The limits count encoded bytes, not characters, and PATH_MAX includes the closing null byte,
    // hence ">=".
    if (bytes.size() + room >= PATH_MAX)
        return true;
    for (const QByteArray &name : bytes.split('/')) {
        if (name.size() > NAME_MAX)
            return true;
    }
    return false;
}

bool tooLongAnywhere(const QString &entry)
{
    return tooLong(QLatin1Char('/') + entry);
}

QString canonicalRoot(const QString &root)
{
    if (root.isEmpty())
        return QString();
    return QFileInfo(root).canonicalFilePath();
}

QString resolveInside(const QString &root, const QString &entry)
{
    if (root.isEmpty() || entry.isEmpty() || entry.contains(QChar(0)))
        return QString();
    const QString resolved = resolveOne(root, entry);
    if (resolved.isEmpty())
        return QString();
    // "..\x" is a single name to the first check but "../x" with slashes, so it must pass both
    // ways.
    if (entry.contains(QLatin1Char('\\'))) {
        QString slashed = entry;
        slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (resolveOne(root, slashed).isEmpty())
            return QString();
    }
    return resolved;
}

QString relativeToRoot(const QString &root, const QString &path)
{
    return path.mid(prefixOf(root).size());
}

bool isAtOrBelow(const QString &root, const QString &path)
{
    return path == root || path.startsWith(prefixOf(root));
}

bool parentsStayInside(const QString &root, const QString &path)
{
    QString current = root;
    for (const QString &part : folderParts(root, path)) {
        current = prefixOf(current) + part;
        const QFileInfo info(current);
        // Asked before exists(), which follows links and is false for a dangling one.
        if (info.isSymLink()) {
            const QString target = info.canonicalFilePath();
            if (target.isEmpty() || !isAtOrBelow(root, target))
                return false;
            // Later folders are looked up where the link leads.
            current = target;
        } else if (!info.exists()) {
            return true;
        }
    }
    return true;
}

QString linkOnTheWay(const QString &root, const QString &path)
{
    QString current = root;
    for (const QString &part : folderParts(root, path)) {
        current = prefixOf(current) + part;
        const QFileInfo info(current);
        if (info.isSymLink())
            return current;
        if (!info.exists())
            break;
    }
    return QString();
}

int ownPermissions(const QFileInfo &info)
{
    const int p = int(info.permissions()) & 0x7777;
    // Copies the owner digit over the user digit: 0x7575 becomes 0x7775.
    return (p & 0xF0FF) | ((p >> 4) & 0x0F00);
}

int ownPermissions(unsigned mode)
{
    const int owner = (mode >> 6) & 7;
    // Mode 0755 gives 0x7755.
    return (owner << 12) | (owner << 8) | (((mode >> 3) & 7) << 4) | (mode & 7);
}

} // namespace installtree
