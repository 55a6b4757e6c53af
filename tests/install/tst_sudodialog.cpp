// The password dialog against a fake "sudo" first on PATH: it records its
// arguments and every line it reads, shows the prompt it was given, and
// notes anything that arrives before that prompt; or, like a sudo that needs
// no password, runs the command at once.
#include "testmain.h"
#include "connectwarnings.h"
#include "envguard.h"
#include "treesnapshot.h"

#include "install/sudodialog.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Drives a SudoDialog and its QProcess against scripted commands, then judges the run by files
// those scripts leave in a record folder and by what the dialog collected. Environment variables
// steer the scripts: PATH decides which sudo is found, FAKE_SUDO_RECORD where records go,
// FAKE_SUDO_TRIES how many prompts appear, and FAKE_SUDO_ASKS_NOTHING skips prompting. They have
// to be set before Continue is clicked, because a script only sees the environment of its start.
// Records are complete only once the process has finished, so tests wait for that before reading
// them.
const char fakeSudo[] = R"(#!/bin/bash
rec="$FAKE_SUDO_RECORD"
echo start >> "$rec/starts"
printf '%s\n' "$@" > "$rec/args"
prompt=""
while [ $# -gt 0 ]; do
  case "$1" in
    -p) prompt="$2"; shift 2 ;;
    -S|-k) shift ;;
    *) break ;;
  esac
done
if [ -n "$FAKE_SUDO_ASKS_NOTHING" ]; then exec "$@"; fi
if IFS= read -r -t 0.5 early; then printf '%s\n' "$early" >> "$rec/early"; fi
tries=${FAKE_SUDO_TRIES:-1}
for ((i = 1; i <= tries; i++)); do
  printf '%s' "$prompt" >&2
  IFS= read -r pw || exit 1
  printf '%s\n' "$pw" >> "$rec/passwords"
  if [ "$i" -lt "$tries" ]; then echo "Sorry, try again." >&2; fi
done
if IFS= read -r -t 0.5 leak; then printf '%s\n' "$leak" >> "$rec/leak"; fi
echo "ran: $*" >&2
exit 0
)";

// A command that shows a prompt on the error output it shares with sudo and
// records whatever it reads within a second.
const char imitator[] = R"(#!/bin/bash
printf '%s' "$1" >&2
if IFS= read -r -t 1 got; then printf '%s\n' "$got" >> "$FAKE_SUDO_RECORD/stolen"; fi
exit 0
)";

// Only the 32 lower-case hex digits may vary. A fixed text such as "[vornsm] sudo password: " does
// not match, so this also shows that the prompt has its changing part.
const QRegularExpression promptShape(QStringLiteral("^\\[vornsm [0-9a-f]{32}\\] sudo password: $"));

} // namespace

