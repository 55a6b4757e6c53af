/*
 * Runs the unpack script that installs or removes the chosen components, and shows its log and
 * result. setUnpackScripts() puts the fetched files in the temporary folder; startInstallation()
 * leads through a short delay to go(), which settles the deletions, writes the parameter file and
 * starts the script. The script's end arrives in processFinished(), waits until the log echo is
 * drained, and leads to finishInstallation() or cancelInstallation(). m_run numbers the runs so
 * that a delayed step of an ended run is dropped, and m_resultStands keeps a late interruption
 * from replacing a result. setTempDir() has to come before setUnpackScripts(), which builds its
 * paths from tempDir.
 */
#include "install/installpage.h"

#include "core/checkedconnect.h"
#include "core/helpers.h"
#include "install/compdata.h"
#include "install/dirdeldialog.h"
#include "install/logecho.h"
#include "install/parameterfile.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "qtx/xmlhelpers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QRegExp>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cerrno>
#include <unistd.h>

namespace {

const QString logFileName = QStringLiteral("install.log");

const char failureStatus[] = "<font color=\"red\"><b>(Un)installation was unsuccessful</b></font>";

// Both the text shown in the log and the mark by which askForDeletions() tells this refusal from
// the others, so the two places must go on using this one constant.
const QString holdsTemporaryFolder = QStringLiteral("it holds the temporary folder of this run");

// The first line ever shown puts the view's cursor at its start.
bool firstLogLineShown = false;

// The view keeps the last lines of the log (install.log keeps all of it);
// what is further behind than those would be dropped at once, so the echo
// leaves it out.
const int logViewLines = 5000;
// Leaves about 105 bytes for each of the 5000 lines the view keeps (524288 / 5000).
const qint64 logBacklogBytes = 512 * 1024;
// The script's error output shown at its end: the last of it.
const int errorTextChars = 64 * 1024;

// A component with a state above 0 that is installed already is neither new here nor to be removed
// below, so a run leaves it alone.
bool isNewAndSelected(const CCompData *c)
{
    return c->state > 0 && !c->installed;
}

bool isToBeRemoved(const CCompData *c)
{
    return c->state == 0 && c->installed;
}

// Writes every byte to the open file and on to the disk; the system's reason
// when that fails, empty when it worked.  Qt reports a write cut short (a
// full disk, a size limit) without a reason, and QSaveFile::commit() misses
// an error of its final flush.
QString writeToDisk(QFileDevice &file, const QByteArray &bytes)
{
    // The bytes go straight to the descriptor, past the file object's own buffer, so that errno is
    // still at hand when a write fails. The file must be open.
    const int fd = file.handle();
    const char *data = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        // A signal came before any byte was taken; the same piece is tried again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return qt_error_string(errno);
        if (written == 0)
            return QStringLiteral("Nothing more could be written");
        // The system may take less than was asked: of 10000 bytes it may write 4096, and the next
        // round then starts at byte 4096 with 5904 left.
        data += written;
        left -= size_t(written);
    }
    // The system may accept bytes and fail only when it puts them on the disk; waiting for that
    // here brings the error out before the caller renames the file into place.
    if (::fsync(fd) != 0)
        return qt_error_string(errno);
    return QString();
}

} // namespace

CInstallPage::CInstallPage(int *runMode, QObject *parent)
    : CSetupInstPage(runMode, parent)
    , process(new platform::SessionProcess)
    , modifyRcFiles(QStringLiteral("no"))
    , logEcho(new CSetupLogEcho)
{
}

// A retired process that has already deleted itself leaves a null QPointer, and deleting null does
// nothing. logEcho is null once removeTemporaryFiles() has run.
CInstallPage::~CInstallPage()
{
    // A script still running is ended here with every program it started,
    // quietly: its end would otherwise be reported to this half-gone page.
    for (const QPointer<platform::SessionProcess> &retired : qAsConst(m_retired))
        delete retired.data();
    process->disconnect(this);
    if (logEcho)
        process->disconnect(logEcho);
    delete process;
    delete logEcho;
}

// Without a pageFrame no widgets are made, but the process and the log echo are connected all the
// same, so that a run without a window takes the same path.
void CInstallPage::buildPage()
{
    CSetupPage::buildPage();
    if (pageFrame) {
        statusLabel = nullptr;
        titleLabel = new QLabel;
        logView = new QTextEdit;
        logView->setReadOnly(true);
        logView->setLineWrapMode(QTextEdit::NoWrap);
        logView->document()->setMaximumBlockCount(logViewLines);
        useLogViewColours(logView);
        layout = new QVBoxLayout;
        layout->addWidget(titleLabel, 0);
        // Stretch 100 against the title's 0 gives the log view all the spare height.
        layout->addWidget(logView, 100);
        pageFrame->setLayout(layout);
    }
    connectProcess();
    // From now on renewProcess() must connect each new process itself; one it makes before this
    // point is connected by the call above.
    m_processConnected = true;
    logEcho->setBacklogLimit(logBacklogBytes);
    checkedConnect(logEcho, SIGNAL(lines(QString)), this, SLOT(displayLogFile(QString)));
    checkedConnect(logEcho, SIGNAL(drained()), this, SLOT(scriptLogRead()));
    checkedConnect(QCoreApplication::instance(), SIGNAL(aboutToQuit()), this, SLOT(openComponentUrl()));
}

