// The directory page: proposal and stored values, the verdict on every kind
// of path, the path editor, the character check and the preparation of the
// folder with real processes holding it.
#include "testmain.h"
#include "childprocesses.h"
#include "envguard.h"
#include "modalanswerer.h"
#include "unprivileged.h"

#include "core/pagefactory.h"
#include "install/customlineedit.h"
#include "install/directorypage.h"
#include "install/installpages.h"
#include "platform/admin.h"
#include "platform/processes.h"
#include "platform/registry.h"

#include <QDomDocument>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <cerrno>
#include <memory>

#include <sched.h>
#include <sys/mount.h>

namespace {

// Carries the path of the shared folder into an unprivileged child process: childEnvironment()
// sets it and fixture() reads it there.
const char *const fixtureVariable = "VORN_TEST_DIR_FIXTURE";

// Set explicitly on what is created, because the umask would otherwise take the write bits from
// group and others, and the unprivileged user needs them.
const QFile::Permissions everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                    | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                                    | QFile::ExeOther;
// Lacks every write bit. Root is not held back by that, so tests that expect a refusal run as an
// unprivileged user.
const QFile::Permissions readOnly =
    QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

// Also serves as a marker: verdicts() derives from this text whether a row expects a locked page
// and an installation directory.
const QString installedVerdict = QStringLiteral(
    "VORN is already installed in this folder.\nThe Setup Manager is locked here until VORN is uninstalled or the "
    "folder is (re)moved.\n\nPress Next to install missing parts or uninstall parts of the current installation.");

// The document is static so that it outlives the element returned from it. The next call loads new
// content into the same document, so an element is to be used up before then.
QDomElement pageElement(const QString &inner)
{
    static QDomDocument document;
    document.setContent(QStringLiteral("<page template=\"directories\">%1</page>").arg(inner));
    return document.documentElement();
}

// The braces around "b" come out as HTML tags in the title label, and the two values of 1 give
// enabled Back and Next buttons, as proposalAndLayout() checks.
const QString standardPage = QStringLiteral("<title>Choose {b}the folder{/b}</title><back>1</back><next>1</next>");

// mkpath() accepts a folder that exists already, so a second call can just change its permissions.
// Only the last folder of the path gets them; parents created on the way keep what the umask
// leaves.
void makeDir(const QString &path, QFile::Permissions permissions = everyone)
{
    QDir().mkpath(path);
    QFile::setPermissions(path, permissions);
}

// The parent folder must exist; if the file cannot be opened, nothing is reported here. One byte
// is written so that the file is not empty.
void makeFile(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("x");
    file.setPermissions(everyone);
}

// This one file at this place is enough for the page to take the folder for an installation.
void makeInstallation(const QString &folder)
{
    makeDir(folder + QStringLiteral("/VORN/restore"));
    makeFile(folder + QStringLiteral("/VORN/restore/restores.xml"));
}

// A page with its frame, built and read as the window does it.
struct BuiltPage
{
    // Declared before the page, as is the window: the page is handed the addresses of both, and
    // members are destroyed in reverse order, so the page goes first.
    int runMode = Setup;
    QWidget window;
    std::unique_ptr<CDirectoryPage> page;

    // Takes ownership of `made` when it is given; such a page keeps the mode pointer it was
    // constructed with, and runMode is then not used.
    explicit BuiltPage(bool admin, const QString &inner = standardPage, CDirectoryPage *made = nullptr)
    {
        // The probe has to answer before readXml() runs. Two lambdas have two unrelated types, so
        // both are wrapped in AdminProbe to give the conditional one type.
        platform::setAdminProbe(admin ? platform::AdminProbe([] { return true; })
                                      : platform::AdminProbe([] { return false; }));
        page.reset(made ? made : new CDirectoryPage(&runMode));
        page->pageWidget(&window);
        page->buildPage();
        readOk = page->readXml(pageElement(inner));
        // The probe is taken away again once the page is read; the page has to remember the
        // answer, and elevated() is compared after this point.
        platform::setAdminProbe(nullptr);
    }
    QString verdict() const { return page->statusLabel->text(); }
    // QLineEdit::setText() does not emit textEdited, so the slot is called by hand to have the
    // text judged as if it had been typed.
    void type(const QString &text)
    {
        page->pathEdit->setText(text);
        page->onTextEdited(text);
    }
    bool readOk = false;
};

// A page whose renames fail on demand.
class StubbornPage : public CDirectoryPage
{
public:
    using CDirectoryPage::CDirectoryPage;
    // The error of every rename away from the folder; 0: it is done.
    int renameAwayError = 0;
    // How many renames back (the odd calls after the first) are to fail.
    int failingRenamesBack = 0;
    QStringList renames;

protected:
    // Tells the direction by the target: a name with "-moved-" is a rename away, anything else a
    // rename back. Returns an errno value, or 0 for success, like the method it replaces.
    int renameFolder(const QString &from, const QString &to) override
    {
        renames << from + QStringLiteral(" -> ") + to;
        // A set error is returned without touching the disk, so the folder stays in its place;
        // with 0 the real rename is done.
        if (to.contains(QLatin1String("-moved-")))
            return renameAwayError != 0 ? renameAwayError : CDirectoryPage::renameFolder(from, to);
        // Counts down to the real rename: with 1, the first attempt to put the folder back gives
        // EBUSY and the next one succeeds.
        if (failingRenamesBack > 0) {
            --failingRenamesBack;
            return EBUSY;
        }
        return CDirectoryPage::renameFolder(from, to);
    }
};

// A mount namespace of this thread's own, in which nothing is shared with
// the system's, so that what is mounted here is seen nowhere else.  Empty
// when there is one, else why there cannot be.
QString ownMountNamespace()
{
    // The static is initialised on the first call only, so the thread leaves the system's
    // namespace once and later calls get the same answer.
    static QString why = [] {
        // Must come before the mount call below; otherwise that call would change the system's own
        // mounts.
        if (::unshare(CLONE_NEWNS) != 0)
            return QStringLiteral("no mount namespace of its own: ") + qt_error_string(errno);
        // A new namespace starts as a copy whose mounts may still pass changes on to the system.
        // Making everything from "/" downwards private stops that.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return QStringLiteral("mounts cannot be made private: ") + qt_error_string(errno);
        return QString();
    }();
    return why;
}

} // namespace

// Tests build a page, mostly through BuiltPage, give it a path by type(), simulated keys or stored
// values, and compare the verdict, the locking, the messages and the state on disk. Folders come
// from two places: the shared tree laid out once in initTestCase(), and fresh(), which makes a new
// one for each call. What depends on missing write access runs in an unprivileged child process
// that finds the shared tree through the environment.
class TestDirectoryPage : public QObject
{
    Q_OBJECT

    vorntest::SharedDir shared;
    QTemporaryDir scratch;
    // Ended in cleanup(), so that a process started by one test does not go on holding a folder
    // during the next.
    vorntest::ChildProcesses children;
    // One counter for init() and fresh(), so names in the scratch folder do not repeat. In the
    // first test init() takes "stores1", and a following fresh("cwd") makes "2-cwd".
    int round = 0;

