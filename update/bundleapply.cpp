// Applying a bundle (an update) or a restore package (its removal) to an
// installation tree.
//
// The whole package is read and checked before anything in the tree changes:
// its checksum, its header, every entry's place inside the root, and every
// record, which is inflated into a staging directory beside the bundle.  Only
// then are files removed, the staged files moved into place, links made and
// permissions set, so a damaged or hostile package leaves the tree as it was.
#include "update/updatedata.h"

#include "update/bundlestream.h"
#include "update/installtree.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QVector>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

struct StagedFile
{
    QString entry;
    QStringList parts; // the entry split at ":": path, then code
    QString target;    // absolute path inside the root
    QString staged;    // empty when the entry is skipped
};

// Checks one path of a package; returns why it is refused, or nothing.
QString checkPath(const QString &root, const QString &path)
{
    const QString resolved = installtree::resolveInside(root, path);
    if (resolved.isEmpty())
        return QStringLiteral("entry '") + path + QStringLiteral("' is not inside the installation");
    if (!installtree::parentsStayInside(root, resolved))
        return QStringLiteral("entry '") + path
            + QStringLiteral("' leads through a link out of the installation");
    return QString();
}

QString checkEntries(const QString &root, const bundle::Header &h)
{
    QString why;
    for (const QString &entry : h.removeList) {
        if (!(why = checkPath(root, entry)).isEmpty())
            return why;
    }
    // Backup entries are read into the restore package: one behind a link
    // out of the root would copy an outside file into it.
    for (const QString &entry : h.backupList) {
        if (entry != QLatin1String(":") && !(why = checkPath(root, entry)).isEmpty())
            return why;
    }
    for (const QStringList *list : {&h.permissionList, &h.linkNames, &h.copyDestinations,
                                    &h.replaceDestinations}) {
        for (const QString &entry : *list) {
            // An entry without a path would name the root itself.
            const QString path = entry.split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0);
            if (!(why = checkPath(root, path)).isEmpty())
                return why;
        }
    }
    return QString();
}

// Exclusion groups of a backup list: test paths, ":", excluded paths, ":".
// The excluded paths count when a test path of their group is missing.
void scanExclusions(const QString &root, const QStringList &backupList, QStringList *relative,
                    QStringList *absolute)
{
    const QDir rootDir(root);
    bool testing = true;
    bool present = true;
    for (const QString &entry : backupList) {
        if (entry == QLatin1String(":")) {
            if (!testing)
                present = true;
            testing = !testing;
        } else if (testing) {
            if (present)
                present = rootDir.exists(entry);
        } else if (!present) {
            QString path = entry;
            if (path.endsWith(QLatin1Char('/')))
                path.chop(1);
            relative->append(path);
            absolute->append(installtree::resolveInside(root, path));
        }
    }
}

// What the removal step of a package takes away: each entry and, for a
// folder, everything below it.  Paths are kept with their folder's links
// resolved, so a folder is recognised however the package names it.
class Removal
{
public:
    Removal(const QString &root, const QStringList &entries)
    {
        for (const QString &entry : entries) {
            const QString path = installtree::resolveInside(root, entry);
            if (!path.isEmpty())
                m_paths.insert(realFolderPath(path));
        }
    }

    bool covers(QString path) const
    {
        for (;;) {
            if (m_paths.contains(path))
                return true;
            const int slash = path.lastIndexOf(QLatin1Char('/'));
            if (slash <= 0)
                return false;
            path.truncate(slash);
        }
    }

    // The path with the links of the folders on its way resolved; the last
    // component stays as it is (a link named there is the link itself).
    static QString realFolderPath(const QString &path)
    {
        const QFileInfo info(path);
        const QString folder = QFileInfo(info.path()).canonicalFilePath();
        return folder.isEmpty() ? path : folder + QLatin1Char('/') + info.fileName();
    }

private:
    QSet<QString> m_paths;
};

bool isRealFolder(const QFileInfo &info)
{
    return info.isDir() && !info.isSymLink();
}

