// scripts/install-example.sh, as a user runs it on a machine without a
// display: it installs every component of a built example with the
// example's unpack script, and the installed program then walks the update
// road against the example's update folder as the README tells, also as a
// web server of another user serves a copy of it.  A target
// that already holds a suite folder (or a link in its place), a path the
// unpack script cannot read, or a package that does not match its listing
// ends the run with nothing changed.
#include "nginxserver.h"
#include "testmain.h"
#include "treesnapshot.h"
#include "unprivileged.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using vorntest::TreeSnapshot;

namespace {

// Runs the install script and the installed program as child processes and judges them by exit
// code, merged output and the files they leave behind. The example is built once into a folder
// that the tests share, while init gives a test row its own root and an empty scratch folder that
// serves as TMPDIR. The success tests install below root, then drive the installed program against
// the update folder, by path or through nginx, and read the counts it writes. The refusal test
// compares snapshots of root taken before and after the run, so its fixture has to be complete
// before the first one.
const QString sourceDir = QStringLiteral(VORN_SOURCE_DIR);

struct Run
{
    // Stays -1 when the program did not start, crashed or ran out of time, so a comparison with 0,
    // 1 or 2 fails in those cases.
    int exitCode = -1;
    QString out;
    // The output goes in last: a percent marker inside it is then not taken for a place to fill.
    QString describe() const { return QStringLiteral("exit=%1\n%2").arg(exitCode).arg(out); }
};

// Blocks until the program ends or two minutes pass. Standard output and error arrive in one
// string, in the order they were written, so a test can search it for a message without knowing
// the stream.
Run runProgram(const QString &program, const QStringList &args, const QString &workDir, const QString &tmpDir)
{
    // Starts from the test's own environment because the script needs PATH and the like; only
    // TMPDIR is replaced.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmpDir);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    Run run;
    // False also when the program could not be started, so a wrong path reads "did not finish" as
    // well. After the kill, the second wait lets the child end before the QProcess is destroyed.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        run.out = QStringLiteral("did not finish");
        return run;
    }
    // QProcess gives no meaningful exit code after a crash, hence the check of the status first.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAll());
    return run;
}

// The temporary folder is the working directory too, so a stray file written to either place turns
// up in the one folder the tests look at.
Run installExample(const QString &target, const QString &out, const QString &tmpDir)
{
    return runProgram(QStringLiteral("bash"), {sourceDir + QStringLiteral("/scripts/install-example.sh"), target, out},
                      tmpDir, tmpDir);
}

// The suite a fresh installation of every component holds: each package's
// sources in its component's folder, the program and an empty restore list.
TreeSnapshot expectedSuite(const QString &restoreList)
{
    const QString packages = sourceDir + QStringLiteral("/examples/distribution/packages/");
    // Package folder and the prefix its files get in the suite: a file a.txt of docs is expected
    // as doc/a.txt, one of core stays a.txt.
    const QList<QPair<QString, QString>> folders = {{QStringLiteral("core"), QString()},
                                                    {QStringLiteral("docs"), QStringLiteral("doc/")},
                                                    {QStringLiteral("examples"), QStringLiteral("examples/")}};
    TreeSnapshot expected;
    for (const auto &folder : folders) {
        const TreeSnapshot files = vorntest::snapshotTree(packages + folder.first, false);
        for (auto it = files.constBegin(); it != files.constEnd(); ++it)
            expected.insert(folder.second + it.key(), it.value());
    }
    // Leaves the mode at its default, which does no harm because differenceInContents clears modes
    // on both sides.
    const auto file = [](const QString &path) {
        vorntest::TreeEntry entry;
        entry.kind = 'f';
        entry.contents = vorntest::readFile(path);
        return entry;
    };
    // These two do not come from the package sources: the program is the built binary, the restore
    // list is whatever path the caller passes.
    expected.insert(QStringLiteral("bin/vornsm"), file(QStringLiteral(VORNSM_PATH)));
    expected.insert(QStringLiteral("restore/restores.xml"), file(restoreList));
    return expected;
}

// Files and links only; modes aside, as the unpacking user's umask sets them.
QString differenceInContents(TreeSnapshot expected, TreeSnapshot found)
{
    // Both trees were taken by value, so clearing modes here leaves the caller's snapshots alone.
    // An executable bit lost in unpacking goes unnoticed by this comparison and needs a check of
    // its own.
    for (TreeSnapshot *tree : {&expected, &found}) {
        for (auto it = tree->begin(); it != tree->end(); ++it)
            it->mode = 0;
    }
    return vorntest::describeDifference(expected, found);
}

} // namespace

