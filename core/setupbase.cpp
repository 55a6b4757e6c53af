#include "core/setupbase.h"

#include <QSettings>

CSetupBase::CSetupBase(int mode, bool downloadOnly_, const QString &stamp_, QObject *parent)
    : QObject(parent)
{
    settings = new QSettings(QSettings::NativeFormat, QSettings::UserScope, "VORN", "duraza");
    programName = "Setup";
    stamp = stamp_;
    downloadOnly = downloadOnly_;
    runMode = mode < 0 ? 0 : mode;
}

CSetupBase::~CSetupBase()
{
    delete settings;
}

bool CSetupBase::eventFilter(QObject *watched, QEvent *event) { return QObject::eventFilter(watched, event); }
bool CSetupBase::confirmClose(QEvent *) { return false; }
QWidget *CSetupBase::mainWidget(QWidget *) { return m_mainWidget; }
CSetupPage *CSetupBase::currentPage() const { return nullptr; }
void CSetupBase::showMainWidget() {}
int CSetupBase::showMessage(QWidget *, MessageType, const QString &, const QString &, QMessageBox::StandardButtons,
                            QMessageBox::StandardButton)
{
    return QMessageBox::Ok;
}
void CSetupBase::setTimeout(int ms) { timeout = ms; }
bool CSetupBase::checkInstallation() { return false; }
void CSetupBase::loadProxySettings() {}
void CSetupBase::saveProxySettings() {}
void CSetupBase::restoreGeometry() {}
void CSetupBase::saveGeometry() {}
void CSetupBase::loadPageSettings() {}
void CSetupBase::savePageSettings() {}
bool CSetupBase::readTaskBean() { return false; }
void CSetupBase::writeTaskBean() {}
void CSetupBase::startAutoDownload() {}
void CSetupBase::timeIsOut() {}
void CSetupBase::startAutoUpdate() {}
void CSetupBase::finishAutoUpdate() {}
