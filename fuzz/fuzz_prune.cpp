// The pruning of the folders offered for deletion: entries separated by NUL
// bytes, the fixed ones first, then, after an entry "|", the optional ones.
// Nothing is lost (every entry is, or lies in, one kept), nothing is nested
// (no kept folder lies in, or equals, another of its list, and no optional
// one a fixed one), and nothing is invented (every kept folder is the
// absolute form of an entry of its own list).

#include "fuzz/fuzzsupport.h"
#include "install/dirdeldialog.h"

#include <QDir>

#include <algorithm>

namespace {

const int mostEntries = 64;

QString absolute(const QString &entry)
{
    return QDir::cleanPath(QDir(entry).absolutePath());
}

bool inOrEqual(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

bool coveredBy(const QString &path, const QStringList &folders)
{
    return std::any_of(folders.cbegin(), folders.cend(), [&](const QString &f) { return inOrEqual(path, f); });
}

void checkKept(const QStringList &kept, const QStringList &given, const char *list)
{
    QStringList absolutes;
    for (const QString &entry : given)
        absolutes << absolute(entry);
    for (int i = 0; i < kept.size(); ++i) {
        if (!absolutes.contains(kept.at(i)))
            vornfuzz::fail(list, QStringLiteral("invented: ") + kept.at(i));
        for (int j = 0; j < kept.size(); ++j) {
            if (i != j && inOrEqual(kept.at(i), kept.at(j)))
                vornfuzz::fail(list, QStringLiteral("nested: %1 in %2").arg(kept.at(i), kept.at(j)));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QStringList entries = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size)).split(QChar(0));
    const int split = entries.indexOf(QStringLiteral("|"));
    const QStringList fixedGiven = entries.mid(0, split < 0 ? mostEntries : qMin(split, mostEntries));
    const QStringList optionalGiven = split < 0 ? QStringList() : entries.mid(split + 1, mostEntries);

    QStringList fixed = fixedGiven;
    QStringList optional = optionalGiven;
    QStringList work;
    pruneDirectoryList(fixed, work, QStringLiteral("a"));
    pruneDirectoryList(optional, work, QStringLiteral("b"));

    checkKept(fixed, fixedGiven, "fixed list");
    checkKept(optional, optionalGiven, "optional list");
    for (const QString &entry : optional) {
        if (coveredBy(entry, fixed))
            vornfuzz::fail("an optional folder lies in, or equals, a fixed one", entry);
    }
    for (const QString &entry : fixedGiven) {
        if (!coveredBy(absolute(entry), fixed))
            vornfuzz::fail("a fixed folder is lost", entry);
    }
    for (const QString &entry : optionalGiven) {
        if (!coveredBy(absolute(entry), fixed + optional))
            vornfuzz::fail("an optional folder is lost", entry);
    }
    return 0;
}
