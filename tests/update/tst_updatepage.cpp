// The update page carrying out marks on a real installation: bundles built
// with the engine's writer lie in the download folder as the download page
// leaves them; the page applies and removes them, keeps restores.xml and
// update.log, and reports on the console or in its log view.
#include "logviewcolours.h"
#include "modalanswerer.h"
#include "stdoutcapture.h"
#include "testmain.h"
#include "unprivileged.h"
#include "updatesite.h"

#include "core/types.h"
#include "qtx/table.h"
#include "update/msgdialog.h"
#include "update/updatelistpage.h"
#include "update/updatepage.h"

#include <QDomDocument>
#include <QFrame>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using vorntest::UpdateSite;

namespace {

QDomElement element(QDomDocument &document, const QByteArray &xml)
{
    document.setContent(xml);
    return document.documentElement();
}

struct Pages
{
    std::unique_ptr<CUpdateListPage> list;
    std::unique_ptr<CUpdatePage> update;
    QLabel status;
};

} // namespace

class TestUpdatePage : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    std::unique_ptr<UpdateSite> site;
    int mode = Auto;

    std::unique_ptr<Pages> makePages(bool withWidget, const QByteArray &updateXml = "<page><cancel>1</cancel></page>")
    {
        auto p = std::make_unique<Pages>();
        p->list = std::make_unique<CUpdateListPage>(&mode);
        p->update = std::make_unique<CUpdatePage>(&mode);
        for (CSetupPage *page : {static_cast<CSetupPage *>(p->list.get()), static_cast<CSetupPage *>(p->update.get())}) {
            if (withWidget)
                page->pageWidget(nullptr);
            page->buildPage();
        }
        QDomDocument doc;
        p->list->setDirectories(site->suite(), site->restore());
        p->list->readXml(element(doc, "<page><next>1</next></page>"));
        if (p->list->setUpdateData(site->serverText(), true) != 0)
            qWarning("list: %s", qPrintable(p->list->lastError()));
        p->update->readXml(element(doc, updateXml));
        p->update->setRestoreDirectory(site->restore());
        p->update->setProgramDirectory(site->suite());
        return p;
    }
    // Leaves the list page forwards and runs the update page to its end.
    bool run(Pages &p, bool withLabel = false)
    {
        p.list->makeTaskList();
        // The server's restore packages, as the download page fetches them,
        // where the test put none of its own.
        for (const CUpdateItem *task : p.list->taskData()->items) {
            if (task->id.endsWith(".rst") && !QFileInfo::exists(site->download() + task->id))
                site->fetch(task->id);
        }
        p.update->setUpdateLists(p.list->serverList(), p.list->restoreList());
        p.update->setTempDirectory(p.list->downloadDirectory());
        QSignalSpy finished(p.update.get(), SIGNAL(updateHasFinished()));
        p.update->start(withLabel ? &p.status : nullptr);
        return finished.wait(20000) && finished.count() == 1;
    }
    // Publishes n bundles without server restore data and installs them all.
    void installAll(int n, const QStringList &messages = {})
    {
        for (int i = 1; i <= n; ++i) {
            QCOMPARE(site->publishBundle(i, messages.value(i - 1)), QString());
            QVERIFY(site->fetch(UpdateSite::id(i) + ".pck"));
        }
        auto p = makePages(false);
        QCOMPARE(p->list->selectNewUpdates(), n);
        vorntest::StdoutCapture out;
        QVERIFY(run(*p));
        const QByteArray console = out.finish();
        QVERIFY2(console.contains(" --- DONE."), console.constData());
    }

    // Update 1, on hold, with restore data on the server, fetched and marked
    // for installation in an expert run.
    std::unique_ptr<Pages> onHoldUpdateMarked()
    {
        if (site->publishBundle(1, QString(), true) != QString() || site->addServerRestoreData() != QString()
            || !site->fetch(UpdateSite::id(1) + ".pck") || !site->fetch(UpdateSite::id(1) + ".rst"))
            return nullptr;
        auto p = makePages(false);
        p->list->expertMode = true;
        p->list->setUpdateData(site->serverText(), true);
        p->list->selectNewUpdates();
        return p;
    }

