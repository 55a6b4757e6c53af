// The option table of the program, read without starting a run.
#include "testmain.h"

#include "expectedtext.h"

#include "app/commandline.h"

#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

namespace {

// Rebuilds a main-style argument vector from args, with "vornsm" in the program name's place. The
// results are read as C strings, and the static storage keeps the bytes behind argv alive after
// the return. The next call clears that storage, so finish with one result before parsing again.
CommandLine parse(const QStringList &args)
{
    static QList<QByteArray> storage; // argv points into it until the next call
    storage.clear();
    storage << "vornsm";
    for (const QString &a : args)
        storage << a.toUtf8();
    static std::vector<char *> argv;
    argv.clear();
    // The loop variable must be a reference. With a copy, data() would detach and return the
    // buffer of a temporary that dies at the end of the iteration.
    for (QByteArray &b : storage)
        argv.push_back(b.data());
    // The closing null follows the C convention for argv and is not counted in the size passed on:
    // for {"-uri"} the count is 2 while argv holds three entries.
    argv.push_back(nullptr);
    return parseCommandLine(int(storage.size()), argv.data());
}

// Turns null into a visible marker so that the table can tell an option that was not given from
// one given as an empty string; the row "empty check file name" depends on this difference.
QString str(const char *s)
{
    return s ? QString::fromUtf8(s) : QStringLiteral("<none>");
}

// Runs a printing function against a temporary file and returns the bytes it wrote. The parameter
// is a plain function pointer, so the lambdas passed in cannot capture anything. If the file
// cannot be opened the result is empty, which then fails the comparison with any non-empty text.
QByteArray captured(void (*print)(FILE *))
{
    QTemporaryFile file;
    if (!file.open())
        return QByteArray();
    // The stream gets a duplicate descriptor because fclose closes the one it was given. Without
    // dup, the descriptor would be closed under QTemporaryFile before the text is read back.
    FILE *f = fdopen(dup(file.handle()), "w+");
    print(f);
    fflush(f);
    fclose(f);
    // A duplicated descriptor shares its file offset with the original, so the position is at the
    // end of the written text and has to go back to the start before reading.
    file.seek(0);
    return file.readAll();
}

} // namespace

