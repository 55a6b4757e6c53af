// Which proxy the built program's requests take: a proxy stored in its
// settings, else the system's (here: http_proxy in the environment).  The
// test server stands in for the proxy and records the absolute request
// lines; the task location names a host that only the proxy can reach.
#include "testmain.h"

#include "blackbox.h"
#include "testserver.h"

#include "core/helpers.h"
#include "privatebus.h"

using vorntest::RunResult;
using vorntest::Suite;
using vorntest::TestServer;

namespace {

const char distHost[] = "http://vorn-dist.invalid/dist";

QByteArray expiredTask()
{
    return "<?xml version=\"1.0\"?>\n<setup><page template=\"title\" ignore=\"no\">"
           "<expired>yes</expired></page></setup>\n";
}

} // namespace

class TestBlackboxProxy : public QObject
{
    Q_OBJECT

    TestServer proxy;

    // password: kept as an earlier version did ("pxw"), the one place a
    // password lasts without a credential store; empty: none anywhere.
    static void storeProxy(Suite &suite, int type, const QString &host, int port, const QString &user,
                           const QString &password = QString())
    {
        auto s = suite.settings();
        s->setValue("ptype", type);
        s->setValue("proxy", host);
        s->setValue("port", port);
        s->setValue("pxu", scrambleSetting(user));
        if (!password.isEmpty())
            s->setValue("pxw", scrambleSetting(password));
        s->sync();
    }

    RunResult check(Suite &suite)
    {
        suite.makeRestore();
        return suite.run({"-uri", distHost, "-stamp", "8", "-check-silent", suite.path("check.txt"), "-timeout",
                          "8000"});
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
        proxy.addFile("dist/sm_task.xml", expiredTask());
    }
    void init()
    {
        proxy.clearRules();
        proxy.clearRequests();
    }

    void proxyTakesEffect_data()
    {
        QTest::addColumn<QString>("stored");   // "", "complete", "no user", "no proxy type"
        QTest::addColumn<QString>("envProxy"); // "", "server", "closed"
        QTest::addColumn<bool>("viaProxy");
        QTest::newRow("stored proxy") << "complete" << "" << true;
        QTest::newRow("stored proxy wins over the system's") << "complete" << "closed" << true;
        QTest::newRow("system proxy from the environment") << "" << "server" << true;
        QTest::newRow("stored proxy without user name is not applied") << "no user" << "" << false;
        QTest::newRow("incomplete stored proxy leaves the system's") << "no user" << "server" << true;
        QTest::newRow("stored NoProxy type is not applied") << "no proxy type" << "" << false;
    }
    void proxyTakesEffect()
    {
        QFETCH(QString, stored);
        QFETCH(QString, envProxy);
        QFETCH(bool, viaProxy);
        Suite suite;
        QVERIFY(suite.isValid());
        if (stored == "complete")
            storeProxy(suite, 3, "127.0.0.1", proxy.port(), "someone", "pw");
        else if (stored == "no user")
            storeProxy(suite, 3, "127.0.0.1", proxy.port(), "");
        else if (stored == "no proxy type")
            storeProxy(suite, 2, "127.0.0.1", proxy.port(), "someone", "pw");
        if (envProxy == "server")
            suite.setEnv("http_proxy", proxy.baseUrl());
        else if (envProxy == "closed")
            suite.setEnv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(TestServer::closedPort()));

