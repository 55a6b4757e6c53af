// The check and automatic runs of the built program against a real HTTP
// server: no display at all, results judged by the check file, the exit code,
// the console and the request lines the server received.
#include "testmain.h"

#include "blackbox.h"
#include "testserver.h"
#include "updatelists.h"

#include <unistd.h>

using vorntest::RunResult;
using vorntest::Suite;
using vorntest::TestServer;

namespace {

// The body is put in as it stands, without escaping, so a caller must pass well-formed elements,
// or broken ones on purpose. updateTask below has its own root element and is served without this
// wrapper.
QByteArray task(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<setup>\n" + body + "</setup>\n";
}

// The text of "expired" decides what a check reports: "yes" leads to "254 -1", while "no" leaves
// the result at "-1 -1". Tests use "yes" where they must prove that the page was really reached.
QByteArray titlePage(const QByteArray &expired = "no")
{
    return "<page template=\"title\" ignore=\"no\"><expired>" + expired
           + "</expired><rhs>{b}Example{/b}</rhs><next>1</next></page>\n";
}

// Holds the same bytes as vorntest::updateTask in blackbox.h. The file takes single names from
// vorntest and not the whole namespace, so the plain name means this one; a "using namespace
// vorntest" would make it ambiguous. A test that serves it must also provide dist/updates.xml, or
// make that request fail on purpose.
const QByteArray updateTask = "<task>\n<fetch type=\"updates_list\">updates.xml</fetch>\n"
                               "<page template=\"update_list\"><next>1</next><cancel>1</cancel></page>\n"
                               "<page template=\"downloads\"><back>1</back><next>1</next></page>\n"
                               "<page template=\"update\"><cancel>1</cancel></page>\n</task>\n";

// An installation that passes the check: VORN/bin with VORN/restore.
std::unique_ptr<Suite> installedSuite()
{
    // A Suite owns a temporary folder and cannot be copied, so it is handed out by pointer; the
    // folder goes away with it. The restore folder is left empty here, and tests that need
    // installed updates write restores.xml themselves.
    auto suite = std::make_unique<Suite>();
    suite->makeRestore();
    return suite;
}

} // namespace

// One server serves the whole class, while the tests build a fresh Suite for their runs. Before
// each data row QtTest calls init(), which drops the rules and recorded requests of the row before
// and puts the default task file back, so a row can change the server freely and need not tidy up.
class TestBlackboxCheck : public QObject
{
    Q_OBJECT

    TestServer server;

    // The file lies beside the suite folder, not inside it, so a run can still write it when the
    // suite folder itself is read-only.
    QString checkFile(const Suite &suite) const { return suite.path("check.txt"); }
    QStringList checkArgs(const Suite &suite, const QString &dist = "/dist") const
    {
        // The 20 seconds are below the 30 that Suite::run waits by default, so a run that hangs in
        // its fetch can end through its own timeout and still be judged, before the test would
        // kill it. Tests append further options such as "-stamp" to this list.
        return {"-uri", server.baseUrl() + dist, "-check-silent", checkFile(suite), "-timeout", "20000"};
    }

private slots:
    void initTestCase()
    {
        // When this fails, QtTest runs none of the test functions, which matters because they
        // build their addresses from the port of the started server.
        QVERIFY2(server.start(), qPrintable(server.errorString()));
    }
    void init()
    {
        server.clearRules();
        server.clearRequests();
        // The default page is not expired and names no update list, so a run that merely reads it
        // ends with "-1 -1".
        server.addFile("dist/sm_task.xml", task(titlePage()));
    }

    // A run that ends before any update list is known reports -1 twice, and
    // the exit status carries -1 (255 in eight bits).
    void checkSilentWithoutUpdateListReportsUnknown()
    {
        auto suite = installedSuite();
        const RunResult r = suite->run(checkArgs(*suite) << "-stamp" << "42");
        QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
        QCOMPARE(r.exitCode, 255);
        QCOMPARE(suite->readFile(checkFile(*suite)), QByteArray("-1 -1"));
        // The whole list is compared, which also proves that nothing else was requested. The stamp
        // travels as the query of the task file's address.
        QCOMPARE(server.requests(), QStringList{"GET /dist/sm_task.xml?42 HTTP/1.1"});
        QCOMPARE(r.out, QByteArray()); // silent means silent
    }

