// The text of the parameter file for the unpack script, compared whole.
#include "testmain.h"
#include "envguard.h"
#include "treesnapshot.h"

#include "install/parameterfile.h"

#include <QTemporaryDir>

// Pushes ParameterValues through the parameter file functions and compares exact strings, so one
// changed character in the written text or in a message fails a row. Rows for text() must be free
// of faults and give the whole file. The fault and deletion tests cover the other half of the
// contract: parameterFileFault names the first bad value, and parameterFileText then returns
// nothing. The metatype declaration lets whole ParameterValues objects travel from the data
// functions to the tests as table columns.
Q_DECLARE_METATYPE(ParameterValues)

class TestParameterFile : public QObject
{
    Q_OBJECT

private slots:
    void text_data()
    {
        QTest::addColumn<ParameterValues>("values");
        QTest::addColumn<QString>("expected");
        // These lines start each expected text. The two separators set here explain the rest: "~"
        // closes a field, ":" stands between the files of one package, and "^" at a line's end
        // carries the list on to the next line.
        const QString head = QStringLiteral("\nset smVersion=324 2025-04-23\n\nset sep1=~\nset sep2=:\n");

        // installDir stays empty here, so the suite folder is derived: "/opt/VORN-9/" plus "VORN"
        // gives "/opt/VORN-9/VORN" without a doubled slash. In the package name the underscore is
        // written as a space, and the slash at the end of "VORN/" is dropped.
        ParameterValues one;
        one.installPath = "/opt/VORN-9/";
        one.packages = {{"Core_Programs", "VORN/", {"core.part1", "core.part2"}}};
        QTest::newRow("one package, suite root from the typed path") << one
            << head + QStringLiteral("set vornDir=/opt/VORN-9/VORN\n"
                              "set verbose=no\n"
                              "\n"
                              "set packages=~^\n"
                              "Core Programs~^\n"
                              "/opt/VORN-9/VORN~^\n"
                              "core.part1:^\n"
                              "core.part2\n"
                              "\n"
                              "set postInstall=/opt/VORN-9/VORN/postinstall.bat\n"
                              "\n");

        // Sets what the first row leaves out: an explicit installDir, verbose, deletions and a
        // stamp. The stamp ends up in the folder name "sm1700000000123" below the installation
        // path.
        ParameterValues full;
        full.installPath = "/opt/v";
        full.installDir = "/opt/v/VORN";
        full.verbose = true;
        full.deletions = QStringList{"/opt/v/old-1", "/opt/v/old-2"};
        full.stamp = 1700000000123;
        // A package takes three fields: name, folder, files. "Empty" has no files but still writes
        // a bare "~^" line, or the next package's name would be read as its file list. Its empty
        // subdir becomes the installation path itself. "A_b_c" shows that each underscore is
        // replaced, not just the first.
        full.packages = {{"Empty", "", {}}, {"A_b_c", "apps/x/", {"a.tgz"}}};
        QTest::newRow("deletions, a package without files, an empty subdir") << full
            << head + QStringLiteral("set vornDir=/opt/v/VORN\n"
                              "set verbose=yes\n"
                              "set dirDelTmp=/opt/v/sm1700000000123\n"
                              "\n"
                              "set dirDelList=^\n"
                              "/opt/v/old-1~^\n"
                              "/opt/v/old-2\n"
                              "\n"
                              "set packages=~^\n"
                              "Empty~^\n"
                              "/opt/v~^\n"
                              "~^\n"
                              "A b c~^\n"
                              "/opt/v/apps/x~^\n"
                              "a.tgz\n"
                              "\n"
                              "set postInstall=/opt/v/VORN/postinstall.bat\n"
                              "\n");

        // Without packages the text stops right after the last folder, with no line feed and no
        // postInstall line.
        ParameterValues removal;
        removal.installPath = "/opt/v";
        removal.deletions = QStringList{"/opt/v/gone"};
        removal.stamp = 5;
        QTest::newRow("removal only ends with the last deletion") << removal
            << head + QStringLiteral("set vornDir=/opt/v/VORN\n"
                              "set verbose=no\n"
                              "set dirDelTmp=/opt/v/sm5\n"
                              "\n"
                              "set dirDelList=^\n"
                              "/opt/v/gone");

        // With neither deletions nor packages there is no dirDelTmp line either, so the stamp is
        // not needed.
        ParameterValues nothing;
        nothing.installPath = "/opt/v";
        QTest::newRow("nothing to do ends with the verbose line") << nothing
            << head + QStringLiteral("set vornDir=/opt/v/VORN\n"
                              "set verbose=no");
    }