class TestSudoDialog : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Changes with each test function. The rows of a data-driven test share one folder, since it
    // is named after the function and not after the row.
    QString m_record;
    std::unique_ptr<vorntest::EnvGuard> m_path;
    std::unique_ptr<vorntest::EnvGuard> m_recordVar;
    std::unique_ptr<vorntest::EnvGuard> m_tries;
    std::unique_ptr<vorntest::EnvGuard> m_asksNothing;
    QString m_imitator;

    // The tests compare with "<missing>" to show that a script never wrote the file, which differs
    // from an empty file.
    QByteArray recorded(const char *name) { return vorntest::readFile(m_record + QLatin1Char('/') + name); }

    void type(SudoDialog &dialog, const QString &password)
    {
        // setText replaces the old text, so a second call gives a new password and does not add to
        // the first.
        dialog.passwordEdit->setText(password);
    }
    // Finds the button by its exact label. If the label changes nothing is clicked, and the test
    // fails only later, when it waits for a process that was not started.
    void clickContinue(SudoDialog &dialog)
    {
        for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
            if (b->text() == QLatin1String("Continue"))
                b->click();
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString bin = m_dir.filePath("bin");
        QVERIFY(QDir().mkpath(bin));
        // The execute bits are needed: the script is started as a program found on PATH, not
        // handed to a shell as a file.
        QVERIFY(vorntest::writeFile(bin + "/sudo", fakeSudo, 0755));
        m_imitator = m_dir.filePath("imitator");
        QVERIFY(vorntest::writeFile(m_imitator, imitator, 0755));
        // Each guard exists before this test changes its variable: PATH is changed below, the
        // other three in init() and in single tests.
        m_asksNothing = std::make_unique<vorntest::EnvGuard>("FAKE_SUDO_ASKS_NOTHING");
        m_path = std::make_unique<vorntest::EnvGuard>("PATH");
        m_recordVar = std::make_unique<vorntest::EnvGuard>("FAKE_SUDO_RECORD");
        m_tries = std::make_unique<vorntest::EnvGuard>("FAKE_SUDO_TRIES");
        // The first match on PATH wins, so the script hides an installed sudo. The old value stays
        // behind it to keep other programs reachable.
        qputenv("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));
    }

    // Runs before each test function and each data row. Unsetting both switches keeps the setting
    // of one test from leaking into the next; without FAKE_SUDO_TRIES the script prompts once.
    void init()
    {
        m_record = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()));
        QVERIFY(QDir().mkpath(m_record));
        qputenv("FAKE_SUDO_RECORD", QFile::encodeName(m_record));
        qunsetenv("FAKE_SUDO_TRIES");
        qunsetenv("FAKE_SUDO_ASKS_NOTHING");
    }

    void cleanupTestCase()
    {
        m_asksNothing.reset();
        m_tries.reset();
        m_recordVar.reset();
        m_path.reset();
    }

    void passwordFollowsThePromptAsUtf8()
    {
        vorntest::ConnectWarnings warnings;
        SudoDialog dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Administrative Password"));
        QCOMPARE(dialog.passwordEdit->echoMode(), QLineEdit::Password);
        QProcess process;
        // The argument with a blank must arrive as one: the script prints one argument per line,
        // so a split would show as an extra line in "args".
        dialog.setProcess(&process, {"/bin/true", "an argument"});
        // Eight characters become ten bytes in UTF-8, as the two umlauts take two bytes each (C3
        // A4 and C3 B6).
        type(dialog, QStringLiteral("p\u00e4ssw\u00f6rd"));
        clickContinue(dialog);
        // The field has to be empty as soon as the click returns, before the process has even
        // ended.
        QCOMPARE(dialog.passwordEdit->text(), QString());
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        // The script listens for half a second before it prompts. A password written right at the
        // start would land in "early".
        QCOMPARE(recorded("early"), QByteArray("<missing>"));
        QCOMPARE(recorded("passwords"), QByteArray("p\xc3\xa4ssw\xc3\xb6rd\n"));
        QVERIFY2(promptShape.match(QString::fromLatin1(dialog.prompt())).hasMatch(), dialog.prompt().constData());
        QCOMPARE(recorded("args"), "-S\n-k\n-p\n" + dialog.prompt() + "\n/bin/true\nan argument\n");
        // The script writes the prompt to the same error output, so an exact match shows that the
        // dialog took the prompt out.
        QCOMPARE(dialog.errorOutput(), QByteArray("ran: /bin/true an argument\n"));
        QCOMPARE(warnings.messages(), QStringList());
    }

    void secondTryGoesToTheSameSudo()
    {
        qputenv("FAKE_SUDO_TRIES", "2");
        SudoDialog dialog(nullptr);
        QProcess process;
        dialog.setProcess(&process, {"cmd"});
        type(dialog, "wrong");
        clickContinue(dialog);
        // The complaint comes after the first password was read, so waiting for it keeps the
        // second entry from being typed too soon.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.errorOutput().contains("Sorry, try again.\n"), 10000);
        QCOMPARE(process.state(), QProcess::Running);
        // An empty password is a lone line feed.
        type(dialog, QString());
        clickContinue(dialog);
        QVERIFY(process.waitForFinished(10000));
        // The first line feed ends "wrong", the second is the whole empty password.
        QCOMPARE(recorded("passwords"), QByteArray("wrong\n\n"));
        // One "start" line means that the second click wrote to the running process and did not
        // launch another.
        QCOMPARE(recorded("starts"), QByteArray("start\n"));
        QVERIFY(!dialog.errorOutput().contains(dialog.prompt()));
    }

    // sudo asks nothing and runs the command, which shows a prompt of the
    // dialog's making: the old fixed one, or the one of an earlier start.
    void imitatedPromptGetsNoPassword_data()
    {
        QTest::addColumn<bool>("earlierPrompt");
        QTest::newRow("the fixed prompt of old") << false;
        QTest::newRow("the prompt of the start before") << true;
    }
    void imitatedPromptGetsNoPassword()
    {
        QFETCH(bool, earlierPrompt);
        SudoDialog dialog(nullptr);
        QProcess process;
        QByteArray imitation = "[vornsm] sudo password: ";
        // The second row first makes a full run that takes an empty password, just to learn a real
        // prompt. The same dialog and process are then used again, so the imitation is one the
        // dialog itself once accepted.
        if (earlierPrompt) {
            dialog.setProcess(&process, {"/bin/true"});
            clickContinue(dialog);
            QVERIFY(process.waitForFinished(10000));
            imitation = dialog.prompt();
            QVERIFY(promptShape.match(QString::fromLatin1(imitation)).hasMatch());
        }
        // Has to come after the run above, which needs the script to prompt. From here on the
        // script replaces itself with the command, which inherits its input and error output.
        qputenv("FAKE_SUDO_ASKS_NOTHING", "1");
        dialog.setProcess(&process, {m_imitator, QString::fromLatin1(imitation)});
        type(dialog, "secret");
        clickContinue(dialog);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(recorded("stolen"), QByteArray("<missing>"));
        // An unrecognised prompt is ordinary output and stays in the text. Only the end is
        // compared, so anything before it does not matter.
        QVERIFY(dialog.errorOutput().endsWith(imitation));
        // Each start needs a prompt of its own; if the old one were kept, the second row would
        // hand over the password.
        QVERIFY(dialog.prompt() != imitation);
    }

    void noPromptNoPassword()
    {
        // With 0 the prompt loop is never entered. The script still listens twice for half a
        // second, so a password sent unasked would show in "early" or in "leak".
        qputenv("FAKE_SUDO_TRIES", "0");
        SudoDialog dialog(nullptr);
        QProcess process;
        dialog.setProcess(&process, {"cmd"});
        type(dialog, "secret");
        clickContinue(dialog);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(recorded("leak"), QByteArray("<missing>"));
        QCOMPARE(recorded("early"), QByteArray("<missing>"));
    }

    void cancelLeavesTheProcessAlone()
    {
        SudoDialog dialog(nullptr);
        QProcess process;
        dialog.setProcess(&process, {"cmd"});
        // The spy must exist before the click, as it counts only signals sent after it was made.
        QSignalSpy finished(&dialog, SIGNAL(finished(int)));
        for (QPushButton *b : dialog.findChildren<QPushButton *>()) {
            if (b->text() == QLatin1String("Cancel"))
                b->click();
        }
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(process.state(), QProcess::NotRunning);
        QCOMPARE(recorded("starts"), QByteArray("<missing>"));
    }

    void userName_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QByteArray>("userName");
        QTest::addColumn<QString>("shown");
        // A null QByteArray stands for an unset variable in these rows, and USER wins when both
        // are set.
        QTest::newRow("USER first") << QByteArray("anna") << QByteArray("bert") << QStringLiteral("anna");
        QTest::newRow("USERNAME when USER is unset") << QByteArray() << QByteArray("bert") << QStringLiteral("bert");
        QTest::newRow("UTF-8") << QByteArray("j\xc3\xb6rg") << QByteArray() << QStringLiteral("j\u00f6rg");
        QTest::newRow("neither") << QByteArray() << QByteArray() << QString();
    }

    void userName()
    {
        QFETCH(QByteArray, user);
        QFETCH(QByteArray, userName);
        QFETCH(QString, shown);
        vorntest::EnvGuard userGuard("USER");
        vorntest::EnvGuard userNameGuard("USERNAME");
        if (user.isNull())
            qunsetenv("USER");
        else
            qputenv("USER", user);
        if (userName.isNull())
            qunsetenv("USERNAME");
        else
            qputenv("USERNAME", userName);
        // Made only after both variables are in place, so that the name it shows comes from this
        // row.
        SudoDialog dialog(nullptr);
        QLineEdit *field = nullptr;
        for (QLineEdit *edit : dialog.findChildren<QLineEdit *>()) {
            // Being read-only tells the user name field from the password field, which must accept
            // typing.
            if (edit->isReadOnly())
                field = edit;
        }
        QVERIFY(field);
        QCOMPARE(field->text(), shown);
    }
};

VORN_TEST_MAIN(TestSudoDialog)
#include "tst_sudodialog.moc"
