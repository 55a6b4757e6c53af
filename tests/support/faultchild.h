#pragma once
// A fault at one chosen file-system call of a child process: the settings of
// the fault library (tests/support/preload/faultinject.cpp, which documents
// them) as variables of the child's environment (for any child, the built
// program among them), and this test executable run again as such a child,
// for the test function that the arguments name.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace vorntest {

struct Fault
{
    int at = 0;       // the n-th counted call
    QString match;    // or "<kind>:<text>:<k>"
    QString error;    // an errno name; empty: a kill
    bool repeat = false;
    QString kinds;    // empty: the library's default
    QString log;      // a file that lists the counted calls
    QString skip;     // calls on paths that hold one of these texts (by comma) do not count
    QString also;     // a second folder whose calls count, on another file system, say
};

// The variables that load the library into a child and make it act on the
// calls below prefix; a setting the fault leaves out is an empty value, to be
// taken out of the child's environment.
QMap<QString, QString> faultVariables(const QString &prefix, const Fault &fault);

struct ChildRun
{
    bool finished = false; // ended by itself within the wait
    bool killed = false;   // by SIGKILL
    int exitCode = -1;
    QByteArray output;     // standard output and error
};

// Runs this test executable again with arguments and the variables added to
// its environment, the fault library loaded and acting on calls below
// prefix.  Its own temporary files go into tmpDir.
ChildRun runWithFault(const QStringList &arguments, const QMap<QString, QString> &variables,
                      const QString &prefix, const Fault &fault, const QString &tmpDir);

} // namespace vorntest
