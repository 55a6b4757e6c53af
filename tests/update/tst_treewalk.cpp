// The maintainer tools' tree walk at its edges: a tree deeper than a path
// may be long, and a tree that holds a bind mount of itself.
#include "descriptionbundle.h"
#include "testmain.h"
#include "treesnapshot.h"

#include "update/bundlestream.h"
#include "update/treewalk.h"
#include "update/updatedata.h"

#include <QBuffer>
#include <QProcess>
#include <QTemporaryDir>

#include <climits>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes contents to a file below root at a path of any length, made folder
// by folder relative to the one before; "" when all went well.
QString writeDeep(const QString &root, const QStringList &folders, const QByteArray &name,
                  const QByteArray &contents)
{
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const QString &folder : folders) {
        const QByteArray part = QFile::encodeName(folder);
        if (fd < 0 || (::mkdirat(fd, part.constData(), 0755) != 0 && errno != EEXIST))
            return "cannot make " + folder;
        const int next = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    const int file = fd < 0 ? -1 : ::openat(fd, name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
    if (fd >= 0)
        ::close(fd);
    // Whatever the umask: as an installation holds it.
    const bool written = file >= 0 && ::fchmod(file, 0664) == 0
        && ::write(file, contents.constData(), size_t(contents.size())) == contents.size();
    if (file >= 0)
        ::close(file);
    return written ? QString() : "cannot write " + QString::fromLatin1(name);
}

// QTemporaryDir removes by full paths, which stop at the length limit.
struct DeepRemoval
{
    QString path;
    ~DeepRemoval() { QProcess::execute("rm", {"-rf", "--", path}); }
};

} // namespace

