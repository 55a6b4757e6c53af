#include "qtx/consoletext.h"

#include <QRegularExpression>
#include <QStringList>

namespace qtx {

namespace {

const QString breakMarker = QStringLiteral("{br}");

// Tags that start or end a block of their own.
bool isBlockTag(const QString &tag)
{
    static const QRegularExpression block(
        QStringLiteral("^<\\s*/?\\s*(?:p|div|h[1-6]|li|ul|ol|tr|table|blockquote|pre|hr)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return block.match(tag).hasMatch();
}

bool hasText(const QString &text)
{
    for (const QChar c : text) {
        if (c != QLatin1Char(' '))
            return true;
    }
    return false;
}

QString withoutEntities(QString text)
{
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    // Last, so that "&amp;lt;" stays "&lt;".
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

} // namespace

QString consoleText(const QString &text, const QString &indent, int width)
{
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    plain.replace(QStringLiteral("<br>"), breakMarker + QLatin1Char(' '), Qt::CaseInsensitive);
    // Tags go; the edges of blocks that meet break the line once, none at
    // the start or the end of the text, and without the blanks beside them,
    // which would end or begin a line.
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString joined;
    bool edge = false;
    const auto append = [&joined, &edge](QString piece) {
        if (edge) {
            if (!hasText(piece))
                return;
            if (hasText(joined)) {
                while (joined.endsWith(QLatin1Char(' ')))
                    joined.chop(1);
                joined += breakMarker + QLatin1Char(' ');
            }
            int start = 0;
            while (piece.at(start) == QLatin1Char(' '))
                ++start;
            piece.remove(0, start);
            edge = false;
        }
        joined += piece;
    };
    int copied = 0;
    QRegularExpressionMatchIterator tags = tag.globalMatch(plain);
    while (tags.hasNext()) {
        const QRegularExpressionMatch found = tags.next();
        append(plain.mid(copied, found.capturedStart() - copied));
        edge = edge || isBlockTag(found.captured());
        copied = found.capturedEnd();
    }
    append(plain.mid(copied));
    // A line break of the text (a tag may hold one too) breaks the line.
    joined.replace(QLatin1Char('\n'), breakMarker + QLatin1Char(' '));
    const QStringList words = withoutEntities(joined).split(QLatin1Char(' '), Qt::SkipEmptyParts);

    QString result;
    int count = 0;
    for (int i = 0; i < words.size(); ++i) {
        const QString &word = words.at(i);
        if (count + word.size() >= width) {
            result += QLatin1Char('\n');
            result += indent;
            count = 0;
        } else if (count > 0) {
            result += QLatin1Char(' ');
            ++count;
        }
        result += word;
        count += word.size();
        if (word.endsWith(breakMarker) && i + 1 < words.size()) {
            result += indent;
            count = 0;
        }
    }
    if (count > 0)
        result += QLatin1Char('\n');
    result.replace(breakMarker, QStringLiteral("\n"));
    return result;
}

} // namespace qtx