// Qt Test runs the private slots as test functions. The class is declared with Q_OBJECT in a
// source file, which is why the moc output is included at the end.
class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before table() because of the _data suffix. Each row must supply its
    // values in the order of the columns, with matching types. In mode and timeout, -1 stands for
    // not set. For rows whose outcome is not Run, only the outcome is compared, so their other
    // values have no effect.
    void table_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("expert");
        QTest::addColumn<bool>("downloadOnly");
        QTest::addColumn<QString>("osKey");
        QTest::addColumn<QString>("checkFile");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("stamp");
        QTest::addColumn<int>("timeout");
        const int run = CommandLine::Run, usage = CommandLine::Usage, version = CommandLine::Version;
        const QString none = "<none>";

        // The defaults differ in kind: uri and checkFile stay null, while stamp is an empty string
        // and osKey is "win64".
        QTest::newRow("no arguments: Setup") << QStringList{} << run << -1 << false << false << "win64" << none
                                             << none << "" << -1;
        QTest::newRow("every value option") << QStringList{"-uri", "http://h/x/", "-oskey", "lin64", "-stamp", "42"}
                                            << run << -1 << false << false << "lin64" << none << "http://h/x/"
                                            << "42" << -1;
        QTest::newRow("flags") << QStringList{"-expert", "-download-only"} << run << -1 << true << true << "win64"
                               << none << none << "" << -1;
        // An option that lacks its value at the end of the line is no error: "-oskey" leaves
        // "win64" in place and the outcome is still Run.
        QTest::newRow("value options last keep defaults")
            << QStringList{"-stamp", "s", "-oskey"} << run << -1 << false << false << "win64" << none << none << "s"
            << -1;
        QTest::newRow("uri last") << QStringList{"-uri"} << run << -1 << false << false << "win64" << none << none
                                  << "" << -1;
        // The word after a value option is taken whatever it looks like, so "-auto" ends up as the
        // stamp and the mode stays -1 instead of becoming 4.
        QTest::newRow("a value may look like an option")
            << QStringList{"-stamp", "-auto"} << run << -1 << false << false << "win64" << none << none << "-auto"
            << -1;
        QTest::newRow("expert then version") << QStringList{"-expert", "-version"} << version << -1 << true << false
                                             << "win64" << none << none << "" << -1;
        // Reading goes from left to right and the first deciding word wins. "-version" hides the
        // bad word behind it, while the next row has them the other way round and ends in Usage.
        QTest::newRow("version first, junk after") << QStringList{"-version", "-bogus"} << version << -1 << false
                                                   << false << "win64" << none << none << "" << -1;
        QTest::newRow("unknown before version") << QStringList{"-bogus", "-version"} << usage << -1 << false << false
                                                << "win64" << none << none << "" << -1;
        QTest::newRow("-pre is not an option") << QStringList{"-pre"} << usage << -1 << false << false << "win64"
                                               << none << none << "" << -1;
        QTest::newRow("options are case-sensitive") << QStringList{"-Auto"} << usage << -1 << false << false
                                                    << "win64" << none << none << "" << -1;
        QTest::newRow("check-silent alone") << QStringList{"-check-silent"} << run << 2 << false << false << "win64"
                                            << none << none << "" << -1;
        QTest::newRow("check-silent with file") << QStringList{"-check-silent", "out.txt"} << run << 2 << false
                                                << false << "win64" << "out.txt" << none << "" << -1;
        // The file name after "-check-silent" is optional. A following "-timeout" is read as an
        // option, not as the file, so checkFile stays null and 5000 becomes the timeout.
        QTest::newRow("check-silent, timeout") << QStringList{"-check-silent", "-timeout", "5000"} << run << 2
                                               << false << false << "win64" << none << none << "" << 5000;
        QTest::newRow("check-silent file timeout") << QStringList{"-check-silent", "f", "-timeout", "5000"} << run
                                                   << 2 << false << false << "win64" << "f" << none << "" << 5000;
        QTest::newRow("check-active download-only timeout")
            << QStringList{"-check-active", "-download-only", "-timeout", "5000"} << run << 3 << false << true
            << "win64" << none << none << "" << 5000;
        QTest::newRow("check-active timeout download-only")
            << QStringList{"-check-active", "-timeout", "5000", "-download-only"} << run << 3 << false << true
            << "win64" << none << none << "" << 5000;
        // The timeout need not directly follow the check option; it is enough that a check mode
        // was set earlier on the line.
        QTest::newRow("timeout after a later option") << QStringList{"-check-active", "-stamp", "7", "-timeout", "9"}
                                                      << run << 3 << false << false << "win64" << none << none
                                                      << "7" << 9;
        // Order matters here: when "-timeout" is read no check mode has been set yet, so the line
        // is refused although "-check-silent" follows.
        QTest::newRow("timeout before the check option") << QStringList{"-timeout", "5000", "-check-silent"} << usage
                                                         << -1 << false << false << "win64" << none << none << ""
                                                         << -1;
        QTest::newRow("timeout in Setup") << QStringList{"-expert", "-timeout", "5000"} << usage << -1 << true
                                          << false << "win64" << none << none << "" << -1;
        // Having a mode is not enough. The timeout is accepted after modes 2 and 3, the two
        // checks, but not after mode 4 from "-auto".
        QTest::newRow("timeout after auto") << QStringList{"-auto", "-timeout", "5000"} << usage << 4 << false
                                            << false << "win64" << none << none << "" << -1;
        QTest::newRow("timeout without value") << QStringList{"-check-silent", "f", "-timeout"} << usage << 2
                                               << false << false << "win64" << "f" << none << "" << -1;
        QTest::newRow("second timeout") << QStringList{"-check-silent", "-timeout", "1", "-timeout", "2"} << usage
                                        << 2 << false << false << "win64" << none << none << "" << 1;
        QTest::newRow("timeout reads leading digits") << QStringList{"-check-silent", "-timeout", "250ms"} << run
                                                      << 2 << false << false << "win64" << none << none << ""
                                                      << 250;
        // Text without digits gives 0, which differs from the -1 of a line without any timeout.
        QTest::newRow("timeout without digits is 0") << QStringList{"-check-silent", "-timeout", "soon"} << run << 2
                                                     << false << false << "win64" << none << none << "" << 0;
        // The value does not fit a 32-bit int, so the largest one, 2147483647, is expected rather
        // than a wrapped number.
        QTest::newRow("huge timeout is capped") << QStringList{"-check-silent", "-timeout", "99999999999999"} << run
                                                << 2 << false << false << "win64" << none << none << ""
                                                << 2147483647;
        // A later mode replaces the earlier one but does not clear what came with it: the mode
        // goes from 2 to 4 and checkFile keeps "f".
        QTest::newRow("check-silent file auto") << QStringList{"-check-silent", "f", "-auto"} << run << 4 << false
                                                << false << "win64" << "f" << none << "" << -1;
        QTest::newRow("last mode wins") << QStringList{"-auto", "-check-active"} << run << 3 << false << false
                                        << "win64" << none << none << "" << -1;
        QTest::newRow("empty check file name") << QStringList{"-check-silent", ""} << run << 2 << false << false
                                               << "win64" << "" << none << "" << -1;
    }
    // Runs once per row of table_data.
    void table()
    {
        QFETCH(QStringList, args);
        QFETCH(int, outcome);
        const CommandLine cl = parse(args);
        QCOMPARE(int(cl.outcome), outcome);
        if (outcome != CommandLine::Run)
            return; // nothing else reaches a run
        // QTEST fetches the named column and compares it with the value, and both must have the
        // same type. That is why the C strings pass through str() to match the QString columns.
        QTEST(cl.mode, "mode");
        QTEST(cl.expert, "expert");
        QTEST(cl.downloadOnly, "downloadOnly");
        QTEST(str(cl.osKey), "osKey");
        QTEST(str(cl.checkFile), "checkFile");
        QTEST(str(cl.uri), "uri");
        QTEST(str(cl.stamp), "stamp");
        QTEST(cl.timeout, "timeout");
    }

    // Compares the complete output byte for byte, so a changed space or line break fails too. The
    // program path is a fixed argument on both sides, which keeps the result independent of where
    // the test binary lies.
    void versionAndUsageText()
    {
        QCOMPARE(captured([](FILE *f) { printVersion(f); }), vorntest::expectedVersionLine());
        QCOMPARE(captured([](FILE *f) { printUsage(f, "/opt/VORN/bin/vornsm"); }),
                 vorntest::expectedUsage("/opt/VORN/bin/vornsm"));
        // A path with printf directives is printed as it stands.
        QCOMPARE(captured([](FILE *f) { printUsage(f, "a%sb%d"); }), vorntest::expectedUsage("a%sb%d"));
    }
};

VORN_TEST_CORE_MAIN(TestCommandLine)
#include "tst_commandline.moc"
