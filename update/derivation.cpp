// Deriving the next update from build trees, replaying published bundles,
// the summary of published updates, and withdrawing and releasing updates.
#include "update/description.h"
#include "update/installtree.h"
#include "update/treewalk.h"
#include "update/updatedata.h"

#include "qtx/xmlhelpers.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {

QString withSlash(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// Files are compared in pieces of this size, so no file is ever held whole.
constexpr qint64 kPiece = 1024 * 1024;

enum class Verdict { Same, Differ, Unreadable };

Verdict compareContents(QFile &left, QFile &right, QByteArray &leftBuffer, QByteArray &rightBuffer)
{
    if (left.size() != right.size())
        return Verdict::Differ;
    leftBuffer.resize(int(kPiece));
    rightBuffer.resize(int(kPiece));
    for (;;) {
        const qint64 got = left.read(leftBuffer.data(), kPiece);
        if (got < 0)
            return Verdict::Unreadable;
        qint64 have = 0;
        // A short read of one file is no difference: read on to the same length.
        while (have < got) {
            const qint64 more = right.read(rightBuffer.data() + have, got - have);
            if (more < 0)
                return Verdict::Unreadable;
            if (more == 0)
                return Verdict::Differ; // shrank meanwhile
            have += more;
        }
        if (got == 0)
            return right.atEnd() ? Verdict::Same : Verdict::Differ;
        if (std::memcmp(leftBuffer.constData(), rightBuffer.constData(), size_t(got)) != 0)
            return Verdict::Differ;
    }
}

const char builtInSkeleton[] =
    "{table}\n"
    "{tr}{td align=\"right\"}{b}VORN:{/b}{/td}{td}what changed in the suite's programs{/td}{/tr}\n"
    "{if partner}\n"
    "{tr}{td align=\"right\"}{b}Partner:{/b}{/td}{td}what changed in the partner program{/td}{/tr}\n"
    "{endif partner}\n"
    "{/table}";

// Why a path cannot stand in a description file as it is, or nothing: ":"
// starts a permission code, "<" splits a copy line, a line end splits the
// line, a leading "#" or "!" makes a comment or keyword, and blanks at
// either end are trimmed away.
QString unwritable(const QString &relative)
{
    const bool fits = !relative.contains(QLatin1Char(':')) && !relative.contains(QLatin1Char('<'))
        && !relative.contains(QLatin1Char('\n')) && !relative.contains(QLatin1Char('\r'))
        && !relative.startsWith(QLatin1Char('#')) && !relative.startsWith(QLatin1Char('!'))
        && !relative.startsWith(QLatin1Char(' ')) && !relative.endsWith(QLatin1Char(' '));
    return fits ? QString()
                : QLatin1Char('\'') + relative
            + QStringLiteral("' cannot be written in an update description file");
}

} // namespace

QString CUpdateData::permissionCodeOf(const QFileInfo &info) const
{
    return permissionCode(installtree::ownPermissions(info));
}

namespace {

// A tree file's permissions as an installation would give them.
int installedPermissions(const QFileInfo &info, int datPermissions, int exePermissions,
                         int executeMask)
{
    int value = installtree::ownPermissions(info);
    if (value & datPermissions)
        value |= datPermissions;
    if (value & executeMask)
        value = exePermissions;
    return value;
}

} // namespace

QString CUpdateData::listTree(const QString &newTree, QStringList &copyDestinations,
                              QStringList &copySources, bool verbose)
{
    copyDestinations.clear();
    copySources.clear();
    const QString root = withSlash(newTree);
    treewalk::Listing listing;
    const QString error = treewalk::listFiles(root, true, &listing);
    if (!error.isEmpty())
        return error;
    for (const QString &relative : qAsConst(listing.files)) {
        const QString why = unwritable(relative);
        if (!why.isEmpty())
            return why;
        const QString code = permissionCode(installedPermissions(
            QFileInfo(root + relative), datPermissions, exePermissions, executeMask));
        copySources.append(relative);
        copyDestinations.append(QLatin1Char('*') + code);
        log(QStringLiteral(" ... added:    '") + relative + code + QLatin1Char('\''), verbose);
    }
    return QString();
}

