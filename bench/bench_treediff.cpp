// Tree comparison benchmark: the maintainer tools' diffTrees against
// `diff -rq` on the same two trees.
//
//   bench_treediff [--files 20000] [--size-mib 1024] [--big-mib 512] [--runs 3] [--dir DIR]
//   bench_treediff --walk [--depth 2000] [--levels 18] [--dir DIR]
//
// With --walk it times the tree walk (listTree) on a chain of folders
// --depth deep and on a lattice of --levels folders where each is reached by
// two links from the one before; target: each within one second.
//
// The trees hold one large file and many small ones; 1% of the small files
// differ (half of them in their last byte at the same size, so the whole
// file must be read, half in their size).  Each step runs in a child process
// under GNU time for its peak resident memory; the first round warms the
// page cache and the best of the runs is reported.
#include "benchsupport.h"

#include "update/updatedata.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace {

// Incompressible, cheap to make: xorshift noise.
void fill(QByteArray &block, quint64 &state)
{
    for (int i = 0; i + 8 <= block.size(); i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(block.data() + i, &state, 8);
    }
}

bool writeBoth(const QString &a, const QString &b, const QString &relative, qint64 size,
               quint64 &state, int change)
{
    QFile fa(a + relative);
    QFile fb(b + relative);
    if (!fa.open(QIODevice::WriteOnly) || !fb.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    while (size > 0) {
        fill(block, state);
        const qint64 n = qMin<qint64>(size, block.size());
        if (fa.write(block.constData(), n) != n)
            return false;
        size -= n;
        if (size == 0 && change == 1)
            block[int(n - 1)] = char(block.at(int(n - 1)) ^ 0x5a); // same size, last byte
        if (fb.write(block.constData(), n) != n)
            return false;
    }
    if (change == 2 && fb.write("+", 1) != 1) // one byte longer
        return false;
    return true;
}

bool makeTrees(const QString &a, const QString &b, int files, qint64 totalMiB, qint64 bigMiB,
               int *changed)
{
    quint64 state = 0x9E3779B97F4A7C15ull;
    *changed = 0;
    if (!QDir().mkpath(a) || !QDir().mkpath(b)
        || !writeBoth(a, b, QStringLiteral("/big.dat"), bigMiB << 20, state, 0))
        return false;
    const qint64 smallBytes = (totalMiB - bigMiB) << 20;
    const qint64 average = smallBytes / qMax(1, files - 1);
    for (int i = 1; i < files; ++i) {
        const QString dir = QStringLiteral("/d%1").arg(i / 100, 3, 10, QLatin1Char('0'));
        if ((i == 1 || i % 100 == 0) && !(QDir().mkpath(a + dir) && QDir().mkpath(b + dir)))
            return false;
        // Sizes spread from half to one and a half times the average.
        const qint64 size = average / 2 + qint64(state % quint64(average + 1));
        const int change = i % 100 == 50 ? 1 + (i / 100) % 2 : 0;
        if (change)
            ++*changed;
        if (!writeBoth(a, b, dir + QStringLiteral("/f%1.bin").arg(i), size, state, change))
            return false;
    }
    return true;
}

int childDiff(const QString &a, const QString &b, int expected)
{
    CUpdateData data;
    QStringList destinations, sources, removeList, permissions;
    const QString error = data.diffTrees(a, b, destinations, sources, removeList, permissions, false);
    if (!error.isEmpty() || sources.count() != expected) {
        std::fprintf(stderr, "diffTrees: %s, %d differing files, %d expected\n",
                     qPrintable(error), int(sources.count()), expected);
        return 1;
    }
    return 0;
}

} // namespace

// Seconds that listTree takes on the tree, or a negative number on failure.
double timeWalk(const QString &tree, int expectedFiles)
{
    CUpdateData data;
    QStringList destinations, sources, names, targets;
    QElapsedTimer timer;
    timer.start();
    const QString error = data.listTree(tree, destinations, sources, false, &names, &targets);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (!error.isEmpty() || sources.count() != expectedFiles) {
        std::fprintf(stderr, "listTree: %s, %d files, %d expected\n", qPrintable(error),
                     int(sources.count()), expectedFiles);
        return -1;
    }
    return seconds;
}

