// Copying and removing files and folders on a real file system.
#include "testmain.h"
#include "treesnapshot.h"

#include "qtx/filefunctions.h"

#include <QTemporaryDir>

// Runs the copy and remove functions on real files, each test in its own temporary directory that
// vanishes when the test ends. Return values are checked together with what is left on disk, so a
// call that reports success but harms other files still fails. The removal tests put symbolic
// links inside the tree and at its root, with the link targets outside it as the data that must
// survive.
class TestFileFunctions : public QObject
{
    Q_OBJECT
private slots:
    void copyFile()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("source.txt");
        QVERIFY(vorntest::writeFile(source, "new"));

        // Into an existing directory, under the source's name.
        QDir(dir.path()).mkdir("target");
        QVERIFY(qtx::copyFile(source, dir.filePath("target")));
        QCOMPARE(vorntest::readFile(dir.filePath("target/source.txt")), QByteArray("new"));

        // Onto an existing file: replaced.
        QVERIFY(vorntest::writeFile(dir.filePath("old.txt"), "old content"));
        QVERIFY(qtx::copyFile(source, dir.filePath("old.txt")));
        QCOMPARE(vorntest::readFile(dir.filePath("old.txt")), QByteArray("new"));

        // To a new name.
        QVERIFY(qtx::copyFile(source, dir.filePath("fresh.txt")));
        QCOMPARE(vorntest::readFile(dir.filePath("fresh.txt")), QByteArray("new"));

        // Nothing left behind but the files asked for.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
                 QStringList({"fresh.txt", "old.txt", "source.txt"}));
    }

    void failedCopyKeepsTheTarget()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("keep.txt");
        QVERIFY(vorntest::writeFile(target, "precious"));
        // With no source to read, the copy must fail before it touches the target.
        QVERIFY(!qtx::copyFile(dir.filePath("absent.txt"), target));
        QCOMPARE(vorntest::readFile(target), QByteArray("precious"));
        // Copying a file onto itself counts as success, and the content must not be emptied on the
        // way.
        QVERIFY(qtx::copyFile(target, target));
        QCOMPARE(vorntest::readFile(target), QByteArray("precious"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.txt"});
    }

    void removeDirectory()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath("tree");
        QVERIFY(vorntest::writeFile(root + "/a.txt", "a"));
        // A default directory listing omits dot files on Unix; one left behind would keep the
        // folder from being removed.
        QVERIFY(vorntest::writeFile(root + "/.hidden", "h"));
        QVERIFY(vorntest::writeFile(root + "/sub/deeper/b.txt", "b"));
        QDir().mkpath(root + "/empty");
        QVERIFY(qtx::removeDirectory(root));
        QVERIFY(!QFileInfo::exists(root));
        // The tree is gone by now, and removing a missing directory reports failure.
        QVERIFY(!qtx::removeDirectory(root));
    }

    void removeDirectoryLeavesLinkTargets()
    {
        QTemporaryDir dir;
        const QString outside = dir.filePath("outside");
        QVERIFY(vorntest::writeFile(outside + "/keep.txt", "keep"));
        const QString root = dir.filePath("tree");
        QDir().mkpath(root);
        // Following this link instead of unlinking it would delete keep.txt outside the tree.
        QVERIFY(QFile::link(outside, root + "/linked-dir"));
        QVERIFY(QFile::link(outside + "/keep.txt", root + "/linked-file"));
        // QFileInfo::exists() follows links and is false for this one, yet the entry must go or
        // the root stays non-empty.
        QVERIFY(QFile::link(dir.filePath("nowhere"), root + "/dangling"));
        QVERIFY(qtx::removeDirectory(root));
        QVERIFY(!QFileInfo::exists(root));
        QCOMPARE(vorntest::readFile(outside + "/keep.txt"), QByteArray("keep"));
    }

    void removeDirectoryGivenALinkRemovesTheLink_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("bare") << "";
        // A trailing slash makes the system resolve the link to its directory, so the path needs
        // care before it is tested for being a link.
        QTest::newRow("trailing slash") << "/";
    }
    void removeDirectoryGivenALinkRemovesTheLink()
    {
        QFETCH(QString, suffix);
        QTemporaryDir dir;
        const QString outside = dir.filePath("outside");
        QVERIFY(vorntest::writeFile(outside + "/keep.txt", "keep"));
        const QString link = dir.filePath("link");
        QVERIFY(QFile::link(outside, link));
        QVERIFY(qtx::removeDirectory(link + suffix));
        // isSymLink() looks at the link itself; exists() would follow it to the target.
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(vorntest::readFile(outside + "/keep.txt"), QByteArray("keep"));
    }
};

VORN_TEST_CORE_MAIN(TestFileFunctions)
#include "tst_filefunctions.moc"
