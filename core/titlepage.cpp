/*
 * Builds the title page of the setup and fills its two panels from the task file. The base class
 * must supply a frame before the two labels can exist, so buildPage comes first; readXml then
 * passes each label with its own tag to fillTitleLabel, which sets text or a size-limited picture.
 * A clicked link runs through openTaskLink, which checks the scheme before the desktop sees it.
 * The free functions keep no state of their own except a marker property on the label.
 */
#include "core/titlepage.h"

#include "core/helpers.h"
#include "qtx/xmlhelpers.h"

#include <QDesktopServices>
#include <QDomElement>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QUrl>
#include <QVariant>

namespace {

const char *const linkGuardProperty = "vornTaskLinks";

// A picture never grows wider than a screen can show, nor taller than this;
// the task file's size alone could ask for gigabytes of pixels.
constexpr int largestPictureWidth = 4096;

// An available width of 1920 gives 1920, while 5120, or no screen at all, gives 4096.
int pictureWidthBound()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const int available = screen ? screen->availableGeometry().width() : 0;
    return available > 0 ? qMin(available, largestPictureWidth) : largestPictureWidth;
}

// An unknown key is no error: the phrase then ends after the version number.
QString versionPhrase(const QString &osKey)
{
    QString phrase = QStringLiteral("Version 9 ");
    if (osKey == QLatin1String("arm64"))
        phrase += QLatin1String("for macOS and ARM processor");
    else if (osKey == QLatin1String("osx64"))
        phrase += QLatin1String("for macOS and Intel processor");
    else if (osKey == QLatin1String("lin64"))
        phrase += QLatin1String("for Linuces");
    else if (osKey == QLatin1String("win64"))
        phrase += QLatin1String("for Windows");
    return phrase;
}

// The label hands its links to openTaskLink instead of opening them itself;
// connected once per label however often the label is filled.
void routeLinks(QLabel *label)
{
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(label->textInteractionFlags() | Qt::LinksAccessibleByMouse
                                   | Qt::LinksAccessibleByKeyboard);
    // Filling a label again must not connect again, or one click would open the link twice.
    // Qt::UniqueConnection cannot recognise a repeated lambda, so the label itself carries the
    // mark.
    if (label->property(linkGuardProperty).toBool())
        return;
    label->setProperty(linkGuardProperty, true);
    QObject::connect(label, &QLabel::linkActivated, label, [](const QString &link) { openTaskLink(link); });
}

} // namespace

bool isOpenableTaskLink(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    // A mail link has no host; its address is in the path, so a bare "mailto:" is refused here.
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool openTaskLink(const QString &link)
{
    // Only the scheme decides; a blank left unescaped in a task file's link
    // is no reason to refuse it.
    const QUrl url(link, QUrl::TolerantMode);
    if (!isOpenableTaskLink(url))
        return false;
    return QDesktopServices::openUrl(url);
}

QString taskPicturePath(const QString &name)
{
    // The two dot names contain no separator, so they need their own test.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QString();
    return applicationFile(QStringLiteral("data")) + QLatin1Char('/') + name;
}

void fillTitleLabel(QLabel *label, const QDomElement &pageElement, const QString &tag,
                    const QString &typeAttribute, const QString &osKey)
{
    bool ok = true;
    const QString type = qtx::readXmlAttribute(pageElement, tag, typeAttribute, QStringLiteral("text"), &ok);
    if (!ok) {
        label->setText(QString());
    } else {
        // Line breaks and indentation in the XML collapse to single blanks, for a picture's file
        // name too.
        const QString text = qtx::readXmlString(pageElement, tag, QString(), &ok).simplified();
        if (!ok) {
            label->setText(QStringLiteral("XML error"));
        } else if (type != QLatin1String("text")) {
            const int width = qtx::readXmlAttributeInt(pageElement, tag, QStringLiteral("size"), -1, &ok);
            const QString path = taskPicturePath(text);
            QPixmap picture = path.isEmpty() ? QPixmap() : QPixmap(path);
            if (width > 0 && !picture.isNull()) {
                // With size 1000, a picture of 100 x 2000 on a 1920 wide screen starts at target
                // 1000, which would make it 20000 tall. Since 2000 * 1000 exceeds 4096 * 100, the
                // target drops to 409600 / 2000 = 204 and the height to 4080. The products need 64
                // bits, and the minimum of 1 matters because scaling to width 0 yields a null
                // pixmap.
                int target = qMin(width, pictureWidthBound());
                // The height grows with the width: a narrow, tall picture
                // would otherwise still ask for gigabytes.
                if (qint64(picture.height()) * target > qint64(largestPictureWidth) * picture.width())
                    target = int(qMax<qint64>(1, qint64(largestPictureWidth) * picture.width() / picture.height()));
                picture = picture.scaledToWidth(target, Qt::FastTransformation);
            }
            // A refused name or an unloadable file arrives here as a null pixmap, leaving the
            // panel empty.
            label->setPixmap(picture);
        } else {
            QString html = text;
            html.replace(QLatin1String("__VERSION__"), versionPhrase(osKey));
            label->setText(qtx::unescapeBraces(html));
        }
    }
    routeLinks(label);
}

CSetupTitlePage::CSetupTitlePage(int *runMode, const QString &osKey_, QObject *parent)
    : CSetupPage(runMode, parent)
    , osKey(osKey_)
{
}

int CSetupTitlePage::pageType()
{
    return TitlePage;
}

void CSetupTitlePage::buildPage()
{
    CSetupPage::buildPage();
    if (!pageFrame)
        return;
    leftLabel = new QLabel;
    leftLabel->setPixmap(QPixmap(QStringLiteral(":/images/vornsetup.png")).scaledToHeight(269, Qt::FastTransformation));
    rightLabel = new QLabel;
    auto *row = new QHBoxLayout;
    row->addWidget(leftLabel);
    row->addWidget(rightLabel);
    // The labels were created without a parent; setting the layout makes the frame their owner.
    pageFrame->setLayout(row);
}

bool CSetupTitlePage::readXml(const QDomElement &pageElement)
{
    bool ok = true;
    expired = qtx::readXmlBool(pageElement, QStringLiteral("expired"), false, &ok);
    // Without built panels, the flag and the buttons are still read.
    if (pageFrame && leftLabel && rightLabel) {
        fillTitleLabel(leftLabel, pageElement, QStringLiteral("lhs"), QStringLiteral("type"), osKey);
        fillTitleLabel(rightLabel, pageElement, QStringLiteral("rhs"), QStringLiteral("type"), osKey);
    }
    readButtons(pageElement);
    return true;
}

// The text is shown as given, with no version phrase filled in, and lasts until the next readXml.
void CSetupTitlePage::setLabelText(const QString &text)
{
    if (pageFrame && rightLabel)
        rightLabel->setText(text);
}
