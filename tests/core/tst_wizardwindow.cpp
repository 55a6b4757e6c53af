/*
 * Drives the whole wizard window through Setup runs, with fake pages in place of most real ones. A
 * typical test puts a task file into a folder or on a local test server, starts a run and waits
 * until the window has fetched the files and built its pages. It then clicks buttons or calls
 * moveForward(), and the fake pages write the calls they get into the shared fakeLog, so their
 * order can be compared. ModalAnswerer answers and records message boxes, which would otherwise
 * block the test. Settings, log and page templates are reset around each test.
 */
#include "core/pageinterfaces.h"
#include "core/setupwindow.h"
#include "core/startpage.h"
#include "core/titlepage.h"

#include "fakepages.h"
#include "connectwarnings.h"
#include "modalanswerer.h"
#include "runhelpers.h"
#include "testmain.h"
#include "testserver.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

namespace {

// The window puts the pages behind the start page in this order: title 1, composition 2,
// directories 3, downloads 4, install 5. Tests below use these numbers and cut pieces out of the
// text by exact match, so a change of wording here can turn such a replace() into nothing.
const char setupTask[] = R"(<task>
  <fetch type="directory">listing.txt</fetch>
  <page template="title"><next>1</next><cancel>1</cancel><rhs>Welcome</rhs></page>
  <page template="composition"><back>1</back><next>1</next><cancel>1</cancel></page>
  <page template="directories"><back>1</back><next>1</next><cancel>1</cancel></page>
  <page template="downloads"><back>1</back><next>1</next><cancel>1</cancel><download>1</download></page>
  <page template="install"><back>1</back><cancel>1</cancel></page>
</task>)";

// Two comma-separated lists of button captions, which make a whole button row comparable with one
// string. A visible button that is disabled is in both lists.
struct Buttons
{
    QString visible;
    QString disabled;
};

// Visible buttons in layout order, each by its text; disabled ones again.
Buttons buttonRow(const CSetupWindow &w)
{
    Buttons b;
    // The order of this list is the order of the captions in the result, so expected strings such
    // as "Back,Next,Download,Cancel" rely on it.
    const QList<QPushButton *> all{w.stopDownloadButton, w.stopInstallationButton, w.backButton, w.nextButton,
                                   w.downloadButton,     w.installButton,          w.applyButton, w.cancelButton,
                                   w.finishButton};
    for (QPushButton *button : all) {
        // Asks whether the button would show if the window did, so the row can be read from a
        // window that isn't on screen.
        if (!button->isVisibleTo(w.topWidget()))
            continue;
        b.visible += (b.visible.isEmpty() ? "" : ",") + button->text();
        if (!button->isEnabled())
            b.disabled += (b.disabled.isEmpty() ? "" : ",") + button->text();
    }
    return b;
}

int currentIndex(const CSetupWindow &w)
{
    return w.pageStack->currentIndex();
}

} // namespace

class TestWizardWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<CSetupWindow> window;
    std::unique_ptr<TaskFolder> folder;

    // A Setup run on the task above, stopped on the title page.
    void startSetup(const QByteArray &task = setupTask, const QMap<QString, QByteArray> &files = {})
    {
        folder = std::make_unique<TaskFolder>();
        folder->write(QStringLiteral("sm_task.xml"), task);
        folder->write(QStringLiteral("listing.txt"), "pkg-1.zip 10 ABC\n");
        for (auto it = files.begin(); it != files.end(); ++it)
            folder->write(it.key(), it.value());
        window = startRun(true, Setup, folder->url());
        // The start page is there from the beginning, so more than one page means that the task
        // was read; an error ends the wait early.
        QTRY_VERIFY_WITH_TIMEOUT(window->pages.size() > 1 || !window->errorText.isEmpty(), 10000);
        QVERIFY2(window->errorText.isEmpty(), qPrintable(window->errorText));
    }

