// Writing bundles and restore packages, and the permission codes in them.
#include "update/updatedata.h"

#include "core/helpers.h"
#include "qtx/xmlhelpers.h"
#include "update/bundlestream.h"
#include "update/installtree.h"
#include "update/restorefolder.h"
#include "update/treewalk.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

int clampToInt(qint64 value)
{
    return int(qBound<qint64>(0, value, INT_MAX));
}

// What a new file gets: readable by others unless the umask says otherwise.
mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// What a new file in the directory would get; a rebuilt one keeps its own.
mode_t publishedMode(const QString &fileName)
{
    struct stat st;
    if (::stat(QFile::encodeName(fileName).constData(), &st) == 0)
        return st.st_mode & 07777;
    return newFileMode();
}

// The files of a copied folder as a walk that follows links finds them, by
// the names it finds them under (the listing itself never goes through a
// link): a link to a file is that file, a link to a folder holds that
// folder's files under its own name, and a link back to a folder being
// walked is left out, as it would repeat that folder for ever.  folder is
// the real folder walked, relative to the listing's root ("" for the root),
// prefix the name it is walked under ("" or ending in "/"), and walked the
// real folders that the walk is in.
void followLinks(const treewalk::Listing &found, const QString &folder, const QString &prefix,
                 QStringList walked, QStringList *files)
{
    const QString below = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
    for (const QString &file : found.files) {
        if (file.startsWith(below))
            files->append(prefix + file.mid(below.size()));
    }
    walked.append(folder);
    for (auto link = found.links.cbegin(); link != found.links.cend(); ++link) {
        if (!link.key().startsWith(below))
            continue;
        const QString rest = link.key().mid(below.size());
        if (!link->toDirectory) {
            files->append(prefix + rest);
            continue;
        }
        // The folders between this one and the link are being walked too.
        QStringList chain = walked;
        for (int slash = rest.indexOf(QLatin1Char('/')); slash > 0;
             slash = rest.indexOf(QLatin1Char('/'), slash + 1))
            chain.append(below + rest.left(slash));
        const QString target = link->resolved == found.root
            ? QString()
            : link->resolved.mid(found.root.size() + (found.root.endsWith(QLatin1Char('/')) ? 0 : 1));
        if (!chain.contains(target))
            followLinks(found, target, prefix + rest + QLatin1Char('/'), chain, files);
    }
}

// What a build puts aside in the bundle directory is named by the file it
// stands for, this marker and six characters: a name no one else gives, so
// that the next build may clear away what a killed one left.
const char asideMarker[] = ".building-";

QString asideTemplate(const QString &fileName)
{
    return fileName + QLatin1String(asideMarker) + QStringLiteral("XXXXXX");
}

// The MD5 of a file as the list writes it; empty when it cannot be read.
QString fileChecksum(const QString &path)
{
    QFile file(path);
    QCryptographicHash md5(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly) || !md5.addData(&file))
        return QString();
    return QString::fromLatin1(md5.result().toHex());
}

// Clears away what killed builds left aside in the list's directory.  A
// published bundle that a rebuild kept aside, and that the list still
// names while the bundle in its place is another (the rebuild was killed
// between the two renames), is put back instead: the list's checksum holds
// again.
void removeLeftovers(const CUpdateData &list, const QString &dir)
{
    const QRegularExpression aside(QStringLiteral("^(") + QRegularExpression::escape(list.listFileName)
                                   + QStringLiteral("|(.+)") + QRegularExpression::escape(list.suffix)
                                   + QStringLiteral(")") + QRegularExpression::escape(QLatin1String(asideMarker))
                                   + QStringLiteral("[A-Za-z0-9]{6}$"));
    const QDir folder(dir);
    for (const QFileInfo &info : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        const QRegularExpressionMatch match = aside.match(info.fileName());
        if (info.isSymLink() || !match.hasMatch())
            continue;
        const CUpdateItem *item = match.captured(2).isEmpty() ? nullptr : list.findItem(match.captured(2));
        const QString placed = folder.filePath(match.captured(1));
        if (item && fileChecksum(info.filePath()).compare(item->checksum, Qt::CaseInsensitive) == 0
            && fileChecksum(placed).compare(item->checksum, Qt::CaseInsensitive) != 0
            && ::rename(QFile::encodeName(info.filePath()).constData(), QFile::encodeName(placed).constData()) == 0) {
            restorefolder::syncDirectory(folder.absolutePath());
            continue;
        }
        QFile::remove(info.filePath());
    }
}