// Connections belong to the process object, not to the member that points to it, so they are made
// again for each process that renewProcess() creates.
void CInstallPage::connectProcess()
{
    checkedConnect(process, SIGNAL(readyReadStandardError()), this, SLOT(readProcessStderr()));
    checkedConnect(process, SIGNAL(finished(int, QProcess::ExitStatus)), this,
                   SLOT(processFinished(int, QProcess::ExitStatus)));
    checkedConnect(process, SIGNAL(errorOccurred(QProcess::ProcessError)), this,
                   SLOT(processError(QProcess::ProcessError)));
    // The pages outlive the event loop: a run in progress when the program
    // ends is ended here, with every program it started.
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, process, &platform::SessionProcess::killSession);
    // A queued connection can carry an argument only when its type is registered under the name
    // used in the signal.
    qRegisterMetaType<QProcess::ProcessState>("QProcess::ProcessState");
    if (logEcho) {
        checkedConnect(process, SIGNAL(stateChanged(QProcess::ProcessState)), logEcho,
                       SLOT(handleLogTimer(QProcess::ProcessState)));
    }
}

void CInstallPage::renewProcess()
{
    // Programs of a stopped run must not go on beside the new one.
    process->killSession();
    // The old process has ended and left no session behind, so the same object serves the next run
    // with its connections intact.
    if (process->state() == QProcess::NotRunning && !process->hasSession())
        return;
    // Its end is still on its way, or programs of its session outlasted the
    // kill: neither may be taken for the new run's.  It goes once both are
    // over, so that it never acts beside a later run.
    process->disconnect(this);
    if (logEcho)
        process->disconnect(logEcho);
    // The lambdas below need their own pointer: the member points to the new process by the time
    // they run.
    platform::SessionProcess *retired = process;
    const auto releaseWhenOver = [retired] {
        if (retired->state() == QProcess::NotRunning && !retired->hasSession())
            retired->deleteLater();
    };
    // The end of the script and the end of its session may come in either order. Both handlers
    // test the same condition, so whichever comes last lets the object go. deleteLater() is used
    // because the object is still emitting its signal then.
    connect(retired, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), retired, [retired, releaseWhenOver] {
        // What it left is killed now; the session is let go once none is left.
        retired->killSession();
        releaseWhenOver();
    });
    connect(retired, &platform::SessionProcess::sessionGone, retired, releaseWhenOver);
    // Drops the entries whose process has deleted itself since, so the list does not grow from run
    // to run.
    m_retired.removeAll(nullptr);
    m_retired << retired;
    process = new platform::SessionProcess;
    if (m_processConnected)
        connectProcess();
}

bool CInstallPage::readXml(const QDomElement &pageElement)
{
    readButtons(pageElement);
    bool ok = true;
    if (pageFrame) {
        const QString title = qtx::readXmlString(pageElement, QStringLiteral("title"), QStringLiteral("Start download"), &ok);
        titleLabel->setText(ok ? qtx::unescapeBraces(title) : QStringLiteral("XML error"));
    }
    // Kept as it was read; startInstallation() turns the escaped braces back when it shows the
    // text.
    message = qtx::readXmlString(pageElement, QStringLiteral("message"), QString(), &ok);
    if (pageFrame) {
        showNextButton(false);
        showInstallButton(true);
    }
    return ok;
}

void CInstallPage::setInstallDir(const QString &installDir_)
{
    installDir = installDir_;
}

void CInstallPage::setModifyRcFiles(bool modify)
{
    // finishInstallation() edits the rc files only when this is exactly "yes".
    modifyRcFiles = modify ? QStringLiteral("yes") : QStringLiteral("no");
}

void CInstallPage::setTempDir(const QString &tempDir_)
{
    // mkdir() makes only the last folder of the path, so its parent has to exist.
    tempDir = tempDir_.isEmpty() ? applicationFile(QStringLiteral("tmp")) : tempDir_;
    if (!QFileInfo::exists(tempDir))
        QDir().mkdir(tempDir);
    // writeFetchedFile() joins paths by plain appending: "/a/tmp/" and "x.sh" give "/a/tmp/x.sh".
    if (!tempDir.endsWith(QLatin1Char('/')))
        tempDir += QLatin1Char('/');
}

void CInstallPage::setInstallPath(const QString &path)
{
    installPath = path;
}

// The label is the one handed to startInstallation(); buildPage() sets it to null, and until a run
// starts the text is dropped.
void CInstallPage::setStatusText(const QString &text)
{
    if (statusLabel && pageFrame)
        statusLabel->setText(text);
}

// Writes to the view alone: without a window the text is dropped, and install.log does not receive
// it.
void CInstallPage::log(const QString &text)
{
    if (logView)
        logView->append(text);
}

