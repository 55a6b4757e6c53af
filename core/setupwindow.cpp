#include "core/setupwindow.h"

#include <QCoreApplication>
#include <QTimer>

CSetupWindow::CSetupWindow(bool withGui, const QString &osKey_, int mode, bool downloadOnly_, const QString &stamp_,
                           QWidget *parent)
    : CSetupBase(mode, downloadOnly_, stamp_, parent)
{
    osKey = osKey_;
    if (withGui)
        mainWidget(parent);
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
}

CSetupWindow::~CSetupWindow() = default;

void CSetupWindow::setTaskUrl(const QUrl &url) { taskUrl = url; }
void CSetupWindow::writeCheckResult(int, const char *, int &) {}
bool CSetupWindow::isExpired() const { return false; }
int CSetupWindow::newUpdateCount() const { return -1; }
int CSetupWindow::updateCount() const { return -1; }
void CSetupWindow::updatePageProgress(int &first, int &second, bool &flag) const
{
    first = second = -1;
    flag = false;
}
bool CSetupWindow::confirmClose(QEvent *) { return false; }
void CSetupWindow::moveBack() {}
void CSetupWindow::moveForward() {}
void CSetupWindow::cancelSetup() {}
void CSetupWindow::finishSetup() {}
void CSetupWindow::displayButtons() {}
void CSetupWindow::setInstallButtonText(QString) {}
void CSetupWindow::activateVerboseCheckBox(bool) {}
void CSetupWindow::useFinishAsClose(bool) {}
void CSetupWindow::downloadTaskXML() {}
void CSetupWindow::fetchSetupData() {}
void CSetupWindow::startContentDownload() {}
void CSetupWindow::stopContentDownload() {}
void CSetupWindow::startInstallation() {}
void CSetupWindow::startUpdate() {}
void CSetupWindow::stopInstallation() {}
