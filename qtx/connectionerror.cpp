#include "qtx/connectionerror.h"

#include "qtx/consoletext.h"
#include "qtx/downloadmanager.h"

#include <QMessageBox>
#include <QRegularExpression>

#include <cstdio>

namespace qtx {

namespace {

bool isUrlBreak(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

bool hasBlank(const QString &text, int from, int to)
{
    for (int i = from; i < to; ++i) {
        if (text.at(i).isSpace())
            return true;
    }
    return false;
}

// "scheme://user:password@host" loses "user:password@", and nothing outside
// the address goes with it.  The authority ends at the first "/", "?", "#"
// or line break, and its last "@" ends the user information.  Qt prints a
// URL's user name and password decoded, so a blank may sit in the user
// information, but only when a host without blanks and then a path follow;
// otherwise the address ends at the first blank, and an "@" later on the
// line (a mail address in the server's reason) is none of its business.
QString withoutCredentials(const QString &text)
{
    static const QRegularExpression scheme(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://"));
    QString result;
    int copied = 0;
    QRegularExpressionMatchIterator found = scheme.globalMatch(text);
    while (found.hasNext()) {
        const QRegularExpressionMatch match = found.next();
        const int start = match.capturedEnd();
        if (start < copied)
            continue;
        int end = start;
        while (end < text.size() && !isUrlBreak(text.at(end)) && text.at(end) != QLatin1Char('/')
               && text.at(end) != QLatin1Char('?') && text.at(end) != QLatin1Char('#'))
            ++end;
        int at = text.lastIndexOf(QLatin1Char('@'), end - 1);
        if (at < start)
            continue;
        const bool pathFollows = end < text.size() && !isUrlBreak(text.at(end));
        if (hasBlank(text, start, end) && (!pathFollows || hasBlank(text, at, end))) {
            int blank = start;
            while (!text.at(blank).isSpace())
                ++blank;
            at = text.lastIndexOf(QLatin1Char('@'), blank - 1);
            if (at < start)
                continue;
        }
        result += text.midRef(copied, start - copied);
        copied = at + 1;
    }
    result += text.midRef(copied);
    return result;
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
    // Without markup, wrapped as every console message is.
    const QByteArray line = " +++ Connection error: " + consoleText(text, QStringLiteral("     "), 72).toLatin1();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace qtx