class TestTreeWalk : public QObject
{
    Q_OBJECT
private slots:
    // Paths are found as the kernel finds them, but nothing outside the
    // folder is ever reached, and what is found is what is opened.
    void findingBelowAFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("follow");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("contents");
        const auto row = [](const char *name, const char *path, bool follow, treewalk::Kind kind,
                            const QByteArray &contents = QByteArray()) {
            QTest::newRow(name) << path << follow << int(kind) << contents;
        };
        row("file", "sub/a.txt", true, treewalk::Kind::File, "a");
        row("folder", "sub", true, treewalk::Kind::Directory);
        row("the folder itself", "sub/..", true, treewalk::Kind::Directory);
        row("link to a file", "lib/current/core.so", true, treewalk::Kind::File, "core");
        row("link not followed", "lib/current", false, treewalk::Kind::Link);
        row("dots after a link", "inner/../top.txt", true, treewalk::Kind::File, "top");
        row("out and back in", "sub/../../tree/top.txt", true, treewalk::Kind::File, "top");
        row("absolute link inside", "abs/a.txt", true, treewalk::Kind::File, "a");
        row("dots out", "../canary/secret", true, treewalk::Kind::Outside);
        row("dots after a link, out", "out/../secret", true, treewalk::Kind::Outside);
        row("absolute link out", "key", true, treewalk::Kind::Outside);
        row("out through a folder link", "shared/secret", true, treewalk::Kind::Outside);
        row("missing", "sub/none", true, treewalk::Kind::Missing);
        row("below a file", "top.txt/x", true, treewalk::Kind::Missing);
        row("dangling link", "dangling", true, treewalk::Kind::Missing);
        row("link loop", "loop", true, treewalk::Kind::Unreadable);
        row("FIFO, not opened for ever", "pipe", true, treewalk::Kind::Other);
    }
    void findingBelowAFolder()
    {
        QFETCH(QString, path);
        QFETCH(bool, follow);
        QFETCH(int, kind);
        QFETCH(QByteArray, contents);
        QTemporaryDir tmp;
        const QString tree = tmp.filePath("tree");
        QVERIFY(vorntest::writeFile(tree + "/top.txt", "top"));
        QVERIFY(vorntest::writeFile(tree + "/sub/a.txt", "a"));
        QVERIFY(vorntest::writeFile(tree + "/lib/v2/core.so", "core"));
        QVERIFY(vorntest::writeFile(tmp.filePath("canary/secret"), "CANARY"));
        QVERIFY(QDir().mkpath(tmp.filePath("canary/dir")));
        QVERIFY(vorntest::makeLink("v2", tree + "/lib/current"));
        QVERIFY(vorntest::makeLink("sub", tree + "/inner"));
        QVERIFY(vorntest::makeLink(tree + "/sub", tree + "/abs"));
        QVERIFY(vorntest::makeLink("../canary/dir", tree + "/out"));
        QVERIFY(vorntest::makeLink(tmp.filePath("canary/secret"), tree + "/key"));
        QVERIFY(vorntest::makeLink("../canary", tree + "/shared"));
        QVERIFY(vorntest::makeLink("nowhere", tree + "/dangling"));
        QVERIFY(vorntest::makeLink("loop", tree + "/loop"));
        QCOMPARE(::mkfifo(QFile::encodeName(tree + "/pipe").constData(), 0644), 0);

        treewalk::Opener opener(tree);
        // Each path twice, the second time from the folders the first one
        // left open.
        for (int round = 0; round < 2; ++round) {
            treewalk::Found found = follow ? opener.open(path) : opener.look(path, false);
            QCOMPARE(int(found.kind), kind);
            if (found.kind != treewalk::Kind::File)
                continue;
            QFile file;
            QVERIFY(file.open(found.handle.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
            QCOMPARE(file.readAll(), contents);
            QCOMPARE(opener.open("lib/v2/core.so").kind, treewalk::Kind::File);
        }
    }

    // The walk reaches a file whose path, where the trees lie, is longer
    // than the system takes in one piece: the comparison reads it the same
    // way and the builder packs it, so nothing is left out of the update, as
    // long as an installation can hold its path.  One whose path no
    // installation can hold (it would fail half-way through the update) is
    // refused by both, naming it, with nothing published.
    void fileBeyondThePathLengthLimit_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("installable");
        QTest::newRow("beyond the limit where the trees lie") << 79 << true;
        QTest::newRow("beyond the limit of any installation") << 90 << false;
    }
    void fileBeyondThePathLengthLimit()
    {
        QFETCH(int, depth);
        QFETCH(bool, installable);
        QTemporaryDir tmp;
        DeepRemoval removal{tmp.path()};
        QStringList folders;
        for (int i = 0; i < depth; ++i)
            folders << QString("%1").arg(i, 2, 10, QChar('0')) + QString(46, 'd');
        const QString deep = folders.join('/') + "/x.txt";
        const QString trees = tmp.filePath(QString(200, 't'));
        QVERIFY(trees.size() + deep.size() > PATH_MAX);
        QCOMPARE(deep.size() < PATH_MAX - 100, installable);
        const QString o = trees + "/old";
        const QString n = trees + "/new";
        for (const QString &tree : {o, n}) {
            QVERIFY(vorntest::writeFile(tree + "/ok.txt", "ok", 0664));
            QVERIFY(QFile::setPermissions(tree + "/ok.txt", QFileDevice::Permissions(0x6664)));
        }
        QCOMPARE(writeDeep(o, folders, "x.txt", "old"), QString());
        QCOMPARE(writeDeep(n, folders, "x.txt", "new"), QString());
        // The same on both sides, permissions included: nothing to list.
        QCOMPARE(writeDeep(o, folders, "y.txt", "same"), QString());
        QCOMPARE(writeDeep(n, folders, "y.txt", "same"), QString());

        CUpdateData data;
        QStringList destinations, sources, removals, permissions;
        const QString description = "!SOURCE_BASE: " + n + "\n!UPDATE_COPY\n*:dat < " + deep + "\n!END\n";
        if (!installable) {
            const QString refused = "'" + deep + "' is too long for a path in an installation";
            QCOMPARE(data.listTree(n, destinations, sources, false), refused);
            QCOMPARE(data.diffTrees(o, n, destinations, sources, removals, permissions, false), refused);
            QVERIFY(sources.isEmpty() && destinations.isEmpty());
            QCOMPARE(vorntest::buildInto(tmp, description.toUtf8(), &data),
                     "Update entry '" + deep + "' is too long for a path in an installation");
            return;
        }
        QCOMPARE(data.listTree(n, destinations, sources, false), QString());
        QCOMPARE(sources, QStringList({deep, folders.join('/') + "/y.txt", "ok.txt"}));
        QCOMPARE(data.diffTrees(o, n, destinations, sources, removals, permissions, false), QString());
        QCOMPARE(sources, QStringList({deep}));
        QCOMPARE(destinations, QStringList({"*:dat"}));
        QVERIFY(removals.isEmpty());
        QVERIFY(permissions.isEmpty());

        // Built from the derived description, the bundle carries the file.
        QCOMPARE(vorntest::buildInto(tmp, description.toUtf8(), &data), QString());
        QFile bundle(tmp.filePath("updates") + "/9.0-001.pck");
        QVERIFY(bundle.open(QIODevice::ReadOnly));
        bundle::Reader reader(&bundle);
        bundle::Header header;
        QVERIFY(reader.readHeader(&header));
        QCOMPARE(header.copyDestinations, QStringList({deep + ":dat"}));
        QByteArray contents;
        QBuffer sink(&contents);
        QVERIFY(sink.open(QIODevice::WriteOnly));
        QCOMPARE(reader.readRecord(&sink), bundle::Reader::RecordOk);
        QCOMPARE(contents, QByteArray("new"));
    }

    // Every real folder is walked once: a bind mount of the tree inside
    // itself adds nothing.  Mounting needs a mount namespace of its own,
    // which some sandboxes refuse.
    void bindMountOfItsOwnTree()
    {
        QTemporaryDir tmp;
        const QString tree = tmp.filePath("tree");
        QVERIFY(vorntest::writeFile(tree + "/x", "x", 0664));
        QVERIFY(vorntest::writeFile(tree + "/sub/y", "y", 0664));
        QVERIFY(QDir().mkpath(tree + "/a"));
        QProcess probe;
        probe.start("unshare", {"-rm", "true"});
        const bool ran = probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit;
        if (!ran || probe.exitCode() != 0)
            QSKIP(qPrintable("no mount namespace here: unshare -rm "
                             + (ran ? QString::fromLocal8Bit(probe.readAllStandardError()).trimmed()
                                    : probe.errorString())));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VORN_WALK_TREE", tree);
        child.setProcessEnvironment(env);
        child.start("unshare", {"-rm", "sh", "-c",
                                "mount --bind \"$1\" \"$1/a\" || exit 77; exec \"$2\" childWalk -o /dev/null,txt",
                                "sh", tree, QCoreApplication::applicationFilePath()});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput();
        if (child.exitCode() == 77)
            QSKIP(qPrintable("a bind mount is refused here: " + QString::fromLocal8Bit(child.readAllStandardError())));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 (out + child.readAllStandardError()).constData());
        QCOMPARE(out, QByteArray("walk: \nfiles: sub/y,x\nfolders: sub\nlist: \nsources: sub/y,x\n"));
    }

    void childWalk()
    {
        const QString tree = qEnvironmentVariable("VORN_WALK_TREE");
        if (tree.isEmpty())
            QSKIP("run by bindMountOfItsOwnTree");
        // Only where the mount really stands.
        struct stat top, mounted;
        QCOMPARE(::stat(QFile::encodeName(tree).constData(), &top), 0);
        QCOMPARE(::stat(QFile::encodeName(tree + "/a").constData(), &mounted), 0);
        QCOMPARE(mounted.st_ino, top.st_ino);
        treewalk::Listing listing;
        const QString error = treewalk::listFiles(tree, true, &listing);
        CUpdateData data;
        QStringList destinations, sources;
        const QString listed = data.listTree(tree, destinations, sources, false);
        std::printf("walk: %s\nfiles: %s\nfolders: %s\nlist: %s\nsources: %s\n", qPrintable(error),
                    qPrintable(listing.files.join(',')), qPrintable(listing.directories.join(',')),
                    qPrintable(listed), qPrintable(sources.join(',')));
        std::fflush(stdout);
    }
};

VORN_TEST_CORE_MAIN(TestTreeWalk)
#include "tst_treewalk.moc"