// Names the button after the work found in the component list: "Apply" for a mix, "Install" or
// "Uninstall" for one kind. When nothing would change, the text sent is empty.
void CInstallPage::prepareInstallation()
{
    bool removals = false;
    bool installs = false;
    for (const CCompData *c : qAsConst(m_components)) {
        removals = removals || isToBeRemoved(c);
        installs = installs || isNewAndSelected(c);
    }
    QString text;
    if (removals && installs)
        text = QStringLiteral("Apply");
    else if (installs)
        text = QStringLiteral("Install");
    else if (removals)
        text = QStringLiteral("Uninstall");
    emit setInstBtnText(text);
    if (logView) {
        logView->clear();
        logView->append(QStringLiteral("Ready to install. Press Install button to continue."));
    }
}

// Only the path of "unpack_script" is remembered, since go() starts that file; "unpack_exe" just
// has to lie in the folder. A failed write does not clear the path, because go() tries the write
// again. With writeFiles false the paths are worked out but nothing is written, and
// openComponentUrl() stays idle.
void CInstallPage::setUnpackScripts(bool writeFiles, const QMap<QString, QByteArray> &fetchedData,
                                    const QMap<QString, QString> &fetchedPaths)
{
    // Emptied before the writes below, which enter their own failures here.
    m_unwritten.clear();
    unpackScript = writeFetchedFile(writeFiles, QStringLiteral("unpack_script"), fetchedData, fetchedPaths);
    writeFetchedFile(writeFiles, QStringLiteral("unpack_exe"), fetchedData, fetchedPaths);
    filesWritten = writeFiles;
}

// Returns the full path even when the write failed or was not asked for. The result is empty only
// when the key has no path or its path would leave the temporary folder.
QString CInstallPage::writeFetchedFile(bool writeFiles, const QString &key, const QMap<QString, QByteArray> &fetchedData,
                                       const QMap<QString, QString> &fetchedPaths)
{
    const QString relative = fetchedPaths.value(key);
    if (relative.isEmpty())
        return QString();
    if (!isContainedRelativePath(relative)) {
        log(QStringLiteral("# Corrupt task file: the path \"%1\" of \"%2\" leaves the temporary folder").arg(relative, key));
        return QString();
    }
    const QString path = tempDir + relative;
    if (writeFiles)
        writeExecutableFile(path, fetchedData.value(key));
    return path;
}

bool CInstallPage::writeExecutableFile(const QString &path, const QByteArray &bytes)
{
    // Written aside and renamed only when whole: a script cut short by a
    // full disk must never run.
    QSaveFile file(path);
    QString reason;
    if (!file.open(QIODevice::WriteOnly))
        reason = file.errorString();
    else
        reason = writeToDisk(file, bytes);
    // The permission is set before commit(), so the file never appears under its final name
    // without being executable. When an earlier step failed, commit() is not reached and QSaveFile
    // discards its temporary file, leaving a file already at the path as it was.
    if (reason.isEmpty() && !(file.setPermissions(file.permissions() | QFileDevice::ExeOwner) && file.commit()))
        reason = file.errorString();
    if (reason.isEmpty()) {
        m_unwritten.remove(path);
        return true;
    }
    log(QStringLiteral("# Failed to write %1: %2").arg(path, reason));
    // The bytes are kept so that writeUnpackFiles() can try again at the next press of the button,
    // for instance after room was made on the disk.
    m_unwritten.insert(path, bytes);
    return false;
}

bool CInstallPage::writeUnpackFiles()
{
    bool written = true;
    // keys() returns a copy, which matters because writeExecutableFile() removes entries from the
    // map or adds them. The call stands before "&& written" so that the remaining files are still
    // tried after one has failed.
    for (const QString &path : m_unwritten.keys())
        written = writeExecutableFile(path, m_unwritten.value(path)) && written;
    return written;
}

void CInstallPage::startInstallation(QLabel *statusLabel_, bool expert_, bool verbose_)
{
    // Makes steps still waiting from an earlier run stale; this has to come before afterDelay()
    // takes the number for the new one.
    ++m_run;
    m_resultStands = false;
    m_awaitingLog = false;
    statusLabel = statusLabel_;
    if (pageFrame) {
        enableInstallButton(false);
        enableBackButton(false);
        enableCancelButton(false);
        emit activateVbCheckBox(false);
    }
    if (!message.isEmpty()) {
        showMessage(pageFrame, Information, QStringLiteral("Information"), qtx::unescapeBraces(message),
                    QMessageBox::Ok, QMessageBox::NoButton);
    }
    expert = expert_;
    verbose = verbose_;
    // The short delay returns to the event loop first, so the disabled buttons can be drawn before
    // go() starts its work.
    afterDelay(10, &CInstallPage::go);
}

void CInstallPage::afterDelay(int ms, void (CInstallPage::*step)())
{
    // A step of a run that has ended since is dropped.
    const quint64 run = m_run;
    // Naming this page as the context keeps the step from running after the page is destroyed. As
    // for the number: a step set up in run 4 finds m_run at 5 after an interruption and does
    // nothing.
    QTimer::singleShot(ms, this, [this, run, step] {
        if (run == m_run)
            (this->*step)();
    });
}

// True only for paths strictly below the installation. With the base /opt/v, the path /opt/v/lib
// passes, while /opt/v itself and /opt/v/../w, which cleans to /opt/w, do not.
bool CInstallPage::insideInstallPath(const QString &path) const
{
    const QString base = QDir::cleanPath(QFileInfo(installPath).absoluteFilePath());
    const QString clean = QDir::cleanPath(path);
    return clean != base && platform::isPathInside(clean, base);
}