// A second name for the file, of the form those left aside have; empty when
// it cannot be made.
QString linkAside(const QString &fileName)
{
    static const char characters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 16; ++attempt) {
        QString name = fileName + QLatin1String(asideMarker);
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(characters[QRandomGenerator::global()->bounded(62)]);
        if (::link(QFile::encodeName(fileName).constData(), QFile::encodeName(name).constData()) == 0)
            return name;
        if (errno != EEXIST)
            break;
    }
    return QString();
}

// The published file kept aside under a name of that form while a build
// replaces it: a second name, or, where none can be made (a file system
// without hard links), a copy with its bytes and mode, on disk before it
// counts.  Empty when neither can be made.
QString keepAside(const QString &fileName)
{
    const QString linked = linkAside(fileName);
    if (!linked.isEmpty())
        return linked;
    QFile source(fileName);
    QTemporaryFile copy(asideTemplate(fileName));
    if (!source.open(QIODevice::ReadOnly) || !copy.open() || ::fchmod(copy.handle(), publishedMode(fileName)) != 0)
        return QString();
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = source.read(piece.data(), piece.size());
        if (got < 0 || (got > 0 && copy.write(piece.constData(), got) != got))
            return QString();
        if (got == 0)
            break;
    }
    if (!copy.flush() || ::fsync(copy.handle()) != 0)
        return QString();
    copy.setAutoRemove(false);
    return copy.fileName();
}

// The first entry of a bundle that no installation could take, named;
// empty when there is none.
QString tooLongEntry(const bundle::Header &h)
{
    for (const QStringList *list : {&h.copyDestinations, &h.replaceDestinations, &h.removeList, &h.backupList,
                                    &h.permissionList, &h.linkNames}) {
        for (const QString &entry : *list) {
            const QString path = entry.section(QLatin1Char(':'), 0, 0);
            if (!path.isEmpty() && installtree::tooLongAnywhere(path))
                return QStringLiteral("Update entry '") + path
                    + QStringLiteral("' is too long for a path in an installation");
        }
    }
    return QString();
}

// The published list, written aside, synced and put in place in one step.
QString publishList(const CUpdateData &list, const QString &path)
{
    const QString failed = QStringLiteral("Cannot open file to write");
    QTemporaryFile file(asideTemplate(path));
    if (!file.open() || ::fchmod(file.handle(), publishedMode(path)) != 0)
        return failed;
    const QByteArray bytes = qtx::asciiXmlBytes(list.updatesXml());
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0)
        return failed;
    file.close();
    if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return failed;
    file.setAutoRemove(false);
    // Once renamed the new list is the one every reader finds.
    restorefolder::syncDirectory(QFileInfo(path).absolutePath());
    return QString();
}

void printLine(const char *format, const QString &argument = QString())
{
    std::printf(format, argument.toLocal8Bit().constData());
    std::fflush(stdout);
}

} // namespace

