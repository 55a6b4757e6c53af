// A Setup download through the download page against curl: package files of
// chosen components served from 127.0.0.1, half of them already present and
// good in the download folder.
//
//   bench_dnlpage [--size-mib N] [--files N] [--small-mib N] [--runs N] [--dir DIR]
//
// The page tests every file (the present half by MD5), and fetches and checks
// the missing half.  The comparison, in the same run: curl fetching only the
// missing half over one connection and md5sum of the present half, one after
// the other and side by side (the limit of a page that overlaps them).  Each
// page run is a child process of its own (this program with --fetch), so its
// peak resident memory (VmHWM) is the page's and the manager's alone; a run at
// a smaller total shows whether that peak grows with the download.

#include "install/compdata.h"
#include "install/downloadpage.h"
#include "benchsupport.h"
#include "nginxserver.h"
#include "qtx/downloadmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

using bench::fail;
using bench::out;
using bench::peakResidentKiB;
using bench::timeProcess;

// Writes size pseudo-random bytes and returns their MD5 in hexadecimal.
QByteArray writeFile(const QString &path, qint64 size, quint64 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint64 x = 0x9E3779B97F4A7C15ull ^ (seed * 0x100000001B3ull);
    for (qint64 written = 0; written < size;) {
        quint64 *words = reinterpret_cast<quint64 *>(block.data());
        for (int i = 0; i < block.size() / 8; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            words[i] = x;
        }
        const qint64 n = qMin<qint64>(block.size(), size - written);
        if (file.write(block.constData(), n) != n)
            fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        hash.addData(block.constData(), int(n));
        written += n;
    }
    return hash.result().toHex();
}

// Child mode: one run of the page over the listing, then "seconds complete
// peakKiB" on stdout.
int fetch(const QUrl &base, const QString &directory, const QString &listingPath)
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QFile listingFile(listingPath);
    if (!listingFile.open(QIODevice::ReadOnly))
        fail(listingFile.errorString());
    const QStringList lines = splitListing(QString::fromUtf8(listingFile.readAll()));

    // Ten components of twenty files each, as a real distribution splits them.
    QList<CCompData *> components;
    for (int c = 0; c < 10; ++c) {
        auto *comp = new CCompData;
        comp->name = comp->ref = QStringLiteral("part%1").arg(c);
        comp->state = CCompData::Selected;
        auto *pattern = new CPatternData;
        pattern->pattern = QStringLiteral("pkg%1-").arg(c);
        pattern->matchListing(lines);
        comp->patterns << pattern;
        comp->pattern = pattern;
        components << comp;
    }

    int mode = Setup;
    CDownloadPage page(&mode);
    page.buildPage();
    page.setTaskUrl(base);
    page.fillComponentTable(components);
    page.setDownloadDir(directory);
    qtx::DownloadManager manager;
    QObject::connect(&page, &CSetupDnlPage::downloadHasFinished, &QCoreApplication::quit);
    QElapsedTimer clock;
    clock.start();
    page.startDownload(nullptr, &manager);
    QCoreApplication::exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    out() << QString::number(seconds, 'f', 4) << ' ' << (page.isComplete() ? 1 : 0) << ' ' << peakResidentKiB()
          << Qt::endl;
    qDeleteAll(components);
    return 0;
}

struct PageRun
{
    double seconds = 0;
    qint64 peakKiB = 0;
};

PageRun runPage(const QString &base, const QString &directory, const QString &listing)
{
    QByteArray line;
    timeProcess(QCoreApplication::applicationFilePath(), {QStringLiteral("--fetch"), base, directory, listing},
                &line);
    const QList<QByteArray> fields = line.trimmed().split(' ');
    if (fields.size() != 3 || fields[1] != "1")
        fail(QStringLiteral("the page did not complete: %1").arg(QString::fromUtf8(line)));
    return {fields[0].toDouble(), fields[2].toLongLong()};
}

// One distribution: files served, a listing, and the present half copied
// into the download folder.
struct Distribution
{
    QString served;
    QString received;
    QString listing;
    QStringList names;
    QStringList missing;
    QStringList present;
};

