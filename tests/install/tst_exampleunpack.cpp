// The example distribution's unpack script, run on a parameter file as the
// installation page writes it.
#include "testmain.h"
#include "treesnapshot.h"

#include "install/parameterfile.h"

#include <QProcess>
#include <QTemporaryDir>

// Runs the example distribution's unpack.sh as a real process against archives made on the spot,
// and checks its exit code, its stderr, its log and the folder tree it leaves. A test puts
// archives into the temporary folder with pack() and fills a ParameterValues; runScript() writes
// that as the parameter file and passes on to runScriptOn(), which starts the script and waits for
// it. The temporary folder must exist before either step, since both write straight into it. Tests
// share nothing, as each one works in its own QTemporaryDir.
class TestExampleUnpack : public QObject
{
    Q_OBJECT

    // Runs the script in `tmp` and returns its exit code.
    int runScript(const QString &tmp, const ParameterValues &values, QByteArray *errors)
    {
        QFile file(tmp + "/" + parameterFileName);
        // A file that cannot be opened or written gives -1, which differs from the 0, 2 and 3 the
        // tests expect, so a broken set-up is not taken for an answer of the script.
        if (!file.open(QIODevice::WriteOnly) || file.write(parameterFileText(values).toUtf8()) < 0)
            return -1;
        // QFile buffers what it writes: without closing here the script could find a short or
        // empty parameter file.
        file.close();
        return runScriptOn(tmp, errors);
    }
    // Runs the script in `tmp` on the parameter file that lies there.
    int runScriptOn(const QString &tmp, QByteArray *errors)
    {
        QProcess process;
        process.setWorkingDirectory(tmp);
        // The arguments go over as a list, with no shell in between, so a path such as "My
        // Suite/vornsm_tmp" arrives as one argument and a wrong split would be the script's own.
        process.start(QStringLiteral(VORN_SOURCE_DIR "/examples/distribution/unpack.sh"),
                      {tmp + "/" + parameterFileName, tmp + "/install.log"});
        // False means either that the script did not start or that it took more than 20 s; *errors
        // is then left as it was.
        if (!process.waitForFinished(20000))
            return -1;
        *errors = process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // A tar archive in `tmp` holding the given files.
    bool pack(const QString &tmp, const QString &archive, const QMap<QString, QByteArray> &files)
    {
        QTemporaryDir content;
        for (auto it = files.begin(); it != files.end(); ++it) {
            if (!vorntest::writeFile(content.filePath(it.key()), it.value()))
                return false;
        }
        // With -C and "." the entries are relative, such as ./bin/vorn, so they land under
        // whatever folder the script unpacks into. The archive lies outside `content`, which is
        // deleted on return.
        return QProcess::execute(QStringLiteral("tar"), {"-czf", tmp + "/" + archive, "-C", content.path(), "."}) == 0;
    }

private slots:
    void unpacksAndDeletes()
    {
        QTemporaryDir dir;
        const QString inst = dir.filePath("My Suite");
        const QString tmp = inst + "/vornsm_tmp";
        QVERIFY(QDir().mkpath(tmp));
        QVERIFY(vorntest::writeFile(inst + "/old-1/stale.txt", "old"));
        QVERIFY(vorntest::writeFile(inst + "/VORN/bin/replaced", "old"));
        QVERIFY(pack(tmp, "core-1.tgz", {{"bin/vorn", "program"}}));
        QVERIFY(pack(tmp, "core-2.tgz", {{"share/data.txt", "data"}}));
        QVERIFY(pack(tmp, "docs-1.tgz", {{"index.html", "<html/>"}}));

        ParameterValues values;
        values.installPath = inst;
        // VORN is deleted and is also the target of Core_Programs: the stale bin/replaced has to
        // go while the new bin/vorn has to be there, which holds just when the deletions come
        // before the unpacking.
        values.deletions = QStringList{inst + "/VORN", inst + "/old-1"};
        values.stamp = 1;
        values.packages = {{"Meta_Package", "meta/", {}},
                           {"Core_Programs", "VORN/", {"core-1.tgz", "core-2.tgz"}},
                           {"Docs", "VORN/docs/", {"docs-1.tgz"}}};
        QByteArray errors;
        QCOMPARE(runScript(tmp, values, &errors), 0);
        QCOMPARE(errors, QByteArray());
        QVERIFY(!QFileInfo::exists(inst + "/old-1"));
        QVERIFY(!QFileInfo::exists(inst + "/VORN/bin/replaced"));
        QCOMPARE(vorntest::readFile(inst + "/VORN/bin/vorn"), QByteArray("program"));
        QCOMPARE(vorntest::readFile(inst + "/VORN/share/data.txt"), QByteArray("data"));
        QCOMPARE(vorntest::readFile(inst + "/VORN/docs/index.html"), QByteArray("<html/>"));
        QVERIFY(QFileInfo(inst + "/meta").isDir());
        QCOMPARE(vorntest::readFile(tmp + "/install.log"),
                 ("# vornDir: " + inst + "/VORN\n"
                  "deleted " + inst + "/VORN\n"
                  "deleted " + inst + "/old-1\n"
                  "# Meta Package\n"
                  "# Core Programs\n"
                  "unpacking core-1.tgz into " + inst + "/VORN\n"
                  "unpacking core-2.tgz into " + inst + "/VORN\n"
                  "# Docs\n"
                  "unpacking docs-1.tgz into " + inst + "/VORN/docs\n"
                  "done\n").toUtf8());
    }

    // Whatever the parameter file lets through reaches the script whole: in
    // the installation path, a folder to delete, a component folder and a
    // package file name.
    void namesReachTheScriptWhole_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"a b", "caret^inside", "dollar$HOME", "quote'\"", "star*?", "-dash", "semi;colon",
                                 "%PATH%", "back\\slash", "tab\tname", "caf\xc3\xa9", "trailing ", "!x", "(p)&"})
            QTest::newRow(name) << QString::fromUtf8(name);
    }
    void namesReachTheScriptWhole()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString inst = dir.filePath("in " + name);
        const QString tmp = inst + "/vornsm_tmp";
        QVERIFY(QDir().mkpath(tmp));
        QVERIFY(vorntest::writeFile(inst + "/" + name + "-old/stale.txt", "old"));
        QVERIFY(vorntest::writeFile(inst + "/" + name + "/kept.txt", "mine"));
        QVERIFY(pack(tmp, name + ".tgz", {{"data.txt", "data"}}));

        ParameterValues values;
        values.installPath = inst;
        values.deletions = QStringList{inst + "/" + name + "-old"};
        // With the name "a b" this unpacks "a b.tgz" into "in a b/a b/sub" and deletes "in a b/a
        // b-old". A script that split at the blank would miss both or leave stray folders, which
        // the listing at the end shows.
        values.packages = {{name, name + "/sub/", {name + ".tgz"}}};
        QCOMPARE(parameterFileFault(values), QString());
        QByteArray errors;
        QCOMPARE(runScript(tmp, values, &errors), 0);
        QCOMPARE(errors, QByteArray());
        QVERIFY(!QFileInfo::exists(inst + "/" + name + "-old"));
        QCOMPARE(vorntest::readFile(inst + "/" + name + "/kept.txt"), QByteArray("mine"));
        QCOMPARE(vorntest::readFile(inst + "/" + name + "/sub/data.txt"), QByteArray("data"));
        QCOMPARE(QDir(inst).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{name, "vornsm_tmp"}));
    }

    // Parameters it cannot read are a failure, never an empty list: a
    // parameter file that is no file, or one that goes with the folders the
    // script deletes (its own temporary folder among them).
    void unreadableParametersFail()
    {
        QTemporaryDir dir;
        const QString tmp = dir.filePath("vornsm_tmp");
        // A folder under the parameter file's name exists, yet cannot be read as a file.
        QVERIFY(QDir().mkpath(tmp + "/" + parameterFileName));
        QByteArray errors;
        QCOMPARE(runScriptOn(tmp, &errors), 2);
        QVERIFY2(errors.contains("cannot read the parameter file"), errors.constData());
        QVERIFY(QDir().rmdir(tmp + "/" + parameterFileName));

        QVERIFY(pack(tmp, "core-1.tgz", {{"bin/vorn", "program"}}));
        ParameterValues values;
        values.installPath = dir.path();
        // The deletion takes the parameter file and the archive with it; the script must answer
        // with exit code 3 instead of ending as if there were nothing to unpack.
        values.deletions = QStringList{tmp};
        values.packages = {{"Core", "VORN/", {"core-1.tgz"}}};
        QCOMPARE(runScript(tmp, values, &errors), 3);
        QVERIFY(!QFileInfo::exists(dir.filePath("VORN/bin/vorn")));
    }

    void missingPackageFails()
    {
        QTemporaryDir dir;
        const QString tmp = dir.filePath("vornsm_tmp");
        QVERIFY(QDir().mkpath(tmp));
        ParameterValues values;
        values.installPath = dir.path();
        values.packages = {{"Core", "VORN/", {"core-1.tgz"}}};
        QByteArray errors;
        QCOMPARE(runScript(tmp, values, &errors), 3);
        QVERIFY2(errors.contains("cannot unpack core-1.tgz"), errors.constData());
    }
};

VORN_TEST_CORE_MAIN(TestExampleUnpack)
#include "tst_exampleunpack.moc"
