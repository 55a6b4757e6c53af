// Builds the example suite's two server folders from the small source files
// in examples/, as the suite's maintainer would:
//   OUT/dist     the Setup task file, the unpack script, one tar archive per
//                component and the listing of their MD5 sums and sizes
//   OUT/updates  the update task file and the bundles built with the update
//                engine from the description files, with restore packages
//                made by applying them to a fresh installation, and updates.xml
// The core package carries the given vornsm program in VORN/bin and an empty
// restore list, so the installed suite can be updated by its own program.
//
// Both folders are built in a fresh folder inside OUT_DIR and renamed into
// place.  Each carries a record of what it holds (.vorn-example-build); a
// folder already at OUT_DIR/dist or OUT_DIR/updates is replaced only while
// it holds exactly what its record names.  A link there, or a folder with
// anything a build did not make, ends the run before anything is changed.
//
//   vorn_example_builder EXAMPLES_DIR OUT_DIR VORNSM
#include "update/restorefolder.h"
#include "update/updatedata.h"
#include "update/updateitem.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Package {
    const char *component; // folder below examples/distribution/packages
    const char *fileName;
    const char *subdir;    // where the unpack script puts it, below the installation root
};

const Package packages[] = {
    {"core", "vorn-core-9.0.tar", "VORN"},
    {"docs", "vorn-docs-9.0.tar.gz", "VORN/doc"},
    {"examples", "vorn-examples-9.0.tar.gz", "VORN/examples"},
};

QString fail(const QString &text)
{
    std::fprintf(stderr, "vorn_example_builder: %s\n", qPrintable(text));
    return text;
}

bool copyFile(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).path());
    QFile::remove(to);
    return QFile::copy(from, to);
}

bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!copyFile(path, to + QLatin1Char('/') + QDir(from).relativeFilePath(path)))
            return false;
    }
    return true;
}

bool run(const QString &program, const QStringList &arguments, QString *error)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        *error = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(" failed");
        return false;
    }
    return true;
}

QString md5Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

// The files each component's package holds, staged below stage/<component>.
QString stagePackages(const QString &examples, const QString &vornsm, const QString &stage)
{
    const QString sources = examples + QStringLiteral("/distribution/packages/");
    for (const Package &p : packages) {
        if (!copyTree(sources + QLatin1String(p.component), stage + QLatin1Char('/') + QLatin1String(p.component)))
            return QStringLiteral("cannot stage the package ") + QLatin1String(p.component);
    }
    const QString core = stage + QStringLiteral("/core/");
    if (!copyFile(vornsm, core + QStringLiteral("bin/vornsm")))
        return QStringLiteral("cannot copy ") + vornsm;
    QFile::setPermissions(core + QStringLiteral("bin/vornsm"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                              | QFileDevice::ExeOther);
    CUpdateData restores;
    restores.listFileName = QStringLiteral("restores.xml");
    return restores.initDirectory(restores.version, core + QStringLiteral("restore"), false);
}

// The bytes of the files below `folder`, those below `except` left out.
qint64 treeBytes(const QString &folder, const QString &except = QString())
{
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (except.isEmpty() || !path.startsWith(except + QLatin1Char('/')))
            bytes += it.fileInfo().size();
    }
    return bytes;
}

// The task file with each component's "size" (thousands of bytes, rounded
// up) as its package holds it, so that the component page tells the truth
// about the program the core package carries.
QString writeTaskFile(const QString &source, const QString &stage, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read ") + source;
    QString text = QString::fromUtf8(in.readAll());
    const QString core = stage + QStringLiteral("/core");
    const QString quickref = core + QStringLiteral("/quickref");
    const QList<QPair<QString, qint64>> sizes = {
        {QStringLiteral("core"), treeBytes(core, quickref)},
        {QStringLiteral("quickref"), treeBytes(quickref)},
        {QStringLiteral("docs"), treeBytes(stage + QStringLiteral("/docs"))},
        {QStringLiteral("examples"), treeBytes(stage + QStringLiteral("/examples"))},
    };
    for (const auto &size : sizes) {
        const QRegularExpression item(QStringLiteral("(<ref>%1</ref>.*?<size>)[0-9]*(</size>)").arg(size.first),
                                      QRegularExpression::DotMatchesEverythingOption);
        if (!item.match(text).hasMatch())
            return QStringLiteral("the task file names no size of ") + size.first;
        text.replace(item, QStringLiteral("\\1%1\\2").arg(qMax<qint64>(1, (size.second + 999) / 1000)));
    }
    QFile out(target);
    const QByteArray bytes = text.toUtf8();
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush())
        return QStringLiteral("cannot write ") + target;
    return QString();
}

