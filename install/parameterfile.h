#pragma once
// The parameter file "sm_parameters.bat" that the unpack script reads: "set"
// lines naming the suite root, the verbose choice, the directories to delete
// and the packages to install, written with line feeds in UTF-8.

#include <QList>
#include <QString>
#include <QStringList>

// One package to install: the component's name, its directory relative to
// the typed installation path, and its package files in order.
struct ParameterPackage
{
    QString name;
    QString subdir;
    QStringList files;
};

struct ParameterValues
{
    QString installPath;
    // The suite root; empty means the typed path joined with "VORN".
    QString installDir;
    bool verbose = false;
    QStringList deletions;
    QList<ParameterPackage> packages;
    // Names the scratch folder of a deletion: milliseconds since the epoch.
    qint64 stamp = 0;
};

extern const QString parameterFileName;

// Why the folder `folder` may not be deleted in an installation at
// `installPath`, empty when it may: it must be a plain absolute path (no
// "." or ".." in it) that lies strictly inside the installation path, also
// by what it really names, its folders' links followed and itself not (a
// link inside is removed as the link), and it must not hold the home folder.
QString deletionRefusal(const QString &installPath, const QString &folder);

// What in `text` the unpack script would take for a separator of the file or
// the end of a value: "~", ":", a "^" that ends a line, or a line break,
// named for a message; empty when there is none.
QString parameterSeparatorIn(const QString &text);

// Why `values` cannot be written: a value that holds a separator (named with
// its character), a package folder outside the installation path, or a
// folder to delete that deletionRefusal() refuses; empty when they can.
QString parameterFileFault(const ParameterValues &values);

// The file's text; empty when parameterFileFault() names a fault, so nothing
// that the script would split in the wrong place is ever written.
QString parameterFileText(const ParameterValues &values);
