/*
 * Lets the user choose the installation folder, judges the choice and checks that the folder can
 * be worked on. After buildPage and readXml have made the widgets, loadSettings, typing and the
 * browse dialog each hand a path to checkPath. That method records the judged text, its absolute
 * path and whether an installation is there. resolvedPath returns the recorded path while the
 * editor still shows the judged text, and path, tempDir, installDir and saveSettings build on it.
 * checkPathCharacters and prepareDirectory then decide whether the run may go on with that folder.
 */
#include "install/directorypage.h"

#include "core/checkedconnect.h"
#include "core/helpers.h"
#include "install/customlineedit.h"
#include "install/parameterfile.h"
#include "platform/installroot.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "qtx/xmlhelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomElement>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdio>

namespace {

// Shared by two branches of checkPath: a typed path that does not exist yet, and the subfolder
// proposed after browsing.
const char *const verdictNewFolder = "Valid path (a new folder with writable parent)";

// How long ended processes get to let go of the folder.
const int releaseWaitMs = 3000;

} // namespace

// restoreIndex is relative, "VORN/restore/restores.xml". holdsInstallation joins it to a
// candidate, so the folder the user chooses is the one above the product folder.
CDirectoryPage::CDirectoryPage(int *runMode, QObject *parent)
    : CSetupDirPage(runMode, parent)
    , productFolder(QStringLiteral("VORN"))
    , restoreIndex(QDir::cleanPath(QStringLiteral("VORN") + QStringLiteral("/restore/restores.xml")))
    , productKeyName(QStringLiteral("VORN-9"))
{
}

CDirectoryPage::~CDirectoryPage() = default;

void CDirectoryPage::buildPage()
{
    // The base class runs first because pageFrame is tested right after it. Without a frame no
    // widgets are made, which is why later methods test pageFrame or pathEdit before they use
    // them.
    CSetupPage::buildPage();
    if (!pageFrame)
        return;
    pageLayout = new QVBoxLayout;
    titleLabel = new QLabel(pageFrame);
    titleLabel->setWordWrap(true);
    titleLabel->setOpenExternalLinks(true);
    pageLayout->addWidget(titleLabel);
    pageFrame->setLayout(pageLayout);
}

bool CDirectoryPage::readXml(const QDomElement &pageElement)
{
    // Set before the test for a frame, so that elevated(), settingsGroup() and registryKey() give
    // the right answer in a run without widgets too.
    elevatedRun = isUserAdmin();
    readButtons(pageElement);
    bool ok = true;
    if (!pageFrame)
        return ok;

    grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);

    const QString title = qtx::readXmlString(pageElement, QStringLiteral("title"), QStringLiteral("Choose locations:"), &ok)
                              .simplified();
    titleLabel->setText(ok ? qtx::unescapeBraces(title) : QStringLiteral("XML error"));

    auto *spacer = new QLabel(QStringLiteral("<font size=\"-5\"> </font>"), pageFrame);
    captionLabel = new QLabel(QString(), pageFrame);
    statusLabel = new QLabel(pageFrame);
    noteLabel = new QLabel(QString(), pageFrame);
    pathEdit = new CustomLineEdit(pageFrame);
    browseButton = new QPushButton(QStringLiteral("browse"), pageFrame);
    const QList<QWidget *> parts{spacer, captionLabel, statusLabel, noteLabel, pathEdit, browseButton};
    for (QWidget *widget : parts)
        widget->setContentsMargins(0, 0, 0, 0);
    for (QLabel *label : {captionLabel, statusLabel, noteLabel})
        label->setMargin(0);

    grid->addWidget(captionLabel, 0, 0, 1, 1);
    grid->addWidget(browseButton, 1, 2, 1, 1);
    grid->addWidget(pathEdit, 1, 0, 1, 2);
    grid->addWidget(noteLabel, 2, 2, 1, 1, Qt::AlignHCenter | Qt::AlignVCenter);
    grid->addWidget(statusLabel, 2, 0, 1, 2);
    grid->addWidget(spacer, 3, 0, 1, 3);
    grid->setRowStretch(3, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 0);
    for (QWidget *widget : parts)
        widget->show();

    // Only a starting value, such as "/home/u/VORN-9" for an ordinary user; loadSettings replaces
    // it when it finds something better.
    const QString base = elevatedRun ? platform::machineInstallRoot() : QDir::homePath();
    pathEdit->setText(QDir::cleanPath(base + QLatin1Char('/') + productKeyName));

    pageLayout->addLayout(grid, 1);
    pageLayout->addStretch(1000);
    if (!elevatedRun)
        pageLayout->addWidget(new QLabel(QStringLiteral("Run as Administrator to install for all users"), pageFrame));

    checkedConnect(browseButton, SIGNAL(clicked()), this, SLOT(browseClicked()));
    // textEdited reports the user's typing but not setText. Code that sets the text therefore has
    // to call checkPath itself or update the judged pair.
    checkedConnect(pathEdit, SIGNAL(textEdited(QString)), this, SLOT(onTextEdited(QString)));
    // Emitted on Return or when the editor loses focus, which is when a typed path counts as
    // settled.
    checkedConnect(pathEdit, SIGNAL(editingFinished()), this, SLOT(pathSettled()));
    return ok;
}

