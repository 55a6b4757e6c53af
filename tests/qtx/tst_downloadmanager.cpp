// The download manager against a real HTTP server on 127.0.0.1: the report
// sequence of every outcome, counters, MD5, file naming and abort.
#include "filesizelimit.h"
#include "pipereleaser.h"
#include "randombytes.h"
#include "testmain.h"
#include "testserver.h"
#include "treesnapshot.h"

#include "qtx/downloadmanager.h"

#include <QCryptographicHash>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using qtx::DownloadData;
using qtx::DownloadManager;
using vorntest::TestServer;
using vorntest::pseudoRandom;

namespace {

QByteArray md5Of(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex().toUpper();
}

// windowBits as deflateInit2 takes them: 31 gzip, 15 zlib, -15 bare deflate.
// Bare deflate may hold the text several times over: after a full flush no
// block refers back, so the blocks of one copy stand for every further one.
QByteArray deflated(const QByteArray &text, int windowBits, int copies = 1)
{
    z_stream z{};
    if ((copies > 1 && windowBits > 0)
        || deflateInit2(&z, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out(int(deflateBound(&z, uLong(text.size()))) + 64, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.constData()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FULL_FLUSH);
    out = out.left(int(z.total_out)).repeated(copies);
    char end[64];
    z.next_out = reinterpret_cast<Bytef *>(end);
    z.avail_out = sizeof end;
    const bool finished = deflate(&z, Z_FINISH) == Z_STREAM_END;
    out.append(end, int(sizeof end - z.avail_out));
    deflateEnd(&z);
    return finished ? out : QByteArray();
}

} // namespace

// Keeps every report and counts finished(); connected by signature strings as
// the program's receivers are.
class Recorder : public QObject
{
    Q_OBJECT
public:
    QList<DownloadData> reports;
    int finishedCount = 0;
    std::function<void(DownloadManager &, const DownloadData &)> onReport;

    bool attach(DownloadManager &manager)
    {
        m_manager = &manager;
        return connect(&manager, SIGNAL(progress(qtx::DownloadData)), this, SLOT(record(qtx::DownloadData)))
               && connect(&manager, SIGNAL(finished()), this, SLOT(countFinished()));
    }

    // The statuses in order, a run of progress ticks written once: "0 2 5 3".
    QString shape() const
    {
        QStringList out;
        for (const DownloadData &d : reports)
            if (!(d.status == DownloadData::Progress && out.value(out.size() - 1) == QLatin1String("2")))
                out << QString::number(d.status);
        return out.join(QLatin1Char(' '));
    }
    // pattern is a regular expression over shape(), e.g. "0 (2 )?4 3".
    bool shapeMatches(const char *pattern) const
    {
        return QRegularExpression(QLatin1Char('^') + QLatin1String(pattern) + QLatin1Char('$'))
            .match(shape()).hasMatch();
    }
    DownloadData last(int status) const
    {
        for (int i = reports.size() - 1; i >= 0; --i)
            if (reports[i].status == status)
                return reports[i];
        return DownloadData();
    }
    int count(int status) const
    {
        int n = 0;
        for (const DownloadData &d : reports)
            n += d.status == status;
        return n;
    }

public slots:
    void record(qtx::DownloadData data)
    {
        reports << data;
        if (onReport)
            onReport(*m_manager, data);
    }
    void countFinished() { ++finishedCount; }

private:
    DownloadManager *m_manager = nullptr;
};

class TestDownloadManager : public QObject
{
    Q_OBJECT

private:
    TestServer server;
    QByteArray big;           // several megabytes, so the transfer takes many reads
    QByteArray huge;          // large enough that megabyte chunks keep the hash busy
    QByteArray small;
    QByteArray text;          // compresses well: inflates to many pieces
    QScopedPointer<QTemporaryDir> out;

    qint64 encodedSize(const QString &coding) const
    {
        // Within a few bytes of any of the compressed forms: only a cut point.
        return coding == QLatin1String("identity") ? text.size() : qCompress(text, 9).size() - 4;
    }

    QString outPath(const QString &name) const { return out->filePath(name); }

    // Appends the URLs and waits until the batch ends (status 3), or a status
    // 1 or 6 leaves the manager idle.
    bool runBatch(DownloadManager &manager, Recorder &rec, const QList<QUrl> &urls, int timeoutMs = -1)
    {
        const int before = rec.reports.size();
        for (const QUrl &u : urls)
            manager.append(u);
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            for (int i = before; i < rec.reports.size(); ++i) {
                const int s = rec.reports[i].status;
                if (s == DownloadData::QueueEmpty || s == DownloadData::FileError || s == DownloadData::Aborted)
                    return true;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        return false;
    }

    // Fetches path with a manager of its own in the given storage mode; the
    // bytes it stored, its reports in rec (empty when the batch never ended).
    QByteArray fetchAlone(const QString &path, int mode, Recorder &rec)
    {
        DownloadManager manager;
        manager.setInMemory(mode);
        manager.setOutputDirectory(out->path());
        if (!rec.attach(manager) || !runBatch(manager, rec, {server.url(path)})) {
            rec.reports.clear();
            return QByteArray();
        }
        return mode ? manager.downloadedData : vorntest::readFile(outPath(QFileInfo(path).fileName()));
    }

    static void addStorageModes()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("file") << 0;
        QTest::newRow("memory") << 1;
    }

    static void settle(int ms = 300)
    {
        QTest::qWait(ms);
    }

private slots:
    void initTestCase()
    {
        // Loopback only, whatever proxy the environment names.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        big = pseudoRandom(6 * 1024 * 1024 + 123, 7);
        small = pseudoRandom(5000, 11);
        huge = pseudoRandom(16 * 1024 * 1024 + 7, 13);
        for (int line = 0; text.size() < 3 * 1024 * 1024; ++line)
            text += "line " + QByteArray::number(line) + " of a listing that compresses well\n";
        server.addFile(QStringLiteral("text.txt"), text);
        server.addFile(QStringLiteral("huge.bin"), huge);
        server.addFile(QStringLiteral("big.bin"), big);
        server.addFile(QStringLiteral("small.bin"), small);
        server.addFile(QStringLiteral("sub dir/a b.bin"), small);
        server.addFile(QStringLiteral("a.zip"), small);
        server.addFile(QStringLiteral("dir/index"), small);
    }

    void init()
    {
        server.clearRules();
        server.clearRequests();
        out.reset(new QTemporaryDir);
        QVERIFY(out->isValid());
    }

    void successReportsAndMd5_data() { addStorageModes(); }
    void successReportsAndMd5()
    {
        QFETCH(int, mode);
        DownloadManager manager;
        manager.setInMemory(mode);
        manager.setOutputDirectory(out->path());
        Recorder rec;
        QVERIFY(rec.attach(manager));
        const QUrl url = server.url(QStringLiteral("/big.bin"));

        manager.append(url);
        QVERIFY2(rec.reports.isEmpty(), "append must not report before the event loop runs");
        QVERIFY(runBatch(manager, rec, {}));

        QCOMPARE(rec.shape(), QStringLiteral("0 2 5 3"));
        QCOMPARE(rec.finishedCount, 1);
        const DownloadData started = rec.reports.first();
        QCOMPARE(started.url, url.toString(QUrl::FullyEncoded));
        QCOMPARE(started.md5, QString());
        QCOMPARE(started.error, 0);

        qint64 previous = -1;
        for (const DownloadData &d : rec.reports) {
            if (d.status != DownloadData::QueueEmpty) {
                QCOMPARE(d.completed, 0);
                QCOMPARE(d.total, 0);
            }
            if (d.status == DownloadData::Progress) {
                QVERIFY(d.bytesReceived >= previous);
                previous = d.bytesReceived;
                QCOMPARE(d.bytesTotal, qint64(big.size()));
                QVERIFY(d.speed >= 0);
                QVERIFY(qIsFinite(d.speed));
            }
        }
        QCOMPARE(previous, qint64(big.size()));

        const DownloadData done = rec.last(DownloadData::Done);
        QCOMPARE(done.md5, QString::fromLatin1(md5Of(big)));
        QCOMPARE(done.error, 0);
        const DownloadData end = rec.reports.last();
        QCOMPARE(end.status, int(DownloadData::QueueEmpty));
        QCOMPARE(end.completed, 1);
        QCOMPARE(end.total, 1);
        QCOMPARE(end.md5, done.md5);
        QCOMPARE(end.bytesReceived, qint64(big.size()));
        QVERIFY(!end.connectionFailure);

        if (mode == 0) {
            QVERIFY(manager.downloadedData.isEmpty());
            QCOMPARE(md5Of(vorntest::readFile(outPath(QStringLiteral("big.bin")))), md5Of(big));
        } else {
            QVERIFY(manager.downloadedData == big);
            QVERIFY(QDir(out->path()).isEmpty());
        }
        QCOMPARE(server.requests(), QStringList{QStringLiteral("GET /big.bin HTTP/1.1")});
    }

    void failedDownloads_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("connectionFailure");
        QTest::addColumn<QByteArray>("received");

        QTest::newRow("404") << "404" << int(QNetworkReply::ContentNotFoundError) << false
                             << QByteArray("no such file");
        QTest::newRow("500") << "500" << int(QNetworkReply::InternalServerError) << false
                             << QByteArray("Status 500\n");
        QTest::newRow("refused") << "refused" << int(QNetworkReply::ConnectionRefusedError) << true
                                 << QByteArray();
        QTest::newRow("cut short") << "truncate" << int(QNetworkReply::RemoteHostClosedError) << false
                                   << QByteArray(); // filled below: the bytes that were sent
        QTest::newRow("closed without answer") << "close" << int(QNetworkReply::RemoteHostClosedError) << false
                                               << QByteArray();
        QTest::newRow("401, no credentials") << "auth" << int(QNetworkReply::AuthenticationRequiredError) << false
                                             << QByteArray("Authentication required\n");
    }
    void failedDownloads()
    {
        QFETCH(QString, kind);
        QFETCH(int, error);
        QFETCH(bool, connectionFailure);
        QFETCH(QByteArray, received);
        const QString path = QStringLiteral("/big.bin");
        QUrl url = server.url(path);
        if (kind == "404")
            server.answerStatus(path, 404, received);
        else if (kind == "500")
            server.answerStatus(path, 500);
        else if (kind == "refused")
            url.setPort(TestServer::closedPort());
        else if (kind == "truncate") {
            server.answerTruncated(path, 300000);
            received = big.left(300000);
        } else if (kind == "close")
            server.answerClose(path);
        else if (kind == "auth")
            server.answerAuthChallenge(path, QStringLiteral("vorn"), QStringLiteral("u"), QStringLiteral("p"));

        for (int mode : {0, 1}) {
            DownloadManager manager;
            manager.setInMemory(mode);
            manager.setOutputDirectory(out->path());
            Recorder rec;
            QVERIFY(rec.attach(manager));
            QVERIFY(runBatch(manager, rec, {url}));

            QVERIFY2(rec.shapeMatches("0 (2 )?4 3"), qPrintable(rec.shape()));
            QCOMPARE(rec.finishedCount, 1);
            const DownloadData failed = rec.last(DownloadData::NetworkError);
            QCOMPARE(failed.error, error);
            QCOMPARE(failed.connectionFailure, connectionFailure);
            QVERIFY(!failed.errorString.isEmpty());
            QCOMPARE(failed.md5, QString::fromLatin1(md5Of(received)));
            const DownloadData end = rec.reports.last();
            QCOMPARE(end.completed, 0);
            QCOMPARE(end.total, 1);
            QCOMPARE(end.error, error);
            QCOMPARE(end.errorString, failed.errorString);
            QCOMPARE(end.connectionFailure, connectionFailure);
            if (mode == 0) {
                // What arrived stays on disk.
                QCOMPARE(vorntest::readFile(outPath(QStringLiteral("big.bin"))), received);
            } else {
                QCOMPARE(manager.downloadedData, received);
            }
        }
    }

    // The server announces a length, sends less and closes cleanly.  The reply
    // itself notices that in most rounds but not all (when its answer arrives
    // before the request is seen out, it takes the close for the end): the
    // report is the same in every round, whichever way it went.
    void cutShortIsNeverDone()
    {
        const QString path = QStringLiteral("/big.bin");
        for (int round = 0; round < 8; ++round) {
            const qint64 sent = 1 + round * 300007;
            server.answerTruncated(path, sent);
            Recorder rec;
            const QByteArray stored = fetchAlone(path, round % 2, rec);
            const QString what = QStringLiteral("%1 bytes: %2").arg(sent).arg(rec.shape());
            QVERIFY2(rec.shapeMatches("0 (2 )*4 3"), qPrintable(what));
            const DownloadData failed = rec.last(DownloadData::NetworkError);
            QCOMPARE(failed.error, int(QNetworkReply::RemoteHostClosedError));
            QVERIFY2(failed.errorString == QLatin1String("Connection closed before the whole file arrived"),
                     qPrintable(what + QLatin1Char(' ') + failed.errorString));
            // What arrived is kept (the reply may drop its last bytes when it
            // notices the close itself).
            QVERIFY2(stored.size() <= sent && stored == big.left(stored.size()), qPrintable(what));
            QCOMPARE(failed.md5, QString::fromLatin1(md5Of(stored)));
            QCOMPARE(rec.reports.last().completed, 0);
        }
    }

    // A server that takes the request and then sends nothing more, at any
    // point of its answer: with a stall time-out the download ends as a
    // connection failure of a time-out, keeping what arrived, and the next
    // batch runs.
    void stalledServerEndsTheDownload_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("sent"); // body bytes before the stall; -1: no answer at all
        QTest::newRow("no answer, file") << 0 << -1;
        QTest::newRow("no answer, memory") << 1 << -1;
        QTest::newRow("headers only") << 0 << 0;
        QTest::newRow("part of the body") << 1 << 700;
    }
    void stalledServerEndsTheDownload()
    {
        QFETCH(int, mode);
        QFETCH(int, sent);
        const QString path = QStringLiteral("/big.bin");
        server.answerStalled(path, sent < 0 ? TestServer::StallBeforeHeaders : sent);
        DownloadManager manager;
        manager.setInMemory(mode);
        manager.setOutputDirectory(out->path());
        manager.setStallTimeout(400);
        Recorder rec;
        QVERIFY(rec.attach(manager));
        QVERIFY2(runBatch(manager, rec, {server.url(path)}, 60000), qPrintable(rec.shape()));
        QVERIFY2(rec.shapeMatches("0 (2 )*4 3"), qPrintable(rec.shape()));
        const DownloadData failed = rec.last(DownloadData::NetworkError);
        QCOMPARE(failed.error, int(QNetworkReply::TimeoutError));
        QVERIFY(failed.connectionFailure);
        QCOMPARE(failed.errorString, QStringLiteral("Nothing arrived from the server for 0.4 seconds"));
        const QByteArray arrived = big.left(qMax(0, sent));
        QCOMPARE(failed.md5, QString::fromLatin1(md5Of(arrived)));
        QCOMPARE(rec.reports.last().connectionFailure, true);

        server.clearRules();
        rec.reports.clear();
        QVERIFY(runBatch(manager, rec, {server.url(QStringLiteral("/small.bin"))}, 60000));
        QVERIFY2(rec.shapeMatches("0 (2 )*5 3"), qPrintable(rec.shape()));
    }

