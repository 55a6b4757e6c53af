// The restore package written just before a bundle is applied: it saves what
// the bundle will overwrite, delete, relink or re-permission and lists what it
// will create, so that applying it later takes the update back out.
#include "update/updatedata.h"

#include "update/installtree.h"
#include "update/restorefolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <QSet>

#include <algorithm>

#include <sys/stat.h>

namespace {

// Entries below dir, links included but not followed, in name order so that
// a directory comes before everything in it.
QStringList entriesBelow(const QString &dir)
{
    QStringList found;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    std::sort(found.begin(), found.end());
    return found;
}

bool holdsOnlyFolders(const QString &dir)
{
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (!it.fileInfo().isDir() || it.fileInfo().isSymLink())
            return false;
    }
    return true;
}

// Whether everyone may read what stands at path below root: the file itself
// (when it is one) and every folder between root and it.
bool openToAll(const QString &root, const QString &path, bool file)
{
    struct stat st;
    if (file && (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !(st.st_mode & S_IROTH)))
        return false;
    const mode_t entered = S_IROTH | S_IXOTH;
    for (QString folder = QFileInfo(path).path(); folder.size() > root.size(); folder = QFileInfo(folder).path()) {
        if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || (st.st_mode & entered) != entered)
            return false;
    }
    return true;
}

class RestoreLists
{
public:
    RestoreLists(const CUpdateData &list, const CUpdateData &bundle, const QString &root)
        : m_list(list)
        , m_bundle(bundle)
        , m_root(root)
    {
    }

    // The entry's place below the root; empty when it is excluded or outside.
    // What the bundle's exclusions leave alone, the update does not touch,
    // so taking it out must not either; only removal goes on regardless.
    QString place(const QString &entry, bool removed = false) const
    {
        if (!m_list.isWritable(entry) || (!removed && !m_bundle.isWritable(entry)))
            return QString();
        return installtree::resolveInside(m_root, entry.section(QLatin1Char(':'), 0, 0));
    }

    // The same, and empty when it is reached through a link.
    QString resolve(const QString &entry, bool removed = false) const { return reachable(place(entry, removed)); }

    // The path when no link stands among its folders: nothing is read
    // through one, whether it leads out of the installation (a file outside
    // would go into the package) or to another place in it (whose entries
    // are saved by their own names, and a link comes back as a link).
    QString reachable(const QString &path) const
    {
        return path.isEmpty() || !installtree::linkOnTheWay(m_root, path).isEmpty() ? QString() : path;
    }

    // Saves a file, a link or a whole directory as it is now.
    void save(const QString &path)
    {
        const QFileInfo info(path);
        if (info.isSymLink()) {
            saveLink(path);
        } else if (info.isDir()) {
            // Walked here rather than by the bundle writer, which follows
            // links: a link inside a saved directory must come back as a link.
            for (const QString &below : entriesBelow(path)) {
                const QFileInfo sub(below);
                if (sub.isSymLink())
                    saveLink(below);
                else if (!sub.isDir())
                    saveFile(sub);
            }
        } else if (info.exists()) {
            saveFile(info);
        }
    }

    // Saves a folder that a file or link of the update takes the place of:
    // the update's file or link goes again before the folder comes back,
    // with its own mode.
    void saveReplacedFolder(const QString &path)
    {
        removeLater(path);
        save(path);
        savePermissions(path);
    }

    void saveFile(const QFileInfo &info)
    {
        // A FIFO or device cannot be packed (reading a FIFO would wait for
        // ever), so the update that would take it away is refused.
        if (!info.isFile()) {
            if (error.isEmpty())
                error = QStringLiteral("Cannot open source file ") + info.filePath()
                    + QStringLiteral(" for reading");
            return;
        }
        if (!carried(info.filePath()))
            return;
        const QString destination = codedEntry(info);
        if (m_destinationSet.contains(destination))
            return;
        m_destinationSet.insert(destination);
        copyDestinations.append(destination);
        copySources.append(info.filePath());
    }

    // Root-relative, with a target inside the root relative to the link's
    // folder, so that the package serves any installation (the server's
    // restore packages are made on an installation of their own).
    void saveLink(const QString &path)
    {
        const QString name = installtree::relativeToRoot(m_root, path);
        if (!carried(path) || m_linkSet.contains(name))
            return;
        m_linkSet.insert(name);
        linkNames.append(name);
        const QFileInfo info(path);
        const QString target = info.symLinkTarget();
        linkTargets.append(installtree::isAtOrBelow(m_root, target)
                               ? QDir(info.path()).relativeFilePath(target)
                               : target);
    }

