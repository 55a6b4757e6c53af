// The automatic update road of the built program with a fault at one chosen
// system call: a kill there (as a crash would end the run) or an error.  The
// preload library tests/support/preload/faultinject.cpp gives both in a real
// child process.  After each fault the restore list, the restore packages
// and the tree agree with one another and with what the console and the exit
// code said, and the next run reaches the state a run without the fault
// reaches.
#include "testmain.h"

#include "blackbox.h"
#include "stdoutcapture.h"
#include "testserver.h"
#include "treesnapshot.h"
#include "../update/updatesite.h"

#include "core/types.h"
#include "update/updatelistpage.h"
#include "update/updatepage.h"

#include <QDomDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <vector>

using vorntest::RunResult;
using vorntest::Suite;
using vorntest::TestServer;
using vorntest::TreeSnapshot;
using vorntest::UpdateSite;
using vorntest::updateTask;

namespace {

using vorntest::Fault;

void inject(Suite &suite, Fault fault)
{
    // An empty lock file of a killed run holds the next one off for a while,
    // as it should: that is not what these tests are after.
    fault.skip = "update.lock";
    suite.injectFault(fault);
}

void heal(Suite &suite)
{
    suite.clearFault();
}

struct Record
{
    QString id;
    bool onhold = false;
};

QList<Record> records(const Suite &suite)
{
    CUpdateData list;
    list.readUpdatesFile(suite.root() + "/restore/restores.xml", true);
    QList<Record> found;
    for (const CUpdateItem *item : list.items)
        found.append({item->id, item->onhold});
    return found;
}

QStringList ids(const Suite &suite)
{
    QStringList found;
    for (const Record &r : records(suite))
        found << r.id;
    return found;
}

QString pending(const Suite &suite)
{
    const QString path = suite.root() + "/restore/update.pending";
    return QFile::exists(path) ? QString::fromUtf8(suite.readFile(path)).trimmed() : QString();
}

// The installation without its program and restore folder.
TreeSnapshot tree(const Suite &suite)
{
    TreeSnapshot all = vorntest::snapshotTree(suite.root(), false);
    for (auto it = all.begin(); it != all.end();) {
        if (it.key().startsWith("restore/") || it.key().startsWith("bin/"))
            it = all.erase(it);
        else
            ++it;
    }
    return all;
}

void copyInstallation(const Suite &from, const Suite &to)
{
    for (const char *folder : {"data", "restore"}) {
        QDir(to.root() + "/" + folder).removeRecursively();
        if (QFileInfo::exists(from.root() + "/" + folder))
            UpdateSite::copyTree(from.root() + "/" + folder, to.root() + "/" + folder);
    }
}

} // namespace

class TestBlackboxFaults : public QObject
{
    Q_OBJECT

    TestServer server;
    std::unique_ptr<QTemporaryDir> work;
    std::unique_ptr<UpdateSite> publisher;
    bool restoreData = false;
    QStringList args; // further arguments of the run under test
    std::vector<std::unique_ptr<Suite>> suites;

    void publish(int n, bool onhold = false, const QList<QPair<QString, QByteArray>> &extra = {})
    {
        QCOMPARE(publisher->publishBundle(n, QString(), onhold, extra), QString());
        server.addFile("dist/" + UpdateSite::id(n) + ".pck",
                       UpdateSite::read(publisher->publish() + UpdateSite::id(n) + ".pck"));
        serveList();
    }
    void serveList()
    {
        if (restoreData) {
            QCOMPARE(publisher->addServerRestoreData(), QString());
            for (const CUpdateItem *item : publisher->published.items)
                server.addFile("dist/" + item->id + ".rst", UpdateSite::read(publisher->publish() + item->id + ".rst"));
        }
        server.addFile("dist/updates.xml", UpdateSite::read(publisher->publish() + "updates.xml"));
    }
    QString serverText() const { return publisher->serverText(); }

