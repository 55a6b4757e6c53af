/*
 * Carries a run from its stored settings and proxy to its close status, with or without a window.
 * checkInstallation has to come before lockInstallation, readTaskBean and writeTaskBean, because
 * it sets the restore folder they work in; while that is empty they return at once. The automatic
 * road is a chain of signals: startAutoDownload chooses the updates and starts the download page,
 * whose downloadHasFinished calls startAutoUpdate, and the update page's updateHasFinished then
 * calls finishAutoUpdate, which closes the run. Page pointers may be null, so each step tests
 * those it uses.
 */
#include "core/setupbase.h"

#include "core/checkedconnect.h"
#include "core/credentialstore.h"
#include "core/helpers.h"
#include "core/installationlock.h"
#include "core/message.h"
#include "core/pageinterfaces.h"
#include "core/setuppage.h"
#include "qtx/xmlhelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QNetworkProxy>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

// Key of the proxy password in the credential store.
const char proxyPasswordKey[] = "duraza/proxy";

bool realWritableProbe(const QString &path)
{
    return QFileInfo(path).isWritable();
}

// One probe serves the whole process, since setWritableProbe is static. It is never null: passing
// nullptr there puts the real test back, so checkInstallation can call it untested.
CSetupBase::WritableProbe writableProbe = realWritableProbe;

// The credential store when it answers, else null.
CredentialStore *answeringStore()
{
    CredentialStore *store = credentialStore();
    return store && store->available() ? store : nullptr;
}

} // namespace

CSetupBase::CSetupBase(int mode, bool downloadOnly_, const QString &stamp_, QObject *parent)
    : QObject(parent)
    , downloadManager(nullptr)
{
    // Has to exist before loadProxySettings, which reads through it. It gets no parent, so the
    // destructor deletes it by hand.
    settings = new QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("VORN"),
                             QStringLiteral("duraza"));
    loadProxySettings();
    programName = QStringLiteral("Setup");
    stamp = stamp_;
    downloadOnly = downloadOnly_;
    // A negative mode falls back to 0; other values are stored as given.
    runMode = mode < 0 ? 0 : mode;
}

CSetupBase::~CSetupBase()
{
    // The pages listed in `pages` must still exist here, since savePageSettings calls each of
    // them. Children of this object do, because QObject deletes its children after this body.
    // `settings` goes last, as both saves write through it.
    saveGeometry();
    savePageSettings();
    settings->sync();
    delete settings;
}

CSetupBase::WritableProbe CSetupBase::setWritableProbe(WritableProbe probe)
{
    const WritableProbe previous = writableProbe;
    writableProbe = probe ? probe : realWritableProbe;
    return previous;
}

bool CSetupBase::eventFilter(QObject *watched, QEvent *event)
{
    // mainWidget installs this object as filter on the main widget, so a close by the user and the
    // close() in closeRun both pass through confirmClose.
    if (event->type() == QEvent::Close)
        return confirmClose(event);
    return QObject::eventFilter(watched, event);
}

bool CSetupBase::confirmClose(QEvent *)
{
    // The base class lets the close go ahead. The event is handed over so that an override can
    // also ignore it: QWidget::close goes by the event's accepted flag.
    return false;
}

QWidget *CSetupBase::mainWidget(QWidget *parent)
{
    // Later calls return the same widget and pay no attention to `parent`.
    if (!m_mainWidget) {
        m_mainWidget = new QWidget(parent);
        m_mainWidget->installEventFilter(this);
        m_mainWidget->setWindowTitle(QStringLiteral("VORN 9 Setup Manager (v324)"));
        m_mainWidget->setWindowIcon(QIcon(QStringLiteral(":/images/vornsetup.png")));
        // Works on m_mainWidget, so it has to follow the assignment above.
        restoreGeometry();
    }
    return m_mainWidget;
}

CSetupPage *CSetupBase::currentPage() const
{
    if (!m_mainWidget || !pageStack)
        return nullptr;
    // The stack's index is used directly as index into `pages`, so both must hold the pages in the
    // same order. An empty stack reports -1, for which value() gives null.
    return pages.value(pageStack->currentIndex(), nullptr);
}