Distribution makeDistribution(const QString &root, qint64 totalBytes, int files)
{
    Distribution d;
    d.served = root + QStringLiteral("/www");
    d.received = root + QStringLiteral("/received");
    d.listing = root + QStringLiteral("/listing.txt");
    QDir().mkpath(d.served);
    QDir().mkpath(d.received);
    QByteArray listing;
    for (int i = 0; i < files; ++i) {
        // Sizes vary around the mean, in pairs that add up to twice the mean,
        // so the total is exact and both halves carry about half of it.
        const qint64 mean = totalBytes / files;
        const int pair = i / 2;
        const qint64 spread = (mean / 4) * (pair % 5) / 5 * ((pair % 2) ? 1 : -1) * ((i % 2) ? 1 : -1);
        const qint64 size = (i == files - 1 && files % 2) ? totalBytes - mean * (files - 1)
                                                         : mean + spread + (i == files - 1 ? totalBytes % files : 0);
        const QString name = QStringLiteral("pkg%1-%2.bin").arg(i % 10).arg(i, 3, 10, QLatin1Char('0'));
        const QByteArray md5 = writeFile(d.served + QLatin1Char('/') + name, size, quint64(i) + 1);
        listing += md5 + ' ' + QByteArray::number(size) + ' ' + name.toLatin1() + '\n';
        d.names << name;
        if (i % 2) {
            d.missing << name;
        } else {
            d.present << name;
            if (!QFile::copy(d.served + QLatin1Char('/') + name, d.received + QLatin1Char('/') + name))
                fail(QStringLiteral("cannot copy %1").arg(name));
        }
    }
    QFile file(d.listing);
    if (!file.open(QIODevice::WriteOnly) || file.write(listing) != listing.size())
        fail(QStringLiteral("cannot write the listing"));
    return d;
}

void removeMissingHalf(const Distribution &d)
{
    for (const QString &name : d.missing)
        QFile::remove(d.received + QLatin1Char('/') + name);
}

struct Reference
{
    double oneAfterTheOther = 0; // curl, then md5sum
    double sideBySide = 0;       // both at once: the limit of a page that overlaps them
};

