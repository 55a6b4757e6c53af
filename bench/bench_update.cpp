// Update-road benchmark of the built program against a local HTTP server
// (tests/support/httpserver.py):
//
// 1. A full "-check-silent" run (task file, updates.xml of --records records,
//    restores.xml of --installed records) against one curl fetching the same
//    two files, best of --check-runs each.  Target: within 3 times.
// 2. An "-auto" run downloading and applying --bundles bundles of
//    --bundle-mib MiB each against "tar -xzf" of the same payload packed with
//    gzip -9, once at --small-mib and once at the full size, so the peak
//    memory can be seen to stay flat.  Target: within 1.5 times tar's time.
//
// 3. "-check-silent" runs on long lists, --long-records records and twice as
//    many (all but ten installed): the time should grow about twofold; and
//    one of --oversized-records records, past the build's size limit, which
//    is refused before it is parsed.  Best of --long-runs each.
//
//   bench_update [--records 500] [--installed 400] [--check-runs 20]
//                [--long-records 10000] [--oversized-records 60000] [--long-runs 3]
//                [--bundles 20] [--bundle-mib 50] [--small-mib 5] [--dir DIR]
//                [--check-only] [--auto-only]
#include "benchsupport.h"

#include "update/updatedata.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <functional>

namespace {

using bench::Filler;
using bench::Measure;
using bench::run;
using bench::shell;

const char task[] = "<task>\n<fetch type=\"updates_list\">updates.xml</fetch>\n"
                    "<page template=\"update_list\"><next>1</next></page>\n"
                    "<page template=\"downloads\"><next>1</next></page>\n"
                    "<page template=\"update\"></page>\n</task>\n";

// Wide enough that the ids of every list here sort in list order.
QString id(int n)
{
    return QStringLiteral("9.0-%1").arg(n, 6, 10, QLatin1Char('0'));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A suite folder with the program in VORN/bin and an empty restore directory.
QString makeSuite(const QString &base)
{
    QDir(base).removeRecursively();
    QDir().mkpath(base + QStringLiteral("/VORN/bin"));
    QDir().mkpath(base + QStringLiteral("/VORN/restore"));
    const QString program = base + QStringLiteral("/VORN/bin/vornsm");
    QFile::copy(QStringLiteral(VORNSM_PATH), program);
    return program;
}

class Server
{
public:
    bool start(const QString &root)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("python3"),
                        {QStringLiteral(VORN_TEST_SERVER_SCRIPT), QStringLiteral("--root"), root,
                         QStringLiteral("--print-port"), QStringLiteral("--exit-on-stdin-eof")});
        if (!m_process.waitForStarted() || !m_process.waitForReadyRead(10000))
            return false;
        m_url = QStringLiteral("http://127.0.0.1:%1").arg(QString::fromLatin1(m_process.readLine().trimmed()));
        return true;
    }
    ~Server()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    QString url() const { return m_url; }

private:
    QProcess m_process;
    QString m_url;
};

Measure best(int runs, const std::function<Measure()> &step)
{
    Measure m = step();
    for (int i = 1; i < runs; ++i) {
        const Measure next = step();
        if (next.seconds < m.seconds)
            m = next;
    }
    return m;
}

// Serves a task file and an updates.xml of `records` records from
// dir/served, and makes a suite in dir/suite whose restore list holds the
// first `installed` of them.
bool makeCheckSite(const QString &dir, int records, int installed)
{
    const QString served = dir + QStringLiteral("/served");
    CUpdateData list;
    for (int i = 1; i <= records; ++i) {
        auto *item = new CUpdateItem;
        item->id = id(i);
        item->date = QStringLiteral("2026-01-01");
        item->description = QStringLiteral("Update %1: fixes and improvements of the suite's programs").arg(i);
        item->checksum = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
        item->size = 1000 + i;
        item->fullsize = 3000 + i;
        list.items.append(item);
    }
    writeFile(served + QStringLiteral("/sm_task.xml"), task);
    if (!list.writeUpdatesFile(served + QStringLiteral("/updates.xml")).isEmpty())
        return false;
    makeSuite(dir + QStringLiteral("/suite"));
    while (list.items.count() > installed)
        delete list.items.takeLast();
    return list.writeUpdatesFile(dir + QStringLiteral("/suite/VORN/restore/restores.xml")).isEmpty();
}