void CSetupBase::showMainWidget()
{
    if (m_mainWidget) {
        m_mainWidget->show();
        m_mainWidget->raise();
    }
}

int CSetupBase::showMessage(QWidget *parent, MessageType type, const QString &text, const QString &informativeText,
                            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    if (type == Question && runMode == Auto) {
        if (m_mainWidget)
            m_mainWidget->setVisible(true);
        // Changed before the call below, so that presentMessage already gets Interactive. The run
        // is not set back to Auto after the answer.
        runMode = Interactive;
    }
    return presentMessage(parent, type, runMode, text, informativeText, buttons, defaultButton);
}

void CSetupBase::setTimeout(int ms)
{
    // The value is stored even when it starts no timer. A pending timer is not cancelled, but
    // after a call with 0 or less timeIsOut finds that value and does nothing.
    timeout = ms;
    if (ms > 0)
        QTimer::singleShot(ms, this, &CSetupBase::timeIsOut);
}

void CSetupBase::timeIsOut()
{
    if (timeout <= 0)
        return;
    // Running out of time ends the run with status 0, not with autoRunFailed.
    endRun(0);
}

bool CSetupBase::checkInstallation()
{
    suiteRoot = suiteRootFromAppDir();
    if (suiteRoot.isEmpty()) {
        presentMessage(m_mainWidget, Critical, runMode, QStringLiteral("No VORN setup"),
                       QStringLiteral("Path to VORN installation cannot be identified.<br><br>Make sure that ")
                           + programName + QStringLiteral(" is started from within VORN directory named 'VORN'."),
                       QMessageBox::Ok, QMessageBox::NoButton);
        return false;
    }
    // Write rights are asked of the suite directory itself. A CheckSilent run and one with
    // downloadOnly pass without them, but they still need the restore folder tested below.
    if (writableProbe(suiteRoot) || runMode == CheckSilent || downloadOnly) {
        // Stored before the existence test, so restoreDir can be set although this method returns
        // false. Go by the return value, not by restoreDir.
        restoreDir = restoreDirectory(suiteRoot);
        if (QDir(restoreDir).exists())
            return true;
        // Escaped because it goes into rich text. The single arg() fills both %1 places, the link
        // target and its visible text.
        const QString address = QStringLiteral(VORN_MAKER_URL).toHtmlEscaped();
        presentMessage(m_mainWidget, Critical, runMode, QStringLiteral("Not a binary distribution"),
                       QStringLiteral("Update can be applied only to VORN binary (precompiled) distributions "
                                      "obtained directly from VORN web-site at<br><br><a href=\"%1\">%1</a>"
                                      "<br><br>Please contact VORN if you think that this message is displayed "
                                      "in error.")
                           .arg(address),
                       QMessageBox::Ok, QMessageBox::NoButton);
        return false;
    }
    presentMessage(m_mainWidget, Critical, runMode, QStringLiteral("No write privileges"),
                   programName + QStringLiteral(" does not have write privileges for VORN setup at<br><br>")
                       + suiteRoot + QStringLiteral("<br><br>Please re-start ") + programName
                       + QStringLiteral(" in administrative account."),
                   QMessageBox::Ok, QMessageBox::NoButton);
    return false;
}

