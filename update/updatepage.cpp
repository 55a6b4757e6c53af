#include "update/updatepage.h"

#include "core/helpers.h"
#include "qtx/xmlhelpers.h"
#include "update/helpdesk.h"
#include "update/msgdialog.h"
#include "update/restorefolder.h"
#include "update/updatedata.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QTextCursor>
#include <QTextEdit>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

// Takes the engine's log lines in a run without a log view.
class LogCollector : public QObject
{
    Q_OBJECT
public:
    QString text;

public slots:
    void append(const QString &line) { text += line + QLatin1Char('\n'); }
};

namespace {

QString withSlash(const QString &directory)
{
    return directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/');
}

QString removeFile(const QString &path)
{
    if (!QFile::remove(path))
        return QStringLiteral("cannot remove ") + path;
    return QString();
}

// The file's MD5 is the expected one (letter case aside).
bool checksumMatches(const QString &path, const QString &expected)
{
    QFile file(path);
    QCryptographicHash md5(QCryptographicHash::Md5);
    return !expected.isEmpty() && file.open(QIODevice::ReadOnly) && md5.addData(&file)
        && QString::fromLatin1(md5.result().toHex()).compare(expected, Qt::CaseInsensitive) == 0;
}

} // namespace

CUpdatePage::CUpdatePage(int *runMode, QObject *parent)
    : CSetupUpdatePage(runMode, parent)
{
}

CUpdatePage::~CUpdatePage()
{
    if (!m_logSaved && m_logView && pageFrame && !m_restoreDirectory.isEmpty()
        && !m_logView->toPlainText().isEmpty())
        writeLog();
    delete m_logFile;
    delete m_collector;
}

bool CUpdatePage::isAuto() const
{
    return *runMode == Auto;
}

void CUpdatePage::buildPage()
{
    CSetupPage::buildPage();
    m_statusLabel = nullptr;
    if (pageFrame) {
        m_titleLabel = new QLabel(QStringLiteral(" "));
        m_logView = new QTextEdit;
        m_logView->setReadOnly(true);
        m_logView->setLineWrapMode(QTextEdit::NoWrap);
        m_logView->append(QStringLiteral("<i>Ready to make changes</i>"));
        m_logView->append(QStringLiteral(" \n"));
        useLogViewColours(m_logView);
        m_layout = new QVBoxLayout(pageFrame);
        m_layout->addWidget(m_titleLabel, 0);
        m_layout->addWidget(m_logView, 100);
    }
    m_logSaved = true;
}

bool CUpdatePage::readXml(const QDomElement &pageElement)
{
    readButtons(pageElement);
    bool ok = true;
    if (pageFrame) {
        const QString title = qtx::readXmlString(pageElement, QStringLiteral("title"),
                                                 QStringLiteral("Start download"), &ok);
        m_titleLabel->setText(ok ? qtx::unescapeBraces(title) : QStringLiteral("XML error"));
        showNextButton(false);
    }
    m_noticeText = qtx::readXmlString(pageElement, QStringLiteral("message"), QString(), &ok);
    m_logSaved = true;
    return ok;
}

void CUpdatePage::setRestoreDirectory(const QString &directory)
{
    m_restoreDirectory = withSlash(directory);
}

void CUpdatePage::setProgramDirectory(const QString &directory)
{
    m_programDirectory = withSlash(directory);
}

void CUpdatePage::setTempDirectory(const QString &directory)
{
    m_tempDirectory = directory;
    if (m_tempDirectory.isEmpty()) {
        m_tempDirectory = applicationFile(QStringLiteral("tmp"));
        QDir().mkpath(m_tempDirectory);
    }
    m_tempDirectory = withSlash(m_tempDirectory);
}

void CUpdatePage::setUpdateLists(CUpdateData *serverData, CUpdateData *restoreData)
{
    m_serverData = serverData;
    m_restoreData = restoreData;
}

void CUpdatePage::setStatusText(const QString &text)
{
    if (m_statusLabel && pageFrame)
        m_statusLabel->setText(text);
}

