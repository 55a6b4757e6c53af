#pragma once
// The wizard controller: the page stack with its row of buttons, the fetching
// of the task file and its fetch list, the page factory and the navigation.
// Without a GUI the same object runs the check and automatic modes headless.

#include "core/setupbase.h"

#include <QString>
#include <QUrl>

class QCheckBox;
class QLabel;
class QPushButton;

class CSetupWindow : public CSetupBase
{
    Q_OBJECT
public:
    CSetupWindow(bool withGui, const QString &osKey, int mode, bool downloadOnly, const QString &stamp,
                 QWidget *parent = nullptr);
    ~CSetupWindow() override;

    void setTaskUrl(const QUrl &url);
    // Check modes only: writes the check file (when named) and sets the exit code.
    void writeCheckResult(int mode, const char *checkFile, int &exitCode);

    bool isExpired() const;
    int newUpdateCount() const;
    int updateCount() const;
    void updatePageProgress(int &first, int &second, bool &flag) const;

    bool confirmClose(QEvent *closeEvent) override;

    QString osKey;
    QString errorText;
    QUrl taskUrl;
    QString smDataPath;
    QLabel *statusLabel = nullptr;
    QCheckBox *clearTempCheckBox = nullptr;
    QCheckBox *verboseCheckBox = nullptr;
    QPushButton *stopDownloadButton = nullptr;
    QPushButton *stopInstallationButton = nullptr;
    QPushButton *backButton = nullptr;
    QPushButton *nextButton = nullptr;
    QPushButton *downloadButton = nullptr;
    QPushButton *installButton = nullptr;
    QPushButton *applyButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *finishButton = nullptr;
    int fetchState = 0;
    int fetchIndex = 0;

public slots:
    void moveBack();
    void moveForward();
    void cancelSetup();
    void finishSetup();
    void displayButtons();
    void setInstallButtonText(QString installButtonText);
    void activateVerboseCheckBox(bool activate);
    void useFinishAsClose(bool keep_tmp);

protected slots:
    void downloadTaskXML();
    void fetchSetupData();
    void startContentDownload();
    void stopContentDownload();
    void startInstallation();
    void startUpdate();
    void stopInstallation();
};
