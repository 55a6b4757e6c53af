// Setup runs of the built program on the offscreen platform, and a
// -check-active run that finds nothing new: what the server is asked for.
#include "testmain.h"

#include "blackbox.h"
#include "testserver.h"

using vorntest::RunResult;
using vorntest::Suite;
using vorntest::TestServer;

namespace {

QByteArray task(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<setup>\n" + body
           + "<page template=\"title\" ignore=\"no\"><rhs>{b}__VERSION__{/b}</rhs><next>1</next>"
             "<cancel>1</cancel></page>\n</setup>\n";
}

} // namespace

class TestBlackboxSetup : public QObject
{
    Q_OBJECT

    TestServer server;

    // Starts a Setup run, waits until the server has heard `last` (fetches are
    // made one after another, so everything before it has arrived), then ends
    // the run, which would otherwise wait for the user.
    QStringList setupRequests(Suite &suite, const QStringList &args, const QString &last)
    {
        std::unique_ptr<QProcess> p = suite.start(args, true);
        bool heard = false;
        for (int i = 0; i < 1000 && !heard && p->state() == QProcess::Running; ++i) {
            heard = server.requests().contains(last);
            if (!heard)
                p->waitForFinished(20);
        }
        const bool stillRunning = p->state() == QProcess::Running;
        p->terminate();
        const RunResult r = Suite::collect(*p, 5000);
        if (!heard || !stillRunning)
            qWarning("%s", qPrintable(r.describe()));
        return heard && stillRunning ? server.requests() : QStringList{"<did not hear " + last + ">"};
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(server.start(), qPrintable(server.errorString()));
    }
    void init()
    {
        server.clearRules();
        server.clearRequests();
    }

    // In Setup runs the stamp is part of the file name.
    void stampInTheFileName_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("request");
        QTest::newRow("stamp") << QStringList{"-stamp", "7"} << "GET /dist/sm_task7.xml HTTP/1.1";
        QTest::newRow("no stamp") << QStringList{} << "GET /dist/sm_task.xml HTTP/1.1";
        QTest::newRow("flags of update runs change nothing")
            << QStringList{"-download-only", "-stamp", "7"} << "GET /dist/sm_task7.xml HTTP/1.1";
    }
    void stampInTheFileName()
    {
        QFETCH(QStringList, extra);
        QFETCH(QString, request);
        server.addFile("dist/sm_task7.xml", task("<fetch type=\"z\">last.txt</fetch>\n"));
        server.addFile("dist/sm_task.xml", task("<fetch type=\"z\">last.txt</fetch>\n"));
        server.addFile("dist/last.txt", "end");
        Suite suite;
        QVERIFY(suite.isValid());
        const QStringList seen =
            setupRequests(suite, QStringList{"-uri", server.baseUrl() + "/dist/"} + extra, "GET /dist/last.txt HTTP/1.1");
        QCOMPARE(seen, (QStringList{request, "GET /dist/last.txt HTTP/1.1"}));
    }

    // Preprocessing decides which "fetch" elements remain before the fetch
    // list is read: conditions on the OS key, -expert and whether the program
    // runs from inside an installed suite; "legacy" goes always.
    void preprocessingChoosesTheFetches_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("defaults inside VORN") << "VORN" << QStringList{} << QStringList{"win.txt", "addition.txt"};
        QTest::newRow("lin64 expert") << "VORN" << QStringList{"-oskey", "lin64", "-expert"}
                                      << QStringList{"lin.txt", "expert.txt", "addition.txt"};
        QTest::newRow("outside a suite") << "Fresh" << QStringList{"-oskey", "osx64"}
                                         << QStringList{"fresh.txt"};
    }
    void preprocessingChoosesTheFetches()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, extra);
        QFETCH(QStringList, files);
        server.addFile("dist/sm_task.xml",
                       task("<fetch type=\"a\" ifset=\"?win64\">win.txt</fetch>\n"
                            "<fetch type=\"b\" ifset=\"?lin64|arm64\">lin.txt</fetch>\n"
                            "<fetch type=\"c\" ifset=\"?expert\">expert.txt</fetch>\n"
                            "<legacy><fetch type=\"d\">legacy.txt</fetch></legacy>\n"
                            "<fetch type=\"e\" ifset=\"?addition\">addition.txt</fetch>\n"
                            "<fetch type=\"f\" ifset=\"?!addition\">fresh.txt</fetch>\n"
                            "<fetch type=\"g\" ifset=\"yes\">last.txt</fetch>\n"));
        for (const char *f : {"win.txt", "lin.txt", "expert.txt", "legacy.txt", "addition.txt", "fresh.txt",
                              "last.txt"})
            server.addFile(QStringLiteral("dist/") + f, f);
        Suite suite(folder);
        QVERIFY(suite.isValid());
        const QStringList seen =
            setupRequests(suite, QStringList{"-uri", server.baseUrl() + "/dist"} + extra, "GET /dist/last.txt HTTP/1.1");
        QStringList expected{"GET /dist/sm_task.xml HTTP/1.1"};
        for (const QString &f : files)
            expected << "GET /dist/" + f + " HTTP/1.1";
        expected << "GET /dist/last.txt HTTP/1.1";
        QCOMPARE(seen, expected);
    }

    // -check-active opens its window only for new updates; a task file
    // without an update list ends the run at once, without one.
    void checkActiveWithNothingNewEnds()
    {
        server.addFile("dist/sm_task.xml", task(""));
        Suite suite;
        suite.makeRestore();
        const RunResult r = suite.run({"-uri", server.baseUrl() + "/dist", "-stamp", "1", "-check-active",
                                       "-timeout", "20000"},
                                      true, 20000);
        QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
        QCOMPARE(r.exitCode, 255); // -1: no update list
        QCOMPARE(server.requests(), QStringList{"GET /dist/sm_task.xml?1 HTTP/1.1"});
    }
};

VORN_TEST_CORE_MAIN(TestBlackboxSetup)
#include "tst_blackbox_setup.moc"