QString CUpdatePage::installRoot() const
{
    QString root = QFileInfo(m_programDirectory).canonicalFilePath();
    if (root.isEmpty())
        root = QDir::cleanPath(m_programDirectory);
    return withSlash(root) + QStringLiteral("../");
}

void CUpdatePage::attachLog(CUpdateData *list)
{
    if (!list)
        return;
    if (!isAuto() && pageFrame && m_logView) {
        list->setLogView(m_logView);
    } else if (!pageFrame) {
        if (!m_collector)
            m_collector = new LogCollector;
        list->setLogView(m_collector);
    } else {
        list->setLogView(nullptr);
    }
}

// --- a run

void CUpdatePage::start(QLabel *statusLabel)
{
    // A second run would start inside the first one's event processing.
    if (m_running)
        return;
    m_running = true;
    m_interrupted = false;
    if (!isAuto() && pageFrame) {
        showStopInstallationButton(true);
        showUpdateButton(false);
        showBackButton(false);
        showCancelButton(false);
        showFinishButton(false);
    }
    if (!m_noticeText.isEmpty())
        showMessage(pageFrame, Information, QStringLiteral("Information"), qtx::unescapeBraces(m_noticeText),
                    QMessageBox::Ok, QMessageBox::NoButton);
    m_stopRequested = false;
    m_statusLabel = statusLabel;
    m_logSaved = false;
    m_hadErrors = false;
    m_reportedError = false;
    if (m_collector)
        m_collector->text.clear();
    m_notices.clear();
    QCoreApplication::processEvents();
    QTimer::singleShot(10, this, SLOT(startUpdate()));
}

void CUpdatePage::startUpdate()
{
    if (!m_serverData || !m_restoreData) {
        m_hadErrors = true;
        printText(QStringLiteral("\n === THERE WERE ERRORS.\n"));
        finishUpdate();
        return;
    }
    // What an outside applier holds is no run's to change, nor to hand off
    // again.
    const QString handedOff =
        m_tempDirectory.isEmpty() ? QString() : restorefolder::handOffRefusal(m_tempDirectory);
    if (!handedOff.isEmpty()) {
        m_hadErrors = true;
        showErrors(handedOff);
        printText(QStringLiteral("\n === THERE WERE ERRORS.\n"));
        finishUpdate();
        setStatusText(QStringLiteral("Update failed"));
        return;
    }
    const bool verbose = isAuto();
    m_hadErrors = false;
    m_stopRequested = false;
    if (pageFrame)
        setStatusText(QStringLiteral("Applying changes ..."));
    attachLog(m_restoreData);
    if (downloadOnly && pageFrame)
        handOff();
    else
        runInProcess(verbose);
}

void CUpdatePage::showErrors(const QString &error)
{
    m_reportedError = true;
    // Kept in the log too, which the closing text points the user to.
    if (pageFrame && m_logView) {
        m_logView->append(QStringLiteral(" *** ") + error);
    } else {
        if (!m_collector)
            m_collector = new LogCollector;
        m_collector->append(QStringLiteral(" *** ") + error);
    }
    showMessage(pageFrame, Critical, QStringLiteral("Errors"),
                QStringLiteral("Update encountered the following error:<br><br><i>") + error
                    + QStringLiteral("</i><br><br>and cannot complete normally."),
                QMessageBox::Ok, QMessageBox::NoButton);
}

QString CUpdatePage::beginStep(const QString &id)
{
    QString unreadable;
    const QString standing = restorefolder::readPending(m_restoreDirectory, &unreadable);
    // It may mark another update as half done.
    if (!unreadable.isEmpty())
        return unreadable;
    if (!standing.isEmpty() && standing != id)
        return QStringLiteral("update ") + standing
            + QStringLiteral(" was left half done by an interrupted run; it must be taken out first");
    const QString error = restorefolder::writePending(m_restoreDirectory, id);
    // Nothing is changed yet: a mark that went in all the same goes again.
    if (!error.isEmpty() && standing.isEmpty())
        restorefolder::clearPending(m_restoreDirectory);
    return error;
}

