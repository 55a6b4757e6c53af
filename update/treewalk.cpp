#include "update/treewalk.h"

#include "update/installtree.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace treewalk {
namespace {

struct Walk
{
    QString root;      // canonical, no trailing "/"
    bool strict;
    Listing *listing;
    QStringList open;  // canonical paths of the directories being walked

    // Returns false with error set when a strict walk must stop.
    bool refuse(const QString &relative, const QString &why, QString *error)
    {
        const QString text = QLatin1Char('\'') + relative + QStringLiteral("' ") + why;
        if (strict) {
            *error = text;
            return false;
        }
        listing->skipped.append(text);
        return true;
    }

    bool walk(const QString &directory, const QString &prefix, QString *error)
    {
        const QFileInfoList entries = QDir(directory).entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &entry : entries) {
            const QString relative = prefix + entry.fileName();
            QString canonical = entry.absoluteFilePath();
            if (entry.isSymLink()) {
                canonical = entry.canonicalFilePath();
                if (canonical.isEmpty()) {
                    if (!refuse(relative, QStringLiteral("is a link that leads nowhere"), error))
                        return false;
                    continue;
                }
                if (!installtree::isAtOrBelow(root, canonical)) {
                    if (!refuse(relative,
                                QStringLiteral("is a link to '") + canonical
                                    + QStringLiteral("' outside the tree"),
                                error))
                        return false;
                    continue;
                }
            }
            if (entry.isDir()) {
                // A link to a directory being walked would repeat it for ever.
                if (entry.isSymLink() && open.contains(canonical))
                    continue;
                // Listed as empty, its files would count as removed.
                if (!entry.isReadable() || !entry.isExecutable()) {
                    if (!refuse(relative, QStringLiteral("is a directory that cannot be read"), error))
                        return false;
                    continue;
                }
                open.append(entry.isSymLink() ? canonical : entry.canonicalFilePath());
                const bool ok = walk(entry.absoluteFilePath(), relative + QLatin1Char('/'), error);
                open.removeLast();
                if (!ok)
                    return false;
            } else if (entry.isFile()) {
                listing->files.append(relative);
            } else if (!refuse(relative, QStringLiteral("is neither a file nor a directory"), error)) {
                return false;
            }
        }
        return true;
    }
};

} // namespace

QString listFiles(const QString &root, bool strict, Listing *listing)
{
    listing->files.clear();
    listing->skipped.clear();
    const QString canonical = installtree::canonicalRoot(root);
    const QFileInfo rootInfo(canonical);
    if (canonical.isEmpty() || !rootInfo.isDir() || !rootInfo.isReadable() || !rootInfo.isExecutable())
        return QStringLiteral("Cannot read directory '") + root + QLatin1Char('\'');
    Walk walk{canonical, strict, listing, {canonical}};
    QString error;
    walk.walk(canonical, QString(), &error);
    // A stable order gives the same bundle and description for the same tree.
    std::sort(listing->files.begin(), listing->files.end());
    return error;
}

bool saveWhole(const QString &path, const QByteArray &bytes, bool textMode)
{
    QSaveFile file(path);
    QIODevice::OpenMode mode = QIODevice::WriteOnly;
    if (textMode)
        mode |= QIODevice::Text;
    if (!file.open(mode))
        return false;
    // QSaveFile::commit() misses an error of its final flush, so flush first.
    return file.write(bytes) == bytes.size() && file.flush() && file.commit();
}

} // namespace treewalk
