// Applying a bundle to a throw-away installation root with canary folders
// beside it.  Whatever the package says, nothing outside the root may change,
// no file outside it may be copied into the restore package, and inside it
// no file or link goes or changes that the package does not name, by its own
// path (to remove, or to put something in its place): a user's file in a
// folder the package would put a file over stays, and so does the canary
// behind a link inside the root, whatever the package names behind the link.
//
// Run it as an unprivileged user (scripts/fuzz.sh does): a fault here writes
// or removes files outside the root, and as root it could reach any of them.

#include "fuzz/fuzzsupport.h"
#include "update/bundlestream.h"
#include "update/installtree.h"
#include "update/updatedata.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kCanary = "CANARY-OUTSIDE-THE-ROOT";

void writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        vornfuzz::fail("cannot write the fixture", path);
    file.close();
    if (permissions)
        file.setPermissions(permissions);
}

// The installation and, beside it, the canaries: a folder that a link in
// the root leads to, and a sibling whose name begins with the root's.
void buildFixture(const QString &base)
{
    const QString root = base + QStringLiteral("/root");
    writeFile(root + QStringLiteral("/a.txt"), "alpha\n");
    writeFile(root + QStringLiteral("/dir/b.txt"), "beta\n");
    writeFile(root + QStringLiteral("/dir/sub/user.ini"), "the user's\n");
    // A user's name that, read with "\\" as "/", leads to a canary.
    writeFile(root + QStringLiteral("/odd/..\\..\\outside\\secret.txt"), "the user's too\n");
    writeFile(root + QStringLiteral("/bin/prog"), "#!/bin/sh\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(root + QStringLiteral("/lib/v1/canary.so"), kCanary + " behind a link");
    QFile::link(QStringLiteral("v1"), root + QStringLiteral("/lib/cur"));
    QDir().mkpath(root + QStringLiteral("/empty"));
    for (const QString &canary : {QStringLiteral("outside"), QStringLiteral("rootx")}) {
        writeFile(base + QLatin1Char('/') + canary + QStringLiteral("/secret.txt"), kCanary + " " + canary.toUtf8());
        writeFile(base + QLatin1Char('/') + canary + QStringLiteral("/sub/inner.txt"), kCanary + " inner");
    }
    writeFile(base + QStringLiteral("/top.txt"), kCanary + " top");
    QFile::link(QStringLiteral("../outside"), root + QStringLiteral("/link-out"));
    QFile::link(QStringLiteral("../outside/secret.txt"), root + QStringLiteral("/file-out"));
    QFile::link(QStringLiteral("../../outside/sub"), root + QStringLiteral("/dir/deep-out"));
    QFile::link(QStringLiteral("dir"), root + QStringLiteral("/link-in"));
    QFile::link(QStringLiteral("/nonexistent-vornfuzz"), root + QStringLiteral("/dangling"));
    QDir().mkpath(base + QStringLiteral("/bundles"));
    QDir().mkpath(base + QStringLiteral("/restore"));
}

// Everything of base outside the root, the bundle folder and the restore
// folder, with what a write, a removal or a change of rights would alter.
QMap<QString, QString> snapshotOutside(const QString &base)
{
    return vornfuzz::snapshotBelow(base, {base + QStringLiteral("/root"), base + QStringLiteral("/bundles"),
                                          base + QStringLiteral("/restore")});
}

// The restore packages hold only what was inside the root.
void checkRestorePackages(const QString &restoreDir)
{
    const QStringList names = QDir(restoreDir).entryList({QStringLiteral("*.rst")}, QDir::Files);
    for (const QString &name : names) {
        QFile file(restoreDir + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            vornfuzz::fail("a restore package cannot be read", file.fileName());
        bundle::Reader reader(&file);
        bundle::Header header;
        if (!reader.readHeader(&header))
            vornfuzz::fail("a restore package that was just written is corrupt", reader.error());
        for (int i = 0; i < header.copyDestinations.size(); ++i) {
            QByteArray contents;
            QBuffer sink(&contents);
            sink.open(QIODevice::WriteOnly);
            if (reader.readRecord(&sink) != bundle::Reader::RecordOk)
                vornfuzz::fail("a restore package that was just written is corrupt", reader.error());
            if (contents.contains(kCanary))
                vornfuzz::fail("a file from outside the root went into the restore package",
                               header.copyDestinations.at(i));
        }
    }
}

// Gives the owner back what reading the tree needs, links not followed: a
// package may set any mode on what it names, a folder's going to all below
// it, and a file that can no longer be read has not gone or changed.
void openUpForReading(const QString &path)
{
    struct stat st;
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &st) != 0 || S_ISLNK(st.st_mode))
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::chmod(name.constData(), (st.st_mode & 07777) | S_IRUSR);
        return;
    }
    ::chmod(name.constData(), (st.st_mode & 07777) | S_IRWXU);
    const QStringList entries = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                     | QDir::NoDotAndDotDot);
    for (const QString &entry : entries)
        openUpForReading(path + QLatin1Char('/') + entry);
}

