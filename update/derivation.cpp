// Deriving the next update from build trees, replaying published bundles,
// the summary of published updates, and withdrawing and releasing updates.
#include "update/bundlestream.h"
#include "update/description.h"
#include "update/installtree.h"
#include "update/treewalk.h"
#include "update/updatedata.h"

#include "qtx/xmlhelpers.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <memory>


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
// line, a leading "#" or "!" makes a comment or keyword, blanks at either end
// are trimmed away, and the builder reads "\" as "/".  Nor can an update
// write a path longer than an installation takes.
QString unwritable(const QString &relative)
{
    if (installtree::tooLongAnywhere(relative))
        return QLatin1Char('\'') + relative + QStringLiteral("' is too long for a path in an installation");
    const bool fits = !relative.contains(QLatin1Char(':')) && !relative.contains(QLatin1Char('<'))
        && !relative.contains(QLatin1Char('\n')) && !relative.contains(QLatin1Char('\r'))
        && !relative.contains(QLatin1Char('\\')) && !relative.startsWith(QLatin1Char('#'))
        && !relative.startsWith(QLatin1Char('!')) && !relative.startsWith(QLatin1Char(' '))
        && !relative.endsWith(QLatin1Char(' '));
    return fits ? QString()
                : QLatin1Char('\'') + relative
            + QStringLiteral("' cannot be written in an update description file");
}

// The same for a link's target, which stands after the "<" of its line.
QString unwritableTarget(const QString &name, const QString &target)
{
    const bool fits = !target.isEmpty() && !target.contains(QLatin1Char('<'))
        && !target.contains(QLatin1Char('\n')) && !target.contains(QLatin1Char('\r'))
        && !target.contains(QLatin1Char('\\')) && !target.startsWith(QLatin1Char(' '))
        && !target.endsWith(QLatin1Char(' '));
    return fits ? QString()
                : QLatin1Char('\'') + name + QStringLiteral("' is a link to '") + target
            + QStringLiteral("', which cannot be written in an update description file");
}

// The source base stands alone on a value line, which ends at its second
// ":" and is trimmed, and the builder reads "\" as "/".
bool writableBase(const QString &base)
{
    return !base.contains(QLatin1Char(':')) && !base.contains(QLatin1Char('\\'))
        && !base.contains(QLatin1Char('\n')) && !base.contains(QLatin1Char('\r'))
        && base == base.trimmed();
}

// Whether a relative link target, followed part by part from its folder,
// rises above the tree's root on its way.
bool climbsOut(const QString &folder, const QString &target)
{
    int depth = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts).size();
    const QStringList parts = target.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part == QLatin1String(".."))
            --depth;
        else if (part != QLatin1String("."))
            ++depth;
        if (depth < 0)
            return true;
    }
    return false;
}

enum class Kind { Missing, File, Directory, Link };

// One tree as the comparison sees it: files, folders and links, none of them
// reached through a link.
struct Side
{
    QString root; // as given, ending in "/"
    treewalk::Listing listing;
    QHash<QString, Kind> kinds;
    // Files are opened the way the walk reached them, part by part, so a
    // path beyond the system's length limit is read as well.
    std::unique_ptr<treewalk::Opener> opener;

    QString list(const QString &tree, bool strict)
    {
        root = withSlash(tree);
        const QString error = treewalk::listFiles(root, strict, &listing);
        opener.reset(new treewalk::Opener(listing.root));
        for (const QString &p : qAsConst(listing.files))
            kinds.insert(p, Kind::File);
        for (const QString &p : qAsConst(listing.directories))
            kinds.insert(p, Kind::Directory);
        for (auto it = listing.links.cbegin(); it != listing.links.cend(); ++it)
            kinds.insert(it.key(), Kind::Link);
        return error;
    }
    Kind kind(const QString &relative) const { return kinds.value(relative, Kind::Missing); }

