#include "platform/sessionprocess.h"

#include "platform/processes.h"
#include "platform/sessionsignals.h"

#include <QElapsedTimer>
#include <QTimer>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

namespace {

// A program that outlasts a pass (held up in the kernel) is tried again
// this often, this far apart.
const int sweeps = 10;
const int sweepIntervalMs = 100;
// A killed program needs a moment to end.
const useconds_t killPauseUs = 2000;

} // namespace

SessionProcess::SessionProcess(QObject *parent)
    : QProcess(parent)
    , m_graceTimer(new QTimer(this))
    , m_sweepTimer(new QTimer(this))
{
    m_graceTimer->setSingleShot(true);
    m_sweepTimer->setInterval(sweepIntervalMs);
    // Function pointers: a failed connection is a compile error.
    connect(m_graceTimer, &QTimer::timeout, this, &SessionProcess::killSession);
    connect(m_sweepTimer, &QTimer::timeout, this, &SessionProcess::sweep);
    connect(this, &QProcess::stateChanged, this, [this](ProcessState state) {
        if (state == Starting) {
            // A new run: nothing of an earlier one is acted on any more.
            m_graceTimer->stop();
            m_sweepTimer->stop();
            m_ending = false;
            m_session = 0;
            // Before the fork: a signal that ends this program from then on
            // reaches the new session too.
            if (m_guardPlace < 0)
                m_guardPlace = reserveGuardedSession();
            else
                setGuardedSession(m_guardPlace, 0);
        } else if (state == NotRunning && m_session == 0) {
            forgetSession(); // it never ran
        }
    });
    connect(this, &QProcess::started, this, [this] {
        m_session = processId();
        setGuardedSession(m_guardPlace, m_session);
    });
}

SessionProcess::~SessionProcess()
{
    // Nobody is told of a session that ends with its object.
    disconnect(this, &SessionProcess::sessionGone, nullptr, nullptr);
    killSession();
    if (state() != NotRunning)
        waitForFinished(5000);
    // QProcess's own destructor may still report a state: not to this part.
    disconnect(this, nullptr, this, nullptr);
    forgetSession();
}

void SessionProcess::forgetSession()
{
    const bool had = m_session != 0;
    m_session = 0;
    releaseGuardedSession(m_guardPlace);
    m_guardPlace = -1;
    if (had)
        emit sessionGone();
}

void SessionProcess::setupChildProcess()
{
    // Runs in the child between fork and exec.
    ::setsid();
    setGuardedSession(m_guardPlace, qint64(::getpid()));
}

QList<qint64> SessionProcess::members()
{
    if (m_session == 0)
        return {};
    QList<qint64> found = sessionMembers(m_session);
    // The session's number stays taken while a program of the session is
    // left, also once the first program has been reaped.  After that, a live
    // process under that number got it anew once every program of the run
    // had ended, and leads a session of someone else's; and a session
    // without programs never gets any again.
    const bool firstReaped = state() == NotRunning || processId() != m_session;
    if (firstReaped && (found.isEmpty() || found.contains(m_session))) {
        forgetSession();
        found.clear();
    }
    return found;
}

void SessionProcess::signalSession(int signal)
{
    // Only a process that is still a member when the signal goes out is
    // reached, whatever became of the numbers in between.
    const QList<qint64> found = members();
    for (qint64 pid : found)
        signalMember(pid, signal);
}

void SessionProcess::signalMember(qint64 pid, int signal)
{
    signalSessionMember(pid, m_session, signal);
}

bool SessionProcess::killRounds()
{
    // A program may start another one while the others are killed: again
    // until none is left.
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        signalSession(SIGKILL);
        ::usleep(killPauseUs);
        if (members().isEmpty())
            return true;
        if (clock.elapsed() >= killPassMs)
            return false;
    }
}

void SessionProcess::sweep()
{
    if (killRounds()) {
        m_sweepTimer->stop();
    } else if (--m_sweepsLeft <= 0) {
        // What outlasted every pass is let go: its session's number may one
        // day be someone else's, and nothing may be sent in the run's name then.
        m_sweepTimer->stop();
        forgetSession();
    }
}

void SessionProcess::settleStart()
{
    // Only once the child runs its program has it left this session: a
    // signal sent earlier would miss the session.
    if (state() == Starting)
        waitForStarted(5000);
}

void SessionProcess::endSession(int graceMs)
{
    settleStart();
    if (m_ending)
        return;
    signalSession(SIGTERM);
    if (m_session == 0)
        return;
    m_ending = true;
    m_graceTimer->start(graceMs);
}

void SessionProcess::killSession()
{
    settleStart();
    m_graceTimer->stop();
    m_ending = false;
    if (killRounds()) {
        m_sweepTimer->stop();
        return;
    }
    m_sweepsLeft = sweeps;
    m_sweepTimer->start();
}

} // namespace platform
