#pragma once
// Walking a build tree for the maintainer tools: every regular file below a
// root, links followed.  What is listed may end up in a published bundle, so
// a link may not lead out of the tree (a link to a private file would publish
// it), and anything that is neither a file nor a directory (a FIFO would
// block the reader for ever) is refused.  A link back to a directory that is
// already being walked is left out, so a cycle costs nothing.

#include <QString>
#include <QStringList>

namespace treewalk {

struct Listing
{
    QStringList files;   // paths relative to the root, sorted
    QStringList skipped; // what a lenient walk left out, with the reason
};

// Lists the files below root.  Strict: a link leading outside the tree or
// nowhere, and a special file, are errors naming the path.  Lenient: they are
// left out and named in skipped.  Error text, empty on success.
QString listFiles(const QString &root, bool strict, Listing *listing);

// Writes bytes to path as a whole: the old file stays until the new one is
// complete on disk.  Text mode translates line ends where the platform has
// its own.
bool saveWhole(const QString &path, const QByteArray &bytes, bool textMode);

} // namespace treewalk
