// The installation page driven as the window drives it, with a real unpack
// script written by the test: it records its arguments, working folder and
// parameter file, and writes its log slowly.
#include "testmain.h"
#include "connectwarnings.h"
#include "envguard.h"
#include "filesizelimit.h"
#include "logviewcolours.h"
#include "modalanswerer.h"
#include "treesnapshot.h"

#include "core/pagefactory.h"
#include "install/compdata.h"
#include "install/dirdeldialog.h"
#include "install/installpage.h"
#include "install/installpages.h"
#include "install/logecho.h"
#include "platform/processes.h"
#include "platform/registry.h"

#include <QDesktopServices>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <memory>
#include <utility>

namespace {

// Puts a real CInstallPage through whole runs with small shell scripts and checks the status
// label, the log view, the button states and what is left on disk. Harness builds the page,
// handOff() makes the window's calls in their order and start() begins the run; the tests then
// wait in the event loop, because the script works beside them. Script and test talk through the
// folder named by UNPACK_RECORD: the script leaves args, pwd, params or late there, and a test
// writes go-on to let a waiting script continue. That folder is shared by all tests and emptied
// before each one.
const QString shellFolderKey =
    QStringLiteral("\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders");

// Records into $UNPACK_RECORD; the log lines come with pauses between them.
QByteArray unpackScript(int exitCode, const QByteArray &wait = "sleep 0.4")
{
    // `wait` is a piece of shell run between the first log line and "step 2". With "true" there is
    // no pause; with "exec sleep 30" the shell is replaced by sleep, so no later line of the
    // script is ever reached. $1 is the parameter file and $2 the log; the parameter file is
    // copied first, so a test can read it whatever happens to the original during the run.
    return "#!/bin/sh\n"
           "printf '%s\\n' \"$@\" > \"$UNPACK_RECORD/args\"\n"
           "pwd -P > \"$UNPACK_RECORD/pwd\"\n"
           "cp \"$1\" \"$UNPACK_RECORD/params\"\n"
           "root=$(sed -n 's/^set vornDir=//p' \"$1\")\n"
           "echo \"unpacking into $root\" >> \"$2\"\n"
           + wait + "\n"
           "echo 'step 2' >> \"$2\"\n"
           "echo 'complaint on stderr' >&2\n"
           "sleep 0.3\n"
           "echo 'done' >> \"$2\"\n"
           "exit " + QByteArray::number(exitCode) + "\n";
}

// The caller owns the result; Harness deletes what stands in its list. State and initial state
// start out equal. Files count just together with a pattern: without one no CPatternData is made
// and `files` is ignored, while a pattern with no files, as for "docs-", gives a component that is
// chosen but has nothing to unpack.
CCompData *component(const QString &name, const QString &subdir, int state, bool installed,
                     const QStringList &files = {}, const QString &pattern = QString())
{
    auto *c = new CCompData;
    c->name = name;
    c->subdir = subdir;
    c->state = state;
    c->initialState = state;
    c->installed = installed;
    if (!pattern.isEmpty()) {
        auto *p = new CPatternData;
        p->pattern = pattern;
        for (const QString &file : files) {
            auto *chunk = new CChunkData;
            chunk->name = file;
            chunk->size = 10;
            p->files << chunk;
        }
        c->patterns << p;
        c->pattern = p;
    }
    return c;
}

// The page as the window holds it: a page widget in a host, the status label.
struct Harness
{
    // The page needs its widget before buildPage(), and its labels before readXml() can fill them.
    // The result of readXml() is kept in readOk and not checked here, since some tests pass XML
    // that has to be refused.
    explicit Harness(const QString &pageXml = QStringLiteral(
                         "<page template=\"install\"><title>Run it</title><message/><back>1</back>"
                         "<cancel>1</cancel></page>"))
    {
        root = dir.path();
        installPath = root + QStringLiteral("/inst");
        QDir().mkpath(installPath);
        page.pageWidget(&host);
        page.buildPage();
        QDomDocument doc;
        doc.setContent(pageXml);
        readOk = page.readXml(doc.documentElement());
    }
    // Runs before the members are destroyed, so the page is taken down when the components it was
    // given are already gone; its destructor must not need them.
    ~Harness() { qDeleteAll(components); }

    // The calls of the window as it moves onto the page.
    void handOff(const QByteArray &script, const QString &scriptPath = QStringLiteral("unpack.sh"))
    {
        // Shell start-up files stay untouched in the runs of this harness; shellRcFiles() switches
        // this on again after handOff(), which would otherwise undo it. The paths and the
        // components have to be set before prepareInstallation(), and the scripts come last,
        // because setUnpackScripts() writes them into the temporary folder.
        page.setModifyRcFiles(false);
        page.setComponents(components);
        page.setTempDir(installPath + QStringLiteral("/vornsm_tmp"));
        page.setInstallPath(installPath);
        page.setElevated(elevated);
        page.setProductKey(QStringLiteral("VORN-9"));
        page.prepareInstallation();
        QMap<QString, QByteArray> data;
        QMap<QString, QString> paths;
        // An empty path stands for a task that brought no script: the page then gets empty maps,
        // not an entry with empty contents.
        if (!scriptPath.isEmpty()) {
            data[QStringLiteral("unpack_script")] = script;
            paths[QStringLiteral("unpack_script")] = scriptPath;
        }
        page.setUnpackScripts(true, data, paths);
    }
    // Returns while the script is still at work, or before it has begun, so what comes of the run
    // has to be awaited with the QTRY macros.
    void start(bool verbose = false) { page.startInstallation(&status, false, verbose); }

    QString log() const { return page.logView->toPlainText(); }
    // Ends in "/", unlike the path given to setTempDir(), so that a file name can be appended
    // directly.
    QString tempDir() const { return installPath + QStringLiteral("/vornsm_tmp/"); }
    // An enabled Finish button marks success alone. A failed or stopped run does not enable it, so
    // a test that expects one of those has to wait for the status text instead.
    bool finished() const { return page.finishButtonState() == Enabled; }

    QTemporaryDir dir;
    QString root;
    QString installPath;
    QWidget host;
    QLabel status;
    int runMode = Setup;
    // Holds the address of runMode, which therefore has to be declared above it. As members are
    // destroyed in reverse order, the page also goes before the status label, the host widget and
    // the temporary folder it works with.
    CInstallPage page{&runMode};
    bool readOk = false;
    // Read by handOff(), so a test has to set it before that call.
    bool elevated = false;
    QList<CCompData *> components;
};

// A file the script never wrote reads as "<missing>". Tests compare "args" with that text to prove
// that no script was started at all, which an empty result would not tell from an empty file.
QByteArray recorded(const QString &record, const char *name)
{
    return vorntest::readFile(record + QLatin1Char('/') + QLatin1String(name));
}

// Compared with the whole text of the status label, markup included.
const char failure[] = "<font color=\"red\"><b>(Un)installation was unsuccessful</b></font>";

// A program of the script, not the script itself, that logs "armed" and
// writes "late" into the record folder `seconds` later; with `ignoreTerm` it
// ignores SIGTERM, with `ownGroup` it runs under timeout, in a process group
// of its own.
QByteArray lateWriter(const QByteArray &seconds, bool ignoreTerm, bool ownGroup = false)
{
    // The trap stands before "echo armed", so once the word is in the log the program already
    // ignores SIGTERM; a test that stops the run earlier could end it before it is set up. An
    // ignored signal stays ignored in child processes, so the sleep survives SIGTERM too.
    const QByteArray body = QByteArray(ignoreTerm ? "trap '' TERM; " : "") + "echo armed >> \"$2\"; sleep " + seconds
                            + "; echo late > \"$UNPACK_RECORD/late\"";
    // A subshell in the background sees the $2 of the script around it, so the body can be used as
    // it stands.
    if (!ownGroup)
        return "(" + body + ") &\n";
    // The body goes between single quotes, so each quote inside, as in the trap, has to become
    // '\'' (close, escaped quote, open again).
    QByteArray quoted = body;
    quoted.replace("'", "'\\''");
    // The first word after the command text becomes $0. The extra "sh" fills that place, so that
    // the parameter file is again $1 and the log $2, as the body expects.
    return "timeout 30 sh -c '" + quoted + "' sh \"$1\" \"$2\" &\n";
}

// Keeps the number of the session that the page's next script leads.
bool recordSession(CInstallPage &page, qint64 *session)
{
    // Taken on started(), because processId() is 0 again once the process has ended, and a quick
    // script may be over before the test looks. Connect before the run starts; `session` has to
    // outlive the page's runs, and a further run overwrites it.
    return QObject::connect(page.process, &QProcess::started, &page,
                            [&page, session] { *session = page.process->processId(); });
}

// Whether the process has ended (a zombie has), whether or not its parent
// has seen it.
bool hasEnded(qint64 pid)
{
    // The line reads like "42 (unpack.sh) Z 1 ...": the state letter stands two places after the
    // closing bracket, here at 13 + 2 = 15. The last bracket is sought because the program name
    // may itself contain one. If the process is gone altogether, the text read has no bracket,
    // close is -1, and that counts as ended too.
    const QByteArray stat = vorntest::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const int close = stat.lastIndexOf(')');
    return close < 0 || stat.size() < close + 3 || stat.at(close + 2) == 'Z' || stat.at(close + 2) == 'X';
}

// Waits until `count` programs of lateWriter() are armed.
QByteArray untilArmed(int count)
{
    // Keeps the script from ending before its background programs are ready. Otherwise the page
    // could send SIGTERM before a trap is set, and the case of a program that ignores it would not
    // be tested. grep -c counts lines, and each program logs the word on a line of its own.
    return "until [ \"$(grep -c armed \"$2\")\" -ge " + QByteArray::number(count) + " ]; do sleep 0.05; done\n";
}

// Runs the page to its end (Finish, or the failure status), continuing in
// the deletion dialog with what it ticks itself; the paths it offered, and
// how many of them were fixed.
QStringList offeredInARun(Harness &h, int *fixedCount = nullptr)
{
    vorntest::ModalAnswerer answerer;
    QStringList offered;
    int fixed = 0;
    // Queued before start(), since the dialog blocks in an event loop of its own and has to be
    // answered from within. Paths and flags are read before the click, which closes the dialog. If
    // no dialog comes, the returned list stays empty.
    answerer.queue([&](QWidget *modal) {
        auto *dialog = qobject_cast<CSetupDirDelDialog *>(modal);
        offered = dialog->paths;
        // A fixed row has no item flags at all, so the user cannot untick it; an optional row
        // keeps some.
        for (int row = 0; row < dialog->table->rowCount(); ++row)
            fixed += dialog->table->item(row, 0)->flags() == Qt::NoItemFlags ? 1 : 0;
        dialog->continueButton->click();
    });
    h.start();
    // An interrupted run matches neither condition and uses up the 10 s. That gives just a warning
    // here; the caller's own checks on the page then fail the test.
    if (!QTest::qWaitFor([&h] { return h.finished() || h.status.text() == QLatin1String(failure); }, 10000))
        qWarning("the run did not end: %s", qPrintable(h.log()));
    if (fixedCount)
        *fixedCount = fixed;
    return offered;
}

} // namespace