QString buildDistribution(const QString &examples, const QString &stage, const QString &dist)
{
    const QString source = examples + QStringLiteral("/distribution/");
    const QString taskError =
        writeTaskFile(source + QStringLiteral("sm_task.xml"), stage, dist + QStringLiteral("/sm_task.xml"));
    if (!taskError.isEmpty())
        return taskError;
    if (!copyFile(source + QStringLiteral("unpack.sh"), dist + QStringLiteral("/unpack.sh")))
        return QStringLiteral("cannot copy unpack.sh");
    QByteArray listing;
    QString error;
    for (const Package &p : packages) {
        const QString archive = dist + QLatin1Char('/') + QLatin1String(p.fileName);
        const bool gzip = archive.endsWith(QLatin1String(".gz"));
        // Sorted names and owner 0, so an unpacking root does not hand the files to a build user; one
        // date (1 January 2026), so each build makes the same archives and the pictures of the download
        // page keep their sizes.
        if (!run(QStringLiteral("tar"),
                 {gzip ? QStringLiteral("-czf") : QStringLiteral("-cf"), archive, QStringLiteral("--sort=name"),
                  QStringLiteral("--mtime=@1767225600"), QStringLiteral("--owner=0"), QStringLiteral("--group=0"),
                  QStringLiteral("--numeric-owner"),
                  QStringLiteral("-C"), stage + QLatin1Char('/') + QLatin1String(p.component), QStringLiteral(".")},
                 &error))
            return error;
        listing += md5Of(archive).toLatin1() + ' ' + QByteArray::number(QFileInfo(archive).size()) + ' '
            + QByteArray(p.fileName) + '\n';
    }
    QFile file(dist + QStringLiteral("/listing.txt"));
    if (!file.open(QIODevice::WriteOnly) || file.write(listing) != listing.size())
        return QStringLiteral("cannot write listing.txt");
    return QString();
}

QString buildUpdates(const QString &examples, const QString &stage, const QString &updates,
                     const QString &scratch)
{
    const QString source = examples + QStringLiteral("/updates/");
    if (!copyFile(source + QStringLiteral("sm_task.xml"), updates + QStringLiteral("/sm_task.xml")))
        return QStringLiteral("cannot copy the update task file");

    // Description sources are relative to the folder of the files.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(source + QStringLiteral("files"));
    CUpdateData published;
    QString error = published.initDirectory(published.version, updates, false);
    const QStringList descriptions = QDir(source).entryList({QStringLiteral("*.dsc")}, QDir::Files, QDir::Name);
    for (const QString &description : descriptions) {
        if (error.isEmpty())
            error = published.makeBundleFromDescription(updates, source + description, false, false);
    }
    QDir::setCurrent(previous);
    if (!error.isEmpty())
        return error;

    // The server's restore data: every bundle applied in turn to a fresh
    // installation of every component.
    for (const Package &p : packages) {
        if (!copyTree(stage + QLatin1Char('/') + QLatin1String(p.component),
                      scratch + QLatin1Char('/') + QLatin1String(p.subdir)))
            return QStringLiteral("cannot stage the scratch installation");
    }
    CUpdateData restores;
    restores.listFileName = QStringLiteral("restores.xml");
    restores.suffix = QStringLiteral(".rst");
    for (CUpdateItem *item : published.items) {
        error = published.applyBundle(item->id, item->checksum, updates, scratch + QLatin1Char('/'), &restores,
                                      updates, false, false);
        if (!error.isEmpty())
            return error;
        const CUpdateItem *made = restores.findItem(item->id);
        if (!made)
            return QStringLiteral("no restore package made for ") + item->id;
        item->rchecksum = made->checksum;
        item->rsize = made->size;
        item->rfullsize = qMax(1, made->fullsize);
    }
    if (!QFile::remove(updates + QStringLiteral("/restores.xml")))
        return QStringLiteral("cannot remove the scratch restores.xml");
    return published.writeUpdatesFile(updates + QStringLiteral("/updates.xml"));
}

// What a build leaves in each of its two folders, written last: every entry
// below the folder, each file with its MD5 sum and size.  A later build
// replaces the folder only while it matches, so nothing it did not make is
// ever deleted.
const QString recordName = QStringLiteral(".vorn-example-build");
const QByteArray recordHeader = "vorn example build 1";

