// The automatic update road of the built program against a real HTTP
// server: bundles built with the engine's writer are served beside the
// update list; the run downloads and applies them without a display.
#include "testmain.h"

#include "blackbox.h"
#include "testserver.h"
#include "../update/updatesite.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QtTest>

using vorntest::RunResult;
using vorntest::Suite;
using vorntest::TestServer;
using vorntest::UpdateSite;

namespace {

const QByteArray updateTask = "<task>\n<fetch type=\"updates_list\">updates.xml</fetch>\n"
                              "<page template=\"update_list\"><next>1</next><cancel>1</cancel></page>\n"
                              "<page template=\"downloads\"><back>1</back><next>1</next></page>\n"
                              "<page template=\"update\"><cancel>1</cancel></page>\n</task>\n";

} // namespace

class TestBlackboxUpdate : public QObject
{
    Q_OBJECT

    TestServer server;
    std::unique_ptr<QTemporaryDir> work;
    std::unique_ptr<UpdateSite> publisher;
    std::unique_ptr<Suite> suite;

    QString data(const QString &name) const { return suite->root() + "/data/" + name; }
    QString restore(const QString &name) const { return suite->root() + "/restore/" + name; }

    // Publishes bundles 1..n on the server.
    void publish(int n, const QStringList &messages = {})
    {
        for (int i = 1; i <= n; ++i) {
            QCOMPARE(publisher->publishBundle(i, messages.value(i - 1)), QString());
            server.addFile("dist/" + UpdateSite::id(i) + ".pck",
                           UpdateSite::read(publisher->publish() + UpdateSite::id(i) + ".pck"));
        }
        server.addFile("dist/updates.xml", UpdateSite::read(publisher->publish() + "updates.xml"));
    }
    RunResult runAuto() const
    {
        return suite->run({"-uri", server.baseUrl() + "/dist", "-auto"}, false, 60000);
    }

private slots:
    void initTestCase() { QVERIFY2(server.start(), qPrintable(server.errorString())); }
    void init()
    {
        server.clearRules();
        server.clearRequests();
        server.addFile("dist/sm_task.xml", updateTask);
        work = std::make_unique<QTemporaryDir>();
        publisher = std::make_unique<UpdateSite>(work->path());
        suite = std::make_unique<Suite>();
        suite->makeRestore();
        QVERIFY(suite->writeFile(data("common.txt"), "common 0"));
    }

    void automaticRunAppliesNewUpdates()
    {
        publish(3, {QString(), QStringLiteral("Please restart the {b}console{/b}.")});
        const RunResult r = runAuto();
        QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(suite->readFile(data("common.txt")), QByteArray("common 3"));
        for (int i = 1; i <= 3; ++i) {
            QCOMPARE(suite->readFile(data(QStringLiteral("only%1.txt").arg(i))), "only " + QByteArray::number(i));
            QVERIFY(QFile::exists(restore(UpdateSite::id(i) + ".rst")));
        }
        const QByteArray list = suite->readFile(restore("restores.xml"));
        QCOMPARE(list.count("<update>"), 3);
        QVERIFY(list.contains("<id>9.0-003</id>"));
        QVERIFY(!QFileInfo::exists(restore("tmp")));
        const QByteArray log = suite->readFile(restore("update.log"));
        QVERIFY2(log.startsWith("[") && log.contains(" --- applying update 9.0-001")
                     && log.contains(" --- applying update 9.0-003") && log.contains("--- DONE."),
                 log.constData());
        QVERIFY2(r.out.contains("VORN 9 AutoUpdate 324"), r.out.constData());
        QVERIFY2(r.out.contains("3 new update(s) detected"), r.out.constData());
        QVERIFY2(r.out.contains("Update 9.0-002 notice:"), r.out.constData());
        QVERIFY2(r.out.contains("Please restart the console."), r.out.constData());
        QVERIFY2(r.out.contains("\n --- DONE.\n"), r.out.constData());
        QVERIFY2(!r.out.contains("ERRORS"), r.out.constData());

        // A second run finds nothing new.
        const RunResult again = runAuto();
        QCOMPARE(again.exitCode, 0);
        QVERIFY2(again.out.contains("No new updates detected"), again.out.constData());

        // A later update arrives; the download folder went with the last run.
        QCOMPARE(publisher->publishBundle(4), QString());
        server.addFile("dist/" + UpdateSite::id(4) + ".pck", UpdateSite::read(publisher->publish() + UpdateSite::id(4) + ".pck"));
        server.addFile("dist/updates.xml", UpdateSite::read(publisher->publish() + "updates.xml"));
        const RunResult later = runAuto();
        QVERIFY2(later.finished && later.exitCode == 0, qPrintable(later.describe()));
        QCOMPARE(suite->readFile(data("common.txt")), QByteArray("common 4"));
        QCOMPARE(suite->readFile(restore("restores.xml")).count("<update>"), 4);
        QCOMPARE(suite->readFile(restore("update.log")).count("\n["), 1); // one entry a run that changed something
    }

