// The /proc process table and the folder-in-use probe, against real child
// processes that the test starts and ends itself.
#include "testmain.h"
#include "childprocesses.h"

#include "platform/processes.h"

#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Starts children that touch a folder in one way at a time, as working directory, program, open
// file or mapping, and asks isFolderInUse() about it; other tests look at the process table, at
// sessions and at signals. Most children just sleep for 30 seconds and are ended by cleanup()
// after the test, while the session test forks, kills and reaps its own. commandName() lets that
// test wait until a child has taken its new name, and gives an empty result when the process is
// gone.
QByteArray commandName(pid_t pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
}

} // namespace

class TestProcesses : public QObject
{
    Q_OBJECT

    QTemporaryDir root;
    // Holds the children begun through start(). The session test has a local variable of the same
    // name that hides this one.
    vorntest::ChildProcesses children;

    QString makeDir(const QString &name)
    {
        const QString path = root.filePath(name);
        QDir().mkpath(path);
        // The links in /proc name resolved paths, so a temporary folder reached through a symbolic
        // link would otherwise not compare equal. The folder must exist by now, as
        // canonicalFilePath() is empty for a missing path.
        return QFileInfo(path).canonicalFilePath();
    }

    QProcess *start(const QString &program, const QStringList &arguments, const QString &workingDirectory)
    {
        return children.start(program, arguments, workingDirectory);
    }

    static QString copyOfSleep(const QString &target) { return vorntest::ChildProcesses::copyOfSleep(target); }

private slots:
    void initTestCase() { QVERIFY(root.isValid()); }

    // QTest calls this after each test, also after a failed one. Tests call it themselves when
    // they need the children gone midway, so it must cope with having none left.
    void cleanup() { children.endAll(); }

