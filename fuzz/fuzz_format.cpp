// The console formatter of messages: any text, any width.  Every line holds
// at most `width` characters after its indent, unless it is one word that no
// line could hold; and no word is lost or broken.

#include "core/message.h"
#include "fuzz/fuzzsupport.h"

#include <QRegularExpression>
#include <QStringList>

#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int width = 1 + data[0] % 100;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), int(size - 1));
    static const QString indent = QStringLiteral("     ");
    const QString result = formatText(text, indent, width);

    const QStringList lines = result.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (i > 0 && line.startsWith(indent))
            line = line.mid(indent.size());
        if (line.size() > width && line.contains(QLatin1Char(' ')))
            vornfuzz::fail("a formatted line is wider than its width",
                           QStringLiteral("width %1, line '%2'").arg(width).arg(lines.at(i)));
    }
    if (!result.isEmpty() && !result.endsWith(QLatin1Char('\n')))
        vornfuzz::fail("formatted text does not end its last line");

    // The words come out as they went in, in order, only regrouped: a line
    // break, "<br>" and the edge of a block part words, other tags vanish,
    // and escaped characters are read back.
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    plain.replace(QRegularExpression(QStringLiteral("<br>"), QRegularExpression::CaseInsensitiveOption),
                  QStringLiteral("{br} "));
    const QRegularExpression block(QStringLiteral("^<\\s*/?\\s*(?:p|div|h[1-6]|li|ul|ol|tr|table|blockquote|pre|hr)\\b"),
                                   QRegularExpression::CaseInsensitiveOption);
    QString untagged;
    int copied = 0;
    QRegularExpressionMatchIterator tags = QRegularExpression(QStringLiteral("<[^>]*>")).globalMatch(plain);
    while (tags.hasNext()) {
        const QRegularExpressionMatch tag = tags.next();
        untagged += plain.mid(copied, tag.capturedStart() - copied);
        if (block.match(tag.captured()).hasMatch())
            untagged += QLatin1Char('\n');
        copied = tag.capturedEnd();
    }
    plain = untagged + plain.mid(copied);
    for (const auto &entity : {std::make_pair("&lt;", "<"), std::make_pair("&gt;", ">"), std::make_pair("&quot;", "\""),
                               std::make_pair("&#39;", "'"), std::make_pair("&nbsp;", " "), std::make_pair("&amp;", "&")})
        plain.replace(QLatin1String(entity.first), QLatin1String(entity.second));
    plain.replace(QStringLiteral("{br}"), QStringLiteral("\n"));
    const QRegularExpression space(QStringLiteral("[ \\n]+"));
    const QStringList in = plain.split(space, Qt::SkipEmptyParts);
    const QStringList out = result.split(space, Qt::SkipEmptyParts);
    if (in != out)
        vornfuzz::fail("formatting changed the words", in.join(QLatin1Char('|')) + QStringLiteral("\n---\n")
                                                           + out.join(QLatin1Char('|')));
    return 0;
}
