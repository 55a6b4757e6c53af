// The text of the parameter file for the unpack script, compared whole.
#include "testmain.h"

#include "install/parameterfile.h"

Q_DECLARE_METATYPE(ParameterValues)

class TestParameterFile : public QObject
{
    Q_OBJECT

private slots:
    void text_data()
    {
        QTest::addColumn<ParameterValues>("values");
        QTest::addColumn<QString>("expected");
        const QString head = QStringLiteral("\nset smVersion=324 2025-04-23\n\nset sep1=~\nset sep2=:\n");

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

        ParameterValues full;
        full.installPath = "/opt/v";
        full.installDir = "/opt/v/VORN";
        full.verbose = true;
        full.deletions = QStringList{"/opt/v/old-1", "/opt/v/old-2"};
        full.stamp = 1700000000123;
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

        ParameterValues nothing;
        nothing.installPath = "/opt/v";
        QTest::newRow("nothing to do ends with the verbose line") << nothing
            << head + QStringLiteral("set vornDir=/opt/v/VORN\n"
                              "set verbose=no");
    }

    void text()
    {
        QFETCH(ParameterValues, values);
        QFETCH(QString, expected);
        QCOMPARE(parameterFileText(values), expected);
    }
};

VORN_TEST_CORE_MAIN(TestParameterFile)
#include "tst_parameterfile.moc"
