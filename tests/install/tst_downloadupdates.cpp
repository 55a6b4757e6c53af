// The download page fetching an update task list: alone without a window (the
// automatic run's console rows), inside a headless automatic run, and in a
// -check-active window driven through its buttons.

#include "dnlhelpers.h"

#include "core/setupwindow.h"
#include "install/installpages.h"
#include "update/updatedata.h"

#include "../core/fakepages.h"
#include "../core/runhelpers.h"
#include "modalanswerer.h"
#include "stdoutcapture.h"
#include "testmain.h"
#include "testserver.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

namespace {

// One record of the update list, in the short form the tests write. The content supplies both the
// size and the checksum, so a record matches the bytes it was built from.
struct Task
{
    QString id;
    QByteArray content;
    // Records with mark 0 stay in the list but are neither fetched nor given a row in the table; 1
    // asks for the download.
    int mark = 1;
    bool withChecksum = true;
};

// Rebuilds the list in place. The items are raw pointers, so the old ones are deleted before the
// list is cleared; a page filled from the earlier items must be filled again before it is used.
void fillList(CUpdateData &list, const QList<Task> &tasks)
{
    qDeleteAll(list.items);
    list.items.clear();
    for (const Task &task : tasks) {
        auto *item = new CUpdateItem;
        item->id = task.id;
        item->size = task.content.size();
        // An empty checksum stands for a record without one, which leaves the size as the only
        // test of a file already on disk.
        item->checksum = task.withChecksum ? md5Text(task.content).toLower() : QString();
        item->mark = task.mark;
        list.items.append(item);
    }
}

// The bar of a console row. A whole bundle gives 50 ticks, so for the 150000 bytes of 101.pck one
// tick stands for 3000 bytes.
QByteArray ticks(int n)
{
    return QByteArray(n, '|');
}

// The update-list stand-in of the window runs, with a real task list.
class TaskListPage : public FakeUListPage
{
public:
    using FakeUListPage::FakeUListPage;
    // Static because the window creates the page through the registered factory, so a test has no
    // instance to hand these to. Both are set before the run starts, and the list they point to
    // must outlive the window.
    static inline CUpdateData *tasks = nullptr;
    static inline QString directory;
    CUpdateData *taskData() const override { return tasks; }
    QString downloadDirectory() const override { return directory; }
};

// Next is shown on the download page here. hiddenNextMovesOnAfterTheRun removes it by searching
// for the exact text of that line, so a change to its elements or their order has to be made there
// too.
const char updateTask[] = R"(<task>
  <fetch type="updates_list">updates.xml</fetch>
  <page template="update_list"><next>1</next><cancel>1</cancel></page>
  <page template="downloads"><back>1</back><next>1</next><cancel>1</cancel><title>Fetching updates</title></page>
  <page template="update"><back>1</back><cancel>1</cancel><update>1</update></page>
</task>)";

} // namespace

// Qt Test calls init and cleanup around each test and each data row. The server lives for the
// whole suite, while the folder, the list contents and the server's rules are set anew each time.
class TestDownloadUpdates : public QObject
{
    Q_OBJECT

    std::unique_ptr<vorntest::TestServer> server;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<CSetupWindow> window;
    CUpdateData list;
    qtx::DownloadManager manager;
    // The sizes matter to the checks: 150000 bytes must show as "150 KB", which holds for units of
    // 1000 bytes and not of 1024, and 70001 does not divide evenly into 50 ticks.
    const QByteArray bundleA = vorntest::pseudoRandom(150000, 1);
    const QByteArray bundleB = vorntest::pseudoRandom(70001, 2);

    QString downloaded(const QString &name) const { return dir->filePath(name); }

