// Hostile-input benchmark: inputs built to be slow to read, each at two sizes.
// Linear handling shows a time ratio near 2 between the sizes; a quadratic
// one near 4.
//
//   bench_hostile [--count 20000] [--runs 3]
//
// Inputs: a task file whose "directory" element has many "text" children and
// one whose element has many attributes (task-file preprocessing), and a
// bundle with many exclusion groups (applying it, checksum included).
#include "core/preprocess.h"
#include "qtx/xmlhelpers.h"
#include "update/updatedata.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <functional>

namespace {

struct Input
{
    qint64 bytes = 0;
    std::function<double()> run; // prepares, then returns the seconds of the measured step
};

QByteArray directoryTexts(int count)
{
    QByteArray xml = "<task><page><directory>";
    for (int i = 0; i < count; ++i)
        xml += "<text>t" + QByteArray::number(i) + "</text>";
    return xml + "<default>/opt/x</default></directory></page></task>";
}

QByteArray manyAttributes(int count)
{
    QByteArray xml = "<task><page";
    for (int i = 0; i < count; ++i)
        xml += " a" + QByteArray::number(i) + "=\"?win64:!expert\"";
    return xml + "/></task>";
}

// Preprocessing a task document; parsing it (also linear) is not measured.
Input preprocessInput(const QByteArray &xml)
{
    Input input;
    input.bytes = xml.size();
    input.run = [xml]() {
        QDomDocument document;
        if (!qtx::setXmlContent(&document, xml)) {
            std::fprintf(stderr, "fixture does not parse\n");
            std::exit(1);
        }
        QElapsedTimer timer;
        timer.start();
        preprocessTask(false, QStringLiteral("win64"), document);
        return timer.nsecsElapsed() / 1e9;
    };
    return input;
}

// A bundle whose every copy entry lies below an excluded path of its own
// group, so nothing is written and the exclusion lookup is all there is.
Input exclusionInput(const QString &dir, int count)
{
    const QString source = dir + QStringLiteral("/source");
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
        std::exit(1);
    }
    file.close();
    QStringList backup;
    QStringList destinations;
    QStringList sources;
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        backup << QStringLiteral("missing") + n << QStringLiteral(":") << QStringLiteral("excluded") + n
               << QStringLiteral(":");
        destinations << QStringLiteral("excluded") + n + QStringLiteral("/file");
        sources << source;
    }
    const QString bundles = dir + QStringLiteral("/bundles");
    const QString root = dir + QStringLiteral("/root");
    QDir().mkpath(bundles);
    QDir().mkpath(root);
    CUpdateData maker;
    const QString error = maker.makeBundle(bundles, QStringLiteral("9.0-001"), false, false,
                                           QStringLiteral("01.01.25"), QStringLiteral("bench"), destinations,
                                           sources, {}, {}, {}, backup, {}, {}, {}, {}, QString(), true, false);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "cannot build the bundle: %s\n", qPrintable(error));
        std::exit(1);
    }
    Input input;
    input.bytes = QFileInfo(bundles + QStringLiteral("/9.0-001.pck")).size();
    const QString md5 = maker.items.first()->checksum;
    input.run = [=]() {
        QElapsedTimer timer;
        timer.start();
        CUpdateData list;
        const QString result = list.applyBundle(QStringLiteral("9.0-001"), md5, bundles, root, nullptr,
                                                QString(), false, false);
        if (!result.isEmpty()) {
            std::fprintf(stderr, "apply failed: %s\n", qPrintable(result));
            std::exit(1);
        }
        return timer.nsecsElapsed() / 1e9;
    };
    return input;
}

double bestOf(const Input &input, int runs)
{
    double best = -1;
    for (int i = 0; i < runs; ++i) {
        const double seconds = input.run();
        if (best < 0 || seconds < best)
            best = seconds;
    }
    return best;
}

void compare(const char *name, const Input &small, const Input &large, int runs)
{
    const double t1 = bestOf(small, runs);
    const double t2 = bestOf(large, runs);
    std::printf("%-34s %8.0f KB %9.4f s   %8.0f KB %9.4f s   ratio %.2f\n", name, small.bytes / 1e3, t1,
                large.bytes / 1e3, t2, t1 > 0 ? t2 / t1 : 0.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int count = 20000;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--count"))
            count = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
    }
    if (count < 1 || runs < 1) {
        std::fprintf(stderr, "usage: bench_hostile [--count N] [--runs N]\n");
        return 2;
    }
    std::printf("input                              %-25s %-25s time ratio (linear: about 2)\n",
                qPrintable(QStringLiteral("%1 items").arg(count)), qPrintable(QStringLiteral("%1 items").arg(2 * count)));
    compare("directory with many text children", preprocessInput(directoryTexts(count)),
            preprocessInput(directoryTexts(2 * count)), runs);
    compare("element with many attributes", preprocessInput(manyAttributes(count)),
            preprocessInput(manyAttributes(2 * count)), runs);
    QTemporaryDir small;
    QTemporaryDir large;
    compare("bundle with many exclusion groups", exclusionInput(small.path(), count),
            exclusionInput(large.path(), 2 * count), runs);
    return 0;
}
