// Update description files read and built into a bundle, from a source tree
// with a canary folder beside it (reached by links, by ".." before and after
// them, by "\" in a description and in a file's name, and the like).
// Nothing outside the update folder changes, no byte from outside the source
// tree reaches the bundle, every entry found in a copied folder is a path and
// one code, and a bundle that was built reads back whole and is the one its
// list names.
//
// Run it as an unprivileged user (scripts/fuzz.sh does): a fault here writes
// files where the input says, and as root it could reach any of them.

#include "fuzz/bundlerecord.h"
#include "fuzz/fuzzsupport.h"
#include "update/bundlestream.h"
#include "update/description.h"
#include "update/updatedata.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kCanary = "CANARY-OUTSIDE-THE-SOURCE-TREE";

QString base;
QString tree;
QString updates;
QString descriptionFile;
QMap<QString, QString> outsideBefore;

void writeFile(const QString &path, const QByteArray &content, mode_t mode = 0644)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        vornfuzz::fail("cannot write the fixture", path);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

void clearUpdates()
{
    const QStringList names = QDir(updates).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                      | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString path = updates + QLatin1Char('/') + name;
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

// The name that an entry gives a file found in a copied folder: its path
// less the longest destination written for a folder that it begins with,
// which may hold anything the description wrote.
QString foundName(const QString &entry, const QStringList &written)
{
    const QString path = entry.section(QLatin1Char(':'), 0, 0);
    int longest = 0;
    for (const QString &destination : written) {
        QString base = destination.section(QLatin1Char(':'), 0, 0);
        if (!base.endsWith(QLatin1Char('/')))
            base += QLatin1Char('/');
        if (base == QLatin1String("/"))
            base.clear();
        if (path.startsWith(base) && base.size() > longest)
            longest = base.size();
    }
    return path.mid(longest);
}

// The bundle reads back whole, holds no canary byte, and is what the list
// records under the description's id.  An entry that the description does
// not name came from a copied folder: its path holds no ":" or "\", and one
// code follows it.
void checkBuilt(const QString &id, const QStringList &written)
{
    CUpdateData list;
    if (!list.readUpdatesFile(updates + QStringLiteral("/updates.xml"), false).isEmpty() || list.count() != 1
        || list.items.first()->id != id)
        vornfuzz::fail("the list does not record the bundle that was built", id);
    const QString bundleFile = updates + QLatin1Char('/') + id + QStringLiteral(".pck");
    QFile file(bundleFile);
    if (!file.open(QIODevice::ReadOnly))
        vornfuzz::fail("the list names a bundle that is not there", bundleFile);
    const QByteArray bytes = file.readAll();
    if (QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex())
        != list.items.first()->checksum)
        vornfuzz::fail("the list records another checksum than the bundle's");
    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    bundle::Reader reader(&device);
    bundle::Header header;
    if (!reader.readHeader(&header) || header.id != id)
        vornfuzz::fail("a bundle that was built does not read back", reader.error());
    for (const QString &entry : header.copyDestinations + header.replaceDestinations) {
        if (!written.contains(entry)
            && (entry.count(QLatin1Char(':')) != 1 || foundName(entry, written).contains(QLatin1Char('\\'))))
            vornfuzz::fail("a name found in a copied folder is not carried as it is", entry);
    }
    const int records = header.copyDestinations.size() + header.replaceDestinations.size();
    for (int i = 0; i < records; ++i) {
        if (vornfuzz::nextRecord(reader).contains(kCanary))
            vornfuzz::fail("a file from outside the source tree is in the bundle",
                           i < header.copyDestinations.size() ? header.copyDestinations.at(i) : QString());
    }
    if (reader.remaining() != 0)
        vornfuzz::fail("a bundle that was built holds more than its records");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    vornfuzz::initialise(argc, argv);
    base = vornfuzz::scratchPath() + QStringLiteral("/build");
    tree = base + QStringLiteral("/tree");
    updates = base + QStringLiteral("/updates");
    descriptionFile = vornfuzz::scratchPath() + QStringLiteral("/update.dsc");
    writeFile(tree + QStringLiteral("/a.txt"), "alpha\n");
    writeFile(tree + QStringLiteral("/bin/tool"), "#!/bin/sh\n", 0755);
    writeFile(tree + QStringLiteral("/share/b.txt"), "beta\n");
    writeFile(tree + QStringLiteral("/share/deep/c.txt"), "gamma\n");
    // Names that, read as entries, lead out of the tree or carry a code.
    writeFile(tree + QStringLiteral("/docs/b.txt"), "beta\n");
    writeFile(tree + QStringLiteral("/docs/..\\..\\canary\\secret"), "a name\n");
    writeFile(tree + QStringLiteral("/colon/a"), "a\n");
    writeFile(tree + QStringLiteral("/colon/a:7777"), "a with a code\n");
    writeFile(tree + QStringLiteral("/colon/z:dat"), "z\n");
    writeFile(base + QStringLiteral("/canary/secret"), kCanary);
    writeFile(base + QStringLiteral("/canary/sub/inner"), kCanary + " inner");
    writeFile(base + QStringLiteral("/treex/secret"), kCanary + " sibling");
    QFile::link(QStringLiteral("a.txt"), tree + QStringLiteral("/a-link"));
    QFile::link(QStringLiteral("share"), tree + QStringLiteral("/share-link"));
    QFile::link(QStringLiteral("../canary/secret"), tree + QStringLiteral("/key"));
    QFile::link(QStringLiteral("../../canary"), tree + QStringLiteral("/share/out"));
    QFile::link(QStringLiteral("nowhere"), tree + QStringLiteral("/dangling"));
    // "up/../secret" is the canary: the kernel takes ".." after the link.
    QFile::link(QStringLiteral("../canary/sub"), tree + QStringLiteral("/up"));
    QDir().mkpath(updates);
    outsideBefore = vornfuzz::snapshotBelow(base, {updates});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    clearUpdates();
    const QByteArray sourceBase = QFile::encodeName(tree) + '/';
    {
        QFile file(descriptionFile);
        if (!file.open(QIODevice::WriteOnly))
            vornfuzz::fail("cannot write the description");
        file.write("!SOURCE_BASE: " + sourceBase + '\n');
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }

    QStringList copyDestinations, copySources, replaceDestinations, replaceSources, removeList, backupList,
        permissionList, linkNames, linkTargets, commands;
    QString id, date, readBase, description, message;
    bool onhold = false;
    bool blocking = false;
    const QString readError = readDescriptionFile(descriptionFile, copyDestinations, copySources,
                                                  replaceDestinations, replaceSources, removeList, backupList,
                                                  permissionList, linkNames, linkTargets, commands, id, date,
                                                  readBase, description, message, onhold, blocking);
    // Sources written as absolute paths, or below another base, may name any
    // file on purpose: the property is about those below the tree.
    bool belowTheTree = readError.isEmpty() && readBase == QFile::decodeName(sourceBase);
    for (const QString &source : copySources + replaceSources)
        belowTheTree = belowTheTree && source.startsWith(readBase);
    if (!belowTheTree)
        return 0;

    CUpdateData builder;
    const QString error = builder.makeBundleFromDescription(updates, descriptionFile, true, false);
    qInfo("built: %s", qPrintable(error.isEmpty() ? QStringLiteral("yes") : error));
    const QString changed = vornfuzz::describeChange(outsideBefore, vornfuzz::snapshotBelow(base, {updates}));
    if (!changed.isEmpty())
        vornfuzz::fail("a file outside the update folder changed", changed);
    if (error.isEmpty()) {
        checkBuilt(id, copyDestinations + replaceDestinations);
    } else if (!QDir(updates).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                    .isEmpty()) {
        vornfuzz::fail("a build that failed left files behind", error);
    }
    return 0;
}
