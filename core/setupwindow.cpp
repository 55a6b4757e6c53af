/*
 * Drives a setup wizard from one controller: a stack of pages, a shared row of buttons and the
 * data handed from page to page. The constructor builds the window and the start page, then queues
 * the task file download; addPage() appends the pages made from that file. moveForward() checks
 * the page being left, picks the next one and has handOffToCurrentPage() pass on the data, after
 * which displayButtons() sets the buttons from the page's own states. For check and automatic
 * runs, writeCheckResult() turns errorText, closeStatus and the update counts into an exit code.
 */
#include "core/setupwindow.h"

#include "core/checkedconnect.h"
#include "core/message.h"
#include "core/pageinterfaces.h"
#include "core/startpage.h"
#include "core/titlepage.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <initializer_list>

CSetupWindow::CSetupWindow(bool withGui, const QString &osKey_, int mode, bool downloadOnly_, const QString &stamp_,
                           QWidget *parent)
    : CSetupBase(mode, downloadOnly_, stamp_, parent)
{
    osKey = osKey_;
    if (withGui)
        mainWidget(parent);
    // Runs after mainWidget(), because buildWindow() tests topWidget() to decide whether to make
    // any widgets.
    buildWindow();
}

CSetupWindow::~CSetupWindow() = default;

void CSetupWindow::buildWindow()
{
    QWidget *window = topWidget();
    // Without a window no stack and no buttons are made, and the button pointers stay null.
    // Methods such as displayButtons() therefore test topWidget() before touching them.
    if (window)
        pageStack = new QStackedWidget;

    // The start page takes index 0; pages from the task file follow from index 1, which
    // createPages() relies on.
    startPage = new CSetupStartPage(&runMode);
    addPage(startPage);

    if (window) {
        stopDownloadButton = new QPushButton(QStringLiteral("Stop download"));
        stopInstallationButton = new QPushButton(QStringLiteral("Stop installation"));
        clearTempCheckBox = new QCheckBox(QStringLiteral("clear temporary files"));
        verboseCheckBox = new QCheckBox(QStringLiteral("show installed dirs"));
        statusLabel = new QLabel(QString());
        backButton = new QPushButton(QStringLiteral("Back"));
        nextButton = new QPushButton(QStringLiteral("Next"));
        downloadButton = new QPushButton(QStringLiteral("Download"));
        installButton = new QPushButton(QStringLiteral("Install"));
        applyButton = new QPushButton(QStringLiteral("Apply"));
        cancelButton = new QPushButton(QStringLiteral("Cancel"));
        finishButton = new QPushButton(QStringLiteral("Finish"));

        auto *row = new QHBoxLayout;
        row->addWidget(stopDownloadButton);
        row->addWidget(stopInstallationButton);
        row->addWidget(statusLabel);
        row->addStretch(1000);
        row->addWidget(clearTempCheckBox);
        row->addWidget(verboseCheckBox);
        row->addWidget(backButton);
        row->addWidget(nextButton);
        row->addWidget(downloadButton);
        row->addWidget(installButton);
        row->addWidget(applyButton);
        row->addWidget(cancelButton);
        row->addWidget(finishButton);
        for (QWidget *hidden : std::initializer_list<QWidget *>{stopDownloadButton, stopInstallationButton,
                                                                downloadButton, installButton, applyButton})
            hidden->hide();
        // Both boxes start ticked but hidden. Their readers ask showsInWindow() as well, so that a
        // box the user never saw does not count as a choice.
        for (QCheckBox *box : {clearTempCheckBox, verboseCheckBox}) {
            box->setChecked(true);
            box->hide();
        }
        auto *column = new QVBoxLayout;
        column->addWidget(pageStack, 100);
        column->addLayout(row);
        window->setLayout(column);

        displayButtons();
        checkedConnect(backButton, SIGNAL(clicked()), this, SLOT(moveBack()));
        checkedConnect(nextButton, SIGNAL(clicked()), this, SLOT(moveForward()));
        checkedConnect(cancelButton, SIGNAL(clicked()), this, SLOT(cancelSetup()));
        checkedConnect(finishButton, SIGNAL(clicked()), this, SLOT(finishSetup()));
        checkedConnect(stopDownloadButton, SIGNAL(clicked()), this, SLOT(stopContentDownload()));
        checkedConnect(downloadButton, SIGNAL(clicked()), this, SLOT(startContentDownload()));
        checkedConnect(stopInstallationButton, SIGNAL(clicked()), this, SLOT(stopInstallation()));
        checkedConnect(installButton, SIGNAL(clicked()), this, SLOT(startInstallation()));
        checkedConnect(applyButton, SIGNAL(clicked()), this, SLOT(startUpdate()));
    }

    // A Setup run skips checkInstallation(); the other modes end at once when it returns false.
    if (runMode == Setup || checkInstallation()) {
        // An automatic run changes the installation from its start.
        if (runMode == Auto) {
            errorText = lockInstallation();
            // The text of a failed lock counts as told, so writeCheckResult() does not print it
            // again.
            m_errorTold = !errorText.isEmpty();
        }
        if (errorText.isEmpty()) {
            QTimer::singleShot(0, this, SLOT(downloadTaskXML()));
        } else {
            closeStatus = 0;
            // A direct quit() does nothing while the event loop is not yet running; the zero timer
            // delivers it once the loop has started.
            QTimer::singleShot(0, QCoreApplication::instance(), SLOT(quit()));
        }
    } else {
        closeStatus = 0;
        QTimer::singleShot(0, QCoreApplication::instance(), SLOT(quit()));
    }
}