QString CUpdatePage::syncTree() const
{
    // The entries of a bundle lie in the suite folder.
    if (!restorefolder::syncTree(m_programDirectory))
        return QStringLiteral("cannot flush the files of ") + m_programDirectory + QStringLiteral(" to disk");
    return QString();
}

QString CUpdatePage::removeUpdate(CUpdateItem *record, bool restoreData, bool verbose)
{
    const QString id = record->id;
    const QString package = m_restoreDirectory + id + m_restoreData->suffix;
    QString error;
    // Where the package comes from follows the mark: -2 was fetched with the
    // task list, -1 lies in the restore directory already.  It is in place
    // before update.pending names the update, so that the next run finds it
    // there when this one dies.
    if (record->mark <= -2) {
        // An update taken out and put in again in this run fetched the
        // server's package once: its installation needs it too.
        const CUpdateItem *again = m_serverData->findItem(id);
        error = restorefolder::placeFile(m_tempDirectory + id + m_restoreData->suffix, package,
                                         again && again->mark > 0);
        if (!error.isEmpty())
            return error;
    }
    // Until it is cleared, the next run takes this update out first: the
    // tree may hold it only in part.  A step that fails leaves it standing,
    // unless it changed nothing of an update that was whole before it.
    const bool halfDoneBefore = restorefolder::readPending(m_restoreDirectory, nullptr) == id;
    error = beginStep(id);
    if (!error.isEmpty())
        return error;
    const QString md5 = restoreData ? record->rchecksum : QString();
    error = m_restoreData->applyBundle(id, md5, m_restoreDirectory, installRoot(), nullptr, QString(), verbose,
                                       true);
    if (error.isEmpty())
        error = syncTree();
    if (!error.isEmpty()) {
        if (!m_restoreData->treeChanged && !halfDoneBefore)
            restorefolder::clearPending(m_restoreDirectory);
        return error;
    }
    if (!restoreData) {
        error = m_restoreData->removeUpdateRecord(id, m_restoreDirectory, verbose);
        // Its package outlives it only while update.pending names the update:
        // the next run's sweep takes it then.
        if (error.isEmpty() && QFileInfo::exists(package))
            error = QStringLiteral("cannot remove ") + package;
    } else {
        // The record goes first: a package that no record names is harmless.
        error = dropRecord(id);
        if (error.isEmpty())
            error = removeFile(package);
    }
    return error.isEmpty() ? restorefolder::clearPending(m_restoreDirectory) : error;
}

QString CUpdatePage::releaseOnHold(bool restoreData)
{
    QList<CUpdateItem *> released;
    QStringList packages;
    const int both = qMin(m_serverData->count(), m_restoreData->count());
    for (int i = 0; i < both; ++i) {
        CUpdateItem *installed = m_restoreData->items.at(i);
        if (m_serverData->items.at(i)->onhold)
            continue;
        const QString package = m_restoreDirectory + installed->id + m_restoreData->suffix;
        if (installed->onhold) {
            installed->onhold = false;
            released.append(installed);
            // Without the server's restore packages the local one is the
            // only way to take the update out again.
            if (restoreData)
                packages.append(package);
        } else if (restoreData && QFileInfo::exists(package)) {
            // Released by a run that ended before its package went.
            packages.append(package);
        }
    }
    // The list first: until it is written it names the local packages as
    // the way to remove these updates.
    QString error;
    if (!released.isEmpty())
        error = m_restoreData->writeUpdatesFile(m_restoreDirectory + m_restoreData->listFileName);
    if (!error.isEmpty()) {
        for (CUpdateItem *installed : qAsConst(released))
            installed->onhold = true;
        return error;
    }
    for (const QString &package : qAsConst(packages)) {
        const QString failed = removeFile(package);
        if (!failed.isEmpty())
            error = failed;
    }
    return error;
}

