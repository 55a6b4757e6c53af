// Download throughput and memory of qtx::DownloadManager in file mode against
// curl and md5sum, on one file served from 127.0.0.1, and the speed of the two
// MD5 implementations at hand (Qt's and libcrypto's, which the manager uses).
//
//   bench_download [--size-mib N] [--small-mib N] [--runs N] [--dir DIR]
//
// The file (default 1024 MiB of pseudo-random bytes, never sparse) is written
// to a temporary folder and served by tests/support/httpserver.py, which sends
// with sendfile so that the server is not what limits either client.  Each
// manager download runs in a child process of its own (this program with
// --fetch), so its peak resident memory (VmHWM) is the manager's alone; a
// second, smaller file shows whether that peak grows with the file size.

#include "benchsupport.h"
#include "qtx/downloadmanager.h"
#include "qtx/md5worker.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <functional>

namespace {

using bench::fail;
using bench::out;
using bench::peakResidentKiB;
using bench::timeProcess;

// Each call restarts the generator from the same seed, so the content is the same from run to run,
// and the smaller of the two served files is a byte-for-byte prefix of the larger.
void writeFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // The block may start uninitialized because the loop below overwrites all of it before each
    // write: 4 MiB is 4194304 bytes, exactly 524288 words of 8 bytes, with no tail left over.
    QByteArray block(4 << 20, Qt::Uninitialized);
    // The state must not be zero: shifts and xors map zero to zero, and the file would hold
    // nothing but zero bytes.
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (qint64 written = 0; written < size;) {
        quint64 *words = reinterpret_cast<quint64 *>(block.data());
        for (int i = 0; i < block.size() / 8; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            words[i] = x;
        }
        // The last block is cut to what remains, so the file gets exactly the requested size: 5
        // MiB is written as 4 MiB and then 1 MiB.
        const qint64 n = qMin<qint64>(block.size(), size - written);
        if (file.write(block.constData(), n) != n)
            fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        written += n;
    }
}

// Child mode: one manager download, then "seconds md5 peakKiB" on stdout.
int fetch(const QUrl &url, const QString &directory)
{
    // The request must go straight to the loopback server; a proxy in between would be measured
    // too. The curl runs get --noproxy for the same reason.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    qtx::DownloadManager manager;
    manager.setInMemory(0);
    manager.setOverwrite(true);
    manager.setOutputDirectory(directory);
    QElapsedTimer clock;
    qtx::DownloadData last;
    // Only the QueueEmpty report is kept, as it carries the final count, the MD5 and any error
    // text. It has to arrive while exec() is running, because quit() has no effect on a loop that
    // has not started.
    QObject::connect(&manager, &qtx::DownloadManager::progress, [&](const qtx::DownloadData &d) {
        if (d.status == qtx::DownloadData::QueueEmpty) {
            last = d;
            QCoreApplication::quit();
        }
    });
    // The clock starts before the URL is queued and is read once the loop has ended, so connection
    // set-up counts but the start of this child process does not.
    clock.start();
    manager.append(url);
    QCoreApplication::exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (last.completed != 1)
        fail(QStringLiteral("download failed: %1").arg(last.errorString));
    // runManager() splits this line at single spaces and expects these three fields in this order.
    // The peak is read last so that it covers the whole download.
    out() << QString::number(seconds, 'f', 4) << ' ' << last.md5 << ' ' << peakResidentKiB() << Qt::endl;
    return 0;
}

// runManager() fills this by position from the child's answer, so the order of the fields here
// must match the order used there.
struct ManagerRun
{
    double seconds = 0;
    QString md5;
    qint64 peakKiB = 0;
};