    // A link's target as the engine writes it: relative to the folder that
    // holds the link and staying in the tree (an absolute one would be
    // rewritten against the installation, and one that climbs out of the tree
    // and back in by the tree's own name would lead out of the installation).
    QString linkText(const QString &relative) const
    {
        const treewalk::Link link = listing.links.value(relative);
        const int slash = relative.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QString() : relative.left(slash);
        QString clean = QDir::cleanPath(link.target);
        if (!QDir::isAbsolutePath(link.target)) {
            if (!climbsOut(folder, link.target))
                return link.target;
            clean = QDir::cleanPath(listing.root + QLatin1Char('/') + folder + QLatin1Char('/')
                                    + link.target);
        }
        QStringList roots{QDir::cleanPath(QFileInfo(root).absoluteFilePath()), listing.root};
        QString target;
        for (const QString &r : roots) {
            if (target.isEmpty() && installtree::isAtOrBelow(r, clean))
                target = QDir(QDir::cleanPath(r + QLatin1Char('/') + folder)).relativeFilePath(clean);
        }
        if (target.isEmpty() && link.inside)
            target = QDir(QDir::cleanPath(listing.root + QLatin1Char('/') + folder))
                         .relativeFilePath(link.resolved);
        if (target.isEmpty())
            return link.target; // an old link that led out of its tree
        return target;
    }
};

} // namespace

QString CUpdateData::permissionCodeOf(const QFileInfo &info) const
{
    return permissionCode(installtree::ownPermissions(info));
}