QString CUpdatePage::installUpdate(CUpdateItem *record, bool restoreData, bool verbose)
{
    const QString id = record->id;
    // Its restore package is the only way back to the tree as it was before
    // it: applying the update again would overwrite that package with the
    // tree as it is now.
    if (m_restoreData->findItem(id))
        return QStringLiteral("update ") + id + QStringLiteral(" is installed already; it is not applied again");
    const QString package = m_restoreDirectory + id + m_restoreData->suffix;
    const QString fetched = m_tempDirectory + id + m_restoreData->suffix;
    Attempt attempt;
    attempt.packageExisted = QFileInfo::exists(package);
    // Until it is cleared, a record of this update may stand for changes
    // that the tree holds only in part: the next run takes it out first.
    QString error = beginStep(id);
    if (!error.isEmpty())
        return error;
    m_serverData->treeChanged = false;
    if (restoreData) {
        // Recorded, with the server's restore package in the restore folder,
        // before the tree changes: a run that dies half-way leaves the way
        // back beside the record.  (Without restore data on the server the
        // engine makes the package and the record first.)
        if (!checksumMatches(fetched, record->rchecksum))
            error = QStringLiteral("MD5 sum mismatch for restore package '") + fetched + QLatin1Char('\'');
        if (error.isEmpty()) {
            error = restorefolder::placeFile(fetched, package);
            attempt.packagePlaced = error.isEmpty();
        }
        if (error.isEmpty())
            error = recordInstalled(record);
    }
    if (error.isEmpty()) {
        error = m_serverData->applyBundle(id, record->checksum, m_tempDirectory, installRoot(),
                                          restoreData ? nullptr : m_restoreData,
                                          restoreData ? QString() : m_restoreDirectory, verbose, false);
        QCoreApplication::processEvents();
    }
    if (error.isEmpty() && m_serverData->treeChanged)
        error = syncTree();
    if (!error.isEmpty()) {
        rollBack(record, restoreData, attempt, verbose);
        return error;
    }
    record->mark = 0;
    error = restorefolder::clearPending(m_restoreDirectory);
    if (!error.isEmpty())
        return error;
    const QString bundle = m_tempDirectory + id + m_serverData->suffix;
    if (!restoreData) {
        QFile::remove(bundle);
        return QString();
    }
    // The server keeps the package of a released update; an on-hold one
    // keeps its own here.
    if (!record->onhold)
        error = removeFile(package);
    if (error.isEmpty())
        error = removeFile(bundle);
    return error;
}

QString CUpdatePage::recordInstalled(const CUpdateItem *record)
{
    auto *installed = new CUpdateItem;
    installed->copyFrom(*record);
    installed->mark = 0;
    m_restoreData->items.append(installed);
    const QString error = m_restoreData->writeUpdatesFile(m_restoreDirectory + m_restoreData->listFileName);
    // Not recorded on disk: the update counts as new, as the next run finds it.
    if (!error.isEmpty())
        delete m_restoreData->items.takeLast();
    return error;
}

QString CUpdatePage::dropRecord(const QString &id)
{
    CUpdateItem *record = m_restoreData->findItem(id);
    if (!record)
        return QString();
    const int index = m_restoreData->items.indexOf(record);
    m_restoreData->items.removeAt(index);
    const QString error = m_restoreData->writeUpdatesFile(m_restoreDirectory + m_restoreData->listFileName);
    if (!error.isEmpty()) {
        m_restoreData->items.insert(index, record);
        return error;
    }
    delete record;
    return QString();
}