QString CUpdateData::diffTrees(const QString &oldTree, const QString &newTree,
                               QStringList &copyDestinations, QStringList &copySources,
                               QStringList &removeList, QStringList &permissionList, bool verbose)
{
    copyDestinations.clear();
    copySources.clear();
    removeList.clear();
    const QString oldRoot = withSlash(oldTree);
    const QString newRoot = withSlash(newTree);
    treewalk::Listing newFiles;
    QString error = treewalk::listFiles(newRoot, true, &newFiles);
    if (!error.isEmpty())
        return error;
    // Nothing of the old tree is packed, so what it cannot list is only noted.
    treewalk::Listing oldFiles;
    error = treewalk::listFiles(oldRoot, false, &oldFiles);
    if (!error.isEmpty())
        return error;
    for (const QString &skipped : qAsConst(oldFiles.skipped))
        log(QStringLiteral(" !!! ") + skipped + QStringLiteral(", left out"), verbose);

    const auto cannotOpen = [&](const QString &path) {
        log(QStringLiteral(" !!! can't open '") + path + QLatin1Char('\''), verbose);
    };
    QByteArray newBuffer;
    QByteArray oldBuffer;
    for (const QString &relative : qAsConst(newFiles.files)) {
        const QString newPath = newRoot + relative;
        const QString oldPath = oldRoot + relative;
        QFile newFile(newPath);
        if (!newFile.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            cannotOpen(newPath);
            continue;
        }
        const int permissions = installedPermissions(QFileInfo(newPath), datPermissions,
                                                     exePermissions, executeMask);
        const QString code = permissionCode(permissions);
        const QFileInfo oldInfo(oldPath);
        const QString why = unwritable(relative);
        if (!oldInfo.isFile()) {
            if (!why.isEmpty())
                return why;
            copySources.append(relative);
            copyDestinations.append(QLatin1Char('*') + code);
            log(QStringLiteral(" ... new:    '") + relative + code + QLatin1Char('\''), verbose);
            continue;
        }
        QFile oldFile(oldPath);
        if (!oldFile.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            cannotOpen(oldPath);
            continue;
        }
        switch (compareContents(newFile, oldFile, newBuffer, oldBuffer)) {
        case Verdict::Unreadable:
            cannotOpen(newFile.error() != QFileDevice::NoError ? newPath : oldPath);
            break;
        case Verdict::Differ:
            if (!why.isEmpty())
                return why;
            copySources.append(relative);
            copyDestinations.append(QLatin1Char('*') + code);
            log(QStringLiteral(" ... differ: '") + relative + code + QLatin1Char('\''), verbose);
            break;
        case Verdict::Same:
            if (permissions != installtree::ownPermissions(oldInfo)) {
                if (!why.isEmpty())
                    return why;
                permissionList.append(relative + code);
                log(QStringLiteral(" ... permissions: '") + relative + code + QLatin1Char('\''),
                    verbose);
            }
            break;
        }
    }

    for (const QString &relative : qAsConst(oldFiles.files)) {
        if (QFileInfo::exists(newRoot + relative))
            continue;
        const QString why = unwritable(relative);
        if (!why.isEmpty())
            return why;
        removeList.append(relative);
        log(QStringLiteral(" ... remove:   '") + relative + QLatin1Char('\''), verbose);
    }
    return QString();
}

QString CUpdateData::compareTrees(const QString &newTree, const QString &oldTree,
                                  const QString &skeletonFile, bool verbose)
{
    QStringList copyDestinations, copySources, removeList, permissionList;
    const QString error = oldTree.isEmpty()
        ? listTree(newTree, copyDestinations, copySources, verbose)
        : diffTrees(oldTree, newTree, copyDestinations, copySources, removeList, permissionList,
                    verbose);
    if (!error.isEmpty())
        return error;

    removedId = nextUpdateId(items.isEmpty() ? QStringLiteral("9.0-000") : items.last()->id);

    QString description;
    if (!skeletonFile.isEmpty()) {
        QFile skeleton(skeletonFile);
        if (skeleton.open(QIODevice::ReadOnly | QIODevice::Text))
            description = QString::fromUtf8(skeleton.readAll());
    }
    if (description.isEmpty())
        description = QLatin1String(builtInSkeleton);

    const QString fileName = removedId + QStringLiteral(".dsc");
    const QString text = writeDescriptionTemplate(
        removedId, QStringLiteral("YES"), QStringLiteral("NO"), description,
        QFileInfo(newTree).absoluteFilePath(), copyDestinations, copySources, {}, {}, {}, {},
        removeList, {}, permissionList, {}, QString());
    // UTF-8, as the description reader reads it, so no character is lost.
    if (!treewalk::saveWhole(fileName, text.toUtf8(), true))
        return QStringLiteral(" *** cannot open file '") + fileName + QStringLiteral("' for writing");
    return QString();
}

QString CUpdateData::deriveDescription(const QString &updateDir, const QString &newTree,
                                       const QString &oldTree, const QString &skeletonFile,
                                       bool verbose)
{
    const QString error = readUpdatesFile(withSlash(updateDir) + listFileName, false);
    if (!error.isEmpty())
        return error;
    return compareTrees(newTree, oldTree, skeletonFile, verbose);
}