// Returns the reason why a path must not be deleted, or an empty text when there is none. The
// general rules come first, then the rule for this run's temporary folder.
QString CInstallPage::deletionRefusal(const QString &path) const
{
    // The leading :: reaches the free function, which the member of the same name would hide.
    const QString refusal = ::deletionRefusal(installPath, path);
    if (!refusal.isEmpty())
        return refusal;
    // The script reads its parameters and its unpacker from there.
    const QString temporary = QDir::cleanPath(QFileInfo(tempDir).absoluteFilePath());
    // The folder is tested as it is spelled and with its links resolved, since either may lie
    // below the path to be deleted. The resolved form is empty when the folder does not exist,
    // hence the test for an empty text below.
    const QString realTemporary = QFileInfo(temporary).canonicalFilePath();
    for (const QString &held : {temporary, realTemporary}) {
        // Asks whether the temporary folder lies inside the path, not the reverse: with /opt/v/tmp
        // as temporary folder, deleting /opt/v is refused.
        if (!held.isEmpty() && platform::isPathInside(held, path))
            return holdsTemporaryFolder;
    }
    return QString();
}

// Collects what is to be deleted and lets the user confirm it. False has two meanings that go()
// tells apart by *fault: filled means a removal was refused, left empty means the user cancelled.
// When there is nothing to delete, the answer is true with an empty list and no dialog.
bool CInstallPage::askForDeletions(QStringList *deletions, QString *fault)
{
    // Fresh means that no listed component is installed. Folders left in the installation path are
    // then looked for by name; otherwise the uninstall lists of the components to be removed
    // decide.
    bool fresh = true;
    for (const CCompData *c : qAsConst(m_components))
        fresh = fresh && !c->installed;

    QStringList fixed;
    QStringList optional;
    if (fresh) {
        QStringList patterns;
        for (const CCompData *c : qAsConst(m_components))
            patterns += c->erase;
        // The patterns become the alternatives of one expression, and exactMatch() wants the whole
        // name: "foo-.*" and "bar" give "foo-.*|bar", which takes "foo-2" but not "oldbar".
        QRegExp re(patterns.join(QLatin1Char('|')), Qt::CaseSensitive, QRegExp::RegExp);
        QStringList componentDirs;
        for (const CCompData *c : qAsConst(m_components)) {
            if (c->state == 0 || c->subdir.isEmpty())
                continue;
            // Resolved against the installation path first, so that a subdir with ".." steps is
            // judged by where it really leads.
            if (!insideInstallPath(QDir(installPath).absoluteFilePath(c->subdir))) {
                log(QStringLiteral("# The folder \"%1\" of %2 lies outside the installation path; not offered for "
                                   "deletion")
                        .arg(c->subdir, c->name));
                continue;
            }
            componentDirs << QDir::cleanPath(c->subdir);
        }
        // Looks at the top level only, and at real folders only: links are left out.
        QDirIterator it(installPath, QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            it.next();
            if (!re.exactMatch(it.fileName()))
                continue;
            const QString found = QDir::cleanPath(it.fileInfo().absoluteFilePath());
            const QString refusal = deletionRefusal(found);
            if (!refusal.isEmpty()) {
                log(QStringLiteral("# Not offered for deletion, %1: %2").arg(refusal, found));
                continue;
            }
            // A folder that a selected component names as its own goes on the fixed list; other
            // matches are only suggestions on the optional one.
            if (componentDirs.contains(it.fileName()))
                fixed << found;
            else
                optional << found;
        }
    } else {
        QStringList refused;
        QStringList holdingTemporary;
        for (const CCompData *c : qAsConst(m_components)) {
            if (!isToBeRemoved(c))
                continue;
            for (const QString &p : c->uninstall) {
                // An entry is taken relative to the installation path, and an absolute one stays
                // as it is. Cleaning gives each path a single spelling, so that contains() below
                // catches one that two components share.
                const QString q = QDir::cleanPath(QFileInfo(QDir(installPath).absoluteFilePath(p)).absoluteFilePath());
                const QFileInfo entry(q);
                // A link is there to remove even when it leads nowhere.
                if (!(entry.exists() || entry.isSymLink()) || fixed.contains(q))
                    continue;
                const QString refusal = deletionRefusal(q);
                if (!refusal.isEmpty()) {
                    log(QStringLiteral("# Not offered for deletion, %1: %2").arg(refusal, q));
                    // Sorted by cause, because the final message gives a single reason. A
                    // component with several refused entries is named once.
                    QStringList &names = refusal == holdsTemporaryFolder ? holdingTemporary : refused;
                    if (!names.contains(c->name))
                        names << c->name;
                    continue;
                }
                fixed << q;
            }
        }
        // Leaving out part of a removal the user chose would report a
        // component as removed that is still there.
        const QStringList &names = refused.isEmpty() ? holdingTemporary : refused;
        // When both causes occur, only the components that reach outside the installation are
        // named, since that list is taken whenever it is not empty.
        if (!names.isEmpty()) {
            *fault = QStringLiteral("The removal of %1 %2 would %3. The installation does not start and nothing is "
                                    "deleted.")
                         .arg(names.size() == 1 ? QStringLiteral("component") : QStringLiteral("components"),
                              names.join(QStringLiteral(", ")),
                              refused.isEmpty() ? QStringLiteral("delete the temporary folder of this run")
                                                : QStringLiteral("reach outside the installation"));
            return false;
        }
    }

    QStringList work;
    pruneDirectoryList(fixed, work, QStringLiteral("a"));
    pruneDirectoryList(optional, work, QStringLiteral("b"));
    deletions->clear();
    if (fixed.isEmpty() && optional.isEmpty())
        return true;

    auto *dialog = new CSetupDirDelDialog(pageFrame);
    dialog->setupUi(fresh);
    dialog->setDirectories(fixed, optional);
    dialog->exec();
    *deletions = dialog->selectedDirectories();
    // Read before the dialog that holds it is deleted.
    const bool cancelled = dialog->cancelled;
    delete dialog;
    return !cancelled;
}