int walkBenchmark(const QStringList &args)
{
    int depth = 2000;
    int levels = 18;
    QString dir = QDir::tempPath();
    for (int i = 2; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--depth"))
            depth = qMax(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--levels"))
            levels = qMax(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--dir"))
            dir = args.at(i + 1);
    }
    QTemporaryDir work(QDir(dir).filePath(QStringLiteral("bench_treewalk-XXXXXX")));
    const QString deep = work.filePath(QStringLiteral("deep"));
    QString path = deep;
    for (int i = 0; i < depth; ++i)
        path += QStringLiteral("/d");
    QFile bottom(path + QStringLiteral("/f"));
    const QString lattice = work.filePath(QStringLiteral("lattice"));
    bool ok = work.isValid() && QDir().mkpath(path) && bottom.open(QIODevice::WriteOnly);
    bottom.close();
    for (int i = 0; ok && i < levels; ++i) {
        const QString level = lattice + QStringLiteral("/s%1").arg(i);
        QFile file(level + QStringLiteral("/f"));
        ok = QDir().mkpath(level) && file.open(QIODevice::WriteOnly);
        const QString next = QStringLiteral("../s%1").arg(i + 1);
        if (ok && i + 1 < levels)
            ok = QFile::link(next, level + QStringLiteral("/a")) && QFile::link(next, level + QStringLiteral("/b"));
    }
    if (!ok) {
        std::fprintf(stderr, "cannot write the trees in %s\n", qPrintable(dir));
        return 1;
    }
    const double deepSeconds = timeWalk(deep, 1);
    const double latticeSeconds = timeWalk(lattice, levels);
    if (deepSeconds < 0 || latticeSeconds < 0)
        return 1;
    std::printf("walk: %d folders deep %7.3f s; lattice of %d levels, two links each %7.3f s\n", depth,
                deepSeconds, levels, latticeSeconds);
    std::printf("targets: deep <= 1 s: %s; lattice <= 1 s: %s\n", deepSeconds <= 1.0 ? "met" : "MISSED",
                latticeSeconds <= 1.0 ? "met" : "MISSED");
    std::fflush(stdout);
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args.at(1) == QLatin1String("--child-diff"))
        return childDiff(args.at(2), args.at(3), args.at(4).toInt());
    if (args.size() >= 2 && args.at(1) == QLatin1String("--walk"))
        return walkBenchmark(args);

    int files = 20000;
    qint64 size = 1024;
    qint64 big = 512;
    int runs = 3;
    QString dir = QDir::tempPath();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--files"))
            files = qMax(2, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--size-mib"))
            size = args.at(i + 1).toLongLong();
        else if (args.at(i) == QLatin1String("--big-mib"))
            big = args.at(i + 1).toLongLong();
        else if (args.at(i) == QLatin1String("--runs"))
            runs = qMax(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--dir"))
            dir = args.at(i + 1);
    }
    QTemporaryDir work(QDir(dir).filePath(QStringLiteral("bench_treediff-XXXXXX")));
    const QString a = work.filePath(QStringLiteral("old"));
    const QString b = work.filePath(QStringLiteral("new"));
    int changed = 0;
    if (!work.isValid() || !makeTrees(a, b, files, size, big, &changed)) {
        std::fprintf(stderr, "cannot write the trees in %s\n", qPrintable(dir));
        return 1;
    }
    std::printf("trees: %d files, %lld MiB each (one of %lld MiB), %d differ\n", files, size, big,
                changed);
    std::fflush(stdout);

    const QString self = QCoreApplication::applicationFilePath();
    bench::Measure ours;
    bench::Measure theirs;
    ours.seconds = theirs.seconds = 1e9;
    for (int round = 0; round <= runs; ++round) {
        const bench::Measure m = bench::run({self, QStringLiteral("--child-diff"), a, b,
                                             QString::number(changed)});
        // diff exits 1 when the trees differ, as they do.
        const bench::Measure d = bench::shell(QStringLiteral("diff -rq '") + a + QStringLiteral("' '")
                                              + b + QStringLiteral("' > /dev/null"));
        if (m.status != 0 || d.status != 1) {
            std::fprintf(stderr, "a step failed (diffTrees %d, diff %d)\n", m.status, d.status);
            return 1;
        }
        if (round == 0)
            continue; // fills the page cache
        if (m.seconds < ours.seconds)
            ours.seconds = m.seconds;
        ours.peakKiB = qMax(ours.peakKiB, m.peakKiB);
        if (d.seconds < theirs.seconds)
            theirs.seconds = d.seconds;
        theirs.peakKiB = qMax(theirs.peakKiB, d.peakKiB);
    }
    const double ratio = ours.seconds / theirs.seconds;
    std::printf("diffTrees: %7.2f s  peak %6.1f MiB   | diff -rq: %7.2f s  peak %6.1f MiB   "
                "ratio %.2f  (best of %d)\n",
                ours.seconds, bench::mib(ours.peakKiB), theirs.seconds, bench::mib(theirs.peakKiB),
                ratio, runs);
    std::printf("targets: ratio <= 2.00: %s; peak < 64 MiB: %s\n", ratio <= 2.0 ? "met" : "MISSED",
                bench::mib(ours.peakKiB) < 64 ? "met" : "MISSED");
    std::fflush(stdout);
    return 0;
}
