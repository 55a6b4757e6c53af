// Check and automatic runs: no window, no widget, no pixmap; this suite runs
// under a core application, where creating any of them would abort.  The
// program lies in a suite folder "VORN/bin" of its own (see CMakeLists.txt).

#include "core/credentialstore.h"
#include "core/helpers.h"
#include "core/message.h"
#include "core/pageinterfaces.h"
#include "core/setupwindow.h"
#include "core/startpage.h"
#include "core/titlepage.h"

#include "fakepages.h"
#include "runhelpers.h"
#include "stdoutcapture.h"
#include "testmain.h"
#include "testserver.h"
#include "treesnapshot.h"

#include <QNetworkProxy>
#include <QtTest>

namespace {

// The smallest task that gives a run all it needs: one file to fetch and the four pages. %1 is
// filled in by updateTaskWith, and the fetched updates.xml is what the list page later receives as
// its update data.
const char updateTask[] = R"(<task>
  <fetch type="updates_list">updates.xml</fetch>
  <page template="title"><expired>%1</expired></page>
  <page template="update_list"/>
  <page template="downloads"/>
  <page template="update"/>
</task>)";

QByteArray updateTaskWith(const char *expired = "no")
{
    // The replacement works on a copy, so the template stays usable for the next call. With "yes"
    // the title page reads <expired>yes</expired>.
    return QByteArray(updateTask).replace("%1", expired);
}

// Stands in for the real write test through setWritableProbe and denies every path, so a read-only
// installation can be played without changing file permissions.
bool writableAnswerNo(const QString &)
{
    return false;
}

} // namespace

// Takes whole runs from task location to result file against a local test server. A test first
// puts files or faults on the server, then makes a window and runs the event loop until the window
// quits. It then compares the window's state, the server's request list, the printed text and the
// calls that the fake pages left in fakeLog. The fakes, the server and the settings are renewed
// before each test, and the window is destroyed after it.
class TestHeadlessRun : public QObject
{
    Q_OBJECT

    std::unique_ptr<CSetupWindow> window;
    std::unique_ptr<vorntest::TestServer> server;
    QString suite;
    QTemporaryDir scratch;

    void serve(const QByteArray &task, const QByteArray &updates = "new=0 total=0")
    {
        server->addFile(QStringLiteral("sm_task.xml"), task);
        server->addFile(QStringLiteral("updates.xml"), updates);
    }

    // A run of the given mode against the test server, taken to its end.
    int run(int mode, const QString &stamp = QString(), int timeoutMs = 0)
    {
        // The window is kept in the member, not in a local, because checkResult and the tests read
        // it after the loop has ended; cleanup destroys it.
        window = startRun(false, mode, QUrl(server->baseUrl()), stamp);
        window->setTimeout(timeoutMs);
        return runEventLoop();
    }

    // Asks the finished window for its result and returns what it wrote to the file; the exit code
    // comes back through the pointer. It needs a window, so a run must come first.
    QByteArray checkResult(int mode, int *exitCode)
    {
        const QString file = scratch.filePath(QStringLiteral("check.txt"));
        // Removes the file of an earlier call, so that an old result cannot pass for the new one.
        QFile::remove(file);
        window->writeCheckResult(mode, file.toUtf8().constData(), *exitCode);
        return vorntest::readFile(file);
    }

private slots:
    void initTestCase()
    {
        suite = prepareSuite();
        // The suite path is derived from where the program lies, and installationCheck later
        // deletes a folder below it. If the path does not end in /VORN/, failing here keeps Qt
        // Test from running the tests at all.
        QVERIFY2(suite.endsWith(QLatin1String("/VORN/")), qPrintable(suite));
    }
    void init()
    {
        // Settings go first because they outlast the process: a proxy stored by an earlier test
        // would otherwise steer the next run.
        clearSettings();
        fakeLog.clear();
        registerFakePages();
        server = std::make_unique<vorntest::TestServer>();
        QVERIFY2(server->start(), qPrintable(server->errorString()));
    }
    // Runs after failed tests too, so it undoes what a test may have left half done. The window
    // goes before the server and the fake pages that it was using. The write probe and the restore
    // folder are reset because installationCheck changes both.
    void cleanup()
    {
        endRun(window);
        server.reset();
        unregisterFakePages();
        CSetupBase::setWritableProbe(nullptr);
        QDir().mkpath(suite + QStringLiteral("restore"));
    }

