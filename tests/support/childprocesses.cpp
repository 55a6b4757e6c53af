/*
 * Two independent guards: one owns QProcess objects, the other bare pids from fork(). On the
 * forked side, each path that reaps a pid also takes it out of m_pids, and end() signals only pids
 * still listed there.
 */
#include "childprocesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorntest {

QProcess *ChildProcesses::start(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    // Stored before the start, so a process that misses the five seconds is still ended by
    // endAll(), although the caller gets null.
    m_children.push_back(std::make_unique<QProcess>());
    QProcess *process = m_children.back().get();
    process->setWorkingDirectory(workingDirectory);
    process->start(program, arguments);
    return process->waitForStarted(5000) ? process : nullptr;
}

void ChildProcesses::endAll()
{
    for (auto &child : m_children) {
        child->kill();
        child->waitForFinished(5000);
    }
    m_children.clear();
}

QString ChildProcesses::copyOfSleep(const QString &target)
{
    QDir().mkpath(QFileInfo(target).path());
    const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    if (sleep.isEmpty() || !QFile::copy(sleep, target))
        return QString();
    return target;
}

pid_t ForkedChildren::fork(const char *name, bool endAtOnce)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        if (name)
            ::prctl(PR_SET_NAME, name);
        // _exit skips the exit handlers and buffered output inherited from the parent.
        if (endAtOnce)
            ::_exit(0);
        for (;;)
            ::pause();
    }
    if (pid > 0)
        m_pids << pid;
    return pid;
}

bool ForkedChildren::running(pid_t pid)
{
    // WNOHANG gives 0 while the child runs, its pid once reaped and -1 on error; both of the
    // latter forget it.
    const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
    if (reaped != 0)
        m_pids.removeAll(pid);
    return reaped == 0;
}

bool ForkedChildren::reapKilled(pid_t pid)
{
    int status = 0;
    // Blocks until the child ends, so the kill must already be on its way.
    const bool reaped = ::waitpid(pid, &status, 0) == pid;
    m_pids.removeAll(pid);
    return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

void ForkedChildren::end(pid_t pid)
{
    if (!m_pids.removeAll(pid))
        return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

void ForkedChildren::endAll()
{
    while (!m_pids.isEmpty())
        end(m_pids.first());
}

} // namespace vorntest
