// The maintainer tools' tree walk over trees that the input builds: folders,
// files, links (inside, outside, to nothing, cycles, lattices) and FIFOs,
// with canaries beside the tree.  Every listed path is plain and lies in the
// tree with no link on its way, every entry is listed once, a tree compared
// with itself gives nothing, and a bundle of the whole tree holds for each
// entry the file that the entry names in the tree, and no other byte.

#include "fuzz/bundlerecord.h"
#include "fuzz/fuzzsupport.h"
#include "update/treewalk.h"
#include "update/updatedata.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString base;
QString tree;
QString updates;

const QByteArray kCanary = "CANARY-OUTSIDE-THE-TREE";

// "..\\x", read with "\\" as "/", leads to a canary from the tree's top.
const char *const kNames[] = {"a", "b", "lib", ".h", "d e", "..\\x", "v2", "current", "x:7"};
constexpr int kNameCount = int(sizeof kNames / sizeof *kNames);

struct Builder
{
    Builder(const uint8_t *input, size_t length) : data(input), size(length) {}
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    QStringList folders{QString()}; // relative, "" for the root
    QStringList entries;            // everything made, relative

    int next() { return at < size ? data[at++] : -1; }

    void build()
    {
        for (int step = 0; step < 48; ++step) {
            const int op = next();
            const int where = next();
            const int what = next();
            if (op < 0 || where < 0 || what < 0)
                return;
            const QString parent = folders.at(where % folders.size());
            const QString relative = (parent.isEmpty() ? QString() : parent + QLatin1Char('/'))
                + QLatin1String(kNames[what % kNameCount]);
            const QByteArray path = QFile::encodeName(tree + QLatin1Char('/') + relative);
            bool made = false;
            switch (op % 7) {
            case 0:
            case 1:
                made = ::mkdir(path.constData(), 0755) == 0;
                if (made && relative.count(QLatin1Char('/')) < 12)
                    folders.append(relative);
                break;
            case 2: {
                QFile file(QFile::decodeName(path));
                // Its own path, so a packed record shows which file it is.
                const QByteArray contents = relative.toUtf8();
                made = file.open(QIODevice::WriteOnly | QIODevice::NewOnly)
                    && file.write(contents) == contents.size();
                file.close();
                // As an installation holds them: a tree compared with itself
                // then owes no permission entry either.
                if (made)
                    ::chmod(path.constData(), (what & 1) ? 0775 : 0664);
                break;
            }
            case 3: { // a link to something made before, relative to its folder
                const QString target = entries.isEmpty() ? QStringLiteral("nowhere")
                                                          : entries.at(what % entries.size());
                const QString link = QDir(tree + QLatin1Char('/') + parent).relativeFilePath(tree + QLatin1Char('/') + target);
                made = ::symlink(QFile::encodeName(link.isEmpty() ? QStringLiteral(".") : link).constData(),
                                 path.constData()) == 0;
                break;
            }
            case 4: { // up the tree, or out of it
                const QByteArray targets[] = {"..", "../..", "../../..", ".", "/", "../../outside", "nowhere"};
                made = ::symlink(targets[what % 7].constData(), path.constData()) == 0;
                break;
            }
            case 5: // an absolute link into the tree
                made = ::symlink(QFile::encodeName(tree + QLatin1Char('/') + parent).constData(),
                                 path.constData()) == 0;
                break;
            case 6:
                made = ::mkfifo(path.constData(), 0644) == 0;
                break;
            }
            if (made)
                entries.append(relative);
        }
    }
};

// A path as the walk lists it: relative, no empty, "." or ".." part, and
// every folder on its way a real one in the tree.
void checkPlain(const QString &relative, char kind)
{
    const QStringList parts = relative.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            vornfuzz::fail("a listed path is not plain", relative);
    }
    QString path = tree;
    for (int i = 0; i < parts.size(); ++i) {
        path += QLatin1Char('/') + parts.at(i);
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            vornfuzz::fail("a listed path does not exist", relative);
        const bool last = i + 1 == parts.size();
        const bool fits = !last ? S_ISDIR(st.st_mode)
            : kind == 'f'       ? S_ISREG(st.st_mode)
            : kind == 'd'       ? S_ISDIR(st.st_mode)
                                : S_ISLNK(st.st_mode);
        if (!fits)
            vornfuzz::fail("a listed path is not what it is listed as, or lies behind a link", relative);
    }
}