    // In the child process `shared` is an object of its own, which initTestCase() leaves unfilled;
    // the tree to use is the parent's, named by the variable.
    QString fixture() const
    {
        return vorntest::isUnprivilegedChild() ? qEnvironmentVariable(fixtureVariable) : shared.path();
    }
    QMap<QString, QString> childEnvironment() const { return {{QString::fromLatin1(fixtureVariable), fixture()}}; }

    QString fresh(const QString &name)
    {
        const QString path = scratch.filePath(QStringLiteral("%1-%2").arg(++round).arg(name));
        QDir().mkpath(path);
        // canonicalFilePath() is empty for a path that does not exist, so the folder is created
        // first. Resolving links keeps the result comparable with the paths that the page works
        // out from the working directory.
        return QFileInfo(path).canonicalFilePath();
    }

    // The programs started are `sleep` or copies of it, so "30" is the seconds they run unless
    // they are ended sooner.
    QProcess *start(const QString &program, const QString &workingDirectory)
    {
        return children.start(program, {QStringLiteral("30")}, workingDirectory);
    }

    static QString copyOfSleep(const QString &target) { return vorntest::ChildProcesses::copyOfSleep(target); }

    // `named` is the separator as the message words it, quotes included. A failed comparison
    // returns from this helper only, and the calling test goes on.
    static void checkSeparatorRefusal(const vorntest::SeenModal &seen, const QString &path, const QString &named)
    {
        QCOMPARE(seen.icon, int(QMessageBox::Critical));
        QCOMPARE(seen.text, QStringLiteral("Unusable Installation Path"));
        // The two-argument arg() replaces both places in one pass, so a percent sign in the path
        // is not taken for a place marker.
        QCOMPARE(seen.informativeText,
                 QStringLiteral("The installation path\n\n%1\n\nholds %2, which the installation script reads as a "
                                "separator. Please choose a path without it.")
                     .arg(path, named));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(scratch.isValid());
        // Comes before the early return, so that the child process has the page templates
        // registered as well.
        registerInstallPages();
        if (vorntest::isUnprivilegedChild())
            return;
        // Reachable by the unprivileged user: "free" is writable for all,
        // "locked" for nobody but root.
        QVERIFY(shared.isValid());
        const QString root = shared.path();
        makeDir(root + QStringLiteral("/free"));
        makeDir(root + QStringLiteral("/free/empty"));
        // Its single entry is hidden, which the page counts as empty.
        makeDir(root + QStringLiteral("/free/hidden"));
        makeFile(root + QStringLiteral("/free/hidden/.profile"));
        makeDir(root + QStringLiteral("/free/VORN-9"));
        makeFile(root + QStringLiteral("/free/VORN-9/left.dll"));
        // Holds nothing but a folder with the product's name, which gets a hint of its own in the
        // verdict.
        makeDir(root + QStringLiteral("/free/holder/VORN-9"));
        makeDir(root + QStringLiteral("/free/full"));
        makeFile(root + QStringLiteral("/free/full/a.txt"));
        makeInstallation(root + QStringLiteral("/free/inst"));
        makeFile(root + QStringLiteral("/free/file.txt"));
        // The inner folder is created while its parent can still be written to. The next call
        // finds "locked" in place and merely takes away the write bits.
        makeDir(root + QStringLiteral("/locked/target"));
        makeDir(root + QStringLiteral("/locked"), readOnly);
        makeDir(root + QStringLiteral("/lockedinst"));
        // The same order again: the installation is laid out first and its folder made read-only
        // afterwards.
        makeInstallation(root + QStringLiteral("/lockedinst"));
        QFile::setPermissions(root + QStringLiteral("/lockedinst"), readOnly);
    }