// Appends to pages and pageStack together, so that an index means the same page in both;
// moveForward() and moveBack() look pages up by the stack's index. The page gets its widget before
// buildPage() runs, since a page such as the start page lays itself out only when it has a frame.
void CSetupWindow::addPage(CSetupPage *page)
{
    pages.append(page);
    if (QWidget *window = topWidget())
        pageStack->addWidget(page->pageWidget(window));
    page->buildPage();
}

// Hidden hides the button and leaves its enabled flag as it was; Enabled shows it ready for use,
// and other states show it greyed out.
void CSetupWindow::applyButtonState(QWidget *button, ButtonState state)
{
    if (!topWidget())
        return;
    if (state == Hidden) {
        button->setVisible(false);
        return;
    }
    button->setVisible(true);
    button->setEnabled(state == Enabled);
}

bool CSetupWindow::showsInWindow(const QWidget *widget) const
{
    // isVisibleTo() leaves out whether the window itself is shown, which isVisible() would not. A
    // null widget or a headless run gives false, so callers need no test of their own.
    return widget && topWidget() && widget->isVisibleTo(topWidget());
}

// Works out the whole row afresh from the current page, so repeated calls do no harm. The pages'
// buttonsChanged() signals lead here too.
void CSetupWindow::displayButtons()
{
    if (!topWidget())
        return;
    CSetupPage *page = currentPage();
    if (!page) {
        cancelButton->setVisible(true);
        for (QWidget *w : std::initializer_list<QWidget *>{backButton, nextButton, finishButton, stopDownloadButton,
                                                           downloadButton, stopInstallationButton, installButton,
                                                           applyButton, clearTempCheckBox, verboseCheckBox})
            w->setVisible(false);
        return;
    }
    nextButton->setText(page->forwardButtonText());
    applyButtonState(backButton, page->backButtonState());
    applyButtonState(nextButton, page->nextButtonState());
    applyButtonState(cancelButton, page->cancelButtonState());
    applyButtonState(finishButton, page->finishButtonState());
    applyButtonState(stopDownloadButton, page->stopDownloadButtonState());
    applyButtonState(downloadButton, page->downloadButtonState());
    applyButtonState(stopInstallationButton, page->stopInstallationButtonState());
    applyButtonState(installButton, page->installButtonState());
    applyButtonState(applyButton, page->updateButtonState());
    const bool finishEnabled = page->finishButtonState() == Enabled;
    // The two boxes never show together: this one needs Finish enabled, the next one needs it not
    // to be. Clearing is offered only while smDataPath is empty, because otherwise the files lie
    // in that local folder and are not temporary.
    clearTempCheckBox->setVisible(smDataPath.isEmpty() && instPage && finishEnabled);
    // The button's text is the test for an uninstall, so setInstallButtonText() must be given
    // exactly "Uninstall" for the box to stay hidden.
    verboseCheckBox->setVisible(page == instPage && installButton->text() != QLatin1String("Uninstall")
                                && !finishEnabled);
}