        const RunResult r = check(suite);
        QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
        if (viaProxy) {
            QCOMPARE(proxy.requests(), QStringList{"GET http://vorn-dist.invalid/dist/sm_task.xml?8 HTTP/1.1"});
            QCOMPARE(suite.readFile(suite.path("check.txt")), QByteArray("254 -1"));
            QCOMPARE(r.exitCode, 254);
        } else {
            QCOMPARE(proxy.requests(), QStringList());
            QCOMPARE(suite.readFile(suite.path("check.txt")), QByteArray("-1"));
            QCOMPARE(r.exitCode, 255);
        }
    }

    // The password typed in a run without a credential store lasts for that
    // run only; the next check run must not take a 407 proxy with an empty
    // password for ever, but fail on the connection as an unset proxy does.
    void proxyWithoutItsPasswordIsLeftOut()
    {
        proxy.answerProxyChallenge("/dist/sm_task.xml", "vorn", "someone", "pa55 word");
        Suite suite;
        QVERIFY(suite.isValid());
        storeProxy(suite, 3, "127.0.0.1", proxy.port(), "someone");
        const RunResult r = check(suite);
        QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
        QCOMPARE(proxy.requests(), QStringList());
        QCOMPARE(suite.readFile(suite.path("check.txt")), QByteArray("-1"));
        QCOMPARE(r.exitCode, 255);
        QVERIFY(!r.out.contains("Proxy requires authentication"));
        QCOMPARE(unscrambleSetting(suite.settings()->value("pxu").toString()), QStringLiteral("someone"));
    }

    // A password that an earlier version left scrambled in the settings still
    // answers the proxy's challenge.  With no credential store to move it to,
    // it stays where it is rather than being lost.
    void legacyPassword_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QByteArray>("result");
        QTest::newRow("right password") << "pa55 word" << QByteArray("254 -1");
        QTest::newRow("wrong password") << "wrong" << QByteArray("-1");
    }
    void legacyPassword()
    {
        QFETCH(QString, stored);
        QFETCH(QByteArray, result);
        proxy.answerProxyChallenge("/dist/sm_task.xml", "vorn", "someone", "pa55 word");
        Suite suite;
        QVERIFY(suite.isValid());
        storeProxy(suite, 3, "127.0.0.1", proxy.port(), "someone");
        suite.settings()->setValue("pxw", scrambleSetting(stored));
        const RunResult r = check(suite);
        QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
        QCOMPARE(suite.readFile(suite.path("check.txt")), result);
        QCOMPARE(r.exitCode, result == "-1" ? 255 : 254);
        const QStringList seen = proxy.requests();
        QVERIFY(!seen.isEmpty());
        for (const QString &line : seen)
            QCOMPARE(line, QStringLiteral("GET http://vorn-dist.invalid/dist/sm_task.xml?8 HTTP/1.1"));
        QCOMPARE(unscrambleSetting(suite.settings()->value("pxw").toString()), stored);
    }

    // With a secret service on the session bus, the legacy password moves
    // into it: the settings lose "pxw" and the next run still gets through.
    void passwordMovesIntoTheKeyring()
    {
        vorntest::PrivateBus bus;
        if (!bus.start() || !bus.startKeyring())
            QSKIP("dbus-daemon or gnome-keyring-daemon is not installed");
        proxy.answerProxyChallenge("/dist/sm_task.xml", "vorn", "someone", "pa55 word");
        Suite suite;
        QVERIFY(suite.isValid());
        suite.setEnv("DBUS_SESSION_BUS_ADDRESS", bus.address());
        storeProxy(suite, 3, "127.0.0.1", proxy.port(), "someone");
        suite.settings()->setValue("pxw", scrambleSetting("pa55 word"));
        for (int run = 1; run <= 2; ++run) {
            QFile::remove(suite.path("check.txt"));
            const RunResult r = check(suite);
            QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
            QCOMPARE(suite.readFile(suite.path("check.txt")), QByteArray("254 -1"));
            QVERIFY(!suite.settings()->contains("pxw"));
        }
        const QByteArray conf = suite.readFile(suite.configHome() + "/VORN/duraza.conf");
        QVERIFY(!conf.contains("pa55"));
        QVERIFY(!conf.contains(scrambleSetting("pa55 word").toUtf8()));
    }

};

VORN_TEST_CORE_MAIN(TestBlackboxProxy)
#include "tst_blackbox_proxy.moc"
