// Bundle benchmark: builds and applies a bundle of a few large and many
// small files and compares with tar and gzip on the same files.
//
//   bench_bundle [--size-mib 1024] [--small-mib 256] [--runs 2] [--dir DIR]
//
// Every measured step runs in a child process of its own under GNU time, so
// its peak resident memory is its own (a child spawned directly would be
// charged with this process's memory at exec); for the tar | gzip pipeline it
// is that of its largest process.
#include "benchsupport.h"

#include "update/updatedata.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

using bench::Filler;
using bench::Measure;
using bench::run;
using bench::shell;

// Fills dir with exactly total bytes and adds one to *files for each file written, so the caller
// must start the counter at zero. The first failed open or short write ends it with false and
// leaves the partial tree behind.
bool writeTree(const QString &dir, qint64 total, int *files)
{
    Filler filler(42);
    // One block of 1 MiB is refilled for each chunk, so memory use stays the same however large a
    // file is; only the first n bytes of the last fill are written.
    QByteArray block(1 << 20, Qt::Uninitialized);
    const auto writeOne = [&](const QString &path, qint64 size) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        while (size > 0) {
            filler.fill(block);
            const qint64 n = qMin<qint64>(size, block.size());
            if (f.write(block.constData(), n) != n)
                return false;
            size -= n;
        }
        ++*files;
        return true;
    };
    // Three quarters in four large files, the rest in small ones of 1 to 64 KiB.
    const qint64 large = total * 3 / 16;
    for (int i = 0; i < 4; ++i) {
        if (!writeOne(QStringLiteral("%1/lib/large%2.so").arg(dir).arg(i), large))
            return false;
    }
    // Subtracting the rounded size four times leaves the rounding remainder to the small files, so
    // the sum stays exact. For 1024 MiB, large is 192 MiB, the four take 768 MiB and 256 MiB are
    // left.
    qint64 left = total - 4 * large;
    for (int i = 0; left > 0; ++i) {
        // The remainder is below 64512, so a size never exceeds 65535 bytes. The last file is cut
        // to what is left and can be shorter than 1 KiB.
        const qint64 size = qMin<qint64>(left, 1024 + qint64(filler.next() % (63 * 1024)));
        // The small files are spread over up to 97 folders: number 100 becomes share/d3/f100.dat.
        if (!writeOne(QStringLiteral("%1/share/d%2/f%3.dat").arg(dir).arg(i % 97).arg(i), size))
            return false;
        left -= size;
    }
    return true;
}

// Runs in the child process. It shares no memory with the later apply step, so the bundle's
// checksum is passed on in a file named md5 beside the bundle. The return value becomes the exit
// status that benchOne tests.
int childBuild(const QString &src, const QString &out)
{
    CUpdateData list;
    // The version string must match the one in childApply and the .pck file name whose size
    // benchOne reads.
    const QString error = list.makeBundle(out, QStringLiteral("9.0-001"), false, false, QStringLiteral("d"),
                                          QStringLiteral("bench"), {QStringLiteral("/")}, {src}, {}, {}, {},
                                          {}, {}, {}, {}, {}, QString(), false, false);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "build: %s\n", qPrintable(error));
        return 1;
    }
    QFile md5(out + QStringLiteral("/md5"));
    return md5.open(QIODevice::WriteOnly) && md5.write(list.items.first()->checksum.toLatin1()) > 0 ? 0 : 1;
}

int childApply(const QString &bundles, const QString &root)
{
    QFile md5File(bundles + QStringLiteral("/md5"));
    if (!md5File.open(QIODevice::ReadOnly))
        return 1;
    CUpdateData list;
    const QString error = list.applyBundle(QStringLiteral("9.0-001"), QString::fromLatin1(md5File.readAll()),
                                           bundles, root, nullptr, QString(), false, false);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "apply: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

// Counts files at every depth, hidden ones included, but not folders. Unlike writeTree it sets
// *files to zero first.
qint64 treeBytes(const QString &dir, int *files)
{
    qint64 total = 0;
    *files = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
        ++*files;
    }
    return total;
}

double mib(long kib) { return kib / 1024.0; }

