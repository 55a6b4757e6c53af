// The automatic update road of the built program with a fault at one chosen
// system call: a kill there (as a crash would end the run) or an error.  The
// preload library tests/support/preload/faultinject.cpp gives both in a real
// child process.
//
// What must hold after any run: the tree is the base tree with exactly the
// recorded updates applied, unless update.pending names a recorded update
// (then a check does not call the installation up to date, and no run exits
// 0 while it stands); every record has its restore package; a run that
// exits 0 leaves no marker.  And from whatever a run leaves, one clean run
// reaches the whole road, and removing every update gives the base tree back
// exactly, the user's files included.
//
// The kill tables kill at calls spread evenly over every call of a run that
// changes the tree or the restore folder: on the road, 100 of about 150 calls
// for each kind of restore data; while setting aside, 40 of about 85; while
// releasing, 28 of about 56 (in a sanitized build an eighth of each, at
// least 6).  Each table logs how many it killed at.
#include "testmain.h"

#include "blackbox.h"
#include "stdoutcapture.h"
#include "testserver.h"
#include "treesnapshot.h"
#include "../update/updatesite.h"

#include "core/types.h"
#include "update/updatelistpage.h"
#include "update/updatepage.h"

#include <QCryptographicHash>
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

// The calls a kill table kills at: every call that changes the tree or the
// restore folder.
const char everyChange[] = "rename,link,symlink,unlink,rmdir,mkdir,open,write,fsync,chmod";

struct Record
{
    QString id;
    bool onhold = false;
    QString checksum;  // of its restore package, as recorded
};

