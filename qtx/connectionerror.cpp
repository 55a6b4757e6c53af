#include "qtx/connectionerror.h"

#include "qtx/downloadmanager.h"

#include <QMessageBox>
#include <QRegularExpression>

#include <cstdio>

namespace qtx {

namespace {

// "scheme://user:password@host" loses "user:password@"; the authority ends
// at the first "/", "?", "#" or line break, and its last "@" ends the user
// information.  Qt prints a URL's user name and password decoded, blanks
// included, so a blank does not end it.
QString withoutCredentials(QString text)
{
    static const QRegularExpression userInfo(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#\\x{0}-\\x{1f}\\x{7f}]*@"));
    return text.replace(userInfo, QStringLiteral("\\1"));
}

} // namespace

QString networkProblemText(const DownloadData &data, const QString &name)
{
    return name + QStringLiteral(" has encountered a network problem:<h3><i>")
        + withoutCredentials(data.errorString).toHtmlEscaped()
        + QStringLiteral(" </i></h3>This is likely to be due to an intermittent<br>unavailability of one of the "
                         "web-servers.<br><br><i>Please try again later on.</i>");
}

void reportConnectionError(const DownloadData &data, QWidget *parent, const QString &name)
{
    const QString text = networkProblemText(data, name);
    if (parent) {
        QMessageBox::critical(parent, QStringLiteral("Connection error"), text, QMessageBox::Ok);
        return;
    }
    std::printf(" +++ Connection error: %s\n", text.toLatin1().constData());
    std::fflush(stdout);
}

} // namespace qtx