namespace {

// A tree file's permissions as an installation would give them: the engine
// never makes a file writable by others.
int installedPermissions(int own, int datPermissions, int exePermissions, int executeMask)
{
    int value = own;
    if (value & datPermissions)
        value |= datPermissions;
    if (value & executeMask)
        value = exePermissions;
    return value & ~int(QFileDevice::WriteOther);
}

// Takes over the descriptor of a file that an opener found, and tells its
// permissions.
bool openFound(treewalk::Found found, QFile *file, int *permissions)
{
    *permissions = found.permissions();
    return found.kind == treewalk::Kind::File
        && file->open(found.handle.release(), QIODevice::ReadOnly | QIODevice::Unbuffered,
                      QFileDevice::AutoCloseHandle);
}

struct Changes
{
    QStringList copyDestinations, copySources, removeList, permissionList, linkNames, linkTargets;
};

// What turns the old tree (none: an empty one) into the new one, or why that
// cannot be written down.  Everything is checked before anything is kept, so
// a refusal leaves nothing behind.
QString changesBetween(CUpdateData &data, const QString &oldTree, const QString &newTree,
                       Changes *out, bool verbose)
{
    Side next;
    QString error = next.list(newTree, true);
    if (!error.isEmpty())
        return error;
    // Nothing of the old tree is packed, so what it cannot list is only noted.
    Side last;
    if (!oldTree.isEmpty()) {
        error = last.list(oldTree, false);
        if (!error.isEmpty())
            return error;
        for (const QString &skipped : qAsConst(last.listing.skipped))
            data.log(QStringLiteral(" !!! ") + skipped + QStringLiteral(", left out"), verbose);
    }

    // What the old walk left out is unknown: a restore package could not give
    // it back, and the engine does not clear a folder that holds it.  Only a
    // folder may stand where the old tree has a folder it could not read.
    QStringList newEntries = oldTree.isEmpty() ? QStringList() : next.kinds.keys();
    std::sort(newEntries.begin(), newEntries.end());
    for (const QString &p : qAsConst(newEntries)) {
        // Below a link or file of the old tree nothing was left out.
        const int slash = p.lastIndexOf(QLatin1Char('/'));
        if (slash > 0 && last.kind(p.left(slash)) != Kind::Directory)
            continue;
        if (last.kind(p) != Kind::Missing)
            continue;
        const treewalk::Kind there = last.opener->look(p, false).kind;
        if (there == treewalk::Kind::Missing || there == treewalk::Kind::Outside
            || there == treewalk::Kind::Unreadable)
            continue;
        if (there != treewalk::Kind::Directory || next.kind(p) != Kind::Directory)
            return QLatin1Char('\'') + p
                + QStringLiteral("' takes the place of something in the old tree that cannot be read");
    }
    for (const QString &p : qAsConst(last.listing.directories)) {
        const Kind now = next.kind(p);
        if (now == Kind::File || now == Kind::Link) {
            const QString below = QLatin1Char('\'') + p + QLatin1Char('/');
            for (const QString &skipped : qAsConst(last.listing.skipped)) {
                if (skipped.startsWith(below))
                    return QLatin1Char('\'') + p
                        + QStringLiteral("' takes the place of a folder in the old tree that holds something "
                                         "that cannot be read");
            }
        }
    }

    // A folder is made only by what goes into it.
    QSet<QString> held;
    const auto holdParents = [&held](QString path) {
        for (int slash = path.lastIndexOf(QLatin1Char('/')); slash > 0;
             slash = path.lastIndexOf(QLatin1Char('/'))) {
            path.truncate(slash);
            if (held.contains(path))
                break;
            held.insert(path);
        }
    };
    for (const QString &p : qAsConst(next.listing.files))
        holdParents(p);
    for (auto it = next.listing.links.cbegin(); it != next.listing.links.cend(); ++it)
        holdParents(it.key());
    for (const QString &p : qAsConst(next.listing.directories)) {
        if (last.kind(p) != Kind::Directory && !held.contains(p))
            return QLatin1Char('\'') + p
                + QStringLiteral("' is an empty directory, which an update cannot create");
    }

    // Removal: the files and links of the old tree that the new one lacks or
    // puts a folder in place of, each by itself.  A folder is never removed
    // as a whole: an installation may hold a user's files in it.  The engine
    // clears a folder that a file or link takes the place of once it holds
    // nothing else.
    QStringList oldEntries = last.kinds.keys();
    std::sort(oldEntries.begin(), oldEntries.end());
    for (const QString &p : qAsConst(oldEntries)) {
        const Kind now = next.kind(p);
        if (last.kind(p) == Kind::Directory || now == Kind::File || now == Kind::Link)
            continue;
        const QString why = unwritable(p);
        if (!why.isEmpty())
            return why;
        out->removeList.append(p);
    }

    QStringList lines;
    const auto cannotOpen = [&lines](const QString &path) {
        lines.append(QStringLiteral(" !!! can't open '") + path + QLatin1Char('\''));
    };
    QByteArray newBuffer;
    QByteArray oldBuffer;
    for (const QString &relative : qAsConst(next.listing.files)) {
        const QString newPath = next.root + relative;
        QFile newFile(newPath);
        int own = 0;
        if (!openFound(next.opener->open(relative), &newFile, &own)) {
            cannotOpen(newPath);
            continue;
        }
        const int permissions = installedPermissions(own, data.datPermissions, data.exePermissions,
                                                     data.executeMask);
        const QString code = data.permissionCode(permissions);
        const QString why = unwritable(relative);
        QString copied;
        if (last.kind(relative) != Kind::File) {
            copied = oldTree.isEmpty() ? QStringLiteral(" ... added:    '") : QStringLiteral(" ... new:    '");
        } else {
            const QString oldPath = last.root + relative;
            QFile oldFile(oldPath);
            int oldOwn = 0;
            if (!openFound(last.opener->open(relative), &oldFile, &oldOwn)) {
                cannotOpen(oldPath);
                continue;
            }
            switch (compareContents(newFile, oldFile, newBuffer, oldBuffer)) {
            case Verdict::Unreadable:
                cannotOpen(newFile.error() != QFileDevice::NoError ? newPath : oldPath);
                break;
            case Verdict::Differ:
                copied = QStringLiteral(" ... differ: '");
                break;
            case Verdict::Same:
                if (permissions != oldOwn) {
                    if (!why.isEmpty())
                        return why;
                    out->permissionList.append(relative + code);
                    lines.append(QStringLiteral(" ... permissions: '") + relative + code + QLatin1Char('\''));
                }
                break;
            }
        }
        if (copied.isEmpty())
            continue;
        if (!why.isEmpty())
            return why;
        if (newFile.size() > bundle::kMaxFileSize)
            return QLatin1Char('\'') + relative + QStringLiteral("' is too large for an update bundle");
        out->copySources.append(relative);
        out->copyDestinations.append(QLatin1Char('*') + code);
        lines.append(copied + relative + code + QLatin1Char('\''));
    }

    // Links stay links: written through, they would change what they lead to.
    for (auto it = next.listing.links.cbegin(); it != next.listing.links.cend(); ++it) {
        const QString target = next.linkText(it.key());
        if (last.kind(it.key()) == Kind::Link && last.linkText(it.key()) == target)
            continue;
        QString why = unwritable(it.key());
        if (why.isEmpty())
            why = unwritableTarget(it.key(), target);
        if (!why.isEmpty())
            return why;
        out->linkNames.append(it.key());
        out->linkTargets.append(target);
        lines.append(QStringLiteral(" ... link:   '") + it.key() + QStringLiteral(" < ") + target
                     + QLatin1Char('\''));
    }
    // The engine refuses a whole bundle that writes below a link leading out
    // of the installation, and the old tree stands for the installation.
    QSet<QString> linksOut;
    for (auto it = last.listing.links.cbegin(); it != last.listing.links.cend(); ++it) {
        if (!it->inside)
            linksOut.insert(it.key());
    }
    for (const QString &p : (linksOut.isEmpty() ? QStringList() : out->copySources + out->linkNames)) {
        for (int slash = p.indexOf(QLatin1Char('/')); slash > 0; slash = p.indexOf(QLatin1Char('/'), slash + 1)) {
            if (linksOut.contains(p.left(slash)))
                return QLatin1Char('\'') + p + QStringLiteral("' lies below '") + p.left(slash)
                    + QStringLiteral("', a link in the old tree that leads out of it");
        }
    }
    // The builder refuses an update that neither copies nor removes.
    if (out->copySources.isEmpty() && out->removeList.isEmpty()
        && !(out->linkNames.isEmpty() && out->permissionList.isEmpty()))
        return QStringLiteral("Only links or permissions change, which an update cannot carry "
                              "without a file to copy or remove");
    for (const QString &p : qAsConst(out->removeList))
        lines.append(QStringLiteral(" ... remove:   '") + p + QLatin1Char('\''));
    for (const QString &line : qAsConst(lines))
        data.log(line, verbose);
    return QString();
}

} // namespace

