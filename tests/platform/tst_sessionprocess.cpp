// The process that starts a session of its own, against real shell scripts
// that the test starts: their programs end with the session, also those that
// moved into a process group of their own or outlived the script, nothing
// outside the session is signalled, and a session whose number another
// program took after it ended is never signalled.
#include "testmain.h"
#include "childprocesses.h"
#include "treesnapshot.h"

#include "platform/processes.h"
#include "platform/sessionprocess.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include <csignal>

#include <unistd.h>

namespace {

// A child of `children` that leads a session of its own under process
// number `wanted`, which must be free; -1 when another program took the
// number first or this user cannot choose the next number.
pid_t forkSessionLeaderAs(vorntest::ForkedChildren &children, pid_t wanted)
{
    // The kernel hands out the number after the one written here.  Numbers
    // handed out again soon are what other programs' lock files and records
    // cannot tell apart, so the count goes back to where it stood.
    const auto setLastPid = [](const QByteArray &value) {
        QFile lastPid(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
        return lastPid.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && lastPid.write(value) == value.size();
    };
    QFile current(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
    if (!current.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stood = current.readAll().trimmed();
    current.close();
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (!setLastPid(QByteArray::number(wanted - 1)))
            return -1;
        const pid_t pid = children.fork();
        if (stood.toLongLong() > pid)
            setLastPid(stood);
        if (pid == wanted || pid < 0)
            return pid;
        children.end(pid);
    }
    return -1;
}

// A session process whose kill does not reach one chosen program, as when
// the kernel holds that program up for longer than every killing pass.
class HeldUpProcess : public platform::SessionProcess
{
public:
    qint64 held = 0;
    int killsHeldBack = 0;

protected:
    void signalMember(qint64 pid, int signal) override
    {
        if (pid == held && signal == SIGKILL) {
            ++killsHeldBack;
            return;
        }
        SessionProcess::signalMember(pid, signal);
    }
};

} // namespace

class TestSessionProcess : public QObject
{
    Q_OBJECT

    QTemporaryDir root;

    // A script whose background program writes `name` after `seconds`;
    // the script runs `first` before it and `then` after it.
    bool startWriter(platform::SessionProcess &process, const QString &name, const char *seconds, const char *then,
                     const char *first = "")
    {
        process.setWorkingDirectory(root.path());
        process.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), QStringLiteral("%1 (sleep %2; echo late > %3) & echo > started; %4")
                                                 .arg(QLatin1String(first), QLatin1String(seconds), name,
                                                      QLatin1String(then))});
        return process.waitForStarted(5000);
    }

