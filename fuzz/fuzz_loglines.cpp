// The lines of update.log that an outside applier writes, as the hand-off
// view reads them: any bytes, read in any pieces.  The same lines come out
// however the bytes are split; no line is longer than the limit (and its
// cut mark); and lines within the limit are the log's text, decoded as a
// whole, up to its last line feed.

#include "fuzz/fuzzsupport.h"
#include "update/loglinereader.h"

#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int maxLine = 1 + data[0] % 64;
    const int pieceSeed = data[1];
    const QByteArray log = vornfuzz::bytes(data + 2, size - 2);

    LogLineReader whole(maxLine);
    const QStringList lines = whole.feed(log);

    LogLineReader pieces(maxLine);
    QStringList split;
    for (int at = 0, n = 0; at < log.size(); ++n) {
        const int piece = 1 + (pieceSeed + n * 7 + uchar(log.at(at))) % 17;
        split += pieces.feed(log.mid(at, piece));
        at += piece;
    }
    if (split != lines || pieces.heldSize() != whole.heldSize())
        vornfuzz::fail("the lines depend on how the log was read",
                       lines.join(QLatin1Char('|')) + QStringLiteral("\n---\n") + split.join(QLatin1Char('|')));

    const QString mark = QStringLiteral(" ...");
    for (const QString &line : lines) {
        if (line.size() > maxLine + mark.size())
            vornfuzz::fail("a line is longer than the limit", line);
    }
    if (whole.heldSize() > maxLine + mark.size())
        vornfuzz::fail("more than the limit is held of an open line");

    LogLineReader unlimited(log.size() + 1);
    const QStringList full = unlimited.feed(log);
    const int end = log.lastIndexOf('\n');
    const QStringList expected = end < 0 ? QStringList()
                                         : QString::fromUtf8(log.constData(), end).split(QLatin1Char('\n'));
    if (full != expected)
        vornfuzz::fail("the lines are not the log's text",
                       expected.join(QLatin1Char('|')) + QStringLiteral("\n---\n") + full.join(QLatin1Char('|')));
    return 0;
}