    void checkSilentCountsNewUpdates()
    {
        serve(updateTaskWith(), "new=3 total=7");
        QCOMPARE(run(CheckSilent, QStringLiteral("42")), 0);
        // The stamp becomes the query of the task file's address and is not added to the fetched
        // file.
        QCOMPARE(server->requests(),
                 QStringList({"GET /sm_task.xml?42 HTTP/1.1", "GET /updates.xml HTTP/1.1"}));
        QCOMPARE(window->closeStatus, 0);
        QVERIFY(fakeLog.contains(QStringLiteral("ulist.setDirectories(%1,%1restore/)").arg(suite)));
        QVERIFY(fakeLog.contains(QStringLiteral("ulist.setUpdateData(new=3 total=7,1)")));
        QVERIFY(fakeLog.contains(QStringLiteral("update.setRestoreDirectory(%1restore/)").arg(suite)));
        int exitCode = 0;
        // The file holds new and total, "3 7", while the exit code carries just the number of new
        // updates.
        QCOMPARE(checkResult(CheckSilent, &exitCode), QByteArray("3 7"));
        QCOMPARE(exitCode, 3);
    }

    void checkResultTable_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("expired");
        QTest::addColumn<QByteArray>("updates");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("exitCode");
        const int silent = CheckSilent;
        // For an expired setup 254 takes the place of the count of new updates, in the file as
        // well as in the exit code; the total of 9 stays.
        QTest::newRow("expired") << silent << QByteArray("yes") << QByteArray("new=2 total=9") << QByteArray("254 9") << 254;
        // The next rows walk over the upper limit of the exit code in a silent check: 252 and 253
        // pass unchanged, 254 and 300 both become 253. The file shows the true count each time.
        QTest::newRow("252 new") << silent << QByteArray("no") << QByteArray("new=252 total=300") << QByteArray("252 300") << 252;
        QTest::newRow("253 new") << silent << QByteArray("no") << QByteArray("new=253 total=300") << QByteArray("253 300") << 253;
        // 254 in the file but not as the exit code, which would read as "expired".
        QTest::newRow("254 new") << silent << QByteArray("no") << QByteArray("new=254 total=300") << QByteArray("254 300") << 253;
        QTest::newRow("300 new") << silent << QByteArray("no") << QByteArray("new=300 total=301") << QByteArray("300 301") << 253;
        // An automatic run keeps 251 for one that failed: counts stop below it.
        QTest::newRow("251 new, auto") << int(Auto) << QByteArray("no") << QByteArray("new=251 total=300")
                                       << QByteArray("251 300") << 250;
        QTest::newRow("250 new, auto") << int(Auto) << QByteArray("no") << QByteArray("new=250 total=300")
                                       << QByteArray("250 300") << 250;
        // A list that cannot start ends the run; a silent check still reports counts.
        QTest::newRow("list failed") << silent << QByteArray("no") << QByteArray("new=1 total=4 fail=5") << QByteArray("1 4") << 1;
        // Elsewhere the failure stands, and a fatal error outranks "expired".
        QTest::newRow("list failed, expired, check-active")
            << int(CheckActive) << QByteArray("yes") << QByteArray("new=1 total=4 fail=5") << QByteArray("-1") << 255;
    }
    void checkResultTable()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, expired);
        QFETCH(QByteArray, updates);
        QFETCH(QByteArray, file);
        QFETCH(int, exitCode);
        serve(updateTaskWith(expired.constData()), updates);
        // The loop result is 0 in every row, also for failed lists. The exit code under test comes
        // from writeCheckResult alone.
        QCOMPARE(run(mode), 0);
        int code = 0;
        QCOMPARE(checkResult(mode, &code), file);
        QCOMPARE(code, exitCode);
    }

    // Each row names a fault and the start of the message it must produce. Only the start is
    // compared, since the network messages go on with details of the failure.
    void failedFetchEndsTheRun_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("errorStart");
        QTest::newRow("refused") << "refused" << "Setup has encountered a network problem:<h3><i>";
        QTest::newRow("not found") << "404" << "Setup has encountered a network problem:<h3><i>";
        QTest::newRow("fetch file not found") << "fetch404" << "Setup has encountered a network problem:<h3><i>";
        QTest::newRow("corrupt") << "corrupt" << "Download data is corrupt, try again.";
        QTest::newRow("redirect page")
            << "redirect" << "Connection problems: apparent request redirection. Check your network/proxy settings.";
        QTest::newRow("fetch without path") << "emptypath" << "Error in data structure";
        QTest::newRow("fetch path leaving the temporary folder") << "climbing" << "Error in data structure";
    }
    void failedFetchEndsTheRun()
    {
        QFETCH(QString, failure);
        QFETCH(QString, errorStart);
        // Starts from a task that works, so each branch below has to break just one thing.
        serve(updateTaskWith());
        if (failure == "refused")
            server->stop();
        else if (failure == "404")
            server->answerStatus(QStringLiteral("/sm_task.xml"), 404);
        else if (failure == "fetch404")
            server->answerStatus(QStringLiteral("/updates.xml"), 404);
        else if (failure == "corrupt")
            server->addFile(QStringLiteral("sm_task.xml"), "<task><page template=\"title\"></task>");
        else if (failure == "redirect")
            server->answerRedirect(QStringLiteral("/sm_task.xml"), QStringLiteral("http://127.0.0.1:1/login"), 302,
                                   "<html><body><p>Moved</p></body></html>");
        else if (failure == "emptypath") {
            serve("<task><fetch type=\"x\"><![CDATA[]]></fetch><page template=\"title\"/></task>");
            // The server answers the bare folder with 200. If the empty path were fetched as that
            // folder it would succeed, so the expected error has to come from the path itself.
            server->answerStatus(QStringLiteral("/"), 200, "index");
        } else if (failure == "climbing") {
            // The path enters bin, comes back and then climbs one level more, so it ends above its
            // starting folder. The script does exist on the server, which rules out "not found" as
            // the reason for the error.
            serve("<task><fetch type=\"unpack_script\">bin/../../unpack.sh</fetch><page template=\"title\"/></task>");
            server->addFile(QStringLiteral("unpack.sh"), "#!/bin/sh\n");
        }

        vorntest::StdoutCapture out;
        const int loopResult = run(CheckSilent);
        // The capture is finished before the first comparison, as a failing one leaves the
        // function at once.
        const QByteArray printed = out.finish();
        QCOMPARE(loopResult, 0);
        QVERIFY2(window->errorText.startsWith(errorStart), qPrintable(window->errorText));
        QCOMPARE(window->closeStatus, 0);
        // The run ended before the pages were made, whether the task itself or the file it names
        // was at fault.
        QVERIFY(!window->ulistPage);
        // A silent check prints nothing, whatever failed.
        QCOMPARE(printed, QByteArray());
        int exitCode = 0;
        // A run with an error writes a single "-1" and gives 255, unlike a run that timed out,
        // which writes "-1 -1" and gives -1.
        QCOMPARE(checkResult(CheckSilent, &exitCode), QByteArray("-1"));
        QCOMPARE(exitCode, 255);
    }

    void timeOutWhileTheServerStalls()
    {
        serve(updateTaskWith());
        server->answerStalled(QStringLiteral("/sm_task.xml"));
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(run(CheckSilent, QString(), 300), 0);
        // The limit of 300 ms must end the run, not the guard in runEventLoop, which waits 15000
        // ms and would return 99.
        QVERIFY(clock.elapsed() < 10000);
        QCOMPARE(window->closeStatus, 0);
        // Running out of time is not reported as an error; it shows only in the result below.
        QVERIFY(window->errorText.isEmpty());
        int exitCode = 0;
        QCOMPARE(checkResult(CheckSilent, &exitCode), QByteArray("-1 -1"));
        QCOMPARE(exitCode, -1);
    }

    void timeOutAfterThePagesExistDoesNothing()
    {
        serve(updateTaskWith(), "new=0 total=1");
        vorntest::StdoutCapture out;
        QCOMPARE(run(Auto, QString(), 60000), 0);
        out.finish();
        QVERIFY(window->ulistPage);
        // The limit of 60000 ms was given to this run, yet the window holds -1 once the pages
        // exist.
        QCOMPARE(window->timeout, -1);
        // A marker value: if the slot still ended the run it would set its own status here. The
        // slot is called by name, and invokeMethod returns false if there is none, so the test
        // cannot pass without calling it.
        window->closeStatus = 7;
        QVERIFY(QMetaObject::invokeMethod(window.get(), "timeIsOut"));
        QCOMPARE(window->closeStatus, 7);
    }

    // Follows an automatic run through all its stages: list, download, installation. The printed
    // text and the calls to the pages are checked separately, since either could be right without
    // the other.
    void autoRunInstallsNewUpdates()
    {
        serve(updateTaskWith(), "new=3 total=3 ids=101,102,103");
        vorntest::StdoutCapture out;
        QCOMPARE(run(Auto), 0);
        const QByteArray printed = out.finish();
        QCOMPARE(window->closeStatus, 1);
        QVERIFY2(printed.startsWith("\n VORN 9 AutoUpdate 324\n\n ... Checking for updates\n"), printed.constData());
        // Each title is underlined to the length of the id with its colon: "101:" has four
        // characters and gets four tildes.
        QVERIFY2(printed.contains(" ... 3 new update(s) detected:\n     \n     101:\n     ~~~~\n     about 101\n"
                                  "     102:\n     ~~~~\n     about 102\n     103:\n     ~~~~\n     about 103\n\n"
                                  " ... Downloading updates\n\n"),
                 printed.constData());
        QVERIFY2(printed.endsWith(" ... Installing\n\n ... Finished\n"), printed.constData());
        const QStringList expected{
            "ulist.selectNewUpdates",
            "ulist.makeTaskList",
            "dnl.fillUpdateTable(task)",
            "dnl.setDownloadDir(/suite/restore/tmp)",
            "dnl.startDownload(none,manager)",
            "update.setUpdateLists(server,restore)",
            "update.setTempDirectory(/suite/restore/tmp)",
            "update.start(none)",
        };
        // Compares everything from the selection to the end of the log, so a missing, extra or
        // reordered call fails. The download and the update page must be given the same temporary
        // folder, or the second would not find what the first has fetched.
        QCOMPARE(fakeLog.mid(fakeLog.indexOf("ulist.selectNewUpdates")), expected);
        int exitCode = 0;
        QCOMPARE(checkResult(Auto, &exitCode), QByteArray("3 3"));
        QCOMPARE(exitCode, 3);
    }

    // The close status and the exit code are separate columns because they can differ: without a
    // list page the status is 251 but the exit code is -1, as there is no count to report.
    void autoRunThatCannotGoOn_data()
    {
        QTest::addColumn<QByteArray>("task");
        QTest::addColumn<QByteArray>("updates");
        QTest::addColumn<int>("closeStatus");
        QTest::addColumn<QByteArray>("lastLine");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("nothing new") << updateTaskWith() << QByteArray("new=0 total=4") << 0
                                     << QByteArray(" ... No new updates detected. Your system is up-to-date.\n     Nothing to do.\n")
                                     << 0;
        // The update list was never known.
        QTest::newRow("no list page") << QByteArray("<task><page template=\"title\"/></task>") << QByteArray() << 251
                                      << QByteArray() << -1;
        // Cuts the page out of the normal task. The run still finds and prints its one new update,
        // then stops with 251 where the download would begin.
        QByteArray withoutDownloads = updateTaskWith();
        withoutDownloads.replace("<page template=\"downloads\"/>", "");
        QTest::newRow("no download page") << withoutDownloads << QByteArray("new=1 total=1 ids=7") << 251
                                          << QByteArray(" ... 1 new update(s) detected:\n     \n     7:\n     ~~\n     about 7\n\n")
                                          << 251;
    }
    void autoRunThatCannotGoOn()
    {
        QFETCH(QByteArray, task);
        QFETCH(QByteArray, updates);
        QFETCH(int, closeStatus);
        QFETCH(QByteArray, lastLine);
        QFETCH(int, exitCode);
        serve(task, updates);
        vorntest::StdoutCapture out;
        QCOMPARE(run(Auto), 0);
        const QByteArray printed = out.finish();
        QCOMPARE(window->closeStatus, closeStatus);
        QVERIFY2(printed.endsWith(lastLine), printed.constData());
        int code = 0;
        // Only the exit code matters here, so the returned file content is dropped.
        checkResult(Auto, &code);
        QCOMPARE(code, exitCode);
    }

    void autoRunWithIncompleteDownloads()
    {
        serve(updateTaskWith(), "new=1 total=1 ids=5");
        // The flag is static and shared by all fake download pages. It is set back right after the
        // run, before any comparison can leave the function, or later tests would see incomplete
        // downloads too.
        FakeDnlPage::completeAtStart = false;
        vorntest::StdoutCapture out;
        const int result = run(Auto);
        FakeDnlPage::completeAtStart = true;
        const QByteArray printed = out.finish();
        QCOMPARE(result, 0);
        QCOMPARE(window->closeStatus, 251);
        int exitCode = 0;
        // The file keeps the counts that were found, but the exit code reports the failure: 251
        // instead of 1.
        QCOMPARE(checkResult(Auto, &exitCode), QByteArray("1 1"));
        QCOMPARE(exitCode, 251);
        QVERIFY(fakeLog.contains(QStringLiteral("dnl.startDownload(none,manager)")));
        // The log is joined into one text because contains on the list compares whole entries, and
        // the entry would carry arguments after the name.
        QVERIFY(!fakeLog.join(QLatin1Char(' ')).contains("update.start"));
        QVERIFY2(printed.endsWith(" ... Downloading updates\n\n"), printed.constData());
    }

    void questionTurnsAnAutoRunInteractive()
    {
        serve(updateTaskWith());
        window = startRun(false, Auto, QUrl(server->baseUrl()));
        vorntest::StdoutCapture out;
        // A plain message is printed and leaves the mode alone; only the question below switches
        // it. No event loop runs here, the window is called directly.
        window->showMessage(nullptr, Information, QStringLiteral("t"), QStringLiteral("info"));
        QCOMPARE(window->runMode, int(Auto));
        // The answer is Ok although just Yes and No are offered and Yes is the default, so a
        // caller cannot take the result for one of its own buttons.
        QCOMPARE(window->showMessage(nullptr, Question, QStringLiteral("t"), QStringLiteral("sure?"),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes),
                 int(QMessageBox::Ok));
        QCOMPARE(window->runMode, int(Interactive));
        QCOMPARE(out.finish(), QByteArray(" ... info\n\n ??? sure?\n"));
    }

    // The restore folder is what makes a folder count as an installation, and without it both
    // modes stop. A folder that cannot be written to stops only the automatic run that would
    // install: a silent check and a download-only run go on.
    void installationCheck_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("restore");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("downloadOnly");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<QByteArray>("printed");
        QTest::newRow("auto, no restore") << int(Auto) << false << true << false << false
                                          << QByteArray("\n *** Update can be applied only to VORN binary");
        QTest::newRow("silent, no restore") << int(CheckSilent) << false << true << false << false << QByteArray();
        QTest::newRow("auto, read-only") << int(Auto) << true << false << false << false
                                         << QByteArray("\n *** Setup does not have write privileges for VORN setup at\n");
        QTest::newRow("silent, read-only") << int(CheckSilent) << true << false << false << true << QByteArray();
        QTest::newRow("auto, read-only, download only") << int(Auto) << true << false << true << true << QByteArray();
        QTest::newRow("auto") << int(Auto) << true << true << false << true << QByteArray();
    }
    void installationCheck()
    {
        QFETCH(int, mode);
        QFETCH(bool, restore);
        QFETCH(bool, writable);
        QFETCH(bool, downloadOnly);
        QFETCH(bool, passes);
        QFETCH(QByteArray, printed);
        if (!restore)
            QVERIFY(QDir(suite + QStringLiteral("restore")).removeRecursively());
        // Must be set before the window is made, because the check has already been done, and its
        // message printed, when startRun returns.
        if (!writable)
            CSetupBase::setWritableProbe(writableAnswerNo);
        serve(updateTaskWith());
        vorntest::StdoutCapture out;
        window = startRun(false, mode, QUrl(server->baseUrl()), QString(), downloadOnly);
        const QByteArray shown = out.finish();
        QCOMPARE(window->suiteRoot, suite);
        QVERIFY2(shown.startsWith(printed), shown.constData());
        // Every text starts with an empty one, so the line above proves nothing for rows that
        // expect silence. This one makes them strict.
        QCOMPARE(shown.isEmpty(), printed.isEmpty());
        if (passes) {
            QCOMPARE(window->restoreDir, suite + QStringLiteral("restore/"));
            // Waits in the event loop until the first request shows that the run has begun. The
            // run is not taken to its end; cleanup destroys the window.
            QTRY_VERIFY(server->requests().size() >= 1);
        } else {
            // A refused run still has to end the loop with 0, and it must not have asked the
            // server for anything.
            QCOMPARE(runEventLoop(), 0);
            QCOMPARE(window->closeStatus, 0);
            QVERIFY(server->requests().isEmpty());
            int exitCode = 0;
            QCOMPARE(checkResult(mode, &exitCode), QByteArray("-1 -1"));
            QCOMPARE(exitCode, -1);
        }
    }

    void taskLocation_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("without slash") << "";
        QTest::newRow("with slash") << "/";
        QTest::newRow("with folder") << "/sub";
        QTest::newRow("with folder and slash") << "/sub/";
    }
    void taskLocation()
    {
        QFETCH(QString, suffix);
        // "/sub" and "/sub/" must lead to the same requests, for example "GET
        // /sub/sm_task.xml?s1". Plain resolving of a relative name against "/sub" would drop the
        // folder.
        const QString folder = suffix.contains("sub") ? QStringLiteral("sub/") : QString();
        server->addFile(folder + QStringLiteral("sm_task.xml"), updateTaskWith());
        server->addFile(folder + QStringLiteral("updates.xml"), "new=0 total=0");
        window = startRun(false, CheckSilent, QUrl(server->baseUrl() + suffix), QStringLiteral("s1"));
        QCOMPARE(runEventLoop(), 0);
        QVERIFY2(window->errorText.isEmpty(), qPrintable(window->errorText));
        QCOMPARE(server->requests().value(0), QStringLiteral("GET /%1sm_task.xml?s1 HTTP/1.1").arg(folder));
        QCOMPARE(server->requests().value(1), QStringLiteral("GET /%1updates.xml HTTP/1.1").arg(folder));
    }

    // The built-in location, asked for through a proxy so that nothing leaves
    // this machine: the proxy (the test server) refuses the tunnel.
    void builtInLocationOfUpdateRuns()
    {
        {
            // The block closes the settings object before the window is made, so that the values
            // are written out by then.
            QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "VORN", "duraza");
            settings.setValue("ptype", 3);
            settings.setValue("proxy", "127.0.0.1");
            settings.setValue("port", server->port());
            // The user name is stored scrambled in the settings, while the password comes from the
            // credential store below under "duraza/proxy".
            settings.setValue("pxu", scrambleSetting("ann"));
        }
        MemoryCredentialStore store;
        store.writePassword(QStringLiteral("duraza/proxy"), QStringLiteral("pw"));
        setCredentialStore(&store);
        // With an empty address startRun does not call setTaskUrl, so the window keeps the
        // location it has chosen itself.
        window = startRun(false, CheckSilent, QUrl());
        // The local store is taken out as soon as the window exists, before any check can leave
        // the function and with it end the store's life.
        setCredentialStore(nullptr);
        // Compares the port with that of the test server before the loop starts. If the proxy were
        // not set, the run would go out to the real host.
        if (QNetworkProxy::applicationProxy().port() != server->port())
            QFAIL("the stored proxy is not in place; the run must not start");
        const int result = runEventLoop();
        // The application proxy belongs to the whole process and would send the requests of later
        // tests the same way, so it is reset before the comparisons.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        QCOMPARE(result, 0);
        QCOMPARE(window->taskUrl, QUrl("https://dist.vorn.example/zezedade9/update/windows-x86_64/"));
        // The test server speaks no tunnels: the run ends on the proxy's refusal.
        QVERIFY(window->errorText.contains(QLatin1String("proxy")));
    }

    void localFolderBesideTheProgramWins()
    {
        // The folder lies beside the program itself, so every window made while it exists would
        // find it.
        const QString smData = QCoreApplication::applicationDirPath() + QStringLiteral("/sm_data");
        QVERIFY(QDir().mkpath(smData));
        QFile task(smData + QStringLiteral("/sm_task.xml"));
        QVERIFY(task.open(QIODevice::WriteOnly));
        task.write(updateTaskWith());
        task.close();
        QFile list(smData + QStringLiteral("/updates.xml"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write("new=2 total=2");
        list.close();

        // The server offers different numbers, 9 against 2, so the count checked below tells which
        // source was used.
        serve(updateTaskWith(), "new=9 total=9");
        window = startRun(false, CheckSilent, QUrl(server->baseUrl()));
        const int result = runEventLoop();
        // Removed before the comparisons: if one of them failed first, the folder would stay and
        // take over the runs of later tests.
        QDir(smData).removeRecursively();
        QCOMPARE(result, 0);
        QCOMPARE(window->smDataPath, smData);
        QCOMPARE(window->newUpdateCount(), 2);
        QVERIFY(server->requests().isEmpty());
    }
};

VORN_TEST_CORE_MAIN(TestHeadlessRun)
#include "tst_headlessrun.moc"