    // The time-out counts from the last bytes that arrived, not from the
    // request: a transfer that takes many times as long, but never waits
    // that long for its next bytes, is whole.
    void slowTransferIsNoStall()
    {
        const QString path = QStringLiteral("/small.bin");
        // About 120 bytes every 50 ms: two seconds in all.
        server.answerSlowly(path, 2500);
        DownloadManager manager;
        manager.setInMemory(1);
        manager.setStallTimeout(1000);
        Recorder rec;
        QVERIFY(rec.attach(manager));
        QVERIFY(runBatch(manager, rec, {server.url(path)}, 60000));
        QVERIFY2(rec.shapeMatches("0 (2 )*5 3"), qPrintable(rec.shape()));
        QCOMPARE(manager.downloadedData, small);
    }

    // A server may compress although asked not to, send chunks, or end the
    // body by closing: whole, the body arrives as the file was; cut short
    // (then closed cleanly), it never counts as done.  Several rounds each,
    // in both storage modes: whether the reply notices the close depends on
    // timing.
    void encodedBodies_data()
    {
        QTest::addColumn<QString>("coding");
        QTest::addColumn<int>("framing");
        QTest::addColumn<bool>("whole");
        using F = TestServer::Framing;
        const char *const codings[] = {"gzip", "deflate", "rawdeflate", "identity"};
        const char *const framings[] = {"length", "chunked", "close"};
        for (const char *coding : codings) {
            for (F framing : {F::Length, F::Chunked, F::Close}) {
                for (bool whole : {true, false}) {
                    // A plain body with its length is the common case, tested above.
                    if (QByteArray(coding) == "identity" && framing == F::Length)
                        continue;
                    // Without a length or chunks, the close is the end: what
                    // arrived is all there is.  Plain chunks cut short are
                    // noticed by the reply itself, and nothing else can tell:
                    // not in a round where its answer came before the request
                    // had been seen out (then it takes the close for the end).
                    if (QByteArray(coding) == "identity" && framing != F::Length && !whole)
                        continue;
                    QTest::addRow("%s, %s, %s", coding, framings[int(framing)], whole ? "whole" : "cut short")
                        << QString::fromLatin1(coding) << int(framing) << whole;
                }
            }
        }
    }
    void encodedBodies()
    {
        QFETCH(QString, coding);
        QFETCH(int, framing);
        QFETCH(bool, whole);
        const QString path = QStringLiteral("/text.txt");
        // Far larger than one inflated piece, and a third of it cut off.
        const qint64 cut = whole ? -1 : qint64(encodedSize(coding) * 2 / 3);
        server.answerEncoded(path, coding, TestServer::Framing(framing), cut);
        for (int round = 0; round < 6; ++round) {
            Recorder rec;
            const QByteArray stored = fetchAlone(path, round % 2, rec);
            const QString what = QStringLiteral("round %1: %2").arg(round).arg(rec.shape());
            if (whole) {
                QVERIFY2(rec.shapeMatches("0 (2 )*5 3"), qPrintable(what));
                QVERIFY2(stored == text, qPrintable(what));
                QCOMPARE(rec.reports.last().md5, QString::fromLatin1(md5Of(text)));
            } else {
                QVERIFY2(rec.shapeMatches("0 (2 )*4 3"), qPrintable(what));
                QCOMPARE(rec.reports.last().completed, 0);
                QVERIFY2(stored.size() < text.size() && stored == text.left(stored.size()), qPrintable(what));
            }
        }
    }