// Stands in for the desktop's web browser.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    QStringList opened;
public slots:
    // QDesktopServices calls this by its name with a QUrl, so it has to stay a slot with this name
    // and this parameter.
    void open(const QUrl &url) { opened << url.toString(); }
};

// Tests of the page, from single functions up to whole runs with processes left behind. Where the
// order of events matters, a test does not rely on pauses alone: it waits for a word in the log,
// for an empty session or for the state of the process. Fixed waits serve for the opposite, to
// show that something does not happen later. The session checks read the system's process table,
// and the scripts need sh, awk, grep and timeout.
class TestInstallPage : public QObject
{
    Q_OBJECT

private:
    // How a script ends after it started programs that outlive it, and the
    // status the page shows then.
    static void scriptRunningOrFailed()
    {
        // The rows are shared by quitDuringARun() and pageGoingAwayDuringARun(), which put `end`
        // after two late writers. In the first row the script itself stays alive as a sleep; in
        // the second it exits with 3 once both writers are armed, so the page shows the failure
        // while they may still be there.
        QTest::addColumn<QByteArray>("end");
        QTest::addColumn<QString>("status");
        QTest::newRow("script running") << QByteArray("exec sleep 30")
                                        << QStringLiteral("(Un)installation in progress ...");
        QTest::newRow("script failed") << untilArmed(2) + "exit 3" << QString::fromLatin1(failure);
    }

    QTemporaryDir m_recordDir;
    QString m_record;
    std::unique_ptr<vorntest::EnvGuard> m_recordVar;

private slots:
    void initTestCase()
    {
        // The guard is made before the variable is changed and held in a pointer, so that it spans
        // all tests and is let go in cleanupTestCase() instead of at the end of this function.
        m_recordVar = std::make_unique<vorntest::EnvGuard>("UNPACK_RECORD");
        qputenv("UNPACK_RECORD", QFile::encodeName(m_recordDir.path()));
    }
    void init()
    {
        // Leftovers would mislead the next test: an old "args" would look like a started script,
        // an old "late" like a program that was not ended, and an old "go-on" would let a waiting
        // script run on at once.
        m_record = m_recordDir.path();
        for (const QString &name : QDir(m_record).entryList(QDir::Files))
            QFile::remove(m_record + QLatin1Char('/') + name);
    }
    void cleanupTestCase() { m_recordVar.reset(); }

    void registeredAsTemplateInstall()
    {
        // The factory knows the template name "install" after this call, so it has to come before
        // createRegisteredPage().
        registerInstallPages();
        int mode = Setup;
        std::unique_ptr<CSetupPage> page(createRegisteredPage(QStringLiteral("install"), &mode));
        QVERIFY(qobject_cast<CSetupInstPage *>(page.get()));
        QCOMPARE(page->pageType(), int(InstPage));
    }

    void logViewIsReadableInAnInactiveWindow()
    {
        Harness h;
        QCOMPARE(vorntest::logViewColoursFault(h.page.logView), QString());
    }

