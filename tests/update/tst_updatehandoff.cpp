// The hand-off to an outside applier in a -download-only run with a window:
// a stand-in applier, a shell script written here, follows the signal files
// as the real one does.
#include "faultchild.h"
#include "modalanswerer.h"
#include "testmain.h"
#include "treesnapshot.h"
#include "updatesite.h"

#include "../app/updatelists.h"

#include "core/types.h"
#include "update/loglinereader.h"
#include "update/restorefolder.h"
#include "update/updatedata.h"
#include "update/updatelistpage.h"
#include "update/updatepage.h"

#include <QDomDocument>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>

#include <cstdio>
#include <memory>

using vorntest::UpdateSite;

namespace {

// The calls a fault table acts at: every call that changes something.
const char everyChange[] = "rename,link,symlink,unlink,rmdir,mkdir,open,write,fsync,chmod";

// $1 download folder, $2 update.log, $3 what to do.  It sets to work once the
// folder is handed off: the count stands there without a failure.
const char applierScript[] = R"SH(#!/bin/sh
dl=$1; log=$2
while [ ! -f "$dl/U_DONE" ] || [ -e "$dl/A_TERM" ] || [ -L "$dl/A_TERM" ]; do sleep 0.01; done
printf 'target %s\n' "$(head -c 20 "$dl/U_DONE" | od -An -c | tr -s ' ')" >> "$log"
case $3 in
ok)   printf 'half a' >> "$log"
      while [ ! -f "$log.go" ]; do sleep 0.01; done
      printf ' line\n' >> "$log"; rm -rf "$dl" ;;
fail) printf 'broken\n' >> "$log"; touch "$dl/A_TERM" ;;
utf8) printf 'Gr\303' >> "$log"; sleep 0.3
      printf '\274\303\237e\n' >> "$log"; rm -rf "$dl" ;;
long) head -c 300000 /dev/zero | tr '\0' 'x' >> "$log"
      printf '\nshort\n' >> "$log"; rm -rf "$dl" ;;
stop) while [ ! -d "$dl/U_TERM" ]; do sleep 0.01; done
      printf 'stopped\n' >> "$log"; sleep 0.1; rm -rf "$dl" ;;
esac
)SH";

} // namespace

