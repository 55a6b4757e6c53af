// The example suite end to end, as its users meet it: built by the example's
// build step, served by nginx on a free loopback port, installed through the
// window (offscreen) into a temporary folder, checked and updated by the
// installed program from the command line, an update taken back through the
// update window, and everything removed by a Setup run.  Then the same road
// on the fault-injecting test server: each fault ends with its message and
// leaves a state from which the next run succeeds.
#include "modalanswerer.h"
#include "nginxserver.h"
#include "testmain.h"
#include "testserver.h"
#include "treesnapshot.h"

#include "tests/core/runhelpers.h"
#include "tests/install/componentclicks.h"

#include "core/pageinterfaces.h"
#include "core/setupwindow.h"
#include "core/titlepage.h"
#include "install/installpages.h"
#include "platform/admin.h"
#include "qtx/table.h"
#include "update/updatedata.h"
#include "update/updatepages.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

using vorntest::TreeSnapshot;

namespace {

const QString examples = QStringLiteral(VORN_SOURCE_DIR "/examples");

QString packageSource(const QString &component, const QString &file)
{
    return examples + QStringLiteral("/distribution/packages/") + component + QLatin1Char('/') + file;
}

QString updateSource(const QString &id, const QString &file)
{
    return examples + QStringLiteral("/updates/files/") + id + QLatin1Char('/') + file;
}

struct Run
{
    int exitCode = -1;
    bool finished = false;
    QByteArray out;
    QString describe() const
    {
        return QStringLiteral("finished=%1 exit=%2\n%3").arg(finished).arg(exitCode).arg(QString::fromLocal8Bit(out));
    }
};

// A child process with this process's private home, no display unless
// asked for and no proxy.
Run runProgram(const QString &program, const QStringList &args, const QMap<QString, QString> &extraEnv = {},
               int waitMs = 60000)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "http_proxy", "https_proxy", "HTTP_PROXY",
                             "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        env.remove(QLatin1String(name));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    for (auto it = extraEnv.constBegin(); it != extraEnv.constEnd(); ++it)
        env.insert(it.key(), it.value());
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    Run run;
    run.finished = process.waitForStarted(10000) && process.waitForFinished(waitMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.exitCode = run.finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAll();
    return run;
}

QStringList restoreIds(const QString &suite)
{
    CUpdateData list;
    list.readUpdatesFile(suite + QStringLiteral("/restore/restores.xml"), true);
    QStringList ids;
    for (const CUpdateItem *item : list.items)
        ids << item->id;
    return ids;
}

// The suite's files without the restore folder, which only the update road
// writes.  Of the permissions only the owner's run bit is compared: the
// update engine gives the files it writes modes of its own.
TreeSnapshot suiteFiles(const QString &suite)
{
    TreeSnapshot tree = vorntest::snapshotTree(suite, false);
    for (auto it = tree.begin(); it != tree.end();) {
        if (it.key().startsWith(QLatin1String("restore/"))) {
            it = tree.erase(it);
        } else {
            it->mode &= 0100;
            ++it;
        }
    }
    return tree;
}

void expectFile(TreeSnapshot &tree, const QString &path, const QString &source)
{
    vorntest::TreeEntry entry;
    entry.kind = 'f';
    entry.contents = vorntest::readFile(source);
    entry.mode = vorntest::fileMode(source) & 0100;
    tree.insert(path, entry);
}

} // namespace

// A helper's failed check returns from the helper only.
#define STEP(call)                                                                                                    \
    do {                                                                                                              \
        call;                                                                                                         \
        if (QTest::currentTestFailed())                                                                               \
            return;                                                                                                   \
    } while (false)

class TestEndToEnd : public QObject
{
    Q_OBJECT

    QTemporaryDir site;
    std::unique_ptr<CSetupWindow> window;

    QTreeWidget *componentTree() const
    {
        return window->selPage->pageWidget(nullptr)->findChild<ComponentListWidget *>();
    }
    QTreeWidgetItem *componentRow(const QString &name) const
    {
        const QList<QTreeWidgetItem *> found = componentTree()->findItems(name, Qt::MatchExactly | Qt::MatchRecursive,
                                                                          NameColumn);
        return found.isEmpty() ? nullptr : found.first();
    }

