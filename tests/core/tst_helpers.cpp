// The shared helpers: size text, suite and restore paths, variable expansion,
// the administrator test, the access probe, the sudo reset and the scrambling
// of stored proxy credentials.
#include "testmain.h"
#include "envguard.h"

#include "core/helpers.h"
#include "platform/admin.h"

#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using vorntest::EnvGuard;

// Sets or unsets an environment variable for one scope.

bool writeScript(const QString &path, const QByteArray &body)
{
    // The shell line is put in front here, so a caller passes only the commands, as the fake sudo
    // scripts do. False comes back if the file cannot be opened or its permissions cannot be set.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("#!/bin/sh\n" + body);
    // Closing writes out the buffered text before the file gets its execute bit.
    f.close();
    // Without the execute bit a search through PATH would pass the file over, and every fake sudo
    // would look like a missing one.
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot X once per row that X_data adds. A failed
// QCOMPARE or QVERIFY returns from the function at once, so later lines of it do not run. Several
// tests change state of the whole process, namely environment variables, the current directory and
// the admin probe, which the tests after them would see too.
class TestHelpers : public QObject
{
    Q_OBJECT
private slots:
    // Units go in steps of 1000. Below 100 of a unit the text has one decimal, from 100 on it has
    // none. The unsized value picks the form, before any rounding.
    void sizeText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("negative") << qint64(-5) << "-5 B";
        // Negative sizes are printed as plain bytes, however large they are.
        QTest::newRow("large negative") << qint64(-5000000000) << "-5000000000 B";
        QTest::newRow("999") << qint64(999) << "999 B";
        QTest::newRow("1000") << qint64(1000) << "1.0 KB";
        QTest::newRow("1499") << qint64(1499) << "1.5 KB";
        // 99999 is still below 100000, so the form with a decimal is used, and 99.999 rounds to
        // 100.0. One byte more gives "100 KB".
        QTest::newRow("99,999 rounds up with its decimal") << qint64(99999) << "100.0 KB";
        QTest::newRow("100,000") << qint64(100000) << "100 KB";
        // The unit does not move up through rounding: 999.999 KB becomes "1000 KB", and MB starts
        // at exactly 1000000 bytes.
        QTest::newRow("999,999") << qint64(999999) << "1000 KB";
        QTest::newRow("1,000,000") << qint64(1000000) << "1.0 MB";
        QTest::newRow("99,999,999") << qint64(99999999) << "100.0 MB";
        QTest::newRow("100,000,000") << qint64(100000000) << "100 MB";
        QTest::newRow("123,456,789") << qint64(123456789) << "123 MB";
        QTest::newRow("999,999,999") << qint64(999999999) << "1000 MB";
        QTest::newRow("1e9") << qint64(1000000000) << "1.0 GB";
        QTest::newRow("5e9") << qint64(5000000000) << "5.0 GB";
        QTest::newRow("just below 1e11") << qint64(99999999999) << "100.0 GB";
        QTest::newRow("1e11") << qint64(100000000000) << "100 GB";
        QTest::newRow("just below 1e12") << qint64(999999999999) << "1000 GB";
        QTest::newRow("1e12") << qint64(1000000000000) << "1.0 TB";
        QTest::newRow("2.5e12") << qint64(2500000000000) << "2.5 TB";
        // TB is the last unit and keeps its decimal even above 100: 9223372036854775807 bytes are
        // 9223372.04 TB.
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "9223372.0 TB";
    }
    void sizeText()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        // The leading :: is needed, as the slot of the same name hides the helper inside this
        // class.
        QCOMPARE(::sizeText(bytes), text);
    }

    // The root is the parent of the given directory, with a slash at its end, if that parent's
    // name passes the test for VORN. Otherwise it is empty.
    void suiteRootFromDir_data()
    {
        QTest::addColumn<QString>("appDir");
        QTest::addColumn<QString>("root");
        QTest::newRow("suite folder") << "Apps/VORN/bin" << "Apps/VORN/";
        // Only the end of the parent's name is compared, so XVORN passes as well.
        QTest::newRow("name only ends in VORN") << "Apps/XVORN/bin" << "Apps/XVORN/";
        QTest::newRow("letter case counts") << "Apps/vorn/bin" << "";
        // The folder looked at is the parent, here Apps, not the directory that was passed in.
        QTest::newRow("executable directly in the suite folder") << "Apps/VORN" << "";
    }
    void suiteRootFromDir()
    {
        QFETCH(QString, appDir);
        QFETCH(QString, root);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QVERIFY(QDir(tmp.path()).mkpath(appDir));
        // An empty root must stay an empty string; joined to the temporary path it would turn into
        // a real folder.
        const QString expected = root.isEmpty() ? QString() : tmp.path() + "/" + root;
        QCOMPARE(::suiteRootFromDir(tmp.path() + "/" + appDir), expected);
        // The file system root has no parent to look at and must give an empty answer.
        QCOMPARE(::suiteRootFromDir("/"), QString());
    }

    void restoreAndApplicationPaths()
    {
        QCOMPARE(restoreDirectory("C:/Apps/VORN/"), QStringLiteral("C:/Apps/VORN/restore/"));
        // The test binary does not lie in a suite folder.
        QCOMPARE(suiteRootFromAppDir(), QString());
        // No suite root means no restore directory. Simply appending "restore/" to the empty root
        // would give a path relative to the current directory.
        QCOMPARE(restoreDirectory(QString()), QString());
        QCOMPARE(applicationFile("sm_data"), QCoreApplication::applicationDirPath() + "/sm_data");
    }

    // The helper returns the error text and writes the path through its first argument, so each
    // row states both. Backslashes become slashes whether or not the variable is found.
    void expandPath_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("set");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        const QString notFound = "Environmental variable $VORN_TEST_LOCAL not found";

        QTest::newRow("set, backslashes everywhere")
            << "$VORN_TEST_LOCAL\\data\\x" << true << QByteArray("D:\\vl") << "D:/vl/data/x" << "";
        // On an error the path is still filled in: the variable's name stays where it was and only
        // the slashes change.
        QTest::newRow("unset") << "$VORN_TEST_LOCAL\\data\\x" << false << QByteArray() << "$VORN_TEST_LOCAL/data/x"
                               << notFound;
        QTest::newRow("variable alone") << "$VORN_TEST_LOCAL" << true << QByteArray("/opt/v") << "/opt/v" << "";
        QTest::newRow("empty parts kept") << "$VORN_TEST_LOCAL//x/" << true << QByteArray("/opt/v")
                                          << "/opt/v//x/" << "";
        // A variable that is set to nothing counts as found, so it is replaced by nothing and
        // gives no error.
        QTest::newRow("set but empty") << "$VORN_TEST_LOCAL/data" << true << QByteArray("") << "/data" << "";
        // The literal is split before the "e" because a hex escape takes in every hex digit that
        // follows it, and "\x9fe" would be read as one number.
        QTest::newRow("value is UTF-8") << "$VORN_TEST_LOCAL/x" << true << QByteArray("/opt/gr\xc3\xb6\xc3\x9f" "e")
                                        << QString::fromUtf8("/opt/größe/x") << "";
        // A variable is expanded only at the very start of the input.
        QTest::newRow("no leading dollar") << "C:\\a\\$VORN_TEST_LOCAL" << true << QByteArray("/opt/v")
                                           << "C:/a/$VORN_TEST_LOCAL" << "";
        // The name behind the dollar is empty here, so the error names a bare "$".
        QTest::newRow("dollar alone") << "$/x" << false << QByteArray() << "$/x"
                                      << "Environmental variable $ not found";
    }
    void expandPath()
    {
        QFETCH(QString, input);
        QFETCH(bool, set);
        QFETCH(QByteArray, value);
        QFETCH(QString, path);
        QFETCH(QString, error);

        EnvGuard guard("VORN_TEST_LOCAL");
        if (set)
            qputenv("VORN_TEST_LOCAL", value);
        else
            qunsetenv("VORN_TEST_LOCAL");
        // The old value shows that the helper sets the path in every case, the failing ones
        // included.
        QString result = "stale";
        QCOMPARE(::expandPath(result, input), error);
        QCOMPARE(result, path);
    }

    // The path is judged after its ".." parts are worked out: "bin/../unpack" comes to "unpack"
    // and stays inside, "bin/../../unpack" comes to "../unpack" and does not.
    void containedRelativePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("contained");
        QTest::newRow("plain name") << "unpack.sh" << true;
        QTest::newRow("below a folder") << "bin/unpack" << true;
        QTest::newRow("climbs and returns") << "bin/../unpack" << true;
        // Only a whole part ".." climbs, so a test for two leading dots alone would wrongly refuse
        // this name.
        QTest::newRow("a name that only begins with dots") << "..unpack" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("the folder itself") << "bin/.." << false;
        QTest::newRow("parent") << ".." << false;
        QTest::newRow("climbs out") << "bin/../../unpack" << false;
        QTest::newRow("absolute") << "/usr/bin/unpack" << false;
    }
    void containedRelativePath()
    {
        QFETCH(QString, path);
        QFETCH(bool, contained);
        QCOMPARE(isContainedRelativePath(path), contained);
    }

    void adminAnswerFollowsThePlatformSeam()
    {
        platform::setAdminProbe([] { return true; });
        QVERIFY(isUserAdmin());
        platform::setAdminProbe([] { return false; });
        QVERIFY(!isUserAdmin());
        // A null probe brings back the real answer, the effective user id. It comes last because
        // the probe lies outside this object and would otherwise go on answering for later tests.
        platform::setAdminProbe(nullptr);
        QCOMPARE(isUserAdmin(), geteuid() == 0);
    }

    void scrambleRoundTrip_data()
    {
        QTest::addColumn<QString>("plain");
        QString everyUnit;
        // The counter is an int because a 16-bit one would wrap from 0xFFFF to 0 and the loop
        // would not end.
        for (int u = 0; u <= 0xFFFF; ++u)
            everyUnit += QChar(ushort(u));
        QString latin1;
        for (int u = 0x80; u <= 0xFF; ++u)
            latin1 += QChar(ushort(u));

        QTest::newRow("empty") << QString();
        QTest::newRow("ascii") << "proxy-user@example.org:P4ss word!";
        QTest::newRow("latin-1") << latin1;
        QTest::newRow("surrogate pair") << QString::fromUtf8("pa\xf0\x9d\x84\x9ess");
        // Half a surrogate pair is no valid text and would be lost in a conversion to UTF-8, so
        // this row fails if the scrambling takes that way.
        QTest::newRow("lone surrogates") << QString(QChar(0xD800)) + "x" + QChar(0xDFFF);
        QTest::newRow("nul and the top unit") << QString(QChar(0)) + QChar(0xFFFF);
        QTest::newRow("every code unit") << everyUnit;
    }
    void scrambleRoundTrip()
    {
        QFETCH(QString, plain);
        const QString stored = scrambleSetting(plain);
        QCOMPARE(unscrambleSetting(stored), plain);
        // Each UTF-16 code unit is stored as one number with a ";" behind it. A character outside
        // the basic plane therefore takes two numbers.
        QCOMPARE(stored.count(';'), plain.size());
        for (QChar c : stored)
            QVERIFY2(c.isDigit() || c == '-' || c == ';', qPrintable(stored.left(80)));
        // The last ";" may be missing, and stray empty parts count for nothing.
        if (!plain.isEmpty()) {
            // The empty text is left out because its stored form is empty too, and chopped(1)
            // needs at least one character.
            QCOMPARE(unscrambleSetting(stored.chopped(1)), plain);
            QCOMPARE(unscrambleSetting(";;" + QString(stored).replace(";", ";;")), plain);
        }
    }

    // Three equal letters must give three different numbers, so the number depends on more than
    // the letter itself. 97 is the code of "a" and must not show through.
    void scrambledFormHidesRepetition()
    {
        const QString stored = scrambleSetting("aaa");
        const QStringList numbers = stored.split(';', Qt::SkipEmptyParts);
        QCOMPARE(numbers.size(), 3);
        QCOMPARE(QSet<QString>(numbers.begin(), numbers.end()).size(), 3);
        QVERIFY(!numbers.contains("97"));
    }

    // A part that is no whole number within the 64-bit range reads as 0, and the part still yields
    // one character. "12a" is therefore 0 and not 12.
    void unscrambleGarbage()
    {
        const QString zero = unscrambleSetting("0;");
        QCOMPARE(zero.size(), 1);
        QCOMPARE(unscrambleSetting("junk;"), zero);
        QCOMPARE(unscrambleSetting("12a;"), zero);
        QCOMPARE(unscrambleSetting("99999999999999999999999999;"), zero);
        // The same holds for the second part, where the position could change the outcome.
        QCOMPARE(unscrambleSetting("0;0;"), unscrambleSetting("x;y;"));
        // Values at the integer limits must wrap, not overflow.
        QCOMPARE(unscrambleSetting("-9223372036854775808;9223372036854775807;").size(), 2);
        QCOMPARE(unscrambleSetting(";;;"), QString());
    }

    void pathAccessEndsWhereNothingExists()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString saved = QDir::currentPath();
        QVERIFY(QDir::setCurrent(tmp.path()));
        // The answers are collected first and compared only after the old directory is back. A
        // failed comparison returns at once and would leave the process in a folder that is about
        // to be removed.
        const int relative = pathAccess("no/such/place");
        const int bare = pathAccess("nothing");
        const int empty = pathAccess(QString());
        QVERIFY(QDir::setCurrent(saved));
        QCOMPARE(relative, 0);
        QCOMPARE(bare, 0);
        QCOMPARE(empty, 0);
    }

    // The probe climbs to the nearest directory that exists and judges that one. The process stays
    // root throughout; only USER and the owner change. A directory of root gives 1 with USER root,
    // one of another user gives 2, and one whose owner is named by USER gives 3.
    void pathAccessOwners()
    {
        if (geteuid() != 0)
            QSKIP("needs root to hand a directory to another user");
        const struct passwd *nobody = getpwuid(65534);
        if (!nobody)
            QSKIP("no user 65534");
        // getpwuid returns static storage that a later lookup may overwrite, so the name is
        // copied.
        const QByteArray nobodyName = nobody->pw_name;

        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString mine = tmp.path() + "/mine";
        QVERIFY(QDir().mkpath(mine));
        QVERIFY(chown(QFile::encodeName(mine).constData(), 65534, 65534) == 0);
        QFile file(tmp.path() + "/file");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        EnvGuard guard("USER");
        qputenv("USER", "root");
        QCOMPARE(pathAccess(tmp.path() + "/a/b/c"), 1);
        QCOMPARE(pathAccess(tmp.path() + "/file/sub"), 1); // a file is no directory
        QCOMPARE(pathAccess("/vorn-test-not-here/a"), 1); // up to the root itself
        QCOMPARE(pathAccess(mine + "/new"), 2);
        qputenv("USER", nobodyName);
        QCOMPARE(pathAccess(mine + "/new/deeper"), 3);
        qunsetenv("USER");
        // Without USER no owner can match, and the directory that just gave 3 gives 2.
        QCOMPARE(pathAccess(mine), 2);
    }

    void pathAccessWithoutPermission()
    {
        if (geteuid() != 0)
            QSKIP("needs root to run the probe as another user");
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString closed = tmp.path() + "/closed";
        const QString open = tmp.path() + "/open";
        QVERIFY(QDir().mkpath(closed));
        QVERIFY(QDir().mkpath(open));
        // QTemporaryDir is open to its owner alone. The execute bits for group and others let the
        // child pass through to both folders; without them "open" would be out of reach too.
        QVERIFY(QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                      | QFile::ExeGroup | QFile::ExeOther));
        QVERIFY(QFile::setPermissions(closed, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(chown(QFile::encodeName(open).constData(), 65534, 65534) == 0);

        const struct passwd *nobody = getpwuid(65534);
        if (!nobody)
            QSKIP("no user 65534");
        const QByteArray nobodyName = nobody->pw_name;

        // The probe runs in a child that is not root, as a real user would.
        auto probeAsNobody = [&nobodyName](const QString &path) {
            // fork copies whatever waits in the stdout buffer, and the child could then print it a
            // second time.
            std::fflush(stdout);
            const pid_t pid = fork();
            if (pid == 0) {
                // The group goes first, since after setuid the process no longer has the right to
                // change it. 99 is no answer of the probe, so a failed change shows up in the
                // comparison.
                if (setgid(65534) != 0 || setuid(65534) != 0)
                    _exit(99);
                qputenv("USER", nobodyName);
                // The answer travels as the exit status. _exit ends the child without the exit
                // handlers and buffers it inherited from the test run.
                _exit(pathAccess(path));
            }
            int status = 0;
            // -1 matches no expected answer, so a failed fork or a crashed child fails the test.
            if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
                return -1;
            return WEXITSTATUS(status);
        };
        QCOMPARE(probeAsNobody(closed + "/new"), 0);
        QCOMPARE(probeAsNobody(open + "/new"), 3);
    }

    // Each script becomes a fake "sudo" that writes to the log what the test checks later. An
    // empty script means that no such file is made. The scripts need nothing from PATH, which
    // holds only the fake's folder: echo is built into the shell and sleep has its full path.
    void invalidateSudo_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("result");
        QTest::newRow("succeeds") << QByteArray("echo \"$@\" > \"$VORN_SUDO_LOG\"\nexit 0\n") << true;
        QTest::newRow("fails") << QByteArray("echo \"$@\" > \"$VORN_SUDO_LOG\"\nexit 1\n") << false;
        // exec puts sleep in the place of the shell under the same process id, so the logged
        // number is that of the process that hangs.
        QTest::newRow("hangs") << QByteArray("echo $$ > \"$VORN_SUDO_LOG\"\nexec /bin/sleep 30\n") << false;
        QTest::newRow("missing") << QByteArray() << false;
    }
    void invalidateSudo()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, result);

        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString log = tmp.path() + "/sudo.log";
        if (!script.isEmpty())
            QVERIFY(writeScript(tmp.path() + "/sudo", script));
        EnvGuard pathGuard("PATH");
        EnvGuard logGuard("VORN_SUDO_LOG");
        // Only the fake directory: the real sudo must stay out of reach.
        qputenv("PATH", QFile::encodeName(tmp.path()));
        qputenv("VORN_SUDO_LOG", QFile::encodeName(log));

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(::invalidateSudo(), result);
        // The limit lies well below the 30 seconds of the sleep, so a call that waits for the
        // script to end fails here.
        QVERIFY(clock.elapsed() < 10000);

        if (QTest::currentDataTag() == QByteArray("hangs")) {
            QFile f(log);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const pid_t pid = pid_t(f.readAll().trimmed().toLongLong());
            // kill with 0 or a negative number addresses a process group, so an unreadable log
            // must not get that far.
            QVERIFY(pid > 0);
            // Signal 0 only asks whether the process exists. An ended child that nobody has waited
            // for still exists, so the helper must collect it as well as kill it.
            QVERIFY2(kill(pid, 0) != 0 && errno == ESRCH, "the hanging sudo was left running");
        } else if (!script.isEmpty()) {
            QFile f(log);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // The log holds all arguments and the line feed of echo, so "-k" must be the only one.
            QCOMPARE(f.readAll(), QByteArray("-k\n"));
        }
    }
};

VORN_TEST_CORE_MAIN(TestHelpers)
#include "tst_helpers.moc"