void CUpdatePage::rollBack(CUpdateItem *record, bool restoreData, const Attempt &attempt, bool verbose)
{
    const QString id = record->id;
    const QString package = m_restoreDirectory + id + m_restoreData->suffix;
    CUpdateData *log = m_serverData;
    const bool changed = m_serverData->treeChanged;
    const auto kept = [&](const QString &what) {
        log->log(QStringLiteral(" *** update ") + id + what
                     + QStringLiteral("; it stays in the restore list, to be removed"),
                 verbose);
    };
    // Whatever is left half done keeps update.pending, so that the next run
    // takes the update out before anything else.
    if (changed) {
        // The package is in the restore folder and the update recorded.
        QString error = m_restoreData->applyBundle(id, restoreData ? record->rchecksum : QString(),
                                                   m_restoreDirectory, installRoot(), nullptr, QString(), verbose,
                                                   true);
        if (error.isEmpty())
            error = syncTree();
        if (!error.isEmpty()) {
            kept(QStringLiteral(" cannot be rolled back: ") + error);
            return;
        }
    }
    // The tree is as it was before the attempt: what the attempt recorded
    // and wrote goes, the record first.
    const QString unrecorded =
        restoreData ? dropRecord(id) : m_restoreData->removeUpdateRecord(id, m_restoreDirectory, false);
    if (!unrecorded.isEmpty()) {
        kept((changed ? QStringLiteral(" rolled back, but its record cannot be dropped: ")
                      : QStringLiteral(" failed, and its record cannot be dropped: "))
             + unrecorded);
        return;
    }
    if (restoreData && attempt.packagePlaced) {
        // Back where it was fetched to, for another attempt.
        if (!restorefolder::placeFile(package, m_tempDirectory + id + m_restoreData->suffix).isEmpty())
            QFile::remove(package);
    } else if (!restoreData && !attempt.packageExisted) {
        QFile::remove(package);
    }
    restorefolder::clearPending(m_restoreDirectory);
    if (changed)
        log->log(QStringLiteral(" --- update ") + id + QStringLiteral(" rolled back"), verbose);
}

void CUpdatePage::addNotice(const CUpdateItem *record)
{
    if (record->message.isEmpty())
        return;
    if (pageFrame) {
        if (!m_noticeDialog)
            m_noticeDialog = new CSetupMsgDialog(pageFrame);
        m_noticeDialog->addMessage(QStringLiteral("{font size=\"+1\"}{b}Update ") + record->id
                                   + QStringLiteral(" notice:{/b}{/font}{br}") + record->message);
        if (!isAuto()) {
            m_noticeDialog->show();
            QCoreApplication::processEvents();
        }
    } else {
        m_notices.append(QStringLiteral("<b>Update ") + record->id + QStringLiteral(" notice:</b><br>")
                         + qtx::unescapeBraces(record->message));
    }
}