// Each check that can fail stands before process->start(), so on an early return no script has
// run. The old process is dealt with first, because the temporary files are rewritten and a script
// that is still running might be using them.
void CInstallPage::go()
{
    renewProcess();
    if (!writeUnpackFiles()) {
        log(QStringLiteral("# The unpack script was not started."));
        allowNewRun(QString::fromLatin1(failureStatus));
        return;
    }

    QStringList deletions;
    QString deletionFault;
    // Deletions are only gathered here; they reach the script through the parameter file.
    if (!askForDeletions(&deletions, &deletionFault)) {
        if (deletionFault.isEmpty())
            interruptInstallation();
        else
            stopBeforeScript(deletionFault);
        return;
    }

    // Tells processFinished() that the coming end is the script's own and its exit code counts,
    // until interruptInstallation() sets the flag.
    interrupted = false;
    setStatusText(QStringLiteral("(Un)installation in progress ..."));
    const QString paramPath = QDir(tempDir).filePath(parameterFileName);

    ParameterValues values;
    values.installPath = installPath;
    values.installDir = installDir;
    values.verbose = verbose;
    values.deletions = deletions;
    values.stamp = QDateTime::currentDateTime().toMSecsSinceEpoch();
    for (const CCompData *c : qAsConst(m_components)) {
        if (!isNewAndSelected(c))
            continue;
        ParameterPackage package{c->name, c->subdir, {}};
        // A component without a pattern is still listed, with no files.
        if (c->pattern) {
            for (const CChunkData *chunk : qAsConst(c->pattern->files))
                package.files << storedFileName(chunk->name);
        }
        values.packages << package;
    }
    // The script would split such a value in the wrong place, or unpack
    // outside the installation.
    const QString fault = parameterFileFault(values);
    if (!fault.isEmpty()) {
        stopBeforeScript(fault);
        return;
    }

    QFile paramFile(paramPath);
    const QByteArray text = parameterFileText(values).toUtf8();
    // The file object buffers what it is given, so a full disk may show only at flush(); the
    // script must not start on a parameter file that was cut short.
    if (!paramFile.open(QIODevice::WriteOnly | QIODevice::Text) || paramFile.write(text) != text.size()
        || !paramFile.flush()) {
        log(QStringLiteral("\n# Failed to write installation script"));
        log(paramPath + QLatin1Char('\n'));
        // Unlike the exits above, this one does not offer another try: where there is a window,
        // only the finish button is left.
        closeInstallation(false);
        return;
    }
    paramFile.close();

    const QString logPath = QDir(tempDir).absoluteFilePath(logFileName);
    const QString script = QDir(tempDir).absoluteFilePath(unpackScript);
    process->setWorkingDirectory(tempDir);
    // The log has to be known before the process starts, because the change of state on start
    // already reaches handleLogTimer().
    if (logEcho)
        logEcho->openLog(logPath);
    log(QStringList{script, paramPath, logPath}.join(QLatin1Char(' ')));
    // Never read; kept out of memory.
    process->setStandardOutputFile(QProcess::nullDevice());
    if (pageFrame) {
        showStopInstallationButton(true);
        enableStopInstallationButton(true);
    }
    // The arguments are passed as a list without a shell, so blanks in the paths need no quoting.
    process->start(script, {paramPath, logPath}, QIODevice::ReadWrite);
    // Nothing is ever written to it: a script that reads it ends its wait.
    process->closeWriteChannel();
}

void CInstallPage::readProcessStderr()
{
    // Cut back to 65536 characters only after more than 131072 have gathered, so that a steady
    // stream is not copied anew with each small piece.
    errorText += QString::fromUtf8(process->readAllStandardError().constData());
    // Only the last of it is shown; a script that floods its error output
    // must not fill the memory.
    if (errorText.size() > 2 * errorTextChars)
        errorText = QStringLiteral("# ... earlier error output left out\n") + errorText.right(errorTextChars);
}