QString CUpdateData::makeBundle(const QString &bundleDir, const QString &id, bool onhold,
                                bool blocking, const QString &date, const QString &description,
                                const QStringList &copyDestinations, const QStringList &copySources,
                                const QStringList &replaceDestinations,
                                const QStringList &replaceSources, const QStringList &removeList,
                                const QStringList &backupList, const QStringList &permissionList,
                                const QStringList &linkNames, const QStringList &linkTargets,
                                const QStringList &commands, const QString &message, bool force,
                                bool verbose)
{
    QString error;
    CUpdateItem *reused = nullptr;
    for (CUpdateItem *item : qAsConst(items)) {
        const int order = QString::compare(id, item->id, Qt::CaseSensitive);
        if (order < 0) {
            error = QStringLiteral("Non-sequential update id (found in existing range)");
        } else if (order == 0) {
            reused = item;
            if (!force)
                error = QStringLiteral("Repeat update id (consider running with '-f' option)");
        }
    }
    if (!error.isEmpty())
        return error;
    if (verbose)
        printLine(" --- making update package\n");

    const QString fileName = QDir(bundleDir).absoluteFilePath(id + suffix);
    const QString cannotWrite = QStringLiteral("Cannot open file '") + fileName
        + QStringLiteral("' for writing");
    // The list stores ids as Latin-1 text: an id it cannot carry would name
    // a bundle that does not exist.
    if (!isPlainId(id) || QString::fromLatin1(id.toLatin1()) != id)
        return QStringLiteral("Update id '") + id + QStringLiteral("' cannot name a bundle file");
    if (!m_writingRestorePackage)
        removeLeftovers(*this, bundleDir);
    // Written aside, and put in place once whole on disk.
    QTemporaryFile file(m_writingRestorePackage ? fileName + QStringLiteral(".XXXXXX") : asideTemplate(fileName));
    if (!file.open())
        return cannotWrite;
    // A restore package's mode follows what it holds now, whatever an
    // earlier one of the same name had.
    const mode_t mode = !m_writingRestorePackage ? publishedMode(fileName)
        : m_sharedRestorePackage                 ? newFileMode()
                                                 : mode_t(0600);
    if (::fchmod(file.handle(), mode) != 0)
        return cannotWrite;

    bundle::Header header;
    header.id = id;
    header.date = date;
    header.description = description;
    header.message = message;
    header.removeList = removeList;
    header.backupList = backupList;
    header.permissionList = permissionList;
    header.linkNames = linkNames;
    header.linkTargets = linkTargets;
    header.commands = commands;
    QList<PackSource> copyFiles;
    QList<PackSource> replaceFiles;
    collectFiles(copyDestinations, copySources, copyFiles, header.copyDestinations, verbose, error);
    if (error.isEmpty())
        collectFiles(replaceDestinations, replaceSources, replaceFiles, header.replaceDestinations,
                     verbose, error);
    if (error.isEmpty())
        error = tooLongEntry(header);
    if (error.isEmpty()) {
        if (!bundle::writeHeader(&file, header))
            error = cannotWrite;
        else if (verbose)
            printLine(" --- update package header written\n");
    }

    qint64 total = 0;
    QDataStream stream(&file);
    stream.setVersion(bundle::kStreamVersion);
    if (error.isEmpty())
        packFiles(copyFiles, total, stream, verbose, error);
    if (error.isEmpty())
        packFiles(replaceFiles, total, stream, verbose, error);
    // The bundle is named as it will be, not as the file aside.
    if (error == QStringLiteral("Cannot open file '") + file.fileName() + QStringLiteral("' for writing")
        || (error.isEmpty() && (!file.flush() || ::fsync(file.handle()) != 0)))
        error = cannotWrite;
    QCoreApplication::processEvents();
    if (!error.isEmpty())
        return error; // the file aside is removed with its object

    QCryptographicHash md5(QCryptographicHash::Md5);
    if (!file.seek(0) || !md5.addData(&file))
        return QStringLiteral("Cannot open update package file '") + fileName
            + QStringLiteral("' for reading");
    const qint64 fileSize = file.size();

    // The bundle is in place, and its name on disk, before the list names
    // it: a build that dies in between leaves a bundle that no list names,
    // never a list that names a bundle that is not there.  A bundle that is
    // built again stays aside meanwhile, so that it comes back when the list
    // cannot be written (and the next build puts it back when this one dies
    // before the list is written); without that it is not replaced.
    file.close();
    const bool replacing = QFileInfo::exists(fileName);
    const QString aside = replacing ? keepAside(fileName) : QString();
    if (replacing && aside.isEmpty())
        return cannotWrite;

    CUpdateItem *item = reused;
    if (!item) {
        item = new CUpdateItem;
        items.append(item);
    }
    item->id = id;
    item->onhold = onhold;
    item->blocking = blocking;
    item->date = date;
    item->description = description;
    item->message = message;
    item->checksum = QString::fromLatin1(md5.result().toHex());
    item->size = clampToInt(fileSize);
    item->fullsize = clampToInt(total);
    item->rchecksum.clear();
    item->rsize = 0;
    item->rfullsize = 0;

    const bool renamed = ::rename(QFile::encodeName(file.fileName()).constData(),
                                  QFile::encodeName(fileName).constData())
        == 0;
    if (renamed)
        file.setAutoRemove(false);
    const QString listPath = QDir(bundleDir).filePath(listFileName);
    if (!renamed || !restorefolder::syncDirectory(QFileInfo(fileName).absolutePath()))
        error = cannotWrite;
    else if (!m_writingRestorePackage)
        error = publishList(*this, listPath);
    // What the list does not name goes, and the bundle it names comes back.
    if (!error.isEmpty() && renamed) {
        if (!aside.isEmpty())
            ::rename(QFile::encodeName(aside).constData(), QFile::encodeName(fileName).constData());
        else if (!reused)
            QFile::remove(fileName);
    }
    if (!aside.isEmpty())
        QFile::remove(aside);
    if (error.isEmpty() && verbose) {
        std::printf(" --- xml updates file written, total %i updates\n", int(items.count()));
        std::fflush(stdout);
    }
    QCoreApplication::processEvents();
    return error;
}

