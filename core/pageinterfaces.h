#pragma once
// What the window asks of the pages that the installation and update
// libraries build.  Those libraries derive their pages from these classes and
// register a creator per template (core/pagefactory.h), so the window can hand
// data from page to page without depending on them.

#include "core/setuppage.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class QDomElement;
class QLabel;
class QUrl;
class CCompData;
class CUpdateData;
namespace qtx {
class DownloadManager;
}

// Template "composition".
class CSetupSelPage : public CSetupPage
{
    Q_OBJECT
public:
    using CSetupPage::CSetupPage;
    int pageType() override { return SelPage; }

    // Read in place of readXml, with the fetched server listing.
    virtual bool readComponents(const QDomElement &pageElement, const QString &listing) = 0;
    virtual QStringList requiredPrograms() const = 0;
    // 0 when every chosen component has its package; the page has said why not.
    virtual int checkPackages() = 0;
    virtual void markInstalled(const QString &installDir) = 0;
    virtual int installCount() const = 0;
    virtual QList<CCompData *> components() const = 0;
};

// Template "directories".
class CSetupDirPage : public CSetupPage
{
    Q_OBJECT
public:
    using CSetupPage::CSetupPage;
    int pageType() override { return DirPage; }

    virtual bool checkPathCharacters() = 0;
    virtual bool prepareDirectory() = 0;
    virtual QString installDir() const = 0;
    virtual QString tempDir() const = 0;
    virtual QString path() const = 0;
    virtual bool modifyRcFiles() const = 0;
    virtual bool elevated() const = 0;
    virtual QString productKey() const = 0;
};

// Template "downloads".
class CSetupDnlPage : public CSetupPage
{
    Q_OBJECT
public:
    using CSetupPage::CSetupPage;
    int pageType() override { return DnlPage; }

    virtual void setTaskUrl(const QUrl &url) = 0;
    virtual void setDownloadDir(const QString &directory) = 0;
    virtual void fillComponentTable(const QList<CCompData *> &components) = 0;
    virtual void fillUpdateTable(CUpdateData *taskList) = 0;
    // The caller has taken every receiver off the manager first.
    virtual void startDownload(QLabel *statusLabel, qtx::DownloadManager *manager) = 0;
    virtual void stopDownload() = 0;
    virtual bool isComplete() const = 0;

signals:
    void downloadHasFinished();
};

// Template "install".
class CSetupInstPage : public CSetupPage
{
    Q_OBJECT
public:
    using CSetupPage::CSetupPage;
    int pageType() override { return InstPage; }

    virtual void setInstallDir(const QString &installDir) = 0;
    virtual void setModifyRcFiles(bool modify) = 0;
    virtual QList<CCompData *> components() const = 0;
    virtual void setComponents(const QList<CCompData *> &components) = 0;
    virtual void setTempDir(const QString &tempDir) = 0;
    virtual void setInstallPath(const QString &path) = 0;
    virtual void setElevated(bool elevated) = 0;
    virtual void setProductKey(const QString &productKey) = 0;
    virtual void prepareInstallation() = 0;
    virtual void setUnpackScripts(bool writeFiles, const QMap<QString, QByteArray> &fetchedData,
                                  const QMap<QString, QString> &fetchedPaths) = 0;
    virtual void startInstallation(QLabel *statusLabel, bool expert, bool verbose) = 0;
    virtual void interruptInstallation() = 0;
    virtual void removeTemporaryFiles(const QMap<QString, QString> &fetchedPaths) = 0;

signals:
    void setInstBtnText(QString installButtonText);
    void activateVbCheckBox(bool activate);
    void finishAsClose(bool keep_tmp);
    // The script's run is over, successful or failed: only Finish or
    // Cancel is left.
    void installationHasFinished();
};

// Template "update_list".
class CSetupUListPage : public CSetupPage
{
    Q_OBJECT
public:
    using CSetupPage::CSetupPage;
    int pageType() override { return UListPage; }

    virtual void setDirectories(const QString &programDirectory, const QString &restoreDirectory) = 0;
    // 0 on success; otherwise lastError() says why.
    virtual int setUpdateData(const QString &serverText, bool quiet) = 0;
    virtual QString lastError() const = 0;
    virtual int newUpdateCount() const = 0;
    virtual int updateCount() const = 0;
    // Install marks minus removal marks.
    virtual int markBalance() const = 0;
    virtual QStringList newUpdateIds() const = 0;
    virtual QString updateDescription(const QString &id) const = 0;
    virtual int selectNewUpdates() = 0;
    // True when something is to be downloaded.
    virtual bool makeTaskList() = 0;
    virtual CUpdateData *taskData() const = 0;
    virtual QString downloadDirectory() const = 0;
    virtual CUpdateData *serverList() const = 0;
    virtual CUpdateData *restoreList() const = 0;
    // restores.xml differs from what setUpdateData read.
    virtual bool restoreListChanged() const = 0;
    // setUpdateData refused the server's list (it says why in lastError).
    virtual bool serverListRefused() const { return false; }
    // The recorded update that a run left half done (update.pending names
    // it): set aside, it is taken out first by the next run that changes
    // anything.  Empty when there is none.
    virtual QString interruptedUpdate() const { return QString(); }
    // The installed updates that the server no longer offers as they were
    // installed (withdrawn, or published anew) and that no run has taken out
    // yet, oldest first: the next run that changes anything takes them out.
    virtual QStringList setAsideUpdates() const { return QStringList(); }
    // For a run that holds the installation: removes what runs that died
    // left in the restore folder (not a half-done update, which is taken out
    // as the run's first step).
    virtual void removeLeftovers() {}
    // Why no run may fetch into or change the installation now, as a message
    // heading and text: an outside applier works in the download folder, or
    // the mark of a half-done update cannot be read.  An empty text when
    // nothing stands in the way.
    struct Refusal
    {
        QString heading;
        QString text;
    };
    virtual Refusal changeRefusal() const { return {}; }
    // Leaves the marks of makeTaskList only on the removal of
    // interruptedUpdate(), whose restore package lies in the restore folder
    // already; false (and nothing changed) when there is none.
    virtual bool markInterruptedOnly() { return false; }
};

// Template "update".
class CSetupUpdatePage : public CSetupPage
{
    Q_OBJECT
public:
    using CSetupPage::CSetupPage;
    int pageType() override { return UpdatePage; }

    virtual void setRestoreDirectory(const QString &directory) = 0;
    virtual void setProgramDirectory(const QString &directory) = 0;
    virtual void setTempDirectory(const QString &directory) = 0;
    // The update-list page keeps owning both lists.
    virtual void setUpdateLists(CUpdateData *serverData, CUpdateData *restoreData) = 0;
    // Does nothing while a run is on.
    virtual void start(QLabel *statusLabel) = 0;
    virtual void stopUpdate() = 0;
    // From start() until updateHasFinished.
    virtual bool isRunning() const = 0;
    // The last run was stopped with marks left, which Apply carries out.
    virtual bool isInterrupted() const = 0;
    // The last run reported an error.
    virtual bool hadErrors() const { return false; }

signals:
    void updateHasFinished();
};
