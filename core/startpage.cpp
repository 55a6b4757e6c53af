/*
 * Shows a logo, the maker's text and a status line while the controller fetches its data, and
 * reports a failed download. buildPage() makes the labels only when the page has a frame; the two
 * status methods test for that, and showDownloadError() falls back to standard output.
 */
#include "core/startpage.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>

namespace {

QString addressText()
{
    const QUrl download(QStringLiteral(VORN_MAKER_URL));
    // Keeps little more than scheme and host: a URL with the path /a and the query b=1 loses both.
    const QString site = download.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    return QStringLiteral("<b>VORN Software Group</b><br>"
                          "<small>A research-software unit of the VORN Consortium<br>"
                          "Science Park 9, 0000 Vornheim</small><br>"
                          "<a href=\"%1\">%1</a>"
                          "<h1>VORN Software Suite</h1>"
                          "<h2>Setup</h2>"
                          "This program will help you to configure and install the VORN Software Suite "
                          "on this computer.")
        .arg(site.toHtmlEscaped());
}

} // namespace

CSetupStartPage::CSetupStartPage(int *runMode, QObject *parent)
    : CSetupPage(runMode, parent)
{
}

int CSetupStartPage::pageType()
{
    return StartPage;
}

void CSetupStartPage::buildPage()
{
    CSetupPage::buildPage();
    if (!pageFrame)
        return;
    logoLabel = new QLabel;
    logoLabel->setPixmap(QPixmap(QStringLiteral(":/images/vornsetup.png")).scaledToHeight(269, Qt::FastTransformation));
    addressLabel = new QLabel(addressText());
    // Without this a click on the link would only emit linkActivated() and open nothing.
    addressLabel->setOpenExternalLinks(true);
    statusLabel = new QLabel(QStringLiteral(
        "<font color=\"blue\"><i>Now communicating with VORN server, please wait ...</i></font>"));
    auto *textColumn = new QVBoxLayout;
    textColumn->addWidget(addressLabel);
    textColumn->addWidget(statusLabel);
    auto *row = new QHBoxLayout;
    row->addWidget(logoLabel);
    row->addLayout(textColumn);
    pageFrame->setLayout(row);
    showCancelButton(true);
}

void CSetupStartPage::showDownloadError()
{
    if (pageFrame && statusLabel) {
        statusLabel->setText(QStringLiteral("<h3><i>Error: cannot download data from server</i></h3>"));
    } else if (*runMode != CheckSilent) {
        // A silent check says what it found by its exit code and check file.
        std::fputs(" +++ Error: cannot download data from server\n", stdout);
        // Standard output may be buffered when it goes to a pipe or file, so the line is pushed
        // out at once.
        std::fflush(stdout);
    }
}

// Without a window the text is dropped; only the download error has a console form.
void CSetupStartPage::setStatusText(const QString &text)
{
    if (pageFrame && statusLabel)
        statusLabel->setText(text);
}
