// Guards the nginx wrapper that the end-to-end suites serve distributions with.
#include "nginxserver.h"
#include "testmain.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

using vorntest::NginxServer;

namespace {

// Serves a temporary folder through the nginx wrapper, fetches from it over HTTP, then checks the
// request log and the shutdown. The helper makes the asynchronous fetch a blocking one by spinning
// a local event loop until the reply ends or ten seconds pass. Without an answer the status is 0,
// which matches neither expected value.
QByteArray get(const QUrl &url, int *status)
{
    QNetworkAccessManager nam;
    QNetworkReply *reply = nam.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    delete reply;
    return body;
}

} // namespace

class NginxServerSuite : public QObject
{
    Q_OBJECT

private slots:
    void servesItsRootAndStops()
    {
        if (NginxServer::program().isEmpty())
            QSKIP("nginx is not installed (scripts/install-deps.sh installs it)");
        QTemporaryDir root;
        QFile file(root.filePath(QStringLiteral("sm_task.xml")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<setup/>");
        // Closing flushes the text to disk before nginx is asked for it.
        file.close();

        NginxServer server(root.path());
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        int status = 0;
        QCOMPARE(get(server.url(QStringLiteral("/sm_task.xml?x=1")), &status), QByteArray("<setup/>"));
        QCOMPARE(status, 200);
        get(server.url(QStringLiteral("/missing.pck")), &status);
        QCOMPARE(status, 404);
        // Polls, because nginx may write its log line after the client already has the answer.
        QTRY_COMPARE(server.requests(), (QStringList{QStringLiteral("GET /sm_task.xml?x=1 HTTP/1.1"),
                                                      QStringLiteral("GET /missing.pck HTTP/1.1")}));

        // Kept now, as it is needed after the stop.
        const quint16 port = server.port();
        server.stop();
        QVERIFY(!server.isRunning());
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        // A failed connection shows that nothing listens on the port any more.
        QVERIFY(!socket.waitForConnected(1000));
    }
};

VORN_TEST_MAIN(NginxServerSuite)
#include "tst_nginxserver.moc"