private slots:
    void init()
    {
        clearSettings();
        fakeLog.clear();
        registerFakePages();
    }
    void cleanup()
    {
        endRun(window);
        folder.reset();
        unregisterFakePages();
    }

    // Without a task there is only the start page with its Cancel button. The check boxes stay out
    // of sight, yet the one for temporary files is already ticked.
    void frameBeforeTheTaskFileArrives()
    {
        window = startRun(true, Setup, QUrl());
        QWidget *top = window->topWidget();
        QCOMPARE(top->windowTitle(), QStringLiteral("VORN 9 Setup Manager (v324)"));
        QCOMPARE(window->pages.size(), 1);
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->startPage));
        QCOMPARE(buttonRow(*window).visible, QStringLiteral("Cancel"));
        QVERIFY(!window->clearTempCheckBox->isVisibleTo(top));
        QVERIFY(!window->verboseCheckBox->isVisibleTo(top));
        QVERIFY(window->clearTempCheckBox->isChecked());
        // The request is queued, not made: no built-in server is ever asked here.
        window->setTaskUrl(QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/no-such-vorn-task")));
    }

    void pagesFollowTheTaskFile()
    {
        startSetup();
        QCOMPARE(window->pages.size(), 6);
        QCOMPARE(currentIndex(*window), 1);
        QVERIFY(window->titlePage);
        QCOMPARE(window->titlePage->rightLabel->text(), QStringLiteral("Welcome"));
        // The content fetched under the type "directory" goes to the selection page.
        QCOMPARE(FakeSelPage::last->listing, QStringLiteral("pkg-1.zip 10 ABC\n"));
        QCOMPARE(buttonRow(*window).visible, QStringLiteral("Next,Cancel"));
        QVERIFY(fakeLog.contains(QStringLiteral("dnl.setTaskUrl(%1/)").arg(folder->url().toString())));
    }

    void forwardHandsEachPageItsData()
    {
        startSetup();
        fakeLog.clear();
        window->nextButton->click(); // title -> selection
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->selPage));
        window->nextButton->click(); // selection -> directory
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->dirPage));
        QCOMPARE(buttonRow(*window).visible, QStringLiteral("Back,Next,Cancel"));
        window->nextButton->click(); // directory -> download
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->dnlPage));
        QCOMPARE(buttonRow(*window).visible, QStringLiteral("Back,Next,Download,Cancel"));
        window->downloadButton->click();
        window->nextButton->click(); // download -> installation
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->instPage));
        // Leaving the selection checks the packages. Leaving the directory page checks the path
        // first, then prepares the folder, and only then hands the path on. The Download button
        // accounts for startDownload, and the last Next fills the installation page, whose unpack
        // scripts come after prepareInstallation(). Leaving the title page adds nothing.
        const QStringList expected{
            "sel.checkPackages",
            "dir.checkPathCharacters",
            "dir.prepareDirectory",
            "sel.markInstalled(/inst/VORN)",
            "inst.setInstallDir(/inst/VORN)",
            "dnl.fillComponentTable(2)",
            "dnl.setDownloadDir(/inst/vornsm_tmp)",
            "dnl.startDownload(label,manager)",
            "inst.setModifyRcFiles(0)",
            "inst.setComponents(2)",
            "inst.setTempDir(/inst/vornsm_tmp)",
            "inst.setInstallPath(/inst)",
            "inst.setElevated(1)",
            "inst.setProductKey(VORN-9)",
            "inst.prepareInstallation",
            "inst.setUnpackScripts(1,directory,listing.txt)",
        };
        QCOMPARE(fakeLog, expected);
        QCOMPARE(buttonRow(*window).visible, QStringLiteral("Back,Install,Cancel"));

        // Back passes over the download page.
        window->backButton->click();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->dirPage));
    }

    // A late auto-advance reaching the last page hands it nothing again.
    void forwardOnTheLastPageHandsNothingAgain()
    {
        startSetup();
        for (int i = 0; i < 3; ++i)
            window->nextButton->click();
        window->downloadButton->click();
        window->nextButton->click();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->instPage));
        fakeLog.clear();
        QVERIFY(QMetaObject::invokeMethod(window.get(), "moveForward"));
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->instPage));
        // The empty log is the point: a second hand-over would set up the installation page again.
        QCOMPARE(fakeLog, QStringList());
    }

    void everyConnectionHolds()
    {
        // A connect() by signal and slot name that doesn't match fails only at run time, with a
        // warning. The collector is set up before the window, so it also hears warnings from
        // building the window and its pages.
        vorntest::ConnectWarnings warnings;
        startSetup();
        for (int i = 0; i < 3; ++i)
            window->moveForward();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->dnlPage));
        FakeDnlPage::last->showStopDownloadButton(true);
        window->stopDownloadButton->click();
        QCOMPARE(fakeLog.last(), QStringLiteral("dnl.stopDownload"));
        // The download page may ask to move on by itself.
        emit FakeDnlPage::last->moveForward();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->instPage));
        FakeInstPage::last->showStopInstallationButton(true);
        window->stopInstallationButton->click();
        QCOMPARE(fakeLog.last(), QStringLiteral("inst.interruptInstallation"));
        QCOMPARE(warnings.messages(), QStringList());
    }

    void pageThatRefusesToBeLeftKeepsTheUser_data()
    {
        // The page column is the stack index to stand on, and refusal names the one answer that is
        // set to no.
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("packages missing") << 2 << "packages";
        QTest::newRow("path characters") << 3 << "characters";
        QTest::newRow("folder in use") << 3 << "prepare";
        QTest::newRow("download incomplete") << 4 << "incomplete";
    }
    void pageThatRefusesToBeLeftKeepsTheUser()
    {
        QFETCH(int, page);
        QFETCH(QString, refusal);
        startSetup();
        FakeSelPage::last->packagesResult = refusal == "packages" ? -1 : 0;
        FakeDirPage::last->charactersOk = refusal != "characters";
        FakeDirPage::last->prepareOk = refusal != "prepare";
        FakeDnlPage::last->complete = refusal != "incomplete";
        // The title page is already index 1, so page 3 takes two moves.
        for (int i = 1; i < page; ++i)
            window->moveForward();
        QCOMPARE(currentIndex(*window), page);
        // Cleared here, as the moves up to this page may have logged the very calls that are ruled
        // out below.
        fakeLog.clear();
        window->moveForward();
        QCOMPARE(currentIndex(*window), page);
        // A refused move must stop before data is handed on, not just keep the page.
        QVERIFY(!fakeLog.join(' ').contains("markInstalled"));
        QVERIFY(!fakeLog.join(' ').contains("fill"));
    }

    void nothingToInstallSkipsTheDownloadPage()
    {
        startSetup();
        // With no package to install there is nothing to download, so the third move jumps from
        // index 3 to 5 and the component table isn't filled.
        FakeSelPage::last->installs = 0;
        window->moveForward();
        window->moveForward();
        window->moveForward();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->instPage));
        QVERIFY(!fakeLog.join(' ').contains("dnl.fill"));
    }

    void hiddenDownloadButtonStartsTheDownloadAtOnce()
    {
        QByteArray task = setupTask;
        // Without the key the page has no Download button to click, so the download has to begin
        // by itself. The wait below allows for a start that comes after moveForward() has
        // returned.
        task.replace("<download>1</download>", "");
        startSetup(task);
        for (int i = 0; i < 3; ++i)
            window->moveForward();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->dnlPage));
        QTRY_VERIFY(fakeLog.contains(QStringLiteral("dnl.startDownload(label,manager)")));
    }

    void missingProgramsKeepTheSelectionPage()
    {
        startSetup();
        vorntest::ModalAnswerer answerer;
        // A Unix system has sh and env but not the other two; the box must list just those, in
        // this order.
        FakeSelPage::last->required = QStringList{"sh", "vorn-no-such-program", "env", "vorn-missing-too"};
        window->moveForward();
        fakeLog.clear();
        window->moveForward();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->selPage));
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.seen().first().text, QStringLiteral("Missing dependencies"));
        QCOMPARE(answerer.seen().first().informativeText,
                 QStringLiteral("The following component(s) are not found on your system:<p><b>"
                                "vorn-no-such-program vorn-missing-too </b><p>Setup cannot proceed further until "
                                "these components are installed. Please cancel setup, install listed components "
                                "and restart setup."));
        // The programs are looked for before checkPackages(), which isn't reached.
        QVERIFY(!fakeLog.contains(QStringLiteral("sel.checkPackages")));

        FakeSelPage::last->required = QStringList{"sh"};
        // The programs are looked up anew at each attempt: with nothing missing, the same page
        // lets go.
        window->moveForward();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->dirPage));
    }

    void installationPageSignalsReachTheButtons()
    {
        startSetup();
        for (int i = 0; i < 4; ++i)
            window->moveForward();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->instPage));
        QWidget *top = window->topWidget();
        FakeInstPage *inst = FakeInstPage::last;

        // The page chooses the caption of the Install button, and the caption in turn governs the
        // verbose box: shown for Reinstall, hidden for Uninstall.
        inst->announce(QStringLiteral("Reinstall"));
        QCOMPARE(window->installButton->text(), QStringLiteral("Reinstall"));
        QVERIFY(window->verboseCheckBox->isVisibleTo(top));
        inst->announce(QStringLiteral("Uninstall"));
        window->displayButtons();
        QVERIFY(!window->verboseCheckBox->isVisibleTo(top));
        inst->announce(QStringLiteral("Install"));
        window->displayButtons();
        inst->announceVerbose(false);
        QVERIFY(!window->verboseCheckBox->isEnabled());

        window->installButton->click();
        QCOMPARE(fakeLog.last(), QStringLiteral("inst.startInstallation(label,0,1)"));

        // The page ends: Finish shown, the run's temporary files may go.
        inst->showInstallButton(false);
        inst->showFinishButton(true);
        QVERIFY(window->clearTempCheckBox->isVisibleTo(top));
        QVERIFY(!window->verboseCheckBox->isVisibleTo(top));
        // False turns the caption of the Finish button to Close and unticks the box for temporary
        // files; true ticks it again.
        inst->announceClose(false);
        QCOMPARE(window->finishButton->text(), QStringLiteral("Close"));
        QVERIFY(!window->clearTempCheckBox->isChecked());
        inst->announceClose(true);
        QVERIFY(window->clearTempCheckBox->isChecked());

        vorntest::ModalAnswerer answerer;
        window->finishButton->click();
        // The box is ticked again, and the log shows 1 as the argument. Finish then closes the
        // window without a question, unlike Cancel in the next test.
        QCOMPARE(fakeLog.last(), QStringLiteral("inst.removeTemporaryFiles(1)"));
        QCOMPARE(window->closeStatus, 0);
        QTRY_VERIFY(!top->isVisible());
        QCOMPARE(answerer.count(), 0);
    }

    void closingASetupRunAsks()
    {
        startSetup();
        QWidget *top = window->topWidget();
        vorntest::ModalAnswerer answerer;
        answerer.queueButton(QMessageBox::No);
        window->cancelButton->click();
        // The box may open after click() has returned, so the count is waited for.
        QTRY_COMPARE(answerer.count(), 1);
        QCOMPARE(answerer.seen().first().text, QStringLiteral("Cancel Setup"));
        QCOMPARE(answerer.seen().first().informativeText,
                 QStringLiteral("The Setup is about to be aborted. If you say yes, the software will not be "
                                "installed. Cancel Setup?"));
        QVERIFY(top->isVisible());

        answerer.queueButton(QMessageBox::Yes);
        top->close();
        QTRY_VERIFY(!top->isVisible());
        QCOMPARE(answerer.count(), 2);
    }

    void failedFetchInAVisibleRunStays_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("error");
        // A network failure puts its message into the main text of the box, so only the beginning
        // is given here and the details are empty. In this visible run errorText stays empty too.
        QTest::newRow("not found") << "404" << "Setup has encountered a network problem:<h3><i>" << "" << "";
        QTest::newRow("corrupt") << "corrupt" << "Download error" << "Download data is corrupt, try again."
                                 << "Download data is corrupt, try again.";
        const QString redirect =
            QStringLiteral("Connection problems: apparent request redirection. Check your network/proxy settings.");
        QTest::newRow("redirect page") << "redirect" << "Download error" << redirect << redirect;
        QTest::newRow("fetch without path") << "emptypath" << "Setup error" << "Error in data structure"
                                            << "Error in data structure";
    }
    void failedFetchInAVisibleRunStays()
    {
        QFETCH(QString, failure);
        QFETCH(QString, headline);
        QFETCH(QString, details);
        QFETCH(QString, error);
        // A server and not a folder, since a folder can't send status codes or redirects.
        vorntest::TestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        server.addFile(QStringLiteral("sm_task.xml"), setupTask);
        server.addFile(QStringLiteral("listing.txt"), "listing");
        if (failure == "404")
            server.answerStatus(QStringLiteral("/listing.txt"), 404);
        else if (failure == "corrupt")
            server.addFile(QStringLiteral("sm_task.xml"), "<task><page>");
        else if (failure == "redirect")
            server.answerRedirect(QStringLiteral("/sm_task.xml"), QStringLiteral("http://127.0.0.1:1/"), 301,
                                  "<html><body>Moved</body></html>");
        else if (failure == "emptypath") {
            server.addFile(QStringLiteral("sm_task.xml"), "<task><fetch type=\"x\"><![CDATA[]]></fetch><page template=\"title\"/></task>");
            // The root answers with success, so a request for the empty path wouldn't fail by
            // itself. The error has to come from the path being empty.
            server.answerStatus(QStringLiteral("/"), 200, "index");
        }
        vorntest::ModalAnswerer answerer;
        window = startRun(true, Setup, QUrl(server.baseUrl()));
        QTRY_COMPARE_WITH_TIMEOUT(answerer.count(), 1, 10000);
        const vorntest::SeenModal box = answerer.seen().first();
        QVERIFY2(box.text.startsWith(headline), qPrintable(box.text));
        QCOMPARE(box.informativeText, details);
        QCOMPARE(box.icon, int(QMessageBox::Critical));
        QCOMPARE(window->startPage->statusLabel->text(),
                 QStringLiteral("<h3><i>Error: cannot download data from server</i></h3>"));
        QCOMPARE(window->errorText, error);
        QCOMPARE(window->closeStatus, 1);
        // In the "not found" row the task file itself arrived, yet no page was built from it:
        // pages wait until the fetch list is in.
        QCOMPARE(window->pages.size(), 1);
        QVERIFY(window->topWidget()->isVisible());
        QCOMPARE(buttonRow(*window).visible, QStringLiteral("Cancel"));
    }

    void firstPageWithoutNextMovesOnByItself()
    {
        QByteArray task = setupTask;
        // The text includes "rhs" so that just the title page matches. Its Next button is gone,
        // and Cancel with it.
        task.replace("<next>1</next><cancel>1</cancel><rhs>Welcome</rhs>", "<rhs>Welcome</rhs>");
        startSetup(task);
        // The move isn't made at once: the title page is still current here and gives way within
        // five seconds.
        QCOMPARE(currentIndex(*window), 1);
        QTRY_COMPARE_WITH_TIMEOUT(currentIndex(*window), 2, 5000);
    }

    void geometryIsKeptBetweenRuns_data()
    {
        QTest::addColumn<QPoint>("storedPos");
        QTest::addColumn<QSize>("storedSize");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<QSize>("size");
        QTest::newRow("on screen") << QPoint(50, 60) << QSize(500, 300) << QPoint(50, 60) << QSize(500, 300);
        // A position that no screen covers drops the stored size as well: both fall back, to 200,
        // 200 and 400 by 400.
        QTest::newRow("on no screen") << QPoint(-9000, -9000) << QSize(500, 300) << QPoint(200, 200) << QSize(400, 400);
    }
    void geometryIsKeptBetweenRuns()
    {
        QFETCH(QPoint, storedPos);
        QFETCH(QSize, storedSize);
        QFETCH(QPoint, pos);
        QFETCH(QSize, size);
        {
            // The block ends before the window is made, so the destructor has written the values
            // out when the window reads them. Both names have to be those the window uses.
            QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "VORN", "duraza");
            settings.setValue("pos", storedPos);
            settings.setValue("size", storedSize);
        }
        window = std::make_unique<CSetupWindow>(true, "win64", Setup, false, QString(), nullptr);
        window->setTaskUrl(QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/no-such-vorn-task")));
        QCOMPARE(window->topWidget()->pos(), pos);
        QCOMPARE(window->topWidget()->size(), size);
        window->topWidget()->move(70, 80);
        window->topWidget()->resize(420, 430);
        // Ending the run stores the geometry, so it is read back after this. cleanup() calls
        // endRun() again, on a window that has already been ended.
        endRun(window);
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "VORN", "duraza");
        QCOMPARE(settings.value("pos").toPoint(), QPoint(70, 80));
        QCOMPARE(settings.value("size").toSize(), QSize(420, 430));
    }

    void taskLocationFromTheCommandLine_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QUrl>("location");
        QTest::newRow("web") << "https://mirror.example/vorn/" << QUrl("https://mirror.example/vorn/");
        QTest::newRow("absolute path") << "/srv/vorn data" << QUrl::fromLocalFile("/srv/vorn data");
        // A percent sign in a folder name is an ordinary character. If the text were read as a
        // URL, "x%41" in the next row would turn into "xA".
        QTest::newRow("percent in a folder name") << "/srv/vorn 100%" << QUrl::fromLocalFile("/srv/vorn 100%");
        QTest::newRow("percent and hex digits in a folder name")
            << "dist/x%41" << QUrl::fromLocalFile(QDir::current().absoluteFilePath("dist/x%41"));
        QTest::newRow("relative path") << "sub/dir" << QUrl::fromLocalFile(QDir::current().absoluteFilePath("sub/dir"));
        // Taken for a URL, "c:" would be a scheme, so a drive letter has to be told apart from
        // one.
        QTest::newRow("drive letter") << "c:/vorn" << QUrl::fromLocalFile("c:/vorn");
        QTest::newRow("file url") << "file:///srv/vorn" << QUrl::fromLocalFile("/srv/vorn");
    }
    void taskLocationFromTheCommandLine()
    {
        QFETCH(QString, uri);
        QFETCH(QUrl, location);
        window = std::make_unique<CSetupWindow>(true, "win64", Setup, false, QString(), nullptr);
        window->setTaskUrl(uri);
        QCOMPARE(window->taskUrl, location);
        window->setTaskUrl(QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/no-such-vorn-task")));
    }

    void creatorOfTheWrongKindBuildsNothing()
    {
        // Overrides the template that init() registered, so it must come before the run builds its
        // pages.
        registerPageTemplate(QStringLiteral("composition"), createFake<FakeDirPage>);
        // Besides keeping the line out of the output, this fails the test if the message doesn't
        // come.
        QTest::ignoreMessage(QtCriticalMsg, "page template \"composition\" built a page of the wrong kind");
        startSetup();
        QVERIFY(!window->selPage);
        QCOMPARE(window->pages.size(), 5);
        // The directory template uses the same fake class, so last may be the proper directory
        // page. That one may be in the list, the rejected one may not.
        QVERIFY(!window->pages.contains(FakeDirPage::last) || window->dirPage == FakeDirPage::last);
    }

    void fetchListKeysAndContents()
    {
        startSetup(R"(<task>
            <fetch type="directory">listing.txt</fetch>
            <fetch type="unpack_script" ref="a">a.bat</fetch>
            <fetch type="unpack_script" ref="b">b.bat</fetch>
            <fetch type="notes"><path>never.txt</path></fetch>
            <fetch type="unpack_exe">sub/unpack.bin</fetch>
            <fetch type="directory">listing2.txt</fetch>
            <page template="title"><next>1</next></page>
            <page template="composition" ignore="yes"/>
            <page template="directories" ignore="No"/>
            <page template="nonesuch"/>
          </task>)",
                   {{"a.bat", "script a"},
                    {"b.bat", "script b"},
                    {"sub/unpack.bin", QByteArray("\x7f" "ELF\0binary", 11)},
                    {"listing2.txt", "second listing"}});
        // The key is the type, or type and "ref" joined by a comma, so two scripts of one type
        // stay apart.
        QCOMPARE(window->fetchedData.value("unpack_script,b"), QByteArray("script b"));
        QCOMPARE(window->fetchedPaths.value("unpack_script,a"), QStringLiteral("a.bat"));
        QCOMPARE(window->fetchedPaths.value("unpack_script,b"), QStringLiteral("b.bat"));
        QCOMPARE(window->fetchedPaths.value("unpack_exe"), QStringLiteral("sub/unpack.bin"));
        // A later element with the same key replaces the earlier one.
        QCOMPARE(window->fetchedPaths.value("directory"), QStringLiteral("listing2.txt"));
        QCOMPARE(window->fetchedData.value("directory"), QByteArray("second listing"));
        // The length of 11 is given because of the zero byte in the middle, which would otherwise
        // end the text: 4 bytes, the zero, then 6.
        QCOMPARE(window->fetchedData.value("unpack_exe"), QByteArray("\x7f" "ELF\0binary", 11));
        // Six elements give four keys: "notes" has its path in a child element and is left out,
        // and the two "directory" elements share a key.
        QCOMPARE(window->fetchedData.size(), 4);
        QCOMPARE(window->fetchIndex, 5);
        // Only the title page: ignored, unknown and unregistered templates build nothing.
        QCOMPARE(window->pages.size(), 2);
        // Even ignore="No", with a capital, keeps the directory page from being built.
        QVERIFY(!window->selPage && !window->dirPage);
    }
};

VORN_TEST_MAIN(TestWizardWindow)
#include "tst_wizardwindow.moc"
