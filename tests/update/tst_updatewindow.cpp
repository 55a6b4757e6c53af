// The update road through the window, offscreen: the list's check boxes,
// the download page fetching the bundles, Apply, the notices, and a later run
// that removes the two newest updates.  The program lies in a suite folder
// "VORN/bin" of its own (CMakeLists.txt); the task folder is local.
#include "modalanswerer.h"
#include "testmain.h"
#include "updatesite.h"

#include "../core/runhelpers.h"

#include "core/installationlock.h"
#include "core/pageinterfaces.h"
#include "core/setupwindow.h"
#include "install/installpages.h"
#include "qtx/table.h"
#include "update/msgdialog.h"
#include "update/updatepage.h"
#include "update/updatepages.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

using vorntest::UpdateSite;

namespace {

const char updateTask[] = R"(<task>
  <fetch type="updates_list">updates.xml</fetch>
  <page template="update_list"><next>1</next><cancel>1</cancel></page>
  <page template="downloads"><title>Update files</title><cancel>1</cancel></page>
  <page template="update"><cancel>1</cancel><update>1</update></page>
</task>)";

} // namespace

class TestUpdateWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<CSetupWindow> window;
    std::unique_ptr<UpdateSite> site;
    std::unique_ptr<TaskFolder> task;
    // Every test has one: a box or dialog that nothing expects is closed
    // and named by the test's checks, never left waiting for ever.
    std::unique_ptr<vorntest::ModalAnswerer> m_answerer;

    // What the window shows, for a wait that ends without its condition.
    QString whatIsShown() const
    {
        QStringList modals;
        for (const vorntest::SeenModal &seen : m_answerer->seen())
            modals << seen.text + QStringLiteral(": ") + seen.informativeText;
        return QStringLiteral("status \"%1\", boxes [%2], log: %3")
            .arg(window ? window->statusLabel->text() : QString(), modals.join(QStringLiteral("; ")),
                 logText().right(1500));
    }

    qtx::Table *table() const { return window->ulistPage->pageWidget(nullptr)->findChild<qtx::Table *>(); }
    void openWindow(int mode)
    {
        window = startRun(true, mode, task->url(), QStringLiteral("1"));
        QTRY_VERIFY_WITH_TIMEOUT(window->ulistPage && window->topWidget()->isVisible(), 10000);
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->ulistPage));
    }
    // Next ("Apply") on the list, then Apply on the update page, to the end.
    void apply()
    {
        QCOMPARE(window->nextButton->text(), QStringLiteral("Apply"));
        window->nextButton->click();
        QVERIFY2(QTest::qWaitFor([this] { return window->currentPage() == window->updatePage; }, 10000),
                 qPrintable(whatIsShown()));
        QVERIFY(window->applyButton->isVisible());
        QSignalSpy finished(window->updatePage, SIGNAL(updateHasFinished()));
        window->applyButton->click();
        QVERIFY2(finished.wait(20000), qPrintable(whatIsShown()));
        QTRY_VERIFY(window->finishButton->isVisible());
        QVERIFY(!window->stopInstallationButton->isVisible());
        QCOMPARE(window->statusLabel->text(), QStringLiteral("Update finished successfully"));
    }

    // Next on the list, and on past the download page: it moves on by
    // itself once a run; after that the user goes on with Next.
    void toUpdatePage()
    {
        window->nextButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(window->currentPage() == window->updatePage
                                     || (window->statusLabel->text().contains(QStringLiteral("Download finished"))
                                         && window->nextButton->isVisible()),
                                 10000);
        if (window->currentPage() != window->updatePage)
            window->nextButton->click();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->updatePage));
    }

    QString logText() const
    {
        auto *page = qobject_cast<CUpdatePage *>(window->updatePage);
        return page && page->logView() ? page->logView()->toPlainText() : QString();
    }
    // Publishes bundle n and serves it beside the list.
    void serve(int n, const QString &message = QString())
    {
        QCOMPARE(site->publishBundle(n, message), QString());
        task->write(UpdateSite::id(n) + ".pck", UpdateSite::read(site->publish() + UpdateSite::id(n) + ".pck"));
        task->write("updates.xml", UpdateSite::read(site->publish() + "updates.xml"));
    }
    // The server's restore data: the list and each update's restore package.
    void serveRestoreData()
    {
        QCOMPARE(site->addServerRestoreData(), QString());
        task->write("updates.xml", UpdateSite::read(site->publish() + "updates.xml"));
        for (const CUpdateItem *item : site->published.items)
            task->write(item->id + ".rst", UpdateSite::read(site->publish() + item->id + ".rst"));
    }
    // Clicks Stop once the log shows the given text.
    void stopWhenLogged(const QString &text, QTimer *poll)
    {
        connect(poll, &QTimer::timeout, this, [this, text, poll] {
            if (logText().contains(text)) {
                poll->stop();
                window->stopInstallationButton->click();
            }
        });
        poll->start(0);
    }

