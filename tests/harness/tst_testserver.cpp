// Guards the HTTP test server that the network suites rely on: if one of its
// answers drifts, their failures would point at the wrong code.
#include "testmain.h"
#include "testserver.h"

#include <QAuthenticator>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpSocket>

using vorntest::TestServer;

namespace {

// Sends real requests to the test server and compares status, error, body and request log with
// what a rule asked for. Most tests go through fetch, which waits in a local event loop and
// returns the outcome by value; those that need control over the bytes or the timing use a raw
// socket or their own reply. One server is started for the whole suite, and its rules and log are
// cleared before each test row while its files stay.
struct Fetched
{
    // False when the timeout ended the wait; error then keeps its initial NoError and says nothing
    // about the transfer.
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Stays 0 when no status line arrived, since a missing attribute converts to 0.
    int httpStatus = 0;
    QByteArray body;
    QByteArray location;
};

// Gets url and waits for the end, or gives up after timeoutMs like an impatient client.
Fetched fetch(QNetworkAccessManager &nam, const QUrl &url, int timeoutMs = 10000)
{
    Fetched out;
    QNetworkReply *reply = nam.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The timer is bound to the loop, so when the reply comes first and the function returns, the
    // pending shot goes with the loop.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    out.finished = reply->isFinished();
    out.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.location = reply->rawHeader("Location");
    out.body = reply->readAll();
    if (out.finished)
        out.error = reply->error();
    // Deleting a reply that is still running drops its transfer: this is how the client gives up
    // on a stalled answer.
    delete reply;
    return out;
}

} // namespace