    // Whether a folder or link on the way to the path is on the bundle's
    // remove list: what stands there now is saved with that entry, and what
    // the update puts there is new.
    void noteRemoved(const QString &path) { m_removed.insert(path); }
    bool belowRemoved(QString path) const
    {
        for (int slash = path.lastIndexOf(QLatin1Char('/')); slash > m_root.size() && !m_removed.isEmpty();
             slash = path.lastIndexOf(QLatin1Char('/'))) {
            path.truncate(slash);
            if (m_removed.contains(path))
                return true;
        }
        return false;
    }

    // A path the update makes, taken away again on removal with the folders
    // made for it.  A folder that stands already and holds nothing but
    // folders would be left empty too: its saved mode marks it as one to keep.
    void madeByTheUpdate(const QString &path)
    {
        removeLater(path);
        QFileInfo folder(QFileInfo(path).path());
        while (folder.filePath().size() > m_root.size() && !folder.exists() && !folder.isSymLink())
            folder = QFileInfo(folder.path());
        if (folder.filePath().size() > m_root.size() && folder.isDir() && !folder.isSymLink()
            && holdsOnlyFolders(folder.filePath()))
            savePermissions(folder.filePath());
    }

    // The place of an entry that the update writes, when what stands there
    // now is to be saved; empty when it is not.  One below what the update
    // removes is only noted to be taken away again.
    QString placeToSave(const QString &entry)
    {
        const QString path = place(entry);
        if (!path.isEmpty() && belowRemoved(path)) {
            removeLater(path);
            return QString();
        }
        return reachable(path);
    }

    void removeLater(const QString &path)
    {
        const QString relative = installtree::relativeToRoot(m_root, path);
        if (m_removeSet.contains(relative))
            return;
        m_removeSet.insert(relative);
        removeList.append(relative);
    }

    void savePermissions(const QString &path)
    {
        const QFileInfo info(path);
        if (info.isSymLink() || !info.exists() || m_permissionSet.contains(path) || !carried(path))
            return;
        m_permissionSet.insert(path);
        permissionList.append(codedEntry(info));
        // A directory's code is set on everything below it, so every entry
        // below gets its own code back after the directory's.
        if (info.isDir()) {
            for (const QString &below : entriesBelow(path)) {
                const QFileInfo sub(below);
                if (!sub.isSymLink() && carried(below))
                    permissionList.append(codedEntry(sub));
            }
        }
    }

    QStringList copyDestinations;
    QStringList copySources;
    QStringList removeList;
    QStringList permissionList;
    QStringList linkNames;
    QStringList linkTargets;
    QString error;

private:
    // A name an entry cannot carry would come back as another file, or not
    // at all once the update is in, so the update is refused instead.
    bool carried(const QString &path)
    {
        const QString why = uncarriedName(installtree::relativeToRoot(m_root, path), path);
        if (error.isEmpty())
            error = why;
        return why.isEmpty();
    }

    // Root-relative, so that a ":" in the root's path cannot split it, and
    // followed by the code of the entry's current permissions.
    QString codedEntry(const QFileInfo &info) const
    {
        return installtree::relativeToRoot(m_root, info.filePath())
            + m_list.permissionCode(installtree::ownPermissions(info));
    }

    const CUpdateData &m_list;
    const CUpdateData &m_bundle;
    QString m_root;
    QSet<QString> m_destinationSet;
    QSet<QString> m_linkSet;
    QSet<QString> m_removeSet;
    QSet<QString> m_permissionSet;
    QSet<QString> m_removed;
};

} // namespace