    // A server that compresses only for a client that accepts it sends the
    // body as it is: the manager asks for no compression.
    void asksForTheBodyAsItIs()
    {
        server.answerEncoded(QStringLiteral("/text.txt"), QStringLiteral("gzip"), TestServer::Framing::Length, -1,
                             true);
        Recorder rec;
        QVERIFY(fetchAlone(QStringLiteral("/text.txt"), 1, rec) == text);
        QVERIFY2(rec.shapeMatches("0 (2 )*5 3"), qPrintable(rec.shape()));
        // Every request asked so, a stray one included that Qt sent again
        // after a body cut short in the test before.
        QStringList asked = server.requestHeader("Accept-Encoding");
        asked.removeDuplicates();
        QCOMPARE(asked, QStringList{QStringLiteral("identity")});
    }

    // Announced as compressed, but not: the body is no file either.
    void damagedCompressedBody()
    {
        server.answerEncoded(QStringLiteral("/small.bin"), QStringLiteral("identity"), TestServer::Framing::Length,
                             -1, false, QStringLiteral("gzip"));
        for (int mode : {0, 1}) {
            Recorder rec;
            fetchAlone(QStringLiteral("/small.bin"), mode, rec);
            QVERIFY2(rec.shapeMatches("0 (2 )*4 3"), qPrintable(rec.shape()));
            const DownloadData failed = rec.last(DownloadData::NetworkError);
            QCOMPARE(failed.error, int(QNetworkReply::ProtocolFailure));
            QCOMPARE(failed.errorString, QStringLiteral("The compressed data is damaged"));
            QCOMPARE(rec.reports.last().completed, 0);
        }
    }