bool CSetupWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Only a key that no field of the page took for itself comes here.
    if (event->type() == QEvent::KeyPress && watched == topWidget()) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Enter on the number pad arrives with KeypadModifier set, so that flag is masked out
        // before the test for no modifiers. Shift+Return, for instance, is left to the base class.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // Held down, it would run through the pages.
            if (!key->isAutoRepeat())
                pressForwardButton();
            return true;
        }
    }
    return CSetupBase::eventFilter(watched, event);
}

void CSetupWindow::pressForwardButton()
{
    // A button that has the focus is pressed with Space, as everywhere.
    for (QPushButton *button : {nextButton, installButton, applyButton}) {
        // The first usable button in the order Next, Install, Apply is clicked and no other.
        // click() emits clicked(), so the key reaches the same slots as the mouse.
        if (showsInWindow(button) && button->isEnabled()) {
            button->click();
            return;
        }
    }
}

// Asks before a close that would lose something, and returns true if the window stays open. An
// empty sentence means no question: that is the case without a window, in an automatic run, once
// closeStatus is 0 and, outside Setup, on pages with no case below.
bool CSetupWindow::confirmClose(QEvent *closeEvent)
{
    QString heading;
    QString sentence;
    if (topWidget() && closeStatus != 0 && runMode != Auto) {
        if (runMode == Setup) {
            heading = QStringLiteral("Cancel Setup");
            sentence = QStringLiteral("The Setup is about to be aborted. If you say yes, the software will not be "
                                      "installed. Cancel Setup?");
        } else {
            heading = QStringLiteral("Cancel Update");
            const QString abort = QStringLiteral("The Update is about to be aborted. If you say yes, ");
            CSetupPage *page = currentPage();
            switch (page ? page->pageType() : 0) {
            case UListPage: {
                const auto *list = qobject_cast<CSetupUListPage *>(page);
                // A page that fails the cast has balance 0 and still gets a question through the
                // !list test. A real list with balance 0 and no new updates has nothing to lose,
                // so the sentence stays empty and the window closes unasked.
                const int balance = list ? list->markBalance() : 0;
                if (balance < 0)
                    sentence = abort + QStringLiteral("unselected updates will not be rolled back. Cancel Update?");
                else if (balance > 0)
                    sentence = abort + QStringLiteral("selected updates will not be installed. Cancel Update?");
                else if (!list || list->newUpdateCount() != 0)
                    sentence = abort + QStringLiteral("no updates will be installed or removed. Cancel Update?");
                break;
            }
            case DnlPage:
                sentence = abort + QStringLiteral("selected updates will not be installed. Cancel Update?");
                break;
            case UpdatePage:
                sentence = abort + QStringLiteral("requested changes will not be applied. Cancel Update?");
                break;
            default:
                break;
            }
        }
    }
    bool keepOpen = false;
    if (!sentence.isEmpty()) {
        // An answer other than Yes keeps the window open, and No is the default button.
        keepOpen = showMessage(topWidget(), Question, heading, sentence, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No)
            != QMessageBox::Yes;
    }
    if (keepOpen)
        closeEvent->ignore();
    else
        closeEvent->accept();
    return keepOpen;
}

// closeStatus is left alone here, unlike in finishSetup(), so confirmClose() can still ask and
// refuse.
void CSetupWindow::cancelSetup()
{
    if (topWidget())
        QApplication::closeAllWindows();
    else
        QCoreApplication::quit();
}