namespace {

QString outsideText(const PackSource &source)
{
    return QStringLiteral("Source '") + source.path
        + (source.base.isEmpty() ? QStringLiteral("' lies outside the copied directory '") + source.below
                                 : QStringLiteral("' lies outside the source base '") + source.base)
        + QLatin1Char('\'');
}

} // namespace

void CUpdateData::collectFiles(const QStringList &destinations, const QStringList &sources,
                               QList<PackSource> &outSources, QStringList &outDestinations, bool verbose,
                               QString &error)
{
    QString base;
    if (!m_sourceBase.isEmpty() && expandPath(base, m_sourceBase).isEmpty() && !base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    std::unique_ptr<treewalk::Opener> fromBase;
    for (int i = 0; i < destinations.count() && error.isEmpty(); ++i) {
        const QString &entry = destinations.at(i);
        QString expanded = sources.value(i);
        if (!m_writingRestorePackage)
            error = expandPath(expanded, sources.value(i));
        if (!error.isEmpty())
            break;
        // What the description put the base in front of is found from the
        // base, as the kernel finds it, so it cannot lead out of it.
        PackSource listed{expanded, QString(), QString(), QString()};
        bool directory = false;
        if (!base.isEmpty() && expanded.startsWith(base)) {
            listed = {expanded, base, expanded.mid(base.size()), m_sourceBase};
            if (!fromBase)
                fromBase.reset(new treewalk::Opener(base));
            const treewalk::Kind kind = fromBase->look(listed.relative, true).kind;
            if (kind == treewalk::Kind::Outside) {
                error = outsideText(listed);
                break;
            }
            directory = kind == treewalk::Kind::Directory;
        } else {
            directory = QFileInfo(expanded).isDir();
        }
        if (!directory) {
            outSources.append(listed);
            outDestinations.append(entry);
            continue;
        }
        const QStringList parts = entry.split(QLatin1Char(':'));
        QString destinationBase = parts.first();
        if (!destinationBase.endsWith(QLatin1Char('/')))
            destinationBase += QLatin1Char('/');
        if (destinationBase == QLatin1String("/"))
            destinationBase.clear();
        // Nothing outside the directory is packed.
        treewalk::Listing found;
        error = treewalk::listFiles(expanded, true, &found);
        if (!error.isEmpty())
            break;
        QStringList files;
        followLinks(found, QString(), QString(), {}, &files);
        std::sort(files.begin(), files.end());
        const QString folder = listed.below.isEmpty() ? expanded : listed.below;
        // A doubled "/" is no harm to the finder.
        const QString prefix = listed.below.isEmpty() ? QString() : listed.relative + QLatin1Char('/');
        const QDir sourceDir(expanded);
        treewalk::Opener opener(folder);
        for (const QString &relative : qAsConst(files)) {
            const PackSource file{sourceDir.filePath(relative), folder, prefix + relative,
                                  listed.base};
            error = uncarriedName(relative, file.path);
            if (!error.isEmpty())
                break;
            const QString code = parts.count() > 1
                ? QLatin1Char(':') + parts.at(1)
                : permissionCode(opener.look(file.relative, true).permissions());
            const QString destination = destinationBase + relative + code;
            outDestinations.append(destination);
            outSources.append(file);
            log(QStringLiteral("   ... added '") + destination + QStringLiteral("'"), verbose);
        }
    }
}

void CUpdateData::packFiles(const QList<PackSource> &sources, qint64 &total, QDataStream &stream,
                            bool verbose, QString &error)
{
    std::unique_ptr<treewalk::Opener> opener;
    for (const PackSource &source : sources) {
        if (!error.isEmpty())
            break;
        QCoreApplication::processEvents();
        QFile file(source.path);
        bool opened = false;
        if (source.below.isEmpty()) {
            opened = file.open(QIODevice::ReadOnly);
        } else {
            if (!opener || opener->root() != source.below)
                opener.reset(new treewalk::Opener(source.below));
            treewalk::Found found = opener->open(source.relative);
            if (found.kind == treewalk::Kind::Outside) {
                error = outsideText(source);
                break;
            }
            opened = found.kind == treewalk::Kind::File
                && file.open(found.handle.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
        }
        if (!opened)
            error = QStringLiteral("Cannot open source file ") + source.path + QStringLiteral(" for reading");
        else
            error = packFile(file, source.path, stream, total, verbose);
    }
}

QString uncarriedName(const QString &relative, const QString &shown)
{
    if (!relative.contains(QLatin1Char(':')) && !relative.contains(QLatin1Char('\\')))
        return QString();
    return QStringLiteral("Source file '") + shown + QStringLiteral("' has a name that a bundle entry cannot carry");
}

QString packFile(QFile &file, const QString &shown, QDataStream &stream, qint64 &total, bool verbose)
{
    const QString cannotRead = QStringLiteral("Cannot open source file ") + shown
        + QStringLiteral(" for reading");
    const QString tooLarge = QStringLiteral("Source file ") + shown
        + QStringLiteral(" is too large for an update bundle");
    const qint64 size = file.size();
    total += size;
    switch (bundle::writeRecord(stream.device(), &file, size)) {
    case bundle::Written:
        break;
    case bundle::TooLarge:
        return tooLarge;
    case bundle::SourceFailed:
        return cannotRead;
    case bundle::TargetFailed: {
        const auto *device = qobject_cast<QFileDevice *>(stream.device());
        return QStringLiteral("Cannot open file '") + (device ? device->fileName() : QString())
            + QStringLiteral("' for writing");
    }
    }
    file.close();
    if (verbose)
        printLine("   ... file '%s' packed up\n", shown);
    return QString();
}

QString CUpdateData::permissionCode(int permissions) const
{
    if (permissions == exePermissions)
        return QStringLiteral(":exe");
    if (permissions == datPermissions)
        return QStringLiteral(":dat");
    return QLatin1Char(':') + QString::number(permissions, 16);
}

int CUpdateData::codeValue(const QString &code) const
{
    int value = -1;
    if (code.startsWith(QLatin1String("exe"), Qt::CaseInsensitive)) {
        value = exePermissions;
    } else if (code.startsWith(QLatin1String("dat"), Qt::CaseInsensitive)) {
        value = datPermissions;
    } else {
        bool ok = false;
        value = code.toInt(&ok, 16);
        if (!ok || value < 0 || (value & ~0x7777))
            return -1;
    }
    // Whatever a package says, nothing becomes writable by others.
    return value & ~int(QFileDevice::WriteOther);
}

int CUpdateData::targetPermissions(const QFile &target, const QString &relativePath,
                                   const QDir &rootDir, const QStringList &parts, bool verbose)
{
    int value = 0;
    const QFileInfo info(target.fileName());
    // Follows a link: the new file takes over from what the link led to.
    if (info.exists()) {
        value = datPermissions | (installtree::ownPermissions(info) & ~int(QFileDevice::WriteOther));
        if (value & executeMask)
            value = exePermissions;
    } else {
        const int slash = relativePath.lastIndexOf(QLatin1Char('/'));
        const QString directory = slash < 0 ? QStringLiteral(".") : relativePath.left(slash);
        // The entry was checked against the root; create its directory where
        // the file will really go.
        if (QFileInfo(target.fileName()).isAbsolute())
            QDir().mkpath(info.absolutePath());
        else
            rootDir.mkpath(directory);
        value = directory.contains(QLatin1String("/bin/")) ? exePermissions : datPermissions;
    }
    if (parts.count() > 1) {
        const int coded = codeValue(parts.at(1));
        if (coded < 0)
            log(QStringLiteral(" *** permissions format error: '") + parts.first()
                    + QLatin1Char(':') + parts.at(1) + QLatin1Char('\''),
                verbose);
        else
            value = coded;
    }
    return value;
}
