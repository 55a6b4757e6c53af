// An update applied where its staging folder lies on another file system
// than the installation (a download or restore folder elsewhere, a data
// folder on a disk of its own): each file then goes in by a copy beside its
// target.  A kill or an error at each call of the apply that changes the
// disk (in a child process, through the fault library), then the next run's
// repair: what runs left behind is cleared and the recorded update taken out
// with its restore package.  Some repairs get a second fault of their own and
// are followed by a clean one.
//
// What must hold: a file of the engine's own never stays in the
// installation, and never stops a removal; an apply that ends OK leaves the
// updated tree; and the repair gives back the tree the installation started
// from, exactly, and leaves no staging folder or temporary file in the
// restore folder.
#include "faultchild.h"
#include "testmain.h"
#include "treesnapshot.h"

#include "update/restorefolder.h"
#include "update/updatedata.h"

#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct RestoreList : CUpdateData
{
    RestoreList()
    {
        listFileName = QStringLiteral("restores.xml");
        suffix = QStringLiteral(".rst");
    }
};

const QString updateId = QStringLiteral("9.0-001");

// Every call that changes the disk.
const char everyChange[] = "rename,link,symlink,unlink,rmdir,mkdir,open,write,fsync,chmod";

// The installation before the update: a link that it turns into a folder, a
// folder that it turns into a link, files it replaces, and the user's own.
const QStringList baseTree{"f|bin/tool|t1|775",      "f|lib/v1/a.so|a1|644", "l|l2d|lib/v1",
                           "f|d2l/f|f|644",          "f|share/doc|d1|664",   "f|share/user.ini|the user's|600",
                           "f|lib/v1/notes|mine|644"};

// A folder on another file system than the test's temporary folder, or
// empty, with the reason in why.
QString otherFileSystem(QString *why)
{
    struct stat here;
    struct stat there;
    const QString candidate = QStringLiteral("/dev/shm");
    if (::stat(QFile::encodeName(QDir::tempPath()).constData(), &here) != 0
        || ::stat(QFile::encodeName(candidate).constData(), &there) != 0 || !S_ISDIR(there.st_mode)
        || ::access(QFile::encodeName(candidate).constData(), W_OK) != 0) {
        *why = QStringLiteral("this machine has no writable /dev/shm");
        return QString();
    }
    if (here.st_dev == there.st_dev) {
        *why = QStringLiteral("/dev/shm and ") + QDir::tempPath() + QStringLiteral(" share one file system here");
        return QString();
    }
    return QFileInfo(candidate).canonicalFilePath();
}

// One installation of the table: its tree below treeBase, its restore
// folder (with the download folder that holds the bundle) below
// restoreBase, on another file system.
struct Site
{
    Site(const QString &treeBase, const QString &restoreBase)
        : root(treeBase + "/inst")
        , restore(restoreBase + "/restore")
        , download(restoreBase + "/restore/tmp")
    {
    }
    QString root, restore, download;

    bool prepare(const QByteArray &bundle) const
    {
        QDir(root).removeRecursively();
        QDir(restore).removeRecursively();
        // An installation's restore list, empty.
        return vorntest::buildTree(root, baseTree) && QDir().mkpath(download)
            && RestoreList().writeUpdatesFile(restore + "/restores.xml").isEmpty()
            && vorntest::writeFile(download + "/" + updateId + ".pck", bundle);
    }

    // The update applied as the update page applies it, marked pending
    // meanwhile, its restore package made here first; one that fails is
    // taken back out at once.
    QString apply(const QString &checksum) const
    {
        RestoreList restores;
        QString error = restores.readUpdatesFile(restore + "/restores.xml", true);
        if (error.isEmpty())
            error = restorefolder::writePending(restore, updateId);
        if (!error.isEmpty())
            return error;
        CUpdateData list;
        error = list.applyBundle(updateId, checksum, download, root, &restores, restore, false, false);
        if (error.isEmpty())
            return restorefolder::clearPending(restore);
        if (list.treeChanged) {
            const QString back =
                restores.applyBundle(updateId, QString(), restore, root, nullptr, QString(), false, true);
            if (!back.isEmpty())
                return error + "; not rolled back: " + back;
        }
        if (restores.findItem(updateId) && restores.removeUpdateRecord(updateId, restore, false).isEmpty())
            restorefolder::clearPending(restore);
        return error;
    }

    // The next run: what runs left is cleared, then the recorded update is
    // taken out.
    QString repair() const
    {
        restorefolder::removeLeftovers(restore, "restores.xml");
        RestoreList restores;
        QString error = restores.readUpdatesFile(restore + "/restores.xml", true);
        if (!error.isEmpty() || !restores.findItem(updateId))
            return error;
        error = restores.applyBundle(updateId, QString(), restore, root, nullptr, QString(), false, true);
        if (error.isEmpty())
            error = restores.removeUpdateRecord(updateId, restore, false);
        return error.isEmpty() ? restorefolder::clearPending(restore) : error;
    }