QString CUpdateData::makeRestorePackage(const QString &id, const QString &restoreDir,
                                        const QString &root, const QString &date,
                                        const QString &description, const QString &message,
                                        const QStringList &copyDestinations,
                                        const QStringList &replaceDestinations,
                                        const QStringList &removeList, const QStringList &backupList,
                                        const QStringList &permissionList,
                                        const QStringList &linkNames, const QStringList &commands,
                                        bool force, bool verbose, const CUpdateData *bundleList)
{
    QString rootPath = installtree::canonicalRoot(root);
    if (rootPath.isEmpty())
        rootPath = QDir::cleanPath(root);
    const CUpdateData &bundle = bundleList ? *bundleList : *this;
    RestoreLists lists(*this, bundle, rootPath);

    for (const QString &entry : permissionList) {
        if (!isWritable(entry) || !bundle.isWritable(entry))
            continue;
        const QString path = lists.reachable(installtree::resolveInside(
            rootPath, entry.split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0)));
        if (!path.isEmpty())
            lists.savePermissions(path);
    }

    for (const QString &entry : removeList) {
        const QString path = lists.resolve(entry, true);
        if (path.isEmpty())
            continue;
        lists.noteRemoved(path);
        lists.save(path);
        // Files bring their folders back, but with a default mode: a removed
        // folder's own mode comes back as a permission entry.
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            lists.savePermissions(path);
    }

    for (const QString &entry : backupList) {
        // ":" only marks an exclusion group.
        if (entry == QLatin1String(":"))
            continue;
        const QString path = lists.resolve(entry);
        if (!path.isEmpty())
            lists.save(path);
    }

    // What the update puts below a folder or link that it removes is new,
    // whatever stands on the way now; anything else on the way is checked.
    for (const QString &entry : copyDestinations) {
        const QString path = lists.placeToSave(entry);
        if (path.isEmpty())
            continue;
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink()) {
            lists.saveReplacedFolder(path);
        } else if (info.exists()) {
            lists.save(path);
        } else if (info.isSymLink()) {
            // exists() follows links: a dangling one counts as missing, and
            // comes back as the link it was.
            lists.removeLater(path);
            lists.saveLink(path);
        } else {
            lists.madeByTheUpdate(path);
        }
    }

    for (const QString &entry : replaceDestinations) {
        const QString path = lists.place(entry);
        if (path.isEmpty() || lists.belowRemoved(path) || lists.reachable(path).isEmpty())
            continue;
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            lists.saveReplacedFolder(path);
        else if (info.exists())
            lists.save(path);
    }

    for (const QString &entry : linkNames) {
        const QString path = lists.placeToSave(entry);
        if (path.isEmpty())
            continue;
        const QFileInfo info(path);
        if (info.isSymLink()) {
            lists.saveLink(path);
        } else if (info.isDir()) {
            lists.saveReplacedFolder(path);
        } else if (info.exists()) {
            // What the link replaces must come back too.
            lists.removeLater(path);
            lists.save(path);
        } else {
            lists.madeByTheUpdate(path);
        }
    }
    if (!lists.error.isEmpty())
        return lists.error;

    QCoreApplication::processEvents();
    // The record is written only once the package is whole and in place, so
    // no list ever names a package that is not there; when it cannot be
    // written, the list in memory goes back to what the file holds.
    CUpdateItem *reused = findItem(id);
    CUpdateItem before;
    if (reused)
        before.copyFrom(*reused);
    const int count = items.count();
    QString error;
    {
        // Copies of installation files: readable by others only when all of
        // them are already, where they lie (the server's restore packages
        // are published; a private file's copy stays private).
        bool shared = true;
        for (const QString &source : qAsConst(lists.copySources))
            shared = shared && openToAll(rootPath, source, true);
        for (const QString &name : qAsConst(lists.linkNames))
            shared = shared && openToAll(rootPath, rootPath + QLatin1Char('/') + name, false);
        const QScopedValueRollback<bool> writing(m_writingRestorePackage, true);
        const QScopedValueRollback<bool> open(m_sharedRestorePackage, shared);
        error = makeBundle(restoreDir, id, false, false, date, description, lists.copyDestinations,
                           lists.copySources, QStringList(), QStringList(), lists.removeList,
                           QStringList(), lists.permissionList, lists.linkNames, lists.linkTargets,
                           commands, message, force, verbose);
    }
    const QDir dir(restoreDir);
    const QString package = dir.absoluteFilePath(id + suffix);
    const bool placed = error.isEmpty();
    if (placed && !restorefolder::syncDirectory(dir.absolutePath()))
        error = QStringLiteral("Cannot open file '") + package + QStringLiteral("' for writing");
    if (error.isEmpty())
        error = writeUpdatesFile(dir.filePath(listFileName));
    if (!error.isEmpty()) {
        if (reused)
            reused->copyFrom(before);
        while (items.count() > count)
            delete items.takeLast();
        // A package that no record names; one that a record names was
        // replaced already.
        if (placed && !reused)
            QFile::remove(package);
    }
    return error;
}
