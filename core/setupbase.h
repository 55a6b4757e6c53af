#pragma once
// Run state shared by every run mode, with or without a window: flags,
// time-out, close status, settings and stored proxy, the installation that an
// update run works on, the task document and fetched files, the pages and the
// automatic road of an Auto run.

#include "core/types.h"

#include <QDomDocument>
#include <QList>
#include <QMap>
#include <QMessageBox>
#include <QObject>
#include <QString>

class QEvent;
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
    int showMessage(QWidget *parent, MessageType type, const QString &text, const QString &informativeText,
                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton);
    void setTimeout(int ms);
    bool checkInstallation();

    void loadProxySettings();
    void saveProxySettings();
    void restoreGeometry();
    void saveGeometry();
    void loadPageSettings();
    void savePageSettings();

    bool readTaskBean();
    void writeTaskBean();

    QDomDocument taskDocument;
    QMap<QString, QByteArray> fetchedData;
    QMap<QString, QString> fetchedPaths;
    QSettings *settings = nullptr;
    int runMode = Setup;
    bool expertMode = false;
    bool downloadOnly = false;
    int timeout = -1;
    int closeStatus = 1;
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
    void timeIsOut();
    void startAutoUpdate();
    void finishAutoUpdate();

private:
    QWidget *m_mainWidget = nullptr;
};