    // The comparison with "yes" is exact, so "YES" counts as not expired. As an exit code 254
    // cannot be mistaken for a count of new updates, because those stop at 253.
    void expiredTitlePage_data()
    {
        QTest::addColumn<QByteArray>("expired");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("yes") << QByteArray("yes") << QByteArray("254 -1") << 254;
        QTest::newRow("YES is not yes") << QByteArray("YES") << QByteArray("-1 -1") << 255;
    }
    void expiredTitlePage()
    {
        QFETCH(QByteArray, expired);
        server.addFile("dist/sm_task.xml", task(titlePage(expired)));
        auto suite = installedSuite();
        const RunResult r = suite->run(checkArgs(*suite));
        QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
        // QTEST compares with the named column of the current row, which is why "result" and
        // "exitCode" are not fetched above.
        QTEST(suite->readFile(checkFile(*suite)), "result");
        QTEST(r.exitCode, "exitCode");
    }

    // The check file named before "-auto" is still written after the
    // automatic run, which ends as it finds no update list.
    void checkSilentFileThenAuto()
    {
        // With an expired page the file must hold "254 -1", a result that differs from the "-1 -1"
        // of a run that learned nothing, so it shows that the automatic run's outcome reached the
        // file.
        server.addFile("dist/sm_task.xml", task(titlePage("yes")));
        auto suite = installedSuite();
        const RunResult r = suite->run({"-uri", server.baseUrl() + "/dist/", "-check-silent", checkFile(*suite),
                                        "-auto", "-stamp", "9"});
        QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
        QCOMPARE(suite->readFile(checkFile(*suite)), QByteArray("254 -1"));
        QCOMPARE(r.exitCode, 254);
        QCOMPARE(server.requests(), QStringList{"GET /dist/sm_task.xml?9 HTTP/1.1"});
    }

