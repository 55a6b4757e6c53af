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
class QWidget;

class CSetupWindow : public CSetupBase
{
    Q_OBJECT
public:
    CSetupWindow(bool withGui, const QString &osKey, int mode, bool downloadOnly, const QString &stamp,
                 QWidget *parent = nullptr);
    ~CSetupWindow() override;

    // "-uri": a value without scheme, or with a one-letter scheme (a drive
    // letter), names a local folder.
    void setTaskUrl(const QUrl &url);
    // The location as typed after "-uri"; a local path in it is taken as it
    // stands, never percent-decoded.
    void setTaskUrl(const QString &location);
    // Check modes only (mode is the parsed one): writes the check file when
    // one is named and sets the exit code.  An automatic run that failed
    // prints its error on standard error unless a message has told it.
    void writeCheckResult(int mode, const char *checkFile, int &exitCode);

    bool isExpired() const;
    // -1 while no update-list page exists.
    int newUpdateCount() const;
    int updateCount() const;
    void updatePageProgress(int &first, int &second, bool &flag) const;

    void addPage(CSetupPage *page);
    void applyButtonState(QWidget *button, ButtonState state);
    bool confirmClose(QEvent *closeEvent) override;
    // Return presses the page's forward button, as in any wizard.
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Probes every program that the chosen components require.
    bool checkDependencies();
    // Builds one page per task-file "page" element and starts the run's mode.
    void createPages();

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
    void downloadProgress(const qtx::DownloadData &d) override;
    void startContentDownload();
    void stopContentDownload();
    void startInstallation();
    void startUpdate();
    void stopInstallation();

private:
    void buildWindow();
    bool isVisibleRun() const;
    // Ends a run that has no visible window to report in.
    void endHiddenRun();
    void reportTaskError(const QString &text);
    void requestFetchPath(const QString &path);
    bool buildPage(const QString &templateName, const QDomElement &element, bool *updateListFailed);
    QString fetchedText(const QString &key) const;
    void handOffToCurrentPage();
    // True when the button would show once the window is shown.
    bool showsInWindow(const QWidget *widget) const;
    // Next, Install or Apply, where it shows and is enabled.
    void pressForwardButton();

    // The update page has run since the update list was last prepared.
    bool m_updateStarted = false;
    // errorText has reached the user through a message already.
    bool m_errorTold = false;
};