// What the folder at path holds that the removal leaves there, so that a
// file or link put in its place would take it away; empty when it holds
// nothing else.
QString heldInFolder(const QString &path, const Removal &removal)
{
    const QString folder = QFileInfo(path).canonicalFilePath();
    QStringList held;
    // Links are not followed: a link is held, not what it leads to.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        if (!isRealFolder(it.fileInfo()) && !removal.covers(entry))
            held.append(entry);
    }
    if (held.isEmpty())
        return QString();
    std::sort(held.begin(), held.end());
    return QStringLiteral(": the folder there holds '") + held.first() + QLatin1Char('\'');
}

// Removes a folder that holds nothing but folders, depth first.  False when
// anything else is met (the folder and what holds it then stay).
bool removeEmptyFolders(const QString &dir)
{
    const QFileInfoList entries =
        QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (!isRealFolder(entry) || !removeEmptyFolders(entry.filePath()))
            return false;
    }
    return QDir().rmdir(dir);
}

} // namespace

QString CUpdateData::applyBundle(const QString &id, const QString &md5, const QString &bundleDir,
                                 const QString &rootDir, CUpdateData *restoreList,
                                 const QString &restoreDir, bool verbose, bool remove)
{
    treeChanged = false;
    const QString kind = remove ? QStringLiteral("restore") : QStringLiteral("update");
    const QString fileName = QDir(bundleDir).absoluteFilePath(id + suffix);
    const QString packageText = kind + QStringLiteral(" package '") + fileName + QLatin1Char('\'');
    if (!isPlainId(id))
        return QStringLiteral("Cannot open ") + packageText
            + QStringLiteral(" for reading (wrong update id?)");
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot open ") + packageText
            + QStringLiteral(" for reading (wrong update id?)");

    QString expected = md5;
    if (expected.isEmpty() && remove) {
        // A restore package is never applied unchecked: without a checksum
        // from the server, the one recorded when it was made is used.
        if (const CUpdateItem *item = findItem(id))
            expected = item->rchecksum.isEmpty() ? item->checksum : item->rchecksum;
        if (expected.isEmpty())
            return QStringLiteral("MD5 sum mismatch for ") + packageText;
    }

    // The checksum first, over the file as it lies on disk: nothing of a
    // package that fails it is inflated.
    if (!expected.isEmpty()) {
        QCryptographicHash md5Hash(QCryptographicHash::Md5);
        const bool hashed = md5Hash.addData(&file);
        const QString digest = QString::fromLatin1(md5Hash.result().toHex());
        if (!hashed || expected.toUpper() != digest.toUpper() || !file.seek(0))
            return QStringLiteral("MD5 sum mismatch for ") + packageText;
        log(QStringLiteral(" --- MD5 check passed"), verbose);
    } else {
        log(QStringLiteral(" --- MD5 check not performed"), verbose);
    }

    const QString root = installtree::canonicalRoot(rootDir);
    bundle::Reader reader(&file, nullptr);
    bundle::Header header;
    const bool headerRead = reader.readHeader(&header);
    QString refused = headerRead ? QString() : reader.error();
    QString writeError;
    if (refused.isEmpty() && root.isEmpty())
        writeError = QStringLiteral("Cannot open file '") + rootDir + QStringLiteral("' for writing");
    if (refused.isEmpty() && writeError.isEmpty())
        refused = checkEntries(root, header);

    QStringList newExcluded;
    QStringList newExcludedAbsolute;
    if (refused.isEmpty() && writeError.isEmpty())
        scanExclusions(root, header.backupList, &newExcluded, &newExcludedAbsolute);
    const PrefixSet newExcludedLookup(newExcluded);
    const auto excluded = [&](const QString &entry) {
        return !isWritable(entry) || newExcludedLookup.matches(entry);
    };

    // Every record is inflated now, before the tree is touched.
    std::unique_ptr<QTemporaryDir> staging;
    QVector<StagedFile> copies;
    QVector<StagedFile> replaces;
    if (refused.isEmpty() && writeError.isEmpty()) {
        const QString pattern = QDir(m_stagingDir.isEmpty() ? bundleDir : m_stagingDir)
                                    .absoluteFilePath(QStringLiteral(".staging-XXXXXX"));
        staging = std::make_unique<QTemporaryDir>(pattern);
        if (!staging->isValid())
            writeError = QStringLiteral("Cannot open file '") + pattern + QStringLiteral("' for writing");
    }
    int stagedCount = 0;
    const auto stage = [&](const QStringList &entries, QVector<StagedFile> *out) {
        for (const QString &entry : entries) {
            if (!refused.isEmpty() || !writeError.isEmpty())
                return;
            StagedFile f;
            f.entry = entry;
            f.parts = entry.split(QLatin1Char(':'), Qt::SkipEmptyParts);
            f.target = installtree::resolveInside(root, f.parts.value(0));
            QFile sink;
            if (!excluded(entry) && !f.parts.isEmpty()) {
                f.staged = staging->filePath(QString::number(stagedCount++));
                sink.setFileName(f.staged);
                if (!sink.open(QIODevice::WriteOnly)) {
                    writeError = QStringLiteral("Cannot open file '") + f.staged
                        + QStringLiteral("' for writing");
                    return;
                }
            }
            const auto result = reader.readRecord(sink.isOpen() ? &sink : nullptr);
            if (result == bundle::Reader::RecordMalformed) {
                refused = reader.error() + QStringLiteral(" (entry '") + entry + QStringLiteral("')");
                return;
            }
            if (sink.isOpen()) {
                sink.close();
                if (result == bundle::Reader::RecordWriteFailed || sink.error() != QFile::NoError) {
                    writeError = QStringLiteral("Cannot open file '") + f.staged
                        + QStringLiteral("' for writing");
                    return;
                }
            }
            out->append(f);
        }
    };
    stage(header.copyDestinations, &copies);
    stage(header.replaceDestinations, &replaces);

    file.close();
    log((remove ? QStringLiteral(" --- removing update ") : QStringLiteral(" --- applying update ")) + id,
        verbose);
    const QString corrupt = QStringLiteral("Corrupt ") + packageText + QStringLiteral(": ");
    if (!headerRead)
        return corrupt + refused;
    log(QStringLiteral(" --- update header read"), verbose);
    if (!refused.isEmpty())
        return corrupt + refused;
    if (!writeError.isEmpty())
        return writeError;

    const int pairs = qMin(header.linkNames.count(), header.linkTargets.count());
    struct LinkEntry
    {
        QString path;
        QString target;
    };
    // A link's place, and its target as it is written: an absolute one
    // relative to the folder that holds the link.
    const auto linkAt = [&](int i) {
        LinkEntry link;
        link.path = installtree::resolveInside(
            root, header.linkNames.at(i).split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0));
        link.target = header.linkTargets.at(i);
        if (QDir::isAbsolutePath(link.target))
            link.target = QFileInfo(link.path).absoluteDir().relativeFilePath(link.target);
        return link;
    };

    // A file or link takes the place of a folder only when the folder holds
    // nothing but what this package removes: anything else there (a user's
    // file) would be lost, so the package is refused before anything changes.
    std::optional<Removal> removal;
    const auto held = [&](const QString &path) {
        if (!isRealFolder(QFileInfo(path)))
            return QString();
        if (!removal)
            removal.emplace(root, header.removeList);
        return heldInFolder(path, *removal);
    };
    for (const QVector<StagedFile> *files : {&copies, &replaces}) {
        for (const StagedFile &f : *files) {
            const QString why = f.staged.isEmpty() ? QString() : held(f.target);
            if (!why.isEmpty())
                return QStringLiteral("Cannot open file '") + f.target + QStringLiteral("' for writing") + why;
        }
    }
    for (int i = 0; i < pairs; ++i) {
        if (excluded(header.linkNames.at(i)))
            continue;
        const LinkEntry link = linkAt(i);
        const QString why = held(link.path);
        if (!why.isEmpty())
            return QStringLiteral("Cannot create link '") + link.path + QStringLiteral("' to '") + link.target
                + QLatin1Char('\'') + why;
    }

    excludedPaths += newExcluded;
    excludedAbsolutePaths += newExcludedAbsolute;

    if (restoreList) {
        log(QStringLiteral(" --- creating restore package, please wait ..."), verbose);
        const QString error = restoreList->makeRestorePackage(
            id, restoreDir, root + QLatin1Char('/'), header.date, header.description,
            header.message, header.copyDestinations, header.replaceDestinations,
            header.removeList, header.backupList, header.permissionList, header.linkNames,
            header.commands, true, verbose);
        if (!error.isEmpty())
            return error;
        log(QStringLiteral(" --- done"), verbose);
    }

    treeChanged = true;
    removeFiles(root, header.removeList, verbose);

    // What is left of a folder in the way once the removal is done holds
    // nothing but folders.
    const auto clearFolder = [&](const QString &path) {
        if (!isRealFolder(QFileInfo(path)))
            return true;
        if (!installtree::parentsStayInside(root, path) || !removeEmptyFolders(path))
            return false;
        log(QStringLiteral("   ... directory '") + path + QStringLiteral("' removed"), verbose);
        return true;
    };

    const QDir rootDirectory(root);
    QString error;
    const auto place = [&](const QVector<StagedFile> &files, bool replacing) {
        for (const StagedFile &f : files) {
            if (!error.isEmpty())
                return;
            if (f.staged.isEmpty())
                continue;
            const bool existed = QFileInfo::exists(f.target);
            if (existed && !clearFolder(f.target)) {
                error = QStringLiteral("Cannot open file '") + f.target + QStringLiteral("' for writing");
                return;
            }
            QFile target(f.target);
            const int permissions = targetPermissions(target, f.parts.first(), rootDirectory, f.parts,
                                                      verbose);
            const QFileInfo info(f.target);
            if (replacing && !existed)
                continue;
            if (!installtree::parentsStayInside(root, f.target)) {
                error = QStringLiteral("Cannot open file '") + f.target + QStringLiteral("' for writing");
                return;
            }
            if (info.isSymLink()) {
                // Replace the link itself; never write or chmod through it.
                QFile::remove(f.target);
            } else if (info.exists() && !info.isDir()) {
                QFile::setPermissions(f.target, QFileDevice::ReadUser | QFileDevice::WriteUser);
                QFile::remove(f.target);
            }
            if (!QFile::rename(f.staged, f.target)) {
                error = QStringLiteral("Cannot open file '") + f.target + QStringLiteral("' for writing");
                return;
            }
            QFile::setPermissions(f.target, QFileDevice::Permissions(permissions));
            log(QStringLiteral("   ... file '") + f.target + permissionCode(permissions)
                    + QStringLiteral("' written"),
                verbose);
        }
    };
    place(copies, false);
    place(replaces, true);

    // Links only when every file is in place.  A link that cannot be made is
    // an error; the others are still made.
    if (error.isEmpty()) {
        for (int i = 0; i < pairs; ++i) {
            if (!isWritable(header.linkNames.at(i)))
                continue;
            const LinkEntry link = linkAt(i);
            const QDir linkDir = QFileInfo(link.path).absoluteDir();
            // Checked again here: an earlier link of this package may now
            // stand in the way out of the root.
            bool made = installtree::parentsStayInside(root, link.path) && clearFolder(link.path);
            if (made && !linkDir.exists())
                QDir().mkpath(linkDir.absolutePath());
            const QFileInfo info(link.path);
            if (made && (info.exists() || info.isSymLink()))
                QFile::remove(link.path);
            if (made && QFile::link(link.target, link.path)) {
                log(QStringLiteral("    ... link '") + link.path + QStringLiteral("' to '") + link.target
                        + QStringLiteral("' created"),
                    verbose);
                continue;
            }
            const QString failed = QStringLiteral("Cannot create link '") + link.path
                + QStringLiteral("' to '") + link.target + QLatin1Char('\'');
            log(QLatin1Char(' ') + failed, verbose);
            if (error.isEmpty())
                error = failed;
        }
    }

    // Taking an update back out also takes the folders it made: those its
    // removal left empty.  A folder that holds anything else stays, and so
    // does one whose mode the package gives back: it stood before the update.
    if (remove) {
        // Folders looked at already, and those to keep.
        QSet<QString> settled;
        for (const QString &entry : qAsConst(header.permissionList)) {
            settled.insert(
                installtree::resolveInside(root, entry.split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0)));
        }
        for (const QString &entry : qAsConst(header.removeList)) {
            QString dir = installtree::resolveInside(root, entry);
            for (int slash = dir.lastIndexOf(QLatin1Char('/')); slash > root.size();
                 slash = dir.lastIndexOf(QLatin1Char('/'))) {
                dir.truncate(slash);
                if (settled.contains(dir))
                    break;
                settled.insert(dir);
                // Only a folder met on the way, not one a link leads to.
                if (QFileInfo(dir).canonicalFilePath() != dir || !QDir().rmdir(dir))
                    break;
                log(QStringLiteral("   ... directory '") + dir + QStringLiteral("' removed"), verbose);
            }
        }
    }

    for (const QString &entry : qAsConst(header.permissionList)) {
        if (!isWritable(entry))
            continue;
        const QStringList parts = entry.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        if (parts.count() < 2)
            continue;
        const QString path = installtree::resolveInside(root, parts.first());
        const QFileInfo info(path);
        if (info.isSymLink() || !info.exists() || !installtree::parentsStayInside(root, path))
            continue;
        const int value = codeValue(parts.at(1));
        if (value < 0) {
            log(QStringLiteral(" *** permissions format error: '") + parts.first() + QLatin1Char(':')
                    + parts.at(1) + QLatin1Char('\''),
                verbose);
            continue;
        }
        const QString valueText = QLatin1Char(':') + QString::number(value, 16) + QLatin1Char('\'');
        const auto setOne = [&](const QString &p) {
            if (QFile::setPermissions(p, QFileDevice::Permissions(value)))
                log(QStringLiteral("   ... permissions set: '") + p + valueText, verbose);
        };
        if (info.isDir()) {
            // Links are neither followed nor changed: chmod would go through them.
            QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                if (!it.fileInfo().isSymLink())
                    setOne(it.filePath());
            }
        }
        setOne(path);
    }
    return error;
}