    void redirectIsNotFollowed()
    {
        const QByteArray body("<html><body>The file has moved.</body></html>");
        server.answerRedirect(QStringLiteral("/moved.bin"), server.url(QStringLiteral("/small.bin")).toString(),
                              302, body);
        DownloadManager manager;
        manager.setInMemory(1);
        Recorder rec;
        QVERIFY(rec.attach(manager));
        QVERIFY(runBatch(manager, rec, {server.url(QStringLiteral("/moved.bin"))}));
        QVERIFY2(rec.shapeMatches("0 (2 )?5 3"), qPrintable(rec.shape()));
        QCOMPARE(manager.downloadedData, body);
        QCOMPARE(rec.reports.last().md5, QString::fromLatin1(md5Of(body)));
        QCOMPARE(rec.reports.last().completed, 1);
        settle(100);
        QCOMPARE(server.requests(), QStringList{QStringLiteral("GET /moved.bin HTTP/1.1")});
    }

    void errorInsideABatchDoesNotStopIt()
    {
        server.answerStatus(QStringLiteral("/missing"), 404);
        DownloadManager manager;
        manager.setOutputDirectory(out->path());
        Recorder rec;
        QVERIFY(rec.attach(manager));
        QVERIFY(runBatch(manager, rec, {server.url(QStringLiteral("/missing")), server.url(QStringLiteral("/small.bin"))}));
        QVERIFY2(rec.shapeMatches("0 (2 )?4 0 (2 )?5 3"), qPrintable(rec.shape()));
        QCOMPARE(rec.finishedCount, 1);
        const DownloadData end = rec.reports.last();
        QCOMPARE(end.completed, 1);
        QCOMPARE(end.total, 2);
        QCOMPARE(vorntest::readFile(outPath(QStringLiteral("small.bin"))), small);
    }

    void countersAndStaleErrorTextAcrossBatches()
    {
        server.answerStatus(QStringLiteral("/missing"), 404);
        DownloadManager manager;
        manager.setInMemory(1);
        Recorder rec;
        QVERIFY(rec.attach(manager));

        QVERIFY(runBatch(manager, rec, {server.url(QStringLiteral("/missing"))}));
        const DownloadData first = rec.reports.last();
        QCOMPARE(first.completed, 0);
        QCOMPARE(first.total, 1);
        QCOMPARE(first.error, int(QNetworkReply::ContentNotFoundError));
        const QString failure = first.errorString;
        QVERIFY(!failure.isEmpty());

        rec.reports.clear();
        QVERIFY(runBatch(manager, rec, {server.url(QStringLiteral("/small.bin"))}));
        QCOMPARE(rec.shape(), QStringLiteral("0 2 5 3"));
        for (const DownloadData &d : rec.reports) {
            if (d.status != DownloadData::QueueEmpty) {
                // Other reports repeat the counters of the last end of a batch.
                QCOMPARE(d.completed, 0);
                QCOMPARE(d.total, 1);
            }
        }
        const DownloadData second = rec.reports.last();
        QCOMPARE(second.completed, 1);
        QCOMPARE(second.total, 2);
        QCOMPARE(second.error, 0);
        QCOMPARE(second.errorString, failure);
        QCOMPARE(second.md5, QString::fromLatin1(md5Of(small)));
        QCOMPARE(rec.finishedCount, 2);
    }

    void outputFileNotWritableKeepsTheQueue()
    {
        DownloadManager manager;
        const QString missingDir = outPath(QStringLiteral("no/such/dir"));
        manager.setOutputDirectory(missingDir);
        Recorder rec;
        QVERIFY(rec.attach(manager));
        const QUrl a = server.url(QStringLiteral("/a.zip"));
        const QUrl b = server.url(QStringLiteral("/small.bin"));
        QVERIFY(runBatch(manager, rec, {a, b}));
        settle();
        QCOMPARE(rec.shape(), QStringLiteral("1"));
        QCOMPARE(rec.finishedCount, 0);
        const DownloadData failed = rec.reports.first();
        QCOMPARE(failed.outputFile, missingDir + QStringLiteral("/a.zip"));
        QCOMPARE(failed.url, a.toString(QUrl::FullyEncoded));
        QVERIFY(!failed.errorString.isEmpty());
        QCOMPARE(failed.completed, 0);
        QCOMPARE(failed.total, 0);
        QVERIFY(server.requests().isEmpty());

        // The next append resumes with the URL that was still queued.
        rec.reports.clear();
        manager.setOutputDirectory(out->path());
        const QUrl c = server.url(QStringLiteral("/sub%20dir/a%20b.bin"));
        QVERIFY(runBatch(manager, rec, {c}));
        QCOMPARE(rec.shape(), QStringLiteral("0 2 5 0 2 5 3"));
        QCOMPARE(rec.reports.first().url, b.toString(QUrl::FullyEncoded));
        QCOMPARE(rec.reports.last().total, 3);
        QCOMPARE(rec.reports.last().completed, 2);
        QCOMPARE(rec.reports.last().outputFile, failed.outputFile);
        QCOMPARE(server.requests(), (QStringList{QStringLiteral("GET /small.bin HTTP/1.1"),
                                                 QStringLiteral("GET /sub%20dir/a%20b.bin HTTP/1.1")}));
        QCOMPARE(vorntest::readFile(outPath(QStringLiteral("a b.bin"))), small);
    }

