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
#include <QTemporaryDir>
#include <QVector>

#include <memory>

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

    const QDir rootDirectory(root);
    QString error;
    const auto place = [&](const QVector<StagedFile> &files, bool replacing) {
        for (const StagedFile &f : files) {
            if (!error.isEmpty())
                return;
            if (f.staged.isEmpty())
                continue;
            QFile target(f.target);
            const int permissions = targetPermissions(target, f.parts.first(), rootDirectory, f.parts,
                                                      verbose);
            const QFileInfo info(f.target);
            if (replacing && !info.exists())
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

    if (error.isEmpty()) {
        const int pairs = qMin(header.linkNames.count(), header.linkTargets.count());
        for (int i = 0; i < pairs; ++i) {
            const QString &name = header.linkNames.at(i);
            if (!isWritable(name))
                continue;
            const QString linkPath = installtree::resolveInside(
                root, name.split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0));
            const QFileInfo info(linkPath);
            const QDir linkDir = info.absoluteDir();
            QString target = header.linkTargets.at(i);
            if (QDir::isAbsolutePath(target))
                target = linkDir.relativeFilePath(target);
            // Checked again here: an earlier link of this package may now
            // stand in the way out of the root.
            const bool inside = installtree::parentsStayInside(root, linkPath);
            if (inside && !linkDir.exists())
                QDir().mkpath(linkDir.absolutePath());
            if (inside && (info.exists() || info.isSymLink()))
                QFile::remove(linkPath);
            if (inside && QFile::link(target, linkPath))
                log(QStringLiteral("    ... link '") + linkPath + QStringLiteral("' to '") + target
                        + QStringLiteral("' created"),
                    verbose);
            else
                log(QStringLiteral(" Cannot create link '") + linkPath + QStringLiteral("' to '")
                        + target + QLatin1Char('\''),
                    verbose);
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