void CSetupWindow::finishSetup()
{
    if (instPage && showsInWindow(clearTempCheckBox) && clearTempCheckBox->isChecked())
        instPage->removeTemporaryFiles(fetchedPaths);
    // Cleared before the windows are closed, or confirmClose() could ask about aborting a run that
    // the user has just finished.
    closeStatus = 0;
    if (topWidget())
        QApplication::closeAllWindows();
    else
        QCoreApplication::quit();
}

// Leaves the current page only if its own checks pass; a return before the index changes keeps the
// user where he is. Besides the Next button, the download page's moveForward() signal and the
// timer in createPages() lead here.
void CSetupWindow::moveForward()
{
    CSetupPage *page = currentPage();
    if (!page)
        return;

    if (selPage && page == selPage) {
        // With a required program missing, checkPackages() is not reached.
        if (!checkDependencies() || selPage->checkPackages() != 0)
            return;
    } else if (dirPage && page == dirPage) {
        if (!dirPage->checkPathCharacters() || !dirPage->prepareDirectory())
            return;
        // prepareDirectory() has succeeded by now, so the other pages receive the directory that
        // will really be used.
        if (selPage)
            selPage->markInstalled(dirPage->installDir());
        if (instPage)
            instPage->setInstallDir(dirPage->installDir());
    } else if (dnlPage && page == dnlPage) {
        if (!dnlPage->isComplete())
            return;
    } else if (ulistPage && page == ulistPage) {
        // From here on the run writes into the restore folder.
        if (!lockInstallation().isEmpty())
            return;
        // The marks were set on the installation as it was read; another run
        // may have changed it since.
        if (ulistPage->restoreListChanged()) {
            // The list is compared with the lock held; compared earlier, it could still be changed
            // by another run in between. On a mismatch the lock is released before the message, so
            // that it is not held while the user reads.
            unlockInstallation();
            showMessage(topWidget(), Information, QStringLiteral("VORN setup changed"),
                        QStringLiteral("Another run has changed the VORN setup since this list was read.<br><br>"
                                       "The list now shows the updates as they are installed. Please choose again."),
                        QMessageBox::Ok, QMessageBox::NoButton);
            ulistPage->setUpdateData(fetchedText(QStringLiteral("updates_list")), false);
            displayButtons();
            return;
        }
        // Nothing is fetched into what an outside applier holds.
        if (refuseChange())
            return;
    }

    // Moves at least one page on, and past the download page if makeTaskList() finds nothing to
    // fetch. With start, title, list, downloads and update at 0 to 4, last is 4: leaving the list
    // at 2 gives index 3, and without tasks the loop goes round once more and ends on 4.
    const int last = pageStack->count() - 1;
    int index = pageStack->currentIndex();
    for (;;) {
        index = qMin(index + 1, last);
        pageStack->setCurrentIndex(index);
        const bool nothingToFetch = dnlPage && pages.value(index) == dnlPage && ulistPage && !ulistPage->makeTaskList();
        if (!nothingToFetch || index >= last)
            break;
    }
    // The same skip when the selection page has nothing to install: from downloads at 3 the stack
    // goes to 4. index keeps its old value, so the code below asks currentPage() instead.
    if (dnlPage && pages.value(index) == dnlPage && selPage && selPage->installCount() == 0)
        pageStack->setCurrentIndex(qMin(index + 1, last));

    // Already on the last page: a late auto-advance (the first page's, or the
    // download page's) must not hand the page its data again, which would
    // reset an update or installation while it runs.
    if (currentPage() == page)
        return;
    handOffToCurrentPage();
    displayButtons();
}