Measure checkRun(const QString &dir, const Server &server, int runs, QByteArray *result)
{
    const QString program = dir + QStringLiteral("/suite/VORN/bin/vornsm");
    const QString file = dir + QStringLiteral("/check-result");
    const Measure check = best(runs, [&] {
        return run({program, QStringLiteral("-uri"), server.url(), QStringLiteral("-check-silent"), file});
    });
    QFile out(file);
    out.open(QIODevice::ReadOnly);
    *result = out.readAll();
    return check;
}

bool checkBench(const QString &base, int records, int installed, int runs)
{
    const QString dir = base + QStringLiteral("/check");
    Server server;
    if (!makeCheckSite(dir, records, installed) || !server.start(dir + QStringLiteral("/served")))
        return false;
    QByteArray result;
    const Measure check = checkRun(dir, server, runs, &result);
    const Measure curl = best(runs, [&] {
        return run({QStringLiteral("curl"), QStringLiteral("-sf"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                    QStringLiteral("-o"), QStringLiteral("/dev/null"), server.url() + QStringLiteral("/sm_task.xml?"),
                    server.url() + QStringLiteral("/updates.xml")});
    });
    std::printf("check-silent, %d records, %d installed: result \"%s\"\n", records, installed, result.constData());
    std::printf("  vornsm -check-silent  %8.3f s  peak %6ld KiB\n", check.seconds, check.peakKiB);
    std::printf("  curl, both files      %8.3f s  peak %6ld KiB\n", curl.seconds, curl.peakKiB);
    std::printf("  ratio vornsm/curl     %8.2f  (target at most 3)\n\n", check.seconds / curl.seconds);
    return check.status == 0 || check.status == records - installed;
}

// Long lists: a check of `records` and of twice as many records, all but ten
// installed, should take about twice the time (the lists are compared by id
// through an index); a list past the build's size limit is refused before it
// is parsed, so its peak memory is about that of its download.
bool longListBench(const QString &base, int records, int oversized, int runs)
{
    struct Step
    {
        int records;
        Measure measure;
        QByteArray result;
    };
    QList<Step> steps{{records, {}, {}}, {2 * records, {}, {}}, {oversized, {}, {}}};
    for (int i = 0; i < steps.size(); ++i) {
        const QString dir = base + QStringLiteral("/long%1").arg(i);
        // The oversized list meets a short restore list: its peak is the download's.
        const int installed = i < 2 ? steps[i].records - 10 : 10;
        Server server;
        if (!makeCheckSite(dir, steps[i].records, installed) || !server.start(dir + QStringLiteral("/served")))
            return false;
        steps[i].measure = checkRun(dir, server, runs, &steps[i].result);
        QDir(dir).removeRecursively();
    }
    std::printf("check-silent on long lists (all but ten installed; the last, past the size limit of %d "
                "characters, with ten installed):\n",
                VORN_MAX_UPDATE_LIST);
    for (const Step &step : steps)
        std::printf("  %7d records  %8.3f s  peak %7ld KiB  result \"%s\"\n", step.records, step.measure.seconds,
                    step.measure.peakKiB, step.result.constData());
    std::printf("  time ratio %d/%d records %6.2f  (target near 2, never near 4)\n\n", 2 * records, records,
                steps[1].measure.seconds / steps[0].measure.seconds);
    return steps[0].result == QByteArray::number(10) + ' ' + QByteArray::number(records)
        && steps[1].result == "10 " + QByteArray::number(2 * records) && steps[2].result == "0 10";
}

bool autoBench(const QString &dir, int bundles, qint64 bundleBytes)
{
    const QString served = dir + QStringLiteral("/auto-served");
    const QString payload = dir + QStringLiteral("/payload");
    const QString tars = dir + QStringLiteral("/tars");
    QDir(served).removeRecursively();
    QDir(payload).removeRecursively();
    QDir(tars).removeRecursively();
    QDir().mkpath(tars);
    writeFile(served + QStringLiteral("/sm_task.xml"), task);

    // Each bundle: five files under VORN/data/<n>/.
    Filler filler(7);
    QByteArray block(1 << 20, Qt::Uninitialized);
    CUpdateData list;
    for (int n = 1; n <= bundles; ++n) {
        QStringList destinations;
        QStringList sources;
        for (int k = 0; k < 5; ++k) {
            const QString relative = QStringLiteral("VORN/data/%1/part%2.bin").arg(n).arg(k);
            const QString path = payload + QLatin1Char('/') + relative;
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly))
                return false;
            for (qint64 left = bundleBytes / 5; left > 0; left -= block.size()) {
                filler.fill(block);
                f.write(block.constData(), qMin<qint64>(left, block.size()));
            }
            destinations << relative;
            sources << path;
        }
        const QString error = list.makeBundle(served, id(n), false, false, QStringLiteral("2026-01-01"),
                                              QStringLiteral("bench"), destinations, sources, {}, {}, {}, {}, {},
                                              {}, {}, {}, QString(), true, false);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return false;
        }
        const Measure packed = shell(QStringLiteral("tar -C '%1' -cf - VORN/data/%2 | gzip -9 > '%3/%2.tar.gz'")
                                         .arg(payload).arg(n).arg(tars));
        if (packed.status != 0)
            return false;
    }

    Server server;
    if (!server.start(served))
        return false;
    const QString program = makeSuite(dir + QStringLiteral("/auto"));
    // Its console report is long; only the time counts here.
    const Measure update = shell(QStringLiteral("exec '%1' -uri %2 -auto > /dev/null").arg(program, server.url()));
    const QString target = dir + QStringLiteral("/untar");
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    const Measure tar = shell(QStringLiteral("for f in '%1'/*.tar.gz; do tar -xzf \"$f\" -C '%2' || exit 1; done")
                                  .arg(tars, target));
    const bool applied = QFileInfo::exists(dir + QStringLiteral("/auto/VORN/data/%1/part4.bin").arg(bundles));
    std::printf("-auto, %d bundles of %lld MiB (%s)\n", bundles, bundleBytes >> 20,
                applied ? "all applied" : "NOT APPLIED");
    std::printf("  vornsm -auto (download and apply) %8.3f s  peak %7ld KiB\n", update.seconds, update.peakKiB);
    std::printf("  tar -xzf                          %8.3f s  peak %7ld KiB\n", tar.seconds, tar.peakKiB);
    std::printf("  ratio vornsm/tar                  %8.2f  (target at most 1.5)\n\n", update.seconds / tar.seconds);
    QDir(dir + QStringLiteral("/auto")).removeRecursively();
    QDir(target).removeRecursively();
    return applied;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto value = [&](const char *name, int fallback) {
        const int i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt() : fallback;
    };
    const int i = args.indexOf(QStringLiteral("--dir"));
    const QString base = i >= 0 && i + 1 < args.size() ? args.at(i + 1) : QDir::tempPath();
    QTemporaryDir work(base + QStringLiteral("/bench_update-XXXXXX"));
    if (!work.isValid())
        return 1;
    bool ok = true;
    if (!args.contains(QStringLiteral("--auto-only")))
        ok = checkBench(work.path(), value("--records", 500), value("--installed", 400), value("--check-runs", 20))
            && ok;
    if (!args.contains(QStringLiteral("--auto-only")))
        ok = longListBench(work.path(), value("--long-records", 10000), value("--oversized-records", 60000),
                           value("--long-runs", 3))
            && ok;
    if (!args.contains(QStringLiteral("--check-only"))) {
        const int bundles = value("--bundles", 20);
        ok = autoBench(work.path(), bundles, qint64(value("--small-mib", 5)) << 20) && ok;
        ok = autoBench(work.path(), bundles, qint64(value("--bundle-mib", 50)) << 20) && ok;
    }
    return ok ? 0 : 1;
}