class TestUpdateHandOff : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    int mode = CheckActive;
    std::unique_ptr<CUpdateListPage> list;
    std::unique_ptr<CUpdatePage> page;
    QProcess applier;
    QLabel status;

    // A child run of this suite works in its parent's folder.
    QString suite() const
    {
        const QString child = qEnvironmentVariable("VORN_CHILD_HANDOFF");
        return (child.isEmpty() ? dir->path() : child) + "/VORN/";
    }
    QString restore() const { return suite() + "restore/"; }
    QString download() const { return restore() + "tmp/"; }
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    void makePages(const QString &server, const QString &installed)
    {
        QDir().mkpath(download());
        QFile f(restore() + "restores.xml");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(vorntest::updateList(installed));
        f.close();
        makePagesOn(suite(), QString::fromUtf8(vorntest::updateList(server)));
    }
    // The pages on the installation in suiteFolder (…/VORN/) with the
    // server's list.
    void makePagesOn(const QString &suiteFolder, const QString &server)
    {
        QDomDocument doc;
        doc.setContent(QByteArray("<page><cancel>1</cancel></page>"));
        list = std::make_unique<CUpdateListPage>(&mode);
        list->buildPage();
        list->setDirectories(suiteFolder, suiteFolder + "restore/");
        QCOMPARE(list->setUpdateData(server, true), 0);
        page = std::make_unique<CUpdatePage>(&mode);
        page->pageWidget(nullptr);
        page->buildPage();
        page->readXml(doc.documentElement());
        page->setRestoreDirectory(suiteFolder + "restore/");
        page->setProgramDirectory(suiteFolder);
        page->downloadOnly = true;
        page->setUpdateLists(list->serverList(), list->restoreList());
        page->setTempDirectory(list->downloadDirectory());
    }
    // The pages on the installation of a site folder, every new update
    // marked and the task list made, as leaving the list does.
    void makeSitePages(const QString &base)
    {
        makePagesOn(base + "/VORN/", QString::fromUtf8(read(base + "/publish/updates.xml")));
        list->selectNewUpdates();
        list->makeTaskList();
    }

    // Updates 1 to 3 published; 1 and 2 installed as the update page installs
    // them (each recorded with its restore package made here), and 2 left
    // half done by a run that died: its mark stands and common.txt is back as
    // 1 left it.  The bundles of 2 and 3 are fetched, and the download folder
    // holds what an earlier hand-off whose applier failed left (its list, its
    // count and its failure).
    void prepareHalfDone(UpdateSite &site)
    {
        QVERIFY(UpdateSite::write(site.data("common.txt"), "common 0"));
        for (int n = 1; n <= 3; ++n)
            QCOMPARE(site.publishBundle(n), QString());
        CUpdateData installed;
        installed.listFileName = QStringLiteral("restores.xml");
        installed.suffix = QStringLiteral(".rst");
        QCOMPARE(installed.initDirectory(QString(), site.restore(), false), QString());
        for (int n = 1; n <= 2; ++n) {
            const CUpdateItem *bundle = site.published.findItem(UpdateSite::id(n));
            QCOMPARE(site.published.applyBundle(bundle->id, bundle->checksum, site.publish(), site.suite() + "../",
                                                &installed, site.restore(), false, false),
                     QString());
        }
        QVERIFY(UpdateSite::write(site.restore() + "update.pending", UpdateSite::id(2).toUtf8() + "\n"));
        QVERIFY(UpdateSite::write(site.data("common.txt"), "common 1"));
        for (int n = 2; n <= 3; ++n)
            QVERIFY(site.fetch(UpdateSite::id(n) + ".pck"));
        QVERIFY(UpdateSite::write(site.download() + "restores.xml", "an earlier hand-off's list"));
        QVERIFY(UpdateSite::write(site.download() + "U_DONE", "0\n"));
        QVERIFY(UpdateSite::write(site.download() + "A_TERM", ""));
        QVERIFY(UpdateSite::write(site.restore() + "update.log", "earlier runs\n"));
    }
    void startApplier(const QString &what)
    {
        const QString script = dir->filePath("applier.sh");
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(applierScript);
        f.close();
        applier.start("/bin/sh", {script, download(), restore() + "update.log", what});
        QVERIFY(applier.waitForStarted());
    }
    QString logText() const { return page->logView()->toPlainText(); }
    static QStringList names(const QString &folder)
    {
        QStringList all = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        all.sort();
        return all;
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QDir().mkpath(restore());
    }
    void cleanup()
    {
        if (applier.state() != QProcess::NotRunning) {
            applier.kill();
            applier.waitForFinished();
        }
        page.reset();
        list.reset();
    }

    void applierFinishes()
    {
        makePages("1 2 3", "1");
        list->selectNewUpdates();
        QFile log(restore() + "update.log");
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("earlier runs\n");
        log.close();
        startApplier("ok");
        QSignalSpy finished(page.get(), SIGNAL(updateHasFinished()));
        page->start(&status);
        QCOMPARE(page->stopInstallationButtonState(), Enabled);
        // Half a line stays back until its line feed arrives.
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("target"), 5000);
        // The applier holds the rest of the line until told: time enough for
        // the page to have read the half line many times over.
        QTest::qWait(300);
        QVERIFY(!logText().contains("half a"));
        QFile go(restore() + "update.log.go");
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        QVERIFY(finished.wait(10000));
        QVERIFY2(logText().contains("target  3 \\n"), qPrintable(logText()));
        QVERIFY(logText().contains("half a line"));
        QVERIFY(!logText().contains("earlier runs"));
        QCOMPARE(status.text(), QStringLiteral("Update finished successfully"));
        QCOMPARE(page->finishButtonState(), Enabled);
        QCOMPARE(page->stopInstallationButtonState(), Hidden);
        // The page writes no entry of its own: the applier keeps the log.
        QVERIFY(!read(restore() + "update.log").contains("Update finished"));
        QVERIFY(!read(restore() + "update.log").contains("["));
    }

    void applierFails()
    {
        makePages("1 2", "");
        list->selectNewUpdates();
        startApplier("fail");
        QSignalSpy finished(page.get(), SIGNAL(updateHasFinished()));
        page->start(&status);
        QVERIFY(finished.wait(10000));
        const QString text = logText();
        QVERIFY2(text.contains("broken"), qPrintable(text));
        QVERIFY(text.contains("Update failed\n\nTry to apply update from VORN Console or Command Prompt:\n"
                              + QDir::cleanPath(suite() + "bin/doroza") + ".bat -m 99"));
        QCOMPARE(status.text(), QStringLiteral("Update failed"));
        // The run's list as the page showed it, for the applier.
        QCOMPARE(read(download() + "restores.xml").count("<update>"), 2);
    }

    // An earlier hand-off failed and its applier left its signal (a file, a
    // folder, or a link to either), with its count and a stop request beside
    // it: this hand-off reports only what its own applier does, asks it to
    // stop only when told, and removes a link as a link.
    void staleSignalsAreCleared_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("files") << "files";
        QTest::newRow("folders") << "folders";
        QTest::newRow("links") << "links";
    }
    void staleSignalsAreCleared()
    {
        QFETCH(QString, kind);
        makePages("1 2", "");
        list->selectNewUpdates();
        const QString outside = dir->filePath("outside/");
        QVERIFY(UpdateSite::write(outside + "failure", "kept"));
        QVERIFY(UpdateSite::write(outside + "stop/inside", "kept"));
        QVERIFY(UpdateSite::write(download() + "U_DONE", "0\n"));
        for (const char *name : {"A_TERM", "U_TERM"}) {
            const bool stop = QByteArray(name) == "U_TERM";
            if (kind == "links")
                QVERIFY(vorntest::makeLink(outside + (stop ? "stop" : "failure"), download() + name));
            else if (kind == "folders" || stop)
                QVERIFY(QDir().mkpath(download() + name + "/inside"));
            else
                QVERIFY(QFile(download() + name).open(QIODevice::WriteOnly));
        }
        startApplier("ok");
        QSignalSpy finished(page.get(), SIGNAL(updateHasFinished()));
        page->start(&status);
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("target"), 5000);
        QVERIFY2(logText().contains("target  2 \\n"), qPrintable(logText()));
        // Many polls later the page still follows the applier, which holds
        // its last line until told.
        QTest::qWait(300);
        QCOMPARE(finished.count(), 0);
        QVERIFY(!QFileInfo::exists(download() + "U_TERM"));
        QFile go(restore() + "update.log.go");
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        QVERIFY(finished.wait(10000));
        QVERIFY2(!logText().contains("Update failed"), qPrintable(logText()));
        QCOMPARE(status.text(), QStringLiteral("Update finished successfully"));
        QCOMPARE(read(outside + "failure"), QByteArray("kept"));
        QCOMPARE(read(outside + "stop/inside"), QByteArray("kept"));
    }

    // A hand-off that fails leaves no count behind, an earlier one's
    // included: the folder does not look handed off to a later run (nor to
    // an applier that a wrapper starts), though no applier works there.
    void failedHandOffLeavesNoCount()
    {
        makePages("1 2", "");
        list->selectNewUpdates();
        for (const char *name : {"restores.xml", "U_DONE", "A_TERM"})
            QVERIFY(UpdateSite::write(download() + name, QByteArray(name) == "U_DONE" ? "0\n" : "earlier"));
        // update.log cannot be opened.
        QVERIFY(QDir().mkpath(restore() + "update.log/block"));
        QSignalSpy finished(page.get(), SIGNAL(updateHasFinished()));
        page->start(&status);
        QVERIFY(finished.wait(10000));
        QVERIFY2(logText().contains("Cannot open " + restore() + "update.log for reading"), qPrintable(logText()));
        QCOMPARE(status.text(), QStringLiteral("Update failed"));
        QVERIFY(!restorefolder::handedOff(download()));
        QVERIFY(!QFileInfo::exists(download() + "U_DONE"));
    }

    // An earlier applier's failure that cannot be removed fails the hand-off
    // before it writes anything.
    void signalThatCannotBeRemovedFailsTheHandOff()
    {
        QVERIFY(UpdateSite::write(download() + "A_TERM", ""));
        vorntest::Fault refused;
        refused.kinds = "unlink";
        refused.match = "unlink:/restore/tmp/A_TERM:1";
        refused.error = "EACCES";
        const QString prefix = QFileInfo(dir->path()).canonicalFilePath() + "/";
        QVERIFY(QDir().mkpath(dir->filePath("work")));
        const vorntest::ChildRun child = vorntest::runWithFault(
            {"childHandOff"}, {{"VORN_CHILD_HANDOFF", dir->path()}}, prefix, refused, dir->filePath("work"));
        QVERIFY2(child.finished && child.exitCode == 0, child.output.constData());
        QVERIFY2(child.output.contains("Cannot remove signal file " + download().toUtf8() + "A_TERM"),
                 child.output.constData());
        QCOMPARE(QDir(download()).entryList(QDir::Files | QDir::Hidden), QStringList{"A_TERM"});
    }

    // A run left update 2 half done: before it hands anything off, the run
    // takes that update out itself, as every other run does (the applier
    // learns only the list and the count), and then hands over the rest.
    void halfDoneUpdateIsTakenOutFirst()
    {
        UpdateSite site(dir->path());
        prepareHalfDone(site);
        if (QTest::currentTestFailed())
            return;
        makeSitePages(dir->path());
        QSignalSpy finished(page.get(), SIGNAL(updateHasFinished()));
        page->start(&status);
        QTRY_VERIFY_WITH_TIMEOUT(restorefolder::handedOff(download()) || !finished.isEmpty(), 10000);
        QVERIFY2(finished.isEmpty(), qPrintable(logText()));
        QVERIFY2(logText().contains(" --- removing update 9.0-002"), qPrintable(logText()));
        QVERIFY(read(restore() + "update.log").contains(" --- removing update 9.0-002"));
        QCOMPARE(site.restoreIds(), QStringList{UpdateSite::id(1)});
        QVERIFY(!QFileInfo::exists(restore() + "update.pending"));
        QVERIFY(!QFileInfo::exists(restore() + UpdateSite::id(2) + ".rst"));
        QCOMPARE(read(site.data("common.txt")), QByteArray("common 1"));
        QVERIFY(!QFileInfo::exists(site.data("only2.txt")));
        CUpdateData handed;
        QCOMPARE(handed.readUpdatesFile(download() + "restores.xml", false), QString());
        QCOMPARE(handed.count(), 3);
        QCOMPARE(read(download() + "U_DONE"), QByteArray("3\n"));
        QDir(download()).removeRecursively(); // the applier's end
        QVERIFY(finished.wait(5000));
        QCOMPARE(status.text(), QStringLiteral("Update finished successfully"));
    }

    // The half-done update cannot be taken out (its restore package is
    // damaged): nothing is handed off, the page says why, and the mark stays.
    void halfDoneThatCannotBeTakenOutHandsNothingOff()
    {
        UpdateSite site(dir->path());
        prepareHalfDone(site);
        if (QTest::currentTestFailed())
            return;
        const QString package = restore() + UpdateSite::id(2) + ".rst";
        QVERIFY(UpdateSite::write(package, read(package) + "damage"));
        makeSitePages(dir->path());
        QSignalSpy finished(page.get(), SIGNAL(updateHasFinished()));
        page->start(&status);
        QVERIFY(finished.wait(10000));
        QCOMPARE(status.text(), QStringLiteral("Update failed"));
        QVERIFY2(logText().contains("Try to apply update from"), qPrintable(logText()));
        QVERIFY(!QFileInfo::exists(download() + "U_DONE"));
        QCOMPARE(read(restore() + "update.pending"), UpdateSite::id(2).toUtf8() + "\n");
        QCOMPARE(site.restoreIds(), (QStringList{UpdateSite::id(1), UpdateSite::id(2)}));
    }

    // The hand-off of prepareHalfDone's installation, in a child, with a kill
    // or an error at each call it makes that changes something, then a clean
    // hand-off here.  After each: the records describe the tree (or
    // update.pending names the half-done update), and either no hand-off
    // stands (always after one that said it failed), or a live one whose list
    // and count are the clean run's, with the half-done update out.
    void handOffUnderFaults_data()
    {
        QTest::addColumn<bool>("kill");
        QTest::newRow("a kill") << true;
        QTest::newRow("an error") << false;
    }
    void handOffUnderFaults()
    {
        QFETCH(bool, kill);
        const QString start = dir->filePath("start");
        {
            UpdateSite site(start);
            prepareHalfDone(site);
        }
        if (QTest::currentTestFailed())
            return;
        const QString run = dir->filePath("run");
        const UpdateSite site(run);
        const auto fresh = [&] {
            QDir(run).removeRecursively();
            UpdateSite::copyTree(start, run);
        };
        fresh();
        const QString prefix = QFileInfo(run).canonicalFilePath() + "/";
        const QString work = dir->filePath("work");
        QVERIFY(QDir().mkpath(work));
        const QMap<QString, QString> variables{{"VORN_CHILD_SITE", run}};
        vorntest::Fault listing;
        listing.kinds = everyChange;
        listing.log = dir->filePath("calls.txt");
        const vorntest::ChildRun clean = vorntest::runWithFault({"childHandOffOnSite"}, variables, prefix, listing, work);
        QVERIFY2(clean.finished && clean.exitCode == 0 && clean.output.contains("HANDED OFF"),
                 clean.output.constData());
        const QStringList calls = QString::fromUtf8(read(listing.log)).split('\n', Qt::SkipEmptyParts);
        QVERIFY(calls.size() > 10);
        const QByteArray handedList = read(site.download() + "restores.xml");
        QCOMPARE(read(site.download() + "U_DONE"), QByteArray("3\n"));
        const vorntest::TreeSnapshot whole = vorntest::snapshotTree(site.suite() + "data");

        const auto judge = [&](const QString &where, int said) {
            const bool live = restorefolder::handedOff(site.download());
            if (said >= 0)
                QVERIFY2(live == (said == 1), qPrintable(where + (live ? ": the folder looks handed off"
                                                                      : ": no hand-off stands")));
            const QStringList ids = site.restoreIds();
            for (const QString &id : ids)
                QVERIFY2(QFileInfo::exists(site.restore() + id + ".rst"), qPrintable(where + ": no package of " + id));
            const QString pending = QString::fromUtf8(read(site.restore() + "update.pending")).trimmed();
            if (live || !ids.contains(pending)) {
                QVERIFY2(ids == QStringList{UpdateSite::id(1)}, qPrintable(where + ": recorded " + ids.join(", ")));
                const QString differs = vorntest::describeDifference(whole, vorntest::snapshotTree(site.suite() + "data"));
                QVERIFY2(differs.isEmpty(), qPrintable(where + ":\n" + differs));
            }
            if (live) {
                QVERIFY2(!QFileInfo::exists(site.restore() + "update.pending"), qPrintable(where));
                QVERIFY2(read(site.download() + "restores.xml") == handedList, qPrintable(where + ": another list"));
                QVERIFY2(read(site.download() + "U_DONE") == "3\n", qPrintable(where + ": count " + read(site.download() + "U_DONE")));
            }
        };

        int points = calls.size();
#ifdef __SANITIZE_ADDRESS__
        points = qMin(points, qMax(6, points / 8));
#endif
        qInfo("%s at %d of %d calls", kill ? "killed" : "failed", points, int(calls.size()));
        for (int i = 0; i < points; ++i) {
            const int n = 1 + int((qint64(i) * calls.size() + calls.size() / 2) / points);
            const QString where = (kill ? "killed at " : "failed at ") + calls.at(n - 1);
            fresh();
            vorntest::Fault fault = listing;
            fault.log.clear();
            fault.at = n;
            if (!kill)
                fault.error = "EIO";
            const vorntest::ChildRun faulted = vorntest::runWithFault({"childHandOffOnSite"}, variables, prefix, fault, work);
            if (kill)
                QVERIFY2(faulted.killed, qPrintable(where + "\n" + faulted.output));
            else
                QVERIFY2(faulted.finished && faulted.exitCode == 0, qPrintable(where + "\n" + faulted.output));
            judge(where, kill ? -1 : faulted.output.contains("HANDED OFF") ? 1 : 0);
            if (QTest::currentTestFailed())
                return;
            // Its applier failed; then a clean hand-off.
            if (restorefolder::handedOff(site.download()))
                QVERIFY(UpdateSite::write(site.download() + "A_TERM", ""));
            makeSitePages(run);
            QSignalSpy finished(page.get(), SIGNAL(updateHasFinished()));
            page->start(&status);
            QTRY_VERIFY_WITH_TIMEOUT(restorefolder::handedOff(site.download()) || !finished.isEmpty(), 10000);
            judge(where + ", then a clean run", 1);
            // Nothing of the fault's is left.
            const QStringList downloaded = names(site.download());
            QVERIFY2(downloaded
                         == QStringList({UpdateSite::id(2) + ".pck", UpdateSite::id(3) + ".pck", "U_DONE", "restores.xml"}),
                     qPrintable(where + ", then a clean run: " + downloaded.join(", ")));
            const QStringList kept = names(site.restore());
            QVERIFY2(kept == QStringList({UpdateSite::id(1) + ".rst", "restores.xml", "tmp", "update.log"}),
                     qPrintable(where + ", then a clean run: " + kept.join(", ")));
            if (QTest::currentTestFailed())
                return;
            // No applier comes: the page stops polling as it goes.
            page.reset();
        }
    }
    void childHandOffOnSite()
    {
        const QString base = qEnvironmentVariable("VORN_CHILD_SITE");
        if (base.isEmpty())
            QSKIP("run by handOffUnderFaults");
        makeSitePages(base);
        // A box that an error brings up (update.log cannot be written).
        vorntest::ModalAnswerer answerer;
        QSignalSpy finished(page.get(), SIGNAL(updateHasFinished()));
        page->start(&status);
        const QString download = base + "/VORN/restore/tmp";
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() || restorefolder::handedOff(download), 20000);
        std::printf("%s\n", finished.isEmpty() ? "HANDED OFF" : qPrintable("ENDED " + status.text() + "\n" + logText()));
        std::fflush(stdout);
    }

    // The count is written aside and renamed in: an applier that finds it
    // reads it whole, and a full disk leaves none, empty or in part.
    void countIsWrittenWholeOrNotAtAll()
    {
        // The second file written into the download folder, after the list
        // (each may be written unnamed first, so it goes by the folder).
        vorntest::Fault full;
        full.kinds = "write";
        full.match = "write:/restore/tmp:2";
        full.error = "ENOSPC";
        full.log = dir->filePath("calls.txt");
        const QString prefix = QFileInfo(dir->path()).canonicalFilePath() + "/";
        QVERIFY(QDir().mkpath(dir->filePath("work")));
        const vorntest::ChildRun child = vorntest::runWithFault(
            {"childHandOff"}, {{"VORN_CHILD_HANDOFF", dir->path()}}, prefix, full, dir->filePath("work"));
        QVERIFY2(child.finished && child.exitCode == 0,
                 qPrintable(child.output + vorntest::readFile(full.log)));
        QVERIFY2(child.output.contains("Cannot write signal file"), child.output.constData());
        QCOMPARE(QDir(download()).entryList(QDir::Files | QDir::Hidden), QStringList{"restores.xml"});
    }
    void childHandOff()
    {
        if (qEnvironmentVariableIsEmpty("VORN_CHILD_HANDOFF"))
            QSKIP("run by countIsWrittenWholeOrNotAtAll");
        makePages("1 2", "");
        list->selectNewUpdates();
        QSignalSpy finished(page.get(), SIGNAL(updateHasFinished()));
        page->start(&status);
        QVERIFY(finished.wait(10000));
        QCOMPARE(status.text(), QStringLiteral("Update failed"));
        std::fputs(qPrintable(logText()), stdout);
    }

    void stopSignalsTheApplier()
    {
        makePages("1 2 3", "");
        list->selectNewUpdates();
        startApplier("stop");
        QSignalSpy finished(page.get(), SIGNAL(updateHasFinished()));
        page->start(&status);
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("target"), 5000);
        page->stopUpdate();
        QCOMPARE(page->finishButtonState(), Hidden);
        QCOMPARE(page->stopInstallationButtonState(), Hidden);
        QTRY_COMPARE_WITH_TIMEOUT(status.text(), QStringLiteral("Stopping after the current update is installed"), 5000);
        QVERIFY(finished.wait(10000));
        QVERIFY(logText().contains("stopped"));
        QCOMPARE(page->finishButtonState(), Enabled);
    }

    // The first update of a new installation: no update.log yet.
    void missingUpdateLogIsCreated()
    {
        makePages("1", "");
        list->selectNewUpdates();
        QVERIFY(!QFile::exists(restore() + "update.log"));
        QFile go(restore() + "update.log.go"); // the line need not be held back here
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        startApplier("ok");
        QSignalSpy finished(page.get(), SIGNAL(updateHasFinished()));
        page->start(&status);
        QVERIFY(finished.wait(10000));
        QVERIFY2(logText().contains("target  1 \\n"), qPrintable(logText()));
        QVERIFY(read(restore() + "update.log").contains("half a line"));
    }

    // A character whose bytes arrive in two reads shows whole.
    void characterSplitBetweenReads()
    {
        makePages("1", "");
        list->selectNewUpdates();
        startApplier("utf8");
        QSignalSpy finished(page.get(), SIGNAL(updateHasFinished()));
        page->start(&status);
        QVERIFY(finished.wait(10000));
        QVERIFY2(logText().contains(QStringLiteral("Grüße")), qPrintable(logText()));
        QVERIFY(!logText().contains(QChar(0xFFFD)));
    }

    // Of a line without end only its start is held and shown; the lines
    // after it come through.
    void endlessLineIsCut()
    {
        makePages("1", "");
        list->selectNewUpdates();
        startApplier("long");
        QSignalSpy finished(page.get(), SIGNAL(updateHasFinished()));
        page->start(&status);
        QVERIFY(finished.wait(10000));
        const QStringList lines = logText().split('\n');
        int longest = 0;
        for (const QString &line : lines)
            longest = qMax(longest, line.size());
        QVERIFY(longest > 1000);
        QVERIFY2(longest <= LogLineReader::defaultMaxLine + 4, qPrintable(QString::number(longest)));
        QVERIFY(lines.contains(QStringLiteral("short")));
    }

    void logLines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("maxLine");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("held");
        QTest::newRow("two-byte and three-byte characters")
            << QByteArray("Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac\nend") << 64 << QStringList{QStringLiteral("Grüße €")} << 3;
        QTest::newRow("empty lines") << QByteArray("\n\na\n") << 64 << QStringList{"", "", "a"} << 0;
        QTest::newRow("a line cut, the next whole") << QByteArray("abcdefgh\nxy\nabcdefghij") << 4
                                                     << QStringList{"abcd ...", "xy"} << 8;
        QTest::newRow("invalid bytes") << QByteArray("a\xff\n") << 64 << QStringList{QStringLiteral("a\uFFFD")} << 0;
    }
    // Whatever the reads' sizes, the same lines come out.
    void logLines()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, maxLine);
        for (int split = 0; split <= bytes.size(); ++split) {
            for (int piece : {1, 2, 3, 1000}) {
                LogLineReader reader(maxLine);
                QStringList got = reader.feed(bytes.left(split));
                for (int at = split; at < bytes.size(); at += piece)
                    got += reader.feed(bytes.mid(at, piece));
                QTEST(got, "lines");
                QTEST(reader.heldSize(), "held");
            }
        }
    }

    void doneValue_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QList<int>>("serverMarks");
        QTest::addColumn<QList<int>>("restoreMarks");
        QTest::addColumn<QByteArray>("done");
        QTest::newRow("first three of five installed") << "1 2 3 4 5" << "" << QList<int>{1, 1, 1, 0, 0}
                                                       << QList<int>{} << QByteArray("3\n");
        QTest::newRow("removal from position 4") << "1 2 3 4 5 6" << "1 2 3 4 5 6" << QList<int>{}
                                                 << QList<int>{0, 0, 0, 0, -1, -1} << QByteArray("4\n");
        QTest::newRow("removal of everything") << "1 2" << "1 2" << QList<int>{} << QList<int>{-1, -1}
                                               << QByteArray("0\n");
        QTest::newRow("nothing marked") << "1 2 3" << "1" << QList<int>{} << QList<int>{} << QByteArray("0\n");
    }
    void doneValue()
    {
        QFETCH(QString, server);
        QFETCH(QString, installed);
        QFETCH(QList<int>, serverMarks);
        QFETCH(QList<int>, restoreMarks);
        makePages(server, installed);
        for (int i = 0; i < serverMarks.size(); ++i)
            list->serverList()->items.at(i)->mark = serverMarks.at(i);
        for (int i = 0; i < restoreMarks.size(); ++i)
            list->restoreList()->items.at(i)->mark = restoreMarks.at(i);
        // A run without installations has downloaded nothing: no folder yet.
        if (serverMarks.isEmpty())
            QDir(download()).removeRecursively();
        QSignalSpy finished(page.get(), SIGNAL(updateHasFinished()));
        page->start(&status);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(download() + "U_DONE"), 5000);
        QTEST(read(download() + "U_DONE"), "done");
        QDir(download()).removeRecursively(); // the applier's end
        QVERIFY(finished.wait(5000));
    }
};

VORN_TEST_MAIN(TestUpdateHandOff)
#include "tst_updatehandoff.moc"
