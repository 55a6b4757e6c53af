// The installation page inside the wizard window, driven through the
// window's buttons: the unpack script comes through the task file's fetch
// list, the component and directory pages are small stand-ins.
#include "testmain.h"
#include "connectwarnings.h"
#include "treesnapshot.h"

#include "core/pagefactory.h"
#include "core/pageinterfaces.h"
#include "install/compdata.h"
#include "install/installpage.h"
#include "install/installpages.h"
#include "tests/core/runhelpers.h"
#include "modalanswerer.h"

#include <QApplication>
#include <QCheckBox>
#include <QDomElement>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>

namespace {

const char task[] = R"(<task>
  <fetch type="unpack_script">unpack.sh</fetch>
  <page template="title"><next>1</next><cancel>1</cancel><rhs>Welcome</rhs></page>
  <page template="composition"><back>1</back><next>1</next><cancel>1</cancel></page>
  <page template="directories"><back>1</back><next>1</next><cancel>1</cancel></page>
  <page template="install"><title>Installing</title><message/><back>1</back><cancel>1</cancel></page>
</task>)";

QString installRoot;

class StandInSelPage : public CSetupSelPage
{
public:
    using CSetupSelPage::CSetupSelPage;
    // The page owns the components it made in readComponents; the pointers handed out by
    // components() are dead once it is gone.
    ~StandInSelPage() override { qDeleteAll(comps); }
    bool readComponents(const QDomElement &element, const QString &) override
    {
        // Without this call the back, next and cancel settings in the task's page element would go
        // unread, and the tests depend on Next here.
        readButtons(element);
        auto *c = new CCompData;
        c->name = QStringLiteral("Core");
        c->subdir = QStringLiteral("VORN/");
        c->state = CCompData::Selected;
        auto *p = new CPatternData;
        p->pattern = QStringLiteral("core-");
        c->patterns << p;
        // The list and the current choice point to the same CPatternData object, so it must not be
        // freed through both.
        c->pattern = p;
        comps << c;
        return true;
    }
    QStringList requiredPrograms() const override { return {}; }
    int checkPackages() override { return 0; }
    void markInstalled(const QString &) override {}
    // Has to agree with the single component that readComponents adds.
    int installCount() const override { return 1; }
    QList<CCompData *> components() const override { return comps; }
    QList<CCompData *> comps;
};

class StandInDirPage : public CSetupDirPage
{
public:
    using CSetupDirPage::CSetupDirPage;
    bool readXml(const QDomElement &element) override
    {
        readButtons(element);
        return true;
    }
    bool checkPathCharacters() override { return true; }
    bool prepareDirectory() override { return true; }
    QString installDir() const override { return installRoot + QStringLiteral("/VORN"); }
    // The tests look for unpack.sh, sm_parameters.bat and install.log under this folder by its
    // literal name, so a change here has to be made there too.
    QString tempDir() const override { return installRoot + QStringLiteral("/vornsm_tmp"); }
    QString path() const override { return installRoot; }
    bool modifyRcFiles() const override { return false; }
    bool elevated() const override { return false; }
    QString productKey() const override { return QStringLiteral("VORN-9"); }
};

template <class Page>
CSetupPage *create(int *runMode)
{
    return new Page(runMode);
}

// Sums up the button row as one string in the fixed order of the list below, with the current
// label of each shown button and "(off)" after a disabled one. A shown but disabled Back followed
// by an enabled Cancel gives "Back(off),Cancel".
QString visibleButtons(const CSetupWindow &w)
{
    QStringList shown;
    for (QPushButton *b : {w.stopInstallationButton, w.backButton, w.nextButton, w.installButton, w.cancelButton,
                           w.finishButton}) {
        // isVisibleTo asks whether the button would show if the window did, so the result does not
        // depend on the window really being on screen.
        if (b->isVisibleTo(w.topWidget()))
            shown << b->text() + (b->isEnabled() ? "" : "(off)");
    }
    return shown.join(',');
}

} // namespace

class TestInstallWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<CSetupWindow> window;
    std::unique_ptr<TaskFolder> folder;
    std::unique_ptr<QTemporaryDir> target;

    // Null when the window's page is not a CInstallPage; reachInstallPage checks for that before
    // the tests use the pointer.
    CInstallPage *page() const { return qobject_cast<CInstallPage *>(window->instPage); }

    // Title, components, directories, then the installation page.
    void reachInstallPage(const QByteArray &script)
    {
        // Both files must be in place before startRun, which is given the folder's address and
        // loads from it.
        folder = std::make_unique<TaskFolder>();
        folder->write(QStringLiteral("sm_task.xml"), task);
        folder->write(QStringLiteral("unpack.sh"), script);
        window = startRun(true, Setup, folder->url());
        // Loading goes on after startRun returns. Waiting for either pages or an error lets a
        // failed load end the wait at once, and the next check then prints its text instead of a
        // bare timeout.
        QTRY_VERIFY_WITH_TIMEOUT(window->pages.size() > 1 || !window->errorText.isEmpty(), 10000);
        QVERIFY2(window->errorText.isEmpty(), qPrintable(window->errorText));
        QVERIFY(page());
        for (int i = 0; i < 3; ++i)
            window->nextButton->click();
        QCOMPARE(window->currentPage(), window->instPage);
    }