class TestServerSuite : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        // Two files with the same contents: rules are set on the first, and the second shows that
        // they do not spread.
        server.addFile(QStringLiteral("dir/file.bin"), payload());
        server.addFile(QStringLiteral("other.bin"), payload());
    }
    void init()
    {
        // Without this a rule set by one row would answer the requests of the next.
        server.clearRules();
        server.clearRequests();
    }

    void servesFilesAndRecordsRequestLines()
    {
        QNetworkAccessManager nam;
        // The query does not take part in finding the file but has to appear in the log, with %20
        // left encoded.
        Fetched f = fetch(nam, server.url(QStringLiteral("/dir/file.bin?a=1&b=%20")));
        QCOMPARE(f.error, QNetworkReply::NoError);
        QCOMPARE(f.httpStatus, 200);
        QCOMPARE(f.body, payload());
        f = fetch(nam, server.url(QStringLiteral("/nothing/here")));
        QCOMPARE(f.httpStatus, 404);
        QCOMPARE(server.requests(), (QStringList{QStringLiteral("GET /dir/file.bin?a=1&b=%20 HTTP/1.1"),
                                                 QStringLiteral("GET /nothing/here HTTP/1.1")}));
    }

    void rulesAnswerAsAsked_data()
    {
        // For the 404 and redirect rows, body is also what the server is told to send. In the
        // other rows it is only the expected answer.
        QTest::addColumn<QString>("rule");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("status 404 with body") << "404" << int(QNetworkReply::ContentNotFoundError) << 404
                                              << QByteArray("no such thing");
        QTest::newRow("status 500") << "500" << int(QNetworkReply::InternalServerError) << 500
                                    << QByteArray("Status 500\n");
        QTest::newRow("redirect, not followed") << "redirect" << int(QNetworkReply::NoError) << 302
                                                << QByteArray("<html>moved away</html>");
        // The headers arrive whole, so the status is 200 even though only 1000 of the 20000 bytes
        // follow before the connection closes.
        QTest::newRow("cut short") << "truncate" << int(QNetworkReply::RemoteHostClosedError) << 200
                                   << payload().left(1000);
        // No status line is sent, hence status 0 and an empty body.
        QTest::newRow("closed without answer") << "close" << int(QNetworkReply::RemoteHostClosedError) << 0
                                               << QByteArray();
        QTest::newRow("401 challenge") << "auth" << int(QNetworkReply::AuthenticationRequiredError) << 401
                                       << QByteArray("Authentication required\n");
        QTest::newRow("delayed") << "delay" << int(QNetworkReply::NoError) << 200 << payload();
        QTest::newRow("slow") << "slow" << int(QNetworkReply::NoError) << 200 << payload();
    }
    void rulesAnswerAsAsked()
    {
        QFETCH(QString, rule);
        QFETCH(int, error);
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        const QString path = QStringLiteral("/dir/file.bin");
        // A rule name without a branch here sets no rule and gets the plain file, so a new row
        // needs its own branch.
        if (rule == "404")
            server.answerStatus(path, 404, body);
        else if (rule == "500")
            server.answerStatus(path, 500);
        else if (rule == "redirect")
            server.answerRedirect(path, QStringLiteral("/elsewhere"), 302, body);
        else if (rule == "truncate")
            server.answerTruncated(path, 1000);
        else if (rule == "close")
            server.answerClose(path);
        else if (rule == "auth")
            server.answerAuthChallenge(path);
        else if (rule == "delay")
            server.answerDelayed(path, 50);
        else if (rule == "slow")
            server.answerSlowly(path, 4 * payload().size());

        QNetworkAccessManager nam;
        // The default timeout of ten seconds has to cover the delayed and slow rows too.
        const Fetched f = fetch(nam, server.url(path));
        QVERIFY(f.finished);
        QCOMPARE(int(f.error), error);
        QCOMPARE(f.httpStatus, httpStatus);
        QCOMPARE(f.body, body);
        if (rule == "redirect")
            QCOMPARE(f.location, QByteArray("/elsewhere"));
        // The rule touches its own path only.
        QCOMPARE(fetch(nam, server.url(QStringLiteral("/other.bin"))).body, payload());
    }

    // Encoded with the asked coding and framing, and inflated by Qt's own
    // decoder (the request carries Qt's default Accept-Encoding): the file.
    void encodesAsAsked_data()
    {
        QTest::addColumn<QString>("coding");
        QTest::addColumn<int>("framing");
        for (const char *coding : {"gzip", "deflate", "rawdeflate", "identity"}) {
            // Runs through the values 0 to 2 that are cast to TestServer::Framing below, which
            // makes 12 rows with the four codings. A framing with a higher value is not tested
            // until this bound is raised.
            for (int framing = 0; framing < 3; ++framing)
                QTest::addRow("%s, framing %d", coding, framing) << QString::fromLatin1(coding) << framing;
        }
    }
    void encodesAsAsked()
    {
        QFETCH(QString, coding);
        QFETCH(int, framing);
        server.answerEncoded(QStringLiteral("/dir/file.bin"), coding, TestServer::Framing(framing));
        QNetworkAccessManager nam;
        const Fetched f = fetch(nam, server.url(QStringLiteral("/dir/file.bin")));
        QCOMPARE(f.error, QNetworkReply::NoError);
        QCOMPARE(f.body, payload());
        // Qt sends a request again when an answer and its close overtake the
        // request's own sending, and that one may land in the next row: every
        // request asked as Qt asks.
        QStringList asked = server.requestHeader("Accept-Encoding");
        asked.removeDuplicates();
        QCOMPARE(asked, QStringList{QStringLiteral("gzip, deflate")});
    }

    // Held after some bytes until the rule goes, then the rest.
    void holdsUntilReleased()
    {
        server.answerHeld(QStringLiteral("/dir/file.bin"), 700);
        QNetworkAccessManager nam;
        QNetworkReply *reply = nam.get(QNetworkRequest(server.url(QStringLiteral("/dir/file.bin"))));
        QByteArray body;
        // Empties the reply as data comes in, so the size of body is the number of bytes received
        // so far.
        connect(reply, &QNetworkReply::readyRead, this, [&] { body += reply->readAll(); });
        QTRY_COMPARE_WITH_TIMEOUT(body.size(), 700, 30000);
        // After 700 bytes the connection must be held open, not closed: a closed one would have
        // finished the reply.
        QVERIFY(!reply->isFinished());
        // Removing the rule is what releases the held answer.
        server.clearRules();
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
        // Picks up bytes still buffered when the reply finished.
        body += reply->readAll();
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(body, payload());
        delete reply;
    }

    void authChallengeAcceptsTheRightCredentials()
    {
        server.answerAuthChallenge(QStringLiteral("/dir/file.bin"), QStringLiteral("r"),
                                   QStringLiteral("ann"), QStringLiteral("s3cr et"));
        QNetworkAccessManager nam;
        // Qt asks again when credentials are refused, so a count of 1 means that the first answer
        // was accepted.
        int asked = 0;
        connect(&nam, &QNetworkAccessManager::authenticationRequired, this,
                [&](QNetworkReply *, QAuthenticator *auth) {
                    ++asked;
                    QCOMPARE(auth->realm(), QStringLiteral("r"));
                    auth->setUser(QStringLiteral("ann"));
                    auth->setPassword(QStringLiteral("s3cr et"));
                });
        const Fetched f = fetch(nam, server.url(QStringLiteral("/dir/file.bin")));
        QCOMPARE(asked, 1);
        QCOMPARE(f.error, QNetworkReply::NoError);
        QCOMPARE(f.body, payload());
    }

    void standsInForAProxy()
    {
        QNetworkAccessManager nam;
        // Names under .invalid never resolve, so the fetch can only succeed if the request went to
        // the test server as proxy.
        nam.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.port()));
        Fetched f = fetch(nam, QUrl(QStringLiteral("http://vorn.invalid/dir/file.bin")));
        QCOMPARE(f.error, QNetworkReply::NoError);
        QCOMPARE(f.body, payload());

        // Nothing answers the manager's request for proxy credentials, so the 407 ends the fetch
        // with an error.
        server.answerProxyChallenge(QStringLiteral("/dir/file.bin"));
        f = fetch(nam, QUrl(QStringLiteral("http://vorn.invalid/dir/file.bin")));
        QCOMPARE(f.error, QNetworkReply::ProxyAuthenticationRequiredError);
        QCOMPARE(f.httpStatus, 407);
        // The first entry stems from the fetch before the challenge. A client sends a proxy the
        // whole address, where a server gets only the path.
        QCOMPARE(server.requests().value(0), QStringLiteral("GET http://vorn.invalid/dir/file.bin HTTP/1.1"));
    }

    void stallsUntilTheClientGivesUp_data()
    {
        QTest::addColumn<qint64>("bodyBytes");
        // The marker for stalling before the headers has to be negative, as the checks tell it
        // from a real byte count by its sign.
        QTest::newRow("before headers") << qint64(TestServer::StallBeforeHeaders);
        QTest::newRow("after headers") << qint64(0);
        QTest::newRow("after some body") << qint64(700);
    }
    void stallsUntilTheClientGivesUp()
    {
        QFETCH(qint64, bodyBytes);
        server.answerStalled(QStringLiteral("/dir/file.bin"), bodyBytes);
        QNetworkAccessManager nam;
        // Gives up after 400 ms, which is the expected end here.
        const Fetched f = fetch(nam, server.url(QStringLiteral("/dir/file.bin")), 400);
        QVERIFY(!f.finished);
        // The negative marker gives status 0 and an empty body, 0 gives status 200 and an empty
        // body, 700 gives status 200 and the first 700 bytes.
        QCOMPARE(f.httpStatus, bodyBytes < 0 ? 0 : 200);
        QCOMPARE(f.body, payload().left(qMax<qint64>(bodyBytes, 0)));
        // The server is not blocked by the stalled connection.
        server.clearRules();
        QCOMPARE(fetch(nam, server.url(QStringLiteral("/dir/file.bin"))).body, payload());
    }

    void stopsWhileAConnectionStalls()
    {
        // A server of its own, because stopping the shared one would break the tests that follow.
        TestServer own;
        QVERIFY2(own.start(), qPrintable(own.errorString()));
        own.answerStalled(QStringLiteral("/x"));
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), own.port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("GET /x HTTP/1.1\r\nHost: a\r\n\r\n");
        // Without this wait the server could be stopped before it has read the request, and no
        // connection would be stalling.
        QVERIFY(own.waitForRequests(1));
        // Started after the request has arrived, so only the stop is measured.
        QElapsedTimer clock;
        clock.start();
        own.stop();
        QVERIFY(!own.isRunning());
        QVERIFY2(clock.elapsed() < 10000, "stopping waited for the stalled client");
    }

    void keepsConnectionsAlive()
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
        QVERIFY(socket.waitForConnected(5000));
        server.answerStatus(QStringLiteral("/gone"), 410, "gone");
        // Both requests go out in one write, so the second is already waiting while the first is
        // answered. The server must not lose it or close in between.
        const QByteArray request = "GET /gone HTTP/1.1\r\nHost: a\r\n\r\nGET /dir/file.bin HTTP/1.1\r\nHost: a\r\n\r\n";
        socket.write(request);
        QByteArray answer;
        // The end of the second body. Reading stops when it has arrived, or when five seconds pass
        // without data, and the checks below then fail on the incomplete answer.
        const QByteArray tail = payload().right(64);
        while (!answer.endsWith(tail) && socket.waitForReadyRead(5000))
            answer += socket.readAll();
        QVERIFY(answer.startsWith("HTTP/1.1 410 "));
        QVERIFY(answer.contains("Content-Length: 4\r\n"));
        // The second status line has to follow the 4 bytes of the first body directly; a stray
        // byte between them would break a client that reuses connections.
        QVERIFY(answer.contains("\r\n\r\ngoneHTTP/1.1 200 "));
        QVERIFY(answer.contains(QByteArray("Content-Length: ") + QByteArray::number(payload().size())));
        QVERIFY(answer.endsWith(payload()));
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    }

    void closedPortRefuses()
    {
        QNetworkAccessManager nam;
        const Fetched f = fetch(nam, QUrl(QStringLiteral("http://127.0.0.1:%1/a").arg(TestServer::closedPort())));
        QCOMPARE(f.error, QNetworkReply::ConnectionRefusedError);
        // Asking again must give the same port, so a test may repeat the call instead of storing
        // the number.
        QCOMPARE(TestServer::closedPort(), TestServer::closedPort());
    }

private:
    // Makes the same 20000 bytes on every call, so callers can compare with a fresh copy.
    static QByteArray payload()
    {
        QByteArray data;
        // The term i / 256 shifts the pattern from one block of 256 to the next: byte 0 is 0, but
        // byte 256 is (7936 + 1) & 255 = 1. Without it the blocks would be alike, and a lost or
        // doubled one would be harder to notice.
        for (int i = 0; i < 20000; ++i)
            data += char((i * 31 + i / 256) & 0xff);
        return data;
    }

    TestServer server;
};

VORN_TEST_CORE_MAIN(TestServerSuite)
#include "tst_testserver.moc"