    // Runs before every test function and every data row. Each gets new, empty places for the
    // user's and the system's INI settings, so no stored value reaches the next one.
    void init()
    {
        const QString stores = scratch.filePath(QStringLiteral("stores%1").arg(++round));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, stores + QStringLiteral("/user"));
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, stores + QStringLiteral("/machine"));
    }

    // Runs after a failed test too, where an early return has skipped the rest of the function.
    // withoutWindowThePageHasNoPath() leaves its probe set and relies on the reset here.
    void cleanup()
    {
        platform::setAdminProbe(nullptr);
        children.endAll();
    }

    void registeredForItsTemplate()
    {
        int mode = Setup;
        std::unique_ptr<CSetupPage> page(createRegisteredPage(QStringLiteral("directories"), &mode));
        QVERIFY(qobject_cast<CSetupDirPage *>(page.get()));
        QCOMPARE(page->pageType(), int(DirPage));
        // indexOfSlot() gives -1 unless a slot with exactly this normalised signature is known to
        // the meta-object system, so renaming one or changing its parameter fails here.
        QCOMPARE(page->metaObject()->indexOfSlot("browseClicked()") >= 0, true);
        QCOMPARE(page->metaObject()->indexOfSlot("onTextEdited(QString)") >= 0, true);
    }

    void proposalAndLayout_data()
    {
        QTest::addColumn<bool>("admin");
        QTest::addColumn<QString>("proposal");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("adminHint");
        // The administrator differs from the user in all four values: the proposed folder, the
        // settings group, the registry key and whether the hint is shown.
        QTest::newRow("user") << false << QDir::homePath() + QStringLiteral("/VORN-9") << "directories"
                              << "HKEY_CURRENT_USER\\Software\\VORN-9" << true;
        QTest::newRow("administrator") << true << "/opt/VORN-9" << "dirs_admin"
                                       << "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\VORN-9" << false;
    }
    void proposalAndLayout()
    {
        QFETCH(bool, admin);
        QFETCH(QString, proposal);
        QFETCH(QString, group);
        QFETCH(QString, key);
        QFETCH(bool, adminHint);
        BuiltPage built(admin);
        QVERIFY(built.readOk);
        CDirectoryPage &page = *built.page;
        // The probe was removed when BuiltPage was finished, so this shows that the answer was
        // kept.
        QCOMPARE(page.elevated(), admin);
        QCOMPARE(page.pathEdit->text(), proposal);
        QCOMPARE(page.settingsGroup(), group);
        QCOMPARE(page.registryKey(), key);
        QCOMPARE(page.productKey(), QStringLiteral("VORN-9"));
        QVERIFY(!page.modifyRcFiles());
        QCOMPARE(page.titleLabel->text(), QStringLiteral("Choose <b>the folder</b>"));
        QCOMPARE(page.browseButton->text(), QStringLiteral("browse"));
        QCOMPARE(page.nextButtonState(), Enabled);
        QCOMPARE(page.backButtonState(), Enabled);
        bool hintShown = false;
        // Looks through every label in the window, so the row without a hint proves that no label
        // has the text, not just that one is hidden.
        for (QLabel *label : built.window.findChildren<QLabel *>())
            hintShown |= label->text() == QLatin1String("Run as Administrator to install for all users");
        QCOMPARE(hintShown, adminHint);
    }

    // Reading fails as a whole without a title, and the title label tells the user so. A page
    // without a window accepts the same XML, as the next test shows.
    void missingTitleIsAnXmlError()
    {
        BuiltPage built(false, QStringLiteral("<next>1</next>"));
        QVERIFY(!built.readOk);
        QCOMPARE(built.page->titleLabel->text(), QStringLiteral("XML error"));
    }

    // pageWidget() is not called, so there is no editor to hold a path. Such a page reads and
    // stores no settings, gives empty paths, and lets both checks before Next succeed, so that a
    // run without a window is not held up.
    void withoutWindowThePageHasNoPath()
    {
        int mode = CheckSilent;
        CDirectoryPage page(&mode);
        page.buildPage();
        // Set after construction and buildPage(), yet elevated() reports it: neither of those
        // steps fixes the answer.
        platform::setAdminProbe([] { return true; });
        QVERIFY(page.readXml(pageElement(QStringLiteral("<next>1</next>"))));
        QVERIFY(page.elevated());
        QCOMPARE(page.nextButtonState(), Enabled);
        QSettings settings(scratch.filePath(QStringLiteral("headless.ini")), QSettings::IniFormat);
        page.loadSettings(&settings);
        page.saveSettings(&settings);
        settings.sync();
        // Saving must not write an empty destination, which a later run would load as its path.
        QVERIFY(settings.allKeys().isEmpty());
        QVERIFY(page.path().isEmpty());
        QVERIFY(page.tempDir().isEmpty());
        QVERIFY(page.installDir().isEmpty());
        QVERIFY(page.checkPathCharacters());
        QVERIFY(page.prepareDirectory());
    }

    // Paths are relative to the shared tree. `browse` is handed to checkPath(), `unprivileged`
    // marks rows that root would pass, and `editorAfter` names the path the page is to propose
    // instead; empty means the given path stays.
    void verdicts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("browse");
        QTest::addColumn<bool>("unprivileged");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<bool>("next");
        QTest::addColumn<QString>("editorAfter");

        const QString newFolder = QStringLiteral("Valid path (a new folder with writable parent)");
        const QString nonEmpty = QStringLiteral("Invalid path (a non-empty folder)");
        QTest::newRow("new folder in a writable one") << "free/new" << false << false << newFolder << true << "";
        QTest::newRow("two new levels") << "free/new/deeper" << false << false
                                        << "Invalid path (non-existent parent for a new folder)" << false << "";
        QTest::newRow("new folder in a locked one") << "locked/new" << false << true
                                                    << "Invalid path (non-writable parent for a new folder)" << false
                                                    << "";
        QTest::newRow("locked folder") << "locked" << false << true << "Invalid path (non-writeble folder)" << false
                                       << "";
        // Missing write access is judged before the installation is recognised: this folder holds
        // one, but the page neither reports it nor locks.
        QTest::newRow("locked installation") << "lockedinst" << false << true
                                             << "Invalid path (non-writeble folder)" << false << "";
        QTest::newRow("installation") << "free/inst" << false << false << installedVerdict << true << "";
        QTest::newRow("empty folder") << "free/empty" << false << false << "Valid path (empty writable folder)"
                                      << true << "";
        QTest::newRow("only hidden entries") << "free/hidden" << false << false
                                             << "Valid path (empty writable folder)" << true << "";
        QTest::newRow("remains of an installation")
            << "free/VORN-9" << false << false
            << nonEmpty + "\nThe folder name suggests it contains remains of incompletely removed VORN installation."
            << false << "";
        // Browsed to and not empty, yet no subfolder is proposed, because "VORN-9" is already
        // there; the verdict points to it instead.
        QTest::newRow("holds the product folder")
            << "free/holder" << true << false
            << nonEmpty + "\nCheck whether VORN suite is already installed in the subfolder VORN-9" << false << "";
        // Browsing to a non-empty folder appends "/VORN-9" and judges that new path. The next row
        // shows that the same folder, when typed, is refused as it stands.
        QTest::newRow("non-empty, browsed") << "free/full" << true << false << newFolder << true
                                            << "free/full/VORN-9";
        QTest::newRow("non-empty, typed") << "free/full" << false << false << nonEmpty << false << "";
        QTest::newRow("a file") << "free/file.txt" << false << false << "Invalid path (not a folder)" << false << "";
        const QString separator = QStringLiteral("Invalid path (it holds %1, which the installation script reads as a "
                                                 "separator)");
        // The parent is writable and the folder is new, so the character alone causes the refusal.
        QTest::newRow("new folder with a tilde") << "free/a~b" << false << false << separator.arg("\"~\"") << false
                                                 << "";
        QTest::newRow("new folder with a colon") << "free/a:b" << false << false << separator.arg("\":\"") << false
                                                 << "";
        // Cleaned before it is judged: "free/full/../empty/" stands for "free/empty", so the
        // non-empty "full" plays no part.
        QTest::newRow("unclean path") << "free/full/../empty/" << false << false
                                      << "Valid path (empty writable folder)" << true << "";
    }
    void verdicts()
    {
        QFETCH(QString, path);
        QFETCH(bool, browse);
        QFETCH(bool, unprivileged);
        QFETCH(QString, verdict);
        QFETCH(bool, next);
        QFETCH(QString, editorAfter);
        if (unprivileged)
            VORN_RUN_UNPRIVILEGED(childEnvironment());

        BuiltPage built(false);
        CDirectoryPage &page = *built.page;
        const QString absolute = fixture() + QLatin1Char('/') + path;
        page.pathEdit->setText(absolute);
        // Called directly, so that a row can choose `browse`. The editor is filled beforehand by
        // setText(), which does not start a check by way of textEdited.
        page.checkPath(absolute, browse);
        QCOMPARE(built.verdict(), verdict);
        QCOMPARE(page.nextButtonState(), next ? Enabled : Disabled);

        const bool installation = verdict == installedVerdict;
        QCOMPARE(page.installedHere, installation ? 1 : 0);
        // checkPath() locks the page at once when it finds an installation; typing gives the same
        // verdict without the lock, as typingPastAnInstallationDoesNotLock() shows.
        QCOMPARE(page.pathEdit->isReadOnly(), installation);
        QCOMPARE(page.browseButton->isEnabled(), !installation);
        // Stays empty unless there is an installation; otherwise it is the "VORN" folder inside
        // the cleaned path.
        QCOMPARE(page.installDir(),
                 installation ? QDir::cleanPath(absolute) + QStringLiteral("/VORN") : QString());
        if (!editorAfter.isEmpty()) {
            const QString proposal = fixture() + QLatin1Char('/') + editorAfter;
            QCOMPARE(page.pathEdit->text(), proposal);
            // The appended part is selected, so the user can type over it and keep the chosen
            // folder.
            QCOMPARE(page.pathEdit->selectedText(), QStringLiteral("/VORN-9"));
            QCOMPARE(page.path(), proposal);
        } else {
            QCOMPARE(page.path(), QDir::cleanPath(absolute));
        }
    }

    // Typing on past a folder that holds an installation ("…/inst" on the
    // way to "…/inst2") is never caught there: the verdict follows, and the
    // page locks only on a path the user settles on.
    void typingPastAnInstallationDoesNotLock()
    {
        BuiltPage built(false);
        CDirectoryPage &page = *built.page;
        const QString inst = fixture() + QStringLiteral("/free/inst");
        page.pathEdit->setText(fixture() + QStringLiteral("/free/"));
        page.pathEdit->setFocus();
        // Simulated keys emit textEdited for every character, so the page judges each intermediate
        // path, down to the one that holds an installation.
        QTest::keyClicks(page.pathEdit, QStringLiteral("inst"));
        QCOMPARE(built.verdict(), installedVerdict);
        QCOMPARE(page.installDir(), inst + QStringLiteral("/VORN"));
        QTest::keyClicks(page.pathEdit, QStringLiteral("2"));
        QCOMPARE(page.pathEdit->text(), inst + QStringLiteral("2"));
        QCOMPARE(built.verdict(), QStringLiteral("Valid path (a new folder with writable parent)"));
        QVERIFY(!page.pathEdit->isReadOnly());
        QVERIFY(page.browseButton->isEnabled());
        // The directory found one character earlier must be forgotten, or the page would go on
        // pointing to an installation that the path no longer names.
        QCOMPARE(page.installDir(), QString());
        // Leaving a new folder settles nothing that locks.
        emit page.pathEdit->editingFinished();
        QVERIFY(!page.pathEdit->isReadOnly());
    }

    // Each way of settling on a folder that holds an installation locks the
    // page to it: leaving the field (or Return), Next, Browse; the path given
    // at the start does too (storedValuesAndTheirPrecedence).
    void settlingOnAnInstallationLocksThePage_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("leaving the field") << "leave";
        QTest::newRow("Return") << "return";
        QTest::newRow("Next") << "next";
        QTest::newRow("Browse") << "browse";
    }
    void settlingOnAnInstallationLocksThePage()
    {
        QFETCH(QString, how);
        BuiltPage built(false);
        CDirectoryPage &page = *built.page;
        const QString inst = fixture() + QStringLiteral("/free/inst");
        vorntest::ModalAnswerer answerer;
        if (how == QLatin1String("browse")) {
            // The dialog starts in the folder the editor names.
            built.type(fixture() + QStringLiteral("/free"));
            // Queued before browseClicked(), which does not return until its dialog is closed.
            answerer.queue([inst](QWidget *modal) {
                if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
                    dialog->setDirectory(inst);
                    // QFileDialog::accept() is protected, while the same virtual function is
                    // public in QDialog; the cast makes it callable.
                    static_cast<QDialog *>(dialog)->accept();
                }
            });
            page.browseClicked();
        } else {
            page.pathEdit->clear();
            page.pathEdit->setFocus();
            QTest::keyClicks(page.pathEdit, inst);
            QVERIFY(!page.pathEdit->isReadOnly());
            // The signal is emitted by hand in place of a real loss of focus. For Next,
            // checkPathCharacters() is called, which has to lock the page and succeed without a
            // message, since no answer is queued.
            if (how == QLatin1String("leave"))
                emit page.pathEdit->editingFinished();
            else if (how == QLatin1String("return"))
                QTest::keyClick(page.pathEdit, Qt::Key_Return);
            else
                QVERIFY(page.checkPathCharacters());
        }
        QCOMPARE(built.verdict(), installedVerdict);
        QVERIFY(page.pathEdit->isReadOnly());
        QVERIFY(!page.browseButton->isEnabled());
        QCOMPARE(page.installDir(), inst + QStringLiteral("/VORN"));
    }

    void installationLocksThePage()
    {
        BuiltPage built(false);
        CDirectoryPage &page = *built.page;
        const QString inst = fixture() + QStringLiteral("/free/inst");
        built.type(inst);
        emit page.pathEdit->editingFinished();
        QVERIFY(page.pathEdit->isReadOnly());
        // Typing is refused by the editor now; the folder stays.
        QTest::keyClicks(page.pathEdit, QStringLiteral("x"));
        QCOMPARE(page.pathEdit->text(), inst);
        QCOMPARE(page.installDir(), inst + QStringLiteral("/VORN"));
        // The temporary folder lies beside "VORN" in the chosen folder, not inside it.
        QCOMPARE(page.tempDir(), inst + QStringLiteral("/vornsm_tmp"));
        QVERIFY(!page.browseButton->isEnabled());
    }

    void relativeAndEmptyPathsUseTheWorkingDirectory()
    {
        const QString base = fresh(QStringLiteral("cwd"));
        QDir().mkpath(base + QStringLiteral("/sub"));
        // The working directory belongs to the whole process, so it is put back at the end for the
        // tests that follow.
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(base));
        BuiltPage built(false);
        CDirectoryPage &page = *built.page;

        // With base as working directory this means base/newone, and its parent base is writable.
        // The path does not need "newone" to exist.
        built.type(QStringLiteral("sub/../newone"));
        QCOMPARE(built.verdict(), QStringLiteral("Valid path (a new folder with writable parent)"));
        // Moving elsewhere afterwards changes nothing: the judged path holds.
        QVERIFY(QDir::setCurrent(scratch.path()));
        // The path was made absolute when it was judged. Resolved again now, it would point into
        // the scratch folder, and the installation would go somewhere the user never saw approved.
        QCOMPARE(page.path(), base + QStringLiteral("/newone"));
        QCOMPARE(page.tempDir(), base + QStringLiteral("/newone/vornsm_tmp"));

        // The empty editor stands for the working directory itself.
        QVERIFY(QDir::setCurrent(base + QStringLiteral("/sub")));
        built.type(QString());
        QCOMPARE(built.verdict(), QStringLiteral("Valid path (empty writable folder)"));
        QCOMPARE(page.path(), base + QStringLiteral("/sub"));
        QDir::setCurrent(before);
    }

    void typedBackslashBecomesSlash()
    {
        BuiltPage built(false);
        CustomLineEdit *edit = built.page->pathEdit;
        edit->clear();
        // The editor turns each backslash into a slash as it is typed, so the text and the verdict
        // both see "/tmp/a".
        QTest::keyClicks(edit, QStringLiteral("\\tmp\\a"));
        QCOMPARE(edit->text(), QStringLiteral("/tmp/a"));
        // The verdict follows the typing.
        QCOMPARE(built.verdict(), QStringLiteral("Valid path (a new folder with writable parent)"));
        // Keys other than the backslash still work as usual: Backspace takes away the "a" alone.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->text(), QStringLiteral("/tmp/"));
        // Text set by the program keeps its backslashes.
        edit->setText(QStringLiteral("a\\b"));
        QCOMPARE(edit->text(), QStringLiteral("a\\b"));
    }

    void browseProposesAFolderInsideTheChosenOne()
    {
        BuiltPage built(false);
        CDirectoryPage &page = *built.page;
        const QString chosen = fixture() + QStringLiteral("/free/full");
        // The dialog starts in the folder the editor names.
        built.type(fixture());
        vorntest::ModalAnswerer answerer;
        answerer.queue([chosen](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            if (!dialog)
                return;
            dialog->setDirectory(chosen);
            // Called through QDialog because QFileDialog::accept() is protected.
            static_cast<QDialog *>(dialog)->accept();
        });
        page.browseClicked();
        // Proves that the dialog did open; without it the checks below could pass or fail for
        // another reason.
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(page.pathEdit->text(), chosen + QStringLiteral("/VORN-9"));
        QCOMPARE(page.pathEdit->selectedText(), QStringLiteral("/VORN-9"));
        QCOMPARE(page.nextButtonState(), Enabled);

        // A cancelled dialog leaves everything as it was.
        answerer.queue([](QWidget *modal) {
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
        });
        page.browseClicked();
        // Still the proposal from the first round: a rejected dialog must neither clear the editor
        // nor append the product folder once more.
        QCOMPARE(page.pathEdit->text(), chosen + QStringLiteral("/VORN-9"));
    }

    // `asks` stands for the question whether to revise the path: Yes returns to the page, No keeps
    // the path. `refused` names a separator that brings a second message and ends in false in
    // spite of No.
    void pathCharacters_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<bool>("result");
        // Nothing is asked here, so the answer 0 is never queued.
        QTest::newRow("plain") << "/opt/VORN-9_a.b" << false << 0 << "" << true;
        QTest::newRow("blank, revise") << "/opt/my dir" << true << int(QMessageBox::Yes) << "" << false;
        QTest::newRow("blank, keep") << "/opt/my dir" << true << int(QMessageBox::No) << "" << true;
        QTest::newRow("backslash") << "/opt/a\\b" << true << int(QMessageBox::No) << "" << true;
        // Yes ends the check at the question, so the colon in this path does not lead to the
        // second message.
        QTest::newRow("lower-case drive") << "c:/x" << true << int(QMessageBox::Yes) << "" << false;
        QTest::newRow("accented letter") << QString::fromUtf8("/opt/caf\xc3\xa9") << true << int(QMessageBox::Yes)
                                         << "" << false;
        // Pasted text keeps its line feed.
        QTest::newRow("trailing line feed, revise") << "/opt/new\n" << true << int(QMessageBox::Yes) << "" << false;
        // Kept, the separators of the installation script's parameter file
        // still keep the user on the page.
        QTest::newRow("trailing line feed, keep") << "/opt/new\n" << true << int(QMessageBox::No) << "a line break"
                                                 << false;
        QTest::newRow("tilde, keep") << "/opt/VORN~9" << true << int(QMessageBox::No) << "\"~\"" << false;
        QTest::newRow("colon, keep") << "/opt/a:b" << true << int(QMessageBox::No) << "\":\"" << false;
        QTest::newRow("caret at the end, keep") << "/opt/a^" << true << int(QMessageBox::No)
                                               << "\"^\" at the end of a line" << false;
        // A caret is a separator only at the end of a line, so this path may be kept where
        // "/opt/a^" may not.
        QTest::newRow("caret inside, keep") << "/opt/a^b" << true << int(QMessageBox::No) << "" << true;
    }
    void pathCharacters()
    {
        QFETCH(QString, path);
        QFETCH(bool, asks);
        QFETCH(int, answer);
        QFETCH(QString, refused);
        QFETCH(bool, result);
        BuiltPage built(false);
        built.type(path);
        vorntest::ModalAnswerer answerer;
        // Answers are used in the order they are queued: first the question, then the refusal,
        // which has nothing but an Ok button to press.
        if (asks)
            answerer.queueButton(QMessageBox::StandardButton(answer));
        if (!refused.isEmpty())
            answerer.queueButton(QMessageBox::Ok);
        QCOMPARE(built.page->checkPathCharacters(), result);
        // The tilde row gives 1 + 1 = 2 messages, a kept blank gives 1 and the plain path gives 0.
        QCOMPARE(answerer.count(), (asks ? 1 : 0) + (refused.isEmpty() ? 0 : 1));
        if (asks) {
            QCOMPARE(answerer.seen().first().text, QStringLiteral("Revise Installation Path"));
            QVERIFY(answerer.seen().first().informativeText.startsWith(
                QStringLiteral("Many VORN programs require that the installation path components contain only")));
        }
        if (!refused.isEmpty())
            checkSeparatorRefusal(answerer.seen().last(), path, refused);
    }

    void installationSkipsTheCharacterCheck()
    {
        // The blank in the name would raise the question for a new folder. An installation that
        // exists keeps its path, so nothing is asked and no answer is queued.
        const QString odd = fresh(QStringLiteral("odd name"));
        makeInstallation(odd);
        BuiltPage built(false);
        built.type(odd);
        vorntest::ModalAnswerer answerer;
        QVERIFY(built.page->checkPathCharacters());
        QCOMPARE(answerer.count(), 0);
    }

    // It cannot be installed into: the verdict says why as the path is
    // typed, the page is not locked to it, and Next refuses it all the same.
    void installationWithASeparatorIsRefused()
    {
        const QString odd = fresh(QStringLiteral("VORN~9"));
        makeInstallation(odd);
        BuiltPage built(false);
        built.type(odd);
        // Settling on the path would lock the page to any other installation; here the user has to
        // stay free to choose another folder.
        emit built.page->pathEdit->editingFinished();
        QCOMPARE(built.verdict(), QStringLiteral("Invalid path (it holds \"~\", which the installation script reads "
                                                 "as a separator)"));
        QCOMPARE(built.page->nextButtonState(), Disabled);
        QCOMPARE(built.page->installedHere, 0);
        QVERIFY(!built.page->pathEdit->isReadOnly());
        vorntest::ModalAnswerer answerer;
        // No keeps the path at the question, and Ok then closes the refusal that follows.
        answerer.queueButton(QMessageBox::No);
        answerer.queueButton(QMessageBox::Ok);
        QVERIFY(!built.page->checkPathCharacters());
        QCOMPARE(answerer.count(), 2);
        checkSeparatorRefusal(answerer.seen().last(), odd, QStringLiteral("\"~\""));
    }

    // `above` puts the program inside an installation, and `vorn` is the value of the environment
    // variable relative to the base folder. Together the rows fix the order: installation above
    // the program, then VORN, then registry, then setting, then proposal.
    void storedValuesAndTheirPrecedence_data()
    {
        QTest::addColumn<bool>("admin");
        QTest::addColumn<bool>("setting");
        QTest::addColumn<bool>("registry");
        QTest::addColumn<bool>("above");
        QTest::addColumn<QString>("vorn");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing stored") << false << false << false << false << "" << "proposal";
        QTest::newRow("setting") << false << true << false << false << "" << "setting";
        QTest::newRow("registry over setting") << false << true << true << false << "" << "registry";
        QTest::newRow("registry alone") << false << false << true << false << "" << "registry";
        QTest::newRow("installation above the program") << false << true << true << true << "" << "above";
        QTest::newRow("through VORN") << false << true << true << false << "envsuite/VORN" << "envsuite";
        // VORN counts only if an installation is found there. This folder exists but holds none,
        // so the search falls through to the registry.
        QTest::newRow("VORN without an installation") << false << true << true << false << "nothing/VORN"
                                                      << "registry";
        QTest::newRow("above wins over VORN") << false << true << true << true << "envsuite/VORN" << "above";
        QTest::newRow("administrator: own group and key") << true << true << true << false << "" << "registry";
        QTest::newRow("administrator: setting alone") << true << true << false << false << "" << "setting";
    }
    void storedValuesAndTheirPrecedence()
    {
        QFETCH(bool, admin);
        QFETCH(bool, setting);
        QFETCH(bool, registry);
        QFETCH(bool, above);
        QFETCH(QString, vorn);
        QFETCH(QString, expected);

        const QString base = fresh(QStringLiteral("stored"));
        const QString settingPath = base + QStringLiteral("/fromsetting");
        const QString registryPath = base + QStringLiteral("/fromregistry");
        makeInstallation(base + QStringLiteral("/suite"));
        const QString program = base + QStringLiteral("/suite/VORN/bin");
        // As deep as the other program folder but without an installation above it, so the two
        // rows differ in nothing else.
        const QString plainProgram = base + QStringLiteral("/elsewhere/bin");
        QDir().mkpath(program);
        QDir().mkpath(plainProgram);
        makeInstallation(base + QStringLiteral("/envsuite"));
        QDir().mkpath(base + QStringLiteral("/nothing/VORN"));

        // The other view's values must never be taken.
        const QString ownGroup = admin ? QStringLiteral("dirs_admin") : QStringLiteral("directories");
        const QString otherGroup = admin ? QStringLiteral("directories") : QStringLiteral("dirs_admin");
        const QString ownKey = admin ? QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\VORN-9")
                                     : QStringLiteral("HKEY_CURRENT_USER\\Software\\VORN-9");
        const QString otherKey = admin ? QStringLiteral("HKEY_CURRENT_USER\\Software\\VORN-9")
                                       : QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\VORN-9");
        QSettings settings(base + QStringLiteral("/settings.ini"), QSettings::IniFormat);
        // Stored for every row under the group and key of the other kind of user. If the page read
        // either, a "wrong" path would turn up in the comparison.
        settings.setValue(otherGroup + QStringLiteral("/destination"), base + QStringLiteral("/wrong1"));
        QVERIFY(platform::writeRegistryValue(otherKey, QStringLiteral("InstallDir"), base + QStringLiteral("/wrong2")));
        if (setting)
            settings.setValue(ownGroup + QStringLiteral("/destination"), settingPath);
        if (registry)
            QVERIFY(platform::writeRegistryValue(ownKey, QStringLiteral("InstallDir"), registryPath));

        vorntest::EnvGuard guard("VORN");
        // Removed when a row gives no value, since a VORN inherited from the environment of the
        // test run would change the outcome.
        if (vorn.isEmpty())
            qunsetenv("VORN");
        else
            qputenv("VORN", QFile::encodeName(base + QLatin1Char('/') + vorn));

        BuiltPage built(admin);
        // Read before loadSettings(), which may replace it in the editor.
        const QString proposal = built.page->pathEdit->text();
        // Has to come before loadSettings(), which looks for an installation starting from this
        // folder.
        built.page->setProgramDirectory(above ? program : plainProgram);
        built.page->loadSettings(&settings);

        // Translates the short names of the data rows into paths that exist only at run time. An
        // unknown name would give an empty string and fail the comparison.
        const QMap<QString, QString> outcomes{{QStringLiteral("proposal"), proposal},
                                              {QStringLiteral("setting"), settingPath},
                                              {QStringLiteral("registry"), registryPath},
                                              {QStringLiteral("above"), base + QStringLiteral("/suite")},
                                              {QStringLiteral("envsuite"), base + QStringLiteral("/envsuite")}};
        QCOMPARE(built.page->pathEdit->text(), outcomes.value(expected));
        // The loaded path was judged at once.
        QVERIFY(!built.verdict().isEmpty());
        // Only these two paths have an installation on disk; the setting and registry paths were
        // never created.
        const bool found = expected == QLatin1String("above") || expected == QLatin1String("envsuite");
        QCOMPARE(built.page->installedHere, found ? 1 : 0);
    }

    void savingWritesTheSettingAndTheRegistryValue_data()
    {
        QTest::addColumn<bool>("admin");
        QTest::newRow("user") << false;
        QTest::newRow("administrator") << true;
    }
    void savingWritesTheSettingAndTheRegistryValue()
    {
        QFETCH(bool, admin);
        const QString base = fresh(QStringLiteral("save"));
        BuiltPage built(admin);
        // The trailing slash is there to show that the cleaned path is what gets stored.
        built.type(base + QStringLiteral("/chosen/"));
        QSettings settings(base + QStringLiteral("/settings.ini"), QSettings::IniFormat);
        built.page->saveSettings(&settings);
        settings.sync();

        const QString group = admin ? QStringLiteral("dirs_admin") : QStringLiteral("directories");
        // Compares the complete list, so a value written to the other group would fail here as
        // well.
        QCOMPARE(settings.allKeys(), QStringList{group + QStringLiteral("/destination")});
        QCOMPARE(settings.value(group + QStringLiteral("/destination")).toString(), base + QStringLiteral("/chosen"));
        const platform::RegistryView view = admin ? platform::RegistryView::Machine : platform::RegistryView::User;
        const platform::RegistryView other = admin ? platform::RegistryView::User : platform::RegistryView::Machine;
        QVERIFY(QFileInfo::exists(platform::registryFile(view)));
        // The user's and the machine's values live in separate files, so saving for one must not
        // even create the other's file.
        QVERIFY(!QFileInfo::exists(platform::registryFile(other)));
        QCOMPARE(built.page->readInstallDir(), base + QStringLiteral("/chosen"));

        // A second run of the page starts where the first one ended.
        BuiltPage again(admin);
        // No installation lies above this folder, so the stored value decides where the second
        // page starts.
        again.page->setProgramDirectory(base);
        again.page->loadSettings(&settings);
        QCOMPARE(again.page->pathEdit->text(), base + QStringLiteral("/chosen"));
    }

    // There is nothing to rename, so the attempt succeeds at once. The folder is not created by it
    // either: the parent is still empty afterwards.
    void prepareLeavesAMissingFolderAlone()
    {
        const QString base = fresh(QStringLiteral("missing"));
        BuiltPage built(false);
        built.type(base + QStringLiteral("/new"));
        vorntest::ModalAnswerer answerer;
        QVERIFY(built.page->prepareDirectory());
        QCOMPARE(QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(answerer.count(), 0);
    }

    // Backup names run from "-moved-1" to "-moved-99". With 98 of them taken the last one must
    // still be found; with all 99 taken the page has to give up.
    void prepareFindsAFreeBackupName_data()
    {
        QTest::addColumn<int>("taken");
        QTest::addColumn<bool>("ok");
        QTest::newRow("none taken") << 0 << true;
        QTest::newRow("98 taken") << 98 << true;
        QTest::newRow("all 99 taken") << 99 << false;
    }
    void prepareFindsAFreeBackupName()
    {
        QFETCH(int, taken);
        QFETCH(bool, ok);
        const QString base = fresh(QStringLiteral("backup"));
        const QString folder = base + QStringLiteral("/VORN-9");
        makeDir(folder);
        makeFile(folder + QStringLiteral("/kept.txt"));
        for (int n = 1; n <= taken; ++n) {
            const QString name = folder + QStringLiteral("-moved-%1").arg(n);
            // Any kind of entry takes the name.
            if (n == 1)
                makeFile(name);
            else
                makeDir(name);
        }
        // The listing is compared afterwards: on success the folder has been renamed away and
        // back, and on failure it was not moved at all, so both must leave the same entries.
        const QStringList before = QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        BuiltPage built(false);
        built.type(folder);
        vorntest::ModalAnswerer answerer;
        // Used only by the row that fails; in the others it stays queued and the count remains 0.
        answerer.queueButton(QMessageBox::Ok);
        QCOMPARE(built.page->prepareDirectory(), ok);
        QCOMPARE(QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/kept.txt")));
        // The file at the first name must survive, since a rename that took the name anyway could
        // have replaced it.
        QVERIFY(QFileInfo(folder + QStringLiteral("-moved-1")).isFile() || taken == 0);
        if (ok) {
            QCOMPARE(answerer.count(), 0);
        } else {
            QCOMPARE(answerer.count(), 1);
            const vorntest::SeenModal seen = answerer.seen().first();
            QCOMPARE(seen.text, QStringLiteral("Unexpected stop"));
            QCOMPARE(seen.icon, int(QMessageBox::Critical));
            QVERIFY2(seen.informativeText.startsWith(QStringLiteral(
                         "The Setup Manager found too many backup directories\n\n")
                         + folder + QStringLiteral("-moved-*\n\nThis must be a bug.\nPlease notify ")),
                     qPrintable(seen.informativeText));
            // Later attempts end the same way.
            answerer.queueButton(QMessageBox::Ok);
            // Giving up leaves no state behind that would let a second attempt through.
            QVERIFY(!built.page->prepareDirectory());
            QCOMPARE(answerer.seen().last().text, QStringLiteral("Unexpected stop"));
        }
    }

    void prepareRefusesWithoutWriteAccess()
    {
        VORN_RUN_UNPRIVILEGED(childEnvironment());
        const QString folder = fixture() + QStringLiteral("/locked/target");
        BuiltPage built(false);
        built.type(folder);
        // The target itself is writable, so the verdict allows Next. Renaming it needs write
        // access to its parent, which is locked, and that shows only in prepareDirectory().
        QCOMPARE(built.page->nextButtonState(), Enabled);
        vorntest::ModalAnswerer answerer;
        answerer.queueButton(QMessageBox::Ok);
        QVERIFY(!built.page->prepareDirectory());
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.seen().first().text, QStringLiteral("Run as Administrator"));
        QCOMPARE(answerer.seen().first().informativeText,
                 QStringLiteral("Setup Manager requires write access to the installation folder\n\n") + folder
                     + QStringLiteral("\n\nand its parent folder. Access denied.\n\nTo manage this VORN installation, "
                                      "run Setup Manager as Administrator."));
        QVERIFY(QFileInfo(folder).isDir());
    }

    void folderInUseAsksToStopThenForAReboot()
    {
        const QString base = fresh(QStringLiteral("busy"));
        const QString folder = base + QStringLiteral("/VORN-9");
        makeDir(folder + QStringLiteral("/VORN/bin"));
        // The process holds the folder by having its working directory inside; its program file
        // lies elsewhere.
        QProcess *user = start(QStringLiteral("sleep"), folder + QStringLiteral("/VORN/bin"));
        QVERIFY(user);

        BuiltPage built(false);
        built.type(folder);
        vorntest::ModalAnswerer answerer;
        answerer.queueButton(QMessageBox::Ok);
        answerer.queueButton(QMessageBox::Ok);
        QVERIFY(!built.page->prepareDirectory());
        // The page remembers the first refusal: the second attempt in a row asks for a reboot and
        // no longer for programs to be closed.
        QVERIFY(!built.page->prepareDirectory());
        QCOMPARE(answerer.count(), 2);
        QCOMPARE(answerer.seen().at(0).text, QStringLiteral("Stop VORN programs"));
        QCOMPARE(answerer.seen().at(0).informativeText,
                 QStringLiteral("Please check if any VORN interfaces or individual programs are currently running "
                                "and close them.\n\nYou can keep the VORN Setup Manager running."));
        QCOMPARE(answerer.seen().at(1).text, QStringLiteral("Reboot required"));
        QVERIFY(answerer.seen().at(1).informativeText.startsWith(
            QStringLiteral("Some processes are still using the installation directory.")));
        // Only "node.exe" is ever ended, and the folder never moved.
        QCOMPARE(user->state(), QProcess::Running);
        QCOMPARE(QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"VORN-9"});

        // Once the program is closed, Next goes on.
        user->kill();
        // Waiting also collects the ended process, so it is gone from the process table before the
        // next attempt looks there.
        QVERIFY(user->waitForFinished(5000));
        QVERIFY(built.page->prepareDirectory());
        QCOMPARE(answerer.count(), 2);
    }

    void laterAttemptsEndNodeInsideTheFolderOnly()
    {
        const QString base = fresh(QStringLiteral("node"));
        const QString folder = base + QStringLiteral("/VORN-9");
        makeDir(folder);
        const QString inside = copyOfSleep(folder + QStringLiteral("/VORN/bin/Node.EXE"));
        const QString outside = copyOfSleep(base + QStringLiteral("/other/node.exe"));
        QVERIFY(!inside.isEmpty() && !outside.isEmpty());
        // Both run with the common parent as working directory, so only the location of the
        // program file ties one of them to the folder.
        QProcess *insideProcess = start(inside, base);
        QProcess *outsideProcess = start(outside, base);
        QVERIFY(insideProcess && outsideProcess);

        BuiltPage built(false);
        built.type(folder);
        // With false the matching processes are counted but not ended; both are still running
        // further down. The count is 1 although the file is called "Node.EXE", because letter case
        // in the process name is ignored.
        QCOMPARE(built.page->killProcesses({QStringLiteral("node.exe")}, false, folder), 1);
        QCOMPARE(built.page->killProcesses({QStringLiteral("node.exe")}, false, base + QStringLiteral("/other")), 1);
        // The names handed in must be in lower case: the same program is not found by its own
        // spelling.
        QCOMPARE(built.page->killProcesses({QStringLiteral("Node.EXE")}, false, folder), 0);

        vorntest::ModalAnswerer answerer;
        answerer.queueButton(QMessageBox::Ok);
        // The first attempt ends nothing.
        QVERIFY(!built.page->prepareDirectory());
        QCOMPARE(answerer.seen().last().text, QStringLiteral("Stop VORN programs"));
        QCOMPARE(insideProcess->state(), QProcess::Running);
        // The next one ends the program inside and goes on.
        QVERIFY(built.page->prepareDirectory());
        QCOMPARE(answerer.count(), 1);
        // The page may have reaped it already while it waited.
        QTRY_COMPARE_WITH_TIMEOUT(insideProcess->state(), QProcess::NotRunning, 5000);
        // Ended by a signal, which QProcess reports as a crash; running out its thirty seconds
        // would be a normal exit.
        QCOMPARE(insideProcess->exitStatus(), QProcess::CrashExit);
        QCOMPARE(outsideProcess->state(), QProcess::Running);
        QVERIFY(QFileInfo(folder).isDir());
    }

    void nodeIsNotEndedWhileTheFolderIsFree()
    {
        const QString base = fresh(QStringLiteral("idle"));
        const QString folder = base + QStringLiteral("/VORN-9");
        makeDir(folder);
        const QString copy = copyOfSleep(base + QStringLiteral("/keep/node.exe"));
        QProcess *node = start(copy, base);
        QVERIFY(node);
        // Later attempts on a free folder end nothing, not even "node.exe".
        BuiltPage built(false);
        built.type(folder);
        QVERIFY(built.page->prepareDirectory());
        // The second call is the one that matters, since ending "node.exe" is open to later
        // attempts only. It must first find the folder in use, which it is not.
        QVERIFY(built.page->prepareDirectory());
        QCOMPARE(node->state(), QProcess::Running);
    }

    // Only a failed rename that means "in use" counts as in use; any other
    // failure says what it is, and the user stays.
    void renameFailuresByMeaning_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("title");
        // The title tells which meaning the page gave to the error: two codes count as in use, two
        // as missing rights, and the last stands for anything else.
        QTest::newRow("busy") << EBUSY << "Stop VORN programs";
        QTest::newRow("text file busy") << ETXTBSY << "Stop VORN programs";
        QTest::newRow("access denied") << EACCES << "Run as Administrator";
        QTest::newRow("not permitted") << EPERM << "Run as Administrator";
        QTest::newRow("input/output error") << EIO << "Installation folder";
    }
    void renameFailuresByMeaning()
    {
        QFETCH(int, error);
        QFETCH(QString, title);
        const QString folder = fresh(QStringLiteral("refused")) + QStringLiteral("/VORN-9");
        makeDir(folder);
        int mode = Setup;
        // Ownership passes to BuiltPage with the next statement. `mode` is declared before it and
        // so outlives the page that points to it.
        auto *stubborn = new StubbornPage(&mode);
        BuiltPage built(false, standardPage, stubborn);
        built.type(folder);
        stubborn->renameAwayError = error;
        vorntest::ModalAnswerer answerer;
        answerer.queueButton(QMessageBox::Ok);
        QVERIFY(!stubborn->prepareDirectory());
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.seen().first().text, title);
        // This message alone carries the system's error text, so its wording is compared in full.
        if (title == QLatin1String("Installation folder")) {
            QCOMPARE(answerer.seen().first().informativeText,
                     "The Setup Manager could not rename the installation folder\n\n" + folder
                         + "\n\nto see whether it is in use: " + qt_error_string(error) + ".");
        }
        QVERIFY(QFileInfo(folder).isDir());
    }

    // A mount point at the installation path (a volume of its own, an
    // existing installation bound there) cannot be renamed: the process
    // table alone judges whether it is in use.
    void mountPointIsJudgedByTheProcessTable_data()
    {
        QTest::addColumn<bool>("installation");
        QTest::addColumn<QString>("name");
        QTest::newRow("empty file system of its own") << false << "VORN-9";
        // Only the mount table tells a bound folder of the same file system,
        // and it writes a blank in a name as an escape.
        QTest::newRow("an installation bound there") << true << "VORN 9";
    }
    void mountPointIsJudgedByTheProcessTable()
    {
        QFETCH(bool, installation);
        QFETCH(QString, name);
        // The child process lacks the right to mount, so there is nothing to test there.
        if (vorntest::isUnprivilegedChild())
            QSKIP("mounting needs root");
        const QString why = ownMountNamespace();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        const QString base = fresh(QStringLiteral("mounted"));
        const QString folder = base + QLatin1Char('/') + name;
        makeDir(folder);
        const QByteArray target = QFile::encodeName(folder);
        int mounted = -1;
        if (installation) {
            makeInstallation(base + QStringLiteral("/volume"));
            // A bind mount shows a folder of the same file system at a second place, so its device
            // number equals the parent's and cannot give it away.
            mounted = ::mount(QFile::encodeName(base + QStringLiteral("/volume")).constData(), target.constData(),
                              nullptr, MS_BIND, nullptr);
        } else {
            // An empty file system of its own, kept in memory and limited to one megabyte.
            mounted = ::mount("vorn-test", target.constData(), "tmpfs", 0, "size=1m");
        }
        if (mounted != 0)
            QSKIP(qPrintable(QStringLiteral("cannot mount here: ") + qt_error_string(errno)));
        // Unmounts on every way out, including the return of a failed check. Otherwise removing
        // the scratch folder would reach into what is mounted. MNT_DETACH works even while a
        // process still has its working directory there.
        struct Unmount
        {
            QByteArray target;
            ~Unmount() { ::umount2(target.constData(), MNT_DETACH); }
        } unmount{target};
        QVERIFY(platform::isMountPoint(folder));
        QVERIFY(!platform::isMountPoint(base));

        BuiltPage built(false);
        built.type(folder);
        QCOMPARE(built.verdict(), installation ? installedVerdict : QStringLiteral("Valid path (empty writable folder)"));
        vorntest::ModalAnswerer answerer;
        QVERIFY(built.page->prepareDirectory());
        QCOMPARE(answerer.count(), 0);
        // The base folder may also hold "volume", so the listing is filtered for backup names
        // instead of being compared whole.
        QCOMPARE(QDir(base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).filter(QStringLiteral("moved")),
                 QStringList());

        // A program working inside is still seen.
        QProcess *user = start(QStringLiteral("sleep"), folder);
        QVERIFY(user);
        // A page of its own starts with a first attempt, which is the one answered by "Stop VORN
        // programs".
        BuiltPage again(false);
        again.type(folder);
        answerer.queueButton(QMessageBox::Ok);
        QVERIFY(!again.page->prepareDirectory());
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.seen().first().text, QStringLiteral("Stop VORN programs"));
        user->kill();
        QVERIFY(user->waitForFinished(5000));
    }

    void failedRenameBackIsReported()
    {
        const QString base = fresh(QStringLiteral("stuck"));
        const QString folder = base + QStringLiteral("/VORN-9");
        makeDir(folder);
        makeFile(folder + QStringLiteral("/data"));
        int mode = Setup;
        auto *stubborn = new StubbornPage(&mode);
        BuiltPage built(false, standardPage, stubborn);
        built.type(folder);

        // Put back at the second try: nobody is bothered.
        stubborn->failingRenamesBack = 1;
        vorntest::ModalAnswerer answerer;
        QVERIFY(stubborn->prepareDirectory());
        QCOMPARE(answerer.count(), 0);
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/data")));

        // Never put back: the user learns where the folder is, and stays.
        stubborn->failingRenamesBack = 100;
        answerer.queueButton(QMessageBox::Ok);
        QVERIFY(!stubborn->prepareDirectory());
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.seen().first().text, QStringLiteral("Installation folder moved"));
        QCOMPARE(answerer.seen().first().icon, int(QMessageBox::Critical));
        const QString moved = folder + QStringLiteral("-moved-1");
        // The line break matters: the backup name begins with the same text, so without it the
        // backup path alone would satisfy the check.
        QVERIFY(answerer.seen().first().informativeText.contains(folder + QStringLiteral("\n")));
        QVERIFY(answerer.seen().first().informativeText.contains(moved));
        QVERIFY(!QFileInfo::exists(folder));
        // The content is intact under the backup name, so the path given in the message leads the
        // user to the data.
        QVERIFY(QFileInfo::exists(moved + QStringLiteral("/data")));

        // The path is not handed on while the folder is away.
        answerer.queueButton(QMessageBox::Ok);
        // The folder is missing at its place now, which for an unknown path would count as
        // success, as prepareLeavesAMissingFolderAlone() shows. The page has to remember that it
        // moved this one away.
        QVERIFY(!stubborn->prepareDirectory());
        QCOMPARE(answerer.count(), 2);

        // Once the rename works again the folder comes back and Next goes on.
        stubborn->failingRenamesBack = 0;
        // The same call that the user repeats with Next also brings the folder back, with its
        // content and without another message.
        QVERIFY(stubborn->prepareDirectory());
        QCOMPARE(answerer.count(), 2);
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/data")));
        QVERIFY(!QFileInfo::exists(moved));
    }
};

VORN_TEST_MAIN(TestDirectoryPage)
#include "tst_directorypage.moc"
