#pragma once
// Child processes that a test starts and always ends itself, and copies of
// "sleep" under names of the test's choosing.

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <memory>
#include <vector>

namespace vorntest {

class ChildProcesses
{
public:
    ChildProcesses() = default;
    ~ChildProcesses() { endAll(); }
    ChildProcesses(const ChildProcesses &) = delete;
    ChildProcesses &operator=(const ChildProcesses &) = delete;

    // The started process, or null when it did not start.
    QProcess *start(const QString &program, const QStringList &arguments, const QString &workingDirectory);
    // Kills and reaps every process started here.
    void endAll();

    // Copies "sleep" to `target` (making its folder); empty on failure.
    static QString copyOfSleep(const QString &target);

private:
    std::vector<std::unique_ptr<QProcess>> m_children;
};

// Children forked here, each leading a session of its own, killed and reaped
// when the guard goes.  Only children it has not reaped itself are signalled:
// a reaped child's number may already be another program's.
class ForkedChildren
{
public:
    ForkedChildren() = default;
    ~ForkedChildren() { endAll(); }
    Q_DISABLE_COPY(ForkedChildren)

    // A child that waits until killed, under `name` when given, or ends at
    // once; what fork() returned.
    pid_t fork(const char *name = nullptr, bool endAtOnce = false);
    // True while the child runs; one that has ended is reaped and forgotten.
    bool running(pid_t pid);
    // Reaps the child; true when SIGKILL ended it.
    bool reapKilled(pid_t pid);
    // Kills and reaps one child of this guard; does nothing for another pid.
    void end(pid_t pid);
    void endAll();

private:
    QList<pid_t> m_pids;
};

} // namespace vorntest