    // Runs the page to its end; returns what it printed.
    QByteArray runHeadless(DrivenPage &page)
    {
        page->fillUpdateTable(&list);
        page->setDownloadDir(dir->path());
        // The spy only counts a signal that arrives during wait, so the page has to report its end
        // from the event loop. If it did so inside startDownload, the wait would run out its 60
        // seconds.
        QSignalSpy finished(page.page.get(), SIGNAL(downloadHasFinished()));
        vorntest::StdoutCapture capture;
        page->startDownload(nullptr, &manager);
        const bool ended = finished.wait(60000);
        // Capture ends before the warning below, as Qt Test writes its own messages to standard
        // output and they would mix with the rows under test.
        const QByteArray printed = capture.finish();
        // QVERIFY contains a bare return and cannot be used in a function that returns a value. A
        // run that times out therefore only warns here, and the caller's checks on the page and
        // its output have to fail the test.
        if (!ended)
            qWarning("the run did not end");
        return printed;
    }

    // A run of the window with the real download page between stand-ins of
    // the update pages; two new updates.
    void startWindowRun(int mode, const QByteArray &task = updateTask)
    {
        registerFakePages();
        registerPageTemplate(QStringLiteral("update_list"), createFake<TaskListPage>);
        registerInstallPages();
        // The statics, the task file and the update list are all in place before startRun, because
        // the run may ask for them as soon as it begins.
        TaskListPage::tasks = &list;
        TaskListPage::directory = dir->path();
        server->addFile(QStringLiteral("sm_task.xml"), task);
        server->addFile(QStringLiteral("updates.xml"), "new=2 total=2 ids=101,102");
        window = startRun(mode != Auto && mode != CheckSilent, mode, QUrl(server->baseUrl()));
    }

private slots:
    void initTestCase()
    {
        prepareSuite();
        server = std::make_unique<vorntest::TestServer>();
        QVERIFY2(server->start(), qPrintable(server->errorString()));
    }
    void cleanupTestCase()
    {
        server.reset();
    }
    void init()
    {
        // This removes special answers such as a truncated or held transfer but keeps the files
        // added earlier. Tests that clear the rules midway rely on that to get the whole bundle at
        // the second attempt.
        server->clearRules();
        server->clearRequests();
        server->addFile(QStringLiteral("101.pck"), bundleA);
        server->addFile(QStringLiteral("102.rst"), bundleB);
        // Assigning the new folder destroys the previous QTemporaryDir, which deletes its
        // directory, so no download is left over to be mistaken for a file already present.
        dir = std::make_unique<QTemporaryDir>();
        // The unmarked record sits between the two marked ones, so the tests also show that
        // skipping it does not end the run or shift the rows.
        fillList(list, {{"101.pck", bundleA}, {"100.pck", "never", 0}, {"102.rst", bundleB}});
        // The manager is shared by all tests; connections made for an earlier page must not carry
        // over to the next one.
        manager.disconnect();
        fakeLog.clear();
    }
    void cleanup()
    {
        // Also runs after tests that open no window, when the pointer is null. The window goes
        // before the page templates it was built from are unregistered.
        endRun(window);
        unregisterFakePages();
    }

    void autoRunPrintsOneRowOfTicksPerBundle()
    {
        // The page is given the address of this variable, so it is declared first and outlives the
        // page.
        int mode = Auto;
        DrivenPage page(&mode, false);
        // The trailing slash is deliberate: other tests pass the same address without it, and both
        // must lead to "GET /101.pck" with a single slash.
        page->setTaskUrl(QUrl(server->baseUrl() + "/"));
        const QByteArray printed = runHeadless(page);
        QCOMPARE(printed, "     101.pck: " + ticks(50) + "\n     102.rst: " + ticks(50)
                              + "\n\n ... Download finished successfully\n");
        QVERIFY(page->isComplete());
        QCOMPARE(server->requests(),
                 QStringList({"GET /101.pck HTTP/1.1", "GET /102.rst HTTP/1.1"}));
        QCOMPARE(vorntest::readFile(downloaded("101.pck")), bundleA);
        QCOMPARE(vorntest::readFile(downloaded("102.rst")), bundleB);
        QVERIFY(!QFile::exists(downloaded("100.pck")));
    }