private slots:
    void init()
    {
        mode = Auto;
        tmp = std::make_unique<QTemporaryDir>();
        site = std::make_unique<UpdateSite>(tmp->path());
        QVERIFY(UpdateSite::write(site->data("common.txt"), "common 0"));
        QVERIFY(UpdateSite::write(site->restore() + "task.bean", "bean"));
    }

    void logViewIsReadableInAnInactiveWindow()
    {
        auto p = makePages(true);
        QCOMPARE(vorntest::logViewColoursFault(p->update->logView()), QString());
    }

    void automaticRunWithLocalRestorePackages()
    {
        for (int i = 1; i <= 3; ++i) {
            QCOMPARE(site->publishBundle(i, i == 2 ? QStringLiteral("Restart {b}now{/b}") : QString()), QString());
            QVERIFY(site->fetch(UpdateSite::id(i) + ".pck"));
        }
        auto p = makePages(false);
        QCOMPARE(p->list->selectNewUpdates(), 3);
        vorntest::StdoutCapture out;
        QVERIFY(run(*p));
        const QByteArray console = out.finish();

        QCOMPARE(UpdateSite::read(site->data("common.txt")), QByteArray("common 3"));
        QCOMPARE(UpdateSite::read(site->data("only1.txt")), QByteArray("only 1"));
        QCOMPARE(site->restoreIds(), (QStringList{UpdateSite::id(1), UpdateSite::id(2), UpdateSite::id(3)}));
        for (int i = 1; i <= 3; ++i)
            QVERIFY(QFile::exists(site->restore() + UpdateSite::id(i) + ".rst"));
        QVERIFY(!QFileInfo::exists(site->download())); // emptied, so removed
        QVERIFY(!QFile::exists(site->restore() + "task.bean"));
        QVERIFY2(console.contains(" --- applying update 9.0-001"), console.constData());
        QVERIFY2(console.contains("Update 9.0-002 notice:"), console.constData());
        QVERIFY2(console.contains("Restart now"), console.constData());
        QVERIFY2(console.endsWith("\n --- DONE.\n\n"), console.constData());
        const QByteArray log = UpdateSite::read(site->restore() + "update.log");
        QVERIFY2(log.startsWith("[") && log.contains(" --- applying update 9.0-003") && log.contains("--- DONE."),
                 log.constData());
        QVERIFY(!p->update->hadErrors());
    }

    // The window's road through the page: removal of the two newest updates
    // through their local restore packages, newest first.
    void removalNewestFirstWithAWindow()
    {
        installAll(3);
        mode = CheckActive;
        auto p = makePages(true);
        auto *table = p->list->pageWidget(nullptr)->findChild<qtx::Table *>();
        table->item(1, 0)->setCheckState(Qt::Unchecked);
        QCOMPARE(p->list->markBalance(), -2);
        vorntest::ModalAnswerer answerer;
        QVERIFY(run(*p, true));
        QCOMPARE(answerer.count(), 0);
        QCOMPARE(UpdateSite::read(site->data("common.txt")), QByteArray("common 1"));
        QVERIFY(!QFile::exists(site->data("only2.txt")));
        QVERIFY(!QFile::exists(site->data("only3.txt")));
        QCOMPARE(site->restoreIds(), QStringList{UpdateSite::id(1)});
        QVERIFY(!QFile::exists(site->restore() + UpdateSite::id(3) + ".rst"));
        const QString text = p->update->logView()->toPlainText();
        QVERIFY2(text.indexOf("removing update 9.0-003") < text.indexOf("removing update 9.0-002")
                     && text.contains("removing update 9.0-002"),
                 qPrintable(text));
        QCOMPARE(p->status.text(), QStringLiteral("Update finished successfully"));
        QCOMPARE(p->update->finishButtonState(), Enabled);
        QCOMPARE(p->update->stopInstallationButtonState(), Hidden);
    }

    // With restore data on the server: the newest update goes with the
    // server's restore package, which replaces one left by a failed attempt.
    void removalWithServerRestoreData()
    {
        QCOMPARE(site->publishBundle(1), QString());
        QCOMPARE(site->publishBundle(2), QString());
        QCOMPARE(site->addServerRestoreData(), QString());
        QVERIFY(site->fetch(UpdateSite::id(1) + ".pck"));
        QVERIFY(site->fetch(UpdateSite::id(2) + ".pck"));
        auto p = makePages(false);
        p->list->selectNewUpdates();
        vorntest::StdoutCapture out;
        QVERIFY(run(*p));
        out.finish();
        QCOMPARE(site->restoreIds(), (QStringList{UpdateSite::id(1), UpdateSite::id(2)}));
        QVERIFY(!QFile::exists(site->restore() + UpdateSite::id(2) + ".rst")); // the server keeps it

        QVERIFY(UpdateSite::write(site->restore() + UpdateSite::id(2) + ".rst", "left over"));
        mode = CheckActive;
        auto q = makePages(true);
        q->list->pageWidget(nullptr)->findChild<qtx::Table *>()->item(0, 0)->setCheckState(Qt::Unchecked);
        QVERIFY(q->list->makeTaskList());
        QCOMPARE(q->list->taskData()->items.first()->id, UpdateSite::id(2) + ".rst");
        QVERIFY(site->fetch(UpdateSite::id(2) + ".rst"));
        vorntest::ModalAnswerer answerer;
        QVERIFY(run(*q, true));
        QCOMPARE(answerer.count(), 0);
        QCOMPARE(UpdateSite::read(site->data("common.txt")), QByteArray("common 1"));
        QVERIFY(!QFile::exists(site->data("only2.txt")));
        QCOMPARE(site->restoreIds(), QStringList{UpdateSite::id(1)});
        QVERIFY(!QFile::exists(site->restore() + UpdateSite::id(2) + ".rst"));
    }

    // Installs two updates with server restore data, then lets the server
    // offer the second in another form: the installed one is set aside.
    std::unique_ptr<Pages> secondUpdateChangedOnServer()
    {
        if (site->publishBundle(1) != QString() || site->publishBundle(2) != QString()
            || site->addServerRestoreData() != QString())
            return nullptr;
        site->fetch(UpdateSite::id(1) + ".pck");
        site->fetch(UpdateSite::id(2) + ".pck");
        auto p = makePages(false);
        p->list->selectNewUpdates();
        {
            vorntest::StdoutCapture out;
            if (!run(*p) || UpdateSite::read(site->data("common.txt")) != "common 2")
                return nullptr;
        }
        site->published.items.last()->checksum = site->published.items.first()->checksum;
        if (!site->published.writeUpdatesFile(site->publish() + "updates.xml").isEmpty())
            return nullptr;
        return makePages(false);
    }

    // A set-aside update kept no local restore package: it goes with the
    // server's package of it.
    void setAsideUpdateIsRemoved()
    {
        auto q = secondUpdateChangedOnServer();
        QVERIFY(q);
        QCOMPARE(q->list->newUpdateCount(), 1);
        QVERIFY(q->list->makeTaskList()); // nothing chosen: the set-aside one goes alone
        QCOMPARE(q->list->taskData()->items.first()->id, UpdateSite::id(2) + ".rst");
        QVERIFY(site->fetch(UpdateSite::id(2) + ".rst"));
        vorntest::StdoutCapture out;
        QVERIFY(run(*q));
        const QByteArray console = out.finish();
        QVERIFY2(!q->update->hadErrors(), console.constData());
        QCOMPARE(UpdateSite::read(site->data("common.txt")), QByteArray("common 1"));
        QVERIFY(!QFile::exists(site->data("only2.txt")));
        QCOMPARE(site->restoreIds(), QStringList{UpdateSite::id(1)});
        QVERIFY(!QFile::exists(site->restore() + UpdateSite::id(2) + ".rst"));
    }

    // Every update removed, the set-aside one with them: the lists the run
    // changed are closed with the pages, with nothing taken twice.
    void removingEverythingThenClosing()
    {
        auto q = secondUpdateChangedOnServer();
        QVERIFY(q);
        q->list->serverList()->items.first()->mark = -1;
        QVERIFY(q->list->makeTaskList());
        QVERIFY(site->fetch(UpdateSite::id(1) + ".rst"));
        QVERIFY(site->fetch(UpdateSite::id(2) + ".rst"));
        vorntest::StdoutCapture out;
        QVERIFY(run(*q));
        const QByteArray console = out.finish();
        QVERIFY2(!q->update->hadErrors(), console.constData());
        QCOMPARE(q->list->restoreList()->count(), 0);
        QCOMPARE(UpdateSite::read(site->data("common.txt")), QByteArray("common 0"));
        QCOMPARE(site->restoreIds(), QStringList());
        q->update.reset();
        q->list.reset();
    }

    // An update installed while on hold and released since: the flag is
    // cleared in restores.xml at once and the local package goes.
    void releaseIsWrittenAtOnce()
    {
        auto p = onHoldUpdateMarked();
        QVERIFY(p);
        {
            vorntest::StdoutCapture out;
            QVERIFY(run(*p));
        }
        QVERIFY(QFile::exists(site->restore() + UpdateSite::id(1) + ".rst")); // kept for its removal
        QVERIFY(UpdateSite::read(site->restore() + "restores.xml").contains("<onhold>yes</onhold>"));

        site->published.items.first()->onhold = false;
        QCOMPARE(site->published.writeUpdatesFile(site->publish() + "updates.xml"), QString());
        auto q = makePages(false);
        QCOMPARE(q->list->newUpdateCount(), 0);
        vorntest::StdoutCapture out;
        QVERIFY(run(*q));
        out.finish();
        QVERIFY(!QFile::exists(site->restore() + UpdateSite::id(1) + ".rst"));
        QVERIFY(UpdateSite::read(site->restore() + "restores.xml").contains("<onhold>no</onhold>"));
    }

    // An update installed on hold and released by a server whose list no
    // longer carries restore data: its local package is then the only way
    // to take it out, and stays.
    void releaseWithoutServerRestoreDataKeepsThePackage()
    {
        auto p = onHoldUpdateMarked();
        QVERIFY(p);
        {
            vorntest::StdoutCapture out;
            QVERIFY(run(*p));
        }
        const QString package = site->restore() + UpdateSite::id(1) + ".rst";
        const QByteArray kept = UpdateSite::read(package);
        site->published.items.first()->onhold = false;
        // Published without a restore package of the server's.
        QCOMPARE(site->publishBundle(2), QString());
        QVERIFY(site->fetch(UpdateSite::id(2) + ".pck"));
        auto q = makePages(false);
        QVERIFY(q->list->serverList()->lacksRestoreData());
        QCOMPARE(q->list->selectNewUpdates(), 1);
        {
            vorntest::StdoutCapture out;
            QVERIFY(run(*q));
            const QByteArray console = out.finish();
            QVERIFY2(!q->update->hadErrors(), console.constData());
        }
        QCOMPARE(UpdateSite::read(package), kept);
        QVERIFY(UpdateSite::read(site->restore() + "restores.xml").contains("<onhold>no</onhold>"));

        auto r = makePages(false);
        for (CUpdateItem *item : r->list->serverList()->items)
            item->mark = -1;
        vorntest::StdoutCapture out;
        QVERIFY(run(*r));
        const QByteArray console = out.finish();
        QVERIFY2(!r->update->hadErrors(), console.constData());
        QCOMPARE(site->restoreIds(), QStringList());
        QCOMPARE(UpdateSite::read(site->data("common.txt")), QByteArray("common 0"));
        QVERIFY(!QFile::exists(site->data("only1.txt")));
    }

    // A bundle whose checksum does not match changes nothing; the run ends
    // with errors and keeps its downloads for another try.  The update's
    // notice is not shown: the update is not there.
    void checksumMismatchChangesNothing()
    {
        QCOMPARE(site->publishBundle(1, QStringLiteral("note 1")), QString());
        QVERIFY(site->fetch(UpdateSite::id(1) + ".pck"));
        QFile bundle(site->download() + UpdateSite::id(1) + ".pck");
        QVERIFY(bundle.open(QIODevice::Append));
        bundle.write("x");
        bundle.close();
        mode = CheckActive;
        auto p = makePages(true);
        p->list->selectNewUpdates();
        vorntest::ModalAnswerer answerer;
        QVERIFY(run(*p, true));
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.seen().value(0).text, QStringLiteral("Errors"));
        QVERIFY(answerer.seen().value(0).informativeText.contains("MD5 sum mismatch"));
        QCOMPARE(UpdateSite::read(site->data("common.txt")), QByteArray("common 0"));
        QCOMPARE(site->restoreIds(), QStringList());
        QVERIFY(!QFile::exists(site->restore() + UpdateSite::id(1) + ".rst"));
        QVERIFY(QFile::exists(bundle.fileName()));
        QVERIFY(QFile::exists(site->restore() + "task.bean"));
        QVERIFY(p->update->logView()->toPlainText().contains("=== THERE WERE ERRORS."));
        QCOMPARE(p->status.text(), QStringLiteral("Update failed"));
        QVERIFY(!p->update->noticeDialog());
    }

    // A bundle that fails before anything changed takes back only what its
    // attempt wrote: a restore package that an earlier run left for the
    // same id stays as it was.
    void failedAttemptKeepsAnEarlierPackage()
    {
        QCOMPARE(site->publishBundle(1, QStringLiteral("note 1")), QString());
        QVERIFY(UpdateSite::write(site->download() + UpdateSite::id(1) + ".pck", "not the bundle"));
        const QString earlier = site->restore() + UpdateSite::id(1) + ".rst";
        QVERIFY(UpdateSite::write(earlier, "an earlier run's package"));
        auto p = makePages(false);
        QCOMPARE(p->list->selectNewUpdates(), 1);
        vorntest::StdoutCapture out;
        QVERIFY(run(*p));
        const QByteArray console = out.finish();
        QVERIFY2(p->update->hadErrors() && console.contains("MD5 sum mismatch"), console.constData());
        // Not there, so its notice is not printed.
        QVERIFY2(!console.contains("notice") && !console.contains("note 1"), console.constData());
        QCOMPARE(UpdateSite::read(earlier), QByteArray("an earlier run's package"));
        QCOMPARE(site->restoreIds(), QStringList());
        QVERIFY(!QFile::exists(site->restore() + "update.pending"));
    }

    // A removal that fails before it changed anything (its restore package
    // is damaged) leaves the update as whole as it found it: it marks it
    // half done only when an earlier run had, and then the mark stays.
    void failedRemovalMarksOnlyWhatWasHalfDone_data()
    {
        QTest::addColumn<bool>("halfDoneBefore");
        QTest::newRow("whole before") << false;
        QTest::newRow("half done before") << true;
    }
    void failedRemovalMarksOnlyWhatWasHalfDone()
    {
        QFETCH(bool, halfDoneBefore);
        installAll(2);
        const QString package = site->restore() + UpdateSite::id(2) + ".rst";
        const QByteArray whole = UpdateSite::read(package);
        QVERIFY(UpdateSite::write(package, whole + "damage"));
        if (halfDoneBefore)
            QVERIFY(UpdateSite::write(site->restore() + "update.pending", UpdateSite::id(2).toUtf8() + "\n"));
        mode = CheckActive;
        auto p = makePages(true);
        if (!halfDoneBefore)
            p->list->pageWidget(nullptr)->findChild<qtx::Table *>()->item(0, 0)->setCheckState(Qt::Unchecked);
        QCOMPARE(p->list->markBalance(), -1);
        vorntest::ModalAnswerer answerer;
        QVERIFY(run(*p, true));
        QVERIFY(p->update->hadErrors());
        QVERIFY2(p->update->logView()->toPlainText().contains("MD5 sum mismatch"),
                 qPrintable(p->update->logView()->toPlainText()));
        QCOMPARE(site->restoreIds(), (QStringList{UpdateSite::id(1), UpdateSite::id(2)}));
        QCOMPARE(UpdateSite::read(site->data("common.txt")), QByteArray("common 2"));
        QCOMPARE(QFile::exists(site->restore() + "update.pending"), halfDoneBefore);

        // What the next check finds: update 2 installed, or still to be taken
        // out first.
        QVERIFY(UpdateSite::write(package, whole));
        mode = CheckSilent;
        auto check = makePages(false);
        QCOMPARE(check->list->newUpdateCount(), halfDoneBefore ? 1 : 0);
        QCOMPARE(check->list->interruptedUpdate(), halfDoneBefore ? UpdateSite::id(2) : QString());
    }

    // Work handed to an outside applier (the count it is to reach, in the
    // download folder) is its own until it is done: a run in process removes
    // nothing of it, neither at its start nor at its end.  A hand-off that
    // failed before its count was written, or whose applier failed, is over:
    // a run removes what a run that died left (bundles and server restore
    // packages of the download folder too) and, once it is done, the files
    // of that hand-off, but no package that a record names.
    void handedOffWorkIsLeftAlone_data()
    {
        QTest::addColumn<QStringList>("signalFiles");
        QTest::addColumn<bool>("live");
        QTest::newRow("handed off") << QStringList{"restores.xml", "U_DONE"} << true;
        QTest::newRow("list alone") << QStringList{"restores.xml"} << false;
        QTest::newRow("applier failed") << QStringList{"restores.xml", "U_DONE", "A_TERM"} << false;
        QTest::newRow("nothing") << QStringList() << false;
    }
    void handedOffWorkIsLeftAlone()
    {
        QFETCH(QStringList, signalFiles);
        QFETCH(bool, live);
        installAll(1);
        const QStringList left{site->restore() + "restores.xml.AbC123", site->restore() + "update.pending",
                               site->restore() + UpdateSite::id(7) + ".rst", site->download() + ".staging-AbC123/0",
                               site->download() + UpdateSite::id(2) + ".pck",
                               site->download() + UpdateSite::id(2) + ".rst"};
        for (const QString &path : left)
            QVERIFY(UpdateSite::write(path, path.endsWith("pending") ? UpdateSite::id(7).toUtf8() + "\n" : "x"));
        for (const QString &name : signalFiles)
            QVERIFY(UpdateSite::write(site->download() + name, "for the applier"));
        {
            auto p = makePages(false);
            vorntest::StdoutCapture out;
            QVERIFY(run(*p));
        }
        for (const QString &path : left)
            QVERIFY2(QFile::exists(path) == live, qPrintable(path));
        for (const QString &name : signalFiles)
            QVERIFY2(QFile::exists(site->download() + name) == live, qPrintable(name));
        QCOMPARE(QFileInfo::exists(site->download()), live);
        QVERIFY(QFile::exists(site->restore() + UpdateSite::id(1) + ".rst"));
        QCOMPARE(site->restoreIds(), QStringList{UpdateSite::id(1)});
    }

    // An update that the installation holds is never applied again, even
    // when the server list names it twice: its record and its restore
    // package (the only way back to the tree before it) stay as they are.
    void installedUpdateIsNotAppliedAgain()
    {
        for (int i = 1; i <= 2; ++i) {
            QCOMPARE(site->publishBundle(i), QString());
            QVERIFY(site->fetch(UpdateSite::id(i) + ".pck"));
        }
        auto p = makePages(false);
        QCOMPARE(p->list->selectNewUpdates(), 2);
        auto *again = new CUpdateItem;
        again->copyFrom(*p->list->serverList()->items.last());
        p->list->serverList()->items.append(again);
        again->mark = 1;
        const QString packagePath = site->restore() + UpdateSite::id(2) + ".rst";
        vorntest::StdoutCapture out;
        QVERIFY(run(*p));
        const QByteArray console = out.finish();
        QVERIFY(p->update->hadErrors());
        QVERIFY2(console.contains("update 9.0-002 is installed already; it is not applied again"), console.constData());
        QCOMPARE(site->restoreIds(), (QStringList{UpdateSite::id(1), UpdateSite::id(2)}));
        QVERIFY(QFile::exists(packagePath));
        QCOMPARE(UpdateSite::read(site->data("only2.txt")), QByteArray("only 2"));

        // The package still takes update 2 out.
        auto q = makePages(false);
        q->list->serverList()->items.last()->mark = -1;
        {
            vorntest::StdoutCapture quiet;
            QVERIFY(run(*q));
        }
        QVERIFY(!q->update->hadErrors());
        QCOMPARE(UpdateSite::read(site->data("common.txt")), QByteArray("common 1"));
        QVERIFY(!QFile::exists(site->data("only2.txt")));
    }

    // With restore data on the server, a bundle whose checksum does not match
    // leaves no record behind.
    void checksumMismatchWithServerRestoreData()
    {
        QCOMPARE(site->publishBundle(1), QString());
        QCOMPARE(site->publishBundle(2), QString());
        QCOMPARE(site->addServerRestoreData(), QString());
        QVERIFY(site->fetch(UpdateSite::id(1) + ".pck"));
        QVERIFY(UpdateSite::write(site->download() + UpdateSite::id(2) + ".pck", "not the bundle"));
        auto p = makePages(false);
        QCOMPARE(p->list->selectNewUpdates(), 2);
        vorntest::StdoutCapture out;
        QVERIFY(run(*p));
        const QByteArray console = out.finish();
        QVERIFY2(console.contains("MD5 sum mismatch for update package"), console.constData());
        QCOMPARE(site->restoreIds(), QStringList{UpdateSite::id(1)});
        QCOMPARE(UpdateSite::read(site->data("common.txt")), QByteArray("common 1"));
        QVERIFY(!QFile::exists(site->data("only2.txt")));
    }

    // With restore data on the server, an update is recorded with the
    // server's restore package before the tree changes: a package that is
    // not the one the server lists is no way back, and nothing changes.
    void serverRestorePackageIsCheckedFirst()
    {
        QCOMPARE(site->publishBundle(1), QString());
        QCOMPARE(site->addServerRestoreData(), QString());
        QVERIFY(site->fetch(UpdateSite::id(1) + ".pck"));
        QVERIFY(UpdateSite::write(site->download() + UpdateSite::id(1) + ".rst", "not the package"));
        auto p = makePages(false);
        QCOMPARE(p->list->selectNewUpdates(), 1);
        vorntest::StdoutCapture out;
        QVERIFY(run(*p));
        const QByteArray console = out.finish();
        QVERIFY2(p->update->hadErrors() && console.contains("MD5 sum mismatch for restore package"),
                 console.constData());
        QVERIFY2(!console.contains("applying update"), console.constData());
        QCOMPARE(site->restoreIds(), QStringList());
        QCOMPARE(UpdateSite::read(site->data("common.txt")), QByteArray("common 0"));
        QVERIFY(!QFile::exists(site->restore() + UpdateSite::id(1) + ".rst"));
        QVERIFY(!QFile::exists(site->restore() + "update.pending"));
    }

    // Releasing an update installed on hold: when restores.xml cannot be
    // written, the local package it names stays.
    void releaseKeepsThePackageWhenTheListCannotBeWritten()
    {
        auto p = onHoldUpdateMarked();
        QVERIFY(p);
        {
            vorntest::StdoutCapture out;
            QVERIFY(run(*p));
        }
        site->published.items.first()->onhold = false;
        QCOMPARE(site->published.writeUpdatesFile(site->publish() + "updates.xml"), QString());
        auto q = makePages(false);
        // A directory in its place: no one, root included, can write the list.
        const QString list = site->restore() + "restores.xml";
        const QByteArray before = UpdateSite::read(list);
        QVERIFY(QFile::remove(list));
        QVERIFY(QDir().mkpath(list + "/block"));
        vorntest::StdoutCapture out;
        QVERIFY(run(*q));
        const QByteArray console = out.finish();
        QVERIFY2(console.contains("Cannot open file to write"), console.constData());
        QVERIFY(QFile::exists(site->restore() + UpdateSite::id(1) + ".rst"));
        QVERIFY(q->list->restoreList()->items.first()->onhold);
        QVERIFY(QDir(list).removeRecursively());
        QVERIFY(UpdateSite::write(list, before));
    }

    // An update is recorded with the server's restore package in restore/
    // before the tree changes: when the package cannot be put there, nothing
    // changes and no record names a package that is missing.
    void onHoldPackageThatCannotBeMovedIsNotRecorded()
    {
        QVERIFY(QDir().mkpath(site->restore() + UpdateSite::id(1) + ".rst/block"));
        auto p = onHoldUpdateMarked();
        QVERIFY(p);
        vorntest::StdoutCapture out;
        QVERIFY(run(*p));
        const QByteArray console = out.finish();
        QVERIFY(p->update->hadErrors());
        const QByteArray log = UpdateSite::read(site->restore() + "update.log");
        QVERIFY2(log.contains("cannot rename " + site->download().toUtf8() + "9.0-001.rst"), log.constData());
        QVERIFY2(!console.contains("applying update"), console.constData());
        QCOMPARE(site->restoreIds(), QStringList());
        QVERIFY(!QFile::exists(site->restore() + "update.pending"));
        QCOMPARE(UpdateSite::read(site->data("common.txt")), QByteArray("common 0"));
        QVERIFY(!QFile::exists(site->data("only1.txt")));
        QVERIFY(QFileInfo(site->download() + UpdateSite::id(1) + ".rst").isFile());
    }

    // update.log that cannot be written: the user is told.
    void updateLogThatCannotBeWritten()
    {
        QVERIFY(QDir().mkpath(site->restore() + "update.log/block"));
        mode = CheckActive;
        auto p = makePages(true);
        vorntest::ModalAnswerer answerer;
        QVERIFY(run(*p, true));
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.seen().value(0).text, QStringLiteral("I/O error"));
        QCOMPARE(answerer.seen().value(0).informativeText,
                 QStringLiteral("Cannot write log file into restore directory\nDisk full?"));
        // The page tries once more when it goes.
        QVERIFY(QDir(site->restore() + "update.log").removeRecursively());
    }

    void failedRollBackKeepsTheRecord_data()
    {
        QTest::addColumn<bool>("serverRestoreData");
        QTest::newRow("local restore package") << false;
        QTest::newRow("server restore package") << true;
    }

    // A bundle that fails half-way and, by its permission list, leaves its
    // folder read-only: taking it back out fails too, and the update stays
    // recorded with a restore package, to be removed later.  The run must
    // really lack the rights, so as root it runs as an unprivileged user.
    void failedRollBackKeepsTheRecord()
    {
        QFETCH(bool, serverRestoreData);
        QString base = qEnvironmentVariable("VORN_FAILED_ROLLBACK_BASE");
        vorntest::SharedDir shared;
        if (base.isEmpty()) {
            base = geteuid() == 0 ? shared.path() : tmp->path() + "/unshared";
            site = std::make_unique<UpdateSite>(base);
            QVERIFY(UpdateSite::write(site->data("common.txt"), "common 0"));
            QCOMPARE(site->publishBundle(1, QString(), false, {{"VORN/locked/new.txt", "new"}}, {"VORN/data:5555"}),
                     QString());
            if (serverRestoreData)
                QCOMPARE(site->addServerRestoreData(), QString());
            QVERIFY(site->fetch(UpdateSite::id(1) + ".pck"));
            if (serverRestoreData)
                QVERIFY(site->fetch(UpdateSite::id(1) + ".rst"));
            QDir(site->suite() + "data").removeRecursively();
            QProcess chmod;
            chmod.start("chmod", {"-R", "a+rwX", base});
            QVERIFY(chmod.waitForFinished() && chmod.exitCode() == 0);
            QVERIFY(QDir().mkpath(site->suite() + "locked"));
            QVERIFY(QFile::setPermissions(site->suite() + "locked", QFile::ReadOwner | QFile::ExeOwner
                                                                       | QFile::ReadGroup | QFile::ExeGroup
                                                                       | QFile::ReadOther | QFile::ExeOther));
            VORN_RUN_UNPRIVILEGED((QMap<QString, QString>{{"VORN_FAILED_ROLLBACK_BASE", base}}));
        }
        site = std::make_unique<UpdateSite>(base);
        QCOMPARE(site->published.readUpdatesFile(site->publish() + "updates.xml", false), QString());
        // Made by this user, so that its own bundle can take the rights away.
        QVERIFY(UpdateSite::write(site->data("common.txt"), "common 0"));
        auto p = makePages(false);
        QCOMPARE(p->list->selectNewUpdates(), 1);
        vorntest::StdoutCapture out;
        QVERIFY(run(*p));
        const QByteArray console = out.finish();
        QVERIFY(p->update->hadErrors());
        QVERIFY2(console.contains("update 9.0-001 cannot be rolled back: "), console.constData());
        QVERIFY2(console.contains("it stays in the restore list, to be removed"), console.constData());
        QCOMPARE(QString::fromUtf8(UpdateSite::read(site->restore() + "update.pending")).trimmed(), UpdateSite::id(1));
        QCOMPARE(site->restoreIds(), QStringList{UpdateSite::id(1)});
        QVERIFY(QFile::exists(site->restore() + UpdateSite::id(1) + ".rst"));
        QCOMPARE(UpdateSite::read(site->data("common.txt")), QByteArray("common 1"));
        QVERIFY(!QFile::exists(site->suite() + "locked/new.txt"));
    }

    // A mark that this user may not read (a run of another user wrote it
    // under a strict umask) may name an update as half done: a run that
    // would change the installation stops before its first step, and never
    // replaces or clears the mark.  The run must really lack the rights, so
    // as root it runs as an unprivileged user.
    void markThatCannotBeReadIsKept()
    {
        QString base = qEnvironmentVariable("VORN_UNREADABLE_MARK_BASE");
        vorntest::SharedDir shared;
        const auto pendingPath = [&] { return base + "/VORN/restore/update.pending"; };
        if (base.isEmpty()) {
            base = geteuid() == 0 ? shared.path() : tmp->path() + "/unshared";
            site = std::make_unique<UpdateSite>(base);
            QVERIFY(UpdateSite::write(site->data("common.txt"), "common 0"));
            installAll(1);
            QProcess chmod;
            chmod.start("chmod", {"-R", "a+rwX", base});
            QVERIFY(chmod.waitForFinished() && chmod.exitCode() == 0);
            QVERIFY(UpdateSite::write(pendingPath(), UpdateSite::id(1).toUtf8() + "\n"));
            QVERIFY(QFile::setPermissions(pendingPath(), QFileDevice::Permissions()));
            VORN_RUN_UNPRIVILEGED((QMap<QString, QString>{{"VORN_UNREADABLE_MARK_BASE", base}}));
        }
        site = std::make_unique<UpdateSite>(base);
        QCOMPARE(site->published.readUpdatesFile(site->publish() + "updates.xml", false), QString());
        struct stat before;
        QCOMPARE(::stat(QFile::encodeName(pendingPath()).constData(), &before), 0);
        auto p = makePages(false);
        for (CUpdateItem *item : p->list->serverList()->items)
            item->mark = item->installed ? -1 : 0;
        vorntest::StdoutCapture out;
        QVERIFY(run(*p));
        const QByteArray console = out.finish();
        QVERIFY(p->update->hadErrors());
        QVERIFY2(console.contains("cannot read " + pendingPath().toUtf8()), console.constData());
        struct stat after;
        QCOMPARE(::stat(QFile::encodeName(pendingPath()).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(site->restoreIds(), QStringList{UpdateSite::id(1)});
        QCOMPARE(UpdateSite::read(site->data("common.txt")), QByteArray("common 1"));
    }

    // A restore directory that cannot be made ends the list page's work with
    // result 4 and its message.
    void restoreDirectoryThatCannotBeMade()
    {
        mode = CheckActive;
        QVERIFY(UpdateSite::write(tmp->path() + "/plain", "a file"));
        const QString restore = tmp->path() + "/plain/restore";
        CUpdateListPage list(&mode);
        list.pageWidget(nullptr);
        list.buildPage();
        QDomDocument doc;
        list.readXml(element(doc, "<page><next>1</next></page>"));
        list.setDirectories(site->suite(), restore);
        vorntest::ModalAnswerer answerer;
        QCOMPARE(list.setUpdateData(QString(), false), 4);
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.seen().value(0).text, QStringLiteral("Cannot initialise restore directory"));
        const QString expected = "Update cannot initialise restore directory in your VORN setup:<br><br>" + restore
            + "<br><br>Error message:<br>Cannot create directory '" + restore
            + "'<br><br>Please check that Update is running with suitable privileges, and contact VORN if you think "
              "that this message is in error.";
        QCOMPARE(answerer.seen().value(0).informativeText, expected);
        QCOMPARE(list.lastError(), expected);
        QCOMPARE(list.nextButtonState(), Disabled);
    }

    // Notices: one dialog, each update's notice once, in order; Close hides
    // it and later notices join the same view.
    void noticesOncePerUpdate()
    {
        for (int i = 1; i <= 3; ++i) {
            QCOMPARE(site->publishBundle(i, i == 2 ? QString() : QStringLiteral("{b}read %1{/b}").arg(i)), QString());
            QVERIFY(site->fetch(UpdateSite::id(i) + ".pck"));
        }
        mode = CheckActive;
        auto p = makePages(true);
        p->list->selectNewUpdates();
        QVERIFY(run(*p, true));
        CSetupMsgDialog *dialog = p->update->noticeDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        const QString text = dialog->text();
        QCOMPARE(text.count("Update 9.0-001 notice:"), 1);
        QCOMPARE(text.count("Update 9.0-003 notice:"), 1);
        QVERIFY(!text.contains("9.0-002"));
        QVERIFY(text.indexOf("read 1") < text.indexOf("read 3"));
        QVERIFY(!text.contains("{b}"));
        dialog->closeClicked();
        QVERIFY(!dialog->isVisible());
        dialog->addMessage("later");
        QVERIFY(dialog->text().endsWith("later\n"));
    }

    // update.log: UTF-8, a blank line between entries only once the file
    // holds more than a few bytes; the page element's message comes first.
    void updateLogEntries()
    {
        QVERIFY(UpdateSite::write(site->restore() + "update.log", "tiny"));
        QCOMPARE(site->publishBundle(1, QStringLiteral("Grüße aus Tōkyō")), QString());
        QVERIFY(site->fetch(UpdateSite::id(1) + ".pck"));
        mode = CheckActive;
        auto p = makePages(true, "<page><message>Close {b}all{/b} programs</message></page>");
        p->list->selectNewUpdates();
        vorntest::ModalAnswerer answerer;
        QVERIFY(run(*p, true));
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.seen().value(0).informativeText, QStringLiteral("Close <b>all</b> programs"));
        const QByteArray log = UpdateSite::read(site->restore() + "update.log");
        QVERIFY2(log.startsWith("tiny["), log.constData());
        for (CUpdateItem *item : p->list->serverList()->items)
            item->mark = 0;
        p->update->logView()->append(QStringLiteral("Grüße aus Tōkyō"));
        p->update->start(nullptr);
        QSignalSpy finished(p->update.get(), SIGNAL(updateHasFinished()));
        QVERIFY(finished.wait(10000));
        const QString again = QString::fromUtf8(UpdateSite::read(site->restore() + "update.log"));
        QVERIFY2(again.contains("\n\n[") && again.contains(QStringLiteral("Grüße aus Tōkyō")), qPrintable(again));
    }

    // Stop while a run is in progress: the bundle in hand completes and no
    // further one is touched.
    void stopAfterTheCurrentBundle()
    {
        for (int i = 1; i <= 3; ++i) {
            QCOMPARE(site->publishBundle(i, QStringLiteral("n%1").arg(i)), QString());
            QVERIFY(site->fetch(UpdateSite::id(i) + ".pck"));
        }
        mode = CheckActive;
        auto p = makePages(true);
        p->list->selectNewUpdates();
        // The first notice shows the dialog: stop then.
        bool stopped = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            if (!stopped && p->update->noticeDialog()) {
                stopped = true;
                p->update->stopUpdate();
            }
        });
        poll.start(0);
        QVERIFY(run(*p, true));
        QVERIFY(stopped);
        QCOMPARE(site->restoreIds(), QStringList{UpdateSite::id(1)});
        QCOMPARE(UpdateSite::read(site->data("common.txt")), QByteArray("common 1"));
        QVERIFY(QFile::exists(site->download() + UpdateSite::id(2) + ".pck"));
    }

    // start() while a run is on does nothing: one run, one end.
    void startDuringARunIsIgnored()
    {
        for (int i = 1; i <= 2; ++i) {
            QCOMPARE(site->publishBundle(i), QString());
            QVERIFY(site->fetch(UpdateSite::id(i) + ".pck"));
        }
        auto p = makePages(false);
        p->list->selectNewUpdates();
        p->list->makeTaskList();
        p->update->setUpdateLists(p->list->serverList(), p->list->restoreList());
        p->update->setTempDirectory(p->list->downloadDirectory());
        QSignalSpy finished(p->update.get(), SIGNAL(updateHasFinished()));
        vorntest::StdoutCapture out;
        p->update->start(nullptr);
        QVERIFY(p->update->isRunning());
        p->update->start(nullptr);
        QVERIFY(finished.wait(20000));
        QTest::qWait(100);
        const QByteArray console = out.finish();
        QCOMPARE(finished.count(), 1);
        QVERIFY2(!p->update->hadErrors(), console.constData());
        QVERIFY(!p->update->isRunning());
        QCOMPARE(site->restoreIds(), (QStringList{UpdateSite::id(1), UpdateSite::id(2)}));
    }

    // A bundle that fails half-way is taken back out with the restore
    // package written just before.  Root may write anywhere, so the failing
    // part runs as an unprivileged user, in a child of this suite.
    void halfFailingBundleIsRolledBack()
    {
        const QByteArray childBase = qgetenv("VORN_ROLLBACK_BASE");
        if (!childBase.isEmpty()) {
            // The child: the installation is prepared, a folder is locked.
            site = std::make_unique<UpdateSite>(QString::fromLocal8Bit(childBase));
            QCOMPARE(site->published.readUpdatesFile(site->publish() + "updates.xml", false), QString());
            auto p = makePages(false);
            p->list->selectNewUpdates();
            QVERIFY(run(*p));
            return;
        }
        if (geteuid() != 0)
            QSKIP("needs root to run the failing part as another user");
        QCOMPARE(site->publishBundle(1), QString());
        QCOMPARE(site->publishBundle(2, QString(), false, {{"VORN/locked/new.txt", "new"}}), QString());
        QVERIFY(site->fetch(UpdateSite::id(1) + ".pck"));
        auto p = makePages(false);
        p->list->serverList()->items.first()->mark = 1; // the first one only
        vorntest::StdoutCapture out;
        QVERIFY(run(*p));
        out.finish();
        QVERIFY(site->fetch(UpdateSite::id(2) + ".pck"));
        QDir().mkpath(site->suite() + "locked");
        QProcess chmod;
        chmod.start("chmod", {"-R", "a+rwX", tmp->path()});
        QVERIFY(chmod.waitForFinished());
        QFile::setPermissions(tmp->path(), QFile::permissions(tmp->path()) | QFile::ExeOther | QFile::ReadOther);
        QFile::setPermissions(site->suite() + "locked", QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther
                                                            | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);

        const QStringList asNobody{"--reuid=65534", "--regid=65534", "--clear-groups"};
        QProcess probe;
        probe.start("setpriv", asNobody + QStringList{"/bin/sh", "-c", "test -x \"$0\" && test -w \"$1\"",
                                                      QCoreApplication::applicationFilePath(), site->restore()});
        if (!probe.waitForFinished() || probe.exitCode() != 0)
            QSKIP("this build or its temporary folder cannot be reached by an unprivileged user");

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VORN_ROLLBACK_BASE", tmp->path());
        env.insert("TMPDIR", tmp->path());
        child.setProcessEnvironment(env);
        child.start("setpriv", asNobody + QStringList{QCoreApplication::applicationFilePath(),
                                                      "halfFailingBundleIsRolledBack"});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray childOut = child.readAllStandardOutput() + child.readAllStandardError();
        QVERIFY2(child.exitCode() == 0, childOut.constData());
        QVERIFY2(childOut.contains("THERE WERE ERRORS"), childOut.constData());
        QVERIFY2(childOut.contains("update 9.0-002 rolled back"), childOut.constData());
        QCOMPARE(UpdateSite::read(site->data("common.txt")), QByteArray("common 1"));
        QVERIFY(!QFile::exists(site->data("only2.txt")));
        QCOMPARE(site->restoreIds(), QStringList{UpdateSite::id(1)});
        QVERIFY(!QFile::exists(site->restore() + UpdateSite::id(2) + ".rst"));
        QVERIFY(UpdateSite::read(site->restore() + "update.log").contains("rolled back"));
    }
};

VORN_TEST_MAIN(TestUpdatePage)
#include "tst_updatepage.moc"