    // The i-th suite of the test, its installation without updates: suites
    // are made once, as each copies the program.
    Suite &freshSuite(int i)
    {
        while (int(suites.size()) <= i)
            suites.push_back(std::make_unique<Suite>());
        Suite &suite = *suites[i];
        heal(suite);
        for (const char *folder : {"data", "restore"})
            QDir(suite.root() + "/" + folder).removeRecursively();
        suite.makeRestore();
        suite.writeFile(suite.root() + "/data/common.txt", "common 0");
        suite.writeFile(suite.root() + "/data/x.txt", "x 0");
        return suite;
    }
    QStringList autoArgs(const QStringList &more = {}) const
    {
        return QStringList{"-uri", server.baseUrl() + "/dist"} + args + more + QStringList{"-auto"};
    }
    RunResult runAuto(const Suite &suite, const QStringList &more = {}) const
    {
        return suite.run(autoArgs(more), false, 60000);
    }
    QByteArray checkSilent(const Suite &suite) const
    {
        const QString file = suite.path("check.txt");
        QFile::remove(file);
        suite.run(QStringList{"-uri", server.baseUrl() + "/dist"} + args + QStringList{"-check-silent", file});
        return suite.readFile(file);
    }

    // Every record whose removal needs a package of the installation's own
    // has it.
    void everyRecordHasItsPackage(const Suite &suite, const QString &where)
    {
        for (const Record &r : records(suite)) {
            if (!restoreData || r.onhold)
                QVERIFY2(QFile::exists(suite.root() + "/restore/" + r.id + ".rst"),
                         qPrintable(where + ": " + r.id + " is recorded without its restore package"));
        }
    }

    // The restore folder holds the list, the log, the packages that records
    // need and a download folder with bundles at most (an empty one when
    // bundles are not allowed).
    void restoreFolderIsClean(const Suite &suite, const QString &where, bool bundles = false)
    {
        QStringList expected{"restores.xml", "update.log"};
        for (const Record &r : records(suite)) {
            if (!restoreData || r.onhold)
                expected << r.id + ".rst";
        }
        const QDir restore(suite.root() + "/restore");
        for (const QString &name : restore.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (name == "tmp") {
                const QStringList inside = QDir(restore.filePath(name))
                                               .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
                for (const QString &file : inside)
                    QVERIFY2(bundles && file.endsWith(".pck"), qPrintable(where + ": left in tmp: " + file));
                continue;
            }
            QVERIFY2(expected.contains(name), qPrintable(where + ": left in the restore folder: " + name));
        }
    }

    // Takes every installed update out, as the update page does for a window.
    QString removeEverything(const Suite &suite)
    {
        int mode = Auto;
        CUpdateListPage list(&mode);
        CUpdatePage page(&mode);
        list.buildPage();
        page.buildPage();
        QDomDocument doc;
        doc.setContent(QByteArray("<page/>"));
        list.setDirectories(suite.root() + "/", suite.root() + "/restore");
        list.readXml(doc.documentElement());
        list.expertMode = args.contains("-expert");
        if (list.setUpdateData(serverText(), true) != 0)
            return list.lastError();
        for (CUpdateItem *item : list.serverList()->items) {
            if (item->installed)
                item->mark = -1;
        }
        if (list.makeTaskList()) {
            // What the download page would fetch: the server's restore packages.
            QDir().mkpath(list.downloadDirectory());
            for (const CUpdateItem *task : list.taskData()->items) {
                if (task->id.endsWith(".rst"))
                    QFile::copy(publisher->publish() + task->id, list.downloadDirectory() + "/" + task->id);
            }
        }
        page.readXml(doc.documentElement());
        page.setRestoreDirectory(suite.root() + "/restore");
        page.setProgramDirectory(suite.root());
        page.setUpdateLists(list.serverList(), list.restoreList());
        page.setTempDirectory(list.downloadDirectory());
        QSignalSpy finished(&page, SIGNAL(updateHasFinished()));
        vorntest::StdoutCapture out;
        page.start(nullptr);
        const bool ended = finished.wait(30000);
        const QByteArray console = out.finish();
        return ended && !page.hadErrors() ? QString() : QString::fromLocal8Bit(console);
    }