    // A check file that cannot be written would leave a monitor reading
    // stale numbers: the run says so on standard error and ends as a failed
    // check does (255), in place of the count.
    void checkFileThatCannotBeWritten_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("in a folder that does not exist") << "missing";
        QTest::newRow("a folder in its place") << "folder";
        QTest::newRow("a full disk") << "full";
        QTest::newRow("an older read-only file") << "readonly";
    }
    void checkFileThatCannotBeWritten()
    {
        QFETCH(QString, where);
        // Root passes over file permissions, so the write would succeed and the row would fail for
        // no fault of the program. The other rows do not depend on permissions and still run.
        if (where == "readonly" && geteuid() == 0)
            QSKIP("running as root: every file is writable");
        // Two updates are listed and one is installed, so a check that can write its file gives "1
        // 2" and exit code 1. The 255 expected below can therefore not be the ordinary count.
        server.addFile("dist/sm_task.xml", updateTask);
        server.addFile("dist/updates.xml", vorntest::updateList("1 2"));
        auto suite = installedSuite();
        QVERIFY(suite->writeFile(suite->root() + "/restore/restores.xml", vorntest::updateList("1")));
        QString path = suite->path("check.txt");
        if (where == "missing") {
            path = suite->path("no/such/dir/check.txt");
        } else if (where == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (where == "full") {
            if (!QFileInfo(QStringLiteral("/dev/full")).isWritable())
                QSKIP("no /dev/full here");
            // This Linux device can be opened for writing, but each write to it fails as if the
            // disk were full. The row thus covers a failure that comes after a successful open.
            path = QStringLiteral("/dev/full");
        } else {
            // The old content differs from the "1 2" that this run would write, so finding "0 2"
            // afterwards proves that the file was left alone.
            QVERIFY(suite->writeFile(path, "0 2"));
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
        }
        const RunResult r =
            suite->run({"-uri", server.baseUrl() + "/dist", "-check-silent", path, "-timeout", "20000"});
        QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
        QCOMPARE(r.exitCode, 255);
        // The message is wrapped, and where the lines break depends on the length of the path;
        // simplified() turns breaks and indentation into single spaces. It also strips the end of
        // the text, so the final ": " matches only when a reason follows it.
        QVERIFY2(r.err.startsWith("\n *** ")
                     && r.err.simplified().startsWith("*** The check result cannot be written to " + path.toUtf8() + ": "),
                 qPrintable(r.describe()));
        QCOMPARE(r.out, QByteArray());
        // The program must not make the missing folders just to place its file there.
        if (where == "missing")
            QVERIFY(!QFile::exists(path));

        if (where == "readonly")
            QCOMPARE(suite->readFile(path), QByteArray("0 2"));
        // Written, the same run reports its count.
        QVERIFY(where != "folder" || QDir(path).removeRecursively());
        // In the "missing" and "full" rows this file does not exist yet and the call fails, which
        // does no harm, so its result is not tested. After "readonly" it is needed, or the second
        // run could not write either.
        QFile::setPermissions(checkFile(*suite), QFile::ReadOwner | QFile::WriteOwner);
        const RunResult good = suite->run(checkArgs(*suite));
        QCOMPARE(good.exitCode, 1);
        QCOMPARE(suite->readFile(checkFile(*suite)), QByteArray("1 2"));
        QCOMPARE(good.err, QByteArray());
    }

    // Where the task location comes from, seen in the request lines.
    void requestLines_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("stamp");
        QTest::addColumn<QString>("request");
        // A slash is added to the location only when it has none at its end, so the first two rows
        // ask for the same address. With an empty stamp the "?" stays in the request.
        QTest::newRow("uri without slash") << "/dist" << "42" << "GET /dist/sm_task.xml?42 HTTP/1.1";
        QTest::newRow("uri with slash") << "/dist/" << "42" << "GET /dist/sm_task.xml?42 HTTP/1.1";
        QTest::newRow("deeper uri") << "/a/b/dist" << "x1" << "GET /a/b/dist/sm_task.xml?x1 HTTP/1.1";
        QTest::newRow("empty stamp") << "/dist" << "" << "GET /dist/sm_task.xml? HTTP/1.1";
    }
    void requestLines()
    {
        QFETCH(QString, uri);
        QFETCH(QString, stamp);
        server.addFile("a/b/dist/sm_task.xml", task(titlePage()));
        auto suite = installedSuite();
        const RunResult r = suite->run({"-uri", server.baseUrl() + uri, "-stamp", stamp, "-check-silent",
                                        checkFile(*suite)});
        QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
        // value(0) gives an empty string when the server has heard nothing, so that case shows up
        // as a failed comparison and not as an access beyond the list.
        QTEST(server.requests().value(0), "request");
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(suite->readFile(checkFile(*suite)), QByteArray("-1 -1"));
    }

    // A folder "sm_data" beside the program replaces "-uri": the server hears
    // nothing and the local task file decides the result.
    void smDataWinsOverUri()
    {
        // The local task file is expired and the one on the server is not. "254 -1" can therefore
        // come from the local file alone, and the empty request list confirms it.
        auto suite = installedSuite();
        const QString smData = suite->makeSmData();
        QVERIFY(suite->writeFile(smData + "/sm_task.xml", task(titlePage("yes"))));
        const RunResult r = suite->run(checkArgs(*suite) << "-stamp" << "3");
        QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
        QCOMPARE(suite->readFile(checkFile(*suite)), QByteArray("254 -1"));
        QCOMPARE(server.requests(), QStringList());
    }

    // Every "fetch" element with a text path is requested below the task
    // location, one after another; one whose first child is an element is
    // passed over.  Update runs do no preprocessing: an "ifset" that a Setup
    // run would drop is fetched all the same.
    void fetchList()
    {
        // The file skipped.txt is not put on the server, and the expected list has no request for
        // it. The title page is expired so that the result shows whether the run got past the
        // fetches.
        server.addFile("dist/sm_task.xml",
                       task("<fetch type=\"directory\">listing.txt</fetch>\n"
                            "<fetch type=\"notes\"><path>skipped.txt</path></fetch>\n"
                            "<fetch type=\"unpack_script\" ref=\"a\" ifset=\"?lin64\">unpack.sh</fetch>\n"
                            "<fetch type=\"unpack_exe\">sub/unpack.exe</fetch>\n"
                            + titlePage("yes")));
        server.addFile("dist/listing.txt", "listing");
        server.addFile("dist/unpack.sh", "#!/bin/sh\n");
        server.addFile("dist/sub/unpack.exe", "MZ");
        auto suite = installedSuite();
        const RunResult r = suite->run(checkArgs(*suite) << "-stamp" << "5");
        QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments. The list also fixes that the stamp goes with the task file and not with the
        // files fetched after it.
        QCOMPARE(server.requests(), (QStringList{"GET /dist/sm_task.xml?5 HTTP/1.1",
                                                  "GET /dist/listing.txt HTTP/1.1",
                                                  "GET /dist/unpack.sh HTTP/1.1",
                                                  "GET /dist/sub/unpack.exe HTTP/1.1"}));
        // The pages were built after the fetch list: the title page counts.
        QCOMPARE(suite->readFile(checkFile(*suite)), QByteArray("254 -1"));
        QCOMPARE(r.exitCode, 254);
    }

    // Failures of the fetch end a run without a window at once, as a fatal
    // error: check file "-1", exit code 255.  An automatic run tells the
    // error on standard error (a scheduled run's mail shows nothing else),
    // without markup and wrapped; the checks print nothing.
    void fetchFailures_data()
    {
        // "console" must match standard output exactly, while "told" need only occur somewhere in
        // standard error. That lets a row give just the part of a message that it is about.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QByteArray>("console"); // the start page's line, -auto
        QTest::addColumn<QByteArray>("told");    // -auto, on standard error
        // The network text stops after its heading, because the lines below it depend on the kind
        // of failure; the "unreachable" row spells them out. The "noTask" line belongs to the rows
        // in which the server answered but the answer could not be used as a task.
        const QByteArray network = "\n *** Setup has encountered a network problem:";
        const QByteArray corrupt = "\n *** Download data is corrupt, try again.\n";
        const QByteArray noTask = " +++ Error: cannot download data from server\n";
        QTest::newRow("server unreachable")
            << "unreachable" << QByteArray()
            << network + "\n     Connection refused\n     This is likely to be due to an intermittent\n"
                         "     unavailability of one of the web-servers.\n     \n     Please try again later on.\n";
        QTest::newRow("task file missing (404)") << "404" << QByteArray() << network;
        QTest::newRow("corrupt task file") << "corrupt" << noTask << corrupt;
        // This document is well formed, but its 50,000 levels are far beyond the 256 of
        // maxXmlDepth in qtx/xmlhelpers.h. It must end like a corrupt file, with the same message
        // and without a crash.
        QTest::newRow("task file nested 50,000 deep") << "nested" << noTask << corrupt;
        QTest::newRow("redirect page without page")
            << "redirect" << noTask
            << QByteArray("\n *** Connection problems: apparent request redirection. Check your\n"
                          "     network/proxy settings.\n");
        QTest::newRow("fetched file missing") << "fetch404" << QByteArray() << network;
        // The path goes down one folder and up two, so "bin/../../unpack.sh" ends one level above
        // the task location although it does not begin with "..".
        QTest::newRow("fetch path leaving the folder")
            << "climbing" << noTask << QByteArray("\n *** Error in data structure\n");
    }
    void fetchFailures()
    {
        QFETCH(QString, failure);
        QFETCH(QByteArray, console);
        QFETCH(QByteArray, told);
        QString base = server.baseUrl();
        // One branch applies per row, and what it does not replace keeps the default from init().
        // In the "fetch404" row the title page is expired, which would give 254 if the pages were
        // still judged; the expected 255 shows that the failed fetch ends the run first.
        if (failure == "unreachable")
            base = QStringLiteral("http://127.0.0.1:%1").arg(TestServer::closedPort());
        else if (failure == "404")
            server.answerStatus("/dist/sm_task.xml", 404);
        else if (failure == "corrupt")
            server.addFile("dist/sm_task.xml", "<setup><page template=\"title\"></setup");
        else if (failure == "nested")
            server.addFile("dist/sm_task.xml",
                           task(titlePage() + QByteArray("<a>").repeated(50000) + QByteArray("</a>").repeated(50000)));
        else if (failure == "redirect")
            server.answerRedirect("/dist/sm_task.xml", "http://127.0.0.1:1/login", 302,
                                  "<html><head><title>Moved</title></head><body><p>Moved</p></body></html>");
        else if (failure == "fetch404")
            server.addFile("dist/sm_task.xml",
                           task("<fetch type=\"directory\">gone.txt</fetch>\n" + titlePage("yes")));
        else if (failure == "climbing")
            server.addFile("dist/sm_task.xml",
                           task("<fetch type=\"unpack_script\">bin/../../unpack.sh</fetch>\n" + titlePage()));

        // The three modes share the failure set up above, and a new suite for each keeps one run's
        // files from reaching the next. As the modes are not data rows, the messages name the mode
        // where the failure would not show it.
        for (const QString &mode :
             {QStringLiteral("-check-silent"), QStringLiteral("-check-active"), QStringLiteral("-auto")}) {
            server.clearRequests();
            auto suite = installedSuite();
            QStringList args{"-uri", base + "/dist"};
            if (mode == "-check-silent")
                args << "-check-silent" << checkFile(*suite);
            else
                args << mode;
            // -check-active needs a display even while its window stays hidden.
            const RunResult r = suite->run(args, mode == "-check-active");
            QVERIFY2(r.finished && !r.crashed, qPrintable(mode + "\n" + r.describe()));
            QCOMPARE(r.exitCode, 255);
            // A failed fetch writes a single "-1". The pair "-1 -1" is kept for runs that end
            // without a result for other reasons, such as a timeout, so a reader of the file can
            // tell the two apart.
            if (mode == "-check-silent")
                QCOMPARE(suite->readFile(checkFile(*suite)), QByteArray("-1"));
            if (mode == "-auto") {
                QVERIFY2(r.err.contains(told), qPrintable(r.describe()));
                // Exactly one error may be reported; a second one following from the first would
                // raise this count.
                QCOMPARE(r.err.count(" *** "), 1);
            } else {
                QVERIFY2(!r.err.contains(" *** "), qPrintable(mode + "\n" + r.describe()));
            }
            // The window's page shows its own line; a silent check prints nothing.
            QCOMPARE(r.out, mode == "-auto" ? console : QByteArray());
        }
    }

    // "-timeout" bounds the fetch: a server that never answers ends the run
    // with -1 twice, well before the wait of the test runs out.
    void timeoutWhileTheServerStalls_data()
    {
        // "path" is the address that stalls and "request" the line that must have arrived by then.
        // The second row lets the task file through, so the timeout has to work in a later fetch
        // too.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("request");
        QTest::newRow("task file") << "/dist/sm_task.xml" << "GET /dist/sm_task.xml?t HTTP/1.1";
        QTest::newRow("fetched file") << "/dist/listing.txt" << "GET /dist/listing.txt HTTP/1.1";
    }
    void timeoutWhileTheServerStalls()
    {
        QFETCH(QString, path);
        QFETCH(QString, request);
        server.addFile("dist/sm_task.xml",
                       task("<fetch type=\"directory\">listing.txt</fetch>\n" + titlePage("yes")));
        // The server accepts the request but sends not even the headers. The run therefore sees
        // neither an error nor an end of the connection, and its own timeout has to stop it.
        server.answerStalled(path, TestServer::StallBeforeHeaders);
        auto suite = installedSuite();
        // The run gets 400 milliseconds and the test waits 15 seconds, so even a slow machine has
        // room, while a timeout that does not work is still noticed, as "finished" would be false.
        const RunResult r = suite->run({"-uri", server.baseUrl() + "/dist", "-check-silent", checkFile(*suite),
                                        "-timeout", "400", "-stamp", "t"},
                                       false, 15000);
        QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
        QCOMPARE(suite->readFile(checkFile(*suite)), QByteArray("-1 -1"));
        QCOMPARE(r.exitCode, 255);
        // The list is searched and not compared, because in the second row the request for the
        // task file comes before the stalled one.
        QVERIFY2(server.requests().contains(request), qPrintable(server.requests().join("\n")));
    }

    // The installation check runs before any request.
    void installationCheck_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QStringList>("mode");
        QTest::addColumn<QByteArray>("console");
        // The automatic run prints these to standard output. An empty "console" in a row means
        // that nothing at all may be printed, not that the output is left unchecked.
        const QByteArray noSetup = "Path to VORN installation cannot be identified.";
        const QByteArray notBinary = "Update can be applied only to VORN binary (precompiled) distributions";
        QTest::newRow("not in VORN, check-silent") << "other" << QStringList{"-check-silent", "CHECK"}
                                                   << QByteArray();
        QTest::newRow("not in VORN, auto") << "other" << QStringList{"-auto"} << noSetup;
        QTest::newRow("no restore, check-silent") << "norestore" << QStringList{"-check-silent", "CHECK"}
                                                  << QByteArray();
        QTest::newRow("no restore, auto") << "norestore" << QStringList{"-auto"} << notBinary;
        QTest::newRow("no restore, check file and auto")
            << "norestore" << QStringList{"-check-silent", "CHECK", "-auto"} << notBinary;
    }
    void installationCheck()
    {
        QFETCH(QString, layout);
        QFETCH(QStringList, mode);
        QFETCH(QByteArray, console);
        // Neither layout gets a restore folder. The "other" layout thus fails on both counts, and
        // the message expected for it shows that the folder name is tested first.
        Suite suite(layout == "other" ? "Suite" : "VORN");
        QVERIFY(suite.isValid());
        // The path of the check file is not known before the suite exists, so the rows carry the
        // word "CHECK" in its place. The match respects case, so "-check-silent" is not touched.
        mode.replaceInStrings("CHECK", checkFile(suite));
        const RunResult r = suite.run(QStringList{"-uri", server.baseUrl() + "/dist"} + mode);
        QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
        QCOMPARE(r.exitCode, 255); // -1
        QCOMPARE(server.requests(), QStringList());
        if (mode.contains("-check-silent"))
            QCOMPARE(suite.readFile(checkFile(suite)), QByteArray("-1 -1"));
        if (console.isEmpty())
            QCOMPARE(r.out, QByteArray());
        else
            QVERIFY2(r.out.contains(console), r.out.constData());
    }

    // A suite folder the user may not write to: only a check or a
    // download-only run goes on.  (Root writes anywhere, so this needs a
    // plain user.)
    void readOnlySuite()
    {
        if (geteuid() == 0)
            QSKIP("running as root: every folder is writable");
        auto suite = installedSuite();
        // Without write permission the folder can still be listed and entered, so the program
        // starts as usual and meets the problem only when it looks at its rights.
        QFile::setPermissions(suite->root(), QFile::ReadOwner | QFile::ExeOwner);
        const RunResult autoRun = suite->run({"-uri", server.baseUrl() + "/dist", "-auto"});
        const RunResult check = suite->run(checkArgs(*suite));
        // The rights come back before anything is verified. A failed check returns from the
        // function at once, and the temporary folder could then not be emptied.
        QFile::setPermissions(suite->root(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY2(autoRun.out.contains("does not have write privileges for VORN setup at"), autoRun.out.constData());
        // Two runs but one request: the automatic run stopped before its fetch, and the check made
        // the request.
        QCOMPARE(server.requests(), QStringList{"GET /dist/sm_task.xml? HTTP/1.1"});
        QCOMPARE(suite->readFile(checkFile(*suite)), QByteArray("-1 -1"));
    }

    // What a check reports from the server's list and the installation's
    // restore list.  The check file holds the new and the listed updates;
    // the exit code is the count of new ones, 253 standing for more.
    void updateCounts_data()
    {
        using vorntest::updateRange;
        QTest::addColumn<QString>("serverUpdates"); // shorthand, or "corrupt"
        QTest::addColumn<QString>("restoreUpdates"); // shorthand, or "none" for a restore folder without a list
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("no updates") << "" << "" << QStringList() << QByteArray("0 0") << 0;
        QTest::newRow("new updates") << "1 2 3" << "" << QStringList() << QByteArray("3 3") << 3;
        QTest::newRow("installed ones") << "1 2 3 4 5" << "1 2 3" << QStringList() << QByteArray("2 5") << 2;
        QTest::newRow("all installed") << "1 2" << "1 2" << QStringList() << QByteArray("0 2") << 0;
        // An update on hold that is not installed ends the list for ordinary users. From "1 2 3h
        // 4" the first two remain, of which 1 is installed, hence "1 2"; "-expert" in the next row
        // keeps all four.
        QTest::newRow("on hold trims") << "1 2 3h 4" << "1" << QStringList() << QByteArray("1 2") << 1;
        QTest::newRow("on hold kept for experts") << "1 2 3h 4" << "1" << QStringList{"-expert"}
                                                  << QByteArray("3 4") << 3;
        // A blocking update that is not yet installed is the last one offered: 3 and 4 drop out,
        // and 2 alone is new. Once 3 is installed, as in the next row, the block no longer counts
        // and 4 is new out of four.
        QTest::newRow("blocking after the last installed") << "1 2b 3 4" << "1" << QStringList()
                                                           << QByteArray("1 2") << 1;
        QTest::newRow("blocking already passed") << "1 2b 3 4" << "1 2 3" << QStringList()
                                                 << QByteArray("1 4") << 1;
        // Update 2 is installed with another checksum than the server lists. From there on the
        // installed updates no longer count, so 2, 3 and 4 are new, which gives three out of four.
        QTest::newRow("set aside from a changed checksum") << "1r 2r 3r 4r" << "1r 2r=x 3r" << QStringList()
                                                           << QByteArray("3 4") << 3;
        // A list that arrives but cannot be read is no failure of the check: nothing is new, and
        // the total is that of the two installed updates.
        QTest::newRow("corrupt server list") << "corrupt" << "1 2" << QStringList() << QByteArray("0 2") << 0;
        QTest::newRow("restore folder without its list") << "1 2" << "none" << QStringList()
                                                         << QByteArray("2 2") << 2;
        // The check file carries the true numbers while the exit code stops at 253, so 254 stays
        // free for an expired task and 255 for a failure. The three rows lie on the limit, just
        // above it and well beyond it.
        QTest::newRow("253 new") << updateRange(1, 253) << "" << QStringList() << QByteArray("253 253") << 253;
        QTest::newRow("254 new") << updateRange(1, 254) << "" << QStringList() << QByteArray("254 254") << 253;
        QTest::newRow("300 new") << updateRange(1, 300) << "1" << QStringList() << QByteArray("299 300") << 253;
    }
    void updateCounts()
    {
        QFETCH(QString, serverUpdates);
        QFETCH(QString, restoreUpdates);
        QFETCH(QStringList, extra);
        server.addFile("dist/sm_task.xml", updateTask);
        server.addFile("dist/updates.xml", serverUpdates == "corrupt" ? QByteArray("<updates><update><id>9.0-001")
                                                                   : vorntest::updateList(serverUpdates));
        auto suite = installedSuite();
        const QString restoreList = suite->root() + "/restore/restores.xml";
        // An empty shorthand still writes a list, one without updates. With "none" no file is
        // written at all, and the run has to cope with its absence.
        if (restoreUpdates != "none")
            QVERIFY(suite->writeFile(restoreList, vorntest::updateList(restoreUpdates)));
        const RunResult r = suite->run(checkArgs(*suite) + extra);
        QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
        QTEST(suite->readFile(checkFile(*suite)), "result");
        QTEST(r.exitCode, "exitCode");
        QCOMPARE(r.out, QByteArray());
        if (restoreUpdates == "none") // made on the way, empty
            QVERIFY(suite->readFile(restoreList).contains("<updates"));
    }

    // Installed updates that the server lists elsewhere, no longer or twice:
    // counted by id, not by position.  A check changes nothing in the
    // installation and writes no update.log.
    void mismatchedServerLists_data()
    {
        QTest::addColumn<QString>("serverUpdates");
        QTest::addColumn<QString>("restoreUpdates");
        QTest::addColumn<QStringList>("localPackages"); // numbers of the updates with a restore package here
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<int>("exitCode");
        // The installed update 2 now stands behind the new 3. Without restore data nothing is
        // offered and the total is that of the installed updates; with it, in the next row, 1
        // stays and both 3 and 2 count as new, giving "2 3".
        QTest::newRow("reordered") << "1 3 2" << "1 2" << QStringList{"2"} << QByteArray("0 2") << 0;
        QTest::newRow("reordered, restore data") << "1r 3r 2r" << "1r 2r" << QStringList() << QByteArray("2 3") << 2;
        QTest::newRow("reordered, no restore package") << "1 3 2" << "1 2" << QStringList() << QByteArray("0 2") << 0;
        // The server dropped 2, which is installed below 3. Update 1 stays, and 3 and 4 count as
        // new although 3 is installed, so two of the three listed are reported.
        QTest::newRow("withdrawn") << "1 3 4" << "1 2 3" << QStringList{"2", "3"} << QByteArray("2 3") << 2;
        QTest::newRow("withdrawn, restore data") << "1r 3r 4r" << "1r 2r 3r" << QStringList() << QByteArray("2 3")
                                                 << 2;
        // Nothing new, but the newest installed update is to be taken out.
        QTest::newRow("newest withdrawn") << "1 2" << "1 2 3" << QStringList{"3"} << QByteArray("1 2") << 1;
        QTest::newRow("newest withdrawn, restore data") << "1r 2r" << "1r 2r 3r" << QStringList() << QByteArray("1 2")
                                                        << 1;
        // A list that names an update twice is not used for counting: nothing is new, and the
        // total of 1 comes from the installation.
        QTest::newRow("named twice") << "1 2 3 2" << "1" << QStringList() << QByteArray("0 1") << 0;
        QTest::newRow("named twice, restore data") << "1r 2r 1r" << "1r" << QStringList() << QByteArray("0 1") << 0;
        QTest::newRow("empty") << "" << "1 2" << QStringList{"1", "2"} << QByteArray("0 2") << 0;
        QTest::newRow("empty, restore data") << "" << "1r 2r" << QStringList() << QByteArray("0 2") << 0;
        // A hold on an update that is already installed does not cut the list, unlike the "on hold
        // trims" row of updateCounts. Update 3 behind it is still offered, hence "1 3".
        QTest::newRow("released, now on hold") << "1 2h 3" << "1 2" << QStringList() << QByteArray("1 3") << 1;
        QTest::newRow("released, now on hold, restore data") << "1r 2rh 3r" << "1r 2r" << QStringList()
                                                             << QByteArray("1 3") << 1;
    }
    void mismatchedServerLists()
    {
        QFETCH(QString, serverUpdates);
        QFETCH(QString, restoreUpdates);
        QFETCH(QStringList, localPackages);
        server.addFile("dist/sm_task.xml", updateTask);
        server.addFile("dist/updates.xml", vorntest::updateList(serverUpdates));
        auto suite = installedSuite();
        const QString restore = suite->root() + "/restore/";
        const QByteArray restoreList = vorntest::updateList(restoreUpdates);
        QVERIFY(suite->writeFile(restore + "restores.xml", restoreList));
        for (const QString &n : localPackages)
            QVERIFY(suite->writeFile(restore + vorntest::updateId(n.toInt()) + ".rst", "package"));
        // The names are taken once the test has written its own files, so any difference
        // afterwards comes from the program. Names alone would miss a rewritten restores.xml, so
        // its bytes are compared as well.
        const QStringList before = QDir(restore).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        const RunResult r = suite->run(checkArgs(*suite));
        QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
        QTEST(suite->readFile(checkFile(*suite)), "result");
        QTEST(r.exitCode, "exitCode");
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(suite->readFile(restore + "restores.xml"), restoreList);
        QCOMPARE(QDir(restore).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }

    // A server list that cannot be fetched is a failure of the fetch.
    void missingServerList()
    {
        server.addFile("dist/sm_task.xml", updateTask);
        server.answerStatus("/dist/updates.xml", 404);
        auto suite = installedSuite();
        const RunResult r = suite->run(checkArgs(*suite));
        QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
        // Compare the corrupt list in updateCounts, which still gives numbers: there the file
        // arrived, while here the fetch itself fails and a single "-1" is written.
        QCOMPARE(suite->readFile(checkFile(*suite)), QByteArray("-1"));
        QCOMPARE(r.exitCode, 255);
    }

    // Restore data that cannot be read ends an automatic run, which says why
    // on standard error; a check reports counts as ever, silently.
    void corruptRestoreData()
    {
        server.addFile("dist/sm_task.xml", updateTask);
        server.addFile("dist/updates.xml", vorntest::updateList("1 2"));
        auto suite = installedSuite();
        const QString restore = suite->root() + "/restore/";
        QVERIFY(suite->writeFile(restore + "restores.xml", "<updates><update>"));

        const RunResult autoRun = suite->run({"-uri", server.baseUrl() + "/dist", "-auto"});
        QVERIFY2(autoRun.finished && !autoRun.crashed, qPrintable(autoRun.describe()));
        QCOMPARE(autoRun.exitCode, 255);
        QCOMPARE(autoRun.out, QByteArray());
        QVERIFY2(autoRun.err.contains("\n *** Restore data in your VORN setup appears to be corrupt.\n"),
                 qPrintable(autoRun.describe()));
        // The program prints the folder with symbolic links resolved, and the temporary folder may
        // lie behind one. canonicalFilePath() also drops the slash at the end, so it is added
        // again.
        QVERIFY2(autoRun.err.contains("\n     " + QFileInfo(restore).canonicalFilePath().toUtf8() + "/\n"),
                 qPrintable(autoRun.describe()));
        QCOMPARE(autoRun.err.count(" *** "), 1);
        // The broken file must survive the automatic run, both for the user's sake and because the
        // check below is to meet the same data in the same suite.
        QCOMPARE(suite->readFile(restore + "restores.xml"), QByteArray("<updates><update>"));

        const RunResult check = suite->run(checkArgs(*suite));
        QVERIFY2(check.finished && !check.crashed, qPrintable(check.describe()));
        // A restore list that cannot be read counts as nothing installed here, so both listed
        // updates are new.
        QCOMPARE(suite->readFile(checkFile(*suite)), QByteArray("2 2"));
        QCOMPARE(check.out, QByteArray());
        QVERIFY2(!check.err.contains(" *** "), qPrintable(check.describe()));
    }

    // The lists keep a description's markup in braces; the console shows the
    // text as the window does, without it.
    void automaticRunPrintsDescriptionsWithoutMarkup()
    {
        server.addFile("dist/sm_task.xml", updateTask);
        // The description of the first update alone gets markup; the second keeps its plain text,
        // so the output shows both kinds side by side.
        server.addFile("dist/updates.xml",
                       vorntest::updateList("1 2").replace(
                           "about 9.0-001", "{b}Documentation{/b}: the user guide {i}explains{/i} updates."));
        auto suite = installedSuite();
        const RunResult r = suite->run({"-uri", server.baseUrl() + "/dist", "-auto"});
        QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
        // The installation has no restore list, so both updates are new. The test puts no packages
        // on the server, so it looks at the output up to the start of the download and leaves the
        // exit code unchecked. The row of tildes is as long as the id with its colon, eight
        // characters here.
        QVERIFY2(r.out.contains(" ... 2 new update(s) detected:\n     \n"
                                "     9.0-001:\n     ~~~~~~~~\n     Documentation: the user guide explains updates.\n"
                                "     9.0-002:\n     ~~~~~~~~\n     about 9.0-002\n\n"
                                " ... Downloading updates\n"),
                 r.out.constData());
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the code that moc
// generates has to be included here, after the class.
VORN_TEST_CORE_MAIN(TestBlackboxCheck)
#include "tst_blackbox_check.moc"