private slots:
    void initTestCase() { QVERIFY(root.isValid()); }

    void runsInASessionOfItsOwn()
    {
        platform::SessionProcess process;
        QVERIFY(startWriter(process, "session", "0", "exec sleep 30"));
        const pid_t pid = pid_t(process.processId());
        QCOMPARE(::getsid(pid), pid);
        QCOMPARE(::getpgid(pid), pid);
        QVERIFY(::getsid(0) != pid);
        process.killSession();
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    }

    void endSessionTerminatesThenKills()
    {
        platform::SessionProcess process;
        QFile::remove(root.filePath("started"));
        QVERIFY(startWriter(process, "ignoring", "1.5", "sleep 30", "trap '' TERM;"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(root.filePath("started")), 5000);
        process.endSession(300);
        QVERIFY(process.sessionEnding());
        // The script ignores SIGTERM; only the kill after the grace ends it.
        QTest::qWait(100);
        QCOMPARE(process.state(), QProcess::Running);
        QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 5000);
        QVERIFY(!process.sessionEnding());
        QTest::qWait(1700);
        QVERIFY(!QFileInfo::exists(root.filePath("ignoring")));
    }

    // GNU timeout and a shell with job control put their programs into a
    // process group of their own, inside the script's session: Stop reaches
    // them, also when they ignore SIGTERM, and nothing outside the session.
    void stopReachesEveryGroupOfTheSession_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("graceMs");
        // Each writes "armed", then "late" 1.5 s later, in a group of its own.
        const QString program = QStringLiteral("echo > armed; sleep 1.5; echo late > late");
        QTest::newRow("timeout") << QStringLiteral("timeout 30 sh -c '%1'").arg(program) << 300;
        QTest::newRow("job control") << QStringLiteral("exec bash -c 'set -m; (%1) & wait'").arg(program) << 300;
        QTest::newRow("job control, SIGTERM ignored")
            << QStringLiteral("exec bash -c 'set -m; (trap \"\" TERM; %1) & wait'").arg(program) << 200;
        // Asked to end, it starts programs until it is killed; those it
        // started while the others were killed are found and killed too.
        QTest::newRow("a script that starts programs while it is killed")
            << QStringLiteral("trap 'while :; do sleep 30 & done' TERM; sleep 30 & echo > armed; wait") << 200;
    }
    void stopReachesEveryGroupOfTheSession()
    {
        QFETCH(QString, script);
        QFETCH(int, graceMs);
        QTemporaryDir work;
        vorntest::ChildProcesses outsiders;
        QProcess *outsider = outsiders.start(QStringLiteral("sleep"), {QStringLiteral("30")}, work.path());
        QVERIFY(outsider);

        platform::SessionProcess process;
        process.setWorkingDirectory(work.path());
        process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
        QVERIFY(process.waitForStarted(5000));
        const qint64 session = process.processId();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(work.filePath("armed")), 5000);
        // The program really left the script's group.
        QVERIFY(platform::sessionMembers(session).size() >= 2);

        process.endSession(graceMs);
        QTRY_VERIFY_WITH_TIMEOUT(platform::sessionMembers(session).isEmpty(), 5000);
        QVERIFY(!QFileInfo::exists(work.filePath("late")));
        QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 5000);
        QCOMPARE(outsider->state(), QProcess::Running);
    }

    // Destroyed while its script runs (the page going away, the program
    // ending): the whole session is killed at once.
    void destroyedWhileRunningEndsTheSession()
    {
        QTemporaryDir work;
        qint64 session = 0;
        {
            platform::SessionProcess process;
            process.setWorkingDirectory(work.path());
            process.start(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"),
                           QStringLiteral("timeout 30 sh -c 'echo > armed; sleep 1; echo late > late' & exec sleep 30")});
            QVERIFY(process.waitForStarted(5000));
            session = process.processId();
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(work.filePath("armed")), 5000);
        }
        // Killed programs may take a moment to be gone; none is left to write.
        QTRY_VERIFY_WITH_TIMEOUT(platform::sessionMembers(session).isEmpty(), 5000);
        QVERIFY(!QFileInfo::exists(work.filePath("late")));
    }

    // The first program has ended and been seen to end, and programs it
    // started are left: the session is still reached, by each way of ending
    // it; once none is left, it is forgotten.
    void programsLeftByAnEndedScriptAreReached_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("end") << "end";
        QTest::newRow("kill") << "kill";
        QTest::newRow("destroy") << "destroy";
    }
    void programsLeftByAnEndedScriptAreReached()
    {
        QFETCH(QString, how);
        const QString name = QStringLiteral("left-") + how;
        QFile::remove(root.filePath("started"));
        auto process = std::make_unique<platform::SessionProcess>();
        QVERIFY(startWriter(*process, name, "5", "exit 3", "trap '' TERM;"));
        const qint64 session = process->processId();
        QVERIFY(process->waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(root.filePath("started")), 5000);
        QVERIFY(!platform::sessionMembers(session).isEmpty());
        QVERIFY(process->hasSession());
        if (how == QLatin1String("end")) {
            process->endSession(200);
            QVERIFY(process->sessionEnding());
        } else if (how == QLatin1String("kill")) {
            process->killSession();
        } else {
            process.reset();
        }
        QTRY_VERIFY_WITH_TIMEOUT(platform::sessionMembers(session).isEmpty(), 5000);
        QVERIFY(!QFileInfo::exists(root.filePath(name)));
        if (process) {
            QTRY_VERIFY(!process->sessionEnding());
            process->killSession();
            QVERIFY(!process->hasSession());
        }
    }

    // A program of an ended script outlasts every killing pass: the session
    // is let go once the passes are over, so nothing is sent in the run's
    // name afterwards, and the same object starts a later run of its own.
    void programThatOutlastsTheKillIsLetGo()
    {
        HeldUpProcess process;
        QSignalSpy gone(&process, SIGNAL(sessionGone()));
        process.setWorkingDirectory(root.path());
        QFile::remove(root.filePath("held"));
        process.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), QStringLiteral("sleep 30 & echo $! > held.tmp; mv held.tmp held")});
        QVERIFY(process.waitForStarted(5000));
        const qint64 session = process.processId();
        QVERIFY(process.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(root.filePath("held")), 5000);
        process.held = vorntest::readFile(root.filePath("held")).trimmed().toLongLong();
        QVERIFY(process.held > 0);
        // Whatever the outcome, the test ends the held program itself.
        const auto endHeld = qScopeGuard([&] { platform::signalSessionMember(process.held, session, SIGKILL); });
        QVERIFY(process.hasSession());

        process.killSession();
        QVERIFY(process.killsHeldBack > 0);
        QVERIFY(process.hasSession());
        QTRY_VERIFY_WITH_TIMEOUT(!process.hasSession(), 10000);
        QCOMPARE(gone.count(), 1);
        const int heldBack = process.killsHeldBack;
        QCOMPARE(platform::sessionMembers(session), QList<qint64>{process.held});

        // A later run is the object's only concern.
        process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec sleep 30")});
        QVERIFY(process.waitForStarted(5000));
        QVERIFY(process.processId() != session);
        process.killSession();
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.killsHeldBack, heldBack);
        QCOMPARE(platform::sessionMembers(session), QList<qint64>{process.held});
        QVERIFY(platform::signalSessionMember(process.held, session, SIGKILL));
        QTRY_VERIFY_WITH_TIMEOUT(platform::sessionMembers(session).isEmpty(), 5000);
        Q_UNUSED(endHeld)
    }

    // Stopped, its script reaped and nothing of it left: the session's number
    // is free, and a program that takes it and leads a session of its own
    // is not the run's, also when the kill after the grace comes.
    void sessionNumberTakenByAnotherIsLeftAlone()
    {
        platform::SessionProcess process;
        process.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(process.waitForStarted(5000));
        const pid_t session = pid_t(process.processId());
        // A grace longer than the test: only the kill below acts.
        process.endSession(600000);
        QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 5000);
        QVERIFY(process.sessionEnding());

        vorntest::ForkedChildren children;
        const pid_t taker = forkSessionLeaderAs(children, session);
        if (taker < 0)
            QSKIP("the number of the next process cannot be chosen here, or another program took it");
        QTRY_COMPARE(::getsid(taker), taker);
        process.killSession();
        const bool spared = children.running(taker);
        children.end(taker);
        QVERIFY(spared);
        QVERIFY(!process.sessionEnding());
    }
};

VORN_TEST_MAIN(TestSessionProcess)
#include "tst_sessionprocess.moc"
