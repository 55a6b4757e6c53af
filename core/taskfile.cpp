// The task file: its location and request, the reports of its download and of
// its fetch list, the page factory and the probe for required programs.

#include "core/setupwindow.h"

#include "core/checkedconnect.h"
#include "core/helpers.h"
#include "core/pagefactory.h"
#include "core/pageinterfaces.h"
#include "core/preprocess.h"
#include "core/startpage.h"
#include "core/titlepage.h"
#include "qtx/connectionerror.h"
#include "qtx/proxydialog.h"
#include "qtx/xmlhelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomElement>
#include <QDomNodeList>
#include <QFileInfo>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QWidget>

namespace {

// Default server paths: the first for Setup, the second for the other run modes. Neither is used
// once taskUrl holds a location.
const char setupTaskPath[] = "/zezedade9/setup/";
const char updateTaskPath[] = "/zezedade9/update/windows-x86_64/";

QString locationText(const QUrl &url)
{
    // Drops a trailing slash so that callers can add exactly one: a location ending in "/setup/"
    // becomes "/setup", and "/" with the file name follows.
    return url.toString(QUrl::StripTrailingSlash);
}

} // namespace

void CSetupWindow::setTaskUrl(const QUrl &url)
{
    const QString scheme = url.scheme();
    if (scheme.size() > 1) {
        taskUrl = url;
        return;
    }
    // A local path as typed: parsing it as a URL escaped a "%" in a folder
    // name, which the path must not keep.
    const QString path = QUrl::fromPercentEncoding(url.toString().toUtf8());
    // A path without a drive letter is made absolute against the current working directory; one
    // with a letter is used unchanged.
    taskUrl = QUrl::fromLocalFile(scheme.isEmpty() ? QFileInfo(path).absoluteFilePath() : path);
}

void CSetupWindow::setTaskUrl(const QString &location)
{
    // For a local path this parse serves only to learn the scheme.
    const QUrl url(location, QUrl::TolerantMode);
    if (url.scheme().size() > 1) {
        taskUrl = url;
        return;
    }
    // Parsing has already decoded "%41" to "A"; the path comes from the text.
    taskUrl = QUrl::fromLocalFile(url.scheme().isEmpty() ? QFileInfo(location).absoluteFilePath() : location);
}

bool CSetupWindow::isVisibleRun() const
{
    // A window that exists but has not been shown counts as hidden, as in a check run before
    // createPages() has found updates.
    return topWidget() && topWidget()->isVisible();
}

// quit() only asks the event loop to end and then returns, so the caller's code still goes on. A
// caller that failed sets errorText beforehand, for writeCheckResult() to report. closeStatus 0
// keeps confirmClose() from asking.
void CSetupWindow::endHiddenRun()
{
    closeStatus = 0;
    QCoreApplication::quit();
}

// First step of the fetch and also its restart after a change of proxy, so it resets fetchState
// and works out taskUrl and smDataPath again.
void CSetupWindow::downloadTaskXML()
{
    connectDownloadManager(true);
    fetchState = 0;
    downloadManager.setInMemory(1);

    if (taskUrl.isEmpty()) {
        taskUrl.setScheme(QStringLiteral("https"));
        taskUrl.setHost(QStringLiteral(VORN_SERVER_HOST));
        taskUrl.setPath(QLatin1String(runMode == Setup ? setupTaskPath : updateTaskPath));
    } else {
        // locationText() removes a slash before this one is added, so repeated calls do not pile
        // them up.
        taskUrl = QUrl(locationText(taskUrl) + QLatin1Char('/'), QUrl::TolerantMode);
    }

    const QString localFolder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("sm_data"));
    // A folder "sm_data" next to the program wins over the server and over a location given to
    // setTaskUrl().
    if (QFileInfo(localFolder).isDir()) {
        smDataPath = localFolder;
        taskUrl = QUrl::fromLocalFile(localFolder);
    } else {
        smDataPath.clear();
    }

    QString request = locationText(taskUrl) + QLatin1Char('/');
    // With a stamp of 7, Setup asks for "sm_task7.xml", while the other modes ask for
    // "sm_task.xml?7", where the stamp is a query and the file name stays the same.
    if (runMode == Setup)
        request += QStringLiteral("sm_task") + stamp + QStringLiteral(".xml");
    else
        request += QStringLiteral("sm_task.xml?") + stamp;
    downloadManager.append(QUrl(request, QUrl::TolerantMode));
}