QString CDirectoryPage::settingsGroup() const
{
    // Separate groups keep an elevated run and an ordinary run from overwriting each other's
    // folder.
    return elevatedRun ? QStringLiteral("dirs_admin") : QStringLiteral("directories");
}

QString CDirectoryPage::registryKey() const
{
    return elevatedRun ? QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\") + productKeyName
                       : QStringLiteral("HKEY_CURRENT_USER\\Software\\") + productKeyName;
}

QString CDirectoryPage::readInstallDir() const
{
    // Undoes the toNativeSeparators of writeInstallDir, so the page works with forward slashes
    // again. loadSettings takes an empty result to mean that nothing is stored.
    return QDir::fromNativeSeparators(
        platform::readRegistryValue(registryKey(), QStringLiteral("InstallDir")).toString());
}

void CDirectoryPage::writeInstallDir(const QString &value)
{
    // A machine store that cannot be written (no rights) is no reason to
    // stop; the settings keep the path too.
    platform::writeRegistryValue(registryKey(), QStringLiteral("InstallDir"), QDir::toNativeSeparators(value));
}

void CDirectoryPage::setProgramDirectory(const QString &directory)
{
    programDirectory = directory;
}

bool CDirectoryPage::holdsInstallation(const QString &folder) const
{
    // This one regular file is the whole test for an installation; a directory of the same name
    // does not count.
    return QFileInfo(QDir(folder).filePath(restoreIndex)).isFile();
}

// Climbs from the program's folder to the root, and the nearest installation wins. For a program
// in "/opt/s/VORN/bin" the loop tries that folder, then "/opt/s/VORN", then "/opt/s", where
// "VORN/restore/restores.xml" is found. The environment variable is consulted only when the climb
// finds nothing.
QString CDirectoryPage::findInstallation() const
{
    QDir dir(programDirectory.isEmpty() ? QCoreApplication::applicationDirPath() : programDirectory);
    dir.makeAbsolute();
    for (;;) {
        if (holdsInstallation(dir.absolutePath()))
            return dir.absolutePath();
        // cdUp fails at the root, which ends the loop.
        if (!dir.cdUp())
            break;
    }
    const QString fromEnvironment = qEnvironmentVariable("VORN");
    if (fromEnvironment.isEmpty())
        return QString();
    // The variable is taken to name the product folder itself, so the candidate is one level up:
    // "/opt/s/VORN" leads to "/opt/s".
    QDir suite(QDir(fromEnvironment).absolutePath());
    suite.cdUp();
    return holdsInstallation(suite.absolutePath()) ? suite.absolutePath() : QString();
}

void CDirectoryPage::loadSettings(QSettings *settings)
{
    if (!pageFrame || !pathEdit)
        return;
    settings->beginGroup(settingsGroup());
    // The sources come in rising order of weight: the editor's default, the settings, the registry
    // and last an installation actually found on disk. Each later one replaces the earlier when it
    // is not empty.
    QString value = settings->value(QStringLiteral("destination"), pathEdit->text()).toString();
    settings->endGroup();
    const QString stored = readInstallDir();
    if (!stored.isEmpty())
        value = stored;
    const QString found = findInstallation();
    if (!found.isEmpty())
        value = found;
    // The editor and checkPath get the same text, so the judged text matches the editor and
    // resolvedPath can use the judged path.
    pathEdit->setText(value);
    checkPath(value, false);
}

