// The automatic update road of the built program against a real HTTP
// server: bundles built with the engine's writer are served beside the
// update list; the run downloads and applies them without a display.
#include "testmain.h"

#include "blackbox.h"
#include "pipereleaser.h"
#include "testserver.h"
#include "treesnapshot.h"
#include "../update/updatesite.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QtTest>

using vorntest::RunResult;
using vorntest::Suite;
using vorntest::TestServer;
using vorntest::UpdateSite;
using vorntest::updateTask;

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
    // Publishes bundle n alone, beside those published before.
    void publishOne(int n)
    {
        QCOMPARE(publisher->publishBundle(n), QString());
        server.addFile("dist/" + UpdateSite::id(n) + ".pck",
                       UpdateSite::read(publisher->publish() + UpdateSite::id(n) + ".pck"));
        server.addFile("dist/updates.xml", UpdateSite::read(publisher->publish() + "updates.xml"));
    }
    // Serves the server's restore packages of bundles 1..n.
    void publishRestorePackages(int n)
    {
        for (int i = 1; i <= n; ++i)
            server.addFile("dist/" + UpdateSite::id(i) + ".rst",
                           UpdateSite::read(publisher->publish() + UpdateSite::id(i) + ".rst"));
        server.addFile("dist/updates.xml", UpdateSite::read(publisher->publish() + "updates.xml"));
    }
    QByteArray checkSilent() const
    {
        const QString file = suite->path("check.txt");
        const RunResult r = suite->run({"-uri", server.baseUrl() + "/dist", "-check-silent", file});
        return r.finished ? suite->readFile(file) : QByteArray("<unfinished>");
    }
    QStringList installedIds() const
    {
        CUpdateData list;
        list.readUpdatesFile(restore("restores.xml"), false);
        QStringList ids;
        for (const CUpdateItem *item : list.items)
            ids << item->id;
        return ids;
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
        // A failed run says so by its exit code; the update is still new.
        QCOMPARE(r.exitCode, 251);
        QVERIFY(suite->readFile(restore("update.log")).contains("MD5 sum mismatch"));
        QCOMPARE(checkSilent(), QByteArray("1 1"));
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
        // Told once, on the console, where the message went.
        QVERIFY2(!second.err.contains(" *** "), qPrintable(second.describe()));

        const RunResult r = Suite::collect(*first, 60000);
        QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.describe()));
        QCOMPARE(suite->readFile(data("common.txt")), QByteArray("common 2"));
        QCOMPARE(suite->readFile(restore("restores.xml")).count("<update>"), 2);
        QCOMPARE(suite->readFile(restore("update.log")).count("--- DONE."), 1);
        QVERIFY(!QFile::exists(restore("update.lock")));
    }

    // A server that takes the connection and then sends nothing (or nothing
    // more): an automatic run gives the transfer up once nothing arrived for
    // its stall time-out, ends as for a connection error, with nothing
    // applied and the lock released; the next run applies both updates.
    // (This build of the program waits two seconds, vornsm two minutes.)
    void stalledServerEndsTheRun_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("task file, no answer") << "/dist/sm_task.xml" << qint64(TestServer::StallBeforeHeaders) << 255
                                              << QByteArray(" *** Setup has encountered a network problem:");
        QTest::newRow("bundle, part of it") << "/dist/" + UpdateSite::id(2) + ".pck" << qint64(100) << 251
                                            << QByteArray(" +++ Connection error: Update has encountered a network "
                                                          "problem:");
    }
    void stalledServerEndsTheRun()
    {
        QFETCH(QString, path);
        QFETCH(qint64, sent);
        suite = std::make_unique<Suite>(QStringLiteral("VORN"), QStringLiteral(VORNSM_SHORTSTALL_PATH));
        suite->makeRestore();
        QVERIFY(suite->writeFile(data("common.txt"), "common 0"));
        publish(2);
        server.answerStalled(path, sent);
        const RunResult r = suite->run({"-uri", server.baseUrl() + "/dist", "-auto"}, false, 60000);
        QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
        QTEST(r.exitCode, "exitCode");
        QFETCH(QByteArray, message);
        QVERIFY2(r.out.contains(message) || r.err.contains(message), qPrintable(r.describe()));
        // The console wraps its messages.
        QVERIFY2(QString::fromLocal8Bit(r.out + r.err).simplified().contains("Nothing arrived from the server for 2 seconds"),
                 qPrintable(r.describe()));
        QVERIFY(!QFile::exists(restore("update.lock")));
        QCOMPARE(installedIds(), QStringList());
        QCOMPARE(suite->readFile(data("common.txt")), QByteArray("common 0"));

        server.clearRules();
        const RunResult again = runAuto();
        QVERIFY2(again.finished && again.exitCode == 0, qPrintable(again.describe()));
        QCOMPARE(installedIds(), (QStringList{UpdateSite::id(1), UpdateSite::id(2)}));
    }

    // A run that died holding the lock does not block the next one; nor does
    // a lock file left empty long ago.
    // An outside applier works in restore/tmp (the count it is to reach
    // stands there): an automatic run changes nothing and touches none of
    // its files, and says so by its exit code.  Once the applier has failed,
    // the folder is free again.
    void automaticRunLeavesAHandedOffFolderAlone()
    {
        publish(1);
        const QString bundle = restore("tmp/") + UpdateSite::id(1) + ".pck";
        QVERIFY(suite->writeFile(bundle, "the applier's"));
        QVERIFY(suite->writeFile(restore("tmp/U_DONE"), "1\n"));
        const RunResult r = runAuto();
        QVERIFY2(r.finished && r.exitCode == 251, qPrintable(r.describe()));
        QVERIFY2(r.out.contains("An outside applier is working on the VORN setup"), r.out.constData());
        QCOMPARE(suite->readFile(bundle), QByteArray("the applier's"));
        QCOMPARE(suite->readFile(data("common.txt")), QByteArray("common 0"));
        QCOMPARE(installedIds(), QStringList());

        QVERIFY(suite->writeFile(restore("tmp/A_TERM"), ""));
        const RunResult after = runAuto();
        QVERIFY2(after.finished && after.exitCode == 0, qPrintable(after.describe()));
        QCOMPARE(installedIds(), QStringList{UpdateSite::id(1)});
        QVERIFY(!QFile::exists(bundle));
    }

    // Something that is no readable file stands at update.pending: it may
    // mark an update as half done, so a check does not call the
    // installation up to date, and an automatic run changes nothing and says
    // why.  A named pipe there is refused at once, never waited on.
    void markThatIsNoFileStopsTheRun_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a named pipe") << "p";
        QTest::newRow("a folder") << "d";
    }
    void markThatIsNoFileStopsTheRun()
    {
        QFETCH(QString, kind);
        publish(1);
        QCOMPARE(runAuto().exitCode, 0);
        QVERIFY(vorntest::buildTree(restore(""), {kind + "|update.pending"}));
        vorntest::PipeReleaser releaser({QFile::encodeName(restore("update.pending"))});
        QCOMPARE(checkSilent(), QByteArray("1 1"));
        const RunResult r = runAuto();
        QVERIFY2(r.finished && r.exitCode == 251, qPrintable(r.describe()));
        const QByteArray said = r.out.simplified();
        QVERIFY2(said.contains("update.pending is not a regular file")
                     && said.contains("Nothing was changed by this run."),
                 qPrintable(r.describe()));
        QCOMPARE(installedIds(), QStringList{UpdateSite::id(1)});
        QCOMPARE(suite->readFile(data("common.txt")), QByteArray("common 1"));
    }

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
        // A check is no update: update.log keeps the automatic run's entry alone.
        const QByteArray log = suite->readFile(restore("update.log"));
        QCOMPARE(log.count("\n["), 0);
        const RunResult check = suite->run({"-uri", server.baseUrl() + "/dist", "-check-silent"});
        QCOMPARE(check.exitCode, 0);
        QCOMPARE(suite->readFile(restore("update.log")), log);
    }

    // The server withdrew an installed update: the installed ones from there
    // on are taken out with the restore packages made when they went in, and
    // the server's list is applied anew, each update with a restore package
    // of the state it found.
    void withdrawnUpdateIsTakenOut()
    {
        publish(3);
        QVERIFY(runAuto().finished);
        QCOMPARE(suite->readFile(data("common.txt")), QByteArray("common 3"));
        publishOne(4);
        delete publisher->published.items.takeAt(1);
        QCOMPARE(publisher->published.writeUpdatesFile(publisher->publish() + "updates.xml"), QString());
        server.addFile("dist/updates.xml", UpdateSite::read(publisher->publish() + "updates.xml"));

        QCOMPARE(checkSilent(), QByteArray("2 3"));
        const RunResult r = runAuto();
        QVERIFY2(r.finished && r.exitCode == 0 && !r.out.contains("ERRORS"), qPrintable(r.describe()));
        QCOMPARE(installedIds(), (QStringList{UpdateSite::id(1), UpdateSite::id(3), UpdateSite::id(4)}));
        QCOMPARE(suite->readFile(data("common.txt")), QByteArray("common 4"));
        QVERIFY(!QFile::exists(data("only2.txt")));
        for (int n : {1, 3, 4})
            QCOMPARE(suite->readFile(data(QStringLiteral("only%1.txt").arg(n))), "only " + QByteArray::number(n));
        QCOMPARE(checkSilent(), QByteArray("0 3"));

        // Update 3's new restore package leads back to the state after update 1.
        CUpdateData installed;
        installed.suffix = ".rst";
        QCOMPARE(installed.readUpdatesFile(restore("restores.xml"), false), QString());
        QCOMPARE(installed.applyBundle(UpdateSite::id(4), QString(), restore(""), suite->root() + "/../", nullptr,
                                       QString(), false, true),
                 QString());
        QCOMPARE(installed.applyBundle(UpdateSite::id(3), QString(), restore(""), suite->root() + "/../", nullptr,
                                       QString(), false, true),
                 QString());
        QCOMPARE(suite->readFile(data("common.txt")), QByteArray("common 1"));
    }

    // A set-aside update whose restore package is broken: the run stops
    // before anything changes, says so by its exit code, and the next check
    // finds the same updates new.
    void setAsideUpdateThatCannotBeTakenOut()
    {
        publish(3);
        QVERIFY(runAuto().finished);
        publishOne(4);
        delete publisher->published.items.takeAt(1);
        QCOMPARE(publisher->published.writeUpdatesFile(publisher->publish() + "updates.xml"), QString());
        server.addFile("dist/updates.xml", UpdateSite::read(publisher->publish() + "updates.xml"));
        QVERIFY(suite->writeFile(restore(UpdateSite::id(3) + ".rst"), "broken"));

        QCOMPARE(checkSilent(), QByteArray("2 3"));
        const RunResult r = runAuto();
        QVERIFY2(r.finished && r.out.contains(" === THERE WERE ERRORS."), qPrintable(r.describe()));
        QCOMPARE(r.exitCode, 251);
        QCOMPARE(installedIds(), (QStringList{UpdateSite::id(1), UpdateSite::id(2), UpdateSite::id(3)}));
        QCOMPARE(suite->readFile(data("common.txt")), QByteArray("common 3"));
        QCOMPARE(checkSilent(), QByteArray("2 3"));
    }

    // The maintainer withdraws the newest update and publishes nothing new:
    // a check does not call the installation up to date, and an automatic
    // run takes the update out (with the restore package made here, or with
    // the server's, which stays published).
    void withdrawnNewestUpdateIsTakenOut_data()
    {
        QTest::addColumn<bool>("restoreData");
        QTest::newRow("packages made here") << false;
        QTest::newRow("server's restore packages") << true;
    }
    void withdrawnNewestUpdateIsTakenOut()
    {
        QFETCH(bool, restoreData);
        publish(2);
        if (restoreData) {
            QCOMPARE(publisher->addServerRestoreData(), QString());
            publishRestorePackages(2);
        }
        QVERIFY(runAuto().finished);
        QCOMPARE(installedIds(), (QStringList{UpdateSite::id(1), UpdateSite::id(2)}));
        QCOMPARE(publisher->published.withdrawLastUpdate(publisher->publish(), true, false), QString());
        server.addFile("dist/updates.xml", UpdateSite::read(publisher->publish() + "updates.xml"));
        QVERIFY(QFile::remove(server.root() + "/dist/" + UpdateSite::id(2) + ".pck"));

        const RunResult check = suite->run({"-uri", server.baseUrl() + "/dist", "-check-silent", suite->path("check.txt")});
        QCOMPARE(check.exitCode, 1);
        QCOMPARE(suite->readFile(suite->path("check.txt")), QByteArray("1 1"));
        const RunResult r = runAuto();
        QVERIFY2(r.finished && r.exitCode == 0 && !r.out.contains("ERRORS"), qPrintable(r.describe()));
        QVERIFY2(QString::fromLocal8Bit(r.out).simplified().contains(
                     "Update 9.0-002 is no longer offered by the server as it was installed"),
                 qPrintable(r.describe()));
        QVERIFY2(!r.out.contains("up-to-date") && !r.out.contains("new update(s) detected"), qPrintable(r.describe()));
        QCOMPARE(installedIds(), QStringList{UpdateSite::id(1)});
        QCOMPARE(suite->readFile(data("common.txt")), QByteArray("common 1"));
        QVERIFY(!QFile::exists(data("only2.txt")));
        QCOMPARE(checkSilent(), QByteArray("0 1"));
    }

    // The same with restore data on the server: the withdrawn update is taken
    // out with the server's package of it.
    void withdrawnUpdateIsTakenOutWithServerRestoreData()
    {
        publish(2);
        QCOMPARE(publisher->addServerRestoreData(), QString());
        publishRestorePackages(2);
        QVERIFY(runAuto().finished);
        QCOMPARE(suite->readFile(data("common.txt")), QByteArray("common 2"));
        publishOne(3);
        delete publisher->published.items.takeAt(1);
        QCOMPARE(publisher->addServerRestoreData(), QString());
        publishRestorePackages(3);

        QCOMPARE(checkSilent(), QByteArray("1 2"));
        const RunResult r = runAuto();
        QVERIFY2(r.finished && r.exitCode == 0 && !r.out.contains("ERRORS"), qPrintable(r.describe()));
        QCOMPARE(installedIds(), (QStringList{UpdateSite::id(1), UpdateSite::id(3)}));
        QCOMPARE(suite->readFile(data("common.txt")), QByteArray("common 3"));
        QVERIFY(!QFile::exists(data("only2.txt")));
        QCOMPARE(checkSilent(), QByteArray("0 2"));
    }

    // An installed update published again, fixed and on hold, with the same
    // restore package: it is taken out with the server's package and put
    // back on hold, and that package, fetched once, is kept for it.
    void updatePublishedAgainOnHoldKeepsItsRestorePackage()
    {
        publish(2);
        QCOMPARE(publisher->addServerRestoreData(), QString());
        publishRestorePackages(2);
        QVERIFY(runAuto().finished);
        const QString rchecksum = publisher->published.items.at(1)->rchecksum;
        const QString fixed = publisher->sources() + "2-fixed";
        QVERIFY(UpdateSite::write(fixed, "only 2 fixed"));
        QCOMPARE(publisher->published.makeBundle(publisher->publish(), UpdateSite::id(2), true, false, "2026-01-2",
                                                 "about " + UpdateSite::id(2),
                                                 {"VORN/data/common.txt", "VORN/data/only2.txt"},
                                                 {publisher->sources() + "2-0", fixed}, {}, {}, {}, {}, {}, {}, {},
                                                 {}, QString(), true, false),
                 QString());
        server.addFile("dist/" + UpdateSite::id(2) + ".pck",
                       UpdateSite::read(publisher->publish() + UpdateSite::id(2) + ".pck"));
        QCOMPARE(publisher->addServerRestoreData(), QString());
        publishRestorePackages(2);
        QCOMPARE(publisher->published.items.at(1)->rchecksum, rchecksum);

        const RunResult r = suite->run({"-uri", server.baseUrl() + "/dist", "-expert", "-auto"}, false, 60000);
        QVERIFY2(r.finished && r.exitCode == 0 && !r.out.contains("ERRORS"), qPrintable(r.describe()));
        QCOMPARE(installedIds(), (QStringList{UpdateSite::id(1), UpdateSite::id(2)}));
        QVERIFY(suite->readFile(restore("restores.xml")).contains("<onhold>yes</onhold>"));
        QCOMPARE(suite->readFile(data("only2.txt")), QByteArray("only 2 fixed"));
        // The package the installation keeps takes the update out again.
        QCOMPARE(suite->readFile(restore(UpdateSite::id(2) + ".rst")),
                 UpdateSite::read(publisher->publish() + UpdateSite::id(2) + ".rst"));
        CUpdateData installed;
        installed.suffix = ".rst";
        QCOMPARE(installed.applyBundle(UpdateSite::id(2), rchecksum, restore(""), suite->root() + "/../", nullptr,
                                       QString(), false, true),
                 QString());
        QCOMPARE(suite->readFile(data("common.txt")), QByteArray("common 1"));
        QVERIFY(!QFile::exists(data("only2.txt")));
    }

    // A server without restore data that lists an update between two
    // installed ones: it could only be recorded out of order, so the list is
    // refused and nothing changes.  The check keeps quiet about it; the
    // automatic run, which is never up to date with it, fails.
    void reorderedServerListChangesNothing()
    {
        publish(2);
        QVERIFY(runAuto().finished);
        const QByteArray installed = suite->readFile(restore("restores.xml"));
        const QByteArray package = suite->readFile(restore(UpdateSite::id(2) + ".rst"));
        publishOne(3);
        publisher->published.items.move(2, 1);
        QCOMPARE(publisher->published.writeUpdatesFile(publisher->publish() + "updates.xml"), QString());
        server.addFile("dist/updates.xml", UpdateSite::read(publisher->publish() + "updates.xml"));

        const QString file = suite->path("check.txt");
        const RunResult check = suite->run({"-uri", server.baseUrl() + "/dist", "-check-silent", file});
        QCOMPARE(check.exitCode, 0);
        QCOMPARE(check.out, QByteArray());
        QCOMPARE(suite->readFile(file), QByteArray("0 2"));
        const RunResult r = runAuto();
        QVERIFY2(r.finished && r.exitCode == 251, qPrintable(r.describe()));
        // Said on the console, where the run would otherwise find nothing to do.
        QVERIFY2(r.out.contains("Update data on server appears to be corrupt.")
                     && r.out.contains("Update 9.0-002 is listed after 9.0-003, out of order")
                     && r.out.contains("cannot be used (see above). Nothing was changed") && !r.out.contains("up-to-date"),
                 r.out.constData());
        QCOMPARE(suite->readFile(restore("restores.xml")), installed);
        QCOMPARE(suite->readFile(restore(UpdateSite::id(2) + ".rst")), package);
        QCOMPARE(suite->readFile(data("common.txt")), QByteArray("common 2"));
        QVERIFY(!QFile::exists(data("only3.txt")));
    }
};

VORN_TEST_CORE_MAIN(TestBlackboxUpdate)
#include "tst_blackbox_update.moc"