    // A served bundle that is not the one the list describes changes nothing.
    void bundleWithAnotherChecksum()
    {
        publish(1);
        server.addFile("dist/" + UpdateSite::id(1) + ".pck", "not the bundle");
        const RunResult r = runAuto();
        QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
        QCOMPARE(suite->readFile(data("common.txt")), QByteArray("common 0"));
        QVERIFY(!QFile::exists(data("only1.txt")));
        QVERIFY(!suite->readFile(restore("restores.xml")).contains("<update>"));
        QVERIFY(!QFile::exists(restore(UpdateSite::id(1) + ".rst")));
        QVERIFY(QFile::exists(restore("tmp/") + UpdateSite::id(1) + ".pck")); // kept for another try
        QVERIFY2(r.out.contains("MD5 sum mismatch for update package"), r.out.constData());
        QVERIFY2(r.out.contains(" === THERE WERE ERRORS."), r.out.constData());
        QVERIFY2(r.out.contains(" ... Finished"), r.out.constData());
        // The update is still new: the exit code counts it.
        QCOMPARE(r.exitCode, 1);
        QVERIFY(suite->readFile(restore("update.log")).contains("MD5 sum mismatch"));
    }

    // Two automatic runs at once: the second finds the installation locked,
    // says so, and changes nothing; the first goes on undisturbed.
    void secondRunFindsTheInstallationLocked()
    {
        publish(2);
        server.answerDelayed("/dist/" + UpdateSite::id(1) + ".pck", 2000);
        std::unique_ptr<QProcess> first = suite->start({"-uri", server.baseUrl() + "/dist", "-auto"});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(restore("update.lock")).size() > 0, 10000);
        const RunResult second = runAuto();
        QVERIFY2(second.finished && !second.crashed, qPrintable(second.describe()));
        QCOMPARE(second.exitCode, 255);
        QVERIFY2(second.out.contains("Another run of Setup is changing the VORN setup at"), second.out.constData());
        QVERIFY2(second.out.contains("Nothing was changed by this run."), second.out.constData());
        QVERIFY2(!second.out.contains("Checking"), second.out.constData());

        const RunResult r = Suite::collect(*first, 60000);
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
        QCOMPARE(suite->readFile(data("common.txt")), QByteArray("common 2"));
        QCOMPARE(suite->readFile(restore("restores.xml")).count("<update>"), 2);
        QCOMPARE(suite->readFile(restore("update.log")).count("--- DONE."), 1);
        QVERIFY(!QFile::exists(restore("update.lock")));
    }

    // A run that died holding the lock does not block the next one; nor does
    // a lock file left empty long ago.
    void lockOfADeadRunIsTakenOver()
    {
        publish(1);
        server.answerDelayed("/dist/" + UpdateSite::id(1) + ".pck", 5000);
        std::unique_ptr<QProcess> first = suite->start({"-uri", server.baseUrl() + "/dist", "-auto"});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(restore("update.lock")).size() > 0, 10000);
        first->kill();
        QVERIFY(first->waitForFinished(5000));
        QVERIFY(QFile::exists(restore("update.lock")));
        server.clearRules();
        const RunResult r = runAuto();
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
        QCOMPARE(suite->readFile(data("common.txt")), QByteArray("common 1"));

        QVERIFY(suite->writeFile(restore("update.lock"), QByteArray()));
        QFile lock(restore("update.lock"));
        QVERIFY(lock.open(QIODevice::ReadWrite));
        QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        lock.close();
        const RunResult again = runAuto();
        QVERIFY2(again.finished && again.exitCode == 0, qPrintable(again.describe()));
        QVERIFY2(again.out.contains("No new updates detected"), again.out.constData());
    }

    // -check-active shows its window only for something new; with every
    // update installed it ends at once, quietly, with no window shown.
    void checkActiveWithNothingNew()
    {
        publish(2);
        QVERIFY(runAuto().finished);
        const RunResult r = suite->run({"-uri", server.baseUrl() + "/dist", "-check-active", "-timeout", "20000"},
                                       true, 30000);
        QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(suite->readFile(restore("restores.xml")).count("<update>"), 2);
    }
};

VORN_TEST_CORE_MAIN(TestBlackboxUpdate)
#include "tst_blackbox_update.moc"