QString CSetupBase::lockInstallation()
{
    // Without a restore folder there is nothing to lock, and the caller gets the same empty string
    // as on success. holdsInstallationLock tells whether a lock is really held.
    if (restoreDir.isEmpty())
        return QString();
    // The lock object is built for the restoreDir of the first call and kept, also after
    // unlockInstallation, so later calls lock the same folder.
    if (!m_installationLock)
        m_installationLock = std::make_unique<InstallationLock>(restoreDir);
    // HeldElsewhere stops a downloadOnly run as well. What such a run may pass over is a lock file
    // that cannot be made, and that not in Auto mode.
    const InstallationLock::Result result = m_installationLock->lock();
    if (result == InstallationLock::Taken)
        return QString();
    // A hand-off changes nothing itself: its outside applier may have rights
    // to the restore folder that this run lacks.
    if (result == InstallationLock::Unavailable && downloadOnly && runMode != Auto)
        return QString();
    QString heading;
    QString text;
    if (result == InstallationLock::HeldElsewhere) {
        // A holder of 0 or less leaves the process line out of the message; 4711 would add
        // "(process 4711)".
        const qint64 holder = m_installationLock->holder();
        heading = QStringLiteral("Update in progress");
        text = QStringLiteral("Another run of ") + programName
            + QStringLiteral(" is changing the VORN setup at<br><br>") + suiteRoot
            + (holder > 0 ? QStringLiteral("<br><br>(process %1)").arg(holder) : QString())
            + QStringLiteral("<br><br>Nothing was changed by this run. Please try again once the other run has "
                             "ended.");
    } else {
        heading = QStringLiteral("Cannot lock VORN setup");
        text = programName + QStringLiteral(" cannot create the lock file<br><br>") + m_installationLock->path()
            + QStringLiteral("<br><br>that keeps other runs away while this one changes the VORN setup. Nothing "
                             "was changed by this run.");
    }
    presentMessage(m_mainWidget, Critical, runMode, heading, text, QMessageBox::Ok, QMessageBox::NoButton);
    // The body alone is returned, without the heading, and it is non-empty on both failures, so a
    // caller can test it with isEmpty().
    return text;
}

void CSetupBase::unlockInstallation()
{
    if (m_installationLock)
        m_installationLock->unlock();
}

bool CSetupBase::refuseChange()
{
    // Without a list page there is nobody to object: the empty Refusal counts as no refusal.
    const CSetupUListPage::Refusal refusal = ulistPage ? ulistPage->changeRefusal() : CSetupUListPage::Refusal();
    if (refusal.text.isEmpty())
        return false;
    // Let go before the message, so that a message box left open does not keep other runs away
    // from the installation.
    unlockInstallation();
    presentMessage(m_mainWidget, Critical, runMode, refusal.heading, refusal.text, QMessageBox::Ok,
                   QMessageBox::NoButton);
    return true;
}

bool CSetupBase::holdsInstallationLock() const
{
    return m_installationLock && m_installationLock->isLocked();
}

void CSetupBase::connectDownloadManager(bool connect)
{
    // Without this, a second call with true would connect the slot twice and each report would
    // arrive twice. It also cuts connections that other objects made to the manager's signals.
    downloadManager.disconnect();
    if (!connect)
        return;
    // SIGNAL and SLOT compare signatures as text, so the argument type must be written with the
    // same qualification here as in both declarations.
    checkedConnect(&downloadManager, SIGNAL(progress(qtx::DownloadData)), this,
                   SLOT(downloadProgress(qtx::DownloadData)));
}

// Reports are dropped here. The slot is virtual, so an override receives them through the same
// connection.
void CSetupBase::downloadProgress(const qtx::DownloadData &)
{
}

// The password lives in the credential store.  A value that an earlier
// version scrambled into the settings is moved there once; where no store
// answers it stays where it is, since removing it would lose it.  The store is
// asked only when a proxy is to be applied.
QString CSetupBase::readProxyPassword(bool wanted)
{
    // This block runs also when `wanted` is false, so a value left in the settings is moved even
    // by a run that applies no proxy.
    if (settings->contains(QStringLiteral("pxw"))) {
        const QString legacy = unscrambleSetting(settings->value(QStringLiteral("pxw")).toString());
        if (!legacy.isEmpty()) {
            CredentialStore *store = answeringStore();
            // The order matters: the settings entry goes after the store has confirmed the write.
            // If the write fails, the entry stays and is tried again at the next load.
            if (store && store->writePassword(QLatin1String(proxyPasswordKey), legacy))
                settings->remove(QStringLiteral("pxw"));
            return legacy;
        }
        // An entry that unscrambles to nothing holds no password worth keeping. It is dropped, and
        // the store is asked instead.
        settings->remove(QStringLiteral("pxw"));
    }
    if (!wanted)
        return QString();
    CredentialStore *store = answeringStore();
    QString password;
    if (store && store->readPassword(QLatin1String(proxyPasswordKey), &password))
        return password;
    return QString();
}

