#pragma once
// Base of every wizard page.  A page is a QObject, not a widget: it makes its
// frame only when a window asks, so the same code runs in headless modes.

#include "core/types.h"

#include <QMessageBox>
#include <QObject>
#include <QString>

class QDomElement;
class QFrame;
class QSettings;
class QWidget;

class CSetupPage : public QObject
{
    Q_OBJECT

public:
    CSetupPage(int *runMode, QObject *parent = nullptr);
    ~CSetupPage() override;

    QFrame *pageWidget(QWidget *parent);

    virtual void buildPage();
    virtual int pageType();
    virtual bool readXml(const QDomElement &pageElement);
    virtual void showDownloadError();
    virtual QString forwardButtonText();
    virtual void saveSettings(QSettings *settings);
    virtual void loadSettings(QSettings *settings);

    ButtonState backButtonState() const;
    ButtonState nextButtonState() const;
    ButtonState cancelButtonState() const;
    ButtonState downloadButtonState() const;
    ButtonState stopDownloadButtonState() const;
    ButtonState installButtonState() const;
    ButtonState updateButtonState() const;
    ButtonState stopInstallationButtonState() const;
    ButtonState finishButtonState() const;

    void showBackButton(bool show);
    void showNextButton(bool show);
    void showCancelButton(bool show);
    void showDownloadButton(bool show);
    void showStopDownloadButton(bool show);
    void showInstallButton(bool show);
    void showUpdateButton(bool show);
    void showStopInstallationButton(bool show);
    void showFinishButton(bool show);

    void enableBackButton(bool enable);
    void enableNextButton(bool enable);
    void enableCancelButton(bool enable);
    void enableDownloadButton(bool enable);
    void enableStopDownloadButton(bool enable);
    void enableInstallButton(bool enable);
    void enableUpdateButton(bool enable);
    void enableStopInstallationButton(bool enable);
    void enableFinishButton(bool enable);

    // Starts the mask afresh from the button children of a task-file page
    // element; emits nothing.
    void readButtons(const QDomElement &pageElement);
    // Whether the task-file page element shows the button of child `key`
    // ("next", "back", ...).
    static bool elementShowsButton(const QDomElement &pageElement, const char *key);

    // A question in an automatic run turns the run interactive first.
    int showMessage(QWidget *parent, MessageType type, const QString &text, const QString &informativeText,
                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    bool expertMode = false;
    bool downloadOnly = false;

signals:
    void buttonsChanged();
    void moveForward();

protected:
    // Light text on black for a page's log view, also while the window is
    // not the active one (a message box open, the focus elsewhere).
    static void useLogViewColours(QWidget *view);

    QFrame *pageFrame = nullptr;
    // The window's run mode, read live: an automatic run can become interactive.
    int *runMode;
    qint32 buttonMask = 0;

private:
    ButtonState buttonState(int shift) const;
    void setMaskBit(quint32 bit, bool on);
};
