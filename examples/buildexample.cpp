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
//   vorn_example_builder EXAMPLES_DIR OUT_DIR VORNSM
#include "update/updatedata.h"
#include "update/updateitem.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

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

QString buildDistribution(const QString &examples, const QString &stage, const QString &dist)
{
    const QString source = examples + QStringLiteral("/distribution/");
    for (const char *name : {"sm_task.xml", "unpack.sh"}) {
        if (!copyFile(source + QLatin1String(name), dist + QLatin1Char('/') + QLatin1String(name)))
            return QStringLiteral("cannot copy ") + QLatin1String(name);
    }
    QByteArray listing;
    QString error;
    for (const Package &p : packages) {
        const QString archive = dist + QLatin1Char('/') + QLatin1String(p.fileName);
        const bool gzip = archive.endsWith(QLatin1String(".gz"));
        // Sorted names and owner 0, so an unpacking root does not hand the files to a build user.
        if (!run(QStringLiteral("tar"),
                 {gzip ? QStringLiteral("-czf") : QStringLiteral("-cf"), archive, QStringLiteral("--sort=name"),
                  QStringLiteral("--owner=0"), QStringLiteral("--group=0"), QStringLiteral("--numeric-owner"),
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
    QFile::remove(updates + QStringLiteral("/restores.xml"));
    return published.writeUpdatesFile(updates + QStringLiteral("/updates.xml"));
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
    const QString dist = out + QStringLiteral("/dist");
    const QString updates = out + QStringLiteral("/updates");
    for (const QString &dir : {dist, updates}) {
        QDir(dir).removeRecursively();
        if (!QDir().mkpath(dir))
            return fail(QStringLiteral("cannot create ") + dir), 1;
    }
    QTemporaryDir work;
    if (!work.isValid())
        return fail(QStringLiteral("no temporary folder")), 1;
    const QString stage = work.filePath(QStringLiteral("stage"));
    QString error = stagePackages(examples, vornsm, stage);
    if (error.isEmpty())
        error = buildDistribution(examples, stage, dist);
    if (error.isEmpty())
        error = buildUpdates(examples, stage, updates, work.filePath(QStringLiteral("scratch")));
    if (!error.isEmpty())
        return fail(error), 1;
    std::printf("example distribution in %s\nexample update server in %s\n", qPrintable(dist),
                qPrintable(updates));
    return 0;
}
