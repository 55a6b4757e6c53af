// The automatic update road of the built program when a step of the bundle
// engine fails at a link: the run says so by its exit code, the update is
// taken back out, and nothing is written through the link that could not be
// removed.
#include "testmain.h"

#include "blackbox.h"
#include "testserver.h"
#include "treesnapshot.h"
#include "../update/updatesite.h"

#include <QTemporaryDir>
#include <QtTest>

using vorntest::RunResult;
using vorntest::Suite;
using vorntest::TestServer;
using vorntest::UpdateSite;

class TestBlackboxLinks : public QObject
{
    Q_OBJECT

    TestServer server;

private slots:
    void initTestCase() { QVERIFY2(server.start(), qPrintable(server.errorString())); }

    // The update makes a folder of lib/cur, a link to v1 that holds a file
    // of the suite's and one of the user's.  The link cannot be removed: the
    // run fails, the update is rolled back, and v1 is as it was; the next
    // run applies it.
    void linkThatCannotBeRemoved()
    {
        QTemporaryDir work;
        UpdateSite publisher(work.path());
        QVERIFY(UpdateSite::write(publisher.sources() + "common", "common 1"));
        QVERIFY(UpdateSite::write(publisher.sources() + "a.so", "a2"));
        QCOMPARE(publisher.published.makeBundle(publisher.publish(), UpdateSite::id(1), false, false, "2026-01-01",
                                                "cur becomes a folder",
                                                {"VORN/data/common.txt", "VORN/data/lib/cur/a.so"},
                                                {publisher.sources() + "common", publisher.sources() + "a.so"}, {}, {},
                                                {"VORN/data/lib/cur"}, {}, {}, {}, {}, {}, QString(), false, false),
                 QString());
        server.addFile("dist/sm_task.xml", vorntest::updateTask);
        for (const char *name : {"9.0-001.pck", "updates.xml"})
            server.addFile(QStringLiteral("dist/") + name, UpdateSite::read(publisher.publish() + name));

        Suite suite;
        QVERIFY(suite.isValid());
        suite.makeRestore();
        const QString data = suite.root() + "/data";
        QVERIFY(vorntest::buildTree(data, {"f|common.txt|common 0", "f|lib/v1/a.so|a1",
                                           "f|lib/v1/notes.txt|the user's", "l|lib/cur|v1"}));
        const vorntest::TreeSnapshot before = vorntest::snapshotTree(data);
        const QStringList autoRun{"-uri", server.baseUrl() + "/dist", "-auto"};

        vorntest::Fault fault;
        fault.match = "unlink:/data/lib/cur:1";
        fault.error = "EACCES";
        suite.injectFault(fault);
        const RunResult failed = suite.run(autoRun, false, 60000);
        suite.clearFault();
        QVERIFY2(failed.finished && failed.exitCode == 251, qPrintable(failed.describe()));
        QVERIFY2(failed.out.contains("   !!! cannot remove file '") && failed.out.contains("update 9.0-001 rolled back")
                     && failed.out.contains("THERE WERE ERRORS"),
                 qPrintable(failed.describe()));
        QVERIFY2(!failed.out.contains("lib/cur/a.so:"), qPrintable(failed.describe()));
        QCOMPARE(vorntest::describeDifference(before, vorntest::snapshotTree(data)), QString());
        CUpdateData installed;
        QCOMPARE(installed.readUpdatesFile(suite.root() + "/restore/restores.xml", true), QString());
        QCOMPARE(installed.count(), 0);

        const RunResult next = suite.run(autoRun, false, 60000);
        QVERIFY2(next.finished && next.exitCode == 0 && !next.out.contains("ERRORS"), qPrintable(next.describe()));
        QVERIFY(QFileInfo(data + "/lib/cur").isDir() && !QFileInfo(data + "/lib/cur").isSymLink());
        QCOMPARE(suite.readFile(data + "/lib/cur/a.so"), QByteArray("a2"));
        QCOMPARE(suite.readFile(data + "/lib/v1/a.so"), QByteArray("a1"));
        QCOMPARE(suite.readFile(data + "/lib/v1/notes.txt"), QByteArray("the user's"));
    }
};

VORN_TEST_CORE_MAIN(TestBlackboxLinks)
#include "tst_blackbox_links.moc"