QList<Record> records(const Suite &suite)
{
    CUpdateData list;
    list.readUpdatesFile(suite.root() + "/restore/restores.xml", true);
    QList<Record> found;
    for (const CUpdateItem *item : list.items)
        found.append({item->id, item->onhold, item->rchecksum.isEmpty() ? item->checksum : item->rchecksum});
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
TreeSnapshot tree(const QString &root)
{
    TreeSnapshot all = vorntest::snapshotTree(root, true);
    for (auto it = all.begin(); it != all.end();) {
        if (it.key() == "restore" || it.key() == "bin" || it.key().startsWith("restore/")
            || it.key().startsWith("bin/"))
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

QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// The base tree of an installation: a link that an update turns into a
// folder, and files of the user's own beside the suite's.
bool buildBase(const QString &suiteRoot)
{
    return vorntest::buildTree(suiteRoot + "/data",
                               {"f|common.txt|common 0", "f|x.txt|x 0", "f|real/a.txt|a", "l|lib|real",
                                "f|notes/mine.txt|the user's", "f|mine.txt|the user's too"});
}

// One update of the road: what it writes, removes and links.
struct UpdateContent
{
    QList<QPair<QString, QByteArray>> copies;
    QStringList removals;
    QStringList linkNames;
    QStringList linkTargets;
    bool onhold = false;
};

// The road: 1 writes, 2 turns the link into a folder, 3 (on hold) writes
// into the user's folder.
UpdateContent roadUpdate(int n)
{
    UpdateContent content;
    content.copies = {{"VORN/data/common.txt", "common " + QByteArray::number(n)},
                      {QStringLiteral("VORN/data/only%1.txt").arg(n), "only " + QByteArray::number(n)}};
    if (n == 2) {
        content.copies << qMakePair(QStringLiteral("VORN/data/x.txt"), QByteArray("x 2"))
                       << qMakePair(QStringLiteral("VORN/data/lib/b.txt"), QByteArray("b"));
        content.removals << "VORN/data/lib";
    }
    if (n == 3) {
        content.copies << qMakePair(QStringLiteral("VORN/data/notes/new.txt"), QByteArray("new"));
        content.onhold = true;
    }
    return content;
}

// Where a run goes on from after a kill, before the clean run.
enum class Then { Clean, RepairFailsOnDisk, DamagedPackage, Withdrawn, HeldBack };

QString thenName(Then then)
{
    switch (then) {
    case Then::Clean:
        return "a clean run";
    case Then::RepairFailsOnDisk:
        return "a run with ENOSPC at its first staging write";
    case Then::DamagedPackage:
        return "a run with the half-done update's package damaged";
    case Then::Withdrawn:
        return "the update withdrawn";
    case Then::HeldBack:
        return "the update held back";
    }
    return QString();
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
    TreeSnapshot base;
    QHash<QString, TreeSnapshot> expected;

    static constexpr int lanes = 4;
    // Each lane has a server folder of its own, whose list a test may change.
    static QString folder(int lane) { return lane < 0 ? QStringLiteral("dist") : QStringLiteral("lane%1").arg(lane); }
    void serveEverywhere(const QString &name, const QByteArray &bytes)
    {
        for (int lane = -1; lane < lanes; ++lane)
            server.addFile(folder(lane) + "/" + name, bytes);
    }

    void publish(int n, const UpdateContent &content)
    {
        QStringList destinations;
        QStringList sources;
        for (int i = 0; i < content.copies.size(); ++i) {
            const QString source = publisher->sources() + QStringLiteral("%1-%2").arg(n).arg(i);
            QVERIFY(UpdateSite::write(source, content.copies.at(i).second));
            destinations << content.copies.at(i).first;
            sources << source;
        }
        QCOMPARE(publisher->published.makeBundle(publisher->publish(), UpdateSite::id(n), content.onhold, false,
                                                 QStringLiteral("2026-01-%1").arg(n),
                                                 QStringLiteral("about ") + UpdateSite::id(n), destinations, sources,
                                                 {}, {}, content.removals, {}, {}, content.linkNames,
                                                 content.linkTargets, {},
                                                 QString(), true, false),
                 QString());
        const QString bundle = UpdateSite::id(n) + ".pck";
        serveEverywhere(bundle, UpdateSite::read(publisher->publish() + bundle));
        serveList();
    }
    // Update n of the plain kind: it writes common.txt, its own file and extra.
    void publish(int n, bool onhold = false, const QList<QPair<QString, QByteArray>> &extra = {})
    {
        UpdateContent content;
        content.copies = {{"VORN/data/common.txt", "common " + QByteArray::number(n)},
                          {QStringLiteral("VORN/data/only%1.txt").arg(n), "only " + QByteArray::number(n)}};
        content.copies += extra;
        content.onhold = onhold;
        publish(n, content);
    }
    void serveList()
    {
        if (restoreData) {
            QCOMPARE(publisher->addServerRestoreData(), QString());
            for (const CUpdateItem *item : publisher->published.items)
                serveEverywhere(item->id + ".rst", UpdateSite::read(publisher->publish() + item->id + ".rst"));
        }
        serveEverywhere("updates.xml", UpdateSite::read(publisher->publish() + "updates.xml"));
    }
    void republish()
    {
        QCOMPARE(publisher->published.writeUpdatesFile(publisher->publish() + "updates.xml"), QString());
        serveList();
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
        for (const char *name : {"data", "restore"})
            QDir(suite.root() + "/" + name).removeRecursively();
        suite.makeRestore();
        buildBase(suite.root());
        return suite;
    }
    QStringList autoArgs(int lane = -1, const QStringList &more = {}) const
    {
        return QStringList{"-uri", server.baseUrl() + "/" + folder(lane)} + more + QStringList{"-auto"};
    }
    RunResult runAuto(const Suite &suite, const QStringList &more = {}) const
    {
        return suite.run(autoArgs(-1, args + more), false, 60000);
    }
    // A run under `fault` that also lists, in `calls`, each call the fault
    // library counts, one line each as its log has them.
    RunResult runListingCalls(Suite &suite, Fault fault, QStringList *calls)
    {
        const QString log = work->filePath("calls.txt");
        QFile::remove(log);
        fault.log = log;
        inject(suite, fault);
        const RunResult run = runAuto(suite);
        heal(suite);
        *calls = QString::fromUtf8(vorntest::readFile(log)).split('\n', Qt::SkipEmptyParts);
        return run;
    }
    std::unique_ptr<QProcess> startCheck(const Suite &suite, int lane) const
    {
        const QString file = suite.path("check.txt");
        QFile::remove(file);
        return suite.start(QStringList{"-uri", server.baseUrl() + "/" + folder(lane)} + args
                           + QStringList{"-check-silent", file});
    }
    QByteArray checkSilent(const Suite &suite) const
    {
        Suite::collect(*startCheck(suite, -1));
        return suite.readFile(suite.path("check.txt"));
    }

    // The tree with these updates applied to the base tree, as the engine
    // applies the published bundles.
    TreeSnapshot expectedTree(const QStringList &applied)
    {
        const QString key = applied.join(' ');
        if (!expected.contains(key)) {
            const QString scratch = work->filePath(QStringLiteral("expected/%1").arg(expected.size()));
            buildBase(scratch + "/VORN");
            CUpdateData engine;
            for (const QString &id : applied) {
                const QString error = engine.applyBundle(id, QString(), publisher->publish(), scratch + "/", nullptr,
                                                         QString(), false, false);
                if (!error.isEmpty())
                    qWarning("expected tree of %s: %s", qPrintable(key), qPrintable(error));
            }
            expected.insert(key, tree(scratch + "/VORN"));
        }
        return expected.value(key);
    }

    // Every record whose removal needs a package of the installation's own
    // has it, whole.
    void everyRecordHasItsPackage(const Suite &suite, const QString &where)
    {
        for (const Record &r : records(suite)) {
            const QString package = suite.root() + "/restore/" + r.id + ".rst";
            if (restoreData && !r.onhold && !QFile::exists(package))
                continue; // the server's is fetched
            QVERIFY2(QFile::exists(package),
                     qPrintable(where + ": " + r.id + " is recorded without its restore package"));
            QVERIFY2(md5(suite.readFile(package)).compare(r.checksum.toLatin1(), Qt::CaseInsensitive) == 0,
                     qPrintable(where + ": the restore package of " + r.id + " is not the one recorded"));
        }
    }

    // The records describe the tree, or update.pending names the recorded
    // update that a run left half done.
    void treeIsDescribed(const Suite &suite, const QString &where)
    {
        everyRecordHasItsPackage(suite, where);
        const QStringList installed = ids(suite);
        if (installed.contains(pending(suite)))
            return;
        const QString differs = vorntest::describeDifference(expectedTree(installed), tree(suite.root()));
        QVERIFY2(differs.isEmpty(), qPrintable(where + ": the tree is not " + installed.join(", ")
                                               + " applied, and no mark says so:\n" + differs));
    }

    // What must hold after any run; after one that exits 0, no mark stands.
    void afterRun(const Suite &suite, const RunResult &r, const QString &where)
    {
        QVERIFY2(r.finished && !r.crashed, qPrintable(where + "\n" + r.describe()));
        treeIsDescribed(suite, where);
        if (r.exitCode == 0) {
            QVERIFY2(pending(suite).isEmpty() && !r.out.contains("ERRORS"),
                     qPrintable(where + ": exit 0 with update.pending naming " + pending(suite) + "\n"
                                + r.describe()));
        }
    }

    // The restore folder holds the list, the log, packages of recorded
    // updates (with restore data on the server, one of a released update
    // goes with the next run that changes anything) and a download folder
    // with bundles at most (an empty one when bundles are not allowed).
    void restoreFolderIsClean(const Suite &suite, const QString &where, bool bundles = false)
    {
        QStringList expectedNames{"restores.xml", "update.log"};
        for (const Record &r : records(suite))
            expectedNames << r.id + ".rst";
        const QDir restore(suite.root() + "/restore");
        for (const QString &name : restore.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (name == "tmp") {
                const QStringList inside = QDir(restore.filePath(name))
                                               .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
                for (const QString &file : inside)
                    QVERIFY2(bundles && (file.endsWith(".pck") || file.endsWith(".rst")),
                             qPrintable(where + ": left in tmp: " + file));
                continue;
            }
            QVERIFY2(expectedNames.contains(name), qPrintable(where + ": left in the restore folder: " + name));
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

    // Starts one run in each lane at once and collects them all: the runs
    // mostly wait for the disk.
    static std::vector<RunResult> inParallel(const std::vector<std::function<std::unique_ptr<QProcess>()>> &starts)
    {
        std::vector<std::unique_ptr<QProcess>> runs;
        for (const auto &start : starts)
            runs.push_back(start ? start() : nullptr);
        std::vector<RunResult> results;
        for (auto &run : runs)
            results.push_back(run ? Suite::collect(*run, 60000) : RunResult());
        return results;
    }

    // The state of one lane after its kill.
    struct Lane
    {
        Suite *suite = nullptr;
        QString where;
        Then then = Then::Clean;
        QString halfDone;      // the recorded update that update.pending names
        QString inFlight;      // the update the killed run was at
        QByteArray package;    // the half-done update's package, put back after it was damaged
    };

    // Kills the run under test at calls spread evenly over all that change
    // the tree or the restore folder, from the installation that prepare()
    // leaves; then lets the runs go on from there as told under Then, with
    // a clean run last, and removes every update.  points: how many kill
    // points run (all when there are fewer calls).
    void killEachStep(const std::function<void(Suite &)> &prepare, int points)
    {
        base = tree(freshSuite(0).root());
        Suite &start = freshSuite(0);
        prepare(start);
        if (QTest::currentTestFailed())
            return;

        // The run without a fault, with its calls listed.
        Suite &reference = freshSuite(1);
        copyInstallation(start, reference);
        Fault listing;
        listing.kinds = everyChange;
        QStringList calls;
        const RunResult clean = runListingCalls(reference, listing, &calls);
        afterRun(reference, clean, "the run without a fault");
        QVERIFY2(clean.exitCode == 0, qPrintable(clean.describe()));
        const QStringList road = ids(reference);
        QVERIFY(calls.size() > 10);
        QVector<int> chosen;
        const int n = qMin(points, calls.size());
        for (int i = 0; i < n; ++i)
            chosen << 1 + int((qint64(i) * calls.size() + calls.size() / 2) / n);
        qInfo("killed at %d of %d calls", n, int(calls.size()));

        QVector<Suite *> lane;
        for (int i = 0; i < lanes; ++i)
            lane << &freshSuite(2 + i);
        // Which double fault follows a kill goes round, apart for kills that
        // left an update half done (only those have a package to damage).
        const QVector<Then> afterHalfDone{Then::RepairFailsOnDisk, Then::DamagedPackage, Then::Withdrawn,
                                          Then::HeldBack, Then::Clean};
        const QVector<Then> afterWhole{Then::RepairFailsOnDisk, Then::Withdrawn, Then::HeldBack, Then::Clean};
        int halfDoneTurn = 0;
        int wholeTurn = 0;
        for (int first = 0; first < chosen.size(); first += lanes) {
            const int count = qMin(lanes, chosen.size() - first);
            std::vector<Lane> state(count);
            std::vector<std::function<std::unique_ptr<QProcess>()>> starts;
            for (int i = 0; i < count; ++i) {
                Lane &l = state[i];
                l.suite = lane[i];
                l.where = QStringLiteral("killed at ") + calls.at(chosen.at(first + i) - 1);
                copyInstallation(start, *l.suite);
                serveLaneList(i, publisher->published);
                Fault kill;
                kill.kinds = everyChange;
                kill.at = chosen.at(first + i);
                inject(*l.suite, kill);
                starts.push_back([this, &l, i] { return l.suite->start(autoArgs(i, args)); });
            }
            std::vector<RunResult> results = inParallel(starts);

            // What the kill left; a check does not call a half-done
            // installation up to date.
            starts.clear();
            for (int i = 0; i < count; ++i) {
                Lane &l = state[i];
                QVERIFY2(results[i].crashed, qPrintable(l.where + "\n" + results[i].describe()));
                heal(*l.suite);
                treeIsDescribed(*l.suite, l.where);
                const QStringList installed = ids(*l.suite);
                const QString marked = pending(*l.suite);
                l.halfDone = installed.contains(marked) ? marked : QString();
                l.inFlight = marked;
                for (int k = 0; l.inFlight.isEmpty() && k < road.size(); ++k) {
                    if (!installed.contains(road.at(k)))
                        l.inFlight = road.at(k);
                }
                l.then = l.halfDone.isEmpty() ? afterWhole.at(wholeTurn++ % afterWhole.size())
                                              : afterHalfDone.at(halfDoneTurn++ % afterHalfDone.size());
                l.where += ", then " + thenName(l.then);
                starts.push_back([this, &l, i] { return startCheck(*l.suite, i); });
            }
            if (QTest::currentTestFailed())
                return;
            inParallel(starts);
            for (const Lane &l : state) {
                const QList<QByteArray> counts = l.suite->readFile(l.suite->path("check.txt")).split(' ');
                if (!l.halfDone.isEmpty())
                    QVERIFY2(counts.value(0).toInt() >= 1,
                             qPrintable(l.where + ": the check says " + counts.join(' ') + " with "
                                        + l.halfDone + " half done"));
            }

            // The double fault.
            starts.clear();
            for (int i = 0; i < count; ++i) {
                Lane &l = state[i];
                QStringList more = args;
                switch (l.then) {
                case Then::Clean:
                    starts.push_back(nullptr);
                    continue;
                case Then::RepairFailsOnDisk: {
                    Fault full;
                    full.kinds = everyChange;
                    full.match = "write:/.staging-:1";
                    full.error = "ENOSPC";
                    inject(*l.suite, full);
                    break;
                }
                case Then::DamagedPackage: {
                    const QString path = l.suite->root() + "/restore/" + l.halfDone + ".rst";
                    l.package = l.suite->readFile(path);
                    QVERIFY(l.suite->writeFile(path, l.package + "damage"));
                    break;
                }
                case Then::Withdrawn:
                case Then::HeldBack: {
                    CUpdateData changed;
                    changed.copyFrom(publisher->published);
                    const int at = road.indexOf(l.inFlight);
                    if (l.then == Then::Withdrawn) {
                        while (at >= 0 && changed.count() > at)
                            delete changed.items.takeLast();
                    } else {
                        if (at >= 0 && at < changed.count())
                            changed.items.at(at)->onhold = true;
                        more.removeAll("-expert");
                    }
                    serveLaneList(i, changed);
                    break;
                }
                }
                starts.push_back([this, &l, i, more] { return l.suite->start(autoArgs(i, more)); });
            }
            results = inParallel(starts);
            starts.clear();
            for (int i = 0; i < count; ++i) {
                Lane &l = state[i];
                heal(*l.suite);
                // Whole again, for the checks and the clean run.
                if (l.then == Then::DamagedPackage)
                    QVERIFY(l.suite->writeFile(l.suite->root() + "/restore/" + l.halfDone + ".rst", l.package));
                if (l.then != Then::Clean) {
                    afterRun(*l.suite, results[i], l.where);
                    if (l.then == Then::DamagedPackage || (l.then == Then::RepairFailsOnDisk && !l.halfDone.isEmpty()))
                        QVERIFY2(results[i].exitCode != 0 && pending(*l.suite) == l.halfDone,
                                 qPrintable(l.where + ": the repair failed, yet update.pending says '"
                                            + pending(*l.suite) + "'\n" + results[i].describe()));
                    if (l.then == Then::Withdrawn || l.then == Then::HeldBack)
                        QVERIFY2(results[i].exitCode == 0
                                     && (l.halfDone.isEmpty()
                                         || results[i].out.contains("Update " + l.halfDone.toUtf8()
                                                                    + " was left half done by an interrupted run")),
                                 qPrintable(l.where + "\n" + results[i].describe()));
                }
                serveLaneList(i, publisher->published);
                starts.push_back([this, &l, i] { return l.suite->start(autoArgs(i, args)); });
            }
            if (QTest::currentTestFailed())
                return;

            // One clean run reaches the whole road; removing every update
            // gives the base tree back.
            results = inParallel(starts);
            for (int i = 0; i < count; ++i) {
                const Lane &l = state[i];
                const RunResult &next = results[i];
                afterRun(*l.suite, next, l.where + ", then a clean run");
                QVERIFY2(next.exitCode == 0, qPrintable(l.where + ", then a clean run\n" + next.describe()));
                QCOMPARE(ids(*l.suite), road);
                restoreFolderIsClean(*l.suite, l.where, true);

                const QString removal = removeEverything(*l.suite);
                QVERIFY2(removal.isEmpty(), qPrintable(l.where + ": removal failed\n" + removal));
                QCOMPARE(ids(*l.suite), QStringList());
                const QString left = vorntest::describeDifference(base, tree(l.suite->root()));
                QVERIFY2(left.isEmpty(), qPrintable(l.where + ", all removed:\n" + left));
                restoreFolderIsClean(*l.suite, l.where + ", all removed");
            }
            // The first kill point that goes wrong says enough.
            if (QTest::currentTestFailed())
                return;
        }
    }
    void serveLaneList(int lane, const CUpdateData &list)
    {
        server.addFile(folder(lane) + "/updates.xml", list.updatesXml().toLatin1());
    }

    // The number of the call of kind that wrote the occurrence-th version of
    // the file name in the restore folder, in a list of calls: a file saved
    // whole is written aside (unnamed, or under a temporary name) and
    // appears by a link or rename; 0 when there is none.
    static int callOfSave(const QStringList &calls, const QString &kind, const QString &restoreDir,
                          const QString &name, int occurrence = 1)
    {
        const QString path = restoreDir + "/" + name;
        const auto appears = [&](const QString &call) {
            const QString what = call.section(' ', 1, 1);
            return (what == "rename" || what == "link") && !call.section(' ', 2, 2).startsWith(path + ".");
        };
        int seen = 0;
        for (int i = 0; i < calls.size(); ++i) {
            if (!appears(calls.at(i)) || calls.at(i).section(' ', 2, 2) != path || ++seen < occurrence)
                continue;
            int found = 0;
            for (int j = i - 1; j >= 0 && !appears(calls.at(j)); --j) {
                const QString what = calls.at(j).section(' ', 1, 1);
                if (what == kind)
                    found = calls.at(j).section(' ', 0, 0).toInt();
                if (what == "open")
                    break;
            }
            return found;
        }
        return 0;
    }

    // The number of the first flush of the file system that holds the tree
    // in root; 0 when there is none.
    static int firstTreeFlush(const QStringList &calls, const QString &root)
    {
        for (const QString &call : calls) {
            if (call.section(' ', 1) == "fsync " + root)
                return call.section(' ', 0, 0).toInt();
        }
        return 0;
    }

    // The number of the sync of the restore folder that follows the
    // occurrence-th save of the file name there; 0 when there is none.
    static int folderSyncAfterSave(const QStringList &calls, const QString &restoreDir, const QString &name,
                                   int occurrence)
    {
        const QString path = restoreDir + "/" + name;
        int seen = 0;
        for (int i = 0; i < calls.size(); ++i) {
            const QString what = calls.at(i).section(' ', 1, 1);
            if ((what != "rename" && what != "link") || calls.at(i).section(' ', 2, 2) != path || ++seen < occurrence)
                continue;
            for (int j = i + 1; j < calls.size(); ++j) {
                if (calls.at(j).section(' ', 1) == "fsync " + restoreDir)
                    return calls.at(j).section(' ', 0, 0).toInt();
            }
            return 0;
        }
        return 0;
    }

    // How many kill points a table runs: an eighth in a sanitized build,
    // whose runs take many times as long.
    static int pointsFor(int plain)
    {
#ifdef __SANITIZE_ADDRESS__
        return qMax(6, plain / 8);
#else
        return plain;
#endif
    }

private slots:
    void initTestCase() { QVERIFY2(server.start(), qPrintable(server.errorString())); }
    void init()
    {
        server.clearRules();
        for (int lane = -1; lane < lanes; ++lane)
            server.addFile(folder(lane) + "/sm_task.xml", updateTask);
        work = std::make_unique<QTemporaryDir>();
        publisher = std::make_unique<UpdateSite>(work->path());
        expected.clear();
        // The server's restore packages are made from the same tree.
        QDir(publisher->suite() + "data").removeRecursively();
        QVERIFY(buildBase(publisher->suite()));
        restoreData = false;
        args.clear();
    }

    // The kill tables.  The road from the base tree: update 2 turns a link
    // into a folder, 3 is on hold and writes into the user's folder
    // (-expert).  Setting aside: installed updates that the server lists
    // otherwise are taken out first, then the server's list is applied from
    // there (with restore data on the server, the set-aside update goes with
    // the server's package of it).  Releasing: an update installed on hold
    // is released by the server, and the run that applies the next one
    // releases it.
    void killTable_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("serverRestoreData");
        QTest::addColumn<int>("points");
        QTest::newRow("the road, restore packages made here") << "road" << false << pointsFor(100);
        QTest::newRow("the road, restore packages of the server") << "road" << true << pointsFor(100);
        QTest::newRow("setting aside, restore packages made here") << "aside" << false << pointsFor(40);
        QTest::newRow("setting aside, restore packages of the server") << "aside" << true << pointsFor(40);
        QTest::newRow("releasing") << "release" << true << pointsFor(28);
    }
    void killTable()
    {
        QFETCH(QString, scenario);
        QFETCH(bool, serverRestoreData);
        QFETCH(int, points);
        restoreData = serverRestoreData;
        std::function<void(Suite &)> prepare = [](Suite &) {};
        if (scenario == "road") {
            args << "-expert";
            for (int n = 1; n <= 3; ++n)
                publish(n, roadUpdate(n));
        } else if (scenario == "aside") {
            publish(1, roadUpdate(1));
            publish(2, roadUpdate(2));
            prepare = [this](Suite &suite) {
                QCOMPARE(runAuto(suite).exitCode, 0);
                publish(3);
                delete publisher->published.items.takeAt(1);
                republish();
            };
        } else {
            publish(1);
            publish(2, true);
            prepare = [this](Suite &suite) {
                QCOMPARE(runAuto(suite, {"-expert"}).exitCode, 0);
                QVERIFY(QFile::exists(suite.root() + "/restore/" + UpdateSite::id(2) + ".rst"));
                publisher->published.items.last()->onhold = false;
                republish();
                publish(3);
            };
        }
        killEachStep(prepare, points);
    }

    // An error at one call of the run: the run says it failed by its exit
    // code, the counts it ends with are those that the next check finds on
    // disk, what it leaves is described by its records, and the next run
    // without the fault reaches the state a run without it reaches.
    void failedRun_data()
    {
        QTest::addColumn<bool>("serverRestoreData");
        // "<kind>:<text>:<k>", or "<kind> <file> <k>": that call of the k-th
        // save of a file in the restore folder, or "folder <file> <k>": the
        // sync of the restore folder after that save, or "tree": the first
        // flush of the tree.
        QTest::addColumn<QString>("match");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("repeat");
        QTest::addColumn<QByteArray>("counts");
        QTest::addColumn<QByteArray>("said");
        // What update.pending names afterwards: a step that failed before
        // it recorded anything has nothing to take out, and the list in
        // memory is as the file, so it leaves no mark.
        QTest::addColumn<QString>("marked");
        // Update 2 replaces x.txt after it changed common.txt: the file can
        // neither be written nor put back, so update 2 stays recorded, half
        // applied, and is taken out by the next run before it goes in again.
        QTest::newRow("half applied, no way back") << false << "*:/VORN/data/x.txt:1" << "EACCES" << true
                                                   << QByteArray("1 2")
                                                   << QByteArray("update 9.0-002 cannot be rolled back")
                                                   << UpdateSite::id(2);
        for (bool data : {false, true}) {
            const QString road = data ? ", restore data" : "";
            const auto row = [&](const char *name) -> QTestData & {
                return QTest::newRow(qPrintable(name + road)) << data;
            };
            // The record cannot be written: nothing changes, and nothing
            // that no record names stays.
            row("no record") << "rename:/restore/restores.xml:1" << "ENOSPC" << true << QByteArray("2 2")
                              << QByteArray("Cannot open file to write") << QString();
            // The first save of the list makes it, empty, for a new installation.
            row("record not synced") << "fsync restores.xml 2" << "EIO" << false << QByteArray("2 2")
                                      << QByteArray("Cannot open file to write") << QString();
            // Without the mark the tree would change with nothing to say so.
            row("mark not written") << "write update.pending 1" << "ENOSPC" << false << QByteArray("2 2")
                                     << QByteArray("cannot write") << QString();
            row("mark not synced") << "fsync update.pending 1" << "EIO" << false << QByteArray("2 2")
                                    << QByteArray("cannot write") << QString();
            // The mark went in, but its folder cannot be synced: the step
            // fails, and takes the mark back, as nothing is changed yet.
            row("mark's folder not synced") << "folder update.pending 1" << "EIO" << false << QByteArray("2 2")
                                             << QByteArray("cannot write") << QString();
            // Update 1 is in whole, but its mark cannot be cleared: it stays,
            // and the next run takes the update out and puts it in again.
            row("mark not cleared") << "unlink:/restore/update.pending:1" << "EIO" << false << QByteArray("2 2")
                                     << QByteArray("cannot remove") << UpdateSite::id(1);
            // The update went in but cannot be flushed to disk: it is taken
            // back out.
            row("tree not synced") << "tree" << "EIO" << false << QByteArray("2 2")
                                    << QByteArray("cannot flush the files") << QString();
        }
    }
    void failedRun()
    {
        QFETCH(bool, serverRestoreData);
        QFETCH(QString, match);
        QFETCH(QString, error);
        QFETCH(bool, repeat);
        QFETCH(QByteArray, counts);
        QFETCH(QByteArray, said);
        QFETCH(QString, marked);
        restoreData = serverRestoreData;
        publish(1);
        publish(2, false, {{"VORN/data/x.txt", "x 2"}});
        Suite &reference = freshSuite(0);
        Fault fault;
        fault.kinds = "*";
        QStringList calls;
        QCOMPARE(runListingCalls(reference, fault, &calls).exitCode, 0);

        Suite *suite = &freshSuite(1);
        const QString root = QFileInfo(reference.root()).canonicalFilePath();
        if (match == "tree") {
            fault.at = firstTreeFlush(calls, root);
            QVERIFY(fault.at > 0);
        } else if (match.startsWith("folder ")) {
            fault.at = folderSyncAfterSave(calls, root + "/restore", match.section(' ', 1, 1),
                                           match.section(' ', 2, 2).toInt());
            QVERIFY2(fault.at > 0, qPrintable(match));
        } else if (match.contains(' ')) {
            fault.at = callOfSave(calls, match.section(' ', 0, 0),
                                  root + "/restore",
                                  match.section(' ', 1, 1), match.section(' ', 2, 2).toInt());
            QVERIFY2(fault.at > 0, qPrintable(match));
        } else {
            fault.match = match;
        }
        fault.error = error;
        fault.repeat = repeat;
        inject(*suite, fault);
        const QString file = suite->path("counts.txt");
        QFile::remove(file);
        const RunResult failed = runAuto(*suite, {"-check-silent", file});
        heal(*suite);
        QVERIFY2(failed.finished && failed.exitCode == 251, qPrintable(failed.describe()));
        QVERIFY2(failed.out.contains(" === THERE WERE ERRORS.") && failed.out.contains(said),
                 qPrintable(failed.describe()));
        afterRun(*suite, failed, "after the error");
        QCOMPARE(pending(*suite), marked);
        QCOMPARE(suite->readFile(file), counts);
        QCOMPARE(checkSilent(*suite), counts);

        const RunResult next = runAuto(*suite);
        afterRun(*suite, next, "the next run");
        QVERIFY2(next.exitCode == 0, qPrintable(next.describe()));
        QCOMPARE(ids(*suite), ids(reference));
        QCOMPARE(vorntest::describeDifference(tree(reference.root()), tree(suite->root())), QString());
        restoreFolderIsClean(*suite, "after the next run");
        QCOMPARE(checkSilent(*suite), QByteArray("0 2"));
    }

    // Taking out an installed update (the server withdrew it) whose tree
    // cannot be flushed to disk: the run says so by its exit code, and the
    // update stays recorded and marked half done, to be taken out first by
    // the next run, which then reaches the whole road.
    void removalThatCannotFlushTheTree_data()
    {
        QTest::addColumn<bool>("serverRestoreData");
        QTest::newRow("restore packages made here") << false;
        QTest::newRow("restore packages of the server") << true;
    }
    void removalThatCannotFlushTheTree()
    {
        QFETCH(bool, serverRestoreData);
        restoreData = serverRestoreData;
        publish(1);
        publish(2, false, {{"VORN/data/x.txt", "x 2"}});
        Suite &reference = freshSuite(0);
        QCOMPARE(runAuto(reference).exitCode, 0);
        Suite &suite = freshSuite(1);
        copyInstallation(reference, suite);
        publish(3);
        delete publisher->published.items.takeAt(1);
        republish();
        Fault fault;
        fault.kinds = "*";
        QStringList calls;
        QCOMPARE(runListingCalls(reference, fault, &calls).exitCode, 0);
        QCOMPARE(ids(reference), (QStringList{UpdateSite::id(1), UpdateSite::id(3)}));
        fault.at = firstTreeFlush(calls, QFileInfo(reference.root()).canonicalFilePath());
        QVERIFY(fault.at > 0);
        fault.error = "EIO";
        inject(suite, fault);
        const RunResult failed = runAuto(suite);
        heal(suite);
        QVERIFY2(failed.finished && failed.exitCode == 251, qPrintable(failed.describe()));
        QVERIFY2(failed.out.contains(" --- removing update 9.0-002") && failed.out.contains("cannot flush the files"),
                 qPrintable(failed.describe()));
        afterRun(suite, failed, "the tree not flushed");
        QCOMPARE(pending(suite), UpdateSite::id(2));
        QCOMPARE(ids(suite), (QStringList{UpdateSite::id(1), UpdateSite::id(2)}));

        const RunResult next = runAuto(suite);
        afterRun(suite, next, "the next run");
        QVERIFY2(next.exitCode == 0, qPrintable(next.describe()));
        QCOMPARE(ids(suite), ids(reference));
        QCOMPARE(vorntest::describeDifference(tree(reference.root()), tree(suite.root())), QString());
        restoreFolderIsClean(suite, "after the next run");
    }

    // Update 2 fails half-way (its link cannot be made) and is taken back
    // out, but its record cannot be dropped: it stays recorded, and so does
    // update.pending, which says that the tree does not hold it as recorded;
    // the next run takes it out with its package and puts it in again.
    void rollBackThatCannotDropTheRecord()
    {
        publish(1);
        UpdateContent linked;
        linked.copies = {{"VORN/data/common.txt", "common 2"}};
        linked.linkNames = QStringList{"VORN/data/link2"};
        linked.linkTargets = QStringList{"common.txt"};
        publish(2, linked);
        Suite &reference = freshSuite(0);
        Fault fault;
        fault.kinds = "rename,symlink";
        QStringList calls;
        QCOMPARE(runListingCalls(reference, fault, &calls).exitCode, 0);
        for (const QString &call : qAsConst(calls)) {
            if (call.section(' ', 1, 2) == "symlink " + QFileInfo(reference.root()).canonicalFilePath() + "/data/link2")
                fault.at = call.section(' ', 0, 0).toInt();
        }
        QVERIFY(fault.at > 0);
        fault.error = "ENOSPC";
        // The records of 1 and 2, then the one without 2.
        fault.match = "rename:/restore/restores.xml:3";

        Suite &suite = freshSuite(1);
        inject(suite, fault);
        const RunResult failed = runAuto(suite);
        heal(suite);
        QVERIFY2(failed.finished && failed.exitCode == 251, qPrintable(failed.describe()));
        QVERIFY2(failed.out.contains("update 9.0-002 rolled back, but its record cannot be dropped"),
                 qPrintable(failed.describe()));
        afterRun(suite, failed, "after the failed roll-back");
        QCOMPARE(pending(suite), UpdateSite::id(2));
        QCOMPARE(ids(suite), (QStringList{UpdateSite::id(1), UpdateSite::id(2)}));
        QCOMPARE(checkSilent(suite), QByteArray("1 2"));

        const RunResult next = runAuto(suite);
        afterRun(suite, next, "the next run");
        QVERIFY2(next.exitCode == 0 && next.out.contains(" --- removing update 9.0-002"), qPrintable(next.describe()));
        QCOMPARE(ids(suite), ids(reference));
        QCOMPARE(vorntest::describeDifference(tree(reference.root()), tree(suite.root())), QString());
    }

    // A run died half-way through update 2; since then the server offers
    // update 3 too, but cannot deliver it.  The next run still takes the
    // half-done update out with the restore package at hand, and says by
    // its exit code that it could not complete; once the server delivers, a
    // run puts both in.
    void halfDoneUpdateIsTakenOutWhenTheDownloadFails_data()
    {
        QTest::addColumn<bool>("serverRestoreData");
        QTest::newRow("restore packages made here") << false;
        QTest::newRow("restore packages of the server") << true;
    }
    void halfDoneUpdateIsTakenOutWhenTheDownloadFails()
    {
        QFETCH(bool, serverRestoreData);
        restoreData = serverRestoreData;
        publish(1);
        publish(2, false, {{"VORN/data/x.txt", "x 2"}});
        Suite &suite = freshSuite(0);
        Fault kill;
        kill.kinds = everyChange;
        kill.match = "rename:/data/x.txt:1";
        inject(suite, kill);
        const RunResult killed = runAuto(suite);
        heal(suite);
        QVERIFY2(killed.crashed, qPrintable(killed.describe()));
        QCOMPARE(pending(suite), UpdateSite::id(2));
        QCOMPARE(ids(suite), (QStringList{UpdateSite::id(1), UpdateSite::id(2)}));

        publish(3);
        const QString bundle = "/" + folder(-1) + "/" + UpdateSite::id(3) + ".pck";
        server.answerStatus(bundle, 403);
        const RunResult failed = runAuto(suite);
        server.clearRule(bundle);
        QVERIFY2(failed.finished && failed.exitCode == 251, qPrintable(failed.describe()));
        afterRun(suite, failed, "the download failed");
        QVERIFY2(failed.out.contains(" --- removing update 9.0-002"), qPrintable(failed.describe()));
        QCOMPARE(pending(suite), QString());
        QCOMPARE(ids(suite), QStringList{UpdateSite::id(1)});
        QCOMPARE(vorntest::describeDifference(expectedTree({UpdateSite::id(1)}), tree(suite.root())), QString());
        QCOMPARE(checkSilent(suite), QByteArray("2 3"));

        const RunResult next = runAuto(suite);
        afterRun(suite, next, "the next run");
        QVERIFY2(next.exitCode == 0, qPrintable(next.describe()));
        QCOMPARE(ids(suite), (QStringList{UpdateSite::id(1), UpdateSite::id(2), UpdateSite::id(3)}));
        restoreFolderIsClean(suite, "the next run");
    }

    // The restore folder cannot be synced once restores.xml was replaced to
    // record an update with the package made here: the list stands as it
    // was written, so the run goes on, and the record keeps its package.
    void folderNotSyncedAfterTheRecord()
    {
        publish(1);
        publish(2);
        Suite &reference = freshSuite(0);
        Fault fault;
        fault.kinds = "rename,fsync";
        QStringList calls;
        QCOMPARE(runListingCalls(reference, fault, &calls).exitCode, 0);
        // The folder's sync after the rename of the list that follows the
        // rename of 9.0-001's package.
        const QString restoreDir = QFileInfo(reference.root()).canonicalFilePath() + "/restore";
        QStringList awaited{"rename " + restoreDir + "/" + UpdateSite::id(1) + ".rst",
                            "rename " + restoreDir + "/restores.xml", "fsync " + restoreDir};
        for (const QString &call : qAsConst(calls)) {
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
        afterRun(suite, r, "folder not synced");
        QVERIFY2(r.exitCode == 0, qPrintable(r.describe()));
        QCOMPARE(ids(suite), ids(reference));
        QCOMPARE(vorntest::describeDifference(tree(reference.root()), tree(suite.root())), QString());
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
        republish();
        publish(3);
        Fault fault;
        fault.match = "unlink:/restore/" + UpdateSite::id(2) + ".rst:1";
        fault.error = "EACCES";
        inject(suite, fault);
        const RunResult r = runAuto(suite);
        heal(suite);
        QVERIFY2(r.finished && r.exitCode == 251, qPrintable(r.describe()));
        QVERIFY2(r.out.contains("cannot remove")
                     && r.out.contains(" --- applying update " + UpdateSite::id(3).toUtf8()),
                 qPrintable(r.describe()));
        afterRun(suite, r, "release without its package gone");
        QCOMPARE(ids(suite), (QStringList{UpdateSite::id(1), UpdateSite::id(2), UpdateSite::id(3)}));
        QCOMPARE(checkSilent(suite), QByteArray("0 3"));
    }
};

VORN_TEST_CORE_MAIN(TestBlackboxFaults)
#include "tst_blackbox_faults.moc"