    // Kills the run under test at each counted call in turn, starting from
    // the installation that prepare() leaves; each time a clean run must then
    // reach the state that the run under test reaches without a fault, and
    // removing every update must lead back to the tree without updates.
    void killEachStep(const std::function<void(Suite &)> &prepare)
    {
        Suite &start = freshSuite(0);
        const TreeSnapshot bare = tree(start);
        prepare(start);

        // The run without a fault, with its calls listed.
        Suite &reference = freshSuite(1);
        copyInstallation(start, reference);
        const QString log = work->filePath("calls.txt");
        QFile::remove(log);
        Fault listing;
        listing.log = log;
        inject(reference, listing);
        const RunResult clean = runAuto(reference);
        QVERIFY2(clean.finished && clean.exitCode == 0 && !clean.out.contains("ERRORS"), qPrintable(clean.describe()));
        const TreeSnapshot done = tree(reference);
        const QStringList doneIds = ids(reference);
        const QStringList calls = QString::fromUtf8(vorntest::readFile(log)).split('\n', Qt::SkipEmptyParts);
        QVERIFY(calls.size() > 10);

        // A few kill points at a time, each in a suite of its own whose
        // installation is put back for the next one: the runs mostly wait
        // for the disk.
        constexpr int lanes = 4;
        QVector<Suite *> lane;
        for (int i = 0; i < lanes; ++i)
            lane << &freshSuite(2 + i);
        for (int first = 1; first <= calls.size(); first += lanes) {
            const int n = qMin(lanes, int(calls.size()) - first + 1);
            std::vector<std::unique_ptr<QProcess>> runs;
            for (int i = 0; i < n; ++i) {
                copyInstallation(start, *lane[i]);
                Fault kill;
                kill.at = first + i;
                inject(*lane[i], kill);
                runs.push_back(lane[i]->start(autoArgs()));
            }
            QVector<int> shared(n);
            for (int i = 0; i < n; ++i) {
                const QString where = QStringLiteral("killed at ") + calls.at(first + i - 1);
                const RunResult killed = Suite::collect(*runs[i], 60000);
                QVERIFY2(killed.crashed, qPrintable(where + "\n" + killed.describe()));
                heal(*lane[i]);
                everyRecordHasItsPackage(*lane[i], where);
                // What the next run finds new: the server's updates past the
                // installed ones, and one that the killed run left half done.
                const QStringList installed = ids(*lane[i]);
                int kept = installed.indexOf(pending(*lane[i]));
                if (kept < 0)
                    kept = installed.size();
                while (shared[i] < kept && shared[i] < doneIds.size()
                       && installed.at(shared[i]) == doneIds.at(shared[i]))
                    ++shared[i];
                runs[i] = lane[i]->start(autoArgs());
            }
            // All collected before the removals, whose event loop would take
            // the ends of the others.
            std::vector<RunResult> results;
            for (int i = 0; i < n; ++i)
                results.push_back(Suite::collect(*runs[i], 60000));
            for (int i = 0; i < n; ++i) {
                const QString where = QStringLiteral("killed at ") + calls.at(first + i - 1);
                const Suite &suite = *lane[i];
                const RunResult &next = results[i];
                QVERIFY2(next.finished && next.exitCode == 0 && !next.out.contains("ERRORS"),
                         qPrintable(where + "\n" + next.describe()));
                const QByteArray fresh = QByteArray::number(doneIds.size() - shared[i]) + " new update(s) detected";
                QVERIFY2(shared[i] < doneIds.size() ? next.out.contains(fresh)
                                                    : next.out.contains("No new updates detected"),
                         qPrintable(where + "\n" + next.describe()));
                for (int k = shared[i]; k < doneIds.size(); ++k)
                    QVERIFY2(next.out.contains(" --- applying update " + doneIds.at(k).toUtf8()),
                             qPrintable(where + "\n" + next.describe()));
                QCOMPARE(ids(suite), doneIds);
                const QString differs = vorntest::describeDifference(done, tree(suite));
                QVERIFY2(differs.isEmpty(), qPrintable(where + ":\n" + differs));
                // A run that finds nothing to do leaves the bundles of one that died.
                restoreFolderIsClean(suite, where, true);

                const QString removal = removeEverything(suite);
                QVERIFY2(removal.isEmpty(), qPrintable(where + ": removal failed\n" + removal));
                QCOMPARE(ids(suite), QStringList());
                const QString left = vorntest::describeDifference(bare, tree(suite));
                QVERIFY2(left.isEmpty(), qPrintable(where + ", all removed:\n" + left));
                restoreFolderIsClean(suite, where + ", all removed");
            }
            // The first kill point that goes wrong says enough.
            if (QTest::currentTestFailed())
                return;
        }
    }

private slots:
    void initTestCase() { QVERIFY2(server.start(), qPrintable(server.errorString())); }
    void init()
    {
        server.clearRules();
        server.addFile("dist/sm_task.xml", updateTask);
        work = std::make_unique<QTemporaryDir>();
        publisher = std::make_unique<UpdateSite>(work->path());
        // The server's restore packages are made from the same tree.
        QVERIFY(UpdateSite::write(publisher->data("common.txt"), "common 0"));
        QVERIFY(UpdateSite::write(publisher->data("x.txt"), "x 0"));
        restoreData = false;
        args.clear();
    }