void CDirectoryPage::saveSettings(QSettings *settings)
{
    if (!pageFrame || !pathEdit)
        return;
    // The absolute path is saved, so a relative entry still means the same folder when the next
    // run starts in another working directory.
    const QString value = resolvedPath();
    settings->beginGroup(settingsGroup());
    settings->setValue(QStringLiteral("destination"), value);
    settings->endGroup();
    writeInstallDir(value);
}

QString CDirectoryPage::absoluteFromWorkingDirectory(const QString &text) const
{
    // Cleaned again after joining, because the join can bring ".." into the middle: "../x" in
    // "/a/b" becomes "/a/b/../x" and then "/a/x".
    return QDir::cleanPath(QDir::current().absoluteFilePath(QDir::cleanPath(text)));
}

QString CDirectoryPage::resolvedPath() const
{
    if (!pathEdit)
        return QString();
    const QString text = pathEdit->text();
    // A relative text was resolved against the working directory of that moment. Reusing the
    // result keeps the path on the folder that was judged, even if the working directory has
    // changed since.
    if (text == judgedText && !judgedPath.isEmpty())
        return judgedPath;
    return absoluteFromWorkingDirectory(text);
}

QString CDirectoryPage::path() const
{
    return resolvedPath();
}

QString CDirectoryPage::tempDir() const
{
    if (!pathEdit)
        return QString();
    return resolvedPath() + QStringLiteral("/vornsm_tmp");
}

QString CDirectoryPage::installDir() const
{
    // Empty unless the last checkPath found an installation; for "/opt/s" the result is then
    // "/opt/s/VORN".
    if (!pathEdit || !installedHere)
        return QString();
    return QDir(resolvedPath()).filePath(productFolder);
}

bool CDirectoryPage::modifyRcFiles() const
{
    return false;
}

bool CDirectoryPage::elevated() const
{
    return elevatedRun;
}

QString CDirectoryPage::productKey() const
{
    return productKeyName;
}

// Runs through the cases in a fixed order, and the first match gives the verdict. The installation
// test must come before the tests for content, because an installed folder is not empty and would
// be refused there. Besides showing the verdict, the method updates installedHere and the judged
// pair, on which resolvedPath, installDir and the locking depend.
void CDirectoryPage::checkPath(const QString &path, bool browse, bool settled)
{
    // Cleared first, so that every verdict except the one for an existing installation leaves it
    // at 0.
    installedHere = 0;
    const QString clean = absoluteFromWorkingDirectory(path);
    judgedText = path;
    judgedPath = clean;

    QString verdict;
    bool good = false;
    const QFileInfo info(clean);
    // The installation script would cut such a path in two.
    const QString separator = parameterSeparatorIn(clean);
    if (!separator.isEmpty()) {
        verdict = QStringLiteral("Invalid path (it holds %1, which the installation script reads as a separator)")
                      .arg(separator);
    } else if (!info.exists()) {
        // Just one level may be missing: "/a/new" passes if "/a" is a writable folder, while
        // "/a/new/sub" fails as long as "/a/new" does not exist.
        const QFileInfo parent(info.absolutePath());
        if (!parent.isDir()) {
            verdict = QStringLiteral("Invalid path (non-existent parent for a new folder)");
        } else if (!parent.isWritable()) {
            verdict = QStringLiteral("Invalid path (non-writable parent for a new folder)");
        } else {
            verdict = QLatin1String(verdictNewFolder);
            good = true;
        }
    } else if (!info.isDir()) {
        verdict = QStringLiteral("Invalid path (not a folder)");
    } else if (!info.isWritable()) {
        verdict = QStringLiteral("Invalid path (non-writeble folder)");
    } else if (holdsInstallation(clean)) {
        verdict = QStringLiteral("VORN is already installed in this folder.\n"
                                 "The Setup Manager is locked here until VORN is uninstalled or the folder is (re)moved.\n\n"
                                 "Press Next to install missing parts or uninstall parts of the current installation.");
        good = true;
        installedHere = 1;
        if (settled)
            lockToInstallation();
    } else if (QDir(clean).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        verdict = QStringLiteral("Valid path (empty writable folder)");
        good = true;
    } else if (info.fileName() == productKeyName) {
        // This branch and the next refuse the folder just as the last one does; they only give a
        // more helpful reason.
        verdict = QStringLiteral("Invalid path (a non-empty folder)\n"
                                 "The folder name suggests it contains remains of incompletely removed VORN installation.");
    } else if (QFileInfo::exists(QDir(clean).filePath(productKeyName))) {
        verdict = QStringLiteral("Invalid path (a non-empty folder)\n"
                                 "Check whether VORN suite is already installed in the subfolder ")
                  + productKeyName;
    } else if (browse) {
        // Browsing to a non-empty folder is read as choosing the parent: "/data" becomes
        // "/data/VORN-9". The branches above have shown that "/data" is writable and has no such
        // entry, so the verdict for a new folder holds without judging the proposal again.
        verdict = QLatin1String(verdictNewFolder);
        good = true;
        if (pathEdit) {
            const QString proposal = QDir(clean).filePath(productKeyName);
            pathEdit->setFocus(Qt::OtherFocusReason);
            pathEdit->setText(proposal);
            // The selection covers the name and the slash before it, so one key press removes the
            // proposed part. In "/data/VORN-9", 12 characters long, it starts at 5 and is 7 long.
            const int length = productKeyName.size() + 1;
            pathEdit->setSelection(proposal.size() - length, length);
            // The pair must follow the changed text; with the old text in it, pathSettled would
            // take the proposal for an unjudged path.
            judgedText = proposal;
            judgedPath = QDir::cleanPath(proposal);
        }
    } else {
        verdict = QStringLiteral("Invalid path (a non-empty folder)");
    }

    if (statusLabel)
        statusLabel->setText(verdict);
    // Next follows the verdict alone, and a folder with an installation counts as good so that its
    // parts can be managed.
    enableNextButton(good);
}

