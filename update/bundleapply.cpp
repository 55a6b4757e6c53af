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
#include "update/restorefolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    if (installtree::tooLong(resolved))
        return QStringLiteral("entry '") + path + QStringLiteral("' is too long for a path in this installation");
    return QString();
}

// The path of an entry that may carry a code after ":".
QString entryPath(const QString &root, const QString &entry)
{
    return installtree::resolveInside(root, entry.split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0));
}

// The first of paths that is a folder of path, strictly above it; empty
// when none is.
QString folderAmong(const QSet<QString> &paths, QString path)
{
    for (int slash = path.lastIndexOf(QLatin1Char('/')); slash > 0; slash = path.lastIndexOf(QLatin1Char('/'))) {
        path.truncate(slash);
        if (paths.contains(path))
            return path;
    }
    return QString();
}

// What the removal step of a package does: the entries it removes, and the
// paths the package itself takes away or puts something in place of.  An
// entry below a link among those is reached through that link, whatever
// the link leads to: it is left alone, as the link goes or comes back.
struct RemovalPlan
{
    QStringList entries; // those it removes
    QStringList steps;   // every entry, in order, those left alone among them
    QSet<QString> named;
};

// Why the package cannot be carried out without going through a link, or
// out of the installation; empty when it can.  No step goes through a link
// among an entry's folders: only an entry's last component may be one.
QString checkEntries(const QString &root, const bundle::Header &h, RemovalPlan *plan)
{
    QSet<QString> removed;
    for (const QString &entry : h.removeList)
        removed.insert(installtree::resolveInside(root, entry));
    QSet<QString> linksMade;
    for (const QString &entry : h.linkNames)
        linksMade.insert(entryPath(root, entry));
    plan->named = removed + linksMade;
    for (const QStringList *list : {&h.copyDestinations, &h.replaceDestinations}) {
        for (const QString &entry : *list)
            plan->named.insert(entryPath(root, entry));
    }
    plan->named.remove(QString());
    const auto relative = [&](const QString &path) { return installtree::relativeToRoot(root, path); };

    QString why;
    for (const QString &entry : h.removeList) {
        const QString path = installtree::resolveInside(root, entry);
        const QString link = path.isEmpty() ? QString() : installtree::linkOnTheWay(root, path);
        if (!link.isEmpty() && plan->named.contains(link)) {
            plan->steps.append(entry);
            continue;
        }
        if (!(why = checkPath(root, entry)).isEmpty())
            return why;
        if (!link.isEmpty())
            return QStringLiteral("entry '") + entry + QStringLiteral("' leads through the link '")
                + relative(link) + QLatin1Char('\'');
        plan->entries.append(entry);
        plan->steps.append(entry);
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
            const QString given = entry.split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0);
            if (!(why = checkPath(root, given)).isEmpty())
                return why;
            const QString path = installtree::resolveInside(root, given);
            // Its own links are made last: what lies below one would first be
            // written into a folder that the link cannot then replace.
            const QString made = folderAmong(linksMade, path);
            if (!made.isEmpty())
                return QStringLiteral("entry '") + given + QStringLiteral("' lies below '") + relative(made)
                    + QStringLiteral("', a link that the package makes");
            // A link that the package removes is gone before anything is
            // written; any other would be written through.
            const QString link = installtree::linkOnTheWay(root, path);
            if (!link.isEmpty() && !removed.contains(link))
                return QStringLiteral("entry '") + given + QStringLiteral("' leads through the link '")
                    + relative(link) + QLatin1Char('\'');
        }
    }
    return QString();
}