    // A file already in the download folder is fetched again unless its size
    // is exact and, when the record has one, its checksum matches.
    void presentFilesAreCheckedBeforeFetching_data()
    {
        QTest::addColumn<QByteArray>("present");
        QTest::addColumn<bool>("withChecksum");
        QTest::addColumn<bool>("fetched");
        QByteArray damaged = bundleA;
        // Flipping one bit keeps the size at 150000, so only the checksum can tell this file from
        // the good one.
        damaged[1000] = char(damaged[1000] ^ 1);
        QTest::newRow("good") << bundleA << true << false;
        QTest::newRow("same size, other bytes") << damaged << true << true;
        // Wrong bytes are accepted here: with no checksum in the record the exact size is enough,
        // and the damaged file stays as it is.
        QTest::newRow("same size, no checksum") << damaged << false << false;
        QTest::newRow("three bytes short") << bundleA.left(bundleA.size() - 3) << true << true;
        QTest::newRow("three bytes short, no checksum") << bundleA.left(bundleA.size() - 3) << false << true;
        QTest::newRow("one byte long") << bundleA + "x" << false << true;
        QTest::newRow("empty") << QByteArray("") << true << true;
    }
    void presentFilesAreCheckedBeforeFetching()
    {
        QFETCH(QByteArray, present);
        QFETCH(bool, withChecksum);
        QFETCH(bool, fetched);
        fillList(list, {{"101.pck", bundleA, 1, withChecksum}});
        QVERIFY(vorntest::writeFile(downloaded("101.pck"), present));
        int mode = Auto;
        DrivenPage page(&mode, false);
        page->setTaskUrl(QUrl(server->baseUrl()));
        runHeadless(page);
        QVERIFY(page->isComplete());
        QCOMPARE(server->requests(), fetched ? QStringList{"GET /101.pck HTTP/1.1"} : QStringList());
        // When nothing is fetched the file must still hold the bytes written above, damaged or
        // not; otherwise the bundle must have replaced them entirely, including any surplus byte.
        QCOMPARE(vorntest::readFile(downloaded("101.pck")), fetched ? bundleA : present);
    }

    void connectionLossEndsTheRunAsFailed()
    {
        // Just over half of the bundle: 35001 * 50 / 70001 is a little above 25, which gives 25
        // ticks whether rounded down or to the nearest. With 35000 bytes, rounding down would give
        // 24.
        server->answerTruncated(QStringLiteral("/102.rst"), 35001);
        int mode = Auto;
        DrivenPage page(&mode, false);
        page->setTaskUrl(QUrl(server->baseUrl()));
        const QByteArray printed = runHeadless(page);
        QVERIFY(!page->isComplete());
        const QByteArray first = "     101.pck: " + ticks(50) + "\n     102.rst: " + ticks(25);
        QVERIFY2(printed.startsWith(first), printed.constData());
        QVERIFY2(printed.contains(" +++ Connection error: Update has encountered a network problem"),
                 printed.constData());
        QVERIFY2(printed.endsWith(" ... Unsuccessful download\n"), printed.constData());
        // The partial file stays for the next run to test, which fetches it anew.
        QCOMPARE(QFileInfo(downloaded("102.rst")).size(), qint64(35001));
        server->clearRules();
        server->clearRequests();
        // The same page runs again. 101.pck passes the check on disk, so its row has no ticks,
        // while the 35001 bytes of 102.rst fail the size test and the file is fetched from the
        // start with all 50.
        QCOMPARE(runHeadless(page),
                 "     101.pck: \n     102.rst: " + ticks(50) + "\n\n ... Download finished successfully\n");
        QCOMPARE(server->requests(), QStringList{"GET /102.rst HTTP/1.1"});
        QCOMPARE(vorntest::readFile(downloaded("102.rst")), bundleB);
    }