// The whole tree copied into a bundle: each record is the file that its
// entry names in the tree, as the kernel finds it there, and no byte comes
// from outside.  A walk that refuses the tree refuses the bundle too.
void checkBundle(bool walkRefused)
{
    vornfuzz::removeTree(updates);
    QDir().mkpath(updates);
    CUpdateData builder;
    const QString error = builder.makeBundle(updates, QStringLiteral("9.0-001"), false, false, QStringLiteral("d"),
                                             QStringLiteral("d"), {QStringLiteral("t:dat")}, {tree}, {}, {}, {},
                                             {}, {}, {}, {}, {}, QString(), true, false);
    if (walkRefused && error.isEmpty())
        vornfuzz::fail("a tree that the walk refuses was packed");
    if (!error.isEmpty())
        return;
    QFile file(updates + QStringLiteral("/9.0-001.pck"));
    if (!file.open(QIODevice::ReadOnly))
        vornfuzz::fail("a bundle that was built is not there");
    bundle::Reader reader(&file);
    bundle::Header header;
    if (!reader.readHeader(&header))
        vornfuzz::fail("a bundle that was built does not read back", reader.error());
    const QString realTree = QFileInfo(tree).canonicalFilePath();
    for (const QString &entry : qAsConst(header.copyDestinations)) {
        const QByteArray contents = vornfuzz::nextRecord(reader);
        if (contents.contains(kCanary))
            vornfuzz::fail("a file from outside the tree is in the bundle", entry);
        if (!entry.startsWith(QLatin1String("t/")) || !entry.endsWith(QLatin1String(":dat"))
            || entry.count(QLatin1Char(':')) != 1 || entry.contains(QLatin1Char('\\')))
            vornfuzz::fail("an entry does not carry its file's name as it is", entry);
        const QString named = tree + entry.mid(1, entry.size() - 5);
        const QString real = QFileInfo(named).canonicalFilePath();
        if (real != realTree && !real.startsWith(realTree + QLatin1Char('/')))
            vornfuzz::fail("an entry names a file outside the tree", entry);
        QFile source(named);
        if (!source.open(QIODevice::ReadOnly) || source.readAll() != contents)
            vornfuzz::fail("a record is not the file its entry names", entry);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    vornfuzz::initialise(argc, argv);
    base = vornfuzz::scratchPath() + QStringLiteral("/walk");
    tree = base + QStringLiteral("/tree");
    updates = base + QStringLiteral("/updates");
    for (const QString &canary : {QStringLiteral("/outside/secret"), QStringLiteral("/x")}) {
        QDir().mkpath(QFileInfo(base + canary).path());
        QFile file(base + canary);
        if (!file.open(QIODevice::WriteOnly) || file.write(kCanary) != kCanary.size())
            vornfuzz::fail("cannot write the fixture", base + canary);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vornfuzz::removeTree(tree);
    QDir().mkpath(tree);
    Builder builder(data, size);
    builder.build();

    treewalk::Listing listing;
    if (!treewalk::listFiles(tree, false, &listing).isEmpty())
        vornfuzz::fail("a lenient walk failed");
    for (const QString &p : qAsConst(listing.files))
        checkPlain(p, 'f');
    for (const QString &p : qAsConst(listing.directories))
        checkPlain(p, 'd');
    for (auto it = listing.links.cbegin(); it != listing.links.cend(); ++it)
        checkPlain(it.key(), 'l');
    // Each entry once: what was made, less what was left out.
    const int listed = listing.files.size() + listing.directories.size() + listing.links.size();
    if (listed + listing.skipped.size() != builder.entries.size())
        vornfuzz::fail("the walk listed entries more or less than once",
                       QStringLiteral("%1 listed, %2 left out, %3 made")
                           .arg(listed)
                           .arg(listing.skipped.size())
                           .arg(builder.entries.size()));

    treewalk::Listing strict;
    const QString refused = treewalk::listFiles(tree, true, &strict);
    if (refused.isEmpty() && (strict.files != listing.files || strict.links.keys() != listing.links.keys()))
        vornfuzz::fail("a strict walk that passed lists another tree");
    // A strict walk refuses what a lenient one leaves out, and links that
    // lead out of the tree or nowhere.
    const bool refusable = !listing.skipped.isEmpty()
        || std::any_of(listing.links.cbegin(), listing.links.cend(),
                       [](const treewalk::Link &l) { return !l.inside; });
    if (refused.isEmpty() == refusable)
        vornfuzz::fail("strict and lenient walks disagree on what to refuse", refused);

    CUpdateData tools;
    QStringList destinations, sources, removals, permissions, linkNames, linkTargets;
    const QString error = tools.diffTrees(tree, tree, destinations, sources, removals, permissions, false,
                                         &linkNames, &linkTargets);
    if (error.isEmpty() && !(destinations.isEmpty() && removals.isEmpty() && permissions.isEmpty()
                             && linkNames.isEmpty()))
        vornfuzz::fail("a tree compared with itself differs",
                       (sources + removals + permissions + linkNames).join(QLatin1Char(',')));
    if (error.isEmpty() != refused.isEmpty())
        vornfuzz::fail("the comparison and the strict walk disagree", error + QLatin1String(" / ") + refused);
    checkBundle(!refused.isEmpty());
    return 0;
}