// Why an entry of the package would take away a folder that the engine
// works in (the restore folder, the one the package is read from and staged
// in): an entry at or above one; empty when none is.
QString checkWorkFolders(const QString &root, const bundle::Header &h, const QStringList &folders)
{
    QStringList guarded;
    for (const QString &folder : folders) {
        if (folder.isEmpty())
            continue;
        const QString absolute = QDir::cleanPath(QDir(folder).absolutePath());
        guarded << absolute << QFileInfo(absolute).canonicalFilePath();
    }
    guarded.removeAll(QString());
    const auto over = [&](const QString &entry, const QString &path) {
        for (const QString &folder : qAsConst(guarded)) {
            if (!path.isEmpty() && installtree::isAtOrBelow(path, folder))
                return QStringLiteral("entry '") + entry + QStringLiteral("' is or holds '") + folder
                    + QStringLiteral("', which the update engine works in");
        }
        return QString();
    };
    QString why;
    for (const QStringList *list : {&h.removeList, &h.backupList}) {
        for (const QString &entry : *list) {
            if (!(why = over(entry, installtree::resolveInside(root, entry))).isEmpty())
                return why;
        }
    }
    for (const QStringList *list : {&h.permissionList, &h.linkNames, &h.copyDestinations,
                                    &h.replaceDestinations}) {
        for (const QString &entry : *list) {
            if (!(why = over(entry, entryPath(root, entry))).isEmpty())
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
// folder, everything below it, and the given paths.  No entry it removes has
// a link among its folders, so paths compare as they are written.
class Removal
{
public:
    Removal(const QString &root, const QStringList &entries, const QStringList &paths)
    {
        for (const QString &entry : entries) {
            const QString path = installtree::resolveInside(root, entry);
            if (!path.isEmpty())
                m_paths.insert(path);
        }
        for (const QString &path : paths)
            m_paths.insert(path);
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
    QStringList held;
    // Links are not followed: a link is held, not what it leads to.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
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

// The file mode of a permission value, as QFile::setPermissions sets it.
mode_t modeOf(int value)
{
    return mode_t((((value >> 12) | (value >> 8)) & 7) << 6 | ((value >> 4) & 7) << 3 | (value & 7));
}

// Gives path the mode of a permission value; one that has it already is left
// alone (a folder the user may use but not change stays as it is).
bool setMode(const QString &path, int value)
{
    const mode_t mode = modeOf(value);
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::lstat(name.constData(), &st) == 0 && (st.st_mode & 07777) == mode)
        return true;
    return ::chmod(name.constData(), mode) == 0;
}

// Whether target is a file (not a link) with the staged file's bytes and the
// mode of permissions in a folder that may not be changed: what would be put
// there stands there already, and could not be put there anew.
bool holdsAlready(const QString &target, const QString &staged, int permissions)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(target).path());
    if (::faccessat(AT_FDCWD, folder.constData(), W_OK, AT_EACCESS) == 0)
        return false;
    struct stat st;
    if (::lstat(QFile::encodeName(target).constData(), &st) != 0 || !S_ISREG(st.st_mode)
        || (st.st_mode & 07777) != modeOf(permissions))
        return false;
    QFile have(target);
    QFile want(staged);
    if (!have.open(QIODevice::ReadOnly) || !want.open(QIODevice::ReadOnly) || have.size() != want.size())
        return false;
    while (!want.atEnd()) {
        const QByteArray chunk = want.read(1 << 20);
        if (chunk.isEmpty() || have.read(chunk.size()) != chunk)
            return false;
    }
    return true;
}

// The text of the link at path; empty when no link stands there.
QByteArray linkText(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::lstat(name.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return QByteArray();
    QByteArray text(int(st.st_size) + 1, Qt::Uninitialized);
    const ssize_t length = ::readlink(name.constData(), text.data(), size_t(text.size()));
    if (length < 0 || length >= text.size())
        return QByteArray();
    text.truncate(int(length));
    return text;
}

// Whether the folder holds anything at all (an unreadable one counts as
// holding something).
bool holdsAnything(const QString &dir)
{
    QDir folder(dir);
    return !folder.isReadable()
        || !folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

// Makes the folders from the root down to dir, one at a time: a link or a
// file on the way, or a folder that cannot be made, is an error.
QString makeFolders(const QString &root, const QString &dir)
{
    struct stat st;
    if (::lstat(QFile::encodeName(dir).constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return QString();
    QString current = root;
    for (const QString &part : installtree::relativeToRoot(root, dir).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current += (current.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + part;
        const QByteArray name = QFile::encodeName(current);
        if (::mkdir(name.constData(), 0777) == 0)
            continue;
        if (errno != EEXIST || ::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return QStringLiteral("Cannot create directory '") + current + QLatin1Char('\'');
    }
    return QString();
}

// Where a file goes in by a copy beside its target, when the staging folder
// lies on another file system: a name of the engine's own, made from the
// target's, so that what a run that died left there is known to every later
// step that handles the target, which removes it first.
QString copyBeside(const QString &target)
{
    const QFileInfo info(target);
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(info.fileName()), QCryptographicHash::Md5).toHex();
    return info.path() + QStringLiteral("/.vornsm-") + QString::fromLatin1(hash.left(12));
}

bool copyBytes(const QString &from, int to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        for (qint64 done = 0; done < chunk.size();) {
            const ssize_t n = ::write(to, chunk.constData() + done, size_t(chunk.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        if (chunk.isEmpty())
            return false;
    }
    return true;
}

// Puts the staged file in the target's place in one step: the path never
// stands empty, and the old file keeps its mode for any other name it has.
// From a staging folder on another file system the file is copied beside
// the target first, with its mode and bytes on disk before its name.
bool putInPlace(const QString &staged, const QString &target, int permissions)
{
    const QByteArray targetName = QFile::encodeName(target);
    if (::rename(QFile::encodeName(staged).constData(), targetName.constData()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    const QByteArray copy = QFile::encodeName(copyBeside(target));
    const int out = ::open(copy.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0)
        return false;
    bool placed = copyBytes(staged, out) && ::fchmod(out, modeOf(permissions)) == 0 && ::fsync(out) == 0;
    placed = ::close(out) == 0 && placed;
    placed = placed && ::rename(copy.constData(), targetName.constData()) == 0;
    if (!placed) {
        // One that stays is removed by the step that takes this one back.
        ::unlink(copy.constData());
        return false;
    }
    return restorefolder::syncDirectory(QFileInfo(target).path());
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
    RemovalPlan plan;
    bundle::Reader reader(&file, nullptr);
    bundle::Header header;
    const bool headerRead = reader.readHeader(&header);
    QString refused = headerRead ? QString() : reader.error();
    QString writeError;
    if (refused.isEmpty() && root.isEmpty())
        writeError = QStringLiteral("Cannot open file '") + rootDir + QStringLiteral("' for writing");
    if (refused.isEmpty() && writeError.isEmpty())
        refused = checkEntries(root, header, &plan);
    if (refused.isEmpty() && writeError.isEmpty())
        refused = checkWorkFolders(root, header, {restoreDir, bundleDir, m_stagingDir});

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
        link.path = entryPath(root, header.linkNames.at(i));
        link.target = header.linkTargets.at(i);
        if (QDir::isAbsolutePath(link.target))
            link.target = QFileInfo(link.path).absoluteDir().relativeFilePath(link.target);
        return link;
    };

    // Copies that a run which died left beside what this package writes or
    // removes: the engine's own, they go before anything else changes.
    QStringList strayCopies;
    for (const QString &entry : qAsConst(plan.entries)) {
        const QString path = installtree::resolveInside(root, entry);
        if (!path.isEmpty())
            strayCopies.append(copyBeside(path));
    }
    for (const QVector<StagedFile> *files : {&copies, &replaces}) {
        for (const StagedFile &f : *files) {
            if (!f.staged.isEmpty())
                strayCopies.append(copyBeside(f.target));
        }
    }

    // A file or link takes the place of a folder only when the folder holds
    // nothing but what this package removes: anything else there (a user's
    // file) would be lost, so the package is refused before anything changes.
    // Below a link that the package removes stands no folder yet.
    std::optional<Removal> removal;
    const auto held = [&](const QString &path) {
        if (!installtree::linkOnTheWay(root, path).isEmpty() || !isRealFolder(QFileInfo(path)))
            return QString();
        if (!removal)
            removal.emplace(root, plan.entries, strayCopies);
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
            header.commands, true, verbose, this);
        if (!error.isEmpty())
            return error;
        log(QStringLiteral(" --- done"), verbose);
    }

    // Each step below checks again that no link stands among the folders of
    // what it changes: the steps before it have changed the tree.
    const auto behindLink = [&](const QString &path) {
        const QString link = installtree::linkOnTheWay(root, path);
        return link.isEmpty() ? QString() : QStringLiteral(": it lies behind the link '") + link + QLatin1Char('\'');
    };

    // Nothing is written once a removal has failed: a link that is still
    // there would be written through.
    treeChanged = true;
    // A copy that a run which died left stands in the way of what comes.
    for (const QString &copy : qAsConst(strayCopies)) {
        const QByteArray name = QFile::encodeName(copy);
        struct stat st;
        if (!behindLink(copy).isEmpty() || ::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::unlink(name.constData()) != 0 && errno != ENOENT)
            return QStringLiteral("Cannot remove file '") + copy + QLatin1Char('\'');
        log(QStringLiteral("   ... file '") + copy + QStringLiteral("' removed"), verbose);
    }
    const QDir rootDirectory(root);
    for (const QString &entry : qAsConst(plan.steps)) {
        const QString shown = rootDirectory.filePath(entry);
        const QString path = QDir::cleanPath(shown);
        const QString why = behindLink(path);
        if (why.isEmpty()) {
            const QString error = removeEntry(shown, path, false, verbose);
            if (!error.isEmpty())
                return error;
        } else if (plan.named.contains(installtree::linkOnTheWay(root, path))) {
            log(QStringLiteral("   ... '") + shown + QStringLiteral("' left alone") + why, verbose);
        } else {
            return QStringLiteral("Cannot remove file '") + shown + QLatin1Char('\'') + why;
        }
    }

    // What is left of a folder in the way once the removal is done holds
    // nothing but folders.
    const auto clearFolder = [&](const QString &path) {
        if (!isRealFolder(QFileInfo(path)))
            return true;
        if (!removeEmptyFolders(path))
            return false;
        log(QStringLiteral("   ... directory '") + path + QStringLiteral("' removed"), verbose);
        return true;
    };

    QString error;
    const auto place = [&](const QVector<StagedFile> &files, bool replacing) {
        for (const StagedFile &f : files) {
            if (!error.isEmpty())
                return;
            if (f.staged.isEmpty())
                continue;
            const QString cannotWrite = QStringLiteral("Cannot open file '") + f.target
                + QStringLiteral("' for writing");
            const QString why = behindLink(f.target);
            if (!why.isEmpty()) {
                error = cannotWrite + why;
                return;
            }
            const bool existed = QFileInfo::exists(f.target);
            // A replace entry without a target writes nothing, not even a
            // folder for it.
            if (replacing && !existed)
                continue;
            if (existed && !clearFolder(f.target)) {
                error = cannotWrite;
                return;
            }
            error = makeFolders(root, QFileInfo(f.target).path());
            if (!error.isEmpty())
                return;
            QFile target(f.target);
            const int permissions = targetPermissions(target, f.parts.first(), rootDirectory, f.parts,
                                                      verbose);
            // The mode goes on the new file, never on the old one: another
            // name of the old file (a backup made with hard links) keeps it.
            if (!QFile::setPermissions(f.staged, QFileDevice::Permissions(permissions))) {
                error = QStringLiteral("Cannot set permissions on '") + f.target + QLatin1Char('\'');
                return;
            }
            if (!putInPlace(f.staged, f.target, permissions)) {
                // Taking back a step that failed finds the file as it was:
                // nothing to undo needs no right to change its folder.  Any
                // other failure is one.
                if (!holdsAlready(f.target, f.staged, permissions)) {
                    error = cannotWrite;
                    return;
                }
                log(QStringLiteral("   ... file '") + f.target + permissionCode(permissions)
                        + QStringLiteral("' is as the package has it already"),
                    verbose);
                continue;
            }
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
            const QString failed = QStringLiteral("Cannot create link '") + link.path
                + QStringLiteral("' to '") + link.target + QLatin1Char('\'');
            QString why = behindLink(link.path);
            // A link that stands as the package has it stays: taking back a
            // step that failed to remove it needs no right to change its folder.
            if (why.isEmpty() && linkText(link.path) == QFile::encodeName(link.target)) {
                log(QStringLiteral("    ... link '") + link.path + QStringLiteral("' to '") + link.target
                        + QStringLiteral("' created"),
                    verbose);
                continue;
            }
            if (why.isEmpty() && !clearFolder(link.path))
                why = QStringLiteral(": the folder there cannot be removed");
            if (why.isEmpty()) {
                const QString folders = makeFolders(root, QFileInfo(link.path).path());
                if (!folders.isEmpty())
                    why = QStringLiteral(": ") + folders;
            }
            const QByteArray name = QFile::encodeName(link.path);
            if (why.isEmpty() && ::unlink(name.constData()) != 0 && errno != ENOENT)
                why = QStringLiteral(": what stands there cannot be removed");
            if (why.isEmpty() && ::symlink(QFile::encodeName(link.target).constData(), name.constData()) == 0) {
                log(QStringLiteral("    ... link '") + link.path + QStringLiteral("' to '") + link.target
                        + QStringLiteral("' created"),
                    verbose);
                continue;
            }
            // The line as it stands; why goes with the error.
            log(QLatin1Char(' ') + failed, verbose);
            if (error.isEmpty())
                error = failed + why;
        }
    }

    // Taking an update back out also takes the folders it made: those its
    // removal left empty, and those a step that failed made and left empty.
    // A folder that holds anything else stays, and so does one whose mode
    // the package gives back: it stood before the update.
    if (remove) {
        // The folders of removed entries, up to one to keep, deepest first:
        // a folder is emptied by its subfolders going.
        QSet<QString> kept;
        for (const QString &entry : qAsConst(header.permissionList))
            kept.insert(entryPath(root, entry));
        QSet<QString> folders;
        for (const QString &entry : qAsConst(header.removeList)) {
            QString dir = installtree::resolveInside(root, entry);
            for (int slash = dir.lastIndexOf(QLatin1Char('/')); slash > root.size();
                 slash = dir.lastIndexOf(QLatin1Char('/'))) {
                dir.truncate(slash);
                if (kept.contains(dir) || folders.contains(dir))
                    break;
                folders.insert(dir);
            }
        }
        QStringList deepestFirst = folders.values();
        std::sort(deepestFirst.begin(), deepestFirst.end(), [](const QString &a, const QString &b) {
            const int depthA = a.count(QLatin1Char('/'));
            const int depthB = b.count(QLatin1Char('/'));
            return depthA != depthB ? depthA > depthB : a < b;
        });
        for (const QString &dir : qAsConst(deepestFirst)) {
            // A folder behind a link is not one the update made here.
            if (!installtree::linkOnTheWay(root, dir).isEmpty())
                continue;
            const QByteArray name = QFile::encodeName(dir);
            struct stat st;
            if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
                continue;
            if (::rmdir(name.constData()) != 0) {
                // A folder that holds something stays, whether or not its
                // own folder may be changed.
                if (errno != ENOTEMPTY && errno != EEXIST && !holdsAnything(dir) && error.isEmpty())
                    error = QStringLiteral("Cannot remove directory '") + dir + QLatin1Char('\'');
                continue;
            }
            log(QStringLiteral("   ... directory '") + dir + QStringLiteral("' removed"), verbose);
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
        if (info.isSymLink() || !info.exists())
            continue;
        const QString why = behindLink(path);
        if (!why.isEmpty()) {
            if (error.isEmpty())
                error = QStringLiteral("Cannot set permissions on '") + path + QLatin1Char('\'') + why;
            continue;
        }
        const int value = codeValue(parts.at(1));
        if (value < 0) {
            log(QStringLiteral(" *** permissions format error: '") + parts.first() + QLatin1Char(':')
                    + parts.at(1) + QLatin1Char('\''),
                verbose);
            continue;
        }
        const QString valueText = QLatin1Char(':') + QString::number(value, 16) + QLatin1Char('\'');
        const auto setOne = [&](const QString &p) {
            if (setMode(p, value))
                log(QStringLiteral("   ... permissions set: '") + p + valueText, verbose);
            else if (error.isEmpty())
                error = QStringLiteral("Cannot set permissions on '") + p + QLatin1Char('\'');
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

QString CUpdateData::removeEntry(const QString &shown, const QString &path, bool keepGoing, bool verbose)
{
    const QByteArray name = QFile::encodeName(path);
    // A failure where the exclusions have a say is only noted.
    const bool ours = isWritableAbsolute(path);
    struct stat st;
    // A link goes as a link: the directory it points to is left alone.
    if (::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
        QString error;
        const QStringList entries = QDir(path).entryList(
            QDir::Files | QDir::AllDirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDir::DirsFirst | QDir::Name);
        for (const QString &entry : entries) {
            const QString below = QDir(path).filePath(entry);
            const QString failed = removeEntry(below, below, keepGoing, verbose);
            if (error.isEmpty())
                error = failed;
            if (!error.isEmpty() && !keepGoing)
                return error;
        }
        if (::rmdir(name.constData()) == 0) {
            log(QStringLiteral("   ... directory '") + shown + QStringLiteral("' removed"), verbose);
            return error;
        }
        log(QStringLiteral("   !!! cannot remove directory '") + shown + QLatin1Char('\''), verbose);
        if (error.isEmpty() && ours)
            error = QStringLiteral("Cannot remove directory '") + shown + QLatin1Char('\'');
        return error;
    }
    if (::unlink(name.constData()) == 0) {
        log(QStringLiteral("   ... file '") + shown + QStringLiteral("' removed"), verbose);
        return QString();
    }
    // What is not there needs no removing.
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    if (!ours)
        return QString();
    log(QStringLiteral("   !!! cannot remove file '") + shown + QLatin1Char('\''), verbose);
    return missing ? QString() : QStringLiteral("Cannot remove file '") + shown + QLatin1Char('\'');
}

void CUpdateData::removeFiles(const QString &baseDir, const QStringList &entries, bool verbose)
{
    const QDir base(baseDir);
    for (const QString &entry : entries) {
        const QString path = base.filePath(entry);
        // Cleaned, so that "link/" or "link/." names the link itself and not
        // the directory behind it.
        removeEntry(path, QDir::cleanPath(path), true, verbose);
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
