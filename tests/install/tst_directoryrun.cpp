// The directory page inside a Setup run: the window builds it from the task
// file, follows its verdicts with the Next button, asks it before moving on
// and has it store the path when the run ends.
#include "testmain.h"
#include "modalanswerer.h"

#include "../core/runhelpers.h"

#include "core/pageinterfaces.h"
#include "core/pagefactory.h"
#include "install/customlineedit.h"
#include "install/directorypage.h"
#include "install/installpages.h"
#include "platform/admin.h"
#include "platform/registry.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>

namespace {

// The directory page comes second, so a test has to press Next once on the title page before the
// page under test is the current one.
const char task[] = R"(<task>
  <page template="title"><next>1</next><cancel>1</cancel><rhs>Welcome</rhs></page>
  <page template="directories"><title>Where to?</title><back>1</back><next>1</next><cancel>1</cancel></page>
</task>)";

} // namespace

class TestDirectoryRun : public QObject
{
    Q_OBJECT

    QTemporaryDir scratch;
    // Declared before the window, so it is destroyed after it: the run takes its task file from
    // this folder's address.
    std::unique_ptr<TaskFolder> folder;
    std::unique_ptr<CSetupWindow> window;

    // Begins a fresh run and gives its directory page, or null on a timeout or when dirPage is
    // null or of another type. Callers check the result before using it.
    CDirectoryPage *start()
    {
        folder = std::make_unique<TaskFolder>();
        folder->write(QStringLiteral("sm_task.xml"), task);
        window = startRun(true, Setup, folder->url());
        // An error text ends the wait too, so a failed start does not use up the ten seconds.
        if (!QTest::qWaitFor([this] { return window->pages.size() > 2 || !window->errorText.isEmpty(); }, 10000))
            return nullptr;
        return qobject_cast<CDirectoryPage *>(window->dirPage);
    }

    void typeIntoEditor(CDirectoryPage *page, const QString &text)
    {
        // With everything selected, the first key replaces the proposed path; the page then sees
        // the text grow key by key, and only the verdict on the last state is checked.
        page->pathEdit->selectAll();
        QTest::keyClicks(page->pathEdit, text);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(scratch.isValid());
        // Both scopes point into the scratch folder before a run begins, as QSettings objects that
        // already exist would keep their old paths.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, scratch.filePath(QStringLiteral("user")));
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, scratch.filePath(QStringLiteral("machine")));
        registerInstallPages();
        platform::setAdminProbe([] { return false; });
    }
    void cleanupTestCase() { platform::setAdminProbe(nullptr); }
    // Runs after a failed check as well, so no window is left over for the next test.
    void cleanup() { endRun(window); }

    void runThroughThePageAndRememberThePath()
    {
        // A path stored earlier would be proposed instead of the default under the home folder.
        clearSettings();
        CDirectoryPage *page = start();
        QVERIFY(page);
        QCOMPARE(page->pathEdit->text(), QDir::homePath() + QStringLiteral("/VORN-9"));
        QCOMPARE(page->statusLabel->text(), QStringLiteral("Valid path (a new folder with writable parent)"));

        window->nextButton->click();
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(page));
        QVERIFY(window->nextButton->isEnabled());

        // The window's Next follows the verdict as the user types.
        const QString full = scratch.filePath(QStringLiteral("full"));
        // The subfolder is what makes "full" non-empty.
        QDir().mkpath(full + QStringLiteral("/something"));
        typeIntoEditor(page, full);
        QCOMPARE(page->statusLabel->text(), QStringLiteral("Invalid path (a non-empty folder)"));
        QVERIFY(!window->nextButton->isEnabled());

        const QString chosen = scratch.filePath(QStringLiteral("chosen"));
        QDir().mkpath(chosen);
        typeIntoEditor(page, chosen + QStringLiteral("/VORN-9"));
        QVERIFY(window->nextButton->isEnabled());

        // Next asks the page; with a clean path and a new folder nothing is
        // shown and nothing is created yet.
        vorntest::ModalAnswerer answerer;
        // No answer is queued, because the count must stay at 0.
        window->nextButton->click();
        QCOMPARE(answerer.count(), 0);
        QVERIFY(!QFileInfo::exists(chosen + QStringLiteral("/VORN-9")));

        // Ending the run stores the path; the next run proposes it.
        endRun(window);
        QCOMPARE(platform::readRegistryValue(QStringLiteral("HKEY_CURRENT_USER\\Software\\VORN-9"),
                                             QStringLiteral("InstallDir"))
                     .toString(),
                 chosen + QStringLiteral("/VORN-9"));
        page = start();
        QVERIFY(page);
        QCOMPARE(page->pathEdit->text(), chosen + QStringLiteral("/VORN-9"));
    }

    void revisingThePathKeepsTheUserOnThePage()
    {
        // Settings are not cleared here, so the proposed path may be the one stored by the test
        // above; typing replaces it either way.
        CDirectoryPage *page = start();
        QVERIFY(page);
        window->nextButton->click();
        // A blank leaves the path valid, so Next stays enabled and the question comes only on the
        // click.
        typeIntoEditor(page, scratch.filePath(QStringLiteral("with blank")));
        QVERIFY(window->nextButton->isEnabled());
        vorntest::ModalAnswerer answerer;
        // Queued before the click, since the box opens while the click is being handled.
        answerer.queueButton(QMessageBox::Yes);
        window->nextButton->click();
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.seen().first().text, QStringLiteral("Revise Installation Path"));
        // Yes means revising, so the window must not have moved on.
        QCOMPARE(window->currentPage(), static_cast<CSetupPage *>(page));
    }
};

VORN_TEST_MAIN(TestDirectoryRun)
#include "tst_directoryrun.moc"
