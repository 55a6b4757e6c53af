#include "update/loglinereader.h"

#include <QTextCodec>

LogLineReader::LogLineReader(int maxLine)
    : m_maxLine(qMax(1, maxLine))
{
    reset();
}

LogLineReader::~LogLineReader() = default;

void LogLineReader::reset()
{
    m_held.clear();
    m_cut = false;
    m_decoder.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
}

QStringList LogLineReader::feed(const QByteArray &bytes)
{
    QStringList complete;
    if (bytes.isEmpty())
        return complete;
    const QString text = m_decoder->toUnicode(bytes);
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