struct Entry {
    bool folder = false;
    QString md5;
    qint64 size = 0;
};
using Entries = QMap<QString, Entry>; // by path below the folder

// Everything below dir but the record, links never followed.  Stops (false,
// the entry's name in *odd) at anything that is neither file nor folder,
// and, when `recorded` is given, at anything it does not name as it is.
bool scanTree(const QString &dir, Entries *entries, QString *odd, const Entries *recorded = nullptr)
{
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(dir).relativeFilePath(path);
        if (name == recordName)
            continue;
        *odd = name;
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
            return false;
        Entry entry;
        entry.folder = S_ISDIR(st.st_mode);
        entry.size = entry.folder ? 0 : st.st_size;
        // The sum only of what may match: a user's large folder is refused at once.
        if (recorded && !recorded->contains(name))
            return false;
        const Entry known = recorded ? recorded->value(name) : entry;
        if (known.folder != entry.folder || known.size != entry.size)
            return false;
        if (!entry.folder) {
            entry.md5 = md5Of(path);
            if (entry.md5.isEmpty() || (recorded && known.md5 != entry.md5))
                return false;
        }
        entries->insert(name, entry);
    }
    odd->clear();
    return true;
}

QByteArray recordText(const Entries &entries)
{
    QByteArray text = recordHeader + '\n';
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const QByteArray name = QFile::encodeName(it.key());
        if (it->folder)
            text += "d " + name + '\n';
        else
            text += "f " + it->md5.toLatin1() + ' ' + QByteArray::number(it->size) + ' ' + name + '\n';
    }
    return text;
}

// Flushes a file or folder to the disk.
bool syncPath(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Records what dir holds and flushes all of it, record last, so a folder
// with a record is whole even after a crash.
QString writeRecord(const QString &dir)
{
    Entries entries;
    QString odd;
    if (!scanTree(dir, &entries, &odd))
        return QStringLiteral("cannot read ") + dir + QLatin1Char('/') + odd;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        if (!syncPath(dir + QLatin1Char('/') + it.key()))
            return QStringLiteral("cannot flush ") + dir + QLatin1Char('/') + it.key();
    }
    const QString path = dir + QLatin1Char('/') + recordName;
    const QByteArray text = recordText(entries);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush()
        || ::fsync(file.handle()) != 0)
        return QStringLiteral("cannot write ") + path;
    file.close();
    return syncPath(dir) ? QString() : QStringLiteral("cannot flush ") + dir;
}

// The entries a record names; false when it is not one.
bool readRecord(const QString &path, Entries *entries)
{
    // Never through a link, nor waiting on a pipe.
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.size() < 2 || lines.first() != recordHeader || !lines.last().isEmpty())
        return false;
    for (int i = 1; i + 1 < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        Entry entry;
        if (line.startsWith("d ")) {
            entry.folder = true;
            entries->insert(QFile::decodeName(line.mid(2)), entry);
            continue;
        }
        const QList<QByteArray> fields = line.split(' ');
        bool ok = false;
        if (fields.size() < 4 || fields.at(0) != "f" || fields.at(1).size() != 32)
            return false;
        entry.md5 = QString::fromLatin1(fields.at(1));
        entry.size = fields.at(2).toLongLong(&ok);
        if (!ok)
            return false;
        const int nameStart = fields.at(0).size() + fields.at(1).size() + fields.at(2).size() + 3;
        entries->insert(QFile::decodeName(line.mid(nameStart)), entry);
    }
    return true;
}

// Empty when the build may put a new folder at path: nothing is there, or a
// folder holding nothing but what its record names, as recorded.  Otherwise
// the reason, for the user.
QString whyNotReplaceable(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT ? QString() : path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        return path + QStringLiteral(" is a link; a build replaces only a folder that an earlier build made");
    if (!S_ISDIR(st.st_mode))
        return path + QStringLiteral(" is not a folder that an earlier build made");
    Entries found, recorded;
    QString odd;
    // A build puts its folder in place with a whole record, so anything by
    // the record's name that is not one is the user's.
    if (!readRecord(path + QLatin1Char('/') + recordName, &recorded)) {
        QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        if (it.hasNext())
            return path + QStringLiteral(" holds ") + it.next().mid(path.size() + 1)
                + QStringLiteral(", and no build of the example recorded what it made there");
        return QString();
    }
    if (!scanTree(path, &found, &odd, &recorded)) {
        if (!recorded.contains(odd))
            return path + QLatin1Char('/') + odd + QStringLiteral(" was not made by a build of the example");
        return path + QLatin1Char('/') + odd + QStringLiteral(" is not as the build of the example left it");
    }
    return QString();
}