    // A file kept compressed on the server (a .tgz), which an old server
    // configuration labels "x-gzip": the listing's MD5 is that of the file as
    // kept, so it is stored as it came, as Qt has always taken that label.
    void xGzipLabelledFileIsKeptAsItCame()
    {
        const QByteArray tgz = deflated(text, 31);
        QVERIFY(tgz.startsWith("\x1f\x8b"));
        server.addFile(QStringLiteral("kept.tgz"), tgz);
        server.answerEncoded(QStringLiteral("/kept.tgz"), QStringLiteral("identity"), TestServer::Framing::Length,
                             -1, false, QStringLiteral("x-gzip"));
        for (int mode : {0, 1}) {
            Recorder rec;
            QVERIFY(fetchAlone(QStringLiteral("/kept.tgz"), mode, rec) == tgz);
            QVERIFY2(rec.shapeMatches("0 (2 )*5 3"), qPrintable(rec.shape()));
            QCOMPARE(rec.reports.last().md5, QString::fromLatin1(md5Of(tgz)));
        }
    }

    // A megabyte that inflates past what memory mode keeps: an error, not
    // an array grown until the program ends.
    void bodyBeyondTheMemoryLimitIsRefused()
    {
        const int copies = DownloadManager::MemoryLimit / (1 << 20) + 1;
        server.addFile(QStringLiteral("bomb.bin"), deflated(QByteArray(1 << 20, '\0'), -15, copies));
        server.answerEncoded(QStringLiteral("/bomb.bin"), QStringLiteral("identity"), TestServer::Framing::Length,
                             -1, false, QStringLiteral("deflate"));
        Recorder rec;
        // Nothing of it is kept either.
        QVERIFY(fetchAlone(QStringLiteral("/bomb.bin"), 1, rec).isEmpty());
        QVERIFY2(rec.shapeMatches("0 (2 )*4 3"), qPrintable(rec.shape()));
        QCOMPARE(rec.reports.last().errorString, QStringLiteral("The file is too large to be kept in memory"));
        QVERIFY(rec.reports.last().error != 0);
        QCOMPARE(rec.reports.last().completed, 0);
    }

    // The disk fills up halfway through.
    void failingWriteIsNotASuccess()
    {
        DownloadManager manager;
        manager.setOutputDirectory(out->path());
        Recorder rec;
        QVERIFY(rec.attach(manager));
        {
            vorntest::FileSizeLimit full(1000000);
            QVERIFY(runBatch(manager, rec, {server.url(QStringLiteral("/big.bin"))}));
        }
        QVERIFY2(rec.shapeMatches("0 (2 )*4 3"), qPrintable(rec.shape()));
        const DownloadData end = rec.reports.last();
        QCOMPARE(end.completed, 0);
        QVERIFY(end.error != 0);
        QVERIFY2(end.errorString.contains(QLatin1String("too large")), qPrintable(end.errorString));
        QVERIFY(QFileInfo(outPath(QStringLiteral("big.bin"))).size() <= 1000000);
    }

    void abortDuringADownload_data() { addStorageModes(); }
    void abortDuringADownload()
    {
        QFETCH(int, mode);
        server.answerStalled(QStringLiteral("/big.bin"), 700);
        DownloadManager manager;
        manager.setInMemory(mode);
        manager.setOutputDirectory(out->path());
        Recorder rec;
        QVERIFY(rec.attach(manager));
        manager.append(server.url(QStringLiteral("/big.bin")));
        // Progress ticks are throttled by the reply, so watch the bytes themselves.
        const QString partial = outPath(QStringLiteral("big.bin"));
        QTRY_COMPARE_WITH_TIMEOUT(mode == 0 ? QFileInfo(partial).size() : qint64(manager.downloadedData.size()),
                                  qint64(700), 30000);

        manager.abort();
        settle();
        QVERIFY2(rec.shapeMatches("0 (2 )?6"), qPrintable(rec.shape()));
        QCOMPARE(rec.finishedCount, 0);
        const DownloadData aborted = rec.reports.last();
        QCOMPARE(aborted.md5, QString::fromLatin1(md5Of(big.left(700))));
        QCOMPARE(aborted.completed, 0);
        QVERIFY(manager.downloadedData.isEmpty());
        QVERIFY(!QFileInfo::exists(outPath(QStringLiteral("big.bin"))));

        // Idle again: the next batch runs, and the counters were left alone.
        server.clearRules();
        rec.reports.clear();
        QVERIFY(runBatch(manager, rec, {server.url(QStringLiteral("/small.bin"))}));
        QCOMPARE(rec.shape(), QStringLiteral("0 2 5 3"));
        QCOMPARE(rec.reports.last().completed, 1);
        QCOMPARE(rec.reports.last().total, 2);
    }

    void abortFromInsideAProgressReport()
    {
        DownloadManager manager;
        manager.setOutputDirectory(out->path());
        Recorder rec;
        QVERIFY(rec.attach(manager));
        rec.onReport = [](DownloadManager &m, const DownloadData &d) {
            if (d.status == DownloadData::Progress)
                m.abort();
        };
        manager.append(server.url(QStringLiteral("/big.bin")));
        QTRY_VERIFY_WITH_TIMEOUT(rec.count(DownloadData::Aborted) == 1, 30000);
        settle();
        QCOMPARE(rec.shape(), QStringLiteral("0 2 6"));
        QVERIFY(!QFileInfo::exists(outPath(QStringLiteral("big.bin"))));
    }