    // Title, installation folder, components (choose runs there), download,
    // installation: the Setup road as a user walks it.  Returns with the
    // installation page finished (or failed: the caller looks).
    void walkSetup(const QUrl &location, const QString &installPath, const std::function<void()> &choose)
    {
        window = startRun(true, Setup, location);
        QTRY_VERIFY_WITH_TIMEOUT(window->instPage || !window->errorText.isEmpty(), 20000);
        QVERIFY2(window->errorText.isEmpty(), qPrintable(window->errorText));
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->titlePage));
        window->nextButton->click();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->dirPage));
        auto *pathEdit = window->dirPage->pageWidget(nullptr)->findChild<QLineEdit *>();
        QVERIFY(pathEdit);
        if (!pathEdit->isReadOnly()) {
            pathEdit->selectAll();
            QTest::keyClicks(pathEdit, installPath);
        }
        QCOMPARE(pathEdit->text(), installPath);
        window->nextButton->click();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->selPage));
        choose();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(window->nextButton->isEnabled());
        window->nextButton->click();
    }

    // The status line and the log view of the current page, for a failure's report.
    QString pageLog() const
    {
        auto *view = window->currentPage()->pageWidget(nullptr)->findChild<QTextEdit *>();
        return window->statusLabel->text() + QLatin1Char('\n') + (view ? view->toPlainText() : QString());
    }

    // On the download page: Download, then Next once everything is there.
    void downloadPackages()
    {
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->dnlPage));
        window->downloadButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(window->dnlPage->isComplete(), 30000);
        window->nextButton->click();
    }

    // On the installation page: Install, accept the folders offered for
    // deletion, wait for the end.
    void install()
    {
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->instPage));
        vorntest::ModalAnswerer answerer;
        // The task file's notice first, then the folders offered for deletion.
        answerer.queueButton(QMessageBox::Ok, [](QMessageBox *box) {
            QCOMPARE(box->informativeText(), QStringLiteral("Please close every VORN program before the installation goes on."));
        });
        answerer.queue([](QWidget *modal) {
            QVERIFY(QMetaObject::invokeMethod(modal, "deleteClicked"));
        });
        window->installButton->click();
        QTRY_VERIFY2_WITH_TIMEOUT(window->finishButton->isVisibleTo(window->topWidget()), qPrintable(pageLog()),
                                  30000);
        QVERIFY2(window->statusLabel->text() == QStringLiteral("(Un)installation finished successfully"),
                 qPrintable(pageLog()));
    }

    QString installedProgram(const QString &root) const { return root + QStringLiteral("/VORN/bin/vornsm"); }

    // What the unpack script puts on disk for every component.
    static TreeSnapshot freshSuite()
    {
        TreeSnapshot tree;
        for (const char *file : {"bin/vorn-solve", "etc/vorn.cfg", "quickref/card.txt"})
            expectFile(tree, QLatin1String(file), packageSource(QStringLiteral("core"), QLatin1String(file)));
        expectFile(tree, QStringLiteral("bin/vornsm"), QStringLiteral(VORNSM_PATH));
        for (const char *file : {"guide.txt", "index.html"})
            expectFile(tree, QStringLiteral("doc/") + QLatin1String(file),
                       packageSource(QStringLiteral("docs"), QLatin1String(file)));
        for (const char *file : {"beam.inp", "README.txt"})
            expectFile(tree, QStringLiteral("examples/") + QLatin1String(file),
                       packageSource(QStringLiteral("examples"), QLatin1String(file)));
        return tree;
    }

    // The suite after the first `count` updates.
    static TreeSnapshot updatedSuite(int count)
    {
        TreeSnapshot tree = freshSuite();
        const QString first = QStringLiteral("9.0-001");
        const QString second = QStringLiteral("9.0-002");
        if (count >= 1) {
            expectFile(tree, QStringLiteral("doc/guide.txt"), updateSource(first, QStringLiteral("guide.txt")));
            expectFile(tree, QStringLiteral("doc/changes.txt"), updateSource(first, QStringLiteral("changes.txt")));
        }
        if (count >= 2) {
            expectFile(tree, QStringLiteral("etc/vorn.cfg"), updateSource(second, QStringLiteral("vorn.cfg")));
            expectFile(tree, QStringLiteral("bin/vorn-check"), updateSource(second, QStringLiteral("vorn-check")));
            expectFile(tree, QStringLiteral("doc/changes.txt"), updateSource(second, QStringLiteral("changes.txt")));
        }
        return tree;
    }

    void chooseEverything()
    {
        QTreeWidgetItem *row = componentRow(QStringLiteral("Examples"));
        QVERIFY(row);
        clickComponent(static_cast<ComponentListWidget *>(componentTree()), row);
        for (const char *name : {"Core programs", "Quick reference", "Documentation", "Examples"})
            QCOMPARE(componentRow(QLatin1String(name))->checkState(NameColumn), Qt::Checked);
    }

    Run autoUpdate(const QString &root, const QString &base)
    {
        return runProgram(installedProgram(root),
                          {QStringLiteral("-uri"), base + QStringLiteral("/updates"), QStringLiteral("-auto")});
    }

    Run checkSilent(const QString &root, const QString &base, QByteArray *checkText)
    {
        const QString checkFile = root + QStringLiteral("/check.txt");
        QFile::remove(checkFile);
        Run run = runProgram(installedProgram(root), {QStringLiteral("-uri"), base + QStringLiteral("/updates"),
                                                      QStringLiteral("-check-silent"), checkFile});
        *checkText = vorntest::readFile(checkFile).trimmed();
        return run;
    }