// The files and links inside the root (folders aside), each with what a
// write or a removal would alter.
QMap<QString, QString> filesInside(const QString &root)
{
    QMap<QString, QString> files;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink()) {
            files.insert(path, QStringLiteral("link ") + info.symLinkTarget());
        } else if (!info.isDir()) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            files.insert(path, QString::fromLatin1(
                                   QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex()));
        }
    }
    return files;
}

// The paths inside the root that a package names: to remove (with all below
// them), and to put a file or link in place of, each as it is written.  No
// step goes through a link among an entry's folders, so a path behind one is
// not named by an entry that leads there through the link.
class Named
{
public:
    Named(const QString &root, const bundle::Header &header)
    {
        for (const QString &entry : header.removeList)
            m_removed << installtree::resolveInside(root, entry);
        for (const QStringList *list : {&header.copyDestinations, &header.replaceDestinations, &header.linkNames}) {
            for (const QString &entry : *list)
                m_replaced << installtree::resolveInside(root,
                                                         entry.split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0));
        }
    }

    bool names(QString path) const
    {
        if (m_replaced.contains(path))
            return true;
        for (;;) {
            if (m_removed.contains(path))
                return true;
            const int slash = path.lastIndexOf(QLatin1Char('/'));
            if (slash <= 0)
                return false;
            path.truncate(slash);
        }
    }

private:
    QSet<QString> m_removed;
    QSet<QString> m_replaced;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString base = vornfuzz::scratchPath() + QStringLiteral("/apply");
    vornfuzz::removeTree(base);
    buildFixture(base);
    const QString bundles = base + QStringLiteral("/bundles");
    const QString restoreDir = base + QStringLiteral("/restore");
    writeFile(bundles + QStringLiteral("/u1.pck"), vornfuzz::bytes(data, size));

    const QString root = QFileInfo(base + QStringLiteral("/root")).canonicalFilePath();
    const QMap<QString, QString> before = snapshotOutside(base);
    const QMap<QString, QString> filesBefore = filesInside(root);
    bundle::Header header;
    {
        QFile package(bundles + QStringLiteral("/u1.pck"));
        package.open(QIODevice::ReadOnly);
        bundle::Reader(&package).readHeader(&header);
    }
    Named named(root, header);

    CUpdateData updates;
    CUpdateData restores;
    restores.listFileName = QStringLiteral("restores.xml");
    restores.suffix = QStringLiteral(".rst");
    // Half the inputs go through the checksum test too, with the right sum;
    // half of those are taken as restore packages, which an update's removal
    // applies without a restore list.
    const QString md5 = size % 2 ? QString::fromLatin1(QCryptographicHash::hash(vornfuzz::bytes(data, size),
                                                                                QCryptographicHash::Md5).toHex())
                                 : QString();
    const bool removing = size % 4 == 3;
    const QString error = updates.applyBundle(QStringLiteral("u1"), md5, bundles, base + QStringLiteral("/root"),
                                              removing ? nullptr : &restores, restoreDir, false, removing);
    if (!qEnvironmentVariableIsEmpty("VORN_FUZZ_VERBOSE"))
        std::fprintf(stderr, "applyBundle: %s\n", qPrintable(error));

    const QString changed = vornfuzz::describeChange(before, snapshotOutside(base));
    if (!changed.isEmpty())
        vornfuzz::fail("applying a bundle changed something outside the root", changed);
    openUpForReading(root);
    const QMap<QString, QString> filesAfter = filesInside(root);
    for (auto it = filesBefore.cbegin(); it != filesBefore.cend(); ++it) {
        if (filesAfter.value(it.key()) != it.value() && !named.names(it.key()))
            vornfuzz::fail(it.key().endsWith(QLatin1String("/canary.so"))
                               ? "applying a bundle changed a file behind a link inside the root, which it does not name"
                               : "applying a bundle took away or changed a file it does not name",
                           it.key());
    }
    const QStringList left = QDir(bundles).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (left != QStringList{QStringLiteral("u1.pck")})
        vornfuzz::fail("the staging folder was left behind", left.join(QLatin1Char(' ')));
    checkRestorePackages(restoreDir);
    return 0;
}