void CSetupBase::storeProxyPassword(const QString &password)
{
    CredentialStore *store = answeringStore();
    // Saving a proxy without a password also removes the stored one, so the next load cannot pair
    // the new proxy with an old password.
    if (password.isEmpty()) {
        if (store)
            store->removePassword(QLatin1String(proxyPasswordKey));
        return;
    }
    if (store && store->writePassword(QLatin1String(proxyPasswordKey), password))
        return;
    // The application proxy keeps the password until the process ends.
    if (!m_sessionPasswordNoticeGiven) {
        // Limits the notice to one for the life of this object, however often the proxy is saved.
        m_sessionPasswordNoticeGiven = true;
        showMessage(m_mainWidget, Warning, QStringLiteral("Proxy password"),
                    QStringLiteral("No credential store answers on this computer, so the proxy password "
                                   "is kept for this run only.<br>You will be asked for it again next time."),
                    QMessageBox::Ok, QMessageBox::NoButton);
    }
}

void CSetupBase::loadProxySettings()
{
    const int type = settings->value(QStringLiteral("ptype"), 3).toInt();
    const QString host = settings->value(QStringLiteral("proxy")).toString();
    const int port = settings->value(QStringLiteral("port"), -1).toInt();
    const QString user = unscrambleSetting(settings->value(QStringLiteral("pxu")).toString());
    // The port must lie in 1 to 65535: without the test, 70000 would be cut to 4464 by the quint16
    // cast below. The missing-port value -1 fails it too. A stored proxy without a user name is
    // not applied either.
    const bool named = type != QNetworkProxy::NoProxy && !host.isEmpty() && port > 0 && port <= 0xffff
        && !user.isEmpty();
    const QString password = readProxyPassword(named);
    // A password kept for one run only is gone now: applied without it, the
    // proxy would refuse every run and never be asked about again.  Left
    // out, the run fails on the connection and a visible run asks.
    if (!named || password.isEmpty())
        return;
    // Sets the proxy for the whole application, not just for downloadManager.
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::ProxyType(type), host, quint16(port), user, password));
}

void CSetupBase::saveProxySettings()
{
    // The values come from the application proxy, so a caller has to set that before saving.
    const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
    settings->setValue(QStringLiteral("ptype"), int(proxy.type()));
    settings->setValue(QStringLiteral("proxy"), proxy.hostName());
    settings->setValue(QStringLiteral("port"), int(quint16(proxy.port())));
    settings->setValue(QStringLiteral("pxu"), scrambleSetting(proxy.user()));
    // Has to go, because readProxyPassword prefers this entry to the store and would return the
    // old password at the next start.
    settings->remove(QStringLiteral("pxw"));
    // Written out before storeProxyPassword, which may open a message box.
    settings->sync();
    storeProxyPassword(proxy.password());
}

void CSetupBase::restoreGeometry()
{
    if (!m_mainWidget)
        return;
    const QPoint pos = settings->value(QStringLiteral("pos"), QPoint(200, 200)).toPoint();
    const QSize size = settings->value(QStringLiteral("size"), QSize(400, 400)).toSize();
    m_mainWidget->resize(size);
    m_mainWidget->move(pos);
    // Some overlap with one screen is enough to keep the stored place. With a single 1920x1080
    // screen at the origin, a 400x400 window stored at (3000, 200) touches nothing and goes back
    // to (200, 200), for example after a second screen was unplugged.
    const QRect rect(pos, size);
    bool onScreen = false;
    for (const QScreen *screen : QGuiApplication::screens())
        onScreen = onScreen || screen->geometry().intersects(rect);
    if (!onScreen) {
        m_mainWidget->resize(400, 400);
        m_mainWidget->move(200, 200);
    }
}

void CSetupBase::saveGeometry()
{
    // A run without a window leaves the geometry stored by an earlier run as it is.
    if (!m_mainWidget)
        return;
    settings->setValue(QStringLiteral("pos"), m_mainWidget->pos());
    settings->setValue(QStringLiteral("size"), m_mainWidget->size());
}

void CSetupBase::loadPageSettings()
{
    for (CSetupPage *page : qAsConst(pages))
        page->loadSettings(settings);
}

void CSetupBase::savePageSettings()
{
    for (CSetupPage *page : qAsConst(pages))
        page->saveSettings(settings);
}