// Sorts out how the script ended. After an interruption the buttons have been reset already, so
// only the error text of a failed script is added. Otherwise the exit code is stored, because the
// report may have to wait for the log echo.
void CInstallPage::processFinished(int, QProcess::ExitStatus)
{
    const int code = process->exitCode();
    // The run is the script's: what it leaves running ends with it, so that
    // nothing changes the installation once the result is shown.
    process->endSession(platform::SessionProcess::graceMs);
    if (interrupted) {
        if (code != 0)
            showErrorText();
        return;
    }
    // The script has ended: its result stands, and nothing is left to stop.
    m_resultStands = true;
    m_exitCode = code;
    if (pageFrame)
        enableStopInstallationButton(false);
    // Its last log lines come before its errors and its result.
    if (logEcho && !logEcho->isDrained())
        m_awaitingLog = true;
    else
        reportResult();
}

// The log can also run dry while no result is waiting; the flag lets only the awaited case through
// and reports it once.
void CInstallPage::scriptLogRead()
{
    if (!m_awaitingLog)
        return;
    m_awaitingLog = false;
    reportResult();
}

void CInstallPage::reportResult()
{
    // Only exit code 0 counts as success. The final steps follow 500 ms later through
    // afterDelay(), so they are dropped if a new run begins first.
    if (m_exitCode == 0)
        afterDelay(500, &CInstallPage::finishInstallation);
    else
        cancelInstallation();
    // Shown for a success too: a script may write to its error output and still end with 0.
    showErrorText();
}

void CInstallPage::showErrorText()
{
    if (!errorText.isEmpty() && logView) {
        logView->append(QStringLiteral("ERRORS:"));
        logView->append(errorText);
        logView->moveCursor(QTextCursor::End);
    }
}

// finished() does not come for a process that never started, so the buttons are released here;
// otherwise the page would stay locked.
void CInstallPage::processError(QProcess::ProcessError error)
{
    // A started script reports its end through finished().
    if (error != QProcess::FailedToStart)
        return;
    log(QStringLiteral("# The unpack script could not be started: ") + process->errorString());
    allowNewRun(QString::fromLatin1(failureStatus));
}

void CInstallPage::stopBeforeScript(const QString &fault)
{
    log(QStringLiteral("\n# ") + fault);
    allowNewRun(QString::fromLatin1(failureStatus));
}

// Undoes what startInstallation() disabled, so that the user can change the selection or press the
// button again. Used where the run stopped without a result.
void CInstallPage::allowNewRun(const QString &status)
{
    if (pageFrame) {
        showStopInstallationButton(false);
        showFinishButton(false);
        showInstallButton(true);
        enableInstallButton(true);
        enableBackButton(true);
        enableCancelButton(true);
    }
    setStatusText(status);
    emit activateVbCheckBox(true);
}

void CInstallPage::displayLogFile(QString line)
{
    if (!logView)
        return;
    logView->append(line);
    // The flag belongs to the program rather than to a run, so later runs do not move the cursor.
    if (!firstLogLineShown) {
        firstLogLineShown = true;
        logView->moveCursor(QTextCursor::End);
        logView->moveCursor(QTextCursor::StartOfLine);
    }
}

// waitForFinished(0) does not wait, but it can deliver an end that is already there.
// processFinished() then runs inside that call and sets m_resultStands, which is why the flag is
// tested after it.
void CInstallPage::interruptInstallation()
{
    // An end that has come but has not been seen yet is seen first.
    if (process->state() == QProcess::Running)
        process->waitForFinished(0);
    // Once the script has ended, its result stands.
    if (m_resultStands)
        return;
    // Drops a go() that is still waiting for its delay, so a run stopped that early never starts
    // its script.
    ++m_run;
    interrupted = true;
    process->endSession(platform::SessionProcess::graceMs);
    allowNewRun(QStringLiteral("(Un)installation interrupted."));
}

// Reports a script that ended with an error. The installation may be half changed, so neither
// Install nor Back is offered, only Cancel.
void CInstallPage::cancelInstallation()
{
    emit installationHasFinished();
    if (!pageFrame)
        return;
    setStatusText(QString::fromLatin1(failureStatus));
    showStopInstallationButton(false);
    showInstallButton(false);
    enableBackButton(false);
    enableCancelButton(true);
    emit activateVbCheckBox(false);
}

// Ends the page with the finish button alone. The signal carries the opposite of keep_tmp: false
// here sends true.
void CInstallPage::closeInstallation(bool keep_tmp)
{
    emit installationHasFinished();
    if (!pageFrame)
        return;
    setStatusText(QString::fromLatin1(failureStatus));
    showStopInstallationButton(false);
    showInstallButton(false);
    showBackButton(false);
    showCancelButton(false);
    showFinishButton(true);
    emit activateVbCheckBox(false);
    emit finishAsClose(!keep_tmp);
}

void CInstallPage::finishInstallation()
{
    // Whatever of the script's session has not ended by now is killed
    // before success is reported.
    process->killSession();
    if (modifyRcFiles == QLatin1String("yes"))
        editRcFiles();
    // True when no component stays selected, and also for an empty list. Shortcuts go only then,
    // since they serve whatever remains installed.
    bool completeRemoval = true;
    for (const CCompData *c : qAsConst(m_components))
        completeRemoval = completeRemoval && c->state == 0;
    if (completeRemoval)
        removeShortcutFolders();
    if (pageFrame) {
        setStatusText(QStringLiteral("(Un)installation finished successfully"));
        showStopInstallationButton(false);
        showInstallButton(false);
        showBackButton(false);
        showCancelButton(false);
        showFinishButton(true);
        emit activateVbCheckBox(false);
    }
    // Sent with or without a window, and only after the buttons show the final state.
    emit installationHasFinished();
}

