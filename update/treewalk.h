#pragma once
// Walking a build tree for the maintainer tools.  Links are never walked
// through: each is reported with what it leads to, and the caller decides
// what it means (the derivation carries it as a link, the builder packs
// what a link leads to under the link's name).  Every real folder is walked once (a set of
// folders by device and inode), at a cost per folder that does not grow with
// its depth, so neither a lattice of links nor a deep tree costs more than
// the folders it holds.  What is listed may end up in a published bundle, so
// a strict walk refuses a link that leads out of the tree or nowhere, and
// anything that is neither a file, a folder nor a link (a FIFO would block
// the reader for ever).

#include <QMap>
#include <QString>
#include <QStringList>

namespace treewalk {

struct Link
{
    QString target;           // the text the link holds
    QString resolved;         // the real path it leads to; empty when nowhere
    bool inside = false;      // resolved lies in the tree (or is its root)
    bool toDirectory = false;
};

struct Listing
{
    QString root;             // the tree's real path, no trailing "/"
    QStringList files;        // regular files, relative to the root, sorted
    QStringList directories;  // folders, relative to the root, sorted
    QMap<QString, Link> links;
    QStringList skipped;      // what a lenient walk left out, with the reason
};

// Lists the tree below root.  Strict: a link leading outside the tree or
// nowhere, a special file, a folder that cannot be read and a name that is no
// valid text are errors naming the path.  Lenient: the last three are left
// out and named in skipped, and links are listed whatever they lead to.
// Error text, empty on success.
QString listFiles(const QString &root, bool strict, Listing *listing);

// Writes bytes to path as a whole: the old file stays until the new one is
// complete on disk.  Text mode translates line ends where the platform has
// its own.
bool saveWhole(const QString &path, const QByteArray &bytes, bool textMode);

} // namespace treewalk