void CSetupBase::writeTaskBean()
{
    if (restoreDir.isEmpty())
        return;
    // The file name is appended directly, so restoreDir must end with a separator.
    QFile file(restoreDir + QStringLiteral("task.bean"));
    if (!file.open(QIODevice::WriteOnly))
        return;
    // qCompress puts a length header before the zlib data, so the file has to be read back with
    // qUncompress, as readTaskBean does; a plain zlib reader would stumble over the header.
    file.write(qCompress(taskDocument.toByteArray(1)));
}

bool CSetupBase::readTaskBean()
{
    if (restoreDir.isEmpty())
        return false;
    QFile file(restoreDir + QStringLiteral("task.bean"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The fetched files go with the document they were fetched for. They are cleared once the file
    // is open; when it cannot be opened, the document and both maps stay as they were.
    fetchedData.clear();
    fetchedPaths.clear();
    return qtx::setXmlContent(&taskDocument, qUncompress(file.readAll()));
}

void CSetupBase::closeRun()
{
    // Closing the window passes through confirmClose, which may hold it open. The outcome of the
    // run is in closeStatus, not in the 0 given to exit().
    if (m_mainWidget)
        m_mainWidget->close();
    else
        QCoreApplication::exit(0);
}

void CSetupBase::endRun(int status)
{
    // Set first, so that code reacting to the close already finds the final status.
    closeStatus = status;
    closeRun();
}

void CSetupBase::startAutoDownload()
{
    if (!ulistPage) {
        endRun(autoRunFailed);
        return;
    }
    std::fputs("\n VORN 9 AutoUpdate 324\n\n", stdout);
    std::fflush(stdout);
    presentMessage(m_mainWidget, Information, runMode, QStringLiteral("Checking"),
                   QStringLiteral("Checking for updates"), QMessageBox::Ok, QMessageBox::NoButton);
    // Comes before removeLeftovers, the first step here that cleans up in the installation. On
    // true the lock is already released and the user told, so the run just ends.
    if (refuseChange()) {
        endRun(autoRunFailed);
        return;
    }
    // This run holds the installation: what runs that died left goes first.
    ulistPage->removeLeftovers();
    const int count = ulistPage->selectNewUpdates();
    const QString interrupted = ulistPage->interruptedUpdate();
    // A refused list is tested before the "up-to-date" case below, which would otherwise report
    // success. With a refused list but a positive count the run goes on, and finishAutoUpdate
    // reports the failure at the end.
    if (count <= 0 && ulistPage->serverListRefused()) {
        // Nothing is new only because the server's list was refused: the
        // installation is not up to date, and a scheduled run must see it.
        presentMessage(m_mainWidget, Critical, runMode, QStringLiteral("Corrupt update data"),
                       QStringLiteral("The server's update list cannot be used (see above). Nothing was changed by "
                                      "this run."),
                       QMessageBox::Ok, QMessageBox::NoButton);
        endRun(autoRunFailed);
        return;
    }
    if (count <= 0) {
        presentMessage(m_mainWidget, Information, runMode, QStringLiteral("No New Updates"),
                       QStringLiteral("No new updates detected. Your system is up-to-date.<br>Nothing to do."),
                       QMessageBox::Ok, QMessageBox::NoButton);
        endRun(0);
        return;
    }
    if (!interrupted.isEmpty()) {
        presentMessage(m_mainWidget, Warning, runMode, QStringLiteral("Interrupted update"),
                       QStringLiteral("Update ") + interrupted
                           + QStringLiteral(" was left half done by an interrupted run. It is taken out first, with "
                                            "its restore package."),
                       QMessageBox::Ok, QMessageBox::NoButton);
    }
    for (const QString &id : ulistPage->setAsideUpdates()) {
        // The interrupted update was announced just above, so it is not announced a second time.
        if (id != interrupted)
            presentMessage(m_mainWidget, Warning, runMode, QStringLiteral("Update no longer offered"),
                           QStringLiteral("Update ") + id
                               + QStringLiteral(" is no longer offered by the server as it was installed (withdrawn, "
                                                "or published anew). It is taken out first, with its restore "
                                                "package."),
                           QMessageBox::Ok, QMessageBox::NoButton);
    }
    const QStringList ids = ulistPage->newUpdateIds();
    // Counted above also where the server offers nothing in its place.
    if (!ids.isEmpty()) {
        // After an interruption `count` may include the half-done update, so the number of ids is
        // shown instead: with a count of 3 and two ids the text says 2.
        QString text = QStringLiteral("%1 new update(s) detected:<br>").arg(interrupted.isEmpty() ? count : ids.size());
        // The lists store a description's markup in braces.
        for (const QString &id : ids) {
            // Underlines the id together with its colon, hence the extra character: "ab:" gets
            // three tildes.
            text += QStringLiteral("<br>") + id + QStringLiteral(":<br>") + QString(id.size() + 1, QLatin1Char('~'))
                + QStringLiteral("<br>") + qtx::unescapeBraces(ulistPage->updateDescription(id));
        }
        text += QStringLiteral("<br>");
        presentMessage(m_mainWidget, Information, runMode, QStringLiteral("New Updates"), text, QMessageBox::Ok,
                       QMessageBox::NoButton);
    }
    if (!dnlPage) {
        endRun(autoRunFailed);
        return;
    }
    presentMessage(m_mainWidget, Information, runMode, QStringLiteral("New Updates"),
                   QStringLiteral("Downloading updates<br>"), QMessageBox::Ok, QMessageBox::NoButton);
    if (ulistPage->makeTaskList())
        dnlPage->fillUpdateTable(ulistPage->taskData());
    // With a directory page, its tempDir replaces the list page's directory, because it is set
    // last.
    dnlPage->setDownloadDir(ulistPage->downloadDirectory());
    if (dirPage)
        dnlPage->setDownloadDir(dirPage->tempDir());
    // Takes off earlier receivers and puts none back. It has to precede startDownload, or
    // connections made there would be cut.
    downloadManager.disconnect();
    // Connected before the start, so that a download that ends at once still leads on to
    // startAutoUpdate.
    checkedConnect(dnlPage, SIGNAL(downloadHasFinished()), this, SLOT(startAutoUpdate()));
    dnlPage->startDownload(nullptr, &downloadManager);
}

void CSetupBase::startAutoUpdate()
{
    if (!dnlPage || !updatePage) {
        endRun(autoRunFailed);
        return;
    }
    // Kept in a member because finishAutoUpdate needs it: the run counts as failed even when
    // taking out the interrupted update went well.
    m_autoDownloadFailed = !dnlPage->isComplete();
    if (m_autoDownloadFailed) {
        // What a run left half done is taken out all the same, with the
        // restore package that lies here: the installation is not left half
        // updated for as long as the server cannot deliver.
        if (!ulistPage || !ulistPage->markInterruptedOnly()) {
            endRun(autoRunFailed);
            return;
        }
    } else {
        presentMessage(m_mainWidget, Information, runMode, QStringLiteral("New Updates"),
                       QStringLiteral("Installing<br>"), QMessageBox::Ok, QMessageBox::NoButton);
    }
    if (ulistPage) {
        // The page needs its lists and directory before start(), which is called last, after its
        // finish signal is connected.
        updatePage->setUpdateLists(ulistPage->serverList(), ulistPage->restoreList());
        updatePage->setTempDirectory(ulistPage->downloadDirectory());
    }
    checkedConnect(updatePage, SIGNAL(updateHasFinished()), this, SLOT(finishAutoUpdate()));
    updatePage->start(nullptr);
}

void CSetupBase::finishAutoUpdate()
{
    presentMessage(m_mainWidget, Information, runMode, QStringLiteral("New Updates"), QStringLiteral("Finished"),
                   QMessageBox::Ok, QMessageBox::NoButton);
    // A run that reported an error could not complete, nor one that could
    // not use the server's list (it took out only what a run left half done).
    if ((updatePage && updatePage->hadErrors()) || (ulistPage && ulistPage->serverListRefused())
        || m_autoDownloadFailed)
        closeStatus = autoRunFailed;
    // Not endRun, which would overwrite closeStatus. Without a failure the status stays as it was,
    // 1 unless something else changed it, while a run with nothing to do ends with 0.
    closeRun();
}