    void readXmlNeedsTitleAndMessage_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("title");
        // Shows the markup rule as well: "{b}b{/b}" in the XML reaches the label as "<b>b</b>".
        QTest::newRow("both") << "<page><title>A {b}b{/b}</title><message>m</message></page>" << true << "A <b>b</b>";
        QTest::newRow("no message") << "<page><title>A</title></page>" << false << "A";
        QTest::newRow("no title") << "<page><message>m</message></page>" << false << "XML error";
    }
    void readXmlNeedsTitleAndMessage()
    {
        QFETCH(QString, xml);
        QFETCH(bool, ok);
        QFETCH(QString, title);
        Harness h(xml);
        QCOMPARE(h.readOk, ok);
        QCOMPARE(h.page.titleLabel->text(), title);
        // Checked for the refused XML too: the button states do not depend on whether readXml()
        // succeeded.
        QCOMPARE(h.page.installButtonState(), Enabled);
        QCOMPARE(h.page.nextButtonState(), Hidden);
    }

    void installButtonText_data()
    {
        QTest::addColumn<QList<int>>("states");
        QTest::addColumn<QList<bool>>("installed");
        QTest::addColumn<QString>("text");
        // The two lists are read in pairs. A component not installed with state 1 or 2 is to be
        // installed, an installed one with state 0 is to be removed. For "both", c0 (2, not
        // installed) and c1 (0, installed) give one of each, hence "Apply". For "nothing", c0 (1,
        // installed) stays and c1 (0, not installed) stays away, so the text is empty.
        QTest::newRow("new only") << QList<int>{1, 0} << QList<bool>{false, false} << "Install";
        QTest::newRow("removal only") << QList<int>{0, 1} << QList<bool>{true, true} << "Uninstall";
        QTest::newRow("both") << QList<int>{2, 0} << QList<bool>{false, true} << "Apply";
        QTest::newRow("nothing") << QList<int>{1, 0} << QList<bool>{true, false} << "";
        QTest::newRow("no components") << QList<int>{} << QList<bool>{} << "";
    }
    void installButtonText()
    {
        QFETCH(QList<int>, states);
        QFETCH(QList<bool>, installed);
        QFETCH(QString, text);
        Harness h;
        for (int i = 0; i < states.size(); ++i)
            h.components << component(QStringLiteral("c%1").arg(i), "c/", states.at(i), installed.at(i));
        // The text is sent during handOff(), so the spy has to be there first. The count of 1 also
        // shows that the several setters do not each send one.
        QSignalSpy spy(&h.page, SIGNAL(setInstBtnText(QString)));
        h.handOff(unpackScript(0));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().toString(), text);
        QCOMPARE(h.log(), QStringLiteral("Ready to install. Press Install button to continue."));
    }

    // A fresh installation over leftovers: the dialog, the parameter file, the
    // script's arguments and folder, the log as it comes, Finish.
    void freshInstallationRunsToFinish()
    {
        // Made before the harness, so that it also sees warnings from connections set up while the
        // page is built.
        vorntest::ConnectWarnings warnings;
        Harness h(QStringLiteral("<page><title>Run</title><message>Close {b}all{/b} programs</message>"
                                 "<back>1</back><cancel>1</cancel></page>"));
        CCompData *core = component("Core_Programs", "VORN/", 1, false, {"core-1.tgz", "core-2.tgz"}, "core-");
        // The entries of `erase` are patterns for folder names in the installation path:
        // "old-[0-9]" finds old-1, and "other" matches neither entry, so it must not be offered.
        core->erase = QStringList{"VORN", "old-[0-9]"};
        h.components << core << component("Docs", "docs/", 2, false, {}, "docs-")
                     << component("Extra", "extra/", 0, false, {"extra-1.tgz"}, "extra-");
        for (const char *d : {"VORN/bin", "old-1", "other"})
            QVERIFY(QDir().mkpath(h.installPath + QLatin1Char('/') + QLatin1String(d)));
        h.page.setInstallDir(h.installPath + QStringLiteral("/VORN"));
        h.handOff(unpackScript(0));
        // The script is on disk and executable as soon as handOff() returns, before Install is
        // pressed.
        QCOMPARE(QFileInfo(h.tempDir() + "unpack.sh").permissions() & QFileDevice::ExeOwner, QFileDevice::ExeOwner);

        vorntest::ModalAnswerer answerer;
        // Two dialogs are expected, answered in the order they are queued: first the message from
        // the page's XML, then the deletion dialog.
        answerer.queueButton(QMessageBox::Ok);
        QStringList offered;
        answerer.queue([&](QWidget *modal) {
            auto *dialog = qobject_cast<CSetupDirDelDialog *>(modal);
            QVERIFY(dialog);
            offered = dialog->paths;
            // Row 0 is the folder of the chosen component and is ticked already. Row 1, old-1, is
            // optional and comes up unticked; without this line it would be missing from
            // dirDelList in the parameter file below.
            dialog->table->item(1, 0)->setCheckState(Qt::Checked);
            dialog->continueButton->click();
        });
        QSignalSpy verboseBox(&h.page, SIGNAL(activateVbCheckBox(bool)));
        h.start(true);
        QCOMPARE(h.page.installButtonState(), Disabled);
        QCOMPARE(h.page.backButtonState(), Disabled);
        QCOMPARE(h.page.cancelButtonState(), Disabled);
        // The script pauses 0.4 s after this line and 0.3 s more before "done". Seeing the first
        // line while "done" is still absent shows that the log is followed during the run and not
        // read at its end.
        QTRY_VERIFY_WITH_TIMEOUT(h.log().contains("unpacking into"), 10000);
        QCOMPARE(h.page.process->state(), QProcess::Running);
        QVERIFY(!h.log().contains("done"));
        QCOMPARE(h.status.text(), QStringLiteral("(Un)installation in progress ..."));
        QCOMPARE(h.page.stopInstallationButtonState(), Enabled);
        QTRY_VERIFY_WITH_TIMEOUT(h.finished(), 10000);

        QCOMPARE(answerer.count(), 2);
        QCOMPARE(answerer.seen().at(0).informativeText, QStringLiteral("Close <b>all</b> programs"));
        QCOMPARE(offered, (QStringList{h.installPath + "/VORN", h.installPath + "/old-1"}));

        const QString paramPath = h.tempDir() + "sm_parameters.bat";
        const QString logPath = h.tempDir() + "install.log";
        // The script gets exactly two arguments, the parameter file and the log, each recorded on
        // its own line; a path split at a blank would give more lines.
        QCOMPARE(recorded(m_record, "args"), (paramPath + '\n' + logPath + '\n').toUtf8());
        QCOMPARE(recorded(m_record, "pwd"), (QFileInfo(h.tempDir()).canonicalFilePath() + '\n').toUtf8());
        QString params = QString::fromUtf8(recorded(m_record, "params"));
        params.replace(h.root, QStringLiteral("<root>"));
        // The number in this folder name changes from run to run, so it is replaced before the
        // text is compared as a whole.
        params.replace(QRegularExpression(QStringLiteral("/sm[0-9]{12,}\n")), QStringLiteral("/sm<N>\n"));
        // "~" parts the fields and ":" the files of one package; a "^" at the end of a line
        // carries the value on to the next. Core_Programs becomes "Core Programs", its folder
        // without the final "/", then core-1.tgz:core-2.tgz. Docs is chosen but has no files, so
        // its last field is empty. Extra has state 0 and does not appear at all.
        QCOMPARE(params, QStringLiteral("\n"
                                        "set smVersion=324 2025-04-23\n"
                                        "\n"
                                        "set sep1=~\n"
                                        "set sep2=:\n"
                                        "set vornDir=<root>/inst/VORN\n"
                                        "set verbose=yes\n"
                                        "set dirDelTmp=<root>/inst/sm<N>\n"
                                        "\n"
                                        "set dirDelList=^\n"
                                        "<root>/inst/VORN~^\n"
                                        "<root>/inst/old-1\n"
                                        "\n"
                                        "set packages=~^\n"
                                        "Core Programs~^\n"
                                        "<root>/inst/VORN~^\n"
                                        "core-1.tgz:^\n"
                                        "core-2.tgz~^\n"
                                        "Docs~^\n"
                                        "<root>/inst/docs~^\n"
                                        "\n"
                                        "\n"
                                        "set postInstall=<root>/inst/VORN/postinstall.bat\n"
                                        "\n"));

        const QString shown = h.log();
        QVERIFY2(shown.contains(QStringList{h.tempDir() + "unpack.sh", paramPath, logPath}.join(' ')), qPrintable(shown));
        // The script writes to stderr before its last log line, yet the text is shown after the
        // log, under its own heading. Output on stderr does not make the run a failure; the exit
        // code 0 decides.
        QVERIFY2(shown.contains(" " + logPath + "\nProcess starting\nunpacking into " + h.installPath
                                + "/VORN\nstep 2\ndone\nERRORS:\ncomplaint on stderr\n"),
                 qPrintable(shown));
        QCOMPARE(h.status.text(), QStringLiteral("(Un)installation finished successfully"));
        for (ButtonState state : {h.page.installButtonState(), h.page.backButtonState(), h.page.cancelButtonState(),
                                  h.page.stopInstallationButtonState()})
            QCOMPARE(state, Hidden);
        // Two signals, one as the run starts and one at its end, the last with false: after
        // success the box stays off. After a script that could not start, the last one is true.
        QCOMPARE(verboseBox.count(), 2);
        QCOMPARE(verboseBox.last().first().toBool(), false);
        QCOMPARE(warnings.messages(), QStringList());
    }

    void failingScriptShowsItsErrors()
    {
        Harness h;
        h.components << component("Core", "VORN/", 1, false, {"core-1.tgz"}, "core-");
        h.handOff(unpackScript(3, "true"));
        // Nothing is queued: the answerer is there so that the count of 0 at the end shows that no
        // dialog came up.
        vorntest::ModalAnswerer answerer;
        h.start();
        QTRY_COMPARE_WITH_TIMEOUT(h.status.text(), QString::fromLatin1(failure), 10000);
        QVERIFY2(h.log().contains("\nERRORS:\ncomplaint on stderr\n"), qPrintable(h.log()));
        // Once a script has run and failed, Install is hidden and Back disabled, so the page
        // offers Cancel alone. A script that never started leaves all three usable, as
        // scriptThatCannotStart() checks.
        QCOMPARE(h.page.installButtonState(), Hidden);
        QCOMPARE(h.page.stopInstallationButtonState(), Hidden);
        QCOMPARE(h.page.backButtonState(), Disabled);
        QCOMPARE(h.page.cancelButtonState(), Enabled);
        // Longer than the delay between a script's end and Finish, so a Finish that came late by
        // mistake would be seen.
        QTest::qWait(700);
        QVERIFY(!h.finished());
        QCOMPARE(answerer.count(), 0);
    }

    void scriptThatCannotStart_data()
    {
        QTest::addColumn<QString>("scriptPath");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("logged");
        // The three rows fail at different points: no script at all, a script file that the system
        // cannot execute because its interpreter does not exist, and a path that the page refuses
        // to write. The first two log no extra line, and the check for an empty text then holds
        // for any log.
        QTest::newRow("none fetched") << QString() << QByteArray() << QString();
        QTest::newRow("missing interpreter") << "unpack.sh" << QByteArray("#!/nonexistent/sh\nexit 0\n") << QString();
        QTest::newRow("path leaving the temporary folder")
            << "../unpack.sh" << unpackScript(0)
            << "# Corrupt task file: the path \"../unpack.sh\" of \"unpack_script\" leaves the temporary folder";
    }
    void scriptThatCannotStart()
    {
        QFETCH(QString, scriptPath);
        QFETCH(QByteArray, script);
        QFETCH(QString, logged);
        Harness h;
        h.components << component("Core", "VORN/", 1, false, {"core-1.tgz"}, "core-");
        h.handOff(script, scriptPath);
        // The temporary folder is inst/vornsm_tmp, so "../unpack.sh" would land here, directly in
        // the installation path.
        QVERIFY(!QFileInfo::exists(h.installPath + "/unpack.sh"));
        QVERIFY(h.log().contains(logged));
        QSignalSpy verboseBox(&h.page, SIGNAL(activateVbCheckBox(bool)));
        h.start();
        QTRY_VERIFY_WITH_TIMEOUT(h.log().contains("# The unpack script could not be started: "), 10000);
        QCOMPARE(h.status.text(), QString::fromLatin1(failure));
        QCOMPARE(h.page.installButtonState(), Enabled);
        QCOMPARE(h.page.backButtonState(), Enabled);
        QCOMPARE(h.page.cancelButtonState(), Enabled);
        QCOMPARE(h.page.stopInstallationButtonState(), Hidden);
        QCOMPARE(verboseBox.last().first().toBool(), true);
        QCOMPARE(recorded(m_record, "args"), QByteArray("<missing>"));
    }

    // Stop kills the script; a second run writes its parameter file afresh
    // and can succeed.
    void stopDuringARunThenRunAgain()
    {
        Harness h;
        h.components << component("Core", "VORN/", 1, false, {"core-1.tgz"}, "core-");
        // The shell is replaced by sleep, so the process the page started is the one that still
        // runs, and "step 2" can appear just if Stop did not work.
        h.handOff(unpackScript(0, "exec sleep 30"));
        h.start();
        QTRY_VERIFY_WITH_TIMEOUT(h.log().contains("unpacking into"), 10000);
        h.page.interruptInstallation();
        // Stop returns before the process is gone; its end arrives through the event loop, hence
        // the waiting.
        QTRY_COMPARE_WITH_TIMEOUT(h.page.process->state(), QProcess::NotRunning, 5000);
        QCOMPARE(h.status.text(), QStringLiteral("(Un)installation interrupted."));
        for (ButtonState state : {h.page.installButtonState(), h.page.backButtonState(), h.page.cancelButtonState()})
            QCOMPARE(state, Enabled);
        QCOMPARE(h.page.stopInstallationButtonState(), Hidden);
        QCOMPARE(h.page.finishButtonState(), Hidden);
        // The end of the stopped script and a delayed finish would both have been handled by now;
        // neither may change the status or let the script go on.
        QTest::qWait(700);
        QCOMPARE(h.status.text(), QStringLiteral("(Un)installation interrupted."));
        QVERIFY(!h.log().contains("step 2"));

        // The stopped run has already recorded its parameter file. With that removed, the check at
        // the end can be met by the second run alone.
        QFile::remove(m_record + "/params");
        h.page.setUnpackScripts(true, {{"unpack_script", unpackScript(0, "true")}}, {{"unpack_script", "unpack.sh"}});
        h.start();
        QTRY_VERIFY_WITH_TIMEOUT(h.finished(), 10000);
        QVERIFY(recorded(m_record, "params").startsWith("\nset smVersion="));
    }

    // Stop ends the programs the script started too, also those that ignore
    // SIGTERM (they are killed after a short grace) and those that moved
    // into a process group of their own.
    void stopEndsEveryProgramOfTheScript_data()
    {
        QTest::addColumn<QByteArray>("work");
        // Each row sleeps long enough to be stopped before it writes "late". The program that
        // ignores SIGTERM has the longer 2.5 s, since it is killed after the grace: the sleep has
        // to be longer than the grace, or "late" would be written even though Stop works as meant.
        QTest::newRow("a program that ends on SIGTERM") << lateWriter("1.5", false) + "exec sleep 30";
        QTest::newRow("a program that ignores SIGTERM") << lateWriter("2.5", true) + "exec sleep 30";
        // Runs in the foreground, so the script waits for it. Here the log is handed over as the
        // first word after the command text and is therefore $0, not $2.
        QTest::newRow("a program under timeout, in a group of its own")
            << QByteArray("timeout 30 sh -c 'echo armed >> \"$0\"; sleep 1.5; echo late > \"$UNPACK_RECORD/late\"' \"$2\"");
    }
    void stopEndsEveryProgramOfTheScript()
    {
        QFETCH(QByteArray, work);
        Harness h;
        h.components << component("Core", "VORN/", 1, false, {"core-1.tgz"}, "core-");
        h.handOff(unpackScript(0, work));
        h.start();
        QTRY_VERIFY_WITH_TIMEOUT(h.log().contains("armed"), 10000);
        // Read while the script still runs; after its end processId() gives 0 and the session
        // could no longer be looked up.
        const qint64 session = h.page.process->processId();
        h.page.interruptInstallation();
        // No waiting here: the status has to change within the call, even if programs of the
        // session are still within the grace.
        QCOMPARE(h.status.text(), QStringLiteral("(Un)installation interrupted."));
        // Once the session is empty, nothing is left to write.
        QTRY_VERIFY_WITH_TIMEOUT(platform::sessionMembers(session).isEmpty(), 10000);
        QVERIFY(!QFileInfo::exists(m_record + "/late"));
        QTRY_COMPARE_WITH_TIMEOUT(h.page.process->state(), QProcess::NotRunning, 5000);
        QCOMPARE(h.page.installButtonState(), Enabled);
    }

    // The script ends, with success or failure, and leaves programs behind:
    // they end with the run, those that ignore SIGTERM, moved into a group
    // of their own or keep appending to the log too, and the run reaches its
    // end all the same.  Once success is shown, none of them is left.
    void programsLeftByTheScriptEndWithTheRun_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("left");
        // One writer ignores SIGTERM, the other sits in a process group of its own, so signalling
        // the script's group once would end neither. The script goes on when both are armed, well
        // before their 5 s are over.
        const QByteArray lateWriters = lateWriter("5", true) + lateWriter("5", false, true) + untilArmed(2);
        // Appends to the log as fast as it can for 20 s, far beyond the run's
        // end, then writes "late".
        const QByteArray logWriter = "(trap '' TERM; end=$(($(date +%s) + 20)); while [ \"$(date +%s)\" -lt \"$end\" ]; "
                                     "do i=0; while [ $i -lt 1000 ]; do echo more >> \"$2\"; i=$((i+1)); done; done; "
                                     "echo late > \"$UNPACK_RECORD/late\") &\n";
        // The late writers test that nothing survives the run. The log writer tests the end of the
        // run itself: a page that waited for the log to stop growing would not get there before
        // its 20 s are over.
        QTest::newRow("success, late writers") << 0 << lateWriters;
        QTest::newRow("failure, late writers") << 3 << lateWriters;
        QTest::newRow("success, log writer") << 0 << logWriter;
        QTest::newRow("failure, log writer") << 3 << logWriter;
    }
    void programsLeftByTheScriptEndWithTheRun()
    {
        QFETCH(int, exitCode);
        QFETCH(QByteArray, left);
        Harness h;
        h.components << component("Core", "VORN/", 1, false, {"core-1.tgz"}, "core-");
        qint64 session = 0;
        // Connected before the run starts, since the script is gone when the test needs the
        // number.
        QVERIFY(recordSession(h.page, &session));
        h.handOff(unpackScript(exitCode, left));
        h.start();
        QTRY_VERIFY_WITH_TIMEOUT(h.finished() || h.status.text() == QLatin1String(failure), 20000);
        QVERIFY(session > 0);
        // The log writer can fill the view with thousands of lines, so a failure prints just the
        // end of it.
        QVERIFY2(h.log().contains("done"), qPrintable(h.log().right(2000)));
        if (exitCode == 0) {
            QVERIFY(h.finished());
            // Compared at once, without waiting: when Finish is usable the session must already be
            // empty. After a failure the status may come first, which is why the check further
            // down allows up to 5 s.
            QCOMPARE(platform::sessionMembers(session), QList<qint64>());
        } else {
            QCOMPARE(h.status.text(), QString::fromLatin1(failure));
        }
        // Once the session is empty, nothing is left to write.
        QTRY_VERIFY_WITH_TIMEOUT(platform::sessionMembers(session).isEmpty(), 5000);
        QVERIFY(!QFileInfo::exists(m_record + "/late"));
    }

    // A new run that starts while the end of the stopped one is still on its
    // way: that end is not the new run's, which runs to its own end.
    void stopThenInstallAtOnce_data()
    {
        QTest::addColumn<QByteArray>("stoppedScript");
        QTest::addColumn<bool>("viaInstall");
        // The new run's work begins before the stopped script's end is seen.
        QTest::newRow("run begins at once") << unpackScript(0, lateWriter("1.5", false) + "exec sleep 30") << false;
        // The stopped script outlives Stop until the grace is over.
        QTest::newRow("script that ignores SIGTERM")
            << "#!/bin/sh\ntrap '' TERM\necho 'unpacking into' >> \"$2\"\n" + lateWriter("1.5", true) + "sleep 30\n"
            << true;
    }
    void stopThenInstallAtOnce()
    {
        QFETCH(QByteArray, stoppedScript);
        QFETCH(bool, viaInstall);
        Harness h;
        h.components << component("Core", "VORN/", 1, false, {"core-1.tgz"}, "core-");
        h.handOff(stoppedScript);
        h.start();
        QTRY_VERIFY_WITH_TIMEOUT(h.log().contains("armed"), 10000);
        // From here to the start of the new run the test does not wait, so the end of the stopped
        // process has not been handled when the new scripts are set. Its "params" is removed so
        // that the later check speaks for the new run.
        h.page.interruptInstallation();
        QFile::remove(m_record + "/params");
        h.page.setUnpackScripts(true, {{"unpack_script", unpackScript(0, "true")}}, {{"unpack_script", "unpack.sh"}});
        if (viaInstall)
            h.start();
        else
            QVERIFY(QMetaObject::invokeMethod(&h.page, "go", Qt::DirectConnection));
        QTRY_VERIFY_WITH_TIMEOUT(h.finished(), 10000);
        QCOMPARE(h.status.text(), QStringLiteral("(Un)installation finished successfully"));
        QVERIFY(recorded(m_record, "params").startsWith("\nset smVersion="));
        // Whatever of the stopped run was still to come has come by now.
        QTest::qWait(2000);
        QCOMPARE(h.status.text(), QStringLiteral("(Un)installation finished successfully"));
        QVERIFY(h.finished());
        QVERIFY(!QFileInfo::exists(m_record + "/late"));
    }

    // Stop, then Install at once, while the ended run's script has just
    // succeeded: nothing of the ended run reaches the new one, which runs to
    // its own end; Stop has nothing to stop while the ended run finishes.
    void endedRunLeavesTheNextRunAlone()
    {
        Harness h;
        h.components << component("Core", "VORN/", 1, false, {"core-1.tgz"}, "core-");
        h.handOff(unpackScript(0, "true"));
        ButtonState stopWhileFinishing = Hidden;
        bool restarted = false;
        bool later = false;
        // The restart happens inside the handling of the script's end, in the gap between the exit
        // of the script and the moment Finish is shown. A delayed finish left over from the first
        // run would then hit the second one.
        QVERIFY(connect(h.page.process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &h.page, [&] {
            // The second run ends through the same signal; without this it would be restarted over
            // and over.
            if (std::exchange(restarted, true))
                return;
            // Armed after the ended run's finishing delay, so it fires after.
            QTimer::singleShot(600, &h.page, [&] { later = true; });
            // Stored and compared later, since a failed check inside the lambda would leave just
            // the lambda and not the test.
            stopWhileFinishing = h.page.stopInstallationButtonState();
            // The script has already succeeded, so there is nothing to stop; the call must not
            // disturb the run that starts next.
            h.page.interruptInstallation();
            // The new run goes on only once the test lets it.
            h.page.setUnpackScripts(
                true,
                {{"unpack_script", unpackScript(0, "until [ -e \"$UNPACK_RECORD/go-on\" ]; do sleep 0.05; done")}},
                {{"unpack_script", "unpack.sh"}});
            h.start();
        }));
        h.start();
        // Both conditions are needed: the timer shows that the ended run's delay has passed, and
        // the second "unpacking into" that the new script is at work. The log view keeps the text
        // of both runs, which is why the words are counted.
        QTRY_VERIFY_WITH_TIMEOUT(later && h.log().count("unpacking into") == 2, 10000);
        QCOMPARE(h.status.text(), QStringLiteral("(Un)installation in progress ..."));
        QCOMPARE(stopWhileFinishing, Disabled);
        QCOMPARE(h.page.finishButtonState(), Hidden);
        QCOMPARE(h.page.stopInstallationButtonState(), Enabled);
        QCOMPARE(h.page.cancelButtonState(), Disabled);
        // Releases the second script. Until then it cannot end, so an earlier Finish would have
        // come from the first run.
        QVERIFY(vorntest::writeFile(m_record + "/go-on", ""));
        QTRY_VERIFY_WITH_TIMEOUT(h.finished(), 10000);
        QCOMPARE(h.status.text(), QStringLiteral("(Un)installation finished successfully"));
        QCOMPARE(h.log().count("done"), 2);
    }

    // Stop once the script has ended: its result stands, whether the page
    // has seen the end (Stop comes while the last of a large log is read)
    // or not yet (Stop comes before the end is reported).
    void stopAfterTheScriptEndedLeavesItsResult_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("endSeen");
        // The rows combine the script's result with the moment of Stop. In all four the exit code
        // decides what is shown, and "interrupted" must not appear.
        QTest::newRow("success, end seen") << 0 << true;
        QTest::newRow("failure, end seen") << 3 << true;
        QTest::newRow("success, end not seen yet") << 0 << false;
        QTest::newRow("failure, end not seen yet") << 3 << false;
    }
    void stopAfterTheScriptEndedLeavesItsResult()
    {
        QFETCH(int, exitCode);
        QFETCH(bool, endSeen);
        Harness h;
        h.components << component("Core", "VORN/", 1, false, {"core-1.tgz"}, "core-");
        // Two megabytes of log, then it waits for the test before it ends.
        h.handOff("#!/bin/sh\necho 'unpacking into' >> \"$2\"\n"
                  "awk 'BEGIN { for (i = 0; i < 40000; i++) printf \"unpacked file %06d of the suite, "
                  "nothing to report\\n\", i }' >> \"$2\"\n"
                  "until [ -e \"$UNPACK_RECORD/go-on\" ]; do sleep 0.05; done\nexit "
                  + QByteArray::number(exitCode) + "\n");
        QString statusAtStop;
        if (endSeen) {
            // Stop is pressed as the end is reported, so it is handled while
            // the last of the log is still to be read.
            QVERIFY(connect(h.page.process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &h.page,
                            [&] {
                                // Queued, so that Stop is not handled inside the signal but in a
                                // later turn of the event loop, after the page has seen the end.
                                // The status is noted just before, to prove below that the run
                                // still counted as in progress.
                                QMetaObject::invokeMethod(
                                    &h.page,
                                    [&] {
                                        statusAtStop = h.status.text();
                                        h.page.interruptInstallation();
                                    },
                                    Qt::QueuedConnection);
                            }));
        }
        h.start();
        QTRY_VERIFY_WITH_TIMEOUT(h.page.process->state() == QProcess::Running && h.log().contains("nothing to report"),
                                 10000);
        // Needed for the look into the process table further down; it has to be read before the
        // script may end.
        const qint64 pid = h.page.process->processId();
        QVERIFY(vorntest::writeFile(m_record + "/go-on", ""));
        if (!endSeen) {
            // The script has ended, and the page has not run since.
            QElapsedTimer waited;
            waited.start();
            // msleep() blocks the event loop on purpose: the page cannot learn of the end while
            // the test waits. The script stays a zombie until its parent collects it, and
            // hasEnded() counts that as ended. A QTRY macro would let the page run and spoil the
            // case.
            while (!hasEnded(pid)) {
                QVERIFY2(waited.elapsed() < 20000, "the script did not end");
                QThread::msleep(10);
            }
            statusAtStop = h.status.text();
            h.page.interruptInstallation();
        }
        QTRY_VERIFY_WITH_TIMEOUT(h.status.text() != QLatin1String("(Un)installation in progress ..."), 20000);
        // Guards the test itself: had the result been shown before Stop, the case would prove
        // nothing.
        QCOMPARE(statusAtStop, QStringLiteral("(Un)installation in progress ..."));
        if (exitCode == 0) {
            QCOMPARE(h.status.text(), QStringLiteral("(Un)installation finished successfully"));
            QVERIFY(h.finished());
        } else {
            QCOMPARE(h.status.text(), QString::fromLatin1(failure));
            QCOMPARE(h.page.cancelButtonState(), Enabled);
            QCOMPARE(h.page.installButtonState(), Hidden);
        }
        // Whatever the moment of Stop, the log has to be shown to its last line; after a failure
        // the heading for errors may follow it.
        QVERIFY(h.log().endsWith("nothing to report") || h.log().contains("nothing to report\nERRORS:"));
    }

    // A second Stop during the grace leaves the grace as the first one set
    // it: once it is over, the script that ignores SIGTERM is killed at the
    // next turn of the event loop.
    void secondStopKeepsTheGrace()
    {
        Harness h;
        h.components << component("Core", "VORN/", 1, false, {"core-1.tgz"}, "core-");
        // The loop keeps the shell itself alive, and its sleep inherits the ignored SIGTERM, so
        // nothing of this session ends before it is killed.
        h.handOff("#!/bin/sh\ntrap '' TERM\necho 'unpacking into' >> \"$2\"\nwhile :; do sleep 1; done\n");
        h.start();
        QTRY_VERIFY_WITH_TIMEOUT(h.log().contains("unpacking into"), 10000);
        const qint64 session = h.page.process->processId();
        h.page.interruptInstallation();
        QVERIFY(h.page.process->sessionEnding());
        // The grace runs out while the event loop stands still.
        QThread::msleep(platform::SessionProcess::graceMs + 200);
        // The grace is over, but its timer could not fire while the thread slept. Were this second
        // call to start the grace anew, the single processEvents() below would find no timer due
        // and sessionEnding() would still be true.
        h.page.interruptInstallation();
        QCoreApplication::processEvents();
        QVERIFY(!h.page.process->sessionEnding());
        QCOMPARE(platform::sessionMembers(session), QList<qint64>());
        QCOMPARE(h.status.text(), QStringLiteral("(Un)installation interrupted."));
    }

    // A log of many megabytes: the view keeps its last lines, the log file
    // all of them, and the run goes to its end.
    void largeLogKeepsItsTailInTheView()
    {
        Harness h;
        h.components << component("Core", "VORN/", 1, false, {"core-1.tgz"}, "core-");
        h.handOff("#!/bin/sh\nawk 'BEGIN { for (i = 1; i <= 100000; i++) printf \"unpacked file %06d\\n\", i }' "
                  ">> \"$2\"\n");
        h.start();
        QTRY_VERIFY_WITH_TIMEOUT(h.finished(), 20000);
        const QStringList shown = h.log().split('\n');
        // The view is cut to at most 5000 lines of the 100000, and the last one has to be among
        // them. It is the very last element after the split, so the view ends without an empty
        // line.
        QVERIFY2(shown.size() <= 5000, qPrintable(QString::number(shown.size())));
        QCOMPARE(shown.last(), QStringLiteral("unpacked file 100000"));
        // "unpacked file 000001" and its line end are 21 bytes, and %06d keeps that width up to
        // 100000: 2100000 bytes in all. The cut applies to the view, not to the file.
        QCOMPARE(QFileInfo(h.tempDir() + "install.log").size(), qint64(100000 * 21));
    }

    void scriptThatReadsItsInputDoesNotHang()
    {
        Harness h;
        h.components << component("Core", "VORN/", 1, false, {"core-1.tgz"}, "core-");
        // Both read and cat wait for input or its end. The script gets to its echo just if its
        // standard input is at its end; an open pipe would hold it up for ever.
        h.handOff("#!/bin/sh\nread line\ncat > /dev/null\necho 'read to the end' >> \"$2\"\n");
        h.start();
        QTRY_VERIFY_WITH_TIMEOUT(h.finished(), 10000);
        QVERIFY(h.log().contains("read to the end"));
    }

    // A disk that fills while an unpack file is written: the earlier file
    // stays as it was, nothing is started, and Install, Back and Cancel stay
    // usable; with room again Install writes the file and runs.
    void unpackFileCutShort_data()
    {
        QTest::addColumn<QString>("cutKey");
        QTest::newRow("script") << "unpack_script";
        QTest::newRow("unpacker") << "unpack_exe";
    }
    void unpackFileCutShort()
    {
        QFETCH(QString, cutKey);
        Harness h;
        h.components << component("Core", "VORN/", 1, false, {"core-1.tgz"}, "core-");
        // The unpacker is named without a folder, so the script finds it because the page runs it
        // in the temporary folder. The log line then shows which version of the file was there.
        const QByteArray script = "#!/bin/sh\necho \"unpacking with $(cat unpacker)\" >> \"$2\"\n";
        const QByteArray unpacker = "unpacker 2\n";
        QMap<QString, QByteArray> data{{"unpack_script", script}, {"unpack_exe", unpacker}};
        const QMap<QString, QString> paths{{"unpack_script", "unpack.sh"}, {"unpack_exe", "unpacker"}};
        h.handOff(QByteArray(), QString());
        // Puts a first version of both files on disk, so that the failed write later has something
        // it could damage.
        h.page.setUnpackScripts(true, {{"unpack_script", "#!/bin/sh\nexit 7\n"}, {"unpack_exe", "unpacker 1\n"}},
                                paths);
        const QString cutPath = h.tempDir() + paths.value(cutKey);
        const QByteArray earlier = vorntest::readFile(cutPath);
        const QStringList earlierFiles = QDir(h.tempDir()).entryList(QDir::Files);
        // With 200 more bytes the chosen file has 256 (script) or 211 (unpacker) and exceeds the
        // limit of 100, while the other one, 56 or 11 bytes, can still be written. In the script
        // the added text is a comment line and changes nothing in what it does.
        data[cutKey] += QByteArray(200, '#');
        {
            vorntest::FileSizeLimit limit(100);
            h.page.setUnpackScripts(true, data, paths);
            // The system's reason, not Qt's "Unknown error" of a write cut short.
            QVERIFY2(h.log().contains("# Failed to write " + cutPath + ": " + qt_error_string(EFBIG)), qPrintable(h.log()));
            QCOMPARE(vorntest::readFile(cutPath), earlier);
            // No half-written file under another name may stay behind in the temporary folder
            // either.
            QCOMPARE(QDir(h.tempDir()).entryList(QDir::Files), earlierFiles);

            QSignalSpy verboseBox(&h.page, SIGNAL(activateVbCheckBox(bool)));
            // Install is tried with the limit still in force. The run must end before the
            // parameter file is written, so a script is never started next to an outdated or
            // incomplete file.
            h.start();
            QTRY_VERIFY_WITH_TIMEOUT(h.log().contains("# The unpack script was not started."), 10000);
            QCOMPARE(h.status.text(), QString::fromLatin1(failure));
            for (ButtonState state :
                 {h.page.installButtonState(), h.page.backButtonState(), h.page.cancelButtonState()})
                QCOMPARE(state, Enabled);
            QCOMPARE(h.page.stopInstallationButtonState(), Hidden);
            QCOMPARE(verboseBox.last().first().toBool(), true);
            QCOMPARE(vorntest::readFile(cutPath), earlier);
            QVERIFY(!QFileInfo::exists(h.tempDir() + "sm_parameters.bat"));
        }
        // The limit ended with the block above. setUnpackScripts() is not called again: the page
        // has kept the contents and writes the files itself when Install is pressed.
        h.start();
        QTRY_VERIFY_WITH_TIMEOUT(h.finished(), 10000);
        QVERIFY2(h.log().contains("unpacking with unpacker 2"), qPrintable(h.log()));
        QCOMPARE(vorntest::readFile(cutPath), data[cutKey]);
    }

    // The program ends while the script runs, or after it failed and left
    // programs behind (the pages are never destroyed): every program of the
    // script's session ends with it.
    void quitDuringARun_data() { scriptRunningOrFailed(); }
    void quitDuringARun()
    {
        QFETCH(QByteArray, end);
        QFETCH(QString, status);
        Harness h;
        h.components << component("Core", "VORN/", 1, false, {"core-1.tgz"}, "core-");
        qint64 session = 0;
        QVERIFY(recordSession(h.page, &session));
        h.handOff(unpackScript(0, lateWriter("5", true) + lateWriter("5", false, true) + end));
        h.start();
        // Both writers have to be ready before the program "ends", or the test could pass because
        // they never got going.
        QTRY_VERIFY_WITH_TIMEOUT(h.log().count("armed") == 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(h.status.text(), status, 10000);
        QVERIFY(session > 0);
        // Emits the signal without ending the test program. The page object stays alive, so this
        // tests the reaction to the signal apart from the destructor, which has its own test
        // below.
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
        QTRY_COMPARE_WITH_TIMEOUT(h.page.process->state(), QProcess::NotRunning, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(platform::sessionMembers(session).isEmpty(), 5000);
        QVERIFY(!QFileInfo::exists(m_record + "/late"));
    }

    // The window closed while the script runs, or after it failed and left
    // programs behind: the page ends the script and every program of its
    // session, and the script's end reaches no part of a page that is going
    // away.
    void pageGoingAwayDuringARun_data() { scriptRunningOrFailed(); }
    void pageGoingAwayDuringARun()
    {
        QFETCH(QByteArray, end);
        QFETCH(QString, status);
        QTemporaryDir dir;
        const QString installPath = dir.path() + "/inst";
        QVERIFY(QDir().mkpath(installPath));
        QWidget host;
        QLabel statusLabel;
        int mode = Setup;
        // Built by hand and not through Harness, because the page has to be destroyed in the
        // middle of the test while its host, its status label and the component live on.
        auto page = std::make_unique<CInstallPage>(&mode);
        page->pageWidget(&host);
        page->buildPage();
        QDomDocument doc;
        QVERIFY(doc.setContent(QStringLiteral("<page><title>t</title><message/></page>")));
        QVERIFY(page->readXml(doc.documentElement()));
        std::unique_ptr<CCompData> core(component("Core", "VORN/", 1, false, {"core-1.tgz"}, "core-"));
        page->setComponents({core.get()});
        page->setTempDir(installPath + "/tmp");
        page->setInstallPath(installPath);
        page->prepareInstallation();
        page->setUnpackScripts(
            true, {{"unpack_script", unpackScript(0, lateWriter("5", true) + lateWriter("5", false, true) + end)}},
            {{"unpack_script", "unpack.sh"}});
        qint64 session = 0;
        QVERIFY(recordSession(*page, &session));
        page->startInstallation(&statusLabel, false, false);
        QTRY_VERIFY_WITH_TIMEOUT(page->logView->toPlainText().count("armed") == 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(statusLabel.text(), status, 10000);
        QVERIFY(session > 0);
        QElapsedTimer clock;
        clock.start();
        page.reset();
        // The destructor may wait for the grace, but not for the script: in the first row that
        // would take up to 30 s.
        QVERIFY(clock.elapsed() < 10000);
        // The label outlives the page. The script ends as the page goes away, and that end must
        // not be reported here as a failure or an interruption.
        QCOMPARE(statusLabel.text(), status);
        QTRY_VERIFY_WITH_TIMEOUT(platform::sessionMembers(session).isEmpty(), 5000);
        QVERIFY(!QFileInfo::exists(m_record + "/late"));
    }

    void leavingTheDeletionDialogInterrupts()
    {
        Harness h;
        CCompData *core = component("Core", "VORN/", 1, false, {"core-1.tgz"}, "core-");
        core->erase = QStringList{"VORN"};
        h.components << core;
        QVERIFY(QDir().mkpath(h.installPath + "/VORN"));
        h.handOff(unpackScript(0));
        vorntest::ModalAnswerer answerer;
        // Leaves the dialog by Cancel, which calls off the whole run and not just the deletion.
        answerer.queue([](QWidget *modal) { qobject_cast<CSetupDirDelDialog *>(modal)->cancelButton->click(); });
        h.start();
        QTRY_COMPARE_WITH_TIMEOUT(h.status.text(), QStringLiteral("(Un)installation interrupted."), 10000);
        QCOMPARE(answerer.count(), 1);
        // The dialog comes before the parameter file is written, so after Cancel there must be
        // none.
        QVERIFY(!QFileInfo::exists(h.tempDir() + "sm_parameters.bat"));
        QCOMPARE(h.page.installButtonState(), Enabled);
        // Gives a script started by mistake the time to record its arguments.
        QTest::qWait(200);
        QCOMPARE(recorded(m_record, "args"), QByteArray("<missing>"));
    }

    // Removal: only "uninstall" paths inside the installation path are
    // offered; after a complete removal the shortcut folders go, files that
    // are not the suite's shortcuts stay.
    void removal_data()
    {
        QTest::addColumn<bool>("elevated");
        QTest::addColumn<bool>("complete");
        QTest::newRow("user, complete removal") << false << true;
        QTest::newRow("elevated, complete removal") << true << true;
        QTest::newRow("user, one component stays") << false << false;
    }
    void removal()
    {
        QFETCH(bool, elevated);
        QFETCH(bool, complete);
        Harness h;
        h.elevated = elevated;
        QTemporaryDir machineConfig;
        // Settings of machine scope go into a temporary folder, so the elevated rows need no
        // rights on the system's own files. setPath() applies to QSettings objects made
        // afterwards, so it has to come before any value is written.
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, machineConfig.path());
        vorntest::EnvGuard deskVar("VORN_TEST_DESK");
        qputenv("VORN_TEST_DESK", QFile::encodeName(h.root));

        CCompData *gone = component("Core", "VORN/", 0, true, {"core-1.tgz"}, "core-");
        // The first two entries name the same folder and must be offered once; the third does not
        // exist and must not be offered. One path is left, which is what `offered` is compared
        // with.
        gone->uninstall = QStringList{"VORN/bin", "VORN/bin/", "VORN/missing"};
        h.components << gone;
        // With an installed component that stays, the removal is not complete, and all shortcuts
        // have to be left alone.
        if (!complete)
            h.components << component("Kept", "kept/", 1, true, {}, "kept-");
        QVERIFY(QDir().mkpath(h.installPath + "/VORN/bin"));

        // Where the shortcuts lie: Programs by its default place (user) or a
        // machine value (elevated), Desktop by a value naming a variable.
        const QString hive = elevated ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
        // The elevated view reads values whose names begin with "Common " from the machine's hive,
        // the other one plain names from the user's.
        const QString prefix = elevated ? "Common " : "";
        const QString folderName = elevated ? "VORN-9 Public Shortcuts" : "VORN-9 Shortcuts";
        const QString programs = elevated ? h.root + "/machine-programs"
                                          : QString::fromUtf8(qgetenv("XDG_DATA_HOME")) + "/applications";
        const QString desktop = h.root + "/desk";
        if (elevated)
            QVERIFY(platform::writeRegistryValue(hive + shellFolderKey, prefix + "Programs", programs));
        // The value holds a reference to a variable set above to h.root, so the folder is found
        // just if the page expands it: %VORN_TEST_DESK%/desk becomes the `desktop` path.
        QVERIFY(platform::writeRegistryValue(hive + shellFolderKey, prefix + "Desktop", "%VORN_TEST_DESK%/desk"));
        QVERIFY(vorntest::writeFile(programs + '/' + folderName + "/VORNi.lnk", "x"));
        // Not one of the suite's shortcuts. It has to survive, and because of it the folder in
        // Programs stays, while the one on the desktop becomes empty and is deleted too.
        QVERIFY(vorntest::writeFile(programs + '/' + folderName + "/notes.txt", "mine"));
        QVERIFY(vorntest::writeFile(desktop + '/' + folderName + "/Brambel.lnk", "x"));
        QVERIFY(vorntest::writeFile(desktop + '/' + folderName + "/VORNCloud Config.lnk", "x"));
        // The other view's folder is never touched.
        const QString otherFolder = desktop + (elevated ? "/VORN-9 Shortcuts" : "/VORN-9 Public Shortcuts");
        QVERIFY(vorntest::writeFile(otherFolder + "/VORNi.lnk", "x"));

        h.handOff(unpackScript(0, "true"));
        vorntest::ModalAnswerer answerer;
        QStringList offered;
        answerer.queue([&](QWidget *modal) {
            auto *dialog = qobject_cast<CSetupDirDelDialog *>(modal);
            offered = dialog->paths;
            dialog->continueButton->click();
        });
        h.start();
        QTRY_VERIFY_WITH_TIMEOUT(h.finished(), 10000);
        QCOMPARE(offered, QStringList{h.installPath + "/VORN/bin"});
        // The parameter file ends with the deletions: in a pure removal no package entries follow.
        QVERIFY(recorded(m_record, "params").endsWith("set dirDelList=^\n" + (h.installPath + "/VORN/bin").toUtf8()));

        QCOMPARE(QFileInfo::exists(programs + '/' + folderName + "/VORNi.lnk"), !complete);
        QCOMPARE(vorntest::readFile(programs + '/' + folderName + "/notes.txt"), QByteArray("mine"));
        QCOMPARE(QFileInfo::exists(desktop + '/' + folderName), !complete);
        QVERIFY(QFileInfo::exists(otherFolder + "/VORNi.lnk"));
        if (complete) {
            QVERIFY(h.log().contains("# Shortcut folder:\n" + desktop + '/' + folderName
                                     + "\nDeleted Brambel.lnk\nDeleted VORNCloud Config.lnk\n"
                                       "Deleted empty shortcut folder\nDone\n"));
            QVERIFY(h.log().contains("# Shortcut folder:\n" + programs + '/' + folderName + "\nDeleted VORNi.lnk"));
        } else {
            QVERIFY(!h.log().contains("# Shortcut folder:"));
        }
        // The values are taken back, because the next row and shortcutLocations() count on the
        // default places.
        QVERIFY(platform::removeRegistryValue(hive + shellFolderKey, prefix + "Desktop"));
        if (elevated)
            QVERIFY(platform::removeRegistryValue(hive + shellFolderKey, prefix + "Programs"));
    }

    // A removal the user chose that would reach outside the installation,
    // by its text, through a link inside that leads out, or over the home
    // folder: the run stops before the script starts, says why, and nothing
    // is deleted, not even what lies inside.
    void refusedRemovalStopsTheRun_data()
    {
        QTest::addColumn<bool>("linkedPath");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("logged");
        const QString outside = "# Not offered for deletion, it lies outside the installation path: ";
        const QString throughLink = "# Not offered for deletion, <inst>/VORN/%1 is a link that leads outside the "
                                    "installation: <inst>/VORN/%2";
        // "inst-old" begins with the installation path's text.
        QTest::newRow("text leaves the installation") << false << "../inst-old" << outside + "<root>/inst-old";
        QTest::newRow("the installation itself") << false << "." << outside + "<inst>";
        QTest::newRow("the root folder") << false << "/" << outside + "/";
        // The text of this entry stays inside, but VORN/doc is a link to outside-docs, so deleting
        // below it would hit a file outside. The message names the link first and then the full
        // entry.
        QTest::newRow("through a link that leads outside")
            << false << "VORN/doc/readme" << throughLink.arg("doc", "doc/readme");
        QTest::newRow("through a link to a folder above")
            << false << "VORN/up/inst-old" << throughLink.arg("up", "up/inst-old");
        QTest::newRow("a folder that holds the home folder")
            << false << "VORN/homes" << "# Not offered for deletion, it holds the home folder: <inst>/VORN/homes";
        // The typed path is a link to the real folder: the real folder's own
        // text lies outside the typed path.
        QTest::newRow("the real folder's text, typed path a link")
            << true << "../inst/VORN/bin" << outside + "<root>/inst/VORN/bin";
    }
    void refusedRemovalStopsTheRun()
    {
        QFETCH(bool, linkedPath);
        QFETCH(QString, entry);
        QFETCH(QString, logged);
        Harness h;
        vorntest::EnvGuard home("HOME");
        // Puts the home folder below VORN/homes, which makes that folder one that must not be
        // deleted. Set before the run, since the page looks it up then.
        qputenv("HOME", QFile::encodeName(h.installPath + "/VORN/homes/user"));
        QVERIFY(vorntest::writeFile(h.installPath + "/VORN/bin/vorn", "program"));
        QVERIFY(vorntest::writeFile(h.installPath + "/VORN/homes/user/notes", "mine"));
        QVERIFY(vorntest::writeFile(h.root + "/inst-old/file", "old"));
        QVERIFY(vorntest::writeFile(h.root + "/outside-docs/readme", "docs"));
        QVERIFY(vorntest::makeLink(h.root + "/outside-docs", h.installPath + "/VORN/doc"));
        QVERIFY(vorntest::makeLink(h.root, h.installPath + "/VORN/up"));
        if (linkedPath) {
            // The installation is now addressed as <root>/linked, while the files stay in
            // <root>/inst. The path has to be changed before handOff(), which passes it to the
            // page.
            QVERIFY(vorntest::makeLink(h.installPath, h.root + "/linked"));
            h.installPath = h.root + "/linked";
        }
        CCompData *gone = component("Docs", "VORN/", 0, true, {"docs-1.tgz"}, "docs-");
        // Two entries that would be accepted stand before the faulty one. They must not be deleted
        // either: one refused entry stops the whole removal.
        gone->uninstall = QStringList{"VORN/bin", "VORN/doc", entry};
        h.components << gone;
        // The real example script is used, so that a run started by mistake would really delete
        // something and show up in the comparison.
        h.handOff(vorntest::readFile(VORN_SOURCE_DIR "/examples/distribution/unpack.sh"));
        // Taken after handOff(), which writes into the temporary folder; earlier, those files
        // would appear as a difference.
        const vorntest::TreeSnapshot before = vorntest::snapshotTree(h.root);

        vorntest::ModalAnswerer answerer;
        QSignalSpy verboseBox(&h.page, SIGNAL(activateVbCheckBox(bool)));
        h.start();
        QTRY_COMPARE_WITH_TIMEOUT(h.status.text(), QString::fromLatin1(failure), 10000);
        logged.replace("<inst>", h.installPath).replace("<root>", h.root);
        QVERIFY2(h.log().contains(logged + '\n'), qPrintable(h.log()));
        QVERIFY2(h.log().contains("\n# The removal of component Docs would reach outside the installation. The "
                                  "installation does not start and nothing is deleted."),
                 qPrintable(h.log()));
        // The refusal comes before the deletion dialog, so the user is not asked about a removal
        // that will not take place.
        QCOMPARE(answerer.count(), 0);
        for (ButtonState state : {h.page.installButtonState(), h.page.backButtonState(), h.page.cancelButtonState()})
            QCOMPARE(state, Enabled);
        QCOMPARE(h.page.stopInstallationButtonState(), Hidden);
        QCOMPARE(verboseBox.last().first().toBool(), true);
        QTest::qWait(200);
        QCOMPARE(vorntest::describeDifference(before, vorntest::snapshotTree(h.root)), QString());
    }

    // An entry that names a link inside the installation is removed as a
    // link, also with a trailing "/" and when the link leads nowhere; what
    // it leads to stays.  Run with the example distribution's script.
    void linksInsideAreRemovedAsLinks()
    {
        Harness h;
        QVERIFY(vorntest::writeFile(h.installPath + "/VORN/bin/vorn", "program"));
        QVERIFY(vorntest::writeFile(h.root + "/outside-docs/readme", "docs"));
        QVERIFY(vorntest::makeLink(h.root + "/outside-docs", h.installPath + "/VORN/doc"));
        QVERIFY(vorntest::makeLink(h.root + "/nowhere", h.installPath + "/VORN/gone"));
        // A link that leads back to the installation itself. Following it during the deletion
        // would remove everything, core/keep included.
        QVERIFY(vorntest::makeLink(h.installPath, h.installPath + "/VORN/self"));
        CCompData *gone = component("Docs", "VORN/", 0, true, {"docs-1.tgz"}, "docs-");
        gone->uninstall = QStringList{"VORN/doc/", "VORN/gone", "VORN/self", "VORN/bin"};
        h.components << gone << component("Core", "core/", 1, true, {}, "core-");
        QVERIFY(vorntest::writeFile(h.installPath + "/core/keep", "kept"));
        h.handOff(vorntest::readFile(VORN_SOURCE_DIR "/examples/distribution/unpack.sh"));
        // Offered in sorted order, not in that of the entries, and "VORN/doc/" without its final
        // "/". With the slash kept, a delete command could act on the folder behind the link.
        QCOMPARE(offeredInARun(h), (QStringList{h.installPath + "/VORN/bin", h.installPath + "/VORN/doc",
                                                h.installPath + "/VORN/gone", h.installPath + "/VORN/self"}));
        QVERIFY2(h.finished(), qPrintable(h.log()));
        // QDir::System makes the listing include links that lead nowhere; without it a leftover
        // VORN/gone would go unnoticed.
        QCOMPARE(QDir(h.installPath + "/VORN").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList());
        QCOMPARE(vorntest::readFile(h.root + "/outside-docs/readme"), QByteArray("docs"));
        QCOMPARE(vorntest::readFile(h.installPath + "/core/keep"), QByteArray("kept"));
    }

    // Reached through a link, the installation path is judged by its real
    // folder: entries inside are offered, and so is a link inside that
    // leads back to the real folder itself (the link goes, not the folder).
    void installationPathThroughALink()
    {
        Harness h;
        QVERIFY(QDir().mkpath(h.root + "/real/VORN/bin"));
        QVERIFY(QFile::link(h.root + "/real", h.root + "/linked"));
        QVERIFY(QFile::link(h.root + "/real", h.root + "/real/VORN/up"));
        // The page is given the linked path, while the folders were made under the real one.
        h.installPath = h.root + "/linked";
        CCompData *gone = component("Core", "VORN/", 0, true, {"core-1.tgz"}, "core-");
        gone->uninstall = QStringList{"VORN/bin", "VORN/up"};
        h.components << gone;
        h.handOff(unpackScript(0, "true"));
        // Offered under the path as typed, through the link, though judged by the real folder
        // behind it.
        QCOMPARE(offeredInARun(h), (QStringList{h.root + "/linked/VORN/bin", h.root + "/linked/VORN/up"}));
        QVERIFY(h.finished());
    }

    // A fresh installation offers the folders that match "erase": those of
    // chosen components as fixed, any other as optional; never a link, nor a
    // folder that holds the home folder.
    void freshInstallationLeftovers()
    {
        Harness h;
        vorntest::EnvGuard home("HOME");
        qputenv("HOME", QFile::encodeName(h.installPath + "/old-home/user"));
        CCompData *core = component("Core", "VORN/", 1, false, {"core-1.tgz"}, "core-");
        // The run's own temporary folder matches too.
        core->erase = QStringList{"VORN|extra|old-.*|vornsm.*"};
        h.components << core << component("Extra", "extra/", 0, false, {"extra-1.tgz"}, "extra-");
        for (const char *d : {"VORN", "extra", "old-1", "keep", "old-home/user"})
            QVERIFY(QDir().mkpath(h.installPath + '/' + QLatin1String(d)));
        QVERIFY(QFile::link(h.installPath + "/keep", h.installPath + "/old-link"));
        h.handOff(unpackScript(0, "true"));
        int fixed = 0;
        QCOMPARE(offeredInARun(h, &fixed),
                 (QStringList{h.installPath + "/VORN", h.installPath + "/extra", h.installPath + "/old-1"}));
        // VORN belongs to the chosen Core and is fixed. Folder extra belongs to a component that
        // is not chosen and old-1 to none, so the user may decide on both.
        QCOMPARE(fixed, 1);
        QVERIFY(h.finished());
        QVERIFY2(h.log().contains("# Not offered for deletion, it holds the home folder: " + h.installPath + "/old-home\n"),
                 qPrintable(h.log()));
        QVERIFY2(h.log().contains("# Not offered for deletion, it holds the temporary folder of this run: "
                                  + h.installPath + "/vornsm_tmp\n"),
                 qPrintable(h.log()));
    }

    // A "~" in the installation path once made the script delete a folder
    // beside the installation: the run now stops before the script starts.
    void separatorInTheInstallationPathDeletesNothing()
    {
        Harness h;
        h.installPath = h.root + "/VORN~9";
        CCompData *gone = component("Core", "VORN/", 0, true, {"core-1.tgz"}, "core-");
        gone->uninstall = QStringList{"VORN/bin"};
        h.components << gone;
        QVERIFY(vorntest::writeFile(h.installPath + "/VORN/bin/vorn", "program"));
        // "~" parts the entries of dirDelList, so <root>/VORN~9/VORN/bin would be read as
        // <root>/VORN and a remainder. This file lies in the folder that such a split would
        // delete.
        QVERIFY(vorntest::writeFile(h.root + "/VORN/bin/mine.txt", "mine"));
        h.handOff(vorntest::readFile(VORN_SOURCE_DIR "/examples/distribution/unpack.sh"));
        // The dialog still offers the folder under its right name; the "~" is found when the
        // parameter file is written, after the dialog and before the script.
        QCOMPARE(offeredInARun(h), QStringList{h.installPath + "/VORN/bin"});
        QTest::qWait(300);
        QCOMPARE(vorntest::readFile(h.root + "/VORN/bin/mine.txt"), QByteArray("mine"));
        QCOMPARE(vorntest::readFile(h.installPath + "/VORN/bin/vorn"), QByteArray("program"));
        QCOMPARE(h.status.text(), QString::fromLatin1(failure));
    }

    // Every value of the parameter file is checked as it is written: the run
    // stops before the script starts, names the value and the character in
    // the log view, and leaves Install, Back and Cancel usable.
    void faultyValuesStopTheRun_data()
    {
        QTest::addColumn<QString>("folderName");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("subdir");
        QTest::addColumn<QString>("leftover");
        QTest::addColumn<QString>("fault");
        QTest::newRow("installation path") << "VORN~9" << "Core" << "VORN/" << ""
                                           << "The installation path \"<path>\" holds \"~\"";
        QTest::newRow("component name") << "inst" << "Core:x" << "VORN/" << ""
                                        << "The component name \"Core:x\" holds \":\"";
        // The folder is made from the `leftover` column and found by the pattern old.*; the path
        // gets into the list of deletions just because the test ticks it.
        QTest::newRow("folder to delete") << "inst" << "Core" << "VORN/" << "old~1"
                                          << "The folder to delete \"<path>/old~1\" holds \"~\"";
        QTest::newRow("component folder outside")
            << "inst" << "Core" << "../elsewhere/" << ""
            << "The folder \"../elsewhere/\" of component Core lies outside the installation path.";
    }
    void faultyValuesStopTheRun()
    {
        QFETCH(QString, folderName);
        QFETCH(QString, name);
        QFETCH(QString, subdir);
        QFETCH(QString, leftover);
        QFETCH(QString, fault);
        Harness h;
        h.installPath = h.root + '/' + folderName;
        QVERIFY(QDir().mkpath(h.installPath));
        CCompData *core = component(name, subdir, 1, false, {"core-1.tgz"}, "core-");
        h.components << core;
        // With no leftover nothing is queued, since no deletion dialog is expected in those rows.
        vorntest::ModalAnswerer answerer;
        if (!leftover.isEmpty()) {
            core->erase = QStringList{"old.*"};
            QVERIFY(QDir().mkpath(h.installPath + '/' + leftover));
            answerer.queue([](QWidget *modal) {
                auto *dialog = qobject_cast<CSetupDirDelDialog *>(modal);
                dialog->table->item(0, 0)->setCheckState(Qt::Checked);
                dialog->continueButton->click();
            });
        }
        h.handOff(unpackScript(0, "true"));
        h.start();
        QTRY_COMPARE_WITH_TIMEOUT(h.status.text(), QString::fromLatin1(failure), 10000);
        fault.replace("<path>", h.installPath);
        QVERIFY2(h.log().contains("\n# " + fault), qPrintable(h.log()));
        for (ButtonState state : {h.page.installButtonState(), h.page.backButtonState(), h.page.cancelButtonState()})
            QCOMPARE(state, Enabled);
        QCOMPARE(h.page.stopInstallationButtonState(), Hidden);
        // The values are checked before the file appears, so a faulty run leaves no parameter file
        // that a script could be given.
        QVERIFY(!QFileInfo::exists(h.tempDir() + "sm_parameters.bat"));
        QTest::qWait(200);
        QCOMPARE(recorded(m_record, "args"), QByteArray("<missing>"));
        // The folder was ticked for deletion, yet has to be there still, because the script that
        // would delete it never ran.
        if (!leftover.isEmpty())
            QVERIFY(QFileInfo(h.installPath + '/' + leftover).isDir());
    }

    // The download page stores a file named by an address under the last
    // part of its path: the script is told that name.
    void addressNamedPackageIsWrittenByItsStoredName()
    {
        Harness h;
        h.components << component("Core", "VORN/", 1, false, {"http://mirror.example/pkgs/core-1.tgz", "core-2.tgz"},
                                  "core-");
        h.handOff(unpackScript(0, "true"));
        h.start();
        QTRY_VERIFY_WITH_TIMEOUT(h.finished(), 10000);
        // Just the last part of the address, core-1.tgz, is written. The ":" of an address would
        // otherwise be read as the separator between two files.
        QVERIFY2(recorded(m_record, "params")
                     .contains("set packages=~^\nCore~^\n" + (h.installPath + "/VORN").toUtf8()
                               + "~^\ncore-1.tgz:^\ncore-2.tgz\n"),
                 recorded(m_record, "params").constData());
    }

    void shortcutLocations()
    {
        // With no value set for these folders, the user's Programs come from XDG_DATA_HOME, and
        // without that variable from .local/share in the home folder. An elevated Desktop has no
        // default and gives an empty path, which callers have to expect.
        QCOMPARE(CInstallPage::shortcutLocation("Programs", false),
                 QString::fromUtf8(qgetenv("XDG_DATA_HOME")) + "/applications");
        QCOMPARE(CInstallPage::shortcutLocation("Programs", true), QStringLiteral("/usr/share/applications"));
        QCOMPARE(CInstallPage::shortcutLocation("Desktop", false), QDir::homePath() + "/Desktop");
        QCOMPARE(CInstallPage::shortcutLocation("Desktop", true), QString());
        vorntest::EnvGuard dataHome("XDG_DATA_HOME");
        qunsetenv("XDG_DATA_HOME");
        QCOMPARE(CInstallPage::shortcutLocation("Programs", false), QDir::homePath() + "/.local/share/applications");
    }

    void expandVariables_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expanded");
        QTest::newRow("one") << "%VORN_T_A%/Desktop" << "/home/a/Desktop";
        QTest::newRow("twice the same") << "%VORN_T_A%:%VORN_T_A%" << "/home/a:/home/a";
        // An unset variable counts as empty, so the whole reference disappears and "x" and "y"
        // meet.
        QTest::newRow("unset") << "x%VORN_T_UNSET%y" << "xy";
        QTest::newRow("value with a reference") << "%VORN_T_B%" << "/home/a/b";
        // The value names itself and adds one "!", so each replacement leaves a new reference
        // behind. The expansion ends after 32 rounds with the reference and 32 marks; without such
        // a bound it would not end.
        QTest::newRow("value naming itself ends") << "%VORN_T_SELF%" << "%VORN_T_SELF%" + QString(32, '!');
        QTest::newRow("lone percent") << "50%" << "50%";
    }
    void expandVariables()
    {
        QFETCH(QString, text);
        QFETCH(QString, expanded);
        vorntest::EnvGuard a("VORN_T_A");
        vorntest::EnvGuard b("VORN_T_B");
        vorntest::EnvGuard self("VORN_T_SELF");
        qputenv("VORN_T_A", "/home/a");
        // Holds a reference itself, so %VORN_T_B% first becomes %VORN_T_A%/b and then /home/a/b.
        qputenv("VORN_T_B", "%VORN_T_A%/b");
        qputenv("VORN_T_SELF", "%VORN_T_SELF%!");
        QCOMPARE(CInstallPage::expandVariables(text), expanded);
    }

    void componentPagesAtQuit_data()
    {
        QTest::addColumn<bool>("expert");
        QTest::addColumn<bool>("writeFiles");
        QTest::addColumn<QStringList>("opened");
        const QStringList web{"https://vorn.example/core", "http://vorn.example/docs"};
        QTest::newRow("new components") << false << true << web;
        QTest::newRow("expert") << true << true << QStringList();
        QTest::newRow("local sm_data") << false << false << QStringList();
    }
    void componentPagesAtQuit()
    {
        QFETCH(bool, expert);
        QFETCH(bool, writeFiles);
        QFETCH(QStringList, opened);
        Harness h;
        // Of these five new components the first two are opened. The next two have schemes other
        // than http and https, and the last has state 0. The component added after the loop is
        // already installed, so its page is not opened either.
        const QList<QPair<QString, int>> urls{{"https://vorn.example/core", 1}, {"http://vorn.example/docs", 2},
                                              {"ftp://vorn.example/x", 1},      {"mailto:a@vorn.example", 1},
                                              {"http://vorn.example/unselected", 0}};
        for (const auto &u : urls) {
            h.components << component("c", "c/", u.second, false);
            h.components.last()->openUrl = u.first;
        }
        h.components << component("installed", "i/", 1, true);
        h.components.last()->openUrl = "http://vorn.example/installed";
        UrlSink sink;
        // All four schemes are caught, also the two that must not be opened: a wrong call then
        // shows up in the sink instead of starting a program on the desktop.
        for (const char *scheme : {"http", "https", "ftp", "mailto"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &sink, "open");
        h.handOff(QByteArray(), QString());
        // Repeats the call of handOff() with the row's first argument; when it is false, no page
        // may be opened.
        h.page.setUnpackScripts(writeFiles, {}, {});
        h.page.expert = expert;
        QVERIFY(QMetaObject::invokeMethod(&h.page, "openComponentUrl"));
        // The handlers point to `sink`, a local object, so they are removed before it goes out of
        // scope.
        for (const char *scheme : {"http", "https", "ftp", "mailto"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        QCOMPARE(sink.opened, opened);
    }

    void temporaryFilesOnFinish()
    {
        Harness h;
        h.components << component("Core", "VORN/", 1, false, {"core-1.tgz"}, "core-")
                     << component("Meta", "meta/", 1, false, {}, "meta-");
        // Marks the pattern "meta-" as phony, so meta-1 has to stay although its name fits. "Bare"
        // has no pattern at all, and the clean-up has to cope with that.
        h.components.last()->pattern->phony = true;
        h.components << component("Bare", "bare/", 1, false);
        h.handOff(unpackScript(0, "true"));
        h.start();
        QTRY_VERIFY_WITH_TIMEOUT(h.finished(), 10000);
        // Made after the run, to lie there when the clean-up starts. CORE-1.TGZ fits "core-"
        // without regard to case, and core-2.tgz fits although the component does not list it.
        // Both go, as does tmp.tar.gz; keep.txt fits nothing and stays.
        for (const char *name : {"CORE-1.TGZ", "core-2.tgz", "tmp.tar.gz", "meta-1", "keep.txt", "sub/inner"})
            QVERIFY(vorntest::writeFile(h.tempDir() + QLatin1String(name), "x"));
        // The name fits the pattern "core-", but it is a folder, and the clean-up removes files.
        QVERIFY(QDir().mkpath(h.tempDir() + "core-dir"));

        h.page.removeTemporaryFiles({{"unpack_script", "unpack.sh"}, {"unpack_exe", "sub/inner"}});
        // The object that follows the log has to be gone before the log file is deleted with the
        // rest.
        QVERIFY(!h.page.logEcho);
        QCOMPARE(QDir(h.tempDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{"core-dir", "keep.txt", "meta-1", "sub"}));

        // Nothing left: the folder goes too.
        Harness bare;
        bare.handOff(unpackScript(0, "true"));
        bare.start();
        QTRY_VERIFY_WITH_TIMEOUT(bare.finished(), 10000);
        bare.page.removeTemporaryFiles({{"unpack_script", "unpack.sh"}});
        QVERIFY(!QFileInfo::exists(bare.tempDir()));
    }

    // Switched off by the directory page; when on, older versioned setup lines
    // are commented out and the suite's line is added once.
    void shellRcFiles()
    {
        Harness h;
        h.components << component("Core", "VORN/", 1, false);
        h.handOff(QByteArray(), QString());
        h.page.setInstallDir(h.installPath + "/VORN");
        // Has to follow handOff(), which switches the change of these files off.
        h.page.setModifyRcFiles(true);
        const QString home = QDir::homePath();
        // The first setup line lies in a versioned folder, vorn-8.1, and is commented out with its
        // indentation and option kept. The second, in vornx, is not an older version of the suite
        // and must stay active.
        const QByteArray bashrc = "export A=1\n  . /opt/vorn-8.1/bin/vorn.setup-sh --quiet\n. /opt/vornx/bin/vorn.setup-sh\n";
        // Already holds the marker and a setup line, so the file has to stay as it is, byte for
        // byte.
        const QByteArray cshrc = "# Added by VORN package manager:\nsource '/x/bin/vorn.setup-csh'\n";
        QVERIFY(vorntest::writeFile(home + "/.bashrc", bashrc));
        QVERIFY(vorntest::writeFile(home + "/.cshrc", cshrc));
        // Called directly, with no script run before it: this is the step that changes the files.
        QVERIFY(QMetaObject::invokeMethod(&h.page, "finishInstallation"));
        QCOMPARE(vorntest::readFile(home + "/.bashrc"),
                 "export A=1\n#  . /opt/vorn-8.1/bin/vorn.setup-sh --quiet\n. /opt/vornx/bin/vorn.setup-sh\n"
                 "# Added by VORN package manager:\n. '" + (h.installPath + "/VORN/bin").toUtf8() + "/vorn.setup-sh'\n");
        // The copy holds the contents from before the change. A file that does not exist, like
        // .zshrc, is not created, and no *.temp file may remain from the writing.
        QCOMPARE(vorntest::readFile(home + "/.bashrc.back"), bashrc);
        QCOMPARE(vorntest::readFile(home + "/.cshrc"), cshrc);
        QVERIFY(!QFileInfo::exists(home + "/.zshrc"));
        QCOMPARE(QDir(home).entryList({"*.temp"}, QDir::Hidden | QDir::Files), QStringList());
        QVERIFY(h.log().contains("m  " + home + "/.bashrc\ne  " + home + "/.bash_profile\ne  " + home + "/.cshrc"));
        // These files lie in the home folder and not in the harness's temporary one, so nothing
        // else would delete them.
        for (const char *name : {"/.bashrc", "/.bashrc.back", "/.cshrc"})
            QFile::remove(home + QLatin1String(name));
    }
};

VORN_TEST_MAIN(TestInstallPage)
#include "tst_installpage.moc"
