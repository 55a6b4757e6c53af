// The built program's command line, seen from outside: what it prints and
// returns before any run starts.
#include "testmain.h"

#include "blackbox.h"
#include "expectedtext.h"

using vorntest::Suite;

// Qt Test calls printsAndEnds() once for each row of printsAndEnds_data(), and each call starts
// the program in a new Suite. The row's flag picks which of two texts the output must equal in
// full, the version line or the usage text.
class TestBlackboxCli : public QObject
{
    Q_OBJECT
private slots:
    void printsAndEnds_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("version");
        QTest::newRow("version") << QStringList{"-version"} << true;
        QTest::newRow("expert then version") << QStringList{"-expert", "-version"} << true;
        // The mode and its file come first here, so a program that acted on options as it read
        // them would fail this row.
        QTest::newRow("version wins over a mode") << QStringList{"-check-silent", "f", "-version"} << true;
        QTest::newRow("unknown option") << QStringList{"-bogus"} << false;
        QTest::newRow("-pre is only in the text") << QStringList{"-pre"} << false;
        // In this row and the next three, a -timeout that is misplaced or lacks its value gets the
        // usage text instead of being ignored.
        QTest::newRow("timeout before check-silent") << QStringList{"-timeout", "5000", "-check-silent"} << false;
        QTest::newRow("timeout after auto") << QStringList{"-auto", "-timeout", "5000"} << false;
        QTest::newRow("timeout in a Setup run") << QStringList{"-expert", "-timeout", "5000"} << false;
        QTest::newRow("timeout without its value") << QStringList{"-check-silent", "f", "-timeout"} << false;
        QTest::newRow("plain word") << QStringList{"help"} << false;
    }
    void printsAndEnds()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, version);
        Suite suite;
        QVERIFY(suite.isValid());
        // No display: nothing here may need one.
        const vorntest::RunResult r = suite.run(args);
        QVERIFY2(r.finished && !r.crashed, qPrintable(r.describe()));
        // A refused line such as -bogus also ends with 0, so only the output tells it from
        // -version.
        QCOMPARE(r.exitCode, 0);
        // The usage text depends on the suite's own program path, so the table cannot hold it.
        const QByteArray expected = version ? vorntest::expectedVersionLine()
                                            : vorntest::expectedUsage(suite.program().toUtf8());
        QCOMPARE(r.out, expected);
        // Nothing was written for a check file named before the usage text.
        QVERIFY(!QFile::exists(suite.path("f")));
    }
};

VORN_TEST_CORE_MAIN(TestBlackboxCli)
#include "tst_blackbox_cli.moc"