private slots:
    void init()
    {
        clearSettings();
        registerInstallPages();
        registerPageTemplate(QStringLiteral("composition"), create<StandInSelPage>);
        registerPageTemplate(QStringLiteral("directories"), create<StandInDirPage>);
        target = std::make_unique<QTemporaryDir>();
        installRoot = target->path();
    }
    void cleanup()
    {
        // The window goes first, while the folder it loads from and the directory it writes to
        // still exist; resetting target deletes that directory from disk.
        endRun(window);
        folder.reset();
        target.reset();
        for (const char *name : {"composition", "directories", "install"})
            registerPageTemplate(QString::fromLatin1(name), nullptr);
    }

    void installAndFinishWithClearing()
    {
        // Created before the window, so that connection warnings from building the pages are
        // caught as well.
        vorntest::ConnectWarnings warnings;
        reachInstallPage("#!/bin/sh\necho 'unpacked' >> \"$2\"\nexit 0\n");
        QCOMPARE(visibleButtons(*window), QStringLiteral("Back,Install,Cancel"));
        QVERIFY(window->verboseCheckBox->isVisibleTo(window->topWidget()));
        // Checked before Install is clicked: reaching the page is enough to have the fetched
        // script in the temporary folder, ready to run.
        QVERIFY(QFileInfo(installRoot + "/vornsm_tmp/unpack.sh").isExecutable());
        // Must be set before the click on Install, since the choice is passed on in
        // sm_parameters.bat, which is checked below for "set verbose=yes".
        window->verboseCheckBox->setChecked(true);

        window->installButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(window->finishButton->isVisibleTo(window->topWidget()), 10000);
        QCOMPARE(visibleButtons(*window), QStringLiteral("Finish"));
        QCOMPARE(window->statusLabel->text(), QStringLiteral("(Un)installation finished successfully"));
        QVERIFY(page()->logView->toPlainText().contains("\nunpacked"));
        QVERIFY(vorntest::readFile(installRoot + "/vornsm_tmp/sm_parameters.bat").contains("set verbose=yes\n"));
        QVERIFY(window->clearTempCheckBox->isVisibleTo(window->topWidget()));
        QVERIFY(QFileInfo::exists(installRoot + "/vornsm_tmp/install.log"));

        window->clearTempCheckBox->setChecked(true);
        window->finishButton->click();
        // There is no wait here, so the folder has to be gone by the time the click on Finish
        // returns.
        QVERIFY(!QFileInfo::exists(installRoot + "/vornsm_tmp"));
        QCOMPARE(warnings.messages(), QStringList());
    }

    void failedScriptLeavesCancel()
    {
        reachInstallPage("#!/bin/sh\necho 'no space left' >&2\nexit 3\n");
        window->installButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(page()->logView->toPlainText().contains("ERRORS:\nno space left"), 10000);
        // Install is no longer shown and Back is disabled, so after a failure Cancel is the one
        // button left to use.
        QCOMPARE(visibleButtons(*window), QStringLiteral("Back(off),Cancel"));
        QCOMPARE(window->statusLabel->text(),
                 QStringLiteral("<font color=\"red\"><b>(Un)installation was unsuccessful</b></font>"));
    }

    void stopThroughTheWindow()
    {
        // exec makes sleep take the shell's place, so stopping the process ends the sleep itself
        // and leaves no child behind. Its 30 seconds outlast the waits of 10 and 5 seconds below,
        // so the process cannot pass the test by ending on its own.
        reachInstallPage("#!/bin/sh\necho 'started' >> \"$2\"\nexec sleep 30\n");
        window->installButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(page()->logView->toPlainText().contains("started"), 10000);
        QCOMPARE(visibleButtons(*window), QStringLiteral("Stop installation,Back(off),Install(off),Cancel(off)"));
        window->stopInstallationButton->click();
        // The buttons come back with the click itself; the process may take longer to end, hence
        // the separate wait.
        QCOMPARE(visibleButtons(*window), QStringLiteral("Back,Install,Cancel"));
        QTRY_COMPARE_WITH_TIMEOUT(page()->process->state(), QProcess::NotRunning, 5000);
        QCOMPARE(window->statusLabel->text(), QStringLiteral("(Un)installation interrupted."));
    }

    // Closing the window asks only while something is left to lose: before
    // the run and after a stopped one, not after one that succeeded or failed.
    void closingAsksOnlyWhileSomethingIsLeftToLose_data()
    {
        // The run column picks the branch in the test that brings the window to its state; "none"
        // leaves Install unclicked, and a new name needs a branch of its own.
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("run");
        QTest::addColumn<bool>("asks");
        QTest::newRow("before Install") << QByteArray("#!/bin/sh\nexit 0\n") << "none" << true;
        QTest::newRow("finished") << QByteArray("#!/bin/sh\nexit 0\n") << "finished" << false;
        QTest::newRow("failed") << QByteArray("#!/bin/sh\nexit 3\n") << "failed" << false;
        QTest::newRow("stopped") << QByteArray("#!/bin/sh\necho started >> \"$2\"\nexec sleep 30\n") << "stopped"
                                 << true;
    }
    void closingAsksOnlyWhileSomethingIsLeftToLose()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, run);
        QFETCH(bool, asks);
        reachInstallPage(script);
        if (run != QLatin1String("none"))
            window->installButton->click();
        if (run == QLatin1String("finished")) {
            QTRY_VERIFY_WITH_TIMEOUT(window->finishButton->isVisibleTo(window->topWidget()), 10000);
        } else if (run == QLatin1String("failed")) {
            QTRY_COMPARE_WITH_TIMEOUT(window->statusLabel->text(),
                                      QStringLiteral("<font color=\"red\"><b>(Un)installation was unsuccessful</b></font>"),
                                      10000);
        } else if (run == QLatin1String("stopped")) {
            QTRY_VERIFY_WITH_TIMEOUT(page()->logView->toPlainText().contains("started"), 10000);
            window->stopInstallationButton->click();
        }
        vorntest::ModalAnswerer answerer;
        // No keeps the window open, so visibility afterwards tells the two outcomes apart:
        // "stopped" gives one question and a visible window, "finished" gives none and a closed
        // one, with this answer left unused.
        answerer.queueButton(QMessageBox::No);
        window->topWidget()->close();
        QTRY_COMPARE(answerer.count(), asks ? 1 : 0);
        QCOMPARE(window->topWidget()->isVisible(), asks);
        if (asks)
            QCOMPARE(answerer.seen().first().text, QStringLiteral("Cancel Setup"));
    }

    // Return presses the page's forward button where it shows and is
    // enabled (Next, then Install), wherever the focus is.
    void returnPressesTheForwardButton()
    {
        folder = std::make_unique<TaskFolder>();
        folder->write(QStringLiteral("sm_task.xml"), task);
        folder->write(QStringLiteral("unpack.sh"), "#!/bin/sh\necho 'unpacked' >> \"$2\"\nexit 0\n");
        // Set up before the window starts, so the final count of 0 covers the whole run, including
        // a question that a Return landing on Cancel might raise.
        vorntest::ModalAnswerer answerer;
        window = startRun(true, Setup, folder->url());
        QTRY_VERIFY_WITH_TIMEOUT(window->pages.size() > 1 || !window->errorText.isEmpty(), 10000);
        QWidget *top = window->topWidget();
        // QApplication::focusWidget looks at the active window, so without this the key presses
        // might miss the focused widget.
        QApplication::setActiveWindow(top);
        const auto pressReturn = [top] {
            QWidget *focused = QApplication::focusWidget();
            // Falls back to the window itself when nothing has the focus, or when the focus is
            // outside it.
            QTest::keyClick(focused && top->isAncestorOf(focused) ? focused : top, Qt::Key_Return);
        };
        // Counted from wherever the title page stands in the stack, so three presses must end at
        // first + 3, the installation page.
        const int first = window->pageStack->currentIndex();
        for (int step = 1; step <= 3; ++step) {
            pressReturn();
            QCOMPARE(window->pageStack->currentIndex(), first + step);
        }
        QCOMPARE(window->currentPage(), window->instPage);

        // Not the button that has the focus: Space is for that.
        window->cancelButton->setFocus();
        pressReturn();
        QTRY_VERIFY_WITH_TIMEOUT(window->finishButton->isVisibleTo(top), 10000);
        QVERIFY(page()->logView->toPlainText().contains("unpacked"));
        // Nothing forward is left: Return changes nothing.
        pressReturn();
        QCOMPARE(window->currentPage(), window->instPage);
        QVERIFY(top->isVisible());
        QCOMPARE(answerer.count(), 0);
    }

    // The parameter file cannot be written: Finish becomes Close, and the
    // temporary files are offered for clearing.
    void parameterFileThatCannotBeWritten()
    {
        reachInstallPage("#!/bin/sh\nexit 0\n");
        // A directory of that name blocks the file from being opened for writing, even for a user
        // whom file permissions would not stop. It has to be there before Install is clicked.
        QVERIFY(QDir().mkpath(installRoot + "/vornsm_tmp/sm_parameters.bat"));
        window->installButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(window->finishButton->isVisibleTo(window->topWidget()), 10000);
        // This is still finishButton, with a different label.
        QCOMPARE(visibleButtons(*window), QStringLiteral("Close"));
        QVERIFY(page()->logView->toPlainText().contains("\n# Failed to write installation script\n" + installRoot
                                                        + "/vornsm_tmp/sm_parameters.bat\n"));
        // The box is ticked without the test having touched it, unlike in
        // installAndFinishWithClearing.
        QVERIFY(window->clearTempCheckBox->isChecked());
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included here,
// after the class.
VORN_TEST_MAIN(TestInstallWindow)
#include "tst_installwindow.moc"