    // The hash runs behind the data: an abort while megabytes still wait for
    // it must report the digest of every byte that arrived, no fewer.
    void abortInsideAProgressReportWhileHashing_data() { addStorageModes(); }
    void abortInsideAProgressReportWhileHashing()
    {
        QFETCH(int, mode);
        DownloadManager manager;
        manager.setInMemory(mode);
        manager.setOutputDirectory(out->path());
        Recorder rec;
        QVERIFY(rec.attach(manager));
        QByteArray arrived;
        rec.onReport = [&](DownloadManager &m, const DownloadData &d) {
            if (d.status != DownloadData::Progress || d.bytesReceived < 4 * 1024 * 1024 || !arrived.isEmpty())
                return;
            // Taken quickly (the file's size, a shared copy), so the hash is still behind.
            if (mode == 0)
                arrived = huge.left(int(QFileInfo(outPath(QStringLiteral("huge.bin"))).size()));
            else
                arrived = m.downloadedData;
            m.abort();
        };
        // Throttled, so that on an idle machine the whole file cannot arrive
        // between two reports.
        server.answerSlowly(QStringLiteral("/huge.bin"), 32 * 1024 * 1024);
        manager.append(server.url(QStringLiteral("/huge.bin")));
        QTRY_VERIFY_WITH_TIMEOUT(rec.count(DownloadData::Aborted) == 1, 30000);
        server.clearRule(QStringLiteral("/huge.bin"));
        settle();
        QVERIFY2(rec.shapeMatches("0 2 6"), qPrintable(rec.shape()));
        QVERIFY(arrived.size() >= 4 * 1024 * 1024);
        QVERIFY(arrived.size() < huge.size());
        QVERIFY(arrived == huge.left(arrived.size()));
        QCOMPARE(rec.reports.last().md5, QString::fromLatin1(md5Of(arrived)));
        QVERIFY(!QFileInfo::exists(outPath(QStringLiteral("huge.bin"))));
    }

    // Going away while the hash still has megabytes to do: no report, no
    // crash, and (under the sanitizers) nothing touched after it is freed.
    void destroyedWhileHashing()
    {
        QScopedPointer<DownloadManager> manager(new DownloadManager);
        manager->setOutputDirectory(out->path());
        Recorder rec;
        QVERIFY(rec.attach(*manager));
        bool scheduled = false;
        rec.onReport = [&](DownloadManager &, const DownloadData &d) {
            if (d.status == DownloadData::Progress && d.bytesReceived >= 4 * 1024 * 1024 && !scheduled) {
                scheduled = true;
                // Not from inside the report: the reply that caused it is still on the stack.
                QTimer::singleShot(0, this, [&] { manager.reset(); });
            }
        };
        server.answerSlowly(QStringLiteral("/huge.bin"), 32 * 1024 * 1024);
        manager->append(server.url(QStringLiteral("/huge.bin")));
        QTRY_VERIFY_WITH_TIMEOUT(manager.isNull(), 30000);
        server.clearRule(QStringLiteral("/huge.bin"));
        const int reports = rec.reports.size();
        settle();
        QCOMPARE(rec.reports.size(), reports);
        QCOMPARE(rec.count(DownloadData::Done), 0);
        QCOMPARE(rec.finishedCount, 0);
    }

