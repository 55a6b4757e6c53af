// The example's build step, run as scripts/build-example.sh runs it: it
// builds into OUT/dist and OUT/updates and replaces them only while they hold
// nothing but what an earlier build recorded there.  A user's file, a link
// to a folder elsewhere, or a changed built file ends the run with a message
// and nothing changed; a kill or an error at any call that changes disk
// leaves each folder as it was or whole and new.
#include "testmain.h"
#include "treesnapshot.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <tuple>

using vorntest::TreeEntry;
using vorntest::TreeSnapshot;

namespace {

const QString examples = QStringLiteral(VORN_SOURCE_DIR "/examples");
const QString recordName = QStringLiteral(".vorn-example-build");

struct Run
{
    bool finished = false;
    bool killed = false;
    int exitCode = -1;
    QString out;
    QString describe() const
    {
        return QStringLiteral("finished=%1 killed=%2 exit=%3\n%4").arg(finished).arg(killed).arg(exitCode).arg(out);
    }
};

// What the fault library is to do in a run: nothing without a prefix; else
// count calls below it (but those on paths holding skip) of the given kinds
// (empty: the library's default) and kill the run (error empty) or fail the
// call with that errno at the at-th of them or at the one match names.
struct Fault
{
    QString prefix;
    int at = 0;
    QString match;
    QString error;
    QString skip;
    QString kinds;
    QString log;
};

Run build(const QString &out, const QString &vornsm, const Fault &fault = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!fault.prefix.isEmpty()) {
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VORN_FAULTINJECT_PATH));
        env.insert(QStringLiteral("VORN_FAULT_PREFIX"), fault.prefix);
        env.insert(QStringLiteral("VORN_FAULT_AT"), fault.at > 0 ? QString::number(fault.at) : QString());
        env.insert(QStringLiteral("VORN_FAULT_MATCH"), fault.match);
        env.insert(QStringLiteral("VORN_FAULT_ERRNO"), fault.error);
        env.insert(QStringLiteral("VORN_FAULT_SKIP"), fault.skip);
        env.insert(QStringLiteral("VORN_FAULT_KINDS"), fault.kinds);
        env.insert(QStringLiteral("VORN_FAULT_LOG"), fault.log);
        // A sanitized program wants its runtime first; the library needs none.
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("verify_asan_link_order=0"));
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(VORN_EXAMPLE_BUILDER), {examples, out, vornsm});
    Run run;
    run.finished = process.waitForFinished(120000);
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.killed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = run.finished && !run.killed ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAll());
    return run;
}

const QStringList distNames = {QStringLiteral("listing.txt"), QStringLiteral("sm_task.xml"),
                               QStringLiteral("unpack.sh"), QStringLiteral("vorn-core-9.0.tar"),
                               QStringLiteral("vorn-docs-9.0.tar.gz"), QStringLiteral("vorn-examples-9.0.tar.gz")};
const QStringList updatesNames = {QStringLiteral("9.0-001.pck"), QStringLiteral("9.0-001.rst"),
                                  QStringLiteral("9.0-002.pck"), QStringLiteral("9.0-002.rst"),
                                  QStringLiteral("9.0-003.pck"), QStringLiteral("9.0-003.rst"),
                                  QStringLiteral("sm_task.xml"), QStringLiteral("updates.xml")};

// Empty when folder is a whole build: a real folder holding its record and
// exactly the files a build makes, each as the record describes it.
QString wholeBuild(const QString &folder, const QStringList &names)
{
    const TreeSnapshot tree = vorntest::snapshotTree(folder);
    if (tree.isEmpty() || QFileInfo(folder).isSymLink())
        return folder + QStringLiteral(" is missing or a link");
    QStringList expected = names;
    expected << recordName;
    expected.sort();
    if (tree.keys() != expected)
        return folder + QStringLiteral(" holds ") + tree.keys().join(QLatin1Char(' '));
    const QList<QByteArray> lines = tree.value(recordName).contents.split('\n');
    if (lines.value(0) != "vorn example build 1" || lines.size() != names.size() + 2)
        return folder + QStringLiteral(": not a whole record");
    for (const QByteArray &line : lines.mid(1, names.size())) {
        const QList<QByteArray> f = line.split(' ');
        const TreeEntry entry = tree.value(QString::fromUtf8(f.value(3)));
        if (f.size() != 4 || f.at(0) != "f" || entry.kind != 'f'
            || f.at(1) != QCryptographicHash::hash(entry.contents, QCryptographicHash::Md5).toHex()
            || f.at(2).toLongLong() != entry.contents.size())
            return folder + QStringLiteral(": the record does not describe ") + QString::fromUtf8(line);
    }
    return QString();
}