void CUpdateData::removeFiles(const QString &baseDir, const QStringList &entries, bool verbose)
{
    const QDir base(baseDir);
    for (const QString &entry : entries) {
        const QString path = base.filePath(entry);
        // Cleaned, so that "link/" or "link/." names the link itself and not
        // the directory behind it.
        const QString clean = QDir::cleanPath(path);
        const QFileInfo info(clean);
        // A link goes as a link: the directory it points to is left alone.
        if (info.isDir() && !info.isSymLink()) {
            removeDirectoryContents(clean, verbose);
            if (QDir().rmdir(clean))
                log(QStringLiteral("   ... directory '") + path + QStringLiteral("' removed"), verbose);
            else
                log(QStringLiteral("   !!! cannot remove directory '") + path + QLatin1Char('\''), verbose);
        } else if (QFile::remove(clean)) {
            log(QStringLiteral("   ... file '") + path + QStringLiteral("' removed"), verbose);
        } else if (isWritableAbsolute(clean)) {
            log(QStringLiteral("   !!! cannot remove file '") + path + QLatin1Char('\''), verbose);
        }
    }
}

void CUpdateData::removeDirectoryContents(const QString &dir, bool verbose)
{
    const QStringList entries = QDir(dir).entryList(
        QDir::Files | QDir::AllDirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDir::DirsFirst | QDir::Name);
    removeFiles(dir, entries, verbose);
}

bool CUpdateData::isWritable(const QString &path) const
{
    return !m_excludedLookup.matches(excludedPaths, path);
}

bool CUpdateData::isWritableAbsolute(const QString &path) const
{
    return !m_excludedAbsoluteLookup.matches(excludedAbsolutePaths, path);
}