QStringList CInstallPage::shortcutNames()
{
    return {QStringLiteral("VORNConsole.lnk"),    QStringLiteral("VORNi.lnk"),
            QStringLiteral("VORNi2.lnk"),         QStringLiteral("Quillet VORN.lnk"),
            QStringLiteral("Quillet-1 VORN.lnk"), QStringLiteral("Brambel.lnk"),
            QStringLiteral("VORNCloud Local.lnk"), QStringLiteral("VORNCloud Remote.lnk"),
            QStringLiteral("VORNCloud Config.lnk")};
}

// Replaces %NAME% by the value of that environment variable: with HOME=/home/u, "%HOME%/x" becomes
// "/home/u/x". An unset variable gives an empty text. Each pass replaces every occurrence of one
// name.
QString CInstallPage::expandVariables(const QString &text)
{
    const QRegExp reference(QStringLiteral("%([^%]*)%"), Qt::CaseSensitive, QRegExp::RegExp);
    QString expanded = text;
    // A value may name another variable; a bound ends one that names itself.
    for (int pass = 0; pass < 32 && reference.indexIn(expanded) >= 0; ++pass) {
        const QString name = reference.cap(1);
        const QString value = QString::fromUtf8(qgetenv(name.toLatin1().constData()));
        expanded.replace(QLatin1Char('%') + name + QLatin1Char('%'), value);
    }
    return expanded;
}

// The folder to use when the registry names none that exists. A relative XDG_DATA_HOME is ignored
// in favour of ~/.local/share. The desktop of an elevated run has no such folder, and the empty
// answer makes the caller skip it.
QString CInstallPage::shortcutLocation(const QString &valueName, bool elevated)
{
    if (valueName == QLatin1String("Programs")) {
        if (elevated)
            return QStringLiteral("/usr/share/applications");
        const QString dataHome = QString::fromUtf8(qgetenv("XDG_DATA_HOME"));
        if (!dataHome.isEmpty() && QDir::isAbsolutePath(dataHome))
            return QDir::cleanPath(dataHome + QStringLiteral("/applications"));
        return QDir::homePath() + QStringLiteral("/.local/share/applications");
    }
    if (valueName == QLatin1String("Desktop") && !elevated)
        return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return QString();
}

void CInstallPage::removeShortcutFolders()
{
    removeShortcutFolder(QStringLiteral("Programs"));
    removeShortcutFolder(QStringLiteral("Desktop"));
}

void CInstallPage::removeShortcutFolder(const QString &valueName)
{
    const QString key =
        QLatin1String(elevated ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER")
        + QStringLiteral("\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders");
    // An elevated run works on the folders shared by all users: "Programs" is looked up as "Common
    // Programs", and the subfolder below ends in " Public Shortcuts".
    const QString name = (elevated ? QStringLiteral("Common ") : QString()) + valueName;
    QString location = expandVariables(platform::readRegistryValue(key, name, QString()).toString());
    if (location.isEmpty() || !QFileInfo(location).isDir())
        location = shortcutLocation(valueName, elevated);
    if (location.isEmpty() || !QFileInfo(location).isDir())
        return;
    QDir folder(location);
    // cd() fails when the subfolder does not exist, and returning then keeps the deletions below
    // out of the shared parent folder.
    if (!folder.cd(productKey + (elevated ? QStringLiteral(" Public Shortcuts") : QStringLiteral(" Shortcuts"))))
        return;
    log(QStringLiteral("# Shortcut folder:"));
    log(folder.path());
    for (const QString &shortcut : shortcutNames()) {
        if (folder.remove(shortcut))
            log(QStringLiteral("Deleted ") + shortcut);
    }
    // rmdir() takes only an empty folder, so one that holds anything besides the listed shortcuts
    // stays.
    if (QDir().rmdir(folder.path()))
        log(QStringLiteral("Deleted empty shortcut folder\nDone\n"));
}

// Runs when the program quits and opens the web page of each component that was new in this run.
// An expert run, or one whose files were not written, opens none.
void CInstallPage::openComponentUrl()
{
    if (expert || !filesWritten)
        return;
    for (const CCompData *c : qAsConst(m_components)) {
        if (!isNewAndSelected(c) || c->openUrl.isEmpty())
            continue;
        const QUrl url(c->openUrl, QUrl::TolerantMode);
        const QString scheme = url.scheme().toLower();
        // Task-file text must never open a local file or start a program.
        if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty())
            QDesktopServices::openUrl(url);
    }
}

