// The lock of an installation: a lock whose run died is taken over, and so is
// the half-made takeover of a run that died while it took one over; one that
// a live run holds never is.
#include "faultchild.h"
#include "testmain.h"

#include "core/installationlock.h"

#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <unistd.h>

class TestInstallationLock : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;

    QString lockPath() const { return dir->filePath(QString::fromLatin1(InstallationLock::fileName)); }
    // A run that takes the lock and dies holding it.
    void leaveLockOfADeadRun()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VORN_CHILD_LOCK", dir->path());
        // Its private home goes with the folder.
        env.insert("TMPDIR", dir->path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"childDiesHoldingTheLock"});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY(QFileInfo(lockPath()).size() > 0);
    }

private slots:
    void init() { dir = std::make_unique<QTemporaryDir>(); }

    // A run died while it wrote the file of its takeover of a dead run's
    // lock: the next run takes the lock at once.
    void takeoverOfADeadRunGoesAtOnce()
    {
        leaveLockOfADeadRun();
        vorntest::Fault fault;
        fault.kinds = "write";
        fault.match = "write:update.lock.rmlock:1";
        const QString prefix = QFileInfo(dir->path()).canonicalFilePath() + "/";
        QVERIFY(QDir().mkpath(dir->filePath("work")));
        const vorntest::ChildRun taking = vorntest::runWithFault(
            {"childTakesTheLock"}, {{"VORN_CHILD_LOCK", dir->path()}}, prefix, fault, dir->filePath("work"));
        QVERIFY2(taking.killed, taking.output.constData());
        QCOMPARE(QFileInfo(lockPath() + ".rmlock").size(), 0);

        InstallationLock lock(dir->path());
        QCOMPARE(lock.lock(), InstallationLock::Taken);
        QVERIFY(!QFileInfo::exists(lockPath() + ".rmlock"));
    }

    // A live run is taking over the dead run's lock: its takeover stands.
    void takeoverOfALiveRunStands()
    {
        leaveLockOfADeadRun();
        QLockFile takeover(lockPath() + ".rmlock");
        QVERIFY(takeover.tryLock(0));
        InstallationLock lock(dir->path());
        QCOMPARE(lock.lock(), InstallationLock::HeldElsewhere);
        QVERIFY(QFileInfo::exists(lockPath() + ".rmlock"));
        takeover.unlock();
        QCOMPARE(lock.lock(), InstallationLock::Taken);
    }

    void childDiesHoldingTheLock()
    {
        const QString folder = qEnvironmentVariable("VORN_CHILD_LOCK");
        if (folder.isEmpty())
            QSKIP("run by the takeover tests");
        InstallationLock lock(folder);
        QCOMPARE(lock.lock(), InstallationLock::Taken);
        ::kill(::getpid(), SIGKILL);
    }
    void childTakesTheLock()
    {
        const QString folder = qEnvironmentVariable("VORN_CHILD_LOCK");
        if (folder.isEmpty())
            QSKIP("run by the takeover tests");
        InstallationLock lock(folder);
        lock.lock();
    }
};

VORN_TEST_CORE_MAIN(TestInstallationLock)
#include "tst_installationlock.moc"