    bool recorded() const
    {
        RestoreList restores;
        return restores.readUpdatesFile(restore + "/restores.xml", true).isEmpty() && restores.findItem(updateId);
    }

    // What the restore folder holds besides its list and the fetched bundle
    // (and a restore package that no record names: one whose removal
    // failed once its record was gone stays, harmless).
    QStringList leftInRestore() const
    {
        QStringList left;
        for (const QString &name :
             QDir(restore).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (name != "restores.xml" && name != "tmp" && name != updateId + ".rst")
                left << name;
        }
        for (const QString &name :
             QDir(download).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (name != updateId + ".pck")
                left << "tmp/" + name;
        }
        return left;
    }
};

// Which kill points a table runs: every one, or every spread-th in a
// sanitized build, where each run takes several times as long.
#ifdef __SANITIZE_ADDRESS__
const int spread = 4;
const int repairPoints = 4;
#else
const int spread = 1;
const int repairPoints = 8;
#endif

} // namespace

class TestApplyAcrossFileSystems : public QObject
{
    Q_OBJECT

private slots:
    void faultAtEveryStep()
    {
        QString why;
        const QString shm = otherFileSystem(&why);
        if (shm.isEmpty())
            QSKIP(qPrintable("a second file system is needed: " + why));
        QTemporaryDir tmp;
        QTemporaryDir elsewhere(shm + "/vorn-test-XXXXXX");
        QVERIFY(tmp.isValid() && elsewhere.isValid());
        const QString treeBase = QFileInfo(tmp.path()).canonicalFilePath();
        const QString restoreBase = QFileInfo(elsewhere.path()).canonicalFilePath();

        // The bundle: bin/tool and share/doc replaced, l2d turned into a
        // folder, d2l into a link, a file in folders of its own.
        const QString sources = treeBase + "/src";
        const QString bundles = treeBase + "/bundles";
        QVERIFY(vorntest::writeFile(sources + "/tool", "t2", 0775));
        QVERIFY(vorntest::writeFile(sources + "/real", "r", 0644));
        QVERIFY(vorntest::writeFile(sources + "/doc", "d2", 0664));
        QVERIFY(vorntest::writeFile(sources + "/f", "n", 0644));
        QVERIFY(QDir().mkpath(bundles));
        CUpdateData publisher;
        QCOMPARE(publisher.makeBundle(bundles, updateId, false, false, "d", "about",
                                      {"bin/tool:exe", "l2d/real:dat", "share/doc:6644", "new/deep/f:dat"},
                                      {sources + "/tool", sources + "/real", sources + "/doc", sources + "/f"},
                                      {}, {}, {"l2d", "d2l"}, {}, {}, {"d2l"}, {"lib/v1"}, {}, QString(), false,
                                      false),
                 QString());
        const QString checksum = publisher.findItem(updateId)->checksum;
        const QByteArray bundle = vorntest::readFile(bundles + "/" + updateId + ".pck");

        // The trees without a fault.
        const Site reference(treeBase + "/reference", restoreBase + "/reference");
        QVERIFY(reference.prepare(bundle));
        const vorntest::TreeSnapshot before = vorntest::snapshotTree(reference.root);
        QCOMPARE(reference.apply(checksum), QString());
        const vorntest::TreeSnapshot after = vorntest::snapshotTree(reference.root);
        QCOMPARE(vorntest::readFile(reference.root + "/l2d/real"), QByteArray("r"));
        QCOMPARE(after.value("d2l").linkTarget, QString("lib/v1"));
        QCOMPARE(reference.repair(), QString());
        QCOMPARE(vorntest::describeDifference(before, vorntest::snapshotTree(reference.root)), QString());

        const Site site(treeBase + "/run", restoreBase + "/run");
        const QString work = treeBase + "/work";
        const QString result = work + "/result.txt";
        QVERIFY(QDir().mkpath(work));
        vorntest::Fault listing;
        listing.kinds = everyChange;
        listing.also = restoreBase + "/run/";
        const auto inChild = [&](const QString &step, const vorntest::Fault &fault) {
            QFile::remove(result);
            const QMap<QString, QString> variables{{"VORN_XFS_STEP", step},
                                                   {"VORN_XFS_TREE", treeBase + "/run"},
                                                   {"VORN_XFS_RESTORE", restoreBase + "/run"},
                                                   {"VORN_XFS_SUM", checksum},
                                                   {"VORN_XFS_RESULT", result}};
            return vorntest::runWithFault({"childStep"}, variables, treeBase + "/run/", fault, work);
        };
        const auto callsOf = [&](const QString &step) {
            vorntest::Fault logged = listing;
            logged.log = work + "/calls.txt";
            QFile::remove(logged.log);
            const vorntest::ChildRun clean = inChild(step, logged);
            [&] { QVERIFY2(clean.finished && clean.exitCode == 0, clean.output.constData()); }();
            return QString::fromUtf8(vorntest::readFile(logged.log)).split('\n', Qt::SkipEmptyParts);
        };
        // After an apply with a fault: the tree it started from when no
        // record stands, the updated one when the apply ended OK.  Then, as
        // after a repair with a fault, a clean repair gives back the tree it
        // started from, and leaves no staging or temporary file behind.
        const auto judge = [&](const QString &where, const QString *applied) {
            const bool recorded = site.recorded();
            if (applied && (applied->isEmpty() || !recorded)) {
                const QString differs =
                    vorntest::describeDifference(recorded ? after : before, vorntest::snapshotTree(site.root));
                QVERIFY2(differs.isEmpty(), qPrintable(where + ", the tree:\n" + differs));
            }
            const QString repair = site.repair();
            QVERIFY2(repair.isEmpty(), qPrintable(where + ", repair: " + repair));
            const QString differs = vorntest::describeDifference(before, vorntest::snapshotTree(site.root));
            QVERIFY2(differs.isEmpty(), qPrintable(where + ", repaired:\n" + differs));
            QVERIFY2(site.leftInRestore().isEmpty(),
                     qPrintable(where + ", left in the restore folder: " + site.leftInRestore().join(", ")));
        };
        const auto faultAt = [&](const QString &step, int n, bool kill) {
            vorntest::Fault fault = listing;
            fault.at = n;
            fault.error = kill ? QString() : QStringLiteral("EIO");
            const vorntest::ChildRun faulted = inChild(step, fault);
            const bool ended = faulted.finished && faulted.killed == kill;
            return ended ? (kill ? QStringLiteral("killed") : QString::fromUtf8(vorntest::readFile(result)))
                         : QStringLiteral("<not ended as it should>\n") + faulted.output;
        };

        QVERIFY(site.prepare(bundle));
        const QStringList calls = callsOf("apply");
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(calls.size() > 40);
        // A kill at every call, an error at every third one.
        int points = 0;
        for (int n = 1; n <= calls.size(); ++n) {
            for (const bool kill : {true, false}) {
                if ((n - 1) % (kill ? spread : 3 * spread) != 0)
                    continue;
                const QString where = (kill ? "killed at " : "failed at ") + calls.at(n - 1);
                QVERIFY(site.prepare(bundle));
                const QString applied = faultAt("apply", n, kill);
                QVERIFY2(!applied.startsWith("<not ended"), qPrintable(where + "\n" + applied));
                judge(where, &applied);
                if (QTest::currentTestFailed())
                    return;
                ++points;
            }
        }

        // Kills while a file is being written into the tree, each followed by
        // a repair with a kill or an error at calls spread over it.
        QList<int> intoTheTree;
        for (int n = 1; n <= calls.size(); ++n) {
            if (calls.at(n - 1).section(' ', 1, 2).startsWith("write " + site.root + "/"))
                intoTheTree << n;
        }
        QVERIFY(intoTheTree.size() >= 4);
        int doubles = 0;
        for (int i = 0; i < intoTheTree.size(); i += spread) {
            const int n = intoTheTree.at(i);
            QVERIFY(site.prepare(bundle));
            QCOMPARE(faultAt("apply", n, true), QString("killed"));
            const QStringList repairCalls = callsOf("repair");
            QVERIFY(!QTest::currentTestFailed());
            for (int k = 0; k < repairPoints; ++k) {
                const int m = 1 + k * repairCalls.size() / repairPoints;
                for (const bool kill : {true, false}) {
                    const QString where = "killed at " + calls.at(n - 1) + ", repair "
                        + (kill ? "killed at " : "failed at ") + repairCalls.at(m - 1);
                    QVERIFY(site.prepare(bundle));
                    QCOMPARE(faultAt("apply", n, true), QString("killed"));
                    const QString repaired = faultAt("repair", m, kill);
                    QVERIFY2(!repaired.startsWith("<not ended"), qPrintable(where + "\n" + repaired));
                    judge(where, nullptr);
                    if (QTest::currentTestFailed())
                        return;
                    ++doubles;
                }
            }
        }
        qInfo("%d faults at the %d calls of the apply, %d more in its repairs", points, int(calls.size()),
              doubles);
    }

    void childStep()
    {
        const QString step = qEnvironmentVariable("VORN_XFS_STEP");
        if (step.isEmpty())
            QSKIP("run by faultAtEveryStep");
        const Site site(qEnvironmentVariable("VORN_XFS_TREE"), qEnvironmentVariable("VORN_XFS_RESTORE"));
        const QString error = step == "apply" ? site.apply(qEnvironmentVariable("VORN_XFS_SUM")) : site.repair();
        QVERIFY(vorntest::writeFile(qEnvironmentVariable("VORN_XFS_RESULT"), error.toUtf8()));
    }
};

VORN_TEST_CORE_MAIN(TestApplyAcrossFileSystems)
#include "tst_applyacrossfilesystems.moc"