// Feeds the page just entered from the pages before it. Which of them exist depends on the task
// file, so each source is tested before use.
void CSetupWindow::handOffToCurrentPage()
{
    CSetupPage *page = currentPage();
    if (!page)
        return;
    if (page == dnlPage) {
        if (selPage) {
            dnlPage->fillComponentTable(selPage->components());
        } else if (ulistPage) {
            dnlPage->fillUpdateTable(ulistPage->taskData());
            dnlPage->setDownloadDir(ulistPage->downloadDirectory());
        }
        // A directories page overrides the download folder set above. With smDataPath set, that
        // local folder takes the place of the temporary one.
        if (dirPage)
            dnlPage->setDownloadDir(smDataPath.isEmpty() ? dirPage->tempDir() : smDataPath);
        // A page that hides its Download button starts by itself. The zero timer lets
        // moveForward() finish first, and the slot checks that the page is still current when it
        // fires.
        if (dnlPage->downloadButtonState() == Hidden)
            QTimer::singleShot(0, this, SLOT(startContentDownload()));
    } else if (page == instPage) {
        if (dirPage)
            instPage->setModifyRcFiles(dirPage->modifyRcFiles());
        if (selPage && instPage->components() != selPage->components())
            instPage->setComponents(selPage->components());
        if (dirPage) {
            instPage->setTempDir(smDataPath.isEmpty() ? dirPage->tempDir() : smDataPath);
            instPage->setInstallPath(dirPage->path());
            instPage->setElevated(dirPage->elevated());
            instPage->setProductKey(dirPage->productKey());
            // Comes after the setters, so that the preparation works with the paths and key of
            // this pass.
            instPage->prepareInstallation();
        }
        // startContentDownload() connected the manager with false; true brings back the connection
        // that downloadTaskXML() uses.
        connectDownloadManager(true);
        instPage->setUnpackScripts(smDataPath.isEmpty(), fetchedData, fetchedPaths);
    } else if (page == updatePage) {
        if (ulistPage) {
            updatePage->setUpdateLists(ulistPage->serverList(), ulistPage->restoreList());
            updatePage->setTempDirectory(ulistPage->downloadDirectory());
        }
        connectDownloadManager(true);
        if (updatePage->updateButtonState() == Hidden)
            QTimer::singleShot(0, this, SLOT(startUpdate()));
    }
}

void CSetupWindow::moveBack()
{
    if (!topWidget())
        return;
    const bool leavingUpdate = updatePage && currentPage() == updatePage;
    // Back does nothing while the update runs; it has to be stopped first.
    if (leavingUpdate && updatePage->isRunning())
        return;
    if (leavingUpdate && m_updateStarted) {
        // The run changed the installation: the list shows it as it is now,
        // and the marks and set-aside records of before are gone.
        m_updateStarted = false;
        // Gives back the lock that startUpdate() took; moving on from the list takes it again.
        unlockInstallation();
        if (ulistPage)
            ulistPage->setUpdateData(fetchedText(QStringLiteral("updates_list")), false);
    }
    int index = qMax(0, pageStack->currentIndex() - 1);
    pageStack->setCurrentIndex(index);
    // The download page is stepped over on the way back. With update at 4 and downloads at 3,
    // index starts at 3 and the loop lowers it to 2, the list. The test for index > 0 stops it at
    // the first page.
    while (dnlPage && pages.value(index) == dnlPage && index > 0)
        pageStack->setCurrentIndex(--index);
    displayButtons();
}

// Reached from the Download button and from a timer, so the download page may no longer be the
// current one.
void CSetupWindow::startContentDownload()
{
    if (!dnlPage || currentPage() != dnlPage)
        return;
    // The connection is switched before the page is given the manager, so that the first reports
    // of the download already take the new route.
    connectDownloadManager(false);
    dnlPage->startDownload(statusLabel, &downloadManager);
    displayButtons();
}

void CSetupWindow::stopContentDownload()
{
    if (!dnlPage || currentPage() != dnlPage)
        return;
    dnlPage->stopDownload();
    displayButtons();
}

void CSetupWindow::startInstallation()
{
    if (!instPage || currentPage() != instPage)
        return;
    // A ticked box that does not show counts as not ticked; an uninstall, where the box is hidden,
    // thus passes false.
    instPage->startInstallation(statusLabel, expertMode,
                                showsInWindow(verboseCheckBox) && verboseCheckBox->isChecked());
    displayButtons();
}