QString CUpdateData::applyAllBundles(const QString &updateDir, const QString &root,
                                     CUpdateData *restoreList, const QString &restoreDir,
                                     bool verbose, bool remove)
{
    QString error = readUpdatesFile(withSlash(updateDir) + listFileName, false);
    QList<QPair<QString, QString>> bundles;
    for (const CUpdateItem *item : qAsConst(items))
        bundles.append({item->id, item->checksum});
    for (int i = 0; i < bundles.count() && error.isEmpty(); ++i)
        error = applyBundle(bundles.at(i).first, bundles.at(i).second, updateDir, root, restoreList,
                            restoreDir, verbose, remove);
    return error;
}

QString CUpdateData::deriveFromBundles(const QString &updateDir, const QString &newTree,
                                       const QString &workingDir, const QString &skeletonFile,
                                       bool verbose)
{
    const QString working = QFileInfo(workingDir).absoluteFilePath();
    const QString scratch = QDir(working).filePath(QStringLiteral("scratch"));
    const QFileInfo info(scratch);
    // A link named scratch goes as a link; what it leads to is never emptied.
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        QFile::remove(scratch);
    else if (info.isDir())
        removeDirectoryContents(scratch, verbose);
    QString error;
    if (!QDir().mkpath(scratch) || QFileInfo(scratch).isSymLink())
        error = QStringLiteral("Cannot create directory '") + scratch + QLatin1Char('\'');
    if (error.isEmpty())
        error = applyAllBundles(updateDir, scratch, nullptr, QString(), verbose, false);
    if (error.isEmpty())
        error = compareTrees(newTree, scratch, skeletonFile, verbose);
    removeFiles(working, {QStringLiteral("scratch")}, verbose);
    return error;
}

QString CUpdateData::writeSummary(const QString &updateDir, const QString &outputFile)
{
    const QString error = readUpdatesFile(withSlash(updateDir) + listFileName, false);
    if (!error.isEmpty())
        return error;
    QDomDocument document;
    QDomElement root = qtx::addXmlRoot(document, QStringLiteral("summary"));
    qtx::addXmlText(document, root, QStringLiteral("version"), version);
    bool first = true;
    for (int i = items.count() - 1; i >= 0; --i) {
        const CUpdateItem *item = items.at(i);
        if (item->onhold)
            continue;
        if (first)
            qtx::addXmlText(document, root, QStringLiteral("lastdate"), item->date);
        first = false;
        QString description = item->description;
        for (const char *tag : {"{table}", "{/table}", "{td}", "{td align=\"right\"}",
                                "{td align=\"left\"}", "{td align=\"center\"}", "{tr}"})
            description.remove(QLatin1String(tag), Qt::CaseInsensitive);
        description.replace(QLatin1String("{/td}"), QLatin1String(" "), Qt::CaseInsensitive);
        description.replace(QLatin1String("{/tr}"), QLatin1String("{br}"), Qt::CaseInsensitive);
        QDomElement update = qtx::addXmlElement(document, root, QStringLiteral("update"));
        qtx::addXmlText(document, update, QStringLiteral("id"), item->id);
        qtx::addXmlText(document, update, QStringLiteral("date"), item->date);
        qtx::addXmlText(document, update, QStringLiteral("description"), description);
        qtx::addXmlInt(document, update, QStringLiteral("fullsize"), item->fullsize);
    }
    if (!treewalk::saveWhole(outputFile, document.toString(1).toLatin1(), false))
        return QStringLiteral("Cannot open file ") + outputFile + QStringLiteral(" for writing");
    return QString();
}

QString CUpdateData::withdrawLastUpdate(const QString &updateDir, bool force, bool verbose)
{
    const QString error = readUpdatesFile(withSlash(updateDir) + listFileName, false);
    if (!error.isEmpty())
        return error;
    if (items.isEmpty()) {
        removedId.clear();
        return QString();
    }
    if (!force && !items.last()->onhold)
        return QStringLiteral("update released");
    return removeUpdateRecord(items.last()->id, updateDir, verbose);
}

QString CUpdateData::markReleased(const QString &updateDir, bool verbose)
{
    const QString path = QDir(updateDir).filePath(listFileName);
    const QString error = readUpdatesFile(path, false);
    if (!error.isEmpty())
        return error;
    for (CUpdateItem *item : qAsConst(items)) {
        if (!item->onhold)
            continue;
        item->onhold = false;
        log(QStringLiteral(" ... update ") + item->id + QStringLiteral(" released"), verbose);
    }
    return writeUpdatesFile(path);
}