void CDirectoryPage::lockToInstallation()
{
    if (!installedHere)
        return;
    // With the button off and the editor read-only, the user can no longer move the page away from
    // the installation.
    if (browseButton)
        browseButton->setEnabled(false);
    if (pathEdit)
        pathEdit->setReadOnly(true);
}

void CDirectoryPage::pathSettled()
{
    // The last verdict is on the text as it stands: every edit is judged.
    if (pathEdit && pathEdit->text() == judgedText)
        lockToInstallation();
}

void CDirectoryPage::browseClicked()
{
    if (!pathEdit)
        return;
    const QString answer = QFileDialog::getExistingDirectory(pageFrame, captionLabel->text(), pathEdit->text(),
                                                             QFileDialog::ShowDirsOnly);
    // An empty answer means the dialog was cancelled; text and verdict stay as they are.
    if (answer.isEmpty())
        return;
    pathEdit->setText(answer);
    // setText does not emit textEdited, so the check is called here, with `browse` set to allow
    // the subfolder proposal.
    checkPath(answer, true);
}

void CDirectoryPage::onTextEdited(QString spath)
{
    // A folder on the way to the one meant ("/x/bg" of "/x/bg2") must not
    // lock the page.
    checkPath(spath, false, false);
}

bool CDirectoryPage::checkPathCharacters()
{
    // Next settles the path.
    pathSettled();
    // The path every later step receives is the absolute one.
    const QString path = resolvedPath();
    // The whole text: "$" would also match before a final line feed.
    static const QRegularExpression allowed(
        QRegularExpression::anchoredPattern(QStringLiteral("([A-Z]:)?[/0-9A-Za-z-._]*")));
    // An existing installation is exempt, since its path is no longer open to choice. Otherwise a
    // blank, as in "/opt/my suite", raises the question, while "C:/VORN-9" passes; a drive letter
    // has to be upper case.
    if (!installedHere && !allowed.match(path).hasMatch()) {
        const int answer = showMessage(
            pageFrame, Question, QStringLiteral("Revise Installation Path"),
            QStringLiteral("Many VORN programs require that the installation path components contain only alphanumeric "
                           "characters, dots, minuses and underscores and that the path is a traditional DOS path.\n\n"
                           "Revise the path?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        // Only an explicit No keeps the path; any other answer sends the user back to the page.
        if (answer != QMessageBox::No)
            return false;
    }
    // The installation script would cut such a path in two, so the user
    // learns it here, before anything is downloaded.
    const QString separator = parameterSeparatorIn(path);
    // Unlike the question above, this cannot be waived, and it applies to existing installations
    // as well.
    if (separator.isEmpty())
        return true;
    critical(QStringLiteral("Unusable Installation Path"),
             QStringLiteral("The installation path\n\n%1\n\nholds %2, which the installation script reads as a "
                            "separator. Please choose a path without it.")
                 .arg(path, separator));
    return false;
}

// Returns how many processes match, or -1 if the process table cannot be read. With `terminate`
// false it only counts. An empty `insideFolder` drops the restriction to a folder, so callers that
// mean one folder must not pass an empty path.
int CDirectoryPage::killProcesses(const QStringList &names, bool terminate, const QString &insideFolder)
{
    QList<platform::ProcessEntry> table;
    if (!platform::readProcessTable(&table))
        return -1;
    int count = 0;
    for (const platform::ProcessEntry &entry : qAsConst(table)) {
        if (!names.contains(entry.exeName))
            continue;
        if (!insideFolder.isEmpty() && !platform::isPathInside(entry.exePath, insideFolder))
            continue;
        // Processes that this run may not signal are left out of the count, so 0 does not prove
        // that none is running.
        if (!platform::canSignalProcess(entry.pid))
            continue;
        // Counts the processes asked to end, whether or not they do; the caller has to wait and
        // look again.
        ++count;
        if (terminate)
            platform::terminateProcess(entry.pid);
    }
    return count;
}

bool CDirectoryPage::stopNodeProcessesIn(const QString &folder)
{
    // canonicalFilePath is empty when the folder cannot be resolved. Passing that on would lift
    // the folder restriction and end node.exe processes everywhere, hence the fallback to the
    // given path below.
    const QString real = QFileInfo(folder).canonicalFilePath();
    // Covers both an unreadable table (-1) and no match (0): nothing was ended, so waiting would
    // not free the folder.
    if (killProcesses({QStringLiteral("node.exe")}, true, real.isEmpty() ? folder : real) <= 0)
        return false;
    QElapsedTimer waited;
    waited.start();
    // Looks again about every 50 ms for up to 3000 ms, and leaves as soon as the folder is free.
    while (waited.elapsed() < releaseWaitMs) {
        // The window stays painted while the programs end.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (!platform::isFolderInUse(folder))
            return true;
        QThread::msleep(50);
    }
    return false;
}

QString CDirectoryPage::backupName(const QString &folder, bool *allTaken) const
{
    *allTaken = false;
    // Takes the lowest free number: "/opt/s" gives "/opt/s-moved-1", or "/opt/s-moved-2" if the
    // first is taken. After 99 taken names the result is empty and *allTaken is true.
    for (int n = 1; n <= 99; ++n) {
        const QString name = folder + QStringLiteral("-moved-%1").arg(n);
        // A file of that name would make the write test fail for the wrong
        // reason, so any entry counts as taken.
        if (!QFileInfo(name).exists() && !QFileInfo(name).isSymLink())
            return name;
    }
    *allTaken = true;
    return QString();
}

QString CDirectoryPage::accessDeniedText(const QString &folder)
{
    return QStringLiteral("Setup Manager requires write access to the installation folder\n\n") + folder
           + QStringLiteral("\n\nand its parent folder. Access denied.\n\n"
                            "To manage this VORN installation, run Setup Manager as Administrator.");
}

int CDirectoryPage::critical(const QString &title, const QString &text)
{
    return showMessage(pageFrame, Critical, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

int CDirectoryPage::renameFolder(const QString &from, const QString &to)
{
    // The C call is used for its errno, from which prepareDirectory tells a busy folder from
    // denied access.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return 0;
    return errno;
}

// Works on the strandedAt and strandedFrom pair, which the caller must have set. It tries three
// times with 200 ms between tries, in case something holds the folder only briefly. On failure the
// pair is kept, so the next prepareDirectory tries again before doing anything else.
bool CDirectoryPage::renameBack()
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0)
            QThread::msleep(200);
        if (renameFolder(strandedAt, strandedFrom) == 0) {
            strandedAt.clear();
            strandedFrom.clear();
            return true;
        }
    }
    critical(QStringLiteral("Installation folder moved"),
             QStringLiteral("The Setup Manager renamed the installation folder\n\n") + strandedFrom
                 + QStringLiteral("\n\nto\n\n") + strandedAt
                 + QStringLiteral("\n\nto see whether it is in use, and could not rename it back. "
                                  "Please rename it back yourself before you go on."));
    return false;
}

bool CDirectoryPage::prepareDirectory()
{
    // The first call only asks the user to close programs; later calls may also end node.exe
    // processes in the folder. The flag is cleared at once, so a call that stops early still
    // counts as the first.
    const bool first = firstPrepare;
    firstPrepare = false;

    // An earlier probe could not put the folder back: it must come back
    // before anything goes on with its old name.
    if (!strandedAt.isEmpty()) {
        // If the old name exists again or the moved folder is gone, there is nothing left to
        // rename back, and the record is dropped.
        if (QFileInfo(strandedFrom).exists() || !QFileInfo(strandedAt).isDir()) {
            strandedAt.clear();
            strandedFrom.clear();
        } else if (!renameBack()) {
            return false;
        }
    }

    const QString folder = resolvedPath();
    // A folder that does not exist yet cannot be in use, so there is nothing to test.
    if (!QFileInfo(folder).isDir())
        return true;

    bool allTaken = false;
    const QString backup = backupName(folder, &allTaken);
    if (allTaken) {
        critical(QStringLiteral("Unexpected stop"),
                 QStringLiteral("The Setup Manager found too many backup directories\n\n") + folder
                     + QStringLiteral("-moved-*") + QStringLiteral("\n\nThis must be a bug.\nPlease notify ")
                     + QStringLiteral(VORN_SUPPORT_EMAIL));
        return false;
    }

    QDir dir;
    // Creating and removing a directory beside the folder shows whether the parent can be written
    // to. It also leaves the backup name free for the rename below.
    const bool created = dir.mkpath(backup);
    if (!created || !dir.rmdir(backup)) {
        critical(QStringLiteral("Run as Administrator"), accessDeniedText(folder));
        return false;
    }

    // Renaming a folder that programs work in succeeds here, so the process
    // table is asked first; the renames still catch what it cannot see.
    bool inUse = platform::isFolderInUse(folder);
    // isFolderInUse is asked again inside stopNodeProcessesIn, so the folder counts as free only
    // if it was seen free after the processes were ended.
    if (inUse && !first)
        inUse = !stopNodeProcessesIn(folder);
    if (!inUse) {
        // Renames the folder away and straight back; only the success or the error code matters,
        // and the folder should end up under its old name.
        const int error = renameFolder(folder, backup);
        if (error == 0) {
            if (renameFolder(backup, folder) != 0) {
                // Recorded before the retries, because renameBack reads the pair and a later call
                // needs it if they all fail.
                strandedFrom = folder;
                strandedAt = backup;
                if (!renameBack())
                    return false;
            }
        } else if (error == EBUSY && platform::isMountPoint(folder)) {
            // A mount point is never renamed: the process table alone
            // judges it, and it found the folder free.
        } else if (error == EBUSY || error == ETXTBSY) {
            // The system found a use that the process table did not show, so this ends in the same
            // messages as a busy folder.
            inUse = true;
        } else if (error == EACCES || error == EPERM || error == EROFS) {
            // The folder itself may refuse the rename even though the parent passed the write test
            // above.
            critical(QStringLiteral("Run as Administrator"), accessDeniedText(folder));
            return false;
        } else {
            critical(QStringLiteral("Installation folder"),
                     QStringLiteral("The Setup Manager could not rename the installation folder\n\n") + folder
                         + QStringLiteral("\n\nto see whether it is in use: ") + qt_error_string(error)
                         + QStringLiteral("."));
            return false;
        }
    }

    // Busy folders arrive here from the process table as well as from the rename. The first time
    // the user is asked to close programs; after that, ending processes has not freed the folder
    // either, so a restart is advised.
    if (!inUse)
        return true;
    if (first)
        critical(QStringLiteral("Stop VORN programs"),
                 QStringLiteral("Please check if any VORN interfaces or individual programs are currently running and "
                                "close them.\n\nYou can keep the VORN Setup Manager running."));
    else
        critical(QStringLiteral("Reboot required"),
                 QStringLiteral("Some processes are still using the installation directory. Please restart your "
                                "computer and try running the VORN Setup Manager again. In some cases, logging out "
                                "and then logging back in may be sufficient."));
    return false;
}