    // An abort from inside any report leaves the manager idle: nothing more is
    // reported, finished() does not follow and the URL still queued waits.
    void abortInsideEveryReport_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("shape");
        QTest::newRow("0 started") << int(DownloadData::Started) << "/small.bin" << "0 6";
        QTest::newRow("1 file error") << int(DownloadData::FileError) << "/small.bin" << "1 6";
        QTest::newRow("2 progress") << int(DownloadData::Progress) << "/big.bin" << "0 2 6";
        QTest::newRow("4 network error") << int(DownloadData::NetworkError) << "/missing" << "0 (2 )?4 6";
        QTest::newRow("5 done") << int(DownloadData::Done) << "/small.bin" << "0 (2 )?5 6";
        QTest::newRow("3 queue empty") << int(DownloadData::QueueEmpty) << "/small.bin"
                                       << "0 (2 )?5 0 (2 )?5 3 6";
    }
    void abortInsideEveryReport()
    {
        QFETCH(int, status);
        QFETCH(QString, first);
        QFETCH(QString, shape);
        server.answerStatus(QStringLiteral("/missing"), 404);
        DownloadManager manager;
        manager.setInMemory(status == DownloadData::FileError ? 0 : 1);
        manager.setOutputDirectory(outPath(QStringLiteral("no/such/dir")));
        Recorder rec;
        QVERIFY(rec.attach(manager));
        rec.onReport = [status](DownloadManager &m, const DownloadData &d) {
            if (d.status == status)
                m.abort();
        };
        manager.append(server.url(first));
        manager.append(server.url(QStringLiteral("/a.zip")));
        QTRY_VERIFY_WITH_TIMEOUT(rec.count(DownloadData::Aborted) == 1, 30000);
        settle();
        QVERIFY2(rec.shapeMatches(qPrintable(shape)), qPrintable(rec.shape()));
        QCOMPARE(rec.finishedCount, 0);
        if (status != DownloadData::QueueEmpty)
            QVERIFY2(!server.requests().contains(QStringLiteral("GET /a.zip HTTP/1.1")),
                     qPrintable(server.requests().join(QLatin1Char(','))));
    }

    void abortWhileIdle()
    {
        DownloadManager manager;
        manager.setInMemory(1);
        Recorder rec;
        QVERIFY(rec.attach(manager));
        QVERIFY(runBatch(manager, rec, {server.url(QStringLiteral("/small.bin"))}));
        rec.reports.clear();
        manager.abort();
        QCOMPARE(rec.shape(), QStringLiteral("6"));
        QCOMPARE(rec.reports.first().md5, QString::fromLatin1(md5Of(small)));
        QVERIFY(manager.downloadedData.isEmpty());
        settle(100);
        QCOMPARE(rec.reports.size(), 1);
        QCOMPARE(rec.finishedCount, 1);
    }

    // A cleared queue calls off the start already scheduled for it: nothing
    // is requested or reported; what is appended afterwards starts as usual.
    void clearedQueueStartsNothing()
    {
        DownloadManager manager;
        manager.setInMemory(1);
        Recorder rec;
        QVERIFY(rec.attach(manager));
        manager.append(server.url(QStringLiteral("/a.zip")));
        manager.clearQueue();
        bool after = false;
        QTimer::singleShot(0, this, [&] { after = true; });
        QTRY_VERIFY(after);
        QCOMPARE(rec.shape(), QString());
        QCOMPARE(server.requests(), QStringList());

        QVERIFY(runBatch(manager, rec, {server.url(QStringLiteral("/small.bin"))}));
        QCOMPARE(rec.shape(), QStringLiteral("0 2 5 3"));
        QCOMPARE(manager.downloadedData, small);
    }

    void appendWhileRunningWaitsItsTurn()
    {
        server.answerSlowly(QStringLiteral("/small.bin"), 30000);
        DownloadManager manager;
        manager.setInMemory(1);
        Recorder rec;
        QVERIFY(rec.attach(manager));
        const QUrl second = server.url(QStringLiteral("/a.zip"));
        bool appended = false;
        rec.onReport = [&](DownloadManager &m, const DownloadData &d) {
            if (d.status == DownloadData::Progress && !appended) {
                appended = true;
                m.append(second);
            }
        };
        QVERIFY(runBatch(manager, rec, {server.url(QStringLiteral("/small.bin"))}));
        QVERIFY(appended);
        QCOMPARE(rec.shape(), QStringLiteral("0 2 5 0 2 5 3"));
        QCOMPARE(rec.finishedCount, 1);
        QCOMPARE(rec.last(DownloadData::Started).url, second.toString(QUrl::FullyEncoded));
        QCOMPARE(rec.reports.last().total, 2);
        QCOMPARE(rec.reports.last().completed, 2);
        QCOMPARE(manager.downloadedData, small);
    }

    void appendStringList()
    {
        DownloadManager manager;
        manager.setOutputDirectory(out->path());
        Recorder rec;
        QVERIFY(rec.attach(manager));

        manager.append(QStringList());
        QCOMPARE(rec.finishedCount, 0);
        QTRY_COMPARE(rec.finishedCount, 1);
        QVERIFY(rec.reports.isEmpty());

        manager.append(QStringList{server.baseUrl() + QStringLiteral("/sub%20dir/a%20b.bin"),
                                   server.baseUrl() + QStringLiteral("/small.bin")});
        QVERIFY(runBatch(manager, rec, {}));
        QCOMPARE(rec.shape(), QStringLiteral("0 2 5 0 2 5 3"));
        QCOMPARE(rec.reports.first().url, server.baseUrl() + QStringLiteral("/sub%20dir/a%20b.bin"));
        QCOMPARE(rec.reports.last().total, 2);
        QCOMPARE(vorntest::readFile(outPath(QStringLiteral("a b.bin"))), small);
        QCOMPARE(vorntest::readFile(outPath(QStringLiteral("small.bin"))), small);
    }

    void fileNaming_data()
    {
        QTest::addColumn<QString>("urlPath");
        QTest::addColumn<QString>("directory"); // "<out>" stands for the temporary output folder
        QTest::addColumn<bool>("overwrite");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected");

        QTest::newRow("plain") << "/a.zip" << "<out>" << true << QStringList() << "a.zip";
        QTest::newRow("directory with slash") << "/a.zip" << "<out>/" << true << QStringList() << "a.zip";
        QTest::newRow("query is no part of the name") << "/a.zip?v=2" << "<out>" << true << QStringList() << "a.zip";
        QTest::newRow("decoded name") << "/sub%20dir/a%20b.bin" << "<out>" << true << QStringList() << "a b.bin";
        QTest::newRow("path ends in slash") << "/dir/" << "<out>" << true << QStringList() << "download";
        QTest::newRow("empty path") << "" << "<out>" << true << QStringList() << "download";
        QTest::newRow("overwrite on truncates") << "/a.zip" << "<out>" << true << QStringList{"a.zip"} << "a.zip";
        QTest::newRow("overwrite off, free name") << "/a.zip" << "<out>" << false << QStringList() << "a.zip";
        QTest::newRow("overwrite off, first number") << "/a.zip" << "<out>" << false << QStringList{"a.zip"}
                                                     << "a.zip.0";
        QTest::newRow("overwrite off, next number") << "/a.zip" << "<out>" << false
                                                    << QStringList{"a.zip", "a.zip.0"} << "a.zip.1";
        QTest::newRow("empty directory: working directory") << "/a.zip" << "" << true << QStringList() << "a.zip";
    }
    void fileNaming()
    {
        QFETCH(QString, urlPath);
        QFETCH(QString, directory);
        QFETCH(bool, overwrite);
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);

        const QByteArray old = QByteArray(2 * small.size(), 'x');
        for (const QString &name : existing) {
            QFile f(outPath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
        if (urlPath.endsWith(QLatin1Char('/')) || urlPath.isEmpty()) // no file to serve there
            server.answerStatus(urlPath.isEmpty() ? QStringLiteral("/") : urlPath, 200, small);
        const QString savedCwd = QDir::currentPath();
        if (directory.isEmpty())
            QVERIFY(QDir::setCurrent(out->path()));
        DownloadManager manager;
        manager.setOverwrite(overwrite);
        manager.setOutputDirectory(directory.replace(QStringLiteral("<out>"), out->path()));
        Recorder rec;
        QVERIFY(rec.attach(manager));
        const bool ran = runBatch(manager, rec, {server.url(urlPath)});
        QDir::setCurrent(savedCwd);
        QVERIFY(ran);
        QCOMPARE(rec.reports.last().completed, 1);

        QCOMPARE(vorntest::readFile(outPath(expected)), small);
        for (const QString &name : existing)
            if (name != expected)
                QCOMPARE(vorntest::readFile(outPath(name)), old);
        QStringList all = existing;
        if (!all.contains(expected))
            all << expected;
        QCOMPARE(QDir(out->path()).entryList(QDir::Files).size(), all.size());
    }

    // A download never writes through what stands at its path: a link (to a
    // file elsewhere, to nothing, to a pipe), a pipe, a further name of a
    // file elsewhere is removed, never followed or opened, and the file made
    // fresh; a file of its own is emptied and grows again in place.
    void whatStandsAtThePath_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"file", "link to a file", "link to nothing", "pipe", "link to a pipe",
                                 "second name of a file"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void whatStandsAtThePath()
    {
        QFETCH(QString, kind);
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QByteArray target = QFile::encodeName(outPath(QStringLiteral("small.bin")));
        const QByteArray file = QFile::encodeName(elsewhere.filePath(QStringLiteral("file")));
        const QByteArray pipe = QFile::encodeName(elsewhere.filePath(QStringLiteral("pipe")));
        const QByteArray nothing = QFile::encodeName(elsewhere.filePath(QStringLiteral("nothing")));
        QVERIFY(vorntest::writeFile(QFile::decodeName(file), "kept elsewhere, not to be written to"));
        QVERIFY(::mkfifo(pipe.constData(), 0600) == 0);
        if (kind == "file")
            QVERIFY(vorntest::writeFile(QFile::decodeName(target), pseudoRandom(20000, 5)));
        else if (kind == "link to a file")
            QVERIFY(::symlink(file.constData(), target.constData()) == 0);
        else if (kind == "link to nothing")
            QVERIFY(::symlink(nothing.constData(), target.constData()) == 0);
        else if (kind == "pipe")
            QVERIFY(::mkfifo(target.constData(), 0600) == 0);
        else if (kind == "link to a pipe")
            QVERIFY(::symlink(pipe.constData(), target.constData()) == 0);
        else
            QVERIFY(::link(file.constData(), target.constData()) == 0);
        struct stat before;
        QVERIFY(::lstat(target.constData(), &before) == 0);
        const vorntest::TreeSnapshot outside = vorntest::snapshotTree(elsewhere.path());

        DownloadManager manager;
        manager.setOutputDirectory(out->path());
        Recorder rec;
        QVERIFY(rec.attach(manager));
        {
            vorntest::PipeReleaser releaser({target, pipe});
            QVERIFY(runBatch(manager, rec, {server.url(QStringLiteral("/small.bin"))}));
        }

        QVERIFY2(rec.shapeMatches("0 (2 )*5 3"), qPrintable(rec.shape()));
        struct stat after;
        QVERIFY(::lstat(target.constData(), &after) == 0);
        QVERIFY(S_ISREG(after.st_mode));
        QCOMPARE(int(after.st_nlink), 1);
        if (kind == "file")
            QCOMPARE(quint64(after.st_ino), quint64(before.st_ino));
        QVERIFY(vorntest::readFile(QFile::decodeName(target)) == small);
        const QString changed = vorntest::describeDifference(outside, vorntest::snapshotTree(elsewhere.path()));
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
    }

    // A last part of the path that names the output directory or its parent
    // is no file name: the URL is refused before anything is opened or asked.
    void addressWithoutPlainNameIsRefused_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::newRow("parent, encoded") << QByteArray("/%2e%2e");
        QTest::newRow("parent, mixed case") << QByteArray("/a/%2E%2e");
        QTest::newRow("the directory itself") << QByteArray("/a/.");
        QTest::newRow("backslash") << QByteArray("/a%5C..");
    }
    void addressWithoutPlainNameIsRefused()
    {
        QFETCH(QByteArray, address);
        const QString outside = out->filePath(QStringLiteral("inner"));
        QVERIFY(QDir().mkpath(outside));
        DownloadManager manager;
        manager.setOutputDirectory(outside);
        Recorder rec;
        QVERIFY(rec.attach(manager));
        const QUrl url = QUrl::fromEncoded(server.baseUrl().toLatin1() + address);
        QCOMPARE(DownloadManager::storedName(url), QString());
        QVERIFY(runBatch(manager, rec, {url}));
        QCOMPARE(rec.shape(), QStringLiteral("1"));
        QCOMPARE(rec.reports.first().errorString, QStringLiteral("The address names no plain file name"));
        QVERIFY(rec.reports.first().outputFile.startsWith(outside + QLatin1Char('/')));
        QVERIFY(server.requests().isEmpty());
        QCOMPARE(QDir(out->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("inner")});
        QVERIFY(QDir(outside).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }

    void credentialsComeFromTheProxy_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::newRow("right") << "pw" << int(DownloadData::Done);
        QTest::newRow("wrong") << "nope" << int(DownloadData::NetworkError);
    }
    void credentialsComeFromTheProxy()
    {
        QFETCH(QString, password);
        QFETCH(int, status);
        server.answerProxyChallenge(QStringLiteral("/small.bin"), QStringLiteral("proxy"),
                                    QStringLiteral("ann"), QStringLiteral("pw"));
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                                         server.port(), QStringLiteral("ann"), password));
        DownloadManager manager;
        manager.setInMemory(1);
        Recorder rec;
        QVERIFY(rec.attach(manager));
        const bool ran = runBatch(manager, rec, {QUrl(QStringLiteral("http://vorn.invalid/small.bin"))});
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QVERIFY(ran);
        QCOMPARE(rec.reports.at(rec.reports.size() - 2).status, status);
        if (status == DownloadData::Done)
            QCOMPARE(manager.downloadedData, small);
        else
            QCOMPARE(rec.reports.last().error, int(QNetworkReply::ProxyAuthenticationRequiredError));
    }

    void reportsTravelThroughQueuedConnections()
    {
        DownloadManager manager;
        manager.setInMemory(1);
        QList<DownloadData> queued;
        QVERIFY(connect(&manager, &DownloadManager::progress, this,
                        [&](const DownloadData &d) { queued << d; }, Qt::QueuedConnection));
        QSignalSpy spy(&manager, &DownloadManager::progress);
        QVERIFY(spy.isValid());
        manager.append(server.url(QStringLiteral("/small.bin")));
        QTRY_VERIFY(!queued.isEmpty() && queued.last().status == DownloadData::QueueEmpty);
        QCOMPARE(queued.size(), spy.size());
        QCOMPARE(queued.last().md5, QString::fromLatin1(md5Of(small)));
        QCOMPARE(spy.last().first().value<DownloadData>().md5, queued.last().md5);
    }

    void speedText_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bytes, no remainder") << 500.0 << qint64(-1) << "500.0 bytes/sec";
        QTest::newRow("padded to three") << 5.0 << qint64(-1) << "5.0 bytes/sec";
        QTest::newRow("kB with time") << 2048.0 << qint64(4096) << "time remaining: 00:00:02 at 2.0 kB/s";
        QTest::newRow("MB, nothing left") << 3145728.0 << qint64(0) << "time remaining: 00:00:00 at 3.0 MB/s";
        QTest::newRow("seconds truncated") << 1000.0 << qint64(2999) << "time remaining: 00:00:02 at 1000.0 bytes/sec";
        QTest::newRow("wraps at a day") << 1.0 << qint64(90000) << "time remaining: 01:00:00 at 1.0 bytes/sec";
        QTest::newRow("1024 is kB") << 1024.0 << qint64(-1) << "1.0 kB/s";
        QTest::newRow("just below 1024") << 1023.9 << qint64(-1) << "1023.9 bytes/sec";
        QTest::newRow("1048576 is MB") << 1048576.0 << qint64(-1) << "1.0 MB/s";
        QTest::newRow("just below MB") << 1048575.0 << qint64(-1) << "1024.0 kB/s";
        QTest::newRow("zero rate: no time") << 0.0 << qint64(100) << "0.0 bytes/sec";
        QTest::newRow("time beyond int range") << 0.001 << qint64(1000000000000) << "0.0 bytes/sec";
    }
    void speedText()
    {
        QFETCH(double, rate);
        QFETCH(qint64, remaining);
        QFETCH(QString, expected);
        QCOMPARE(DownloadManager::speedText(rate, remaining), expected);
    }
};

VORN_TEST_CORE_MAIN(TestDownloadManager)
#include "tst_downloadmanager.moc"
