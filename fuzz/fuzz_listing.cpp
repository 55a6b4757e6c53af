// The server listing and the package patterns: the first line holds the
// patterns (blank-separated), the rest is the listing.  A name that is kept
// is an address or a plain file name of the download folder, the name it is
// stored under holds no separator of the unpack script's parameter file and
// does not begin with "-", and every pattern's files begin with the pattern.

#include "fuzz/fuzzsupport.h"
#include "install/compdata.h"

#include <QDir>
#include <QFile>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    vornfuzz::initialise(argc, argv);
    const QString folder = vornfuzz::scratchPath() + QStringLiteral("/download");
    QDir().mkpath(folder);
    // Files for the comparison with the listing to find.
    for (const char *name : {"core.tgz", "doc.tgz", "data-1.bin"}) {
        QFile file(folder + QLatin1Char('/') + QLatin1String(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(name) + " contents\n");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    QStringList lines = splitListing(text);
    const QStringList patterns = lines.takeFirst().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString folder = vornfuzz::scratchPath() + QStringLiteral("/download");

    for (const QString &line : lines) {
        ListingEntry entry;
        if (!parseListingLine(line, &entry))
            continue;
        // The unpack script's parameter file would split such a name.
        const QString stored = storedFileName(entry.name);
        if (stored.contains(QLatin1Char('~')) || stored.contains(QLatin1Char(':')) || stored.contains(QLatin1Char('\n'))
            || stored.contains(QLatin1Char('\r')) || stored.endsWith(QLatin1Char('^')))
            vornfuzz::fail("a kept name holds a separator of the parameter file", stored);
        // The unpack script's unpacker would take it for an option.
        if (stored.startsWith(QLatin1Char('-')))
            vornfuzz::fail("a kept name begins with a dash", stored);
        if (entry.name.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
            continue;
        const QString path = QDir::cleanPath(folder + QLatin1Char('/') + entry.name);
        if (QFileInfo(path).path() != folder || QFileInfo(path).fileName().startsWith(QLatin1Char('.')))
            vornfuzz::fail("a listed name leaves the download folder or hides in it", entry.name);
    }

    for (const QString &p : patterns.mid(0, 8)) {
        CPatternData pattern;
        pattern.pattern = p;
        pattern.matchListing(lines);
        qint64 total = 0;
        for (const CChunkData *chunk : qAsConst(pattern.files)) {
            if (!chunk->name.startsWith(p))
                vornfuzz::fail("a file does not begin with its pattern", chunk->name);
            total += chunk->size;
            chunk->needsDownload(folder + QLatin1Char('/'));
        }
        if (total != pattern.totalSize)
            vornfuzz::fail("a pattern's total is not the sum of its files");
    }
    return 0;
}