// One button serves both the install page and the update page; elsewhere the call has no effect.
void CSetupWindow::stopInstallation()
{
    CSetupPage *page = currentPage();
    if (!page)
        return;
    if (page == instPage)
        instPage->interruptInstallation();
    else if (page == updatePage)
        updatePage->stopUpdate();
    else
        return;
    displayButtons();
}

void CSetupWindow::startUpdate()
{
    if (!updatePage || currentPage() != updatePage || updatePage->isRunning())
        return;
    if (!lockInstallation().isEmpty())
        return;
    // Set only once the lock is held: moveBack() takes it as the sign that the lock must be
    // released and the list prepared afresh.
    m_updateStarted = true;
    updatePage->start(statusLabel);
    displayButtons();
}

// displayButtons() reads this text back, so the verbose box follows a change at its next call.
void CSetupWindow::setInstallButtonText(QString installButtonText)
{
    if (topWidget())
        installButton->setText(installButtonText);
}

void CSetupWindow::activateVerboseCheckBox(bool activate)
{
    if (topWidget())
        verboseCheckBox->setEnabled(activate);
}

void CSetupWindow::useFinishAsClose(bool keep_tmp)
{
    if (!topWidget())
        return;
    finishButton->setText(QStringLiteral("Close"));
    // finishSetup() removes the temporary files if this box shows and is ticked, so the tick set
    // here decides what Close does. With smDataPath set it is never ticked.
    clearTempCheckBox->setChecked(keep_tmp && smDataPath.isEmpty());
}

bool CSetupWindow::isExpired() const
{
    return titlePage && titlePage->expired;
}

int CSetupWindow::newUpdateCount() const
{
    return ulistPage ? ulistPage->newUpdateCount() : -1;
}

int CSetupWindow::updateCount() const
{
    return ulistPage ? ulistPage->updateCount() : -1;
}

void CSetupWindow::updatePageProgress(int &first, int &second, bool &flag) const
{
    // The update page keeps no counters of its own.
    first = -1;
    second = -1;
    flag = false;
}

// The cases are ranked: an error hides expiry, and expiry hides the count of new updates. Modes
// below CheckSilent leave exitCode and the check file untouched.
void CSetupWindow::writeCheckResult(int mode, const char *checkFile, int &exitCode)
{
    if (mode < CheckSilent)
        return;
    QByteArray line;
    if (!errorText.isEmpty()) {
        line = "-1";
        exitCode = 255;
    } else if (isExpired()) {
        line = "254 " + QByteArray::number(updateCount());
        exitCode = 254;
    } else {
        line = QByteArray::number(newUpdateCount()) + ' ' + QByteArray::number(updateCount());
        // 254 and 255 stand for expiry and errors, so larger counts stop at 253: 300 new updates
        // out of 320 give exit code 253, while the line still reads "300 320".
        exitCode = newUpdateCount() < 254 ? newUpdateCount() : 253;
        if (mode == Auto && exitCode >= 0) {
            // Its exit code is all a scheduled run has to go by: a run that
            // failed never looks like one that had nothing to do, nor like a
            // count of updates.
            exitCode = closeStatus == autoRunFailed ? autoRunFailed : qMin(exitCode, autoRunFailed - 1);
        }
    }
    // A scheduled run's mail must say why it failed.  Standard error keeps
    // the console lines that callers read as they are.
    if (mode == Auto && !errorText.isEmpty() && !m_errorTold) {
        const QByteArray text = consoleMessage(Critical, errorText);
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        std::fflush(stderr);
        m_errorTold = true;
    }
    if (checkFile) {
        const QString path = QString::fromUtf8(checkFile);
        QFile file(path);
        // write() may only fill QFile's buffer, so flush() is needed to notice a disk that refuses
        // the data.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(line) != line.size()
            || !file.flush()) {
            // A monitor would read stale numbers: the run failed, and says so.
            const QByteArray text = consoleMessage(
                Critical, QStringLiteral("The check result cannot be written to %1: %2").arg(path, file.errorString()));
            std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
            std::fflush(stderr);
            // Replaces the code worked out above, even one that meant success.
            exitCode = 255;
        }
    }
}
