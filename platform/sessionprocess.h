#pragma once
// A child process started in a session of its own: ending the run ends every
// program of that session, also those that moved into a process group of
// their own (timeout, shells with job control), and not only the first one.
// A signal that ends this program ends the session first (sessionsignals.h).

#include <QProcess>

class QTimer;

namespace platform {

class SessionProcess : public QProcess
{
    Q_OBJECT
public:
    // How long the programs of an ending session have before they are
    // killed, and how long one killing pass may hold the caller's thread.
    static constexpr int graceMs = 1000;
    static constexpr int killPassMs = 200;

    explicit SessionProcess(QObject *parent = nullptr);
    // Kills what is left of the session.
    ~SessionProcess() override;

    // The session is the one the run's first program started; it is
    // remembered from then on, so that programs that outlive the first one
    // are still reached once it has ended.  A new run starts only once no
    // program of the previous one is left (hasSession() false).

    // Asks every program left in the session to end (SIGTERM) and kills what
    // is left of it (SIGKILL) after `graceMs`.  Nothing happens when none
    // is left; a second call while the session ends changes nothing.
    void endSession(int graceMs);
    // Kills every program left in the session at once.
    void killSession();
    // True from endSession() until the session has been killed.
    bool sessionEnding() const { return m_ending; }
    // True while programs of the run's session may be left.
    bool hasSession() const { return m_session != 0; }

signals:
    // The run's session has been let go: nothing of it is left, or what is
    // left outlasted every killing pass.  Nothing is signalled in its name
    // from then on.
    void sessionGone();

protected:
    void setupChildProcess() override;
    // Sends `signal` to `pid` while it still belongs to the run's session.
    virtual void signalMember(qint64 pid, int signal);

private:
    void settleStart();
    void forgetSession();
    // The live programs of the run's session; none once the session is gone,
    // which also forgets it, so that its number, free again, is never taken
    // for the run's.
    QList<qint64> members();
    void signalSession(int signal);
    // Kills until no program of the session is left, for a bounded time;
    // true when none is left.
    bool killRounds();
    void sweep();

    qint64 m_session = 0;
    // The session's place among those a signal ends; -1 for none.
    int m_guardPlace = -1;
    bool m_ending = false;
    int m_sweepsLeft = 0;
    QTimer *m_graceTimer;
    QTimer *m_sweepTimer;
};

} // namespace platform