ManagerRun runManager(const QUrl &url, const QString &directory)
{
    QByteArray line;
    // The time returned for the whole process is dropped on purpose; the seconds used are the ones
    // the child measured around the download itself.
    timeProcess(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--fetch"), url.toString(), directory}, &line);
    const QList<QByteArray> fields = line.trimmed().split(' ');
    if (fields.size() != 3)
        fail(QStringLiteral("unexpected answer of the fetch child: %1").arg(QString::fromUtf8(line)));
    return {fields[0].toDouble(), QString::fromLatin1(fields[1]), fields[2].toLongLong()};
}

// The result is in decimal megabytes although sizes are given in MiB: 1024 MiB is 1073741824
// bytes, which in 2 s gives about 537 MB/s.
double mbPerSecond(qint64 bytes, double seconds)
{
    return bytes / seconds / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The child mode is handled before the options are parsed, since the loop below answers an
    // unknown argument such as --fetch with the usage text.
    if (args.value(1) == QLatin1String("--fetch"))
        return fetch(QUrl(args.value(2)), args.value(3));

    qint64 sizeMiB = 1024, smallMiB = 128;
    int runs = 3;
    QString baseDir = QDir::tempPath();
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args[i];
        // value() gives an empty string past the end of the list. A size option without its number
        // therefore becomes 0 and is refused after the loop, while --runs is raised to 1.
        const QString v = args.value(i + 1);
        if (a == QLatin1String("--size-mib")) sizeMiB = v.toLongLong(), ++i;
        else if (a == QLatin1String("--small-mib")) smallMiB = v.toLongLong(), ++i;
        else if (a == QLatin1String("--runs")) runs = qMax(1, v.toInt()), ++i;
        else if (a == QLatin1String("--dir")) baseDir = v, ++i;
        else fail(QStringLiteral("usage: bench_download [--size-mib N] [--small-mib N] [--runs N] [--dir DIR]"));
    }
    if (sizeMiB <= 0 || smallMiB <= 0)
        fail(QStringLiteral("sizes must be positive"));

    // The folder needs room for both served files and one download at a time: with the defaults
    // 1024 + 128 + 1024 = 2176 MiB. It is deleted with its content when this object is destroyed.
    QTemporaryDir work(baseDir + QStringLiteral("/vorn-bench-XXXXXX"));
    if (!work.isValid())
        fail(QStringLiteral("cannot create a folder in %1").arg(baseDir));
    const QString served = work.filePath(QStringLiteral("www"));
    const QString received = work.filePath(QStringLiteral("received"));
    QDir().mkpath(served);
    QDir().mkpath(received);

    // The shift is done in 64 bits; in a 32-bit int it would overflow from 2048 MiB on.
    const qint64 size = sizeMiB << 20;
    const qint64 smallSize = smallMiB << 20;
    out() << "writing " << sizeMiB << " MiB and " << smallMiB << " MiB of pseudo-random bytes to " << served
          << Qt::endl;
    writeFile(served + QStringLiteral("/big.bin"), size);
    writeFile(served + QStringLiteral("/small.bin"), smallSize);

    QProcess server;
    // The server's error output goes to the terminal, while its standard output stays readable
    // here because the port number arrives on it.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral("python3"), {QStringLiteral(VORN_TEST_SERVER_SCRIPT), QStringLiteral("--root"),
                                             served, QStringLiteral("--print-port"),
                                             QStringLiteral("--exit-on-stdin-eof")});
    if (!server.waitForStarted(10000) || !server.waitForReadyRead(20000))
        fail(QStringLiteral("the HTTP server did not start"));
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(QString::fromLatin1(server.readLine().trimmed()));
    const QUrl bigUrl(base + QStringLiteral("big.bin"));
    const QUrl smallUrl(base + QStringLiteral("small.bin"));
    const QString target = received + QStringLiteral("/big.bin");

    QByteArray md5sumOut;
    // This pass supplies the reference digest and also counts as the first timing, which is why
    // the loop below skips md5sum in round 0.
    double bestMd5sum = timeProcess(QStringLiteral("md5sum"), {served + QStringLiteral("/big.bin")}, &md5sumOut);
    // The first 32 characters of the output are the hex digest; upper case matches the form in
    // which the manager's digest is compared.
    const QString expectedMd5 = QString::fromLatin1(md5sumOut.left(32).toUpper());

    // Runs alternate, best of each counts: the first pass also warms the caches.
    double bestManager = 1e300, bestCurl = 1e300;
    qint64 peakBig = 0;
    // Gathers the digest checks of the big downloads and of the local hash passes; one mismatch
    // makes it false for good and decides the exit status.
    bool md5Ok = true;
    for (int r = 0; r < runs; ++r) {
        const ManagerRun m = runManager(bigUrl, received);
        md5Ok = md5Ok && m.md5 == expectedMd5;
        if (r > 0)
            bestMd5sum = qMin(bestMd5sum, timeProcess(QStringLiteral("md5sum"), {served + QStringLiteral("/big.bin")}));
        bestManager = qMin(bestManager, m.seconds);
        peakBig = qMax(peakBig, m.peakKiB);
        // Removing the target after each client lets the next one create the file anew and keeps
        // disk use to one download.
        QFile::remove(target);
        bestCurl = qMin(bestCurl, timeProcess(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"),
                                                                      QStringLiteral("--noproxy"), QStringLiteral("*"),
                                                                      QStringLiteral("-o"), target,
                                                                      bigUrl.toString()}));
        QFile::remove(target);
        out() << "  run " << r + 1 << ": manager " << QString::number(m.seconds, 'f', 3) << " s, peak "
              << QString::number(m.peakKiB / 1024.0, 'f', 1) << " MiB" << Qt::endl;
    }
    // One run is enough here, as only its peak memory is used, as the baseline for the flatness
    // check.
    const ManagerRun small = runManager(smallUrl, received);
    QFile::remove(received + QStringLiteral("/small.bin"));

    // The two MD5 implementations fed 1 MiB chunks from the file, best of the runs.
    QFile file(served + QStringLiteral("/big.bin"));
    if (!file.open(QIODevice::ReadOnly))
        fail(file.errorString());
    // Each pass rewinds the shared file and times reading, hashing and finishing the digest, so
    // both implementations carry the same read cost. A read error ends the loop like the end of
    // the file does, and then shows as a digest mismatch.
    const auto timeHash = [&](const std::function<void(const QByteArray &)> &add,
                              const std::function<QByteArray()> &result) {
        file.seek(0);
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            QByteArray chunk = file.read(1 << 20);
            if (chunk.isEmpty())
                break;
            add(chunk);
        }
        const QString digest = QString::fromLatin1(result().toHex().toUpper());
        md5Ok = md5Ok && digest == expectedMd5;
        return clock.nsecsElapsed() / 1e9;
    };
    double bestQt = 1e300, bestCrypto = 1e300;
    for (int r = 0; r < runs; ++r) {
        // A new hash object is needed for each pass, otherwise the bytes of the previous pass
        // would go into the digest.
        QCryptographicHash qtHash(QCryptographicHash::Md5);
        bestQt = qMin(bestQt, timeHash([&](const QByteArray &c) { qtHash.addData(c); },
                                       [&] { return qtHash.result(); }));
        qtx::Md5Worker worker;
        bestCrypto = qMin(bestCrypto, timeHash([&](const QByteArray &c) { worker.addData(c); },
                                               [&] { return worker.result(); }));
    }

    // Closing the pipe gives the server the end of input that --exit-on-stdin-eof waits for;
    // terminate() is the fallback after five seconds.
    server.closeWriteChannel();
    if (!server.waitForFinished(5000)) {
        server.terminate();
        server.waitForFinished(5000);
    }

    const double managerMBs = mbPerSecond(size, bestManager);
    const double curlMBs = mbPerSecond(size, bestCurl);
    const double md5sumMBs = mbPerSecond(size, bestMd5sum);
    // With the manager at 480 MB/s, curl at 800 and md5sum at 500, this ratio is 0.60 and misses
    // its target, while the one against the slower of the two is 0.96 and meets its own.
    const double ratio = managerMBs / curlMBs;
    // A verified download cannot beat the slower of the network and the hash.
    const double boundRatio = managerMBs / qMin(curlMBs, md5sumMBs);
    const double peakMiB = peakBig / 1024.0;
    const double smallPeakMiB = small.peakKiB / 1024.0;
    out() << "file size:          " << sizeMiB << " MiB, best of " << runs << " runs" << Qt::endl;
    out() << "manager (file mode): " << QString::number(managerMBs, 'f', 0) << " MB/s" << Qt::endl;
    out() << "curl -o:             " << QString::number(curlMBs, 'f', 0) << " MB/s" << Qt::endl;
    out() << "md5sum:              " << QString::number(md5sumMBs, 'f', 0) << " MB/s" << Qt::endl;
    // What a client that verifies its download needs: curl, then md5sum.
    out() << "curl -o, then md5sum: " << QString::number(mbPerSecond(size, bestCurl + bestMd5sum), 'f', 0)
          << " MB/s" << Qt::endl;
    out() << "throughput ratio manager/curl: " << QString::number(ratio, 'f', 2)
          << (ratio >= 0.8 ? "  (target >= 0.8: met)" : "  (target >= 0.8: MISSED)") << Qt::endl;
    out() << "throughput ratio manager/min(curl, md5sum): " << QString::number(boundRatio, 'f', 2)
          << (boundRatio >= 0.9 ? "  (target >= 0.9: met)" : "  (target >= 0.9: MISSED)") << Qt::endl;
    // Flat means less than 8 MiB above the small file's peak: 40 MiB against 35 passes, 50 against
    // 35 does not, though both are below 64.
    out() << "manager peak resident memory: " << QString::number(peakMiB, 'f', 1) << " MiB at " << sizeMiB
          << " MiB, " << QString::number(smallPeakMiB, 'f', 1) << " MiB at " << smallMiB << " MiB"
          << (peakMiB < 64 && peakMiB < smallPeakMiB + 8 ? "  (target < 64 MiB, flat: met)"
                                                         : "  (target < 64 MiB, flat: MISSED)")
          << Qt::endl;
    const double qtMBs = mbPerSecond(size, bestQt);
    const double cryptoMBs = mbPerSecond(size, bestCrypto);
    out() << "MD5: QCryptographicHash " << QString::number(qtMBs, 'f', 0) << " MB/s, libcrypto (the manager's, on its "
          << "worker) " << QString::number(cryptoMBs, 'f', 0) << " MB/s, ratio libcrypto/Qt "
          << QString::number(cryptoMBs / qtMBs, 'f', 2) << Qt::endl;
    out() << "MD5 of the downloads equals md5sum's: " << (md5Ok ? "yes" : "NO") << Qt::endl;
    // Missed speed or memory targets are only printed; a wrong digest alone turns the exit status
    // to 1 here.
    return md5Ok ? 0 : 1;
}