// The temporary folder holds the built example and the case folders, so all of it goes when the
// test object does. Tests may read the built example but must not change it, since later rows
// install from it again.
class TestInstallExample : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    QString out;     // the built example
    QString root;    // a fresh folder per test
    QString scratch; // TMPDIR of the script: left empty

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        out = tmp.filePath(QStringLiteral("example"));
        QProcess builder;
        builder.setProcessChannelMode(QProcess::MergedChannels);
        builder.start(QStringLiteral(VORN_EXAMPLE_BUILDER),
                      {sourceDir + QStringLiteral("/examples"), out, QStringLiteral(VORNSM_PATH)});
        // When a check fails in initTestCase, Qt Test runs none of the test functions, so no test
        // meets a half-built example.
        QVERIFY(builder.waitForFinished(120000));
        QVERIFY2(builder.exitCode() == 0, builder.readAll().constData());
    }

    void init()
    {
        // Counts over all rows of all tests: the first gets case1, the next case2. What one row
        // leaves behind is therefore never in the way of another.
        static int n = 0;
        root = tmp.filePath(QStringLiteral("case%1").arg(++n));
        scratch = root + QStringLiteral("/scratch");
        // Creates root along the way, as scratch lies below it.
        QVERIFY(QDir().mkpath(scratch));
    }

    void installsASuiteThatTheUpdateRoadTakes()
    {
        const QString target = root + QStringLiteral("/site");
        const Run install = installExample(target, out, scratch);
        QVERIFY2(install.exitCode == 0, qPrintable(install.describe()));
        QVERIFY2(install.out.contains(QStringLiteral("The example suite is installed in ") + target
                                      + QStringLiteral("/VORN.")),
                 qPrintable(install.out));
        // The script has to clear its temporary files after a successful run too; hidden entries
        // count as leftovers.
        QCOMPARE(QDir(scratch).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

        // The restore list the core package carries, as the build made it.
        QTemporaryDir unpacked;
        QVERIFY(unpacked.isValid());
        // Takes out the one member by the name it has in the archive, with the leading "./",
        // because tar compares member names as they are written. A tar that is absent or fails
        // gives a result other than 0.
        QCOMPARE(QProcess::execute(QStringLiteral("tar"), {QStringLiteral("-xf"), out + QStringLiteral("/dist/vorn-core-9.0.tar"),
                                                          QStringLiteral("-C"), unpacked.path(),
                                                          QStringLiteral("./restore/restores.xml")}),
                 0);
        const QString suite = target + QStringLiteral("/VORN");
        const QString difference = differenceInContents(
            expectedSuite(unpacked.filePath(QStringLiteral("restore/restores.xml"))), vorntest::snapshotTree(suite, false));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        // Asked separately because the comparison above disregards modes.
        QVERIFY(QFileInfo(suite + QStringLiteral("/bin/vornsm")).isExecutable());

        // The README's road: two released updates are new, -auto applies
        // them, and none is new afterwards.
        const QString program = suite + QStringLiteral("/bin/vornsm");
        const QString updates = out + QStringLiteral("/updates");
        const QString check = root + QStringLiteral("/check.txt");
        // Used before and after the update, so a different answer can only come from the changed
        // suite.
        const QStringList checkArgs{QStringLiteral("-uri"), updates, QStringLiteral("-check-silent"), check};
        Run run = runProgram(program, checkArgs, root, scratch);
        // With updates waiting the check exits with 2 and writes "2 2"; once they are applied it
        // exits with 0 and writes "0 2". The first number falls to zero while the second stays.
        QVERIFY2(run.exitCode == 2, qPrintable(run.describe()));
        QCOMPARE(vorntest::readFile(check), QByteArray("2 2"));
        run = runProgram(program, {QStringLiteral("-uri"), updates, QStringLiteral("-auto")}, root, scratch);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        // Looks for a file on disk, so that the update is not judged by its exit code alone.
        QVERIFY(QFileInfo::exists(suite + QStringLiteral("/bin/vorn-check")));
        run = runProgram(program, checkArgs, root, scratch);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(vorntest::readFile(check), QByteArray("0 2"));
    }

    // The example's update folder as its maintainer publishes it: every file
    // in it is readable by others, and a copy made with "cp -a", served by
    // nginx running as another user, gives the installed program both
    // updates.
    void publishedCopyServedByAnotherUser()
    {
        const QString updates = out + QStringLiteral("/updates");
        const QStringList published = QDir(updates).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        // Also keeps the loop below from passing on an empty list.
        QVERIFY(published.contains(QStringLiteral("9.0-001.rst")) && published.contains(QStringLiteral("updates.xml")));
        for (const QString &name : published) {
            // Asks for at least these bits: 0755 passes, 0640 lacks the read bit for others and
            // fails. The message shows the mode in octal.
            const unsigned mode = vorntest::fileMode(updates + QLatin1Char('/') + name);
            QVERIFY2((mode & 0644) == 0644, qPrintable(name + QStringLiteral(": %1").arg(mode, 0, 8)));
        }
        // The skips come after the mode check, which therefore still runs on machines without root
        // rights or nginx.
        if (!vorntest::canDropPrivileges())
            QSKIP("served as another user only when the test runs as root, with setpriv");
        if (vorntest::NginxServer::program().isEmpty())
            QSKIP("nginx is not installed");
        // QTemporaryDir admits its owner only, so a server of another user could not read below
        // tmp. Declared before the server, the folder is also destroyed after it.
        vorntest::SharedDir site;
        QVERIFY(site.isValid());
        // With -a the copy keeps the modes, so a file others cannot read would stay unreadable and
        // fail the update below.
        QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), updates, site.filePath(QStringLiteral("updates"))}),
                 0);
        vorntest::NginxServer server(site.path());
        server.setUnprivileged(true);
        QVERIFY2(server.start(), qPrintable(server.errorString()));

        const QString target = root + QStringLiteral("/site");
        const Run install = installExample(target, out, scratch);
        QVERIFY2(install.exitCode == 0, qPrintable(install.describe()));
        const QString program = target + QStringLiteral("/VORN/bin/vornsm");
        const QString location = server.baseUrl() + QStringLiteral("/updates");
        const Run run = runProgram(program, {QStringLiteral("-uri"), location, QStringLiteral("-auto")}, root, scratch);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        // The request log shows that the second package really came over HTTP.
        QVERIFY2(server.requests().contains(QStringLiteral("GET /updates/9.0-002.rst HTTP/1.1")),
                 qPrintable(server.requests().join(QLatin1Char('\n'))));
        const QString check = root + QStringLiteral("/check.txt");
        const Run after = runProgram(program, {QStringLiteral("-uri"), location, QStringLiteral("-check-silent"), check},
                                     root, scratch);
        QVERIFY2(after.exitCode == 0, qPrintable(after.describe()));
        QCOMPARE(vorntest::readFile(check), QByteArray("0 2"));
    }

    void refusesAndChangesNothing_data()
    {
        // An entry reads kind|path and, where needed, a third part: f is a file with its text, d a
        // folder, l a link with its target.
        QTest::addColumn<QStringList>("fixture"); // below root, see vorntest::buildTree
        QTest::addColumn<QString>("target");      // below root
        QTest::addColumn<bool>("damagedPackage");
        QTest::addColumn<QString>("message");

        QTest::newRow("a suite folder there") << QStringList{QStringLiteral("f|site/VORN/notes.txt|mine")}
                                              << QStringLiteral("site") << false << QStringLiteral("exists already");
        QTest::newRow("an empty suite folder there") << QStringList{QStringLiteral("d|site/VORN")}
                                                     << QStringLiteral("site") << false
                                                     << QStringLiteral("exists already");
        QTest::newRow("a link in its place") << QStringList{QStringLiteral("f|elsewhere/notes.txt|mine"),
                                                            QStringLiteral("l|site/VORN|ROOT/elsewhere")}
                                             << QStringLiteral("site") << false << QStringLiteral("exists already");
        // A test for existence that follows links calls this path missing, so it needs a row apart
        // from the link that leads somewhere.
        QTest::newRow("a dangling link in its place")
            << QStringList{QStringLiteral("l|site/VORN|ROOT/nowhere")} << QStringLiteral("site") << false
            << QStringLiteral("exists already");
        QTest::newRow("a separator in the path") << QStringList{} << QStringLiteral("a:b/site") << false
                                                 << QStringLiteral("reads as a separator");
        QTest::newRow("a package unlike its listing") << QStringList{} << QStringLiteral("site") << true
                                                      << QStringLiteral("does not match listing.txt");
    }

    void refusesAndChangesNothing()
    {
        QFETCH(QStringList, fixture);
        QFETCH(QString, target);
        QFETCH(bool, damagedPackage);
        QFETCH(QString, message);
        QVERIFY(vorntest::buildTree(root, fixture));
        QString example = out;
        // Damages a copy, since the built example serves the other rows as well. Only its dist
        // folder is copied.
        if (damagedPackage) {
            example = root + QStringLiteral("/example");
            QVERIFY(QDir().mkpath(example + QStringLiteral("/dist")));
            for (const QString &name : QDir(out + QStringLiteral("/dist")).entryList(QDir::Files))
                QVERIFY(QFile::copy(out + QStringLiteral("/dist/") + name, example + QStringLiteral("/dist/") + name));
            QFile docs(example + QStringLiteral("/dist/vorn-docs-9.0.tar.gz"));
            // ReadWrite keeps the contents, where WriteOnly would empty the file. One byte at
            // offset 20 is overwritten and the size stays the same, so a look at sizes alone would
            // not tell. The file is closed at the end of this block, before the snapshot and the
            // run.
            QVERIFY(docs.open(QIODevice::ReadWrite));
            QVERIFY(docs.seek(20) && docs.write("x", 1) == 1);
        }
        // Covers all of root, scratch included, so a forgotten temporary file counts as a change.
        // Modes are compared here too.
        const TreeSnapshot before = vorntest::snapshotTree(root);
        const Run run = installExample(root + QLatin1Char('/') + target, example, scratch);
        // Exactly 1: a crash, a timeout or a shell that cannot find the script does not pass for a
        // refusal.
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe()));
        QVERIFY2(run.out.contains(message), qPrintable(run.out));
        const QString difference = vorntest::describeDifference(before, vorntest::snapshotTree(root));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
};

VORN_TEST_CORE_MAIN(TestInstallExample)
#include "tst_installexample.moc"
