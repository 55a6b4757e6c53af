#pragma once
// A child process started in a session of its own: it and every program it
// starts form one process group, so that ending the run ends all of them and
// not only the first program.

#include <QProcess>

class QTimer;

namespace platform {

class SessionProcess : public QProcess
{
    Q_OBJECT
public:
    explicit SessionProcess(QObject *parent = nullptr);
    // Kills the group when a run is still in progress or ending.
    ~SessionProcess() override;

    // Asks the whole group to end (SIGTERM) and kills what is left of it
    // (SIGKILL) after `graceMs`.  Nothing happens when no run is in progress.
    void endGroup(int graceMs);
    // Kills the group at once when a run is in progress or ending.
    void killGroup();
    // True from endGroup() until the group has been killed.
    bool groupEnding() const { return m_ending; }

protected:
    void setupChildProcess() override;

private:
    void settleStart();
    void sendToGroup(int signal);

    qint64 m_group = 0;
    bool m_ending = false;
    QTimer *m_graceTimer;
};

} // namespace platform