bool renamePath(const QString &from, const QString &to, unsigned flags)
{
    return ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                       flags)
        == 0;
}

// Puts the staging folder's dir in its place in out.  An earlier build's
// folder there trades places with it in one step, so the place never holds
// less than a whole build, and goes with the staging folder.  Nothing that
// appeared there meanwhile is replaced.
QString moveIntoPlace(const QString &staging, const QString &out, const QString &name)
{
    const QString target = out + QLatin1Char('/') + name;
    const QString why = whyNotReplaceable(target);
    if (!why.isEmpty())
        return why;
    const QString fresh = staging + QLatin1Char('/') + name;
    const QString earlier = staging + QStringLiteral("/earlier-") + name;
    struct stat st;
    bool moved = false;
    if (::lstat(QFile::encodeName(target).constData(), &st) != 0) {
        moved = renamePath(fresh, target, RENAME_NOREPLACE);
    } else {
        moved = renamePath(fresh, target, RENAME_EXCHANGE);
        // A file system that cannot trade places: the earlier folder goes
        // first, and comes back when the new one cannot follow.
        if (!moved && errno == EINVAL && renamePath(target, earlier, RENAME_NOREPLACE)) {
            moved = renamePath(fresh, target, RENAME_NOREPLACE);
            if (!moved) {
                const int error = errno;
                renamePath(earlier, target, RENAME_NOREPLACE);
                errno = error;
            }
        }
    }
    if (!moved)
        return QStringLiteral("cannot move the new build to ") + target + QStringLiteral(": ")
            + QString::fromLocal8Bit(std::strerror(errno));
    // OUT_DIR itself may be a link to the user's folder: synced as a folder.
    return restorefolder::syncDirectory(out) ? QString() : QStringLiteral("cannot flush ") + out;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: %s EXAMPLES_DIR OUT_DIR VORNSM\n", argv[0]);
        return 2;
    }
    const QString examples = QFileInfo(args.at(1)).absoluteFilePath();
    const QString out = QFileInfo(args.at(2)).absoluteFilePath();
    const QString vornsm = QFileInfo(args.at(3)).absoluteFilePath();
    const QStringList folders = {QStringLiteral("dist"), QStringLiteral("updates")};
    for (const QString &name : folders) {
        const QString why = whyNotReplaceable(out + QLatin1Char('/') + name);
        if (!why.isEmpty())
            return fail(why + QStringLiteral(".\nNothing was changed: move it away, or build into another folder.")), 1;
    }
    if (!QDir().mkpath(out))
        return fail(QStringLiteral("cannot create ") + out), 1;
    // A killed build leaves its staging folder; only the user can tell
    // that no build still works in it.
    const QStringList leftovers = QDir(out).entryList({QStringLiteral(".building-*")},
                                                      QDir::Dirs | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &name : leftovers)
        std::printf("note: %s/%s was left by a build that was cut off (or is still running); remove it when no "
                    "build runs\n",
                    qPrintable(out), qPrintable(name));
    // In OUT_DIR, so that the finished folders can be renamed into place.
    QTemporaryDir staging(out + QStringLiteral("/.building-XXXXXX"));
    QTemporaryDir work;
    if (!staging.isValid() || !work.isValid())
        return fail(QStringLiteral("cannot create a folder to build in")), 1;
    const QString dist = staging.filePath(QStringLiteral("dist"));
    const QString updates = staging.filePath(QStringLiteral("updates"));
    for (const QString &dir : {dist, updates}) {
        if (!QDir().mkpath(dir))
            return fail(QStringLiteral("cannot create ") + dir), 1;
    }
    const QString stage = work.filePath(QStringLiteral("stage"));
    QString error = stagePackages(examples, vornsm, stage);
    if (error.isEmpty())
        error = buildDistribution(examples, stage, dist);
    if (error.isEmpty())
        error = buildUpdates(examples, stage, updates, work.filePath(QStringLiteral("scratch")));
    for (const QString &dir : {dist, updates}) {
        if (error.isEmpty())
            error = writeRecord(dir);
    }
    for (const QString &name : folders) {
        if (error.isEmpty())
            error = moveIntoPlace(staging.path(), out, name);
    }
    if (!error.isEmpty())
        return fail(error), 1;
    std::printf("example distribution in %s/dist\nexample update server in %s/updates\n", qPrintable(out),
                qPrintable(out));
    return 0;
}