// Writes one tree, builds the bundle and the tar.gz from it once each, then unpacks both as often
// as runs says. A failed step returns false, and the temporary folder with everything in it is
// removed on each way out.
bool benchOne(const QString &self, const QString &base, qint64 mibSize, int runs)
{
    QTemporaryDir work(base + QStringLiteral("/bench_bundle-XXXXXX"));
    if (!work.isValid())
        return false;
    const QString src = work.filePath(QStringLiteral("src"));
    const QString out = work.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    int files = 0;
    std::printf("\n== %lld MiB: writing the files ...\n", mibSize);
    std::fflush(stdout);
    if (!writeTree(src, mibSize << 20, &files))
        return false;

    const Measure build = run({self, QStringLiteral("--child-build"), src, out});
    const Measure tarBuild = shell(QStringLiteral("tar -C '%1' -cf - . | gzip -9 > '%2/ref.tar.gz'").arg(src, out));
    if (build.status != 0 || tarBuild.status != 0)
        return false;
    const qint64 bundleSize = QFileInfo(out + QStringLiteral("/9.0-001.pck")).size();
    const qint64 tarSize = QFileInfo(out + QStringLiteral("/ref.tar.gz")).size();

    Measure apply, tarApply;
    // The start value is larger than any real time, so the first run replaces it. Over the runs
    // the shortest time is kept but the highest memory peak, since the peak is held against an
    // upper limit.
    apply.seconds = tarApply.seconds = 1e30;
    for (int r = 0; r < runs; ++r) {
        const QString root = work.filePath(QStringLiteral("root"));
        const QString tarRoot = work.filePath(QStringLiteral("tarroot"));
        // Both targets start empty in each run; leftovers would turn unpacking into overwriting
        // and distort the file counts below.
        QDir(root).removeRecursively();
        QDir(tarRoot).removeRecursively();
        QDir().mkpath(root);
        QDir().mkpath(tarRoot);
        // Writes pending data to disk first, so that the timed step does not compete with the
        // write-back of the step before it.
        shell(QStringLiteral("sync"));
        const Measure t = shell(QStringLiteral("tar -C '%1' -xzf '%2/ref.tar.gz'").arg(tarRoot, out));
        shell(QStringLiteral("sync"));
        const Measure a = run({self, QStringLiteral("--child-apply"), out, root});
        if (a.status != 0 || t.status != 0)
            return false;
        int appliedFiles = 0, tarFiles = 0;
        const qint64 appliedBytes = treeBytes(root, &appliedFiles);
        const qint64 tarBytes = treeBytes(tarRoot, &tarFiles);
        // Both trees must hold as many files as were written and the same number of bytes as each
        // other; contents are not compared.
        if (appliedFiles != files || tarFiles != files || appliedBytes != tarBytes) {
            std::printf("trees differ: %d/%d files, %lld/%lld bytes\n", appliedFiles, tarFiles,
                        appliedBytes, tarBytes);
            return false;
        }
        if (a.seconds < apply.seconds)
            apply.seconds = a.seconds;
        if (t.seconds < tarApply.seconds)
            tarApply.seconds = t.seconds;
        apply.peakKiB = qMax(apply.peakKiB, a.peakKiB);
        tarApply.peakKiB = qMax(tarApply.peakKiB, t.peakKiB);
    }

    std::printf("files: %d (4 large, %d small), %lld MiB; bundle %.1f MiB, tar.gz %.1f MiB\n", files,
                files - 4, mibSize, bundleSize / 1048576.0, tarSize / 1048576.0);
    std::printf("build : %7.2f s  peak %6.1f MiB   | tar -cf - | gzip -9: %7.2f s  peak %6.1f MiB   ratio %.2f\n",
                build.seconds, mib(build.peakKiB), tarBuild.seconds, mib(tarBuild.peakKiB),
                build.seconds / tarBuild.seconds);
    std::printf("apply : %7.2f s  peak %6.1f MiB   | tar -xzf           : %7.2f s  peak %6.1f MiB   ratio %.2f  (best of %d)\n",
                apply.seconds, mib(apply.peakKiB), tarApply.seconds, mib(tarApply.peakKiB),
                apply.seconds / tarApply.seconds, runs);
    // The verdicts are only printed: a missed target changes neither the return value nor the exit
    // code.
    std::printf("targets: apply ratio <= 1.50: %s; apply peak < 64 MiB: %s\n",
                apply.seconds / tarApply.seconds <= 1.5 ? "met" : "MISSED",
                mib(apply.peakKiB) < 64 ? "met" : "MISSED");
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The child modes come before the option loop, since benchOne starts this same program again
    // with these words and two paths.
    if (args.size() == 4 && args.at(1) == QLatin1String("--child-build"))
        return childBuild(args.at(2), args.at(3));
    if (args.size() == 4 && args.at(1) == QLatin1String("--child-apply"))
        return childApply(args.at(2), args.at(3));

    qint64 size = 1024;
    qint64 small = 256;
    int runs = 2;
    QString dir = QDir::tempPath();
    // Options are read as name and value pairs. An unknown name is skipped together with its
    // value, and a last name without a value is ignored.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--size-mib"))
            size = args.at(i + 1).toLongLong();
        else if (args.at(i) == QLatin1String("--small-mib"))
            small = args.at(i + 1).toLongLong();
        else if (args.at(i) == QLatin1String("--runs"))
            runs = qMax(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--dir"))
            dir = args.at(i + 1);
    }
    const QString self = QCoreApplication::applicationFilePath();
    // The small size first: peak memory must not grow with the bundle.
    for (qint64 s : {small, size}) {
        // A size of 0 skips that pass, as does text that is not a number, because toLongLong then
        // returns 0.
        if (s > 0 && !benchOne(self, dir, s, runs)) {
            std::fprintf(stderr, "benchmark failed at %lld MiB\n", s);
            return 1;
        }
    }
    return 0;
}