    // The first updates of a fresh installation, each recorded with a
    // restore package made here.
    void killedWhileInstalling_data()
    {
        QTest::addColumn<bool>("serverRestoreData");
        QTest::newRow("restore packages made here") << false;
        QTest::newRow("restore packages of the server, one on hold") << true;
    }
    void killedWhileInstalling()
    {
        QFETCH(bool, serverRestoreData);
        restoreData = serverRestoreData;
        publish(1);
        // An on-hold update keeps the server's restore package here.
        publish(2, restoreData, {{"VORN/data/x.txt", "x 2"}});
        if (restoreData)
            args << "-expert";
        killEachStep([](Suite &) {});
    }

    // An error at one call of the run: the run says it failed by its exit
    // code, the counts it ends with are those that the next check finds on
    // disk, and the next run without the fault reaches the state a run
    // without it reaches.
    void failedRun_data()
    {
        QTest::addColumn<bool>("serverRestoreData");
        QTest::addColumn<QString>("match");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("repeat");
        QTest::addColumn<QByteArray>("counts");
        QTest::addColumn<QByteArray>("said");
        // Update 2 replaces x.txt after it changed common.txt: the file can
        // neither be written nor put back, so update 2 stays recorded, half
        // applied, and is taken out by the next run before it goes in again.
        QTest::newRow("half applied, no way back") << false << "*:/VORN/data/x.txt:1" << "EACCES" << true
                                                   << QByteArray("1 2")
                                                   << QByteArray("update 9.0-002 cannot be rolled back");
        // The update is in the tree, but restores.xml cannot record it.
        QTest::newRow("record after the tree changed") << true << "rename:/restore/restores.xml:1" << "ENOSPC"
                                                       << false << QByteArray("2 2")
                                                       << QByteArray("Cannot open file to write");
        // Nothing can be recorded: each update's restore package is made,
        // but no record may name it.
        QTest::newRow("no record at all") << false << "rename:/restore/restores.xml:1" << "ENOSPC" << true
                                          << QByteArray("2 2") << QByteArray("Cannot open file to write");
    }
    void failedRun()
    {
        QFETCH(bool, serverRestoreData);
        QFETCH(QString, match);
        QFETCH(QString, error);
        QFETCH(bool, repeat);
        QFETCH(QByteArray, counts);
        QFETCH(QByteArray, said);
        restoreData = serverRestoreData;
        publish(1);
        publish(2, false, {{"VORN/data/x.txt", "x 2"}});
        const Suite &reference = freshSuite(0);
        QCOMPARE(runAuto(reference).exitCode, 0);

        Suite *suite = &freshSuite(1);
        Fault fault;
        fault.match = match;
        fault.error = error;
        fault.repeat = repeat;
        fault.kinds = "*";
        inject(*suite, fault);
        const QString file = suite->path("counts.txt");
        QFile::remove(file);
        const RunResult failed = runAuto(*suite, {"-check-silent", file});
        heal(*suite);
        QVERIFY2(failed.finished && failed.exitCode == 251, qPrintable(failed.describe()));
        QVERIFY2(failed.out.contains(" === THERE WERE ERRORS.") && failed.out.contains(said),
                 qPrintable(failed.describe()));
        everyRecordHasItsPackage(*suite, "after the error");
        QCOMPARE(suite->readFile(file), counts);
        QCOMPARE(checkSilent(*suite), counts);

        const RunResult next = runAuto(*suite);
        QVERIFY2(next.finished && next.exitCode == 0 && !next.out.contains("ERRORS"), qPrintable(next.describe()));
        QCOMPARE(ids(*suite), ids(reference));
        QCOMPARE(vorntest::describeDifference(tree(reference), tree(*suite)), QString());
        restoreFolderIsClean(*suite, "after the next run");
        QCOMPARE(checkSilent(*suite), QByteArray("0 2"));
    }

