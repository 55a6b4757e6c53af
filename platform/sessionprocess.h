#pragma once
// A child process started in a session of its own: ending the run ends every
// program of that session, also those that moved into a process group of
// their own (timeout, shells with job control), and not only the first one.

#include <QProcess>

class QTimer;

namespace platform {

class SessionProcess : public QProcess
{
    Q_OBJECT
public:
    explicit SessionProcess(QObject *parent = nullptr);
    // Kills the session when a run is still in progress or ending.
    ~SessionProcess() override;

    // Asks every program of the session to end (SIGTERM) and kills what is
    // left of it (SIGKILL) after `graceMs`.  Nothing happens when no run is
    // in progress.
    void endSession(int graceMs);
    // Kills the session at once when a run is in progress or ending.
    void killSession();
    // True from endSession() until the session has been killed.
    bool sessionEnding() const { return m_ending; }

protected:
    void setupChildProcess() override;

private:
    void settleStart();
    // The live programs of the run's session; none once its number belongs
    // to another session.
    QList<qint64> members();
    void signalSession(int signal);
    // Kills until no program of the session is left, for a bounded time;
    // true when none is left.
    bool killRounds();
    void sweep();

    qint64 m_session = 0;
    bool m_ending = false;
    int m_sweepsLeft = 0;
    QTimer *m_graceTimer;
    QTimer *m_sweepTimer;
};

} // namespace platform
