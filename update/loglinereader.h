#pragma once
// Turns the bytes of a log that another process appends to into complete
// lines: decoded as UTF-8 across reads (a character whose bytes arrive in two
// reads stays whole), and of a line that has no line feed yet only its first
// maxLine characters are held; the rest of such a line is dropped and " ..."
// marks the cut.

#include <QByteArray>
#include <QString>
#include <QStringList>

class LogLineReader
{
public:
    static constexpr int defaultMaxLine = 64 * 1024;

    explicit LogLineReader(int maxLine = defaultMaxLine);

    // The lines that the bytes complete, without their line feeds.
    QStringList feed(const QByteArray &bytes);
    // Forgets what is held, for a new log.
    void reset();
    int heldSize() const { return m_held.size(); }

private:
    void hold(const QString &text);

    int m_maxLine;
    QString m_held;
    bool m_cut = false;
    // The bytes of a character that is not complete yet.
    QByteArray m_undecoded;
};
