#include "update/loglinereader.h"

namespace {

// Where the bytes end in the middle of a UTF-8 sequence: the start of that
// unfinished sequence, or the size when they end at a character's end.
int unfinishedTail(const QByteArray &bytes)
{
    const int size = bytes.size();
    for (int back = 1; back <= 3 && back <= size; ++back) {
        const uchar c = uchar(bytes.at(size - back));
        if (c < 0x80)
            return size;
        if (c < 0xC0)
            continue; // a continuation byte: look further back for its lead
        const int needed = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        return back < needed ? size - back : size;
    }
    return size;
}

} // namespace

LogLineReader::LogLineReader(int maxLine)
    : m_maxLine(qMax(1, maxLine))
{
}

void LogLineReader::reset()
{
    m_held.clear();
    m_cut = false;
    m_undecoded.clear();
}

QStringList LogLineReader::feed(const QByteArray &bytes)
{
    QStringList complete;
    if (bytes.isEmpty())
        return complete;
    // A character whose bytes arrive in two reads is decoded once it is
    // whole; everything before it is decoded now, the same as in one read.
    m_undecoded += bytes;
    const int end = unfinishedTail(m_undecoded);
    const QString text = QString::fromUtf8(m_undecoded.constData(), end);
    m_undecoded.remove(0, end);
    int from = 0;
    for (int end = text.indexOf(QLatin1Char('\n')); end >= 0; end = text.indexOf(QLatin1Char('\n'), from)) {
        hold(text.mid(from, end - from));
        complete.append(m_held);
        m_held.clear();
        m_cut = false;
        from = end + 1;
    }
    hold(text.mid(from));
    return complete;
}

void LogLineReader::hold(const QString &text)
{
    if (m_cut)
        return;
    const int room = m_maxLine - m_held.size();
    if (text.size() <= room) {
        m_held += text;
        return;
    }
    m_held += text.left(room) + QStringLiteral(" ...");
    m_cut = true;
}