    void pathInside_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("inside");
        QTest::newRow("same") << "/a/b" << "/a/b" << true;
        QTest::newRow("below") << "/a/b/c/d" << "/a/b" << true;
        // "/a/b" is a plain prefix of "/a/bc", so comparing beginnings is not enough: the match
        // has to end at a slash or at the end of the path.
        QTest::newRow("sibling with longer name") << "/a/bc" << "/a/b" << false;
        QTest::newRow("parent") << "/a" << "/a/b" << false;
        // The root already ends in a slash. Adding another before comparing would look for "//"
        // and miss "/x".
        QTest::newRow("root folder") << "/x" << "/" << true;
        QTest::newRow("empty path") << "" << "/a" << false;
    }
    void pathInside()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(bool, inside);
        QCOMPARE(platform::isPathInside(path, folder), inside);
    }

    void workingDirectoryCounts()
    {
        const QString folder = makeDir(QStringLiteral("cwd/inst"));
        const QString sibling = makeDir(QStringLiteral("cwd/inst2"));
        QVERIFY(!platform::isFolderInUse(folder));
        QVERIFY(start(QStringLiteral("sleep"), {QStringLiteral("30")}, sibling));
        QVERIFY2(!platform::isFolderInUse(folder), "a sibling whose name starts alike is not inside");
        // The first child is still asleep in the sibling, so the changed answer can only come from
        // this one.
        QVERIFY(start(QStringLiteral("sleep"), {QStringLiteral("30")}, folder + QStringLiteral("/")));
        QVERIFY(platform::isFolderInUse(folder));
        // Through a link to the folder as well.
        const QString link = root.filePath(QStringLiteral("cwd/link"));
        // /proc names the real folder and not the link, so the link has to be resolved before
        // paths are compared.
        QVERIFY(QFile::link(folder, link));
        QVERIFY(platform::isFolderInUse(link));
        cleanup();
        QTRY_VERIFY(!platform::isFolderInUse(folder));
    }

    // A shell left in a removed folder holds nothing of a new folder made
    // at the same path; a name that really ends in the mark still counts.
    void removedFoldersDoNotCount()
    {
        const QString folder = makeDir(QStringLiteral("removed/inst"));
        QVERIFY(start(QStringLiteral("sleep"), {QStringLiteral("30")}, folder));
        QVERIFY(platform::isFolderInUse(folder));
        // Linux lets a folder go while it is a process's working directory. The link in /proc then
        // reads as the old path followed by " (deleted)".
        QVERIFY(QDir().rmdir(folder));
        // Same path but a new folder: the sleeping child still holds the old one, so a comparison
        // by path alone would be wrong here.
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(!platform::isFolderInUse(folder));
        cleanup();

        // Here the ending belongs to the name of a living folder. Dropping every link that ends
        // this way would overlook the child.
        const QString marked = makeDir(QStringLiteral("removed/inst (deleted)"));
        QVERIFY(start(QStringLiteral("sleep"), {QStringLiteral("30")}, marked));
        QVERIFY(platform::isFolderInUse(marked));
    }

    void executableOpenFileAndMappingCount()
    {
        // The children here work in this folder, so that their working directory cannot be what
        // makes a tested folder count.
        const QString elsewhere = makeDir(QStringLiteral("elsewhere"));

        const QString byExe = makeDir(QStringLiteral("exe/inst"));
        const QString program = copyOfSleep(byExe + QStringLiteral("/napper"));
        QVERIFY(!program.isEmpty());
        QVERIFY(start(program, {QStringLiteral("30")}, elsewhere));
        QVERIFY(platform::isFolderInUse(byExe));

        const QString byFd = makeDir(QStringLiteral("fd/inst"));
        QFile held(byFd + QStringLiteral("/data"));
        QVERIFY(held.open(QIODevice::WriteOnly));
        // The file only has to exist for the shell to open it; the child is to be its sole holder.
        held.close();
        // The path arrives as $0. The shell opens it as descriptor 3, which stays open when sleep
        // takes the shell's place.
        QVERIFY(start(QStringLiteral("sh"),
                      {QStringLiteral("-c"), QStringLiteral("exec 3<\"$0\"; exec sleep 30"), held.fileName()},
                      elsewhere));
        // Polls, because the shell opens the file some time after it has started.
        QTRY_VERIFY(platform::isFolderInUse(byFd));

        const QString byMap = makeDir(QStringLiteral("map/inst"));
        QFile mapped(byMap + QStringLiteral("/lib"));
        QVERIFY(mapped.open(QIODevice::WriteOnly));
        // The file must have content for the mapping to cover: the script below maps exactly these
        // 4096 bytes.
        mapped.write(QByteArray(4096, 'x'));
        mapped.close();
        QProcess *python = start(QStringLiteral("python3"),
                                 {QStringLiteral("-c"),
                                  // Python's own mmap keeps a descriptor of the file: map it
                                  // through libc and close every descriptor, so only the
                                  // mapping is left to find.
                                  QStringLiteral("import ctypes,os,sys,time\n"
                                                 "libc=ctypes.CDLL(None,use_errno=True)\n"
                                                 "libc.mmap.restype=ctypes.c_void_p\n"
                                                 "libc.mmap.argtypes=[ctypes.c_void_p,ctypes.c_size_t,"
                                                 "ctypes.c_int,ctypes.c_int,ctypes.c_int,ctypes.c_long]\n"
                                                 "fd=os.open(sys.argv[1],os.O_RDONLY)\n"
                                                 "a=libc.mmap(None,4096,1,1,fd,0)\n"
                                                 "os.close(fd)\n"
                                                 "print('ready' if a not in (None,ctypes.c_void_p(-1).value) "
                                                 "else 'failed',flush=True)\n"
                                                 "time.sleep(30)\n"),
                                  mapped.fileName()},
                                 elsewhere);
        QVERIFY(python);
        // The script prints its line after closing the descriptor, and flushes it, so from here on
        // just the mapping remains.
        QVERIFY(python->waitForReadyRead(10000));
        QCOMPARE(python->readAll().trimmed(), QByteArray("ready"));
        // Checks the premise first: if a descriptor still pointed into the folder, the last check
        // would pass without the mapping being looked at.
        const QString fdDir = QStringLiteral("/proc/%1/fd").arg(python->processId());
        for (const QFileInfo &fd : QDir(fdDir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
            QVERIFY2(!fd.symLinkTarget().startsWith(byMap), qPrintable(fd.symLinkTarget()));
        QVERIFY(platform::isFolderInUse(byMap));
    }

    void ownProcessDoesNotCount()
    {
        const QString folder = makeDir(QStringLiteral("own"));
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder));
        QFile open(folder + QStringLiteral("/held"));
        QVERIFY(open.open(QIODevice::WriteOnly));
        // The answer is kept and checked only after the old working directory is back, since a
        // failing QVERIFY returns at once and would leave later tests in this folder.
        const bool inUse = platform::isFolderInUse(folder);
        QDir::setCurrent(before);
        QVERIFY(!inUse);
    }

    void tableNamesAndEnds()
    {
        const QString folder = makeDir(QStringLiteral("table"));
        // The mixed case tells the two fields apart: exeName is lowered to "mixed.case.exe", while
        // exePath keeps the spelling on disk.
        const QString program = copyOfSleep(folder + QStringLiteral("/Mixed.Case.EXE"));
        QVERIFY(!program.isEmpty());
        QProcess *child = start(program, {QStringLiteral("30")}, folder);
        QVERIFY(child);

        QList<platform::ProcessEntry> table;
        QVERIFY(platform::readProcessTable(&table));
        const auto found = std::find_if(table.cbegin(), table.cend(),
                                        [child](const platform::ProcessEntry &e) { return e.pid == child->processId(); });
        QVERIFY(found != table.cend());
        QCOMPARE(found->exeName, QStringLiteral("mixed.case.exe"));
        QCOMPARE(found->exePath, program);
        // The table leaves out the process that reads it.
        QVERIFY(std::none_of(table.cbegin(), table.cend(),
                             [](const platform::ProcessEntry &e) { return e.pid == QCoreApplication::applicationPid(); }));

        QVERIFY(platform::canSignalProcess(child->processId()));
        QVERIFY(platform::terminateProcess(child->processId()));
        // Waiting also reaps the child. Until then its process id would still exist and could take
        // a signal.
        QVERIFY(child->waitForFinished(5000));
        // Qt reports CrashExit for a process ended by a signal, so the child did not just finish
        // its sleep.
        QCOMPARE(child->exitStatus(), QProcess::CrashExit);
        QVERIFY(!platform::canSignalProcess(child->processId()));
        // For kill(), process id 0 means the caller's whole process group, so it has to be
        // refused.
        QVERIFY(!platform::terminateProcess(0));
    }

    // Members of a session are those not yet ended, found also under a
    // command name that looks like the fields after it; only a member of
    // the named session is ever signalled.
    void sessionMembersAndTheirSignals()
    {
        vorntest::ForkedChildren children;
        const pid_t waiting = children.fork(nullptr, false);
        // /proc/<pid>/stat puts the name in brackets before the state. Reading up to the first
        // closing bracket would take this child for a zombie with session 1; the last bracket is
        // the right one.
        const char oddName[] = "x) Z 1 1 1 1";
        const pid_t odd = children.fork(oddName, false);
        const pid_t ended = children.fork(nullptr, true);
        QVERIFY(waiting > 0 && odd > 0 && ended > 0);
        // The fork returns before the child has made its own session, so wait until it leads one.
        QTRY_VERIFY(::getsid(waiting) == waiting);
        QTRY_COMPARE(commandName(odd), QByteArray(oddName));
        // WNOWAIT in the call below waits for the end but leaves the child unreaped, so it still
        // has an entry in /proc.
        siginfo_t info{};
        // Ended, not reaped: a zombie of its session.
        QCOMPARE(::waitid(P_PID, id_t(ended), &info, WEXITED | WNOWAIT), 0);

        QCOMPARE(platform::sessionMembers(waiting), QList<qint64>{waiting});
        QCOMPARE(platform::sessionMembers(odd), QList<qint64>{odd});
        QCOMPARE(platform::sessionMembers(ended), QList<qint64>());
        QCOMPARE(platform::sessionMembers(::getsid(0)).contains(waiting), false);

        // The target exists and could be signalled, but it belongs to another session. The next
        // two calls try the leader of the test's own session and a child that has ended.
        QVERIFY(!platform::signalSessionMember(waiting, odd, SIGKILL));
        QVERIFY(!platform::signalSessionMember(waiting, ::getsid(0), SIGKILL));
        QVERIFY(!platform::signalSessionMember(ended, ended, SIGKILL));
        // 0 means that the child has not changed state, so the refused calls did not hit it.
        QCOMPARE(::waitpid(waiting, nullptr, WNOHANG), 0);
        QVERIFY(platform::signalSessionMember(waiting, waiting, SIGKILL));
        QVERIFY(platform::signalSessionMember(odd, odd, SIGKILL));
        QVERIFY(children.reapKilled(waiting));
        QVERIFY(children.reapKilled(odd));
        // Once reaped, the process id is free for reuse, so the session must be looked up again at
        // each call.
        QVERIFY(!platform::signalSessionMember(waiting, waiting, SIGKILL));
    }
};

VORN_TEST_CORE_MAIN(TestProcesses)
#include "tst_processes.moc"