// curl over one connection for the missing half and md5sum of the present
// half, first one after the other, then side by side.
Reference runCurlAndMd5sum(const Distribution &d, const QString &base)
{
    QStringList curlArgs{QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--noproxy"), QStringLiteral("*")};
    for (const QString &name : d.missing)
        curlArgs << QStringLiteral("-o") << d.received + QLatin1Char('/') + name << base + name;
    QStringList md5Args;
    for (const QString &name : d.present)
        md5Args << d.received + QLatin1Char('/') + name;
    Reference r;
    QByteArray sums;
    removeMissingHalf(d);
    if (!d.missing.isEmpty())
        r.oneAfterTheOther += timeProcess(QStringLiteral("curl"), curlArgs);
    // md5sum without a file would read standard input.
    if (!d.present.isEmpty())
        r.oneAfterTheOther += timeProcess(QStringLiteral("md5sum"), md5Args, &sums);

    removeMissingHalf(d);
    QProcess curl, md5sum;
    for (QProcess *p : {&curl, &md5sum})
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    if (!d.missing.isEmpty())
        curl.start(QStringLiteral("curl"), curlArgs);
    if (!d.present.isEmpty())
        md5sum.start(QStringLiteral("md5sum"), md5Args);
    for (QProcess *p : {&curl, &md5sum}) {
        if (p->state() == QProcess::NotRunning)
            continue;
        if (!p->waitForFinished(-1) || p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0)
            fail(QStringLiteral("%1 failed").arg(p->program()));
        p->readAllStandardOutput();
    }
    r.sideBySide = clock.nsecsElapsed() / 1e9;
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--fetch"))
        return fetch(QUrl(args.value(2)), args.value(3), args.value(4));

    qint64 sizeMiB = 1024, smallMiB = 128;
    int files = 200;
    int runs = 3;
    QString baseDir = QDir::tempPath();
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args[i];
        const QString v = args.value(i + 1);
        if (a == QLatin1String("--size-mib")) sizeMiB = v.toLongLong(), ++i;
        else if (a == QLatin1String("--small-mib")) smallMiB = v.toLongLong(), ++i;
        else if (a == QLatin1String("--files")) files = v.toInt(), ++i;
        else if (a == QLatin1String("--runs")) runs = qMax(1, v.toInt()), ++i;
        else if (a == QLatin1String("--dir")) baseDir = v, ++i;
        else fail(QStringLiteral("usage: bench_dnlpage [--size-mib N] [--files N] [--small-mib N] [--runs N] [--dir DIR]"));
    }
    if (sizeMiB <= 0 || smallMiB <= 0 || files < 2)
        fail(QStringLiteral("sizes must be positive and there must be two files at least"));

    QTemporaryDir work(baseDir + QStringLiteral("/vorn-bench-XXXXXX"));
    if (!work.isValid())
        fail(QStringLiteral("cannot create a folder in %1").arg(baseDir));
    out() << "writing " << files << " files of " << sizeMiB << " MiB in all (and " << smallMiB << " MiB) to "
          << work.path() << Qt::endl;
    const Distribution big = makeDistribution(work.filePath(QStringLiteral("big")), sizeMiB << 20, files);
    const Distribution small = makeDistribution(work.filePath(QStringLiteral("small")), smallMiB << 20, files);

    // nginx where it is installed, as users meet a distribution; else the
    // test server.
    QString root;
    std::unique_ptr<vorntest::NginxServer> nginx;
    QProcess server;
    if (!vorntest::NginxServer::program().isEmpty()) {
        nginx = std::make_unique<vorntest::NginxServer>(work.path());
        if (!nginx->start())
            fail(QStringLiteral("nginx did not start: %1").arg(nginx->errorString()));
        root = nginx->baseUrl() + QLatin1Char('/');
    } else {
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(QStringLiteral("python3"), {QStringLiteral(VORN_TEST_SERVER_SCRIPT), QStringLiteral("--root"),
                                                 work.path(), QStringLiteral("--print-port"),
                                                 QStringLiteral("--exit-on-stdin-eof")});
        if (!server.waitForStarted(10000) || !server.waitForReadyRead(20000))
            fail(QStringLiteral("the HTTP server did not start"));
        root = QStringLiteral("http://127.0.0.1:%1/").arg(QString::fromLatin1(server.readLine().trimmed()));
    }
    out() << "served by " << (nginx ? "nginx" : "the test server") << Qt::endl;
    const QString bigBase = root + QStringLiteral("big/www/");
    const QString smallBase = root + QStringLiteral("small/www/");

    // Runs alternate, best of each counts: the first pass also warms the caches.
    double bestPage = 1e300, bestSum = 1e300, bestSide = 1e300;
    qint64 peakBig = 0;
    for (int r = 0; r < runs; ++r) {
        removeMissingHalf(big);
        const PageRun p = runPage(bigBase, big.received, big.listing);
        bestPage = qMin(bestPage, p.seconds);
        peakBig = qMax(peakBig, p.peakKiB);
        const Reference c = runCurlAndMd5sum(big, bigBase);
        bestSum = qMin(bestSum, c.oneAfterTheOther);
        bestSide = qMin(bestSide, c.sideBySide);
        out() << "  run " << r + 1 << ": page " << QString::number(p.seconds, 'f', 3) << " s, curl + md5sum "
              << QString::number(c.oneAfterTheOther, 'f', 3) << " s, side by side "
              << QString::number(c.sideBySide, 'f', 3) << " s, page peak "
              << QString::number(p.peakKiB / 1024.0, 'f', 1) << " MiB" << Qt::endl;
    }
    removeMissingHalf(small);
    const PageRun smallRun = runPage(smallBase, small.received, small.listing);

    if (nginx) {
        nginx->stop();
    } else {
        server.closeWriteChannel();
        if (!server.waitForFinished(5000)) {
            server.terminate();
            server.waitForFinished(5000);
        }
    }

    const double sumRatio = bestPage / bestSum;
    const double sideRatio = bestPage / bestSide;
    const double peakMiB = peakBig / 1024.0;
    const double smallPeakMiB = smallRun.peakKiB / 1024.0;
    const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    out() << "distribution: " << files << " files, " << sizeMiB << " MiB, half present; best of " << runs
          << " runs" << Qt::endl;
    out() << "download page:                               " << QString::number(bestPage, 'f', 2) << " s" << Qt::endl;
    out() << "curl (missing half), then md5sum (the rest): " << QString::number(bestSum, 'f', 2) << " s" << Qt::endl;
    out() << "curl and md5sum side by side:                " << QString::number(bestSide, 'f', 2) << " s"
          << Qt::endl;
    out() << "time ratio page/(curl + md5sum): " << QString::number(sumRatio, 'f', 2) << "  (target <= 1.0: "
          << verdict(sumRatio <= 1.0) << ")" << Qt::endl;
    out() << "time ratio page/side by side:    " << QString::number(sideRatio, 'f', 2) << "  (target <= 1.3: "
          << verdict(sideRatio <= 1.3) << ")" << Qt::endl;
    out() << "page peak resident memory: " << QString::number(peakMiB, 'f', 1) << " MiB at " << sizeMiB << " MiB, "
          << QString::number(smallPeakMiB, 'f', 1) << " MiB at " << smallMiB << " MiB  (target < 64 MiB: "
          << verdict(peakMiB < 64 && smallPeakMiB < 64) << ")" << Qt::endl;
    return 0;
}