private slots:
    void initTestCase()
    {
        registerInstallPages();
        registerUpdatePages();
        QVERIFY(prepareSuite().endsWith(QLatin1String("/VORN/")));
    }
    void init()
    {
        clearSettings();
        const QString base = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../..");
        for (const char *name : {"VORN/restore", "VORN/data", "publish", "sources", "scratch"})
            QDir(base + "/" + name).removeRecursively();
        site = std::make_unique<UpdateSite>(base);
        QVERIFY(UpdateSite::write(site->data("common.txt"), "common 0"));
        task = std::make_unique<TaskFolder>();
        task->write("sm_task.xml", updateTask);
        m_answerer = std::make_unique<vorntest::ModalAnswerer>();
    }
    void cleanup()
    {
        endRun(window);
        m_answerer.reset();
    }

    void installThenRemoveTheTwoNewest()
    {
        for (int i = 1; i <= 3; ++i) {
            QCOMPARE(site->publishBundle(i, i == 2 ? QString() : QStringLiteral("Notice %1").arg(i)), QString());
            task->write(UpdateSite::id(i) + ".pck", UpdateSite::read(site->publish() + UpdateSite::id(i) + ".pck"));
        }
        task->write("updates.xml", UpdateSite::read(site->publish() + "updates.xml"));
        vorntest::ModalAnswerer &answerer = *m_answerer;

        openWindow(CheckActive);
        QCOMPARE(table()->rowCount(), 3);
        QVERIFY(!window->nextButton->isVisible());
        table()->item(1, 0)->setCheckState(Qt::Checked);
        QCOMPARE(table()->item(2, 0)->checkState(), Qt::Checked);
        QCOMPARE(table()->item(0, 0)->checkState(), Qt::Unchecked);
        QVERIFY(window->nextButton->isVisible());
        table()->item(0, 0)->setCheckState(Qt::Checked);
        apply();
        QCOMPARE(UpdateSite::read(site->data("common.txt")), QByteArray("common 3"));
        QCOMPARE(site->restoreIds(), (QStringList{UpdateSite::id(1), UpdateSite::id(2), UpdateSite::id(3)}));
        auto *page = qobject_cast<CUpdatePage *>(window->updatePage);
        QVERIFY(page && page->noticeDialog());
        const QString notices = page->noticeDialog()->text();
        QCOMPARE(notices.count("Update 9.0-001 notice:"), 1);
        QCOMPARE(notices.count("Update 9.0-003 notice:"), 1);
        QVERIFY(!notices.contains("9.0-002"));
        QCOMPARE(answerer.count(), 0);
        endRun(window);

        // Nothing new: only a run that was asked for shows the window.
        openWindow(Interactive);
        QCOMPARE(table()->rowCount(), 3);
        table()->item(1, 0)->setCheckState(Qt::Unchecked);
        QCOMPARE(table()->item(0, 0)->checkState(), Qt::Unchecked);
        QCOMPARE(table()->item(2, 0)->checkState(), Qt::Checked);
        apply();
        QCOMPARE(UpdateSite::read(site->data("common.txt")), QByteArray("common 1"));
        QVERIFY(!QFile::exists(site->data("only2.txt")));
        QVERIFY(!QFile::exists(site->data("only3.txt")));
        QCOMPARE(site->restoreIds(), QStringList{UpdateSite::id(1)});
        QVERIFY(!QFile::exists(site->restore() + UpdateSite::id(2) + ".rst"));
        QVERIFY(!QFile::exists(site->restore() + UpdateSite::id(3) + ".rst"));
        QCOMPARE(answerer.count(), 0);
    }

    // A run died half-way through update 2, which the server has withdrawn
    // since: the window comes up for it, Apply takes it out with its package
    // and nothing else, and the installation is whole again.
    void halfDoneUpdateIsTakenOut()
    {
        serve(1);
        serve(2);
        vorntest::ModalAnswerer &answerer = *m_answerer;
        openWindow(CheckActive);
        table()->item(0, 0)->setCheckState(Qt::Checked);
        apply();
        endRun(window);
        // Half of update 2 in the tree, as a run killed there leaves it.
        QVERIFY(UpdateSite::write(site->data("common.txt"), "common 1"));
        QVERIFY(UpdateSite::write(site->restore() + "update.pending", UpdateSite::id(2).toUtf8() + "\n"));
        delete site->published.items.takeLast();
        QCOMPARE(site->published.writeUpdatesFile(site->publish() + "updates.xml"), QString());
        task->write("updates.xml", UpdateSite::read(site->publish() + "updates.xml"));

        openWindow(CheckActive);
        QCOMPARE(window->ulistPage->newUpdateCount(), 1);
        QCOMPARE(table()->rowCount(), 1);
        // Nothing is marked, yet the list goes on: to take update 2 out.
        QCOMPARE(window->nextButton->text(), QStringLiteral("Apply"));
        toUpdatePage();
        QSignalSpy finished(window->updatePage, SIGNAL(updateHasFinished()));
        window->applyButton->click();
        QVERIFY2(finished.wait(20000), qPrintable(whatIsShown()));
        QCOMPARE(window->statusLabel->text(), QStringLiteral("Update finished successfully"));
        QCOMPARE(site->restoreIds(), QStringList{UpdateSite::id(1)});
        QCOMPARE(UpdateSite::read(site->data("common.txt")), QByteArray("common 1"));
        QVERIFY(!QFile::exists(site->data("only2.txt")));
        QVERIFY(!QFile::exists(site->restore() + "update.pending"));
        QCOMPARE(window->ulistPage->newUpdateCount(), 0);
        QCOMPARE(answerer.count(), 0);
    }

    // The list waits for the user, with nothing ticked as with a row ticked
    // at once: only Next (here "Apply") moves on, however long he takes.
    // The page shows Next itself once a row is ticked, so a task file whose
    // list element names no Next hides it for want of a choice as well.
    void listWaitsForTheUser_data()
    {
        QTest::addColumn<bool>("tick");
        QTest::addColumn<bool>("nextInTask");
        QTest::newRow("nothing ticked") << false << true;
        QTest::newRow("a row ticked at once") << true << true;
        QTest::newRow("nothing ticked, no Next in the task file") << false << false;
        QTest::newRow("a row ticked at once, no Next in the task file") << true << false;
    }
    void listWaitsForTheUser()
    {
        QFETCH(bool, tick);
        QFETCH(bool, nextInTask);
        if (!nextInTask)
            task->write("sm_task.xml", QByteArray(updateTask).replace("<next>1</next>", ""));
        serve(1);
        serve(2);
        openWindow(CheckActive);
        // Armed after the pages were built, and precise, so it fires after
        // any move the window might have armed then (a coarse timer may fire
        // 5 % early).
        bool waited = false;
        QTimer::singleShot(1700, Qt::PreciseTimer, this, [&] { waited = true; });
        if (tick)
            table()->item(1, 0)->setCheckState(Qt::Checked);
        QVERIFY(window->nextButton->isVisible() == tick);
        QTRY_VERIFY_WITH_TIMEOUT(waited, 10000);
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->ulistPage));
        QVERIFY(!QFileInfo::exists(site->download() + UpdateSite::id(1) + ".pck"));
        QCOMPARE(site->restoreIds(), QStringList());
        if (tick) {
            apply();
            QCOMPARE(site->restoreIds(), QStringList{UpdateSite::id(1)});
        }
        QVERIFY2(m_answerer->count() == 0, qPrintable(whatIsShown()));
    }

    // Closing the window asks only while requested changes are still to
    // be applied, not once "Update finished successfully" stands.
    void closingAsksOnlyBeforeTheRun_data()
    {
        QTest::addColumn<bool>("applied");
        QTest::newRow("before Apply") << false;
        QTest::newRow("after the run") << true;
    }
    void closingAsksOnlyBeforeTheRun()
    {
        QFETCH(bool, applied);
        serve(1);
        vorntest::ModalAnswerer &answerer = *m_answerer;
        openWindow(CheckActive);
        table()->item(0, 0)->setCheckState(Qt::Checked);
        if (applied) {
            apply();
        } else {
            toUpdatePage();
            QVERIFY(window->applyButton->isVisible());
        }
        answerer.queueButton(QMessageBox::No);
        window->topWidget()->close();
        QTRY_COMPARE(answerer.count(), applied ? 0 : 1);
        QCOMPARE(window->topWidget()->isVisible(), !applied);
        if (!applied)
            QCOMPARE(answerer.seen().first().text, QStringLiteral("Cancel Update"));
    }

    // Another run holds the installation: Next on the list tells so in a
    // box and stays; once it is free the run goes on, and lets it go at its end.
    void lockedInstallationIsNotChanged()
    {
        serve(1);
        InstallationLock other(site->restore());
        QCOMPARE(other.lock(), InstallationLock::Taken);
        vorntest::ModalAnswerer &answerer = *m_answerer;
        openWindow(CheckActive);
        table()->item(0, 0)->setCheckState(Qt::Checked);
        window->nextButton->click();
        QTRY_COMPARE(answerer.count(), 1);
        QCOMPARE(answerer.seen().value(0).text, QStringLiteral("Update in progress"));
        QVERIFY(answerer.seen().value(0).informativeText.contains("Another run of Setup is changing the VORN setup at"));
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->ulistPage));
        QVERIFY(!QFileInfo::exists(site->download() + UpdateSite::id(1) + ".pck"));
        other.unlock();
        answerer.clear();
        apply();
        QCOMPARE(site->restoreIds(), QStringList{UpdateSite::id(1)});
        QCOMPARE(answerer.count(), 0);
        QCOMPARE(other.lock(), InstallationLock::Taken);
    }

    // An outside applier works in restore/tmp (its list, its count and its
    // bundle stand there, and it reported no failure): leaving the list says
    // so as an automatic run does and stays, with nothing fetched or
    // changed, whether or not this run would hand off itself.
    void liveHandOffIsLeftAlone_data()
    {
        QTest::addColumn<bool>("downloadOnly");
        QTest::newRow("in process") << false;
        QTest::newRow("download only") << true;
    }
    void liveHandOffIsLeftAlone()
    {
        QFETCH(bool, downloadOnly);
        for (int i = 1; i <= 3; ++i)
            serve(i);
        const QString bundle = site->download() + UpdateSite::id(3) + ".pck";
        const QStringList handedOff{"restores.xml", "U_DONE", UpdateSite::id(3) + ".pck"};
        for (const QString &name : handedOff)
            QVERIFY(UpdateSite::write(site->download() + name, "the applier's " + name.toUtf8()));
        vorntest::ModalAnswerer answerer;
        window = startRun(true, CheckActive, task->url(), QStringLiteral("1"), downloadOnly);
        QTRY_VERIFY_WITH_TIMEOUT(window->ulistPage && window->topWidget()->isVisible(), 10000);
        table()->item(0, 0)->setCheckState(Qt::Checked);
        window->nextButton->click();
        QTRY_COMPARE(answerer.count(), 1);
        QCOMPARE(answerer.seen().value(0).text, QStringLiteral("Update in progress"));
        QVERIFY2(answerer.seen().value(0).informativeText.contains("An outside applier is working on the VORN setup"),
                 qPrintable(answerer.seen().value(0).informativeText));
        QTest::qWait(200);
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->ulistPage));
        for (const QString &name : handedOff)
            QCOMPARE(UpdateSite::read(site->download() + name), "the applier's " + name.toUtf8());
        QCOMPARE(QDir(site->download()).entryList(QDir::Files | QDir::Hidden).size(), handedOff.size());
        QCOMPARE(site->restoreIds(), QStringList());
        QCOMPARE(UpdateSite::read(site->data("common.txt")), QByteArray("common 0"));
        // Nothing is held while the list is shown again.
        InstallationLock other(site->restore());
        QCOMPARE(other.lock(), InstallationLock::Taken);
    }

    // Another run installs update 1 while the window shows the list it read
    // before: Next finds the installation changed, shows the list as it is
    // now and stays; update 1 is not applied again, its restore package kept.
    void installationChangedWhileTheListWasShown()
    {
        serve(1);
        vorntest::ModalAnswerer &answerer = *m_answerer;
        openWindow(CheckActive);
        QCOMPARE(window->ulistPage->newUpdateCount(), 1);

        CUpdateData installed;
        installed.listFileName = QStringLiteral("restores.xml");
        installed.suffix = QStringLiteral(".rst");
        QCOMPARE(installed.readUpdatesFile(site->restore() + "restores.xml", false), QString());
        const CUpdateItem *bundle = site->published.findItem(UpdateSite::id(1));
        QVERIFY(bundle);
        QCOMPARE(site->published.applyBundle(bundle->id, bundle->checksum, site->publish(), site->suite() + "../",
                                             &installed, site->restore(), false, false),
                 QString());
        const QByteArray package = UpdateSite::read(site->restore() + UpdateSite::id(1) + ".rst");
        QVERIFY(package.size() > 0 && package != "<missing>");

        table()->item(0, 0)->setCheckState(Qt::Checked);
        window->nextButton->click();
        QTRY_COMPARE(answerer.count(), 1);
        QCOMPARE(answerer.seen().value(0).text, QStringLiteral("VORN setup changed"));
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->ulistPage));
        QCOMPARE(window->ulistPage->newUpdateCount(), 0);
        QCOMPARE(site->restoreIds(), QStringList{UpdateSite::id(1)});
        QCOMPARE(UpdateSite::read(site->restore() + UpdateSite::id(1) + ".rst"), package);
        // Nothing is held while the list is shown again.
        InstallationLock other(site->restore());
        QCOMPARE(other.lock(), InstallationLock::Taken);
    }

    // Stop, then Apply while the bundle in hand is still being applied:
    // Apply and Back come back only once that step has ended, no second run
    // starts inside the first, and Apply then carries out what is left.
    void stopThenApply()
    {
        for (int i = 1; i <= 3; ++i)
            serve(i);
        vorntest::ModalAnswerer &answerer = *m_answerer;
        openWindow(CheckActive);
        table()->item(0, 0)->setCheckState(Qt::Checked);
        window->nextButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(window->currentPage(), static_cast<CSetupPage *>(window->updatePage), 10000);
        QSignalSpy finished(window->updatePage, SIGNAL(updateHasFinished()));
        bool triedDuringStep = false;
        bool enabledDuringStep = true;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            if (!triedDuringStep && window->statusLabel->text() == QStringLiteral("Update interrupted.")
                && window->updatePage->isRunning()) {
                triedDuringStep = true;
                enabledDuringStep = window->applyButton->isEnabled() || window->backButton->isEnabled();
                QMetaObject::invokeMethod(window.get(), "startUpdate");
                QMetaObject::invokeMethod(window.get(), "moveBack");
            }
        });
        poll.start(0);
        QTimer stopper;
        stopWhenLogged(QStringLiteral("applying update 9.0-001"), &stopper);
        window->applyButton->click();
        QVERIFY2(finished.wait(20000), qPrintable(whatIsShown()));
        QTest::qWait(200);
        QVERIFY(triedDuringStep);
        QVERIFY(!enabledDuringStep);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->updatePage));
        QCOMPARE(site->restoreIds(), QStringList{UpdateSite::id(1)});
        QCOMPARE(window->statusLabel->text(), QStringLiteral("Update interrupted."));
        QVERIFY(window->applyButton->isVisible() && window->applyButton->isEnabled());
        QVERIFY(window->backButton->isVisible() && window->backButton->isEnabled());
        QVERIFY(!window->stopInstallationButton->isVisible());
        QCOMPARE(answerer.count(), 0);
        // Apply goes on from the lists read before: no other run may change
        // the installation in between.
        InstallationLock other(site->restore());
        QCOMPARE(other.lock(), InstallationLock::HeldElsewhere);

        window->applyButton->click();
        QVERIFY2(finished.wait(20000), qPrintable(whatIsShown()));
        QCOMPARE(site->restoreIds(), (QStringList{UpdateSite::id(1), UpdateSite::id(2), UpdateSite::id(3)}));
        QCOMPARE(UpdateSite::read(site->data("common.txt")), QByteArray("common 3"));
        QCOMPARE(window->statusLabel->text(), QStringLiteral("Update finished successfully"));
        QCOMPARE(answerer.count(), 0);
    }

    // Stop after the set-aside update went and before the next one came,
    // Back to the list, and Next again: the list shows what is installed now,
    // and no installed record is taken back in place of the set-aside copy.
    void stopBackNextAfterASetAsideRemoval()
    {
        serve(1);
        serve(2);
        serveRestoreData();
        vorntest::ModalAnswerer &answerer = *m_answerer;
        openWindow(CheckActive);
        table()->item(0, 0)->setCheckState(Qt::Checked);
        apply();
        QCOMPARE(site->restoreIds(), (QStringList{UpdateSite::id(1), UpdateSite::id(2)}));
        endRun(window);

        // Update 2 is withdrawn (its restore package stays on the server)
        // and update 3 published.
        serve(3);
        delete site->published.items.takeAt(1);
        serveRestoreData();
        openWindow(CheckActive);
        QCOMPARE(window->ulistPage->newUpdateCount(), 1);
        table()->item(0, 0)->setCheckState(Qt::Checked);
        window->nextButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(window->currentPage(), static_cast<CSetupPage *>(window->updatePage), 10000);
        QSignalSpy finished(window->updatePage, SIGNAL(updateHasFinished()));
        QTimer stopper;
        stopWhenLogged(QStringLiteral("removing update 9.0-002"), &stopper);
        window->applyButton->click();
        QVERIFY2(finished.wait(20000), qPrintable(whatIsShown()));
        QCOMPARE(site->restoreIds(), QStringList{UpdateSite::id(1)});
        QCOMPARE(window->statusLabel->text(), QStringLiteral("Update interrupted."));

        InstallationLock other(site->restore());
        QCOMPARE(other.lock(), InstallationLock::HeldElsewhere);
        window->backButton->click();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->ulistPage));
        // Back on the list, which changes nothing, the installation is free.
        QCOMPARE(other.lock(), InstallationLock::Taken);
        other.unlock();
        QCOMPARE(window->ulistPage->restoreList()->count(), 1);
        QCOMPARE(window->ulistPage->newUpdateCount(), 1);
        table()->item(0, 0)->setCheckState(Qt::Checked);
        toUpdatePage();
        window->applyButton->click();
        QVERIFY2(finished.wait(20000), qPrintable(whatIsShown()));
        QCOMPARE(window->statusLabel->text(), QStringLiteral("Update finished successfully"));
        QCOMPARE(site->restoreIds(), (QStringList{UpdateSite::id(1), UpdateSite::id(3)}));
        QCOMPARE(UpdateSite::read(site->data("common.txt")), QByteArray("common 3"));
        QVERIFY(!QFile::exists(site->data("only2.txt")));
        QCOMPARE(answerer.count(), 0);
    }

    // The newest installed update is withdrawn and nothing new published:
    // the window opens all the same, says what Apply does, and Apply takes
    // the update out with the server's restore package.
    void withdrawnNewestUpdateOpensTheWindow()
    {
        serve(1);
        serve(2);
        serveRestoreData();
        vorntest::ModalAnswerer answerer;
        openWindow(CheckActive);
        table()->item(0, 0)->setCheckState(Qt::Checked);
        apply();
        endRun(window);
        QCOMPARE(site->restoreIds(), (QStringList{UpdateSite::id(1), UpdateSite::id(2)}));

        QCOMPARE(site->published.withdrawLastUpdate(site->publish(), true, false), QString());
        task->write("updates.xml", UpdateSite::read(site->publish() + "updates.xml"));
        openWindow(CheckActive);
        QCOMPARE(window->ulistPage->newUpdateCount(), 1);
        QCOMPARE(table()->rowCount(), 1);
        const QList<QLabel *> labels = window->ulistPage->pageWidget(nullptr)->findChildren<QLabel *>();
        const auto shows = [&labels](const QString &text) {
            return std::any_of(labels.begin(), labels.end(), [&text](QLabel *l) { return l->text().contains(text); });
        };
        QVERIFY(shows(QStringLiteral("<b>Update 9.0-002</b> is no longer offered by the server as it was installed")));
        apply();
        QCOMPARE(site->restoreIds(), QStringList{UpdateSite::id(1)});
        QCOMPARE(UpdateSite::read(site->data("common.txt")), QByteArray("common 1"));
        QVERIFY(!QFile::exists(site->data("only2.txt")));
        QCOMPARE(answerer.count(), 0);
    }
};

VORN_TEST_MAIN(TestUpdateWindow)
#include "tst_updatewindow.moc"
