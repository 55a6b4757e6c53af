#include "platform/sessionprocess.h"

#include <QTimer>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

SessionProcess::SessionProcess(QObject *parent)
    : QProcess(parent)
    , m_graceTimer(new QTimer(this))
{
    m_graceTimer->setSingleShot(true);
    // A function pointer: a failed connection is a compile error.
    connect(m_graceTimer, &QTimer::timeout, this, &SessionProcess::killGroup);
}

SessionProcess::~SessionProcess()
{
    killGroup();
    if (state() != NotRunning)
        waitForFinished(5000);
}

void SessionProcess::setupChildProcess()
{
    // Runs in the child between fork and exec.
    ::setsid();
}

void SessionProcess::sendToGroup(int signal)
{
    // While the first program has not been reaped, or the group still has
    // members, its number cannot belong to anyone else.
    if (m_group > 0)
        ::kill(-pid_t(m_group), signal);
}

void SessionProcess::settleStart()
{
    // Only once the child runs its program has it left this session: a
    // signal sent earlier would miss the group.
    if (state() == Starting)
        waitForStarted(5000);
}

void SessionProcess::endGroup(int graceMs)
{
    settleStart();
    if (state() != Running)
        return;
    m_group = processId();
    m_ending = true;
    sendToGroup(SIGTERM);
    m_graceTimer->start(graceMs);
}

void SessionProcess::killGroup()
{
    settleStart();
    if (state() == Running)
        m_group = processId();
    else if (!m_ending)
        return;
    m_graceTimer->stop();
    m_ending = false;
    sendToGroup(SIGKILL);
}

} // namespace platform
