#pragma once
// Update lists for tests, written from a short shorthand: "1 2 3h 4b" names the
// updates 9.0-001 to 9.0-004, the third on hold, the fourth blocking.  A
// "=x" after a number gives its checksum a different text, "/x" (before any
// "=") its restore checksum; "r" gives the record restore data; "d" makes it pre-installed (description "deemed").

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vorntest {

inline QString updateId(int n)
{
    return QStringLiteral("9.0-%1").arg(n, 3, 10, QLatin1Char('0'));
}

inline QByteArray updateList(const QString &shorthand)
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<updates>\n <version>v1.02</version>\n";
    for (const QString &word : shorthand.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString head = word.section(QLatin1Char('='), 0, 0);
        const QString variant = word.section(QLatin1Char('='), 1);
        const QString number = head.section(QLatin1Char('/'), 0, 0);
        const QString restoreVariant = head.section(QLatin1Char('/'), 1);
        int digits = 0;
        while (digits < number.size() && number.at(digits).isDigit())
            ++digits;
        const QString flags = number.mid(digits);
        const QString id = updateId(number.left(digits).toInt());
        xml += " <update>\n  <id>" + id.toUtf8() + "</id>\n";
        xml += "  <onhold>" + QByteArray(flags.contains('h') ? "yes" : "no") + "</onhold>\n";
        xml += "  <blocking>" + QByteArray(flags.contains('b') ? "yes" : "no") + "</blocking>\n";
        xml += "  <date>2026-01-" + number.left(digits).toUtf8() + "</date>\n";
        const QByteArray description = flags.contains('d') ? QByteArray("deemed") : "about " + id.toUtf8();
        xml += "  <description>" + description + "</description>\n  <message></message>\n";
        xml += "  <checksum>c" + id.toUtf8() + variant.toUtf8() + "</checksum>\n";
        xml += "  <size>100</size>\n  <fullsize>200</fullsize>\n";
        if (flags.contains('r'))
            xml += "  <rchecksum>r" + id.toUtf8() + restoreVariant.toUtf8() + "</rchecksum>\n  <rsize>10</rsize>\n  <rfullsize>20</rfullsize>\n";
        xml += " </update>\n";
    }
    return xml + "</updates>\n";
}

// "1 2 ... n" with the given flags on every record.
inline QString updateRange(int first, int last, const QString &flags = QString())
{
    QStringList words;
    for (int i = first; i <= last; ++i)
        words << QString::number(i) + flags;
    return words.join(QLatin1Char(' '));
}

} // namespace vorntest
