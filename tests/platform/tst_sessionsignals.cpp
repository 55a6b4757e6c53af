// A program ended by SIGTERM, SIGHUP or SIGINT while a script that it started
// through SessionProcess runs: every program of the script's session ends
// with it (one that ignores SIGTERM and one in a process group of its own
// that writes a file late among them), and the program dies of its signal
// without doing anything more, also when a second signal comes while the
// session ends.  The program is a small stand-in that starts the script as
// the installation page does (sessionholder.cpp).
#include "testmain.h"
#include "treesnapshot.h"

#include "platform/processes.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The holder starts as from a terminal, whatever this test was started
// with; `ignored` starts ignored, as under nohup.
class HolderProcess : public QProcess
{
public:
    int ignored = 0;

protected:
    void setupChildProcess() override
    {
        sigset_t guarded;
        sigemptyset(&guarded);
        for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
            ::signal(signal, signal == ignored ? SIG_IGN : SIG_DFL);
            sigaddset(&guarded, signal);
        }
        ::sigprocmask(SIG_UNBLOCK, &guarded, nullptr);
    }
};

// A program that ignores SIGTERM, and one in a process group of its own
// (that of timeout) that ignores it too and writes "late" after 5 s.
const char leavingScript[] = "#!/bin/sh\n"
                             "sh -c \"trap '' TERM; echo > ignoring; exec sleep 60\" &\n"
                             "timeout 60 sh -c \"trap '' TERM; echo > armed; sleep 5; echo late > late\" &\n"
                             "echo $$ > session\n"
                             "wait\n";
const char endingScript[] = "#!/bin/sh\necho > ignoring\necho > armed\necho $$ > session\n";