    void text()
    {
        // The fault is compared first, so a row that is refused by mistake fails with the reason
        // and not with a long difference against an empty text.
        QFETCH(ParameterValues, values);
        QFETCH(QString, expected);
        QCOMPARE(parameterFileFault(values), QString());
        QCOMPARE(parameterFileText(values), expected);
    }

    void separators_data()
    {
        QTest::addColumn<QString>("text");
        // The name that the message uses for the offending character; empty means the text may be
        // written as it is.
        QTest::addColumn<QString>("named");
        QTest::newRow("plain") << "/opt/VORN-9/a b/$x'y\"" << "";
        QTest::newRow("tilde") << "/opt/VORN~9" << "\"~\"";
        QTest::newRow("colon") << "http://host/x" << "\":\"";
        // A caret counts only where it would join two lines, so "a^b" passes while the next two
        // rows do not.
        QTest::newRow("caret inside") << "/opt/a^b" << "";
        QTest::newRow("caret at the end") << "/opt/a^" << "\"^\" at the end of a line";
        // Both the caret and the line feed are faults here; the caret stands first and is the one
        // named.
        QTest::newRow("caret before a line feed") << "a^\nb" << "\"^\" at the end of a line";
        QTest::newRow("line feed") << "/opt/new\n" << "a line break";
        QTest::newRow("carriage return") << "/opt/a\rb" << "a line break";
        // The position in the text decides, not an order of checks: ":" at index 2 comes before
        // "~" at index 4.
        QTest::newRow("first one named") << "/a:b~c" << "\":\"";
    }
    void separators()
    {
        QFETCH(QString, text);
        QFETCH(QString, named);
        QCOMPARE(parameterSeparatorIn(text), named);
    }