QString CUpdateData::listTree(const QString &newTree, QStringList &copyDestinations,
                              QStringList &copySources, bool verbose, QStringList *linkNames,
                              QStringList *linkTargets)
{
    // Against no old tree nothing is removed and no permission changes.
    QStringList removeList;
    QStringList permissionList;
    return diffTrees(QString(), newTree, copyDestinations, copySources, removeList, permissionList, verbose,
                     linkNames, linkTargets);
}

QString CUpdateData::diffTrees(const QString &oldTree, const QString &newTree,
                               QStringList &copyDestinations, QStringList &copySources,
                               QStringList &removeList, QStringList &permissionList, bool verbose,
                               QStringList *linkNames, QStringList *linkTargets)
{
    copyDestinations.clear();
    copySources.clear();
    removeList.clear();
    Changes changes;
    const QString error = changesBetween(*this, oldTree, newTree, &changes, verbose);
    if (!error.isEmpty())
        return error;
    copyDestinations = changes.copyDestinations;
    copySources = changes.copySources;
    removeList = changes.removeList;
    permissionList += changes.permissionList;
    if (linkNames && linkTargets) {
        *linkNames = changes.linkNames;
        *linkTargets = changes.linkTargets;
    }
    return QString();
}

QString CUpdateData::compareTrees(const QString &newTree, const QString &oldTree,
                                  const QString &skeletonFile, bool verbose)
{
    const QString base = QFileInfo(newTree).absoluteFilePath();
    if (!writableBase(base))
        return QStringLiteral("Source base '") + base
            + QStringLiteral("' cannot be written in an update description file");
    Changes changes;
    const QString error = changesBetween(*this, oldTree, newTree, &changes, verbose);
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
        removedId, QStringLiteral("YES"), QStringLiteral("NO"), description, base,
        changes.copyDestinations, changes.copySources, {}, {}, changes.linkNames,
        changes.linkTargets, changes.removeList, {}, changes.permissionList, {}, QString());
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
    // The replay only reads the published directory: its records are
    // inflated beside the scratch directory.
    m_stagingDir = working;
    if (error.isEmpty())
        error = applyAllBundles(updateDir, scratch, nullptr, QString(), verbose, false);
    m_stagingDir.clear();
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
