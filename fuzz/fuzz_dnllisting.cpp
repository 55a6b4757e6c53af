// The server listing on a download page: the first line holds the patterns
// (blank-separated, one component each), the rest is the listing.  The page
// tests what lies in the download folder and fetches the rest, plain names
// from a local distribution folder, addresses through a proxy that refuses
// every connection (the output file is opened before the request).  Whatever
// the listing says, every file the run stores lies directly in the download
// folder: nothing appears, disappears or changes beside it, and no folder
// appears inside it.

#include "fuzz/fuzzsupport.h"
#include "install/compdata.h"
#include "install/downloadpage.h"
#include "qtx/downloadmanager.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkProxy>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

const char victimText[] = "beside the download folder\n";
const char *const sourceNames[] = {"core.tgz", "doc.tgz", "data-1.bin", "..", "x"};

QString areaPath()
{
    return vornfuzz::scratchPath() + QStringLiteral("/area");
}

QString downloadPath()
{
    return areaPath() + QStringLiteral("/download");
}

// A port that is bound but never listens: every connection to it is refused.
quint16 refusingPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        vornfuzz::fail("no refusing port");
    return ntohs(address.sin_port); // the descriptor stays open for the whole run
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

qtx::DownloadManager *manager = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    vornfuzz::initialise(argc, argv);
    // The page's console texts would bury libFuzzer's report.
    if (!std::freopen("/dev/null", "w", stdout))
        vornfuzz::fail("no /dev/null");
    const QString source = vornfuzz::scratchPath() + QStringLiteral("/source");
    QDir().mkpath(source);
    for (const char *name : sourceNames) {
        if (QLatin1String(name) != QLatin1String(".."))
            writeFile(source + QLatin1Char('/') + QLatin1String(name), QByteArray(name) + " contents\n");
    }
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), refusingPort()));
    manager = new qtx::DownloadManager; // outlives every input, as the run's one manager does
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    QStringList lines = splitListing(text);
    const QStringList patterns = lines.takeFirst().split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(0, 4);
    const QString area = areaPath();
    const QString folder = downloadPath();
    QDir(area).removeRecursively();
    QDir().mkpath(folder);
    writeFile(area + QStringLiteral("/victim.txt"), victimText);
    // Present and good for a listing that says so, a test for the others.
    writeFile(folder + QStringLiteral("/core.tgz"), "core.tgz contents\n");

    std::vector<std::unique_ptr<CCompData>> components;
    QList<CCompData *> chosen;
    for (const QString &p : patterns) {
        auto comp = std::make_unique<CCompData>();
        comp->name = comp->ref = p;
        comp->state = CCompData::Selected;
        auto *pattern = new CPatternData;
        pattern->pattern = p;
        pattern->matchListing(lines);
        comp->patterns << pattern;
        comp->pattern = pattern;
        for (const CChunkData *chunk : qAsConst(pattern->files)) {
            if (!chunk->name.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
                continue;
            const QString stored = storedFileName(chunk->name);
            if (stored.isEmpty() || stored.contains(QLatin1Char('/')) || stored == QLatin1String("..")
                || stored == QLatin1String("."))
                vornfuzz::fail("a listed address has no plain stored name", chunk->name);
        }
        chosen << comp.get();
        components.push_back(std::move(comp));
    }

    int mode = Setup;
    {
        CDownloadPage page(&mode);
        page.buildPage();
        page.setTaskUrl(QUrl::fromLocalFile(vornfuzz::scratchPath() + QStringLiteral("/source")));
        page.fillComponentTable(chosen);
        page.setDownloadDir(folder);
        QEventLoop loop;
        QObject::connect(&page, &CSetupDnlPage::downloadHasFinished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        page.startDownload(nullptr, manager);
        loop.exec();
        page.stopDownload();
    }

    const QStringList beside = QDir(area).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                                    | QDir::System);
    if (beside != QStringList({QStringLiteral("download"), QStringLiteral("victim.txt")}))
        vornfuzz::fail("the run changed the folder around the download folder", beside.join(QLatin1Char(' ')));
    if (readFile(area + QStringLiteral("/victim.txt")) != victimText)
        vornfuzz::fail("the run wrote beside the download folder");
    const QFileInfoList stored = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                                            | QDir::System);
    for (const QFileInfo &info : stored) {
        if (!info.isFile() || info.isSymLink())
            vornfuzz::fail("the run stored something that is no plain file", info.fileName());
    }
    return 0;
}