// Whether `signal` is in a mask of the process's main thread, from its
// status in /proc: "SigIgn" (ignored) or "SigBlk" (blocked, as it is while
// the thread handles the signal).
bool inMask(qint64 pid, const QByteArray &mask, int signal)
{
    QFile status(QStringLiteral("/proc/%1/task/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QByteArray field = mask + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return (line.mid(field.size()).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

// A thread of the process other than its main one; 0 when there is none.
qint64 otherThread(qint64 pid)
{
    const QStringList threads = QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &thread : threads) {
        if (thread.toLongLong() != pid)
            return thread.toLongLong();
    }
    return 0;
}

// Polls the process table until no program of the session is left; false
// when one is still there after `ms`.  (A failing QTRY would wait on for
// the rest of the programs' lives.)
bool sessionEnds(qint64 session, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!platform::sessionMembers(session).isEmpty()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

// Kills what a failed case left of the session that the test's holder made.
void killLeftovers(qint64 session)
{
    for (int round = 0; round < 100 && session > 0; ++round) {
        const QList<qint64> left = platform::sessionMembers(session);
        if (left.isEmpty())
            return;
        for (qint64 pid : left)
            platform::signalSessionMember(pid, session, SIGKILL);
        QTest::qWait(20);
    }
}

} // namespace

class TestSessionSignals : public QObject
{
    Q_OBJECT

private slots:
    void programsOfTheSessionEndWithTheProgram_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("ignored");
        QTest::addColumn<QList<int>>("sent");
        QTest::addColumn<bool>("toOtherThread");
        // Sent once the program has begun to end the session; 0: none.
        QTest::addColumn<int>("meanwhile");
        QTest::addColumn<int>("death");

        const QByteArray leaving(leavingScript);
        QTest::newRow("SIGTERM") << leaving << QStringList() << 0 << QList<int>{SIGTERM} << false << 0 << SIGTERM;
        QTest::newRow("SIGHUP") << leaving << QStringList() << 0 << QList<int>{SIGHUP} << false << 0 << SIGHUP;
        QTest::newRow("SIGINT") << leaving << QStringList() << 0 << QList<int>{SIGINT} << false << 0 << SIGINT;
        // The program's own work must not go on while the session ends.
        QTest::newRow("SIGTERM to another thread")
            << leaving << QStringList{"--worker-thread"} << 0 << QList<int>{SIGTERM} << true << 0 << SIGTERM;
        // The session's number is not known until the start is reported.
        QTest::newRow("SIGTERM before the start is reported")
            << leaving << QStringList{"--hold-start"} << 0 << QList<int>{SIGTERM} << false << 0 << SIGTERM;
        // Started under nohup: SIGHUP stays ignored, SIGTERM still ends all.
        QTest::newRow("SIGHUP ignored from the start")
            << leaving << QStringList() << int(SIGHUP) << QList<int>{SIGHUP, SIGTERM} << false << 0 << SIGTERM;
        // A second signal while the session ends neither cuts the grace
        // short nor stops the program from dying of the first.
        QTest::newRow("SIGINT while SIGTERM ends the session")
            << leaving << QStringList() << 0 << QList<int>{SIGTERM} << false << int(SIGINT) << SIGTERM;
        QTest::newRow("SIGHUP to another thread while SIGTERM ends the session")
            << leaving << QStringList{"--worker-thread"} << 0 << QList<int>{SIGTERM} << false << int(SIGHUP)
            << SIGTERM;
        // Nothing of the script is left: the program dies at once.
        QTest::newRow("script ended") << QByteArray(endingScript) << QStringList() << 0 << QList<int>{SIGTERM}
                                      << false << 0 << SIGTERM;
    }
    void programsOfTheSessionEndWithTheProgram()
    {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, options);
        QFETCH(int, ignored);
        QFETCH(QList<int>, sent);
        QFETCH(bool, toOtherThread);
        QFETCH(int, meanwhile);
        QFETCH(int, death);

        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString scriptPath = work.filePath(QStringLiteral("unpack.sh"));
        QFile scriptFile(scriptPath);
        QVERIFY(scriptFile.open(QIODevice::WriteOnly) && scriptFile.write(script) == script.size());
        scriptFile.close();
        QVERIFY(scriptFile.setPermissions(scriptFile.permissions() | QFile::ExeOwner));
        const bool scriptEnds = script == endingScript;

        HolderProcess holder;
        holder.ignored = ignored;
        holder.setWorkingDirectory(work.path());
        holder.setProcessChannelMode(QProcess::ForwardedChannels);
        holder.start(QStringLiteral(VORN_SESSION_HOLDER), QStringList{scriptPath} + options);
        QVERIFY(holder.waitForStarted(10000));
        const qint64 pid = holder.processId();

        const auto exists = [&work](const char *name) { return QFileInfo::exists(work.filePath(QLatin1String(name))); };
        // The shell writes its number after it has made the file.
        qint64 session = 0;
        const auto readSession = [&work, &session] {
            session = vorntest::readFile(work.filePath(QStringLiteral("session"))).trimmed().toLongLong();
            return session > 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(readSession() && exists("ignoring") && exists("armed"), 20000);
        struct Cleanup
        {
            qint64 session;
            ~Cleanup() { killLeftovers(session); }
        } cleanup{session};
        if (scriptEnds)
            QTRY_VERIFY_WITH_TIMEOUT(exists("reported"), 20000);
        else
            QVERIFY(platform::sessionMembers(session).size() >= 3);
        if (ignored != 0)
            QVERIFY(inMask(pid, "SigIgn", ignored));

        const bool toWorker = toOtherThread || options.contains(QStringLiteral("--worker-thread"));
        const qint64 thread = toWorker ? otherThread(pid) : 0;
        QVERIFY(!toWorker || thread > 0);
        for (int signal : sent) {
            if (toOtherThread)
                QCOMPARE(::syscall(SYS_tgkill, pid_t(pid), pid_t(thread), signal), 0L);
            else
                QCOMPARE(::kill(pid_t(pid), signal), 0);
        }
        if (meanwhile != 0) {
            // The programs that ignore SIGTERM hold the grace open.
            QTRY_VERIFY_WITH_TIMEOUT(inMask(pid, "SigBlk", sent.last()), 10000);
            QVERIFY(!platform::sessionMembers(session).isEmpty());
            const qint64 to = thread > 0 ? thread : pid;
            QCOMPARE(::syscall(SYS_tgkill, pid_t(pid), pid_t(to), meanwhile), 0L);
        }

        QVERIFY(holder.waitForFinished(20000));
        QCOMPARE(holder.exitStatus(), QProcess::CrashExit);
        QCOMPARE(holder.exitCode(), death);
        QVERIFY(sessionEnds(session, 15000));
        // None is left that could write it later.
        QVERIFY(!exists("late"));
        // The holder did nothing more: not even see its script end.
        QCOMPARE(exists("reported"), scriptEnds);
    }
};

VORN_TEST_CORE_MAIN(TestSessionSignals)
#include "tst_sessionsignals.moc"
