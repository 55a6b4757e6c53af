/*
 * Keeps the state of a wizard page's buttons in one integer mask and gives derived pages default
 * behaviour to override. readButtons fills the mask from the task file, the show and enable
 * methods change single bits through setMaskBit, and the state getters decode them through
 * buttonState. A window is expected to follow buttonsChanged, which setMaskBit emits on a real
 * change. The frame exists only after pageWidget was called, so code here tests pageFrame before
 * using it.
 */
#include "core/setuppage.h"

#include "core/message.h"
#include "qtx/xmlhelpers.h"

#include <QDomElement>
#include <QFrame>
#include <QPalette>
#include <QWidget>

namespace {

// Each button owns two bits of the mask: shown, then disabled.
enum ButtonShift {
    // A new button needs a free even number, at most 30; an odd one would share a bit with its
    // neighbour. NextShift 2 gives 1u << 2 = 4 for shown and 2u << 2 = 8 for disabled.
    BackShift = 0,
    NextShift = 2,
    CancelShift = 4,
    DownloadShift = 6,
    StopDownloadShift = 8,
    InstallShift = 10,
    UpdateShift = 12,
    StopInstallationShift = 14,
    FinishShift = 16
};

quint32 shownBit(int shift)
{
    return 1u << shift;
}

quint32 disabledBit(int shift)
{
    return 2u << shift;
}

} // namespace

// Keeps the pointer, not the value. It must not be null and must outlive the page, since
// showMessage reads and writes through it untested.
CSetupPage::CSetupPage(int *runMode, QObject *parent)
    : QObject(parent)
    , runMode(runMode)
{
}

CSetupPage::~CSetupPage() = default;

QFrame *CSetupPage::pageWidget(QWidget *parent)
{
    // The first caller's parent owns the frame; later calls return the same frame and ignore
    // `parent`. The page itself does not delete it.
    if (!pageFrame)
        pageFrame = new QFrame(parent);
    return pageFrame;
}

void CSetupPage::buildPage()
{
    // Has an effect only after pageWidget has made the frame.
    if (pageFrame) {
        pageFrame->setFrameStyle(QFrame::Panel | QFrame::Raised);
        pageFrame->setLineWidth(2);
    }
}

int CSetupPage::pageType()
{
    return 0;
}

bool CSetupPage::readXml(const QDomElement &)
{
    return true;
}

void CSetupPage::showDownloadError()
{
}

QString CSetupPage::forwardButtonText()
{
    return QStringLiteral("Next");
}

void CSetupPage::saveSettings(QSettings *)
{
}

void CSetupPage::loadSettings(QSettings *)
{
}

ButtonState CSetupPage::buttonState(int shift) const
{
    // Hidden wins over disabled. For the next button, mask 4 is Enabled, 12 is Disabled and 8 is
    // Hidden; that disabled bit is kept and counts again once the button is shown.
    const quint32 mask = quint32(buttonMask);
    if (!(mask & shownBit(shift)))
        return Hidden;
    return (mask & disabledBit(shift)) ? Disabled : Enabled;
}

void CSetupPage::setMaskBit(quint32 bit, bool on)
{
    const quint32 old = quint32(buttonMask);
    const quint32 mask = on ? (old | bit) : (old & ~bit);
    // No signal without a change, so repeated calls cost no refresh. Disabling a hidden button
    // does change the mask and is signalled, although its state stays Hidden.
    if (mask == old)
        return;
    buttonMask = qint32(mask);
    emit buttonsChanged();
}

// Defined twice because the names differ in case: "back" gives backButtonState here, "Back" gives
// showBackButton and enableBackButton below. The enable methods pass the inverse, as the mask
// stores "disabled".
#define VORN_PAGE_BUTTON(Name, Shift)                                     \
    ButtonState CSetupPage::Name##ButtonState() const                     \
    {                                                                     \
        return buttonState(Shift);                                        \
    }

VORN_PAGE_BUTTON(back, BackShift)
VORN_PAGE_BUTTON(next, NextShift)
VORN_PAGE_BUTTON(cancel, CancelShift)
VORN_PAGE_BUTTON(download, DownloadShift)
VORN_PAGE_BUTTON(stopDownload, StopDownloadShift)
VORN_PAGE_BUTTON(install, InstallShift)
VORN_PAGE_BUTTON(update, UpdateShift)
VORN_PAGE_BUTTON(stopInstallation, StopInstallationShift)
VORN_PAGE_BUTTON(finish, FinishShift)
#undef VORN_PAGE_BUTTON

#define VORN_PAGE_BUTTON(Name, Shift)                                     \
    void CSetupPage::show##Name##Button(bool show)                        \
    {                                                                     \
        setMaskBit(shownBit(Shift), show);                                \
    }                                                                     \
    void CSetupPage::enable##Name##Button(bool enable)                    \
    {                                                                     \
        setMaskBit(disabledBit(Shift), !enable);                          \
    }

VORN_PAGE_BUTTON(Back, BackShift)
VORN_PAGE_BUTTON(Next, NextShift)
VORN_PAGE_BUTTON(Cancel, CancelShift)
VORN_PAGE_BUTTON(Download, DownloadShift)
VORN_PAGE_BUTTON(StopDownload, StopDownloadShift)
VORN_PAGE_BUTTON(Install, InstallShift)
VORN_PAGE_BUTTON(Update, UpdateShift)
VORN_PAGE_BUTTON(StopInstallation, StopInstallationShift)
VORN_PAGE_BUTTON(Finish, FinishShift)
#undef VORN_PAGE_BUTTON

void CSetupPage::readButtons(const QDomElement &pageElement)
{
    // The stop-download, install and stop-installation buttons have no key here, so they start
    // hidden and have to be shown by code.
    static const struct {
        const char *key;
        int shift;
    } keys[] = {
        {"back", BackShift},         {"next", NextShift},         {"cancel", CancelShift},
        {"finish", FinishShift},     {"download", DownloadShift}, {"update", UpdateShift},
    };
    quint32 mask = 0;
    for (const auto &k : keys) {
        if (elementShowsButton(pageElement, k.key))
            mask |= shownBit(k.shift);
    }
    // Replaces the whole mask, so earlier disabled bits are gone too.
    buttonMask = qint32(mask);
}

void CSetupPage::useLogViewColours(QWidget *view)
{
    QPalette palette = view->palette();
    // The Disabled group keeps its own colours.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Base, Qt::black);
        palette.setColor(group, QPalette::Text, QColor(245, 245, 245));
    }
    view->setPalette(palette);
}

bool CSetupPage::elementShowsButton(const QDomElement &pageElement, const char *key)
{
    bool ok = true;
    // The number alone decides, as `ok` is not looked at: 1 shows the button, 0 or a negative
    // value does not.
    return qtx::readXmlInt(pageElement, QLatin1String(key), 0, &ok) > 0;
}

int CSetupPage::showMessage(QWidget *parent, MessageType type, const QString &text,
                            const QString &informativeText, QMessageBox::StandardButtons buttons,
                            QMessageBox::StandardButton defaultButton)
{
    // Writing through the pointer changes the mode for everyone who shares it, not just for this
    // page.
    if (type == Question && *runMode == Auto) {
        if (pageFrame)
            pageFrame->setVisible(true);
        *runMode = Interactive;
    }
    return presentMessage(parent, type, *runMode, text, informativeText, buttons, defaultButton);
}
