#pragma once
// Run state shared by every run mode, with or without a window: flags,
// time-out, close status, settings and stored proxy, the installation that an
// update run works on, the task document and fetched files, the pages and the
// automatic road of an Auto run.

#include "core/types.h"
#include "qtx/downloadmanager.h"

#include <QDomDocument>
#include <QList>
#include <QMap>
#include <QMessageBox>
#include <QObject>
#include <QString>

#include <memory>

class QEvent;
class InstallationLock;
class QSettings;
class QStackedWidget;
class QWidget;

class CSetupPage;
class CSetupStartPage;
class CSetupTitlePage;
class CSetupSelPage;
class CSetupDirPage;
class CSetupDnlPage;
class CSetupInstPage;
class CSetupUListPage;
class CSetupUpdatePage;

class CSetupBase : public QObject
{
    Q_OBJECT
public:
    CSetupBase(int mode, bool downloadOnly, const QString &stamp, QObject *parent = nullptr);
    ~CSetupBase() override;

    bool eventFilter(QObject *watched, QEvent *event) override;
    // True keeps the window open.
    virtual bool confirmClose(QEvent *closeEvent);

    // Creates the main widget on the first call (runs with a GUI only).
    QWidget *mainWidget(QWidget *parent = nullptr);
    // The main widget when one exists, else null; never creates it.
    QWidget *topWidget() const { return m_mainWidget; }
    CSetupPage *currentPage() const;
    void showMainWidget();
    // A question in an Auto run makes the run interactive first.
    int showMessage(QWidget *parent, MessageType type, const QString &text, const QString &informativeText,
                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    void setTimeout(int ms);
    bool checkInstallation();
    // Takes the lock of the installation for a run that is about to change
    // it (a no-op while this run holds it).  When another run holds it, or it
    // cannot be made, the user is told and the text of that message returned;
    // empty on success.
    QString lockInstallation();
    void unlockInstallation();
    bool holdsInstallationLock() const;
    // When something stands in the way of any change (an outside applier at
    // work, an unreadable mark of a half-done update), lets go of the
    // installation, tells the user why and returns true.
    bool refuseChange();
    // Takes every receiver off the download manager, then, when asked, makes
    // this object the receiver of its reports.
    void connectDownloadManager(bool connect);

    void loadProxySettings();
    void saveProxySettings();
    void restoreGeometry();
    void saveGeometry();
    void loadPageSettings();
    void savePageSettings();

    bool readTaskBean();
    void writeTaskBean();

    // Decides whether the suite directory counts as writable; tests running
    // with administrator rights need the other answer.  nullptr restores the
    // real test.  Returns the previous probe.
    using WritableProbe = bool (*)(const QString &path);
    static WritableProbe setWritableProbe(WritableProbe probe);

    qtx::DownloadManager downloadManager;
    QDomDocument taskDocument;
    QMap<QString, QByteArray> fetchedData;
    QMap<QString, QString> fetchedPaths;
    QSettings *settings = nullptr;
    int runMode = Setup;
    bool expertMode = false;
    bool downloadOnly = false;
    int timeout = -1;
    int closeStatus = 1;
    // The close status of an automatic run that could not complete, and the
    // exit code of such a run.
    static constexpr int autoRunFailed = 251;
    QString programName;
    QString stamp;
    QString suiteRoot;
    QString restoreDir;
    QList<CSetupPage *> pages;
    QStackedWidget *pageStack = nullptr;
    CSetupStartPage *startPage = nullptr;
    CSetupTitlePage *titlePage = nullptr;
    CSetupSelPage *selPage = nullptr;
    CSetupDirPage *dirPage = nullptr;
    CSetupDnlPage *dnlPage = nullptr;
    CSetupInstPage *instPage = nullptr;
    CSetupUListPage *ulistPage = nullptr;
    CSetupUpdatePage *updatePage = nullptr;

public slots:
    void startAutoDownload();

protected slots:
    virtual void downloadProgress(const qtx::DownloadData &d);
    void timeIsOut();
    void startAutoUpdate();
    void finishAutoUpdate();

private:
    QString readProxyPassword(bool wanted);
    void storeProxyPassword(const QString &password);
    // Closes the window, or leaves the event loop of a run without one.
    void closeRun();
    // Ends the run with the given close status: an Auto run that cannot go
    // on or has nothing to do, or a run whose time is out.
    void endRun(int status);

    QWidget *m_mainWidget = nullptr;
    bool m_sessionPasswordNoticeGiven = false;
    // The automatic run's downloads did not all arrive: it could not complete.
    bool m_autoDownloadFailed = false;
    std::unique_ptr<InstallationLock> m_installationLock;
};