    // Every value that the script splits or reads to a line's end, and the
    // folders that a package is unpacked into.
    void faultsAreNeverWritten_data()
    {
        QTest::addColumn<ParameterValues>("values");
        QTest::addColumn<QString>("fault");
        const QString refused = QStringLiteral(", which the unpack script reads as a separator. The installation "
                                               "does not start and nothing is deleted.");
        // A set of values without a fault. Each refused row spoils just one thing in a new copy,
        // so the message can only come from that change.
        auto base = [] {
            ParameterValues v;
            v.installPath = "/opt/v";
            v.packages = {{"Core", "VORN/", {"core.tgz"}}};
            return v;
        };
        ParameterValues v = base();
        v.installPath = "/tmp/VORN~9";
        QTest::newRow("installation path") << v << "The installation path \"/tmp/VORN~9\" holds \"~\"" + refused;
        v = base();
        v.installDir = "/opt/v:w/VORN";
        QTest::newRow("suite folder") << v << "The suite folder \"/opt/v:w/VORN\" holds \":\"" + refused;
        v = base();
        // The first folder is good, so the second must be looked at too.
        v.deletions = QStringList{"/opt/v/old", "/opt/v/old\n2"};
        QTest::newRow("folder to delete") << v << "The folder to delete \"/opt/v/old\n2\" holds a line break" + refused;
        v = base();
        v.packages << ParameterPackage{"Docs~x", "docs/", {}};
        QTest::newRow("component name") << v << "The component name \"Docs~x\" holds \"~\"" + refused;
        v = base();
        // The message quotes the joined path "/opt/v/docs^", not the subdir as it was given.
        v.packages << ParameterPackage{"Docs", "docs^", {}};
        QTest::newRow("component folder")
            << v << "The folder of component Docs \"/opt/v/docs^\" holds \"^\" at the end of a line" + refused;
        v = base();
        v.packages[0].files << "http://mirror.example/core-2.tgz";
        QTest::newRow("package file")
            << v << "The package file of component Core \"http://mirror.example/core-2.tgz\" holds \":\"" + refused;
        const QString outside = QStringLiteral(" lies outside the installation path. The installation does not "
                                               "start and nothing is deleted.");
        // Three ways out: climbing, an absolute folder, and climbing after a step down. The last
        // one resolves to "/opt/v2", which begins with the text "/opt/v", so comparing bare
        // prefixes would let it through.
        for (const QString &subdir : QStringList{"../outside/", "/etc/", "VORN/../../v2/"}) {
            v = base();
            v.packages << ParameterPackage{"Far", subdir, {}};
            QTest::newRow(qPrintable("folder " + subdir)) << v << "The folder \"" + subdir + "\" of component Far" + outside;
        }
        v = base();
        // Unpacking into the installation path itself is allowed, and "a/../b/" is fine because it
        // resolves to "/opt/v/b".
        v.packages << ParameterPackage{"Here", "", {}} << ParameterPackage{"Down", "a/../b/", {}};
        QTest::newRow("the installation path itself and below") << v << "";
    }
    // Every folder to delete lies inside the installation path, by its text
    // and by what it really names; a folder that does not is never written.
    void foldersToDeleteLieInside_data()
    {
        // <inst> and <root> are replaced in the test, since the temporary folder has no path yet
        // when the rows are made.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("refusal");
        const QString outside = QStringLiteral("it lies outside the installation path");
        QTest::newRow("inside") << "<inst>/VORN/doc" << "";
        QTest::newRow("not there yet") << "<inst>/VORN/new/doc" << "";
        // Deleting the link removes only the link, so it may go although its target lies outside.
        // The rows further down go through the same link and are refused.
        QTest::newRow("a link inside, removed as the link") << "<inst>/VORN/out" << "";
        QTest::newRow("outside") << "<root>/elsewhere" << outside;
        QTest::newRow("beside, its name beginning like it") << "<inst>-old" << outside;
        // Stricter than for packages: the installation path may be unpacked into but not deleted.
        QTest::newRow("the installation path itself") << "<inst>" << outside;
        QTest::newRow("the root folder") << "/" << outside;
        QTest::newRow("through a link that leads outside")
            << "<inst>/VORN/out/doc" << "<inst>/VORN/out is a link that leads outside the installation";
        QTest::newRow("not there, through a link that leads outside")
            << "<inst>/VORN/out/new/doc" << "<inst>/VORN/out is a link that leads outside the installation";
        QTest::newRow("with \"..\"") << "<inst>/VORN/../../elsewhere" << "it is not a plain absolute path";
        QTest::newRow("relative") << "VORN/doc" << "it is not a plain absolute path";
        QTest::newRow("holding the home folder") << "<inst>/homes" << "it holds the home folder";
    }
    void foldersToDeleteLieInside()
    {
        QFETCH(QString, folder);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        // The canonical path keeps a link in the temporary folder's own path from mixing with the
        // one link that the rows are about.
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        const QString inst = root + "/inst";
        QVERIFY(QDir().mkpath(inst + "/VORN/doc") && QDir().mkpath(inst + "/homes/user"));
        QVERIFY(QDir().mkpath(root + "/elsewhere/doc") && QDir().mkpath(inst + "-old"));
        QVERIFY(vorntest::makeLink(root + "/elsewhere", inst + "/VORN/out"));
        // HOME belongs to the whole process, so the guard is in place before the value is changed.
        vorntest::EnvGuard home("HOME");
        qputenv("HOME", QFile::encodeName(inst + "/homes/user"));
        folder.replace("<inst>", inst).replace("<root>", root);
        refusal.replace("<inst>", inst);

        ParameterValues values;
        values.installPath = inst;
        // A good folder comes first, so one bad entry must be enough to hold back the whole text.
        values.deletions = QStringList{inst + "/VORN/doc", folder};
        const QString fault = refusal.isEmpty()
            ? QString()
            : "The folder \"" + folder + "\" cannot be deleted: " + refusal
                  + ". The installation does not start and nothing is deleted.";
        // The same refusal is followed through three steps: the bare reason, the full message
        // around it, and the text that stays empty.
        QCOMPARE(deletionRefusal(inst, folder), refusal);
        QCOMPARE(parameterFileFault(values), fault);
        QCOMPARE(parameterFileText(values).isEmpty(), !fault.isEmpty());
    }

    void faultsAreNeverWritten()
    {
        QFETCH(ParameterValues, values);
        QFETCH(QString, fault);
        QCOMPARE(parameterFileFault(values), fault);
        // Works in both directions: a fault must leave the text empty, and values without one must
        // produce some text.
        QCOMPARE(parameterFileText(values).isEmpty(), !fault.isEmpty());
    }
};

VORN_TEST_CORE_MAIN(TestParameterFile)
#include "tst_parameterfile.moc"