QString stagingLeftovers(const QString &out)
{
    return QDir(out).entryList({QStringLiteral(".building-*")}, QDir::AllEntries | QDir::Hidden).join(QLatin1Char(' '));
}

} // namespace

class TestExampleBuilder : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    QString root; // a fresh folder per test
    QString out;
    QString vornsm;       // a small stand-in for the program the core package carries
    QString otherVornsm;  // another, so that a rebuild differs from the build before

    QString earlierBuild()
    {
        const Run run = build(out, vornsm);
        if (run.exitCode != 0)
            return run.describe();
        return wholeBuild(out + QStringLiteral("/dist"), distNames)
            + wholeBuild(out + QStringLiteral("/updates"), updatesNames);
    }

private slots:
    void init()
    {
        QVERIFY(tmp.isValid());
        static int n = 0;
        root = tmp.filePath(QString::number(++n));
        out = root + QStringLiteral("/out");
        vornsm = root + QStringLiteral("/vornsm");
        otherVornsm = root + QStringLiteral("/vornsm-2");
        QVERIFY(vorntest::buildTree(root, {QStringLiteral("f|vornsm|#!/bin/sh\n|755"),
                                           QStringLiteral("f|vornsm-2|#!/bin/sh\nexit 0\n|755")}));
    }

    void refusesWhatItDidNotMake_data()
    {
        QTest::addColumn<bool>("earlier");        // an earlier build first
        QTest::addColumn<QStringList>("removed"); // then these are removed (below root)
        QTest::addColumn<QStringList>("entries"); // and these made (buildTree entries below root)
        QTest::addColumn<QString>("named");       // the path the message names (below out)

        const QString userFile = QStringLiteral("f|other/index.html|the user's page");
        QTest::newRow("a user's file in dist") << false << QStringList()
                                              << QStringList{QStringLiteral("f|out/dist/index.html|mine")}
                                              << QStringLiteral("dist");
        QTest::newRow("dist a link to a folder with a file")
            << false << QStringList() << QStringList{userFile, QStringLiteral("l|out/dist|ROOT/other")}
            << QStringLiteral("dist is a link");
        QTest::newRow("updates a link to a folder with a file")
            << false << QStringList() << QStringList{userFile, QStringLiteral("l|out/updates|ROOT/other")}
            << QStringLiteral("updates is a link");
        QTest::newRow("dist a file") << false << QStringList() << QStringList{QStringLiteral("f|out/dist|mine")}
                                     << QStringLiteral("dist");
        QTest::newRow("a user's file beside a build")
            << true << QStringList() << QStringList{QStringLiteral("f|out/dist/index.html|mine")}
            << QStringLiteral("dist/index.html");
        QTest::newRow("a user's folder beside a build")
            << true << QStringList() << QStringList{QStringLiteral("d|out/updates/mine")}
            << QStringLiteral("updates/mine");
        QTest::newRow("a built file changed")
            << true << QStringList() << QStringList{QStringLiteral("f|out/updates/updates.xml|<edited/>")}
            << QStringLiteral("updates/updates.xml");
        QTest::newRow("a built file now a link to a user's file")
            << true << QStringList{QStringLiteral("out/dist/unpack.sh")}
            << QStringList{userFile, QStringLiteral("l|out/dist/unpack.sh|ROOT/other/index.html")}
            << QStringLiteral("dist/unpack.sh");
        QTest::newRow("no record but the files") << true << QStringList{QStringLiteral("out/dist/") + recordName}
                                                 << QStringList() << QStringLiteral("dist");
        QByteArray edited = vorntest::readFile(examples + QStringLiteral("/updates/sm_task.xml"));
        QVERIFY(edited.contains("<task>"));
        edited.replace("<task>", "<TASK>");
        QTest::newRow("a built file edited, its size kept")
            << true << QStringList()
            << QStringList{QStringLiteral("f|out/updates/sm_task.xml|") + QString::fromUtf8(edited)}
            << QStringLiteral("updates/sm_task.xml");
        QTest::newRow("a folder by the record's name")
            << false << QStringList()
            << QStringList{QStringLiteral("f|out/dist/") + recordName + QStringLiteral("/thesis.tex|mine")}
            << QStringLiteral("dist");
        QTest::newRow("a pipe by the record's name")
            << false << QStringList() << QStringList{QStringLiteral("p|out/updates/") + recordName}
            << QStringLiteral("updates");
    }
    void refusesWhatItDidNotMake()
    {
        QFETCH(bool, earlier);
        QFETCH(QStringList, removed);
        QFETCH(QStringList, entries);
        QFETCH(QString, named);
        if (earlier)
            QCOMPARE(earlierBuild(), QString());
        for (const QString &path : removed)
            QVERIFY(QFile::remove(root + QLatin1Char('/') + path));
        QVERIFY(vorntest::buildTree(root, entries));
        const TreeSnapshot before = vorntest::snapshotTree(root);

        const Run run = build(out, otherVornsm);
        QVERIFY2(run.finished && run.exitCode == 1, qPrintable(run.describe()));
        QVERIFY2(run.out.contains(out + QLatin1Char('/') + named), qPrintable(run.out));
        QVERIFY2(run.out.contains(QStringLiteral("Nothing was changed")), qPrintable(run.out));
        QCOMPARE(vorntest::describeDifference(before, vorntest::snapshotTree(root)), QString());
    }

    // A rebuild replaces its own folders whole; what else is in OUT stays,
    // and so does an empty folder's place or a built file the user removed.
    void rebuildsItsOwnFolders()
    {
        QVERIFY(vorntest::buildTree(root, {QStringLiteral("f|out/notes.txt|the user's notes"),
                                           QStringLiteral("d|out/dist")}));
        QCOMPARE(earlierBuild(), QString());
        const QByteArray firstCore = vorntest::readFile(out + QStringLiteral("/dist/vorn-core-9.0.tar"));
        QVERIFY(QFile::remove(out + QStringLiteral("/updates/9.0-003.rst")));

        const Run run = build(out, otherVornsm);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(wholeBuild(out + QStringLiteral("/dist"), distNames), QString());
        QCOMPARE(wholeBuild(out + QStringLiteral("/updates"), updatesNames), QString());
        QVERIFY(vorntest::readFile(out + QStringLiteral("/dist/vorn-core-9.0.tar")) != firstCore);
        QCOMPARE(vorntest::readFile(out + QStringLiteral("/notes.txt")), QByteArray("the user's notes"));
        QCOMPARE(stagingLeftovers(out), QString());
    }

    // The component page shows each component's size from the task file:
    // the build writes what each package holds (thousands of bytes, rounded
    // up), the program that the core package carries included.
    void taskFileNamesThePackagesSizes()
    {
        QVERIFY(vorntest::buildTree(root, {QStringLiteral("f|big-vornsm|") + QString(2500000, QLatin1Char('x'))
                                           + QStringLiteral("|755")}));
        const Run run = build(out, root + QStringLiteral("/big-vornsm"));
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        const QString task = QString::fromUtf8(vorntest::readFile(out + QStringLiteral("/dist/sm_task.xml")));
        const auto sizeOf = [&task](const QString &ref) {
            const QRegularExpression item(QStringLiteral("<ref>%1</ref>.*?<size>([0-9]+)</size>").arg(ref),
                                          QRegularExpression::DotMatchesEverythingOption);
            return item.match(task).captured(1).toLongLong();
        };
        // What each archive holds, by tar's own listing.
        const auto contentBytes = [this](const QString &archive, const QString &part) {
            QProcess tar;
            tar.start(QStringLiteral("tar"), {QStringLiteral("--list"), QStringLiteral("--verbose"), QStringLiteral("-f"),
                                              out + QStringLiteral("/dist/") + archive});
            if (!tar.waitForFinished(60000) || tar.exitCode() != 0)
                return qint64(-1);
            qint64 bytes = 0;
            for (const QByteArray &line : tar.readAllStandardOutput().split('\n')) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                const bool inPart = fields.value(5).startsWith("./quickref/");
                if (line.startsWith('-') && (part.isEmpty() ? !inPart : inPart))
                    bytes += fields.value(2).toLongLong();
            }
            return bytes;
        };
        const QList<std::tuple<QString, QString, QString>> components = {
            {QStringLiteral("core"), QStringLiteral("vorn-core-9.0.tar"), QString()},
            {QStringLiteral("quickref"), QStringLiteral("vorn-core-9.0.tar"), QStringLiteral("quickref")},
            {QStringLiteral("docs"), QStringLiteral("vorn-docs-9.0.tar.gz"), QString()},
            {QStringLiteral("examples"), QStringLiteral("vorn-examples-9.0.tar.gz"), QString()},
        };
        for (const auto &[ref, archive, part] : components) {
            const qint64 bytes = contentBytes(archive, part);
            QVERIFY2(bytes > 0, qPrintable(ref));
            QCOMPARE(sizeOf(ref), qMax<qint64>(1, (bytes + 999) / 1000));
        }
        QVERIFY(sizeOf(QStringLiteral("core")) > 2500);
    }

    // OUT may be a link to the folder that holds the builds: it is built
    // into, and rebuilt, through the link.
    void buildsThroughALinkedOut()
    {
        QVERIFY(vorntest::buildTree(root, {QStringLiteral("d|elsewhere"), QStringLiteral("l|out|ROOT/elsewhere")}));
        QCOMPARE(earlierBuild(), QString());
        const Run run = build(out, otherVornsm);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(wholeBuild(root + QStringLiteral("/elsewhere/dist"), distNames), QString());
        QCOMPARE(wholeBuild(root + QStringLiteral("/elsewhere/updates"), updatesNames), QString());
        QVERIFY(QFileInfo(out).isSymLink());
    }

    // Two builds of the same sources make the same packages: no archive
    // carries the time of its build, so the download page's picture keeps
    // its sizes from run to run.
    void buildsTheSamePackagesEachTime()
    {
        const QDateTime started = QDateTime::currentDateTimeUtc().addSecs(-1);
        QCOMPARE(earlierBuild(), QString());
        const QString again = root + QStringLiteral("/again");
        const Run run = build(again, vornsm);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        for (const QString &name : distNames)
            QVERIFY2(vorntest::readFile(out + QStringLiteral("/dist/") + name)
                         == vorntest::readFile(again + QStringLiteral("/dist/") + name),
                     qPrintable(name));
        for (const QString &name : distNames.filter(QStringLiteral(".tar"))) {
            QProcess tar;
            tar.start(QStringLiteral("tar"), {QStringLiteral("--list"), QStringLiteral("--verbose"),
                                              QStringLiteral("--full-time"), QStringLiteral("--utc"),
                                              QStringLiteral("-f"), again + QStringLiteral("/dist/") + name});
            QVERIFY(tar.waitForFinished(60000) && tar.exitCode() == 0);
            const QList<QByteArray> lines = tar.readAllStandardOutput().trimmed().split('\n');
            QVERIFY(!lines.isEmpty());
            for (const QByteArray &line : lines) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                QDateTime date = QDateTime::fromString(QString::fromLatin1(fields.value(3) + 'T' + fields.value(4)),
                                                       Qt::ISODate);
                date.setTimeSpec(Qt::UTC);
                QVERIFY2(date.isValid() && date < started, qPrintable(name + QLatin1Char(' ') + line));
            }
        }
    }

    // After a kill or an error at a call that changes disk below OUT, each
    // folder is the build before or whole and new, exit code 0 only with
    // both new, and the user's files are untouched.  Every fault meets the
    // state the one before left; a run without a fault then succeeds.  The
    // calls that name OUT's own entries (the moves into place) are swept
    // one by one; of those inside the folder being built, a few that end
    // each of its steps.
    void faultsLeaveEachFolderWhole_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("matches"); // empty: every call that names OUT's own entries

        const QStringList buildSteps = {
            QStringLiteral("write:vorn-core-9.0.tar:1"),   // tar, writing the archive
            QStringLiteral("write:.pck:2"),                // a bundle
            QStringLiteral("unlink:restores.xml:1"),       // the scratch list of restore packages
            QStringLiteral("write:.vorn-example-build:2"), // the record of updates
            QStringLiteral("fsync:.vorn-example-build:1"),
        };
        QTest::newRow("kill, moving into place") << QString() << QStringList();
        QTest::newRow("EIO, moving into place") << QStringLiteral("EIO") << QStringList();
        QTest::newRow("kill, building") << QString() << buildSteps;
        QTest::newRow("ENOSPC, building") << QStringLiteral("ENOSPC") << buildSteps;
    }
    void faultsLeaveEachFolderWhole()
    {
        QFETCH(QString, error);
        QFETCH(QStringList, matches);
        QVERIFY(vorntest::buildTree(root, {QStringLiteral("f|out/notes.txt|the user's notes"),
                                           QStringLiteral("f|other/index.html|the user's page")}));
        QCOMPARE(earlierBuild(), QString());
        const QString dist = out + QStringLiteral("/dist"), updates = out + QStringLiteral("/updates");
        const TreeSnapshot userFiles = vorntest::snapshotTree(root + QStringLiteral("/other"));
        Fault fault;
        fault.prefix = QFileInfo(out).canonicalFilePath(); // OUT itself too
        fault.error = error;
        fault.kinds = QStringLiteral("*");
        QList<Fault> faults;
        if (matches.isEmpty()) {
            fault.skip = QStringLiteral(".building-");
            fault.log = root + QStringLiteral("/calls.log");
            QCOMPARE(build(out, vornsm, fault).exitCode, 0);
            const int calls = vorntest::readFile(fault.log).count('\n');
            QVERIFY2(calls >= 3, qPrintable(QString::fromUtf8(vorntest::readFile(fault.log))));
            fault.log.clear();
            for (fault.at = 1; fault.at <= calls; ++fault.at)
                faults << fault;
        } else {
            for (const QString &match : matches) {
                fault.match = match;
                faults << fault;
            }
        }
        faults << Fault();

        int n = 0;
        for (const Fault &f : faults) {
            const TreeSnapshot distBefore = vorntest::snapshotTree(dist);
            const TreeSnapshot updatesBefore = vorntest::snapshotTree(updates);
            // A program of its own for each run, so that a new distribution differs.
            QVERIFY(vorntest::writeFile(vornsm, "#!/bin/sh\n# " + QByteArray::number(++n) + '\n', 0755));
            const Run run = build(out, vornsm, f);
            const QString where = QStringLiteral("fault at %1%2: ").arg(f.at).arg(f.match) + run.describe();
            QVERIFY2(run.finished && (error.isEmpty() || !run.killed), qPrintable(where));
            const QString distWhole = wholeBuild(dist, distNames), updatesWhole = wholeBuild(updates, updatesNames);
            const bool distOld = vorntest::snapshotTree(dist) == distBefore;
            QVERIFY2(distOld || distWhole.isEmpty(), qPrintable(where + distWhole));
            QVERIFY2(vorntest::snapshotTree(updates) == updatesBefore || updatesWhole.isEmpty(),
                     qPrintable(where + updatesWhole));
            if (run.exitCode == 0)
                QVERIFY2(!distOld && distWhole.isEmpty() && updatesWhole.isEmpty(), qPrintable(where));
            if (f.prefix.isEmpty())
                QVERIFY2(run.exitCode == 0, qPrintable(where));
            QCOMPARE(vorntest::readFile(out + QStringLiteral("/notes.txt")), QByteArray("the user's notes"));
            QCOMPARE(vorntest::snapshotTree(root + QStringLiteral("/other")), userFiles);
        }
    }
};

VORN_TEST_CORE_MAIN(TestExampleBuilder)
#include "tst_examplebuilder.moc"