void CUpdatePage::runInProcess(bool verbose)
{
    const bool restoreData = !m_serverData->lacksRestoreData();
    // This run holds the installation: what a run that died left is its own.
    restorefolder::removeLeftovers(m_restoreDirectory, m_restoreData->listFileName);
    QString error;
    bool errorShown = false;
    const auto stop = [this] {
        m_hadErrors = true;
        m_stopRequested = true;
    };

    for (int i = m_restoreData->count() - 1; i >= 0 && !m_stopRequested; --i) {
        if (i >= m_restoreData->count())
            continue;
        CUpdateItem *record = m_restoreData->items.at(i);
        if (record->mark >= 0)
            continue;
        error = removeUpdate(record, restoreData, verbose);
        if (!error.isEmpty())
            stop();
    }

    if (!error.isEmpty()) {
        showErrors(error);
        errorShown = true;
        QCoreApplication::processEvents();
    } else {
        error = releaseOnHold(restoreData);
        if (!error.isEmpty()) {
            showErrors(error);
            errorShown = true;
            QCoreApplication::processEvents();
        }
    }

    attachLog(m_serverData);
    for (int i = 0; i < m_serverData->count() && !m_stopRequested; ++i) {
        CUpdateItem *record = m_serverData->items.at(i);
        if (record->mark <= 0)
            continue;
        error = installUpdate(record, restoreData, verbose);
        errorShown = false;
        // An update that failed was taken back: its notice does not apply.
        if (error.isEmpty())
            addNotice(record);
        else
            stop();
    }

    if (error.isEmpty()) {
        const QDir temp(m_tempDirectory);
        // With every mark carried out, a bundle or server restore package
        // still here is one that a run which died left behind, unless an
        // outside applier still needs it.
        if (!workLeft() && !restorefolder::handedOff(m_tempDirectory)) {
            const QStringList left = temp.entryList(
                {QStringLiteral("*") + m_serverData->suffix, QStringLiteral("*") + m_restoreData->suffix},
                QDir::Files);
            for (const QString &name : left)
                QFile::remove(temp.filePath(name));
            // And so are the files of a hand-off that is over.
            restorefolder::clearSignals(m_tempDirectory);
        }
        QDir parent(temp.absolutePath());
        if (parent.cdUp())
            parent.rmdir(temp.dirName());
        QFile::remove(m_restoreDirectory + QStringLiteral("task.bean"));
    } else {
        if (!errorShown)
            showErrors(error);
        QCoreApplication::processEvents();
        error.clear();
    }

    if (isAuto()) {
        QString notices = m_noticeDialog ? m_noticeDialog->text() : m_notices.join(QStringLiteral("<br><br>"));
        if (!notices.trimmed().isEmpty()) {
            std::fputs("\n\n", stdout);
            std::fflush(stdout);
            showMessage(pageFrame, Information, QStringLiteral("Update notice"), notices, QMessageBox::Ok,
                        QMessageBox::NoButton);
            std::fputs("\n\n", stdout);
            std::fflush(stdout);
        }
    }

    if (m_hadErrors)
        printText(QStringLiteral(
            "\n === THERE WERE ERRORS.\n\n === WHAT TO DO:\n  1. Relaunch the updater and uninstall the last update "
            "module.\n  2. Check above messages (they may be found in update log in 'restore'\n     directory) and "
            "try to eliminate the cause for update failure.\n  3. Try to repeat updating; if problem persists, "
            "report this to VORN.\n"));
    else
        printText(QStringLiteral("\n --- DONE.\n"));
    if (isAuto()) {
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
    if (m_stopRequested && !m_hadErrors && pageFrame && !isAuto() && workLeft()) {
        endInterrupted();
        return;
    }
    finishUpdate();
    if (m_hadErrors && !isAuto())
        setStatusText(QStringLiteral("Update failed"));
}

bool CUpdatePage::workLeft() const
{
    for (const CUpdateItem *record : qAsConst(m_serverData->items)) {
        if (record->mark > 0)
            return true;
    }
    for (const CUpdateItem *record : qAsConst(m_restoreData->items)) {
        if (record->mark < 0)
            return true;
    }
    return false;
}

void CUpdatePage::endInterrupted()
{
    writeLog();
    m_running = false;
    m_interrupted = true;
    // Only now may the user go on or go back: the step in hand has ended.
    setStatusText(QStringLiteral("Update interrupted."));
    showStopInstallationButton(false);
    showFinishButton(false);
    showUpdateButton(true);
    showBackButton(true);
    showCancelButton(true);
    enableUpdateButton(true);
    enableBackButton(true);
    enableCancelButton(true);
    emit updateHasFinished();
}

void CUpdatePage::printText(const QString &text)
{
    if (pageFrame && m_logView) {
        m_logView->moveCursor(QTextCursor::End);
        m_logView->insertPlainText(text);
        m_logView->moveCursor(QTextCursor::End);
        return;
    }
    std::printf("%s", text.toLocal8Bit().constData());
    std::fflush(stdout);
    if (m_collector)
        m_collector->text += text;
}

void CUpdatePage::writeLog()
{
    if (*runMode == CheckSilent || (downloadOnly && pageFrame))
        return;
    appendLogEntry();
}

void CUpdatePage::appendLogEntry()
{
    QFile file(m_restoreDirectory + QStringLiteral("update.log"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        showMessage(pageFrame, Information, QStringLiteral("I/O error"),
                    QStringLiteral("Cannot write log file into restore directory\nDisk full?"), QMessageBox::Ok,
                    QMessageBox::NoButton);
        return;
    }
    QString entry;
    if (file.size() > 10)
        entry += QLatin1Char('\n');
    entry += QLatin1Char('[') + QDate::currentDate().toString(Qt::TextDate) + QLatin1Char(' ')
        + QTime::currentTime().toString(Qt::TextDate) + QStringLiteral("]\n");
    if (m_logView && pageFrame)
        entry += m_logView->toPlainText();
    else if (m_collector)
        entry += m_collector->text;
    entry += QLatin1Char('\n');
    file.write(entry.toUtf8());
    file.close();
    m_logSaved = true;
}

void CUpdatePage::finishUpdate()
{
    writeLog();
    m_running = false;
    if (!isAuto()) {
        setStatusText(QStringLiteral("Update finished successfully"));
        showStopInstallationButton(false);
        showUpdateButton(false);
        showBackButton(false);
        showCancelButton(false);
        showFinishButton(true);
        if (downloadOnly && pageFrame)
            enableFinishButton(true);
    }
    emit updateHasFinished();
}

void CUpdatePage::stopUpdate()
{
    m_stopRequested = true;
    if (downloadOnly) {
        if (pageFrame) {
            showStopInstallationButton(false);
            showUpdateButton(false);
            showBackButton(false);
            showCancelButton(false);
            showFinishButton(false);
            enableUpdateButton(false);
            enableBackButton(false);
            enableCancelButton(false);
            enableFinishButton(false);
        }
    } else if (pageFrame) {
        // Apply and Back stay disabled until the bundle in hand is done.
        showStopInstallationButton(false);
        showFinishButton(false);
        showUpdateButton(true);
        showBackButton(true);
        showCancelButton(true);
        enableUpdateButton(!m_running);
        enableBackButton(!m_running);
        enableCancelButton(true);
        setStatusText(QStringLiteral("Update interrupted."));
    }
}

// --- the hand-off to an outside applier

int CUpdatePage::targetUpdateCount() const
{
    if (!m_serverData || !m_restoreData)
        return 0;
    for (int i = m_serverData->count() - 1; i >= 0; --i) {
        if (m_serverData->items.at(i)->mark > 0)
            return i + 1;
    }
    for (int i = 0; i < m_restoreData->count(); ++i) {
        if (m_restoreData->items.at(i)->mark < 0)
            return i;
    }
    return 0;
}

QString CUpdatePage::takeOutHalfDone(bool *tookOut)
{
    *tookOut = false;
    QString unreadable;
    const QString pending = restorefolder::readPending(m_restoreDirectory, &unreadable);
    if (!unreadable.isEmpty())
        return unreadable;
    const CUpdateItem *halfDone = pending.isEmpty() ? nullptr : m_restoreData->findItem(pending);
    if (!halfDone)
        return QString();
    // Set aside with every record after it, and so marked for removal.
    const int first = m_restoreData->items.indexOf(const_cast<CUpdateItem *>(halfDone));
    const bool restoreData = !m_serverData->lacksRestoreData();
    for (int i = m_restoreData->count() - 1; i >= first; --i) {
        CUpdateItem *record = m_restoreData->items.at(i);
        if (record->mark >= 0)
            continue;
        const QString error = removeUpdate(record, restoreData, false);
        if (!error.isEmpty())
            return error;
    }
    *tookOut = true;
    appendLogEntry();
    if (m_restoreData->findItem(restorefolder::readPending(m_restoreDirectory, nullptr)))
        return QStringLiteral("update ") + pending
            + QStringLiteral(" was left half done by an interrupted run; it must be taken out first");
    return QString();
}

void CUpdatePage::handOff()
{
    m_stopSignalled = false;
    m_logSaved = true;
    m_logLines.reset();
    // A run that only removes updates has downloaded nothing into it.
    QDir().mkpath(m_tempDirectory);
    // What an earlier hand-off left would end this one at its first poll, or
    // give its applier an old count.
    QString error = restorefolder::clearSignals(m_tempDirectory);
    bool tookOut = false;
    if (error.isEmpty()) {
        // This run holds the installation: what a run that died left is its
        // own to clear, and an update left half done it takes out first, as
        // any run does: the applier learns only the list and the count.
        restorefolder::removeLeftovers(m_restoreDirectory, m_restoreData->listFileName);
        error = takeOutHalfDone(&tookOut);
    }
    // That was all there was to do: no count is handed over (with no mark
    // left it would ask for the removal of every update).
    if (error.isEmpty() && tookOut && !workLeft()) {
        finishUpdate();
        return;
    }
    if (error.isEmpty())
        error = m_serverData->writeUpdatesFile(m_tempDirectory + QStringLiteral("restores.xml"));
    if (error.isEmpty()) {
        const QString logName = m_restoreDirectory + QStringLiteral("update.log");
        // The first update of a new installation finds no log yet.
        if (!QFileInfo::exists(logName)) {
            QFile create(logName);
            create.open(QIODevice::WriteOnly);
        }
        delete m_logFile;
        m_logFile = new QFile(logName);
        // A named pipe there would hold the page for ever.
        if (restorefolder::notRegularFile(logName).isEmpty() && m_logFile->open(QIODevice::ReadOnly))
            m_logFile->seek(m_logFile->size());
        else
            error = QStringLiteral("Cannot open ") + logName + QStringLiteral(" for reading");
    }
    if (error.isEmpty()) {
        // Whole or not at all: the applier may read it the moment it appears.
        const QString signalName = m_tempDirectory + QStringLiteral("U_DONE");
        if (!restorefolder::writeWhole(signalName, QStringLiteral("%1\n").arg(targetUpdateCount()).toLatin1())
                 .isEmpty())
            error = QStringLiteral("Cannot write signal file ") + signalName;
    }
    if (error.isEmpty()) {
        QTimer::singleShot(300, this, SLOT(waitForUpdateApplied()));
        return;
    }
    // The folder looks handed off only while a hand-off is live.
    restorefolder::withdrawHandOff(m_tempDirectory);
    failureAdvice(error);
    finishUpdate();
    setStatusText(QStringLiteral("Update failed"));
    if (m_logFile)
        m_logFile->close();
}

void CUpdatePage::waitForUpdateApplied()
{
    QCoreApplication::processEvents();
    if (m_logFile && m_logFile->isOpen() && readAppliedLog()) {
        QTimer::singleShot(1, this, SLOT(waitForUpdateApplied()));
        return;
    }
    const QDir temp(m_tempDirectory);
    const auto close = [this] {
        if (m_logFile)
            m_logFile->close();
    };
    if (!temp.exists()) {
        finishUpdate();
        close();
        return;
    }
    if (QFileInfo::exists(temp.filePath(QStringLiteral("A_TERM")))) {
        failureAdvice(QStringLiteral("Update failed"));
        finishUpdate();
        close();
        setStatusText(QStringLiteral("Update failed"));
        return;
    }
    if (m_stopSignalled) {
        QTimer::singleShot(800, this, SLOT(waitForUpdateApplied()));
    } else if (!m_stopRequested) {
        QTimer::singleShot(8, this, SLOT(waitForUpdateApplied()));
    } else if (temp.mkdir(QStringLiteral("U_TERM"))) {
        setStatusText(QStringLiteral("Stopping after the current update is installed"));
        m_stopSignalled = true;
        QTimer::singleShot(0, this, SLOT(waitForUpdateApplied()));
    } else {
        setStatusText(QStringLiteral("Failed to create signal directory; continuing"));
        QTimer::singleShot(8, this, SLOT(waitForUpdateApplied()));
    }
}

bool CUpdatePage::readAppliedLog()
{
    // A bounded piece at a time.
    const QByteArray bytes = m_logFile->read(logReadChunk);
    if (bytes.isEmpty())
        return false;
    const QStringList complete = m_logLines.feed(bytes);
    if (!complete.isEmpty() && m_logView)
        m_logView->append(complete.join(QLatin1Char('\n')));
    return true;
}

void CUpdatePage::failureAdvice(const QString &text)
{
    if (!m_logView)
        return;
    m_logView->append(QStringLiteral("\n\n") + text + QStringLiteral("\n\nTry to apply update from ")
                      + QStringLiteral("VORN Console or Command Prompt") + QStringLiteral(":\n")
                      + QDir::cleanPath(m_restoreDirectory + QStringLiteral("../bin/doroza"))
                      + QStringLiteral(".bat") + QStringLiteral(" -m 99\n\nPlease also write to VORN help desk at:\n")
                      + helpDeskAddress() + QStringLiteral("\n\n"));
}

#include "updatepage.moc"