    // The restore folder cannot be synced once restores.xml was replaced to
    // record an update with the package made here: the list stands as it
    // was written, so the run goes on, and the record keeps its package.
    void folderNotSyncedAfterTheRecord()
    {
        publish(1);
        publish(2);
        Suite &reference = freshSuite(0);
        const QString log = work->filePath("calls.txt");
        QFile::remove(log);
        Fault listing;
        listing.kinds = "rename,fsync";
        listing.log = log;
        inject(reference, listing);
        QCOMPARE(runAuto(reference).exitCode, 0);
        // The folder's sync after the rename of the list that follows the
        // rename of 9.0-001's package.
        const QString restoreDir = QFileInfo(reference.root()).canonicalFilePath() + "/restore";
        QStringList awaited{"rename " + restoreDir + "/" + UpdateSite::id(1) + ".rst",
                            "rename " + restoreDir + "/restores.xml", "fsync " + restoreDir};
        Fault fault = listing;
        fault.log.clear();
        for (const QString &call : QString::fromUtf8(vorntest::readFile(log)).split('\n', Qt::SkipEmptyParts)) {
            const QString what = call.section(' ', 1).section(" <- ", 0, 0);
            if (!awaited.isEmpty() && what == awaited.first())
                awaited.removeFirst();
            if (awaited.isEmpty()) {
                fault.at = call.section(' ', 0, 0).toInt();
                break;
            }
        }
        QVERIFY2(fault.at > 0, qPrintable(awaited.join(", ")));
        fault.error = "EIO";

        Suite &suite = freshSuite(1);
        inject(suite, fault);
        const RunResult r = runAuto(suite);
        heal(suite);
        everyRecordHasItsPackage(suite, "folder not synced");
        QVERIFY2(r.finished && r.exitCode == 0 && !r.out.contains("ERRORS"), qPrintable(r.describe()));
        QCOMPARE(ids(suite), ids(reference));
        QCOMPARE(vorntest::describeDifference(tree(reference), tree(suite)), QString());
    }

    // The release of an update installed on hold cannot delete its local
    // package: the run says so and goes on, and its exit code says that it
    // did not complete normally.
    void releaseThatCannotDeleteThePackage()
    {
        restoreData = true;
        publish(1);
        publish(2, true);
        Suite &suite = freshSuite(0);
        QCOMPARE(runAuto(suite, {"-expert"}).exitCode, 0);
        publisher->published.items.last()->onhold = false;
        QCOMPARE(publisher->published.writeUpdatesFile(publisher->publish() + "updates.xml"), QString());
        publish(3);
        Fault fault;
        fault.match = "unlink:/restore/" + UpdateSite::id(2) + ".rst:1";
        fault.error = "EACCES";
        inject(suite, fault);
        const RunResult r = runAuto(suite);
        heal(suite);
        QVERIFY2(r.finished && r.exitCode == 251, qPrintable(r.describe()));
        QVERIFY2(r.out.contains("cannot remove") && r.out.contains(" --- applying update " + UpdateSite::id(3).toUtf8()),
                 qPrintable(r.describe()));
        QCOMPARE(ids(suite), (QStringList{UpdateSite::id(1), UpdateSite::id(2), UpdateSite::id(3)}));
        QCOMPARE(checkSilent(suite), QByteArray("0 3"));
    }

    // Installed updates that the server lists otherwise are taken out
    // first (set aside), then the server's list is applied from there.
    void killedWhileSettingAside_data()
    {
        QTest::addColumn<bool>("serverRestoreData");
        QTest::newRow("restore packages made here") << false;
        // The set-aside update goes with the server's package of it.
        QTest::newRow("restore packages of the server") << true;
    }
    void killedWhileSettingAside()
    {
        QFETCH(bool, serverRestoreData);
        restoreData = serverRestoreData;
        publish(1);
        publish(2);
        killEachStep([this](Suite &suite) {
            QCOMPARE(runAuto(suite).exitCode, 0);
            publish(3);
            delete publisher->published.items.takeAt(1);
            QCOMPARE(publisher->published.writeUpdatesFile(publisher->publish() + "updates.xml"), QString());
            serveList();
        });
    }

    // An update installed on hold is released by the server: the run that
    // applies the next one releases it.
    void killedWhileReleasing()
    {
        restoreData = true;
        publish(1);
        publish(2, true);
        killEachStep([this](Suite &suite) {
            QCOMPARE(runAuto(suite, {"-expert"}).exitCode, 0);
            QVERIFY(QFile::exists(suite.root() + "/restore/" + UpdateSite::id(2) + ".rst"));
            publisher->published.items.last()->onhold = false;
            QCOMPARE(publisher->published.writeUpdatesFile(publisher->publish() + "updates.xml"), QString());
            publish(3);
        });
    }
};

VORN_TEST_CORE_MAIN(TestBlackboxFaults)
#include "tst_blackbox_faults.moc"