// A visible run keeps its window open after the message; a hidden one ends and leaves errorText
// for writeCheckResult().
void CSetupWindow::reportTaskError(const QString &text)
{
    startPage->showDownloadError();
    errorText = text;
    if (isVisibleRun()) {
        showMessage(topWidget(), Critical, QStringLiteral("Download error"), errorText, QMessageBox::Ok,
                    QMessageBox::NoButton);
        m_errorTold = true;
    } else {
        endHiddenRun();
    }
}

// Acts only when the queue has run empty, which comes after each single file, since the fetch code
// appends one at a time. fetchState says what has arrived: 0 for the task file, 1 for an entry of
// its fetch list.
void CSetupWindow::downloadProgress(const qtx::DownloadData &d)
{
    if (d.status != qtx::DownloadData::QueueEmpty)
        return;

    if (d.error != 0) {
        // A hidden run cannot put a question to the user, so the text is kept and the run ends.
        if (!isVisibleRun()) {
            errorText = qtx::networkProblemText(d, programName);
            endHiddenRun();
            return;
        }
        // A proxy that wants other credentials is a proxy problem too.
        const bool proxyProblem = d.connectionFailure
            || d.error == QNetworkReply::ProxyAuthenticationRequiredError;
        // Proxy settings are offered only while the task file is being fetched; a later failure is
        // just reported. A No or a cancelled dialog falls through to the error shown on the page.
        if (proxyProblem && fetchState == 0) {
            const int answer = showMessage(
                topWidget(), Question, QStringLiteral("Connection error"),
                programName
                    + QStringLiteral(" has encountered a network problem that may relate to proxy settings:<h3><i>")
                    + d.errorString.toHtmlEscaped()
                    + QStringLiteral(" </i></h3>Would you like to revise your network<br>proxy settings now?"),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
            if (answer == QMessageBox::Yes) {
                qtx::ProxyDialog dialog;
                if (dialog.exec() == QDialog::Accepted) {
                    saveProxySettings();
                    // Starts over from the task file, but only after this handler has returned.
                    QTimer::singleShot(0, this, SLOT(downloadTaskXML()));
                    return;
                }
            }
        } else {
            qtx::reportConnectionError(d, topWidget(), programName);
        }
        if (CSetupPage *page = currentPage())
            page->showDownloadError();
        return;
    }

    if (fetchState == 1) {
        QTimer::singleShot(0, this, SLOT(fetchSetupData()));
        return;
    }

    if (!qtx::setXmlContent(&taskDocument, downloadManager.downloadedData)) {
        reportTaskError(QStringLiteral("Download data is corrupt, try again."));
        return;
    }
    // XML that parses but holds no page element is not a task file; it may be, for example, a
    // login page that a network sent instead.
    if (taskDocument.elementsByTagName(QStringLiteral("page")).isEmpty()) {
        reportTaskError(QStringLiteral(
            "Connection problems: apparent request redirection. Check your network/proxy settings."));
        return;
    }
    // Must come before fetchSetupData(), which reads the fetch list from this same document.
    if (runMode == Setup)
        preprocessTask(expertMode, osKey, taskDocument);
    fetchState = 1;
    // -1 says that no listed file has arrived yet, so the first call of fetchSetupData() stores
    // nothing and begins at entry 0.
    fetchIndex = -1;
    QTimer::singleShot(0, this, SLOT(fetchSetupData()));
}

// Each call stores the file that came in and asks for the next, and the last one builds the pages.
// With entries 0 and 1, the first call requests 0, the second stores 0 and requests 1, the third
// stores 1 and goes on to createPages().
void CSetupWindow::fetchSetupData()
{
    // Chooses by run mode, not by visibility: modes above Interactive end, the others show a
    // message.
    const auto structureError = [this] {
        startPage->showDownloadError();
        errorText = QStringLiteral("Error in data structure");
        if (runMode > Interactive) {
            endHiddenRun();
        } else {
            showMessage(topWidget(), Critical, QStringLiteral("Setup error"), errorText, QMessageBox::Ok,
                        QMessageBox::NoButton);
            m_errorTold = true;
        }
    };
    const QDomNodeList fetches = taskDocument.elementsByTagName(QStringLiteral("fetch"));
    if (fetchIndex >= 0) {
        const QDomElement element = fetches.item(fetchIndex).toElement();
        const QString path = element.firstChild().nodeValue();
        if (element.isNull() || path.isEmpty()) {
            structureError();
            return;
        }
        const QString type = element.attribute(QStringLiteral("type"));
        const QString ref = element.attribute(QStringLiteral("ref"));
        // An entry of type "a" with ref "b" is kept under "a,b", one without ref under "a" alone.
        // Of two entries with the same key the later one stays.
        const QString key = ref.isEmpty() ? type : type + QLatin1Char(',') + ref;
        fetchedData[key] = downloadManager.downloadedData;
        fetchedPaths[key] = path;
    }

    for (int i = fetchIndex + 1; i < fetches.count(); ++i) {
        // Moves over entries without text too, so that fetchIndex names the entry whose file
        // arrives next.
        fetchIndex = i;
        const QDomNode first = fetches.item(i).firstChild();
        if (first.isText()) {
            // Fetched files are written into the temporary folder and must stay inside it.
            if (!first.nodeValue().isEmpty() && !isContainedRelativePath(first.nodeValue())) {
                structureError();
                return;
            }
            requestFetchPath(first.nodeValue());
            return;
        }
    }
    createPages();
}

void CSetupWindow::requestFetchPath(const QString &path)
{
    downloadManager.append(QUrl(locationText(taskUrl) + QLatin1Char('/') + path, QUrl::TolerantMode));
}

QString CSetupWindow::fetchedText(const QString &key) const
{
    // Up to the first zero byte, as the pages have always read it.
    return QString::fromUtf8(fetchedData.value(key).constData());
}

// Makes the page for one element; apart from the title page, both the template name and the class
// must fit before a page is used. addPage() comes before readXml() throughout, so that buildPage()
// has run when the element is read.
bool CSetupWindow::buildPage(const QString &templateName, const QDomElement &element, bool *updateListFailed)
{
    if (templateName == QLatin1String("title")) {
        titlePage = new CSetupTitlePage(&runMode, osKey);
        addPage(titlePage);
        titlePage->readXml(element);
        checkedConnect(titlePage, SIGNAL(buttonsChanged()), this, SLOT(displayButtons()));
        return true;
    }

    CSetupPage *page = createRegisteredPage(templateName, &runMode);
    // An unregistered template makes no page, and createPages() goes on with the next element.
    if (!page)
        return false;

    if (auto *sel = qobject_cast<CSetupSelPage *>(page); sel && templateName == QLatin1String("composition")) {
        selPage = sel;
        addPage(sel);
        sel->readComponents(element, fetchedText(QStringLiteral("directory")));
    } else if (auto *dir = qobject_cast<CSetupDirPage *>(page); dir && templateName == QLatin1String("directories")) {
        dirPage = dir;
        addPage(dir);
        dir->readXml(element);
    } else if (auto *dnl = qobject_cast<CSetupDnlPage *>(page); dnl && templateName == QLatin1String("downloads")) {
        dnlPage = dnl;
        addPage(dnl);
        dnl->readXml(element);
        checkedConnect(dnl, SIGNAL(moveForward()), this, SLOT(moveForward()));
    } else if (auto *inst = qobject_cast<CSetupInstPage *>(page); inst && templateName == QLatin1String("install")) {
        instPage = inst;
        addPage(inst);
        inst->readXml(element);
        checkedConnect(inst, SIGNAL(setInstBtnText(QString)), this, SLOT(setInstallButtonText(QString)));
        checkedConnect(inst, SIGNAL(finishAsClose(bool)), this, SLOT(useFinishAsClose(bool)));
        checkedConnect(inst, SIGNAL(activateVbCheckBox(bool)), this, SLOT(activateVerboseCheckBox(bool)));
        // Nothing is left to lose once the run is over.
        connect(inst, &CSetupInstPage::installationHasFinished, this, [this] { closeStatus = 0; });
    } else if (auto *list = qobject_cast<CSetupUListPage *>(page);
               list && templateName == QLatin1String("update_list")) {
        ulistPage = list;
        // Set before addPage(), because that already runs the page's buildPage().
        list->expertMode = expertMode;
        addPage(list);
        list->setDirectories(suiteRoot, restoreDir);
        list->readXml(element);
        // A nonzero result asks the run to end, yet this function completes and the remaining
        // pages are still built. createPages() learns of the failure through updateListFailed.
        if (list->setUpdateData(fetchedText(QStringLiteral("updates_list")), runMode > Interactive) != 0) {
            *updateListFailed = true;
            errorText = list->lastError();
            endHiddenRun();
        }
    } else if (auto *update = qobject_cast<CSetupUpdatePage *>(page);
               update && templateName == QLatin1String("update")) {
        updatePage = update;
        addPage(update);
        update->readXml(element);
        update->setRestoreDirectory(restoreDir);
        update->setProgramDirectory(suiteRoot);
        update->downloadOnly = downloadOnly;
        // The installation is free again once a run with a window has ended
        // (an automatic run holds it to its end).  A stopped run is not over:
        // Apply goes on from the lists read before, so it stays held until Back.
        if (topWidget())
            connect(update, &CSetupUpdatePage::updateHasFinished, this, [this, update] {
                if (runMode != Auto && !update->isInterrupted()) {
                    unlockInstallation();
                    // Nothing is left to lose once the run is over.
                    closeStatus = 0;
                }
            });
    } else {
        // A creator that builds the wrong kind of page is a programming error.
        qCritical("page template \"%s\" built a page of the wrong kind", qPrintable(templateName));
        // The page has not been through addPage(), so neither pages nor pageStack refers to it.
        delete page;
        return false;
    }
    checkedConnect(page, SIGNAL(buttonsChanged()), this, SLOT(displayButtons()));
    return true;
}

void CSetupWindow::createPages()
{
    timeout = -1;
    bool updateListFailed = false;
    QDomElement firstElement;
    const QDomNodeList elements = taskDocument.elementsByTagName(QStringLiteral("page"));
    for (int i = 0; i < elements.count(); ++i) {
        const QDomElement element = elements.item(i).toElement();
        // A missing attribute counts as "no"; a different value drops the element.
        if (element.attribute(QStringLiteral("ignore"), QStringLiteral("no")) != QLatin1String("no"))
            continue;
        buildPage(element.attribute(QStringLiteral("template")), element, &updateListFailed);
        // pages holds the start page from the beginning, so the first time its size is above 1,
        // this element has made the page at index 1. Elements that built nothing before it are
        // passed over.
        if (firstElement.isNull() && pages.size() > 1)
            firstElement = element;
    }

    if (dnlPage)
        dnlPage->setTaskUrl(taskUrl);
    if (topWidget()) {
        pageStack->setCurrentIndex(1);
        displayButtons();
    }
    loadPageSettings();

    if (runMode == CheckSilent) {
        // With the text gone, a silent check writes its counts instead of "-1" with exit code 255.
        if (updateListFailed)
            errorText.clear();
        endHiddenRun();
        return;
    }
    if (runMode == CheckActive) {
        // The window appears only if there is something new to show. A count of -1, when there is
        // no list page, ends the run as well.
        if (newUpdateCount() < 1) {
            endHiddenRun();
            return;
        }
        if (!updateListFailed && topWidget())
            topWidget()->show();
    } else if (!topWidget()) {
        QTimer::singleShot(0, this, SLOT(startAutoDownload()));
    }
    // Only a first page that never shows Next is moved past: a page that
    // hides it until the user has chosen waits for him.  The update list
    // shows Next itself once a row is ticked, whatever its element says.
    if (topWidget() && !firstElement.isNull() && !CSetupPage::elementShowsButton(firstElement, "next")
        && pages.at(1)->pageType() != UListPage && !showsInWindow(nextButton)) {
        // The page stays readable for 1.5 seconds. The index is tested again when the timer fires,
        // so a user who has already moved on is not pushed a page further.
        QTimer::singleShot(1500, this, [this] {
            if (pageStack && pageStack->currentIndex() == 1)
                moveForward();
        });
    }
}

bool CSetupWindow::checkDependencies()
{
    const QStringList names = selPage ? selPage->requiredPrograms() : QStringList();
    if (names.isEmpty())
        return true;
    QString missing;
    auto *probe = new QProcess;
    for (const QString &name : names) {
        // The command exits with 0 when it finds the program. If it cannot be started or takes
        // longer than a second, the name counts as missing.
        probe->start(QStringLiteral("which"), QStringList{name}, QIODevice::ReadWrite);
        const bool finished = probe->waitForFinished(1000);
        if (!finished || probe->exitStatus() != QProcess::NormalExit || probe->exitCode() != 0)
            missing += name + QLatin1Char(' ');
        // One QProcess serves all the names and cannot be started again while it runs, so a slow
        // probe is killed before the next one.
        if (probe->state() != QProcess::NotRunning) {
            probe->kill();
            probe->waitForFinished(1000);
        }
    }
    delete probe;
    if (missing.isEmpty())
        return true;
    showMessage(topWidget(), Critical, QStringLiteral("Missing dependencies"),
                QStringLiteral("The following component(s) are not found on your system:<p><b>") + missing
                    + QStringLiteral("</b><p>Setup cannot proceed further until these components are installed. "
                                     "Please cancel setup, install listed components and restart setup."),
                QMessageBox::Ok, QMessageBox::NoButton);
    return false;
}