    void httpErrorAndRefusedConnection_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("404") << false;
        QTest::newRow("refused") << true;
    }
    void httpErrorAndRefusedConnection()
    {
        QFETCH(bool, refused);
        server->answerStatus(QStringLiteral("/101.pck"), 404);
        int mode = Auto;
        DrivenPage page(&mode, false);
        // Both rows expect the same message. In the refused row the 404 rule plays no part, since
        // the page is pointed at a port where nothing listens.
        page->setTaskUrl(refused ? QUrl(QStringLiteral("http://127.0.0.1:%1").arg(vorntest::TestServer::closedPort()))
                                 : QUrl(server->baseUrl()));
        const QByteArray printed = runHeadless(page);
        QVERIFY(!page->isComplete());
        QVERIFY2(printed.startsWith("     101.pck:  +++ Connection error: Update has encountered a network problem"),
                 printed.constData());
        QVERIFY2(printed.endsWith(" ... Unsuccessful download\n"), printed.constData());
        // The first failure ends the run, so the second bundle must not even get a row.
        QVERIFY(!printed.contains("102.rst"));
    }

    void unwritableFolderIsAWriteError()
    {
        // A plain file where the folder should be: it can be neither made nor written to.
        QVERIFY(vorntest::writeFile(dir->filePath("blocker"), "x"));
        int mode = Auto;
        DrivenPage page(&mode, false);
        page->setTaskUrl(QUrl(server->baseUrl()));
        fillList(list, {{"101.pck", bundleA}});
        page->fillUpdateTable(&list);
        // runHeadless is not used because it would set the ordinary folder. A path below a plain
        // file fails even for an administrator, whom write permissions might not stop.
        page->setDownloadDir(dir->filePath("blocker/sub"));
        QSignalSpy finished(page.page.get(), SIGNAL(downloadHasFinished()));
        vorntest::StdoutCapture capture;
        page->startDownload(nullptr, &manager);
        QVERIFY(finished.wait(60000));
        const QByteArray printed = capture.finish();
        QVERIFY(!page->isComplete());
        QCOMPARE(printed, QByteArray("     101.pck: \n *** Update is unable to write download data to temporary "
                                     "directory. Check\n     that you have write permissions and that the disk "
                                     "is not full\n ... Check write permissions and disk space\n"));
        // The target file is tried before the network, so a folder that cannot be written to costs
        // no request.
        QVERIFY(server->requests().isEmpty());
    }

    void emptyRecordCountsAsComplete()
    {
        server->addFile(QStringLiteral("103.pck"), QByteArray());
        fillList(list, {{"103.pck", QByteArray()}});
        int mode = Auto;
        DrivenPage page(&mode, false);
        page->setTaskUrl(QUrl(server->baseUrl()));
        const QByteArray printed = runHeadless(page);
        QVERIFY(page->isComplete());
        // With a size of 0 there is no share to compute ticks from, so only the end of the output
        // is checked. The file must still be created, though empty.
        QVERIFY2(printed.endsWith("\n\n ... Download finished successfully\n"), printed.constData());
        QVERIFY(QFile::exists(downloaded("103.pck")));
    }

    // The automatic run of the window, without a display, with the real page.
    void automaticRunDownloadsThroughTheWindow()
    {
        vorntest::StdoutCapture capture;
        startWindowRun(Auto);
        QCOMPARE(runEventLoop(), 0);
        const QByteArray printed = capture.finish();
        QVERIFY(qobject_cast<CDownloadPage *>(window->dnlPage));
        QVERIFY(window->dnlPage->isComplete());
        QVERIFY2(printed.contains(" ... Downloading updates\n\n     101.pck: " + ticks(50) + "\n     102.rst: "
                                  + ticks(50) + "\n\n ... Download finished successfully\n ... Installing\n"),
                 printed.constData());
        // Shows that the run went on to the update page after the download, without any button.
        QVERIFY(fakeLog.contains(QStringLiteral("update.start(none)")));
        QCOMPARE(vorntest::readFile(downloaded("102.rst")), bundleB);
    }

    // -check-active: the window shows the table; the user stops a transfer
    // halfway, goes back and forward again, and the run completes.
    void windowRunWithStopAndRestart()
    {
        // The server sends 1000 bytes and then holds the rest, which gives the test a steady point
        // at which to press Stop.
        server->answerHeld(QStringLiteral("/102.rst"), 1000);
        startWindowRun(CheckActive);
        QTRY_VERIFY_WITH_TIMEOUT(window->topWidget() && window->topWidget()->isVisible(), 30000);
        auto *page = qobject_cast<CDownloadPage *>(window->dnlPage);
        QVERIFY(page);
        window->nextButton->click();
        // QCOMPARE needs both sides to have the same type, hence the cast to the base class.
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(page));

        QTreeWidget *table = page->tableWidget();
        QTRY_VERIFY(window->stopDownloadButton->isVisible());
        // The list has three records; the unmarked one gets no row.
        QCOMPARE(table->topLevelItemCount(), 2);
        QCOMPARE(table->headerItem()->text(0), QStringLiteral("Update"));
        QCOMPARE(table->topLevelItem(0)->text(1), QStringLiteral("150 KB"));
        QCOMPARE(table->topLevelItem(1)->text(0), QStringLiteral("102.rst"));
        QVERIFY(!window->backButton->isVisible());
        QVERIFY(!window->cancelButton->isVisible());

        QTRY_COMPARE_WITH_TIMEOUT(table->topLevelItem(0)->text(2), QStringLiteral("Completed"), 30000);
        auto *bar = qobject_cast<QProgressBar *>(table->itemWidget(table->topLevelItem(1), 2));
        QVERIFY(bar);
        // Under way: its first bytes are in.
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(downloaded("102.rst")).size(), qint64(1000), 30000);
        window->stopDownloadButton->click();
        // Checked without waiting: the click itself must have stopped the transfer and updated the
        // window by the time it returns.
        QCOMPARE(window->statusLabel->text(), QStringLiteral("Download interrupted."));
        QVERIFY(!page->isComplete());
        QVERIFY(window->backButton->isVisible() && window->backButton->isEnabled());
        QVERIFY(window->cancelButton->isVisible() && window->cancelButton->isEnabled());
        QVERIFY(!window->nextButton->isVisible());
        QVERIFY(!window->downloadButton->isVisible());
        QVERIFY(!window->stopDownloadButton->isVisible());
        // A stop by the user deletes the partial file, whereas a lost connection leaves it on
        // disk.
        QVERIFY(!QFile::exists(downloaded("102.rst")));
        // Nothing goes on by itself after a stop.
        QTest::qWait(300);
        QCOMPARE(window->statusLabel->text(), QStringLiteral("Download interrupted."));

        // Without this the second attempt would be held at 1000 bytes again. Clearing the requests
        // as well lets the check below show that 101.pck was not fetched twice.
        server->clearRules();
        server->clearRequests();
        window->backButton->click();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->ulistPage));
        window->nextButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(window->statusLabel->text(), QStringLiteral(" Download finished successfully"),
                                  60000);
        QVERIFY(page->isComplete());
        QCOMPARE(server->requests(), QStringList{"GET /102.rst HTTP/1.1"});
        // Rows are looked up afresh after the restart because the table may have been refilled;
        // only the table widget itself is expected to stay the same.
        QCOMPARE(table->topLevelItem(1)->text(2), QStringLiteral("Completed"));
        QVERIFY(!table->itemWidget(table->topLevelItem(1), 2));
        QVERIFY(window->nextButton->isVisible() && window->nextButton->isEnabled());
        QVERIFY(!window->downloadButton->isVisible());
        window->nextButton->click();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->updatePage));
    }

    // A task file whose download page shows no Next button moves on by itself.
    void hiddenNextMovesOnAfterTheRun()
    {
        QByteArray task = updateTask;
        task.replace("<back>1</back><next>1</next><cancel>1</cancel><title>", "<back>1</back><cancel>1</cancel><title>");
        startWindowRun(CheckActive, task);
        QTRY_VERIFY_WITH_TIMEOUT(window->topWidget() && window->topWidget()->isVisible(), 30000);
        // Also guards the replacement above: if its text no longer matched, Next would remain and
        // this would fail at once.
        QVERIFY(static_cast<CDownloadPage *>(window->dnlPage)->advancesByItself());
        window->nextButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(window->statusLabel->text(), QStringLiteral(" Download finished successfully"),
                                  60000);
        // The result must be readable for a moment, so the page is still current when the success
        // text appears and moves on only later.
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->dnlPage));
        QVERIFY(!window->nextButton->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(window->currentPage(), static_cast<CSetupPage *>(window->updatePage), 30000);
    }
};

VORN_TEST_MAIN(TestDownloadUpdates)
#include "tst_downloadupdates.moc"