void CInstallPage::removeTemporaryFiles(const QMap<QString, QString> &fetchedPaths)
{
    // The names serve as wildcard filters for the folder's own entries; files in subfolders are
    // not touched.
    QStringList patterns = fetchedPaths.values();
    patterns << QStringLiteral("tmp.dmg") << QStringLiteral("tmp.tar.gz") << parameterFileName << logFileName;
    for (const CCompData *c : qAsConst(m_components)) {
        if (c->pattern && !c->pattern->phony)
            patterns << c->pattern->pattern + QLatin1Char('*');
    }
    // The echo is deleted before the log file it follows is removed. The null pointer set here is
    // what the tests of logEcho elsewhere look for.
    delete logEcho;
    logEcho = nullptr;
    QDir dir(tempDir);
    for (const QString &name : dir.entryList(patterns, QDir::Files, QDir::NoSort))
        dir.remove(name);
    // Works only on an empty folder, so files that no pattern matched keep it in place.
    QDir().rmdir(tempDir);
}

void CInstallPage::editRcFiles()
{
    QCoreApplication::processEvents();
    // Without an installation folder of its own, the "VORN" folder below the installation path is
    // used.
    const QString root = installDir.isEmpty() ? QDir(installPath).absoluteFilePath(QStringLiteral("VORN")) : installDir;
    log(QStringLiteral("# rc-files: (e) examining and (m) modifying if necessary"));
    for (const char *name : {".zprofile", ".zshrc", ".bashrc", ".bash_profile"})
        editRcFile(QString::fromLatin1(name), root, QStringLiteral("."), QStringLiteral("sh"));
    // The csh family has no "." command and needs its own setup script, hence the second group.
    for (const char *name : {".cshrc", ".tcshrc"})
        editRcFile(QString::fromLatin1(name), root, QStringLiteral("source"), QStringLiteral("csh"));
    log(QString());
}

// Writes a changed copy beside the file and swaps it in only if something changed. A missing rc
// file is not created: its open fails, the copy is not opened, and the file is logged with "e".
void CInstallPage::editRcFile(const QString &fileName, const QString &root, const QString &sourceCommand,
                              const QString &scriptSuffix)
{
    const QString rcPath = QDir(QDir::homePath()).filePath(fileName);
    const QString tempPath = rcPath + QStringLiteral(".temp");
    // With the root /opt/VORN and the sh group this gives: . '/opt/VORN/bin/vorn.setup-sh'
    const QString addLine = QStringLiteral("%2 '%1/vorn.setup-%3'\n")
                                .arg(QDir(root).absoluteFilePath(QStringLiteral("bin")), sourceCommand, scriptSuffix);
    const QString marker = QStringLiteral("# Added by VORN package manager:\n");
    // Matches lines that load a setup script from a folder with a version number, such as ".
    // /opt/vorn-6.10/bin/vorn.setup-sh".
    const QRegExp olderSetup(
        QStringLiteral("\\s*(:?\\.|source)\\s+\\S+/vorn-[0-9][\\.0-9]*[0-9]/bin/vorn.setup-c?sh.*"),
        Qt::CaseSensitive, QRegExp::RegExp);

    QFile rc(rcPath);
    QFile copy(tempPath);
    bool changed = false;
    if (rc.open(QIODevice::ReadOnly | QIODevice::Text) && copy.open(QIODevice::WriteOnly | QIODevice::Text)) {
        bool markerFound = false;
        while (!rc.atEnd()) {
            const QByteArray line = rc.readLine();
            const QString text = QString::fromLocal8Bit(line);
            if (text == marker) {
                // The line was added by an earlier run, so it is not added again and repeated
                // installations leave the file alone.
                markerFound = true;
            } else if (olderSetup.exactMatch(text.endsWith(QLatin1Char('\n')) ? text.chopped(1) : text)) {
                // Written just before the line itself, this turns the old setup into a comment;
                // the user's text is kept.
                copy.write("#");
                changed = true;
            }
            copy.write(line);
        }
        if (!markerFound) {
            copy.write(marker.toLatin1());
            copy.write(addLine.toLatin1());
            changed = true;
        }
    }
    // Both are closed before the renames below, which also writes out what the copy still holds in
    // its buffer.
    rc.close();
    copy.close();
    if (changed) {
        // QFile::rename() does not overwrite, so each target name is freed first: the old backup
        // goes, the rc file becomes the backup, and the copy takes its place. Only the latest
        // backup is kept.
        QFile::remove(rcPath + QStringLiteral(".back"));
        QFile::rename(rcPath, rcPath + QStringLiteral(".back"));
        QFile::rename(tempPath, rcPath);
        log(QStringLiteral("%1  %2").arg(QStringLiteral("m"), rcPath));
    } else {
        QFile::remove(tempPath);
        log(QStringLiteral("%1  %2").arg(QStringLiteral("e"), rcPath));
    }
}

// Empties a folder but leaves the folder itself. Subfolders are emptied before they are removed,
// because rmdir() takes only empty ones. Pending events are handled once per folder, so a window
// stays responsive during a long deletion.
void clearDirectory(const QString &path)
{
    QCoreApplication::processEvents();
    // Hidden entries have to be listed as well, and System brings in links that lead nowhere;
    // anything left out here would make rmdir() fail on the folder around it.
    QDirIterator it(path, QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // Links are removed, never followed.
        if (info.isDir() && !info.isSymLink()) {
            clearDirectory(info.absoluteFilePath());
            QDir().rmdir(info.absoluteFilePath());
        } else {
            QFile::remove(info.absoluteFilePath());
        }
    }
}
