// Update runs with a window (-check-active).  The program lies in a suite
// folder "VORN/bin" of its own (see CMakeLists.txt).

#include "core/pageinterfaces.h"
#include "core/setupwindow.h"

#include "fakepages.h"
#include "modalanswerer.h"
#include "runhelpers.h"
#include "testmain.h"
#include "testserver.h"

#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

namespace {

// The %1 takes the update page's own button children. Pages are stacked in this order behind the
// start page, so the list is index 1, the downloads 2 and the update page 3.
const char updateTask[] = R"(<task>
  <fetch type="updates_list">updates.xml</fetch>
  <page template="update_list"><next>1</next><cancel>1</cancel></page>
  <page template="downloads"><back>1</back><next>1</next><cancel>1</cancel></page>
  <page template="update"><back>1</back><cancel>1</cancel>%1</page>
</task>)";

// An empty argument leaves the update page without its Apply button, and the update then starts by
// itself.
QByteArray updateTaskWith(const char *updateButtons = "<update>1</update>")
{
    return QByteArray(updateTask).replace("%1", updateButtons);
}

} // namespace

class TestUpdateRun : public QObject
{
    Q_OBJECT

    std::unique_ptr<CSetupWindow> window;
    std::unique_ptr<vorntest::TestServer> server;
    QString suite;

    // A -check-active run that has found new updates and shows its window.
    void startCheckActive(const QByteArray &updates, const QByteArray &task = updateTaskWith())
    {
        server->addFile(QStringLiteral("sm_task.xml"), task);
        server->addFile(QStringLiteral("updates.xml"), updates);
        // The last argument comes back as the query of the task request, "/sm_task.xml?7".
        window = startRun(true, CheckActive, QUrl(server->baseUrl()), QStringLiteral("7"));
        // An error also ends the wait, so a failed run doesn't use up the ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(window->ulistPage || !window->errorText.isEmpty(), 10000);
    }

private slots:
    void initTestCase()
    {
        suite = prepareSuite();
        QVERIFY2(suite.endsWith(QLatin1String("/VORN/")), qPrintable(suite));
    }
    // The settings, the log and the page templates are shared by the tests, so each one begins by
    // resetting them.
    void init()
    {
        clearSettings();
        fakeLog.clear();
        registerFakePages();
        server = std::make_unique<vorntest::TestServer>();
        QVERIFY2(server->start(), qPrintable(server->errorString()));
    }
    void cleanup()
    {
        // The window goes first, while its server and the page templates are still there.
        endRun(window);
        server.reset();
        unregisterFakePages();
    }

