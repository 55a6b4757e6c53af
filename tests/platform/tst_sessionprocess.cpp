// The process that starts a session of its own, against real shell scripts
// that the test starts: their programs end with the group, and the group of
// a run that has ended is never signalled again.
#include "testmain.h"

#include "platform/sessionprocess.h"

#include <QTemporaryDir>

#include <unistd.h>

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
        process.killGroup();
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    }

    void endGroupTerminatesThenKills()
    {
        platform::SessionProcess process;
        QFile::remove(root.filePath("started"));
        QVERIFY(startWriter(process, "ignoring", "1.5", "sleep 30", "trap '' TERM;"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(root.filePath("started")), 5000);
        process.endGroup(300);
        QVERIFY(process.groupEnding());
        // The group ignores SIGTERM; only the kill after the grace ends it.
        QTest::qWait(100);
        QCOMPARE(process.state(), QProcess::Running);
        QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 5000);
        QVERIFY(!process.groupEnding());
        QTest::qWait(1700);
        QVERIFY(!QFileInfo::exists(root.filePath("ignoring")));
    }

    void destroyedWhileRunningEndsTheGroup()
    {
        {
            platform::SessionProcess process;
            QVERIFY(startWriter(process, "destroyed", "1", "exec sleep 30"));
        }
        QTest::qWait(1500);
        QVERIFY(!QFileInfo::exists(root.filePath("destroyed")));
    }

    // Once the first program has ended and been seen to end, the group's
    // number may be free for others: it is left alone.
    void endedRunIsLeftAlone()
    {
        platform::SessionProcess process;
        QVERIFY(startWriter(process, "left", "0.5", "exit 0"));
        QVERIFY(process.waitForFinished(5000));
        process.endGroup(0);
        process.killGroup();
        QVERIFY(!process.groupEnding());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(root.filePath("left")), 5000);
    }
};

VORN_TEST_MAIN(TestSessionProcess)
#include "tst_sessionprocess.moc"
