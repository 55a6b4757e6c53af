// A Setup run of the window on a task file in a local folder, as -uri names
// one: the registered component page is built from the task file and the
// fetched listing, and leaving it probes the required programs for real.
#include "componentclicks.h"
#include "modalanswerer.h"
#include "testmain.h"
#include "tests/core/fakepages.h"
#include "tests/core/runhelpers.h"

#include "install/compdata.h"
#include "install/installpages.h"
#include "install/selectionpage.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

namespace {

// Core is a "must" and needs sh. Extra is not chosen and needs a program that cannot be found, so
// leaving the page succeeds or fails depending on Extra alone. The fetch entry names the listing
// relative to the folder of the task file.
const char task[] = R"(<task>
  <fetch type="directory">listing.txt</fetch>
  <page template="title"><next>1</next><cancel>1</cancel><rhs>Welcome</rhs></page>
  <page template="composition"><back>1</back><next>1</next><cancel>1</cancel>
    <title>Choose {b}components{/b}</title>
    <item select="must"><name>Core</name><ref>core</ref><desc>The core</desc><size>5</size><open_url/>
      <subdir>VORN</subdir><name_pattern>core-</name_pattern><check_dependency>sh</check_dependency></item>
    <item><name>Extra</name><ref>extra</ref><desc>More</desc><size>1</size><open_url/>
      <subdir>VORN/extra</subdir><name_pattern>extra-</name_pattern>
      <check_dependency>vorn-no-such-program</check_dependency></item>
  </page>
  <page template="directories"><back>1</back><next>1</next><cancel>1</cancel></page>
</task>)";

// Written on Windows.
const char listing[] = "0cc175b9c0f1b6a831c399e269772661 5000 core-9.tgz\r\n"
                       "92eb5ffee6ae2fec3ad71c777531578f 1000 extra-9.tgz\r\n";

} // namespace

// Goes through one run from the title page to the directory page and back. The window and its
// folder are members so that cleanup() can take them down even when a check has ended the test
// early.
class TestSelectionRun : public QObject
{
    Q_OBJECT

    std::unique_ptr<CSetupWindow> window;
    // Holds the task file and the listing that the window reads, so cleanup() ends the run before
    // it lets go of the folder.
    std::unique_ptr<TaskFolder> folder;

private slots:
    void init()
    {
        // Starts from empty settings, so values stored by an earlier run cannot steer this one.
        // The templates are registered before the run starts, because the pages are made while the
        // task file is read.
        clearSettings();
        registerInstallPages();
        registerPageTemplate(QStringLiteral("directories"), createFake<FakeDirPage>);
    }
    void cleanup()
    {
        endRun(window);
        folder.reset();
        unregisterFakePages();
    }

    void setupRunReachesTheComponentPage()
    {
        folder = std::make_unique<TaskFolder>();
        folder->write(QStringLiteral("sm_task.xml"), task);
        folder->write(QStringLiteral("listing.txt"), listing);
        window = startRun(true, Setup, folder->url());
        // Waits for either outcome. A run that fails stops the waiting at once, and the next line
        // then shows its error text.
        QTRY_VERIFY_WITH_TIMEOUT(window->pages.size() > 1 || !window->errorText.isEmpty(), 10000);
        QVERIFY2(window->errorText.isEmpty(), qPrintable(window->errorText));

        auto *page = qobject_cast<CSelectionPage *>(window->selPage);
        QVERIFY(page);
        window->nextButton->click();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(page));
        QVERIFY(QTest::qWaitForWindowExposed(window->topWidget()));
        QCOMPARE(page->titleLabel->text(), QStringLiteral("Choose <b>components</b>"));
        QCOMPARE(page->tree->topLevelItemCount(), 2);
        QCOMPARE(page->tree->topLevelItem(1)->text(NameColumn), QStringLiteral("Extra"));
        // Follows the record from the component through its pattern to the file found in the
        // listing. The exact name also shows that the carriage return at the end of the line was
        // cut off.
        const CChunkData *core = page->components().at(0)->patterns.value(0)->files.value(0);
        QVERIFY(core);
        QCOMPARE(core->name, QStringLiteral("core-9.tgz"));
        QCOMPARE(core->md5, QStringLiteral("0cc175b9c0f1b6a831c399e269772661"));

        // A chosen component needs a program this machine lacks.
        clickComponent(page->tree, page->tree->topLevelItem(1));
        QCOMPARE(page->tree->topLevelItem(1)->text(ActionColumn), QStringLiteral("Add"));
        // Must exist before Next is clicked, since the click does not return while the message box
        // is open.
        vorntest::ModalAnswerer answerer;
        answerer.queueButton(QMessageBox::Ok);
        window->nextButton->click();
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.seen().first().text, QStringLiteral("Missing dependencies"));
        // The bold part holds the unknown program and nothing before it, so sh was looked for and
        // found.
        QVERIFY(answerer.seen().first().informativeText.contains(QStringLiteral("<b>vorn-no-such-program </b>")));
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(page));

        clickComponent(page->tree, page->tree->topLevelItem(1));
        window->nextButton->click();
        // Still one message box in all: with Extra unchecked, no second one came up on the way
        // out.
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(window->dirPage));
        // Leaving the page also settled which pattern Core is downloaded by.
        QCOMPARE(page->components().at(0)->pattern, page->components().at(0)->patterns.value(0));

        // Leaving the directory page tells the page what the folder holds:
        // nothing here, so nothing is chosen and Next waits for a choice.
        window->nextButton->click();
        window->backButton->click();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(page));
        // The visible Action column shows that the folder was taken as an installation. That is
        // why Core is unchecked below although the task file says "must".
        QVERIFY(!page->tree->isColumnHidden(ActionColumn));
        QCOMPARE(page->tree->topLevelItem(0)->checkState(NameColumn), Qt::Unchecked);
        QVERIFY(!window->nextButton->isEnabled());
        // Choosing Core again is an addition of 5 KB, and one addition is enough for Next.
        clickComponent(page->tree, page->tree->topLevelItem(0));
        QVERIFY(window->nextButton->isEnabled());
        QCOMPARE(page->statusLabel->text(), QStringLiteral("To install: 1 component(s), 5.0 KB\nTo uninstall: 0 component(s)"));
    }
};

VORN_TEST_MAIN(TestSelectionRun)
#include "tst_selectionrun.moc"