    void newUpdatesShowTheWindow()
    {
        startCheckActive("new=2 total=5");
        QWidget *top = window->topWidget();
        QTRY_VERIFY(top->isVisible());
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->ulistPage));
        QCOMPARE(server->requests().value(0), QStringLiteral("GET /sm_task.xml?7 HTTP/1.1"));
        QVERIFY(fakeLog.contains(QStringLiteral("ulist.setUpdateData(new=2 total=5,1)")));
        QCOMPARE(window->closeStatus, 1);
        QVERIFY(window->nextButton->isVisible());
    }

    // The list page is built, but with no new updates the run ends by itself: the event loop
    // returns 0 and the window isn't shown.
    void nothingNewEndsWithoutAWindow()
    {
        server->addFile(QStringLiteral("sm_task.xml"), updateTaskWith());
        server->addFile(QStringLiteral("updates.xml"), "new=0 total=5");
        window = startRun(true, CheckActive, QUrl(server->baseUrl()));
        QCOMPARE(runEventLoop(), 0);
        QVERIFY(window->ulistPage);
        QVERIFY(!window->topWidget()->isVisible());
        QCOMPARE(window->closeStatus, 0);
    }

    // Status 500 comes in before the window is shown. Nobody could be expected to answer a box
    // then, so the error is kept in errorText and the run ends without one.
    void errorWhileHiddenEndsTheRun()
    {
        server->answerStatus(QStringLiteral("/sm_task.xml"), 500);
        window = startRun(true, CheckActive, QUrl(server->baseUrl()));
        vorntest::ModalAnswerer answerer;
        QCOMPARE(runEventLoop(), 0);
        QVERIFY(window->errorText.contains(QLatin1String("has encountered a network problem")));
        QCOMPARE(answerer.count(), 0);
        QVERIFY(!window->topWidget()->isVisible());
    }

    // The server takes the request but doesn't answer it. A time-out while hidden isn't recorded
    // as an error: errorText stays empty and the close status is 0.
    void timeOutWhileHiddenEndsTheRun()
    {
        server->answerStalled(QStringLiteral("/sm_task.xml"));
        window = startRun(true, CheckActive, QUrl(server->baseUrl()));
        window->setTimeout(300);
        QCOMPARE(runEventLoop(), 0);
        QCOMPARE(window->closeStatus, 0);
        QVERIFY(window->errorText.isEmpty());
        QVERIFY(!window->ulistPage);
    }

    // On the list page the sign of the balance picks the sentence: below zero speaks of removals,
    // above zero of installs, and no balance of neither. The update page has a sentence of its
    // own. The steps column counts the moves forward from the list.
    void closeConfirmationByPage_data()
    {
        QTest::addColumn<QByteArray>("updates");
        QTest::addColumn<int>("steps");
        QTest::addColumn<QString>("sentence");
        const QString start = QStringLiteral("The Update is about to be aborted. If you say yes, ");
        QTest::newRow("list, removals") << QByteArray("new=1 total=3 balance=-2") << 0
                                        << start + "unselected updates will not be rolled back. Cancel Update?";
        QTest::newRow("list, installs") << QByteArray("new=1 total=3 balance=1") << 0
                                        << start + "selected updates will not be installed. Cancel Update?";
        QTest::newRow("list, unmarked") << QByteArray("new=1 total=3") << 0
                                        << start + "no updates will be installed or removed. Cancel Update?";
        QTest::newRow("download") << QByteArray("new=1 total=3 balance=1") << 1
                                  << start + "selected updates will not be installed. Cancel Update?";
        QTest::newRow("update") << QByteArray("new=1 total=3 balance=1") << 2
                                << start + "requested changes will not be applied. Cancel Update?";
    }
    void closeConfirmationByPage()
    {
        QFETCH(QByteArray, updates);
        QFETCH(int, steps);
        QFETCH(QString, sentence);
        startCheckActive(updates);
        QWidget *top = window->topWidget();
        QTRY_VERIFY(top->isVisible());
        for (int i = 0; i < steps; ++i)
            window->moveForward();
        QCOMPARE(window->pageStack->currentIndex(), 1 + steps);

        vorntest::ModalAnswerer answerer;
        // Queued first, as close() doesn't return until the box is answered. No makes close()
        // return false and leaves the window open; a second close() asks again.
        answerer.queueButton(QMessageBox::No);
        QVERIFY(!top->close());
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.seen().first().text, QStringLiteral("Cancel Update"));
        QCOMPARE(answerer.seen().first().informativeText, sentence);
        QVERIFY(top->isVisible());

        answerer.queueButton(QMessageBox::Yes);
        QVERIFY(top->close());
        QVERIFY(!top->isVisible());
    }

    void unmarkedListWithoutNewUpdatesClosesWithoutAsking()
    {
        startCheckActive("new=1 total=3");
        QTRY_VERIFY(window->topWidget()->isVisible());
        // The text said new=1, so the window opened; with the count now 0 and nothing marked, it
        // closes without a question. Compare the row "list, unmarked", where one new update is
        // enough for a box.
        FakeUListPage::last->newCount = 0;
        vorntest::ModalAnswerer answerer;
        QVERIFY(window->topWidget()->close());
        QCOMPARE(answerer.count(), 0);
    }

    void nothingToDownloadGoesStraightToTheUpdatePage()
    {
        // "notasks" makes the list page produce no downloads, so one click leads from index 1 to
        // 3.
        startCheckActive("new=1 total=3 notasks", updateTaskWith(""));
        QTRY_VERIFY(window->topWidget()->isVisible());
        fakeLog.clear();
        window->nextButton->click();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->updatePage));
        QVERIFY(!fakeLog.join(' ').contains("dnl."));
        // The update page hides Apply: the update starts by itself.
        QTRY_VERIFY(fakeLog.contains(QStringLiteral("update.start(label)")));
        const QStringList expected{"ulist.makeTaskList", "update.setUpdateLists(server,restore)",
                                   "update.setTempDirectory(/suite/restore/tmp)", "update.start(label)"};
        QCOMPARE(fakeLog, expected);
        // Back passes over the download page.
        window->backButton->click();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->ulistPage));
    }

    void downloadPageGetsTheTaskList()
    {
        startCheckActive("new=1 total=3");
        QTRY_VERIFY(window->topWidget()->isVisible());
        fakeLog.clear();
        window->nextButton->click();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->dnlPage));
        // The task gives this page no Download button, so the download starts without a click,
        // possibly after the handler of Next has returned.
        QTRY_VERIFY(fakeLog.contains(QStringLiteral("dnl.startDownload(label,manager)")));
        const QStringList expected{"ulist.makeTaskList", "dnl.fillUpdateTable(task)",
                                   "dnl.setDownloadDir(/suite/restore/tmp)", "dnl.startDownload(label,manager)"};
        QCOMPARE(fakeLog, expected);
        window->nextButton->click();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->updatePage));
        // Unlike in the previous test, the Apply button is offered here, so the update waits for
        // it.
        QVERIFY(!fakeLog.contains(QStringLiteral("update.start(label)")));
        window->applyButton->click();
        QCOMPARE(fakeLog.last(), QStringLiteral("update.start(label)"));
        // Called by name through the meta-object. In an update run the slot leads to the update
        // page, not to an installation page.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "stopInstallation"));
        QCOMPARE(fakeLog.last(), QStringLiteral("update.stopUpdate"));
    }
};

VORN_TEST_MAIN(TestUpdateRun)
#include "tst_updaterun.moc"