private slots:
    void initTestCase()
    {
        registerInstallPages();
        registerUpdatePages();
        // As a user, even when CI runs as root: the shortcut folders then lie
        // in this test's own data folder, never in the system's.
        platform::setAdminProbe([] { return false; });
        if (qEnvironmentVariableIsSet("VORN_E2E_CHILD"))
            return;
        QVERIFY(site.isValid());
        const Run built = runProgram(QStringLiteral(VORN_EXAMPLE_BUILDER),
                                     {examples, site.path(), QStringLiteral(VORNSM_PATH)});
        QVERIFY2(built.exitCode == 0, qPrintable(built.describe()));
    }
    void init() { clearSettings(); }
    void cleanup() { endRun(window); }

    void wholeRoadOnNginx()
    {
        if (qEnvironmentVariableIsSet("VORN_E2E_CHILD"))
            QSKIP("only in the parent run");
        vorntest::NginxServer server(site.path());
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const QString base = server.baseUrl();
        QTemporaryDir target;
        const QString root = target.filePath(QStringLiteral("suite"));
        const QString suite = root + QStringLiteral("/VORN");

        // Setup: every component (Examples checks the rest through its chain).
        STEP(walkSetup(QUrl(base + QStringLiteral("/dist")), root, [this] { chooseEverything(); }));
        STEP(downloadPackages());
        STEP(install());
        endRun(window);
        const TreeSnapshot fresh = freshSuite();
        QCOMPARE(vorntest::describeDifference(fresh, suiteFiles(suite)), QString());
        QCOMPARE(restoreIds(suite), QStringList());

        // The two updates not on hold are new.
        QByteArray check;
        Run run = checkSilent(root, base, &check);
        QVERIFY2(run.exitCode == 2, qPrintable(run.describe()));
        QCOMPARE(check, QByteArray("2 2"));

        run = autoUpdate(root, base);
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(restoreIds(suite), (QStringList{QStringLiteral("9.0-001"), QStringLiteral("9.0-002")}));
        // The server publishes restore data, so the installation keeps no
        // restore package of its own for a released update.
        QCOMPARE(QDir(suite + QStringLiteral("/restore")).entryList(QDir::Files, QDir::Name),
                 (QStringList{QStringLiteral("restores.xml"), QStringLiteral("update.log")}));
        const QString updateLog = QString::fromUtf8(vorntest::readFile(suite + QStringLiteral("/restore/update.log")));
        QVERIFY2(updateLog.contains(QStringLiteral("9.0-001")) && updateLog.contains(QStringLiteral("9.0-002")),
                 qPrintable(updateLog));
        const TreeSnapshot afterFirst = updatedSuite(1);
        const TreeSnapshot afterSecond = updatedSuite(2);
        QCOMPARE(vorntest::describeDifference(afterSecond, suiteFiles(suite)), QString());

        run = checkSilent(root, base, &check);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(check, QByteArray("0 2"));

        // The newest update taken back through the update window: this test
        // program, copied into the installed suite, drives it.
        const QString child = suite + QStringLiteral("/bin/vorn-e2e-child");
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), child));
        run = runProgram(child, {QStringLiteral("removeNewestUpdateInWindow")},
                         {{QStringLiteral("VORN_E2E_CHILD"), base + QStringLiteral("/updates")},
                          {QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}},
                         120000);
        QFile::remove(child);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(restoreIds(suite), QStringList{QStringLiteral("9.0-001")});
        QCOMPARE(vorntest::describeDifference(afterFirst, suiteFiles(suite)), QString());

        // A Setup run that unchecks every component removes the suite.
        const QString dataHome = qEnvironmentVariableIsEmpty("XDG_DATA_HOME")
            ? QDir::homePath() + QStringLiteral("/.local/share")
            : qEnvironmentVariable("XDG_DATA_HOME");
        const QString shortcuts = dataHome + QStringLiteral("/applications/VORN-9 Shortcuts");
        QVERIFY(vorntest::writeFile(shortcuts + QStringLiteral("/VORNConsole.lnk"), "shortcut"));
        STEP(walkSetup(QUrl(base + QStringLiteral("/dist")), root, [this] {
            for (int i = 0; i < componentTree()->topLevelItemCount(); ++i) {
                QTreeWidgetItem *row = componentTree()->topLevelItem(i);
                if (row->checkState(NameColumn) == Qt::Checked)
                    clickComponent(static_cast<ComponentListWidget *>(componentTree()), row);
            }
            for (int i = 0; i < componentTree()->topLevelItemCount(); ++i)
                QCOMPARE(componentTree()->topLevelItem(i)->checkState(NameColumn), Qt::Unchecked);
        }));
        STEP(install());
        QVERIFY2(!QFileInfo::exists(suite), qPrintable(pageLog() + QDir(suite).entryList().join(QLatin1Char(' '))));
        QVERIFY(!QFileInfo::exists(shortcuts));
    }

    // A package file that is not there, then a bundle cut off half-way: each
    // run ends with its message, and the next run succeeds from what it left.
    void faultsOnTestServer()
    {
        if (qEnvironmentVariableIsSet("VORN_E2E_CHILD"))
            QSKIP("only in the parent run");
        vorntest::TestServer server(site.path());
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const QString base = server.baseUrl();
        QTemporaryDir target;
        const QString root = target.filePath(QStringLiteral("suite"));
        const QString suite = root + QStringLiteral("/VORN");

        server.answerStatus(QStringLiteral("/dist/vorn-docs-9.0.tar.gz"), 404);
        STEP(walkSetup(QUrl(base + QStringLiteral("/dist")), root, [this] { chooseEverything(); }));
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->dnlPage));
        {
            vorntest::ModalAnswerer answerer;
            answerer.queueButton(QMessageBox::Ok, [](QMessageBox *box) {
                QCOMPARE(box->windowTitle(), QStringLiteral("Connection error"));
                QVERIFY2(box->text().startsWith(QStringLiteral("Setup has encountered a network problem:")),
                         qPrintable(box->text()));
                QVERIFY2(box->text().contains(QStringLiteral("vorn-docs-9.0.tar.gz")), qPrintable(box->text()));
            });
            window->downloadButton->click();
            QTRY_COMPARE_WITH_TIMEOUT(window->statusLabel->text().trimmed(), QStringLiteral("Unsuccessful download"),
                                      30000);
            QCOMPARE(answerer.count(), 1);
        }
        QVERIFY(!window->dnlPage->isComplete());
        QVERIFY(window->backButton->isVisible() && window->cancelButton->isEnabled());
        QVERIFY(!QFileInfo::exists(suite));

        // The user goes back and forward again: the next download run fetches
        // what is missing, and the installation follows.
        server.clearRules();
        window->backButton->click();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->selPage));
        window->nextButton->click();
        STEP(downloadPackages());
        STEP(install());
        endRun(window);
        QCOMPARE(vorntest::describeDifference(freshSuite(), suiteFiles(suite)), QString());

        // The connection breaks in the middle of the second bundle: nothing
        // is applied, and the next automatic run applies both.
        server.answerTruncated(QStringLiteral("/updates/9.0-002.pck"), 300);
        Run run = autoUpdate(root, base);
        // The exit code says that the run could not complete.
        QVERIFY2(run.finished && run.exitCode == 251, qPrintable(run.describe()));
        QVERIFY2(run.out.contains("9.0-002.pck: ||") && run.out.contains(" +++ Connection error: Update has "
                                                                         "encountered a network problem:")
                     && run.out.contains(" ... Unsuccessful download"),
                 qPrintable(run.describe()));
        QCOMPARE(restoreIds(suite), QStringList());
        QCOMPARE(vorntest::describeDifference(freshSuite(), suiteFiles(suite)), QString());

        server.clearRules();
        run = autoUpdate(root, base);
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(restoreIds(suite), (QStringList{QStringLiteral("9.0-001"), QStringLiteral("9.0-002")}));
        QCOMPARE(vorntest::describeDifference(updatedSuite(2), suiteFiles(suite)), QString());
    }

    // Runs only as the child that wholeRoadOnNginx starts inside the
    // installed suite: unchecks the newest installed update and applies.
    void removeNewestUpdateInWindow()
    {
        const QString location = qEnvironmentVariable("VORN_E2E_CHILD");
        if (location.isEmpty())
            QSKIP("runs as a child of wholeRoadOnNginx");
        vorntest::ModalAnswerer answerer;
        window = startRun(true, Interactive, QUrl(location));
        QTRY_VERIFY_WITH_TIMEOUT(window->ulistPage && window->topWidget()->isVisible(), 20000);
        auto *table = window->ulistPage->pageWidget(nullptr)->findChild<qtx::Table *>();
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(0, 0)->checkState(), Qt::Checked);
        table->item(0, 0)->setCheckState(Qt::Unchecked);
        QCOMPARE(table->item(1, 0)->checkState(), Qt::Checked);
        window->nextButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(window->currentPage(), static_cast<CSetupPage *>(window->updatePage), 20000);
        QSignalSpy finished(window->updatePage, SIGNAL(updateHasFinished()));
        window->applyButton->click();
        QVERIFY(finished.wait(30000));
        QCOMPARE(window->statusLabel->text(), QStringLiteral("Update finished successfully"));
    }
};

VORN_TEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
